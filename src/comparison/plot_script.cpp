#include "comparison/plot_script.hpp"

#include "base/number_text.hpp"
#include "charts/chart_style.hpp"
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
    return {"plot-" + problemName + ".script", "plot-" + problemName + ".png", "plot-" + problemName + "-err.png"};
}

std::string writePlotScript(const Problem& problem, const Roster& roster)
{
    std::ostringstream valueCommand;
    std::ostringstream errorCommand;
    valueCommand << "plot ";
    errorCommand << "plot ";
    const char* valueSeparator = "";
    const char* errorSeparator = "";
    for (const auto& integrator : roster) {
        const std::string title = integrator->logName();
        appendEntry(valueCommand, valueSeparator, integrator->valueLogFileName(), title);
        if (title != referenceLogName) {
            appendEntry(errorCommand, errorSeparator, integrator->errorLogFileName(), title);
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

std::string lineWithPoints(const Integrator& method, std::size_t rosterIndex)
{
    const long interval = std::max(1L, method.summary.steps / pointsPerCurve);
    return " with linespoints " + methodLineStyle(rosterIndex) + " pointinterval " +
           std::to_string(interval) + " title " + quoted(method.logName());
}

} // namespace

std::string writeReadablePlotScript(const Problem& problem, const Roster& methods,
                                    std::span<const std::size_t> rosterIndices)
{
    const std::string name = problem.name();
    std::string script = "# Values and errors of the chosen methods on " + name + ", drawn from their logs\n";
    script += readableChartSetup();
    script += "set xlabel \"t\"\n";
    script += "set autoscale xfix\n";

    std::vector<std::string> values;
    std::vector<std::string> errors;
    std::vector<std::string> exact;
    std::vector<std::string> unmeasured;
    std::vector<std::string> belowLogged;  // every error written as 0 by the log's 40 decimals
    double lowestError = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const Integrator& method = *methods[i];
        if (method.logName() == referenceLogName) {
            values.push_back(quoted(method.valueLogFileName()) + " with lines " + methodLineOnly(rosterIndices[i]) +
                             " title " + quoted(method.logName()));
            continue;
        }
        values.push_back(quoted(method.valueLogFileName()) + lineWithPoints(method, rosterIndices[i]));
        const RunSummary& summary = method.summary;
        if (summary.steps > 0 && summary.measuredErrors > 0 && summary.largestError == 0) {
            exact.push_back(method.logName());
            continue;
        }
        if (summary.steps > 0 && summary.measuredErrors == 0) {
            unmeasured.push_back(method.logName());
        } else if (summary.steps > 0 && !(summary.smallestPositiveError < std::numeric_limits<double>::infinity())) {
            belowLogged.push_back(method.logName());
        }
        // Errors of 0, which a log axis cannot show, and "nan" are left undefined.
        errors.push_back(quoted(method.errorLogFileName()) + " using 1:($2 > 0 && $2 < " +
                         roundTripText(largestDrawnError) + " ? $2 : NaN)" + lineWithPoints(method, rosterIndices[i]));
        lowestError = std::min(lowestError, summary.smallestPositiveError);
    }
    // The value axis spans the reference's values and a quarter more on each
    // side: a method that leaves them far behind (one that blows up) leaves
    // the chart rather than flattening every other curve to a line.
    // The reference, always run, comes first.
    const RunSummary* reference =
        !methods.empty() && methods.front()->logName() == referenceLogName ? &methods.front()->summary : nullptr;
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

    std::string title = "integration error: " + name;
    // Errors far beyond the reference's size belong to methods that blew up:
    // above 100 times that size, the error axis leaves them out of view.
    double errorCeiling = 0;
    if (reference != nullptr) {
        const double size = std::max({std::fabs(reference->lowestValue), std::fabs(reference->highestValue), 1e-300});
        if (std::isfinite(size)) {
            errorCeiling = 100 * size;
        }
    }
    const bool clipped = errorCeiling > 0 && std::any_of(methods.begin(), methods.end(), [&](const auto& method) {
        return method->summary.largestError > errorCeiling;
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
    nameAll("exact at every state, not shown", exact);
    nameAll("no error measured", unmeasured);
    nameAll("every error below the logs' 40 decimals", belowLogged);
    script += "set output " + quoted(comparisonFiles(name).errorChart) + "\n";
    script += "set title " + quoted(title) + "\n";
    script += "set ylabel \"|x - x_true|\"\n";
    script += "set logscale y\n";
    script += "set format y \"%.0e\"\n";
    const bool anyDrawn = lowestError < largestDrawnError && (!clipped || lowestError <= errorCeiling);
    if (!anyDrawn) {
        // Nothing to scale the axis by (gnuplot refuses to draw then): a fixed range.
        const double top = clipped ? errorCeiling : 1.0;
        script += "set yrange [" + roundTripText(top * 1e-17) + ":" + roundTripText(top) + "]\n";
    } else if (clipped) {
        script += "set yrange [*:" + roundTripText(errorCeiling) + "]\n";
    }
    script += plotCommand(errors);
    script += "unset output\n";

    const std::string scriptName = comparisonFiles(name).script;
    writeWholeFile(scriptName, script, "plot script");
    return scriptName;
}
