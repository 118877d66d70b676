#include "study/study_output.hpp"

#include "base/number_text.hpp"
#include "charts/chart_style.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace {

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = 0;
    void add(double value)
    {
        if (drawableOnLogAxis(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    bool empty() const { return high == 0; }
    // Some room around the data on a log axis.
    std::string text(double fallbackLow, double fallbackHigh) const
    {
        std::string range = "[";
        range += roundTripText(empty() ? fallbackLow : low / 2);
        range += ":";
        range += roundTripText(empty() ? fallbackHigh : high * 2);
        return range + "]";
    }
};

// The study's charts: error against step (convergence, the fixed-step
// methods), against f evaluations (work), against time (the same, on this
// machine) and against the tolerance asked (the adaptive ones).
enum class Axis { step, evaluations, seconds, tolerance };

double xOf(const StudyRun& run, Axis axis)
{
    switch (axis) {
    case Axis::step:
        return run.h;
    case Axis::evaluations:
        return static_cast<double>(run.fEvaluations);
    case Axis::seconds:
        return run.seconds;
    case Axis::tolerance:
        break;
    }
    return run.tolerance.value_or(0.0);
}

// What sets each chart apart: its file, its title and x label, the column of
// its table that holds x, and the x range shown when no run can be drawn.
struct AxisChart {
    std::string chart;
    std::string title;
    const char* label;
    int xColumn;
    double lowest;
    double highest;
};

AxisChart axisChart(const ProblemStudy& study, const StudyFiles& files, Axis axis)
{
    switch (axis) {
    case Axis::step:
        return {files.convergenceChart,
                "convergence: " + study.name + " (fixed-step methods; dashed: slopes of order 1, 2, 4)", "step h", 2,
                std::ldexp(study.dt, -studyRefinements), study.dt};
    case Axis::evaluations:
        return {files.workChart,
                "work-precision: " + study.name +
                    " (every method; rk45 at tolerances 1 to 1e-12, the others at rtol 1e-2 to 1e-12)",
                "f evaluations (the problem's own solvers included)", 5, 1, 1e6};
    case Axis::seconds:
        return {files.timeChart,
                "work-precision in time: " + study.name + " (time depends on the machine; evaluations of f do not)",
                "seconds per run (the least of repeated runs, on this machine)", 5, 1e-6, 1};
    case Axis::tolerance:
        break;
    }
    return {files.toleranceChart,
            "tolerance proportionality: " + study.name + " (adaptive methods; the diagonal: error equal to the tolerance)",
            "tolerance asked (rtol; rk45: its absolute tolerance)", 3, 1e-12, 1};
}

bool onChart(const MethodStudy& method, Axis axis)
{
    return axis == Axis::step ? method.stepping == Stepping::fixed
                              : axis != Axis::tolerance || method.stepping == Stepping::adaptive;
}

// Whether a run is a point of a chart: its error measured, and both
// coordinates something a log axis can show.
bool drawn(const StudyRun& run, Axis axis)
{
    return run.measured() && drawableOnLogAxis(run.error) && drawableOnLogAxis(xOf(run, axis));
}

bool hasPoint(const MethodStudy& method, Axis axis)
{
    return std::any_of(method.runs.begin(), method.runs.end(), [&](const StudyRun& run) { return drawn(run, axis); });
}

// Which error the chart shows, absolute or relative, and where it is measured.
std::string errorLabel(const ProblemStudy& study, const std::string& interval)
{
    const bool many = study.variables.size() > 1;
    const std::string what = study.relative()
                                 ? (many ? "relative error max |x_i - x_true,i| / |x_true,i|" : "relative error |x - x_true| / |x_true|")
                                 : (many ? "absolute error max |x_i - x_true,i|" : "absolute error |x - x_true|");
    if (study.endOnly) {
        return what + " at t = " + roundTripText(study.tn) + " (x_true: the values given there)";
    }
    return "largest " + what + " on " + interval;
}

// One chart.
std::string chart(const ProblemStudy& study, Axis axis)
{
    const StudyFiles files = studyFiles(study.name);
    const AxisChart about = axisChart(study, files, axis);
    // Time comes from its own table: it changes from run to run.
    const bool timed = axis == Axis::seconds;
    const std::string data = quoted(timed ? files.timeTable : files.table);
    const int xColumn = about.xColumn;
    const int errorColumn = timed ? 4 : 8;
    const int noteColumn = timed ? 6 : 9;
    Range xs;
    Range errors;
    // Errors far beyond the solution's size belong to runs that diverged:
    // above 100 times it, they would flatten every other curve to a line.
    const double ceiling = 100 * (study.relative() ? 1.0 : std::max(study.solutionSize, 1e-300));
    bool clipped = false;
    std::vector<std::string> entries;
    for (const MethodStudy& method : study.methods) {
        if (!onChart(method, axis) || !hasPoint(method, axis)) {
            continue;
        }
        for (const StudyRun& run : method.runs) {
            if (drawn(run, axis)) {
                xs.add(xOf(run, axis));
                if (run.error <= ceiling) {
                    errors.add(run.error);
                } else {
                    clipped = true;
                }
            }
        }
        // Rows of other methods, runs whose error is not measured (a note),
        // and points a log axis cannot show are undefined here.
        const std::string x = std::to_string(xColumn);
        const std::string error = std::to_string(errorColumn);
        entries.push_back(data + " using (strcol(1) eq " + quoted(method.name) + " && strcol(" +
                          std::to_string(noteColumn) + ") eq \"-\" && drawable(" + x + ") ? $" + x +
                          " : NaN):(drawable(" + error + ") ? $" + error + " : NaN) with linespoints " +
                          methodLineStyle(method.rosterIndex) + " title " + quoted(method.name));
    }

    std::string text;
    // Errors are measured as far as x_true reaches.
    const std::string interval =
        fmt::format("[{}, {}]", roundTripText(study.t0), roundTripText(std::min(study.tn, study.truthReach)));
    text += "set output " + quoted(about.chart) + "\n";
    text += "set title " + quoted(about.title) + "\n";
    text += "set xlabel \"" + std::string(about.label) + "\" offset 0,0.3\n";
    text += "set ylabel " + quoted(errorLabel(study, interval)) + "\n";
    text += "set xrange " + xs.text(about.lowest, about.highest) + "\n";
    std::string yrange = errors.text(1e-17, 1);
    if (clipped) {
        yrange = yrange.substr(0, yrange.find(':') + 1) + roundTripText(ceiling) + "]";
        text += "set label 2 " + quoted("errors above " + scientificText(ceiling) + " (runs that diverged) lie above the chart") +
                " at graph 0.02, graph 0.97 left\n";
    } else {
        text += "unset label 2\n";
    }
    text += "set yrange " + yrange + "\n";
    const bool everyRunExact = std::all_of(study.methods.begin(), study.methods.end(),
                                           [](const MethodStudy& method) { return method.exact(); });
    const bool noneOfItsKind = std::none_of(study.methods.begin(), study.methods.end(),
                                            [&](const MethodStudy& method) { return onChart(method, axis); });
    if (errors.empty()) {
        text += std::string("set label 1 \"") +
                (noneOfItsKind ? (axis == Axis::step ? "no fixed-step method is in this study"
                                                     : "no adaptive method is in this study")
                 : everyRunExact ? "every run is exact: its error is 0, which a log axis cannot show"
                                 : "no run has a measured error this chart can show: see the report") +
                "\" at graph 0.5, graph 0.5 center\n";
    } else {
        text += "unset label 1\n";
    }

    if (axis == Axis::tolerance && !errors.empty()) {
        // Where an error equals the tolerance asked.
        entries.push_back("x with lines linestyle " + std::to_string(guideLineStyle) + " title \"error = tolerance\"");
    }
    if (axis == Axis::step && !errors.empty()) {
        // Guides through the median of the methods' coarsest drawable runs.
        struct Point {
            double h;
            double error;
        };
        std::vector<Point> coarsest;
        for (const MethodStudy& method : study.methods) {
            if (method.stepping != Stepping::fixed) {
                continue;
            }
            const auto drawable = std::find_if(method.runs.begin(), method.runs.end(),
                                               [](const StudyRun& run) { return drawn(run, Axis::step); });
            if (drawable != method.runs.end()) {
                coarsest.push_back(Point{drawable->h, drawable->error});
            }
        }
        std::sort(coarsest.begin(), coarsest.end(), [](const Point& a, const Point& b) { return a.error < b.error; });
        const Point anchor = coarsest[coarsest.size() / 2];
        for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
            entries.push_back(roundTripText(anchor.error) + " * (x / " + roundTripText(anchor.h) + ") ** " +
                              std::to_string(guideOrders[g]) + " with lines linestyle " + std::to_string(guideLineStyle + g) +
                              " title " + quoted("order " + std::to_string(guideOrders[g])));
        }
    }
    return text + plotCommand(entries);
}

// A script's opening: its comment line, then what every study chart shares.
std::string scriptOpening(const std::string& comment)
{
    std::string text = "# " + comment + "\n";
    text += readableChartSetup();
    text += "set datafile separator \"\\t\"\n";
    text += "set logscale xy\n";
    text += "set format xy \"%.0e\"\n";
    text += "drawable(c) = column(c) > 0 && column(c) < 1e308\n";
    return text;
}

} // namespace

std::string studyScript(const ProblemStudy& study)
{
    std::string text = scriptOpening("Convergence, work-precision and tolerance charts of " + study.name +
                                     ", drawn from " + studyFiles(study.name).table);
    for (const Axis axis : {Axis::step, Axis::evaluations, Axis::tolerance}) {
        text += chart(study, axis);
    }
    text += "unset output\n";
    return text;
}

std::string studyTimeScript(const ProblemStudy& study)
{
    std::string text = scriptOpening("The work-precision chart in time of " + study.name + ", drawn from " +
                                     studyFiles(study.name).timeTable + " (time depends on the machine)");
    text += chart(study, Axis::seconds);
    text += "unset output\n";
    return text;
}
