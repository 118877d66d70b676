/*
 * Turns the compared runs of one problem into a block of text: a heading, a row per run, lines for
 * the runs that stopped, then wrapped notes. The overload taking a problem has compareRuns measure
 * the errors and passes the result to the other overload, which does nothing but format. The
 * columns are settled once, before the first row, from allCounts, the runs' capabilities and
 * whether end values were given; headings, rows and notes all follow that choice. Text is appended
 * to one string, so the order of the statements is the order on the page.
 */
#include "comparison/summary.hpp"

#include "base/number_text.hpp"
#include "base/wrapped_text.hpp"
#include "comparison/plot_script.hpp"
#include "integration/target_for_integration.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string>

namespace {

// "y, v = (2, 0)", or "y = 2" for one variable: each value in full.
std::string startState(const ComparisonResult& result)
{
    // Builds the names and the values side by side from one list of indices. An empty result.shown
    // means every variable, so the list is filled with 0 to size - 1 and the text carries no
    // variable count.
    const std::vector<std::string>& names = result.variables;
    const State& start = result.start;
    // A large system names the variables it shows.
    std::vector<std::size_t> shown = result.shown;
    const bool subset = !shown.empty();
    for (std::size_t i = 0; !subset && i < static_cast<std::size_t>(start.size()); ++i) {
        shown.push_back(i);
    }
    std::string variables;
    std::string values;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const std::size_t index = shown[k];
        // Names may be fewer than the variables: index 2 without a name becomes "x3", counted from
        // 1.
        variables += (k > 0 ? ", " : "") + (index < names.size() ? names[index] : "x" + std::to_string(index + 1));
        values += (k > 0 ? ", " : "") + roundTripText(start[static_cast<Eigen::Index>(index)]);
    }
    // A subset keeps the size of the whole system in view: two shown of 50 give "50 variables, "
    // and then the two names and values.
    const std::string state = shown.size() == 1 ? variables + " = " + values : variables + " = (" + values + ")";
    return subset ? std::to_string(start.size()) + " variables, " + state : state;
}

// Whether a method decomposed matrices on this problem: Newton on one
// variable divides instead.
bool decomposes(const Capabilities& capabilities, const ComparisonResult& result)
{
    return capabilities.decomposes == Decomposes::always ||
           (capabilities.decomposes == Decomposes::forSystems && result.start.size() > 1);
}

} // namespace

std::string summaryTable(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                         ChartsDrawn charts, const NumericalTruth* truth, bool allCounts, const State* endReference)
{
    return summaryTable(compareRuns(problem, methods, truth, endReference), charts, allCounts);
}

std::string summaryTable(const ComparisonResult& result, ChartsDrawn charts, bool allCounts)
{
    const std::string& name = result.name;
    const ComparisonFiles files = comparisonFiles(name);
    // A chart that was not drawn leaves a remark in place of its file name, so the heading does
    // not point to a file this run failed to make.
    const std::string valueChart = charts.values ? files.valueChart : "value chart missing";
    const std::string errorChart = charts.errors ? files.errorChart : "error chart missing";
    const std::string start = timeText(result.t0);
    const std::string end = timeText(result.tn);
    const bool system = result.system;
    std::string table;
    // This overrides the caller's allCounts, and has to come before the column choices below,
    // which read it.
    if (system) {
        // Every count: a system's Newton methods decompose matrices too.
        allCounts = true;
        std::string chartNames = valueChart + ", " + errorChart;
        if (result.phaseChart) {
            chartNames += ", " + (charts.phase ? files.phaseChart : std::string("phase chart missing"));
        }
        table = fmt::format("{}: {} at t = {}, t to {}, step {:g}; error {}; charts {}\n", name, startState(result),
                            start, end, result.dt, errorMeasureName(result.measure), chartNames);
    } else {
        table = fmt::format("{}: x({}) = {:g}, t from {} to {}, step {:g}; charts {}, {}\n", name, start,
                            result.start[0], start, end, result.dt, valueChart, errorChart);
    }

    // The last time in full, so that it can be told from the end time.
    std::size_t nameWidth = 6;
    // Six characters is the length of both "method" and "last t", so neither column gets narrower
    // than its heading.
    std::size_t timeWidth = 6;
    for (const ComparedRun& compared : result.runs) {
        nameWidth = std::max(nameWidth, compared.run.name.size());
        // Measured with the same roundTripText that the row prints, otherwise a long time would
        // push the columns after it out of line.
        timeWidth = std::max(timeWidth, roundTripText(compared.run.t).size());
    }
    // Newton's iterations and failures, and complex decompositions, only
    // where a method counts them (the implicit codes that iterate).
    const auto any = [&result](auto has) {
        return std::any_of(result.runs.begin(), result.runs.end(),
                           [&has](const ComparedRun& compared) { return has(compared.run.capabilities); });
    };
    // Without runs any() is false and these columns are dropped. The same two flags choose the
    // notes under the table, so a note appears just where its column does.
    const bool newtonColumns = allCounts && any([](const Capabilities& can) { return can.countsNewton; });
    const bool complexColumn = allCounts && any([](const Capabilities& can) { return can.decomposesComplex; });
    // The cells are text because the heading row and "-" pass through them too. Both calls of row
    // fill this by position, so the order of the members matters: the error against the end values
    // comes fourth here although it is printed last, and the complex decompositions come before
    // the two Newton counts.
    struct Counts {
        std::string rejected, dfdtEvaluations, decompositions;
        std::string endReferenceError = {};
        std::string complexDecompositions = {}, newtonIterations = {}, newtonFailures = {};
    };
    const auto row = [&](const std::string& method, const std::string& steps, const std::string& fEvaluations,
                         const std::string& dfdxEvaluations, const std::string& unsolved, const std::string& lastTime,
                         const std::string& lastError, const std::string& largestError, const Counts& more) {
        // The optional columns are joined into one string and set between "LU" and "unsolved".
        // With both present it is 29 characters wide, in the heading as in the rows; with neither
        // it is empty and leaves no gap.
        if (allCounts) {
            std::string iterations;
            if (complexColumn) {
                iterations += fmt::format(" {:>10}", more.complexDecompositions);
            }
            if (newtonColumns) {
                iterations += fmt::format(" {:>9} {:>7}", more.newtonIterations, more.newtonFailures);
            }
            table += fmt::format("  {:<{}} {:>7} {:>8} {:>9} {:>11} {:>11} {:>6}{} {:>8} {:>{}} {:>13} {:>13}\n",
                                 method, nameWidth, steps, more.rejected, fEvaluations, dfdxEvaluations,
                                 more.dfdtEvaluations, more.decompositions, iterations, unsolved, lastTime, timeWidth,
                                 lastError, largestError);
        } else {
            table += fmt::format("  {:<{}} {:>7} {:>9} {:>11} {:>8} {:>{}} {:>13} {:>13}\n", method, nameWidth, steps,
                                 fEvaluations, dfdxEvaluations, unsolved, lastTime, timeWidth, lastError, largestError);
        }
        if (result.endValues) {
            // Both layouts end in a line break. It is taken off and written again after the extra
            // cell, so one piece of code serves the two.
            table.pop_back();
            table += fmt::format(" {:>13}\n", more.endReferenceError);
        }
    };
    // Errors the truth cannot tell from its own show as a bound.
    const double resolution = result.truthResolution;
    // NaN is tested first, because it compares false with the resolution and would be printed as a
    // number. With a truth and a resolution of 1e-12, an error of 3e-14 shows as "<" and the
    // bound, while one of exactly 1e-12 shows as itself. Without a truth no bound applies.
    const auto error = [&](double value) {
        if (std::isnan(value)) {
            return std::string("not measured");
        }
        return result.truth && value < resolution ? "<" + scientificText(resolution) : scientificText(value);
    };
    const auto endError = [](const ComparedRun& compared) {
        return compared.endValuesError ? scientificText(*compared.endValuesError) : std::string("-");
    };
    row("method", "steps", "f evals", "df/dx evals", "unsolved", "last t", "error at end", "largest error",
        {"rejected", "df/dt evals", "LU", "vs end values", "complex LU", "Newton its", "failed"});
    std::string blowUps;
    for (const ComparedRun& compared : result.runs) {
        const MethodRun& method = compared.run;
        const RunSummary& s = method.summary;
        const Capabilities& can = method.capabilities;
        // The cells tell three cases apart: "-" for a count that does not apply to the method, or
        // an error of a run without steps; "not measured" for a run that stepped but had no error
        // measured, whose largestError would say nothing; and otherwise the number, which may be
        // 0.
        const double lastError = compared.lastError;
        // A run without a step ends on the start value: no error of its own.
        row(method.name, std::to_string(s.steps), std::to_string(s.fEvaluations),
            can.needs.dfdx ? std::to_string(s.dfdxEvaluations) : "-",
            can.solvesStepEquations ? std::to_string(s.unsolvedSteps) : "-", roundTripText(method.t),
            s.steps == 0 ? "-" : error(lastError),
            s.steps == 0 ? "-" : s.measuredErrors == 0 ? "not measured" : error(s.largestError),
            {can.rejectsSteps ? std::to_string(s.rejectedSteps) : "-",
             can.needs.dfdt ? std::to_string(s.dfdtEvaluations) : "-",
             decomposes(can, result) ? std::to_string(s.luDecompositions) : "-", endError(compared),
             can.decomposesComplex ? std::to_string(s.complexDecompositions) : "-",
             can.countsNewton ? std::to_string(s.newtonIterations) : "-",
             can.countsNewton ? std::to_string(s.newtonFailures) : "-"});
        // The order of the tests matters. The reference comes first, since its stop means a
        // missing value and not a failed method. A stop outside the interval is told next, as that
        // run still covers the interval up to its last state; what remains is a run that broke off
        // inside it. The lines are collected apart so that they do not split the rows.
        if (s.stop && method.name == referenceLogName) {
            blowUps += "  " + method.name + " ends after t = " + roundTripText(s.stop->after) +
                       ": the reference has no value at t = " + roundTripText(s.stop->nextTime) + "\n";
        } else if (s.stop && !s.stop->within(result.tn)) {
            // Only the step past the end failed (f may have no value there).
            blowUps += "  " + method.name + " " + s.stop->text() +
                       ", past the end: its run ends on its last state, at or before t_end\n";
        } else if (s.stop) {
            blowUps += "  " + method.name + " " + s.stop->text() + "; its run ends there\n";
        }
    }
    table += blowUps;
    if (system) {
        // The two measures can be far apart: for a state (2.2, 50) and a true state (2, 40) the
        // relative error is 0.25 and the absolute one is 10, both from the second variable.
        const std::string measure = result.measure == ErrorMeasure::relative
                                        ? "the largest relative error over the variables, |x_i - x_true,i| / "
                                          "|x_true,i| (variables whose true value is 0 left out)"
                                        : "the largest absolute error over the variables, |x_i - x_true,i|";
        table += wrappedNote("errors are " + measure + "; each variable's own absolute error is in the error logs. df/dx "
                             "evals count whole Jacobians; LU counts the LU decompositions of a Newton step's or "
                             "Rosenbrock's matrix");
    }
    // Either half of the note may be empty, but not both, as the condition asks for at least one
    // of the columns.
    if (newtonColumns || complexColumn) {
        table += wrappedNote(std::string(complexColumn ? "complex LU: the decompositions of the complex systems "
                                                         "of Radau's Newton iterations; "
                                                       : "") +
                             (newtonColumns ? "Newton its: the Newton iterations of the codes that count them (one "
                                              "evaluation of f each; Radau's solve its three stages at once, with "
                                              "three); failed: the iterations that did not converge, after which "
                                              "the step was tried again shorter"
                                            : ""));
    }
    if (result.endValues) {
        table += wrappedNote("vs end values: the error against the values given for t = " + end + ", measured the "
                             "same way, of each run's state at t = " + end + " (a production integrator lands "
                             "there; a fixed-step run where its steps reach it to within a millionth of a step, "
                             "before its last step past it); \"-\" for a run with no state there");
    }
    if (result.truth) {
        // Two resolutions meet in this note: NumericalTruth::resolution is the factor, and the
        // local one is the bound that the error cells were compared with. They have to describe
        // the same limit, or the note would contradict the table.
        std::string note = "the reference of every error is x_true: " + *result.truth;
        // An exact truth (a solution that stays 0) bounds nothing from below.
        if (resolution > 0) {
            note += "; errors below " + numberText(NumericalTruth::resolution) + " times that are shown as <" +
                    scientificText(resolution);
        }
        // Past this time the errors are NaN, which the error cells show as "not measured".
        if (result.truthReach) {
            note += "; after t = " + roundTripText(*result.truthReach) +
                    " errors are not measured (nan in the error logs, left out of the largest error)";
        }
        table += wrappedNote(note);
    }
    return table + "\n";
}
