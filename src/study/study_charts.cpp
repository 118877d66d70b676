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

// Whether a run is a point of a chart: its error measured, and both
// coordinates something a log axis can show.
bool drawn(const StudyRun& run, bool againstWork)
{
    return run.measured() && drawableOnLogAxis(run.error) &&
           drawableOnLogAxis(againstWork ? static_cast<double>(run.fEvaluations) : run.h);
}

bool hasPoint(const MethodStudy& method, bool againstWork)
{
    return std::any_of(method.runs.begin(), method.runs.end(), [&](const StudyRun& run) { return drawn(run, againstWork); });
}

// One chart: error against step (convergence) or against f evaluations (work).
std::string chart(const ProblemStudy& study, bool againstWork)
{
    const StudyFiles files = studyFiles(study.name);
    const std::string data = quoted(files.table);
    const int xColumn = againstWork ? 5 : 2;
    Range xs;
    Range errors;
    // Errors far beyond the solution's size belong to runs that diverged:
    // above 100 times it, they would flatten every other curve to a line.
    const double ceiling = 100 * std::max(study.solutionSize, 1e-300);
    bool clipped = false;
    std::vector<std::string> entries;
    for (const MethodStudy& method : study.methods) {
        if ((!againstWork && method.stepping != Stepping::fixed) || !hasPoint(method, againstWork)) {
            continue;
        }
        for (const StudyRun& run : method.runs) {
            if (drawn(run, againstWork)) {
                xs.add(againstWork ? static_cast<double>(run.fEvaluations) : run.h);
                if (run.error <= ceiling) {
                    errors.add(run.error);
                } else {
                    clipped = true;
                }
            }
        }
        // Rows of other methods, runs whose error is not measured (a note),
        // and points a log axis cannot show are undefined here.
        entries.push_back(data + " using (strcol(1) eq " + quoted(method.name) + " && strcol(9) eq \"-\" && drawable(" +
                          std::to_string(xColumn) + ") ? $" + std::to_string(xColumn) + " : NaN):(drawable(8) ? $8 : NaN)" +
                          " with linespoints linestyle " + std::to_string(methodLineStyle(method.rosterIndex)) +
                          " title " + quoted(method.name));
    }

    std::string text;
    // Errors are measured as far as x_true reaches.
    const std::string interval =
        fmt::format("[{}, {}]", roundTripText(study.t0), roundTripText(std::min(study.tn, study.truthReach)));
    if (againstWork) {
        text += "set output " + quoted(files.workChart) + "\n";
        text += "set title " + quoted("work-precision: " + study.name + " (every method, rk45 at tolerances 1 to 1e-12)") + "\n";
        text += "set xlabel \"f evaluations (the problem's own solvers included)\" offset 0,0.3\n";
    } else {
        text += "set output " + quoted(files.convergenceChart) + "\n";
        text += "set title " + quoted("convergence: " + study.name + " (fixed-step methods; dashed: slopes of order 1, 2, 4)") + "\n";
        text += "set xlabel \"step h\" offset 0,0.3\n";
    }
    text += "set ylabel " + quoted("largest |x - x_true| on " + interval) + "\n";
    text += "set xrange " + xs.text(againstWork ? 1 : std::ldexp(study.dt, -studyRefinements), againstWork ? 1e6 : study.dt) + "\n";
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
    if (errors.empty()) {
        text += std::string("set label 1 \"") +
                (everyRunExact ? "every run is exact: its error is 0, which a log axis cannot show"
                               : "no run has a measured error this chart can show: see the report") +
                "\" at graph 0.5, graph 0.5 center\n";
    } else {
        text += "unset label 1\n";
    }

    if (!againstWork && !errors.empty()) {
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
                                               [](const StudyRun& run) { return drawn(run, false); });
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

} // namespace

std::string studyScript(const ProblemStudy& study)
{
    std::string text = "# Convergence and work-precision charts of " + study.name + ", drawn from convergence-" +
                       study.name + ".tsv\n";
    text += readableChartSetup();
    text += "set datafile separator \"\\t\"\n";
    text += "set logscale xy\n";
    text += "set format xy \"%.0e\"\n";
    text += "drawable(c) = column(c) > 0 && column(c) < 1e308\n";
    text += chart(study, false);
    text += chart(study, true);
    text += "unset output\n";
    return text;
}
