#include "comparison/plot_script.hpp"

#include "base/number_text.hpp"
#include "charts/chart_style.hpp"
#include "charts/gnuplot.hpp"
#include "integration/target_for_integration.hpp"
#include "system/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

void appendEntry(std::ostringstream& command, const char*& separator,
                 const std::string& fileName, const std::string& title)
{
    command << separator << "\"" << fileName << "\" title '" << title << "'";
    separator = ", ";
}

} // namespace

ComparisonFiles comparisonFiles(const std::string& problemName)
{
    return {"plot-" + problemName + ".script", "plot-" + problemName + ".png", "plot-" + problemName + "-err.png",
            "plot-" + problemName + "-phase.png"};
}

std::string writePlotScript(const InitialValueProblem& problem, std::span<const MethodRun> roster)
{
    std::ostringstream valueCommand;
    std::ostringstream errorCommand;
    valueCommand << "plot ";
    errorCommand << "plot ";
    const char* valueSeparator = "";
    const char* errorSeparator = "";
    for (const MethodRun& run : roster) {
        const std::string& title = run.name;
        appendEntry(valueCommand, valueSeparator, run.valueLog, title);
        if (title != referenceLogName) {
            appendEntry(errorCommand, errorSeparator, run.errorLog, title);
        }
    }

    const std::string name = problem.name();
    std::ostringstream script;
    script << "set style data lines\n"
           << "set term png size 1024,768\n"
           << "set output \"" << comparisonFiles(name).valueChart << "\"\n"
           << "set title \"integration methods: " << name << "\"\n"
           << valueCommand.str() << "\n"
           << "set output \"" << comparisonFiles(name).errorChart << "\"\n"
           << "set log y\n"
           << "set title \"integration error: " << name << "\"\n"
           << errorCommand.str() << "\n"
           << "unset log y\n";

    const std::string scriptName = comparisonFiles(name).script;
    writeWholeFile(scriptName, script.str(), "plot script");
    return scriptName;
}

namespace {

// About this many points of a method drawn on its curve: enough to tell the
// curves apart, few enough to leave each one a line.
constexpr long pointsPerCurve = 12;

// Errors from here on are drawn as undefined: near the largest double, the
// axis could not be scaled.
constexpr double largestDrawnError = 1e308;

std::string lineWithPoints(const MethodRun& method, std::size_t rosterIndex)
{
    const long interval = std::max(1L, method.summary.steps / pointsPerCurve);
    return " with linespoints " + methodLineStyle(rosterIndex) + " pointinterval " +
           std::to_string(interval) + " title " + quoted(method.name);
}

} // namespace

namespace {

// The error curves of the methods, and the methods that have none to draw.
struct ErrorCurves {
    std::vector<std::string> entries;
    std::vector<std::string> exact;
    std::vector<std::string> unmeasured;
    std::vector<std::string> belowLogged;  // every error written as 0 by the log's 40 decimals
    double lowestError = std::numeric_limits<double>::infinity();
};

// timeColumn: how a curve takes its time, "1" or an expression of $1.
ErrorCurves errorCurves(std::span<const MethodRun> methods, std::span<const std::size_t> rosterIndices,
                        const std::string& timeColumn)
{
    ErrorCurves curves;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const MethodRun& method = methods[i];
        if (method.name == referenceLogName) {
            continue;
        }
        const RunSummary& summary = method.summary;
        if (summary.steps > 0 && summary.measuredErrors > 0 && summary.largestError == 0) {
            curves.exact.push_back(method.name);
            continue;
        }
        if (summary.steps > 0 && summary.measuredErrors == 0) {
            curves.unmeasured.push_back(method.name);
        } else if (summary.steps > 0 && !(summary.smallestPositiveError < std::numeric_limits<double>::infinity())) {
            curves.belowLogged.push_back(method.name);
        }
        // Errors of 0, which a log axis cannot show, and "nan" are left undefined.
        curves.entries.push_back(quoted(method.errorLog) + " using " + timeColumn + ":($2 > 0 && $2 < " +
                                 roundTripText(largestDrawnError) + " ? $2 : NaN)" +
                                 lineWithPoints(method, rosterIndices[i]));
        curves.lowestError = std::min(curves.lowestError, summary.smallestPositiveError);
    }
    return curves;
}

// The error chart's commands: errors above errorCeiling (0: none) are out of
// view, and the title names the methods that have no curve.
std::string errorChart(const std::string& chart, std::string title, const std::string& label,
                       std::span<const MethodRun> methods, const ErrorCurves& curves, double errorCeiling)
{
    const bool clipped = errorCeiling > 0 && std::any_of(methods.begin(), methods.end(), [&](const auto& method) {
        return method.summary.largestError > errorCeiling;
    });
    if (clipped) {
        title += " (errors above " + scientificText(errorCeiling) + " lie above the chart)";
    }
    const auto nameAll = [&title](const char* what, const std::vector<std::string>& methodNames) {
        if (!methodNames.empty()) {
            title += std::string(" (") + what + ":";
            for (const std::string& method : methodNames) {
                title += " " + method;
            }
            title += ")";
        }
    };
    nameAll("exact at every state, not shown", curves.exact);
    nameAll("no error measured", curves.unmeasured);
    nameAll("every error below the logs' 40 decimals", curves.belowLogged);
    std::string script = "set output " + quoted(chart) + "\n";
    script += "set title " + quoted(title) + "\n";
    script += "set ylabel " + quoted(label) + "\n";
    script += "set logscale y\n";
    script += "set format y \"%.0e\"\n";
    const bool anyDrawn = curves.lowestError < largestDrawnError && (!clipped || curves.lowestError <= errorCeiling);
    if (!anyDrawn) {
        // Nothing to scale the axis by (gnuplot refuses to draw then): a fixed range.
        const double top = clipped ? errorCeiling : 1.0;
        script += "set yrange [" + roundTripText(top * 1e-17) + ":" + roundTripText(top) + "]\n";
    } else if (clipped) {
        script += "set yrange [*:" + roundTripText(errorCeiling) + "]\n";
    }
    script += plotCommand(curves.entries);
    return script;
}

// The reference's summary: the reference, where run, comes first.
const RunSummary* referenceSummary(std::span<const MethodRun> methods)
{
    return !methods.empty() && methods.front().name == referenceLogName ? &methods.front().summary : nullptr;
}

// An axis that spans [lowest, highest] and a quarter more on each side: a
// method that leaves them far behind (one that blows up) leaves the chart
// rather than flattening every other curve to a line. Empty where there is
// no range.
std::string spanningRange(double lowest, double highest)
{
    if (!(lowest <= highest) || !std::isfinite(lowest) || !std::isfinite(highest)) {
        return {};
    }
    double margin = (highest - lowest) / 4;
    if (!(margin > 0)) {
        margin = std::max(1.0, std::fabs(highest)) / 2;
    }
    return "[" + roundTripText(lowest - margin) + ":" + roundTripText(highest + margin) + "]";
}

} // namespace

std::string writeReadablePlotScript(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                                    std::span<const std::size_t> rosterIndices)
{
    const std::string name = problem.name();
    std::string script = "# Values and errors of the chosen methods on " + name + ", drawn from their logs\n";
    script += readableChartSetup();
    script += "set xlabel \"t\"\n";
    script += "set autoscale xfix\n";

    std::vector<std::string> values;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const MethodRun& method = methods[i];
        if (method.name == referenceLogName) {
            values.push_back(quoted(method.valueLog) + " with lines " + methodLineOnly(rosterIndices[i]) +
                             " title " + quoted(method.name));
        } else {
            values.push_back(quoted(method.valueLog) + lineWithPoints(method, rosterIndices[i]));
        }
    }
    const ErrorCurves errors = errorCurves(methods, rosterIndices, "1");
    // The value axis spans the reference's values and a quarter more on each
    // side. The reference, always run, comes first.
    const RunSummary* reference = referenceSummary(methods);
    std::string valueTitle = "integration methods: " + name;
    if (reference != nullptr && reference->lowestValue <= reference->highestValue) {
        double margin = (reference->highestValue - reference->lowestValue) / 4;
        if (!(margin > 0)) {
            margin = std::max(1.0, std::fabs(reference->highestValue)) / 2;
        }
        script += "set yrange [" + roundTripText(reference->lowestValue - margin) + ":" +
                  roundTripText(reference->highestValue + margin) + "]\n";
        valueTitle += " (the axis spans the reference's values)";
    }
    script += "set output " + quoted(comparisonFiles(name).valueChart) + "\n";
    script += "set title " + quoted(valueTitle) + "\n";
    script += "set ylabel \"x\"\n";
    script += plotCommand(values);
    script += "set autoscale y\n";

    // Errors far beyond the reference's size belong to methods that blew up:
    // above 100 times that size, the error axis leaves them out of view.
    double errorCeiling = 0;
    if (reference != nullptr) {
        const double size = std::max({std::fabs(reference->lowestValue), std::fabs(reference->highestValue), 1e-300});
        if (std::isfinite(size)) {
            errorCeiling = 100 * size;
        }
    }
    script += errorChart(comparisonFiles(name).errorChart, "integration error: " + name, "|x - x_true|", methods,
                         errors, errorCeiling);
    script += "unset output\n";

    const std::string scriptName = comparisonFiles(name).script;
    writeWholeFile(scriptName, script, "plot script");
    return scriptName;
}

ValueRanges::ValueRanges(std::size_t dimension)
    : lowest(State::Constant(static_cast<Eigen::Index>(dimension), std::numeric_limits<double>::infinity())),
      highest(State::Constant(static_cast<Eigen::Index>(dimension), -std::numeric_limits<double>::infinity()))
{
}

void ValueRanges::include(const State& x)
{
    for (Eigen::Index i = 0; i < x.size() && i < lowest.size(); ++i) {
        // NaN fails both comparisons and is left out.
        if (x[i] < lowest[i]) {
            lowest[i] = x[i];
        }
        if (x[i] > highest[i]) {
            highest[i] = x[i];
        }
    }
}

bool hasPhaseChart(const InitialValueProblem& problem)
{
    return problem.isSystem() && problem.dimension() >= 2 && problem.shownVariables().size() != 1;
}

std::vector<std::string> comparisonCharts(const InitialValueProblem& problem)
{
    const ComparisonFiles files = comparisonFiles(problem.name());
    std::vector<std::string> charts = {files.valueChart, files.errorChart};
    if (hasPhaseChart(problem)) {
        charts.push_back(files.phaseChart);
    }
    return charts;
}

bool logTimeAxis(const InitialValueProblem& problem, std::optional<bool> asked)
{
    if (asked) {
        return *asked && problem.tn() > 0 && problem.t0() >= 0;
    }
    constexpr double decadesForLogAxis = 1e6;
    const double first = std::max(problem.t0(), problem.dt());
    return problem.t0() >= 0 && first > 0 && problem.tn() >= decadesForLogAxis * first;
}

namespace {

// Up to this many panels of values (in rows of up to three columns); the
// variables after them are in the logs only, and the title says so.
constexpr std::size_t mostPanels = 9;

std::string variableName(const std::vector<std::string>& names, std::size_t i)
{
    return i < names.size() ? names[i] : "x" + std::to_string(i + 1);
}

// The reference's curve and each method's, of column y against column x of the value logs.
std::vector<std::string> valueCurves(std::span<const MethodRun> methods, std::span<const std::size_t> rosterIndices,
                                     const std::string& columns)
{
    std::vector<std::string> curves;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const MethodRun& method = methods[i];
        const std::string file = quoted(method.valueLog) + " using " + columns;
        if (method.name == referenceLogName) {
            curves.push_back(file + " with lines " + methodLineOnly(rosterIndices[i]) + " title " +
                             quoted(method.name));
        } else {
            curves.push_back(file + lineWithPoints(method, rosterIndices[i]));
        }
    }
    return curves;
}

std::string axisRange(const ValueRanges* ranges, std::size_t i)
{
    if (ranges == nullptr || static_cast<Eigen::Index>(i) >= ranges->lowest.size()) {
        return {};
    }
    return spanningRange(ranges->lowest[static_cast<Eigen::Index>(i)], ranges->highest[static_cast<Eigen::Index>(i)]);
}

} // namespace

std::string writeSystemPlotScript(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                                  std::span<const std::size_t> rosterIndices, const ValueRanges* referenceRanges,
                                  std::array<std::size_t, 2> phase, std::optional<bool> logTimeAsked)
{
    const std::string name = problem.name();
    const ComparisonFiles files = comparisonFiles(name);
    const std::vector<std::string> names = problem.variableNames();
    const std::size_t dimension = problem.dimension();
    // The variables the logs hold, in their order there.
    std::vector<std::size_t> shown = problem.shownVariables();
    const bool subset = !shown.empty();
    for (std::size_t i = 0; !subset && i < dimension; ++i) {
        shown.push_back(i);
    }
    const bool logTime = logTimeAxis(problem, logTimeAsked);
    // On a log axis the states at t = 0 have no place: left undefined, they are not drawn.
    const std::string timeColumn = logTime ? "($1 > 0 ? $1 : NaN)" : "1";
    const std::string timeLabel = logTime ? (problem.t0() > 0 ? "t (log scale)" : "t (log scale, from the first step on)") : "t";

    std::string script = "# Values, errors and phase plane of the chosen methods on " + name +
                         ", drawn from their logs\n";
    script += readableChartSetup();
    script += "set autoscale xfix\n";
    if (logTime) {
        script += "set logscale x\n";
        script += "set format x \"%.0e\"\n";
    }

    // One panel per variable: their scales may differ by orders of magnitude.
    // The legend is drawn once, below the last panel, in a band kept free for it.
    const std::size_t panels = std::min(shown.size(), mostPanels);
    const std::size_t columns = panels <= 3 ? 1 : panels <= 6 ? 2 : 3;
    const std::size_t rows = (panels + columns - 1) / columns;
    // The band holds the key's rows, of up to four columns as wide as the
    // longest name allows (counted on the safe side: a band too high leaves
    // room, one too low would cover the time axis), and the time axis' labels.
    std::size_t longest = 0;
    for (const auto& method : methods) {
        longest = std::max(longest, method.name.size());
    }
    const auto keyColumns = std::clamp<std::size_t>(900 / (8 * longest + 110), 1, 4);
    const std::size_t keyRows = (methods.size() + keyColumns - 1) / keyColumns;
    const double keyBand =
        std::min(0.5, (30.0 + 19.0 * static_cast<double>(keyRows)) / static_cast<double>(chartHeight));
    std::string title = "integration methods: " + name;
    if (referenceRanges != nullptr) {
        title += " (each axis spans " + referenceRanges->source + ")";
    }
    if (subset) {
        title += " (" + std::to_string(panels) + " of " + std::to_string(dimension) + " variables)";
    } else if (panels < dimension) {
        title += " (the first " + std::to_string(panels) + " of " + std::to_string(dimension) +
                 " variables; all are in the logs)";
    }
    script += "set output " + quoted(files.valueChart) + "\n";
    // Each panel placed by hand, and the key drawn by a plot of its own that
    // spans the band below them all: a key below the last panel alone is
    // only as wide as that panel, in one column, and was cut off.
    script += "set multiplot title " + quoted(title) + "\n";
    script += "unset key\n";
    const double top = 0.95;
    const double width = 1.0 / static_cast<double>(columns);
    const double height = (top - keyBand) / static_cast<double>(rows);
    for (std::size_t i = 0; i < panels; ++i) {
        const std::size_t row = i / columns;
        const std::size_t column = i % columns;
        const std::string range = axisRange(referenceRanges, shown[i]);
        script += "set origin " + roundTripText(static_cast<double>(column) * width) + "," +
                  roundTripText(keyBand + static_cast<double>(rows - 1 - row) * height) + "\n";
        script += "set size " + roundTripText(width) + "," + roundTripText(height) + "\n";
        script += "set yrange " + (range.empty() ? std::string("[*:*]") : range) + "\n";
        script += "set ylabel " + quoted(variableName(names, shown[i])) + "\n";
        // The time label under the bottom panel of each column only.
        script += "set xlabel " + quoted(i + columns >= panels ? timeLabel : std::string()) + "\n";
        script += plotCommand(valueCurves(methods, rosterIndices, timeColumn + ":" + std::to_string(i + 2)));
    }
    // The key: every curve's style with no data, in a plot without axes.
    script += "set origin 0,0\nset size 1," + roundTripText(keyBand) + "\n";
    script += "unset border\nunset tics\nunset grid\nunset xlabel\nunset ylabel\n";
    if (logTime) {
        script += "unset logscale x\n";
    }
    script += "set xrange [0:1]\nset yrange [0:1]\n";
    script += "set key at screen 0.5," + roundTripText(keyBand - 8.0 / static_cast<double>(chartHeight)) +
              " center top horizontal Left reverse maxcols 4 spacing 1.1 width 1 height 1\n";
    std::vector<std::string> keyEntries;
    for (const std::string& curve : valueCurves(methods, rosterIndices, "1:2")) {
        // "<file> using 1:2 with ..." becomes "NaN with ...".
        keyEntries.push_back("NaN" + curve.substr(curve.find(" with ")));
    }
    script += plotCommand(keyEntries);
    script += "unset multiplot\n";
    script += "set origin 0,0\nset size 1,1\nset border\nset tics\nset grid xtics ytics\nset xrange [*:*]\nset autoscale xfix\n";
    script += "set key outside below center horizontal Left reverse maxcols 4 spacing 1.1 width 1 height 1\n";
    if (logTime) {
        script += "set logscale x\n";
    }
    script += "set autoscale y\n";
    script += "set xlabel " + quoted(timeLabel) + "\n";

    // The state's error: one number per state, measured as the problem measures it.
    const bool relative = problem.errorMeasure() == ErrorMeasure::relative;
    double errorCeiling = 0;
    if (relative) {
        // A relative error above 100 is a run that has left the solution.
        errorCeiling = 100;
    } else if (const RunSummary* reference = referenceSummary(methods)) {
        const double size = std::max({std::fabs(reference->lowestValue), std::fabs(reference->highestValue), 1e-300});
        if (std::isfinite(size)) {
            errorCeiling = 100 * size;
        }
    }
    const std::string errorLabel = relative ? "largest |x_i - x_true,i| / |x_true,i| (relative)"
                                            : "largest |x_i - x_true,i| (absolute)";
    script += errorChart(files.errorChart, "integration error: " + name + " (" + errorMeasureName(problem.errorMeasure()) +
                                               ", the largest over the variables)",
                         errorLabel, methods, errorCurves(methods, rosterIndices, timeColumn), errorCeiling);
    script += "unset logscale y\n";
    script += "set format y\n";
    if (logTime) {
        script += "unset logscale x\n";
        script += "set format x\n";
    }

    if (hasPhaseChart(problem)) {
        if (phase[0] >= dimension || phase[1] >= dimension || phase[0] == phase[1]) {
            phase = {shown[0], shown[1]};
        }
        // Their columns in the logs.
        std::array<std::size_t, 2> columns{};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto found = std::find(shown.begin(), shown.end(), phase[k]);
            columns[k] = found == shown.end() ? k : static_cast<std::size_t>(found - shown.begin());
            phase[k] = shown[columns[k]];
        }
        const std::string across = variableName(names, phase[0]);
        const std::string up = variableName(names, phase[1]);
        script += "set output " + quoted(files.phaseChart) + "\n";
        script += "set title " + quoted("phase plane: " + name + ", " + up + " against " + across) + "\n";
        script += "set xlabel " + quoted(across) + "\n";
        script += "set ylabel " + quoted(up) + "\n";
        const std::string acrossRange = axisRange(referenceRanges, phase[0]);
        const std::string upRange = axisRange(referenceRanges, phase[1]);
        // Without a range, gnuplot's own: xfix, set for the time axis, would
        // end the axis at the data with ticks that need eight decimals.
        script += acrossRange.empty() ? "set autoscale x\n" : "set xrange " + acrossRange + "\n";
        script += upRange.empty() ? "set autoscale y\n" : "set yrange " + upRange + "\n";
        script += plotCommand(valueCurves(methods, rosterIndices,
                                          std::to_string(columns[0] + 2) + ":" + std::to_string(columns[1] + 2)));
    }
    script += "unset output\n";

    writeWholeFile(files.script, script, "plot script");
    return files.script;
}
