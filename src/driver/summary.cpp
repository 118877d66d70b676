/*
 * Builds one problem's results table as a single string: a heading, a row of column titles, one
 * row per method and a blank line. A first pass over the methods measures the two columns whose
 * width varies; a second writes the rows with the same format as the titles. The methods must have
 * run, since the rows read their final t and x and their run summaries.
 */
#include "driver/summary.hpp"

#include "problems/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The buffer holds 1023 characters and the terminator; snprintf cuts longer text there. The values
// go through C varargs, so strings must come as char pointers.
std::string formatted(const char* format, auto... values)
{
    char text[1024];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string count(long value) { return formatted("%ld", value); }

} // namespace

std::string summaryTable(const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods,
                         ChartsDrawn charts)
{
    const std::string name = problem.name();
    const std::string valueChart = charts.values ? "plot-" + name + ".png" : "value chart missing";
    const std::string errorChart = charts.errors ? "plot-" + name + "-err.png" : "error chart missing";
    std::string table = formatted("%s: x(%g) = %g, t from %g to %g, step %g; charts %s, %s\n", name.c_str(),
                                  problem.t0(), problem.x0(), problem.t0(), problem.tn(), problem.dt(),
                                  valueChart.c_str(), errorChart.c_str());

    // The last time in full, so that it can be told from the end time.
    int nameWidth = 6;
    // Both widths start at 6, the length of the titles "method" and "last t".
    int timeWidth = 6;
    for (const auto& method : methods) {
        nameWidth = std::max(nameWidth, static_cast<int>(method->logName().size()));
        timeWidth = std::max(timeWidth, static_cast<int>(roundTripText(method->t).size()));
    }
    // Each * takes its width from the int passed just before the text. Numbers arrive as text too,
    // so that "-" can stand in their columns.
    const char* const row = "  %-*s %7s %9s %11s %8s %*s %13s %13s\n";
    table += formatted(row, nameWidth, "method", "steps", "f evals", "df/dx evals", "unsolved", timeWidth, "last t",
                       "error at end", "largest error");
    for (const auto& method : methods) {
        const RunSummary& s = method->summary;
        // A run ends on its last logged state, so that state's error is the last one logged.
        const double lastError = std::fabs(method->x - problem.x(method->t));
        table += formatted(row, nameWidth, method->logName().c_str(), count(s.steps).c_str(),
                           count(s.fEvaluations).c_str(),
                           method->usesPartialDerivative() ? count(s.dfdxEvaluations).c_str() : "-",
                           method->solvesStepEquations() ? count(s.unsolvedSteps).c_str() : "-", timeWidth,
                           roundTripText(method->t).c_str(), scientificText(lastError).c_str(),
                           s.steps > 0 ? scientificText(s.largestError).c_str() : "-");
    }
    return table + "\n";
}
