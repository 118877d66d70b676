#include "comparison/summary.hpp"

#include "base/number_text.hpp"
#include "base/wrapped_text.hpp"
#include "comparison/plot_script.hpp"
#include "integration/target_for_integration.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string>

std::string summaryTable(const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods,
                         ChartsDrawn charts, const NumericalTruth* truth, bool allCounts)
{
    const std::string name = problem.name();
    const ComparisonFiles files = comparisonFiles(name);
    const std::string valueChart = charts.values ? files.valueChart : "value chart missing";
    const std::string errorChart = charts.errors ? files.errorChart : "error chart missing";
    const std::string start = timeText(problem.t0());
    const std::string end = timeText(problem.tn());
    std::string table = fmt::format("{}: x({}) = {:g}, t from {} to {}, step {:g}; charts {}, {}\n", name, start,
                                    problem.x0(), start, end, problem.dt(), valueChart, errorChart);

    // The last time in full, so that it can be told from the end time.
    std::size_t nameWidth = 6;
    std::size_t timeWidth = 6;
    for (const auto& method : methods) {
        nameWidth = std::max(nameWidth, method->logName().size());
        timeWidth = std::max(timeWidth, roundTripText(method->t).size());
    }
    struct Counts {
        std::string rejected, dfdtEvaluations, decompositions;
    };
    const auto row = [&](const std::string& method, const std::string& steps, const std::string& fEvaluations,
                         const std::string& dfdxEvaluations, const std::string& unsolved, const std::string& lastTime,
                         const std::string& lastError, const std::string& largestError, const Counts& more) {
        if (allCounts) {
            table += fmt::format("  {:<{}} {:>7} {:>8} {:>9} {:>11} {:>11} {:>6} {:>8} {:>{}} {:>13} {:>13}\n", method,
                                 nameWidth, steps, more.rejected, fEvaluations, dfdxEvaluations, more.dfdtEvaluations,
                                 more.decompositions, unsolved, lastTime, timeWidth, lastError, largestError);
        } else {
            table += fmt::format("  {:<{}} {:>7} {:>9} {:>11} {:>8} {:>{}} {:>13} {:>13}\n", method, nameWidth, steps,
                                 fEvaluations, dfdxEvaluations, unsolved, lastTime, timeWidth, lastError, largestError);
        }
    };
    // Errors the truth cannot tell from its own show as a bound.
    const double resolution = truth != nullptr ? NumericalTruth::resolution * truth->estimatedError() : 0.0;
    const auto error = [&](double value) {
        if (std::isnan(value)) {
            return std::string("not measured");
        }
        return truth != nullptr && value < resolution ? "<" + scientificText(resolution) : scientificText(value);
    };
    row("method", "steps", "f evals", "df/dx evals", "unsolved", "last t", "error at end", "largest error",
        {"rejected", "df/dt evals", "LU"});
    std::string blowUps;
    for (const auto& method : methods) {
        const RunSummary& s = method->summary;
        // A run ends on its last logged state, so that state's error is the last one logged.
        State truthAtEnd(method->x.size());
        problem.reference(method->t, truthAtEnd);
        const double lastError = stateError(method->x, truthAtEnd, problem.errorMeasure());
        // A run without a step ends on the start value: no error of its own.
        row(method->logName(), std::to_string(s.steps), std::to_string(s.fEvaluations),
            method->usesPartialDerivative() ? std::to_string(s.dfdxEvaluations) : "-",
            method->solvesStepEquations() ? std::to_string(s.unsolvedSteps) : "-", roundTripText(method->t),
            s.steps == 0 ? "-" : error(lastError),
            s.steps == 0 ? "-" : s.measuredErrors == 0 ? "not measured" : error(s.largestError),
            {method->rejectsSteps() ? std::to_string(s.rejectedSteps) : "-",
             method->usesTimeDerivative() ? std::to_string(s.dfdtEvaluations) : "-",
             method->decomposesMatrices() ? std::to_string(s.luDecompositions) : "-"});
        if (s.stop && method->logName() == referenceLogName) {
            blowUps += "  " + method->logName() + " ends after t = " + roundTripText(s.stop->after) +
                       ": the reference has no value at t = " + roundTripText(s.stop->nextTime) + "\n";
        } else if (s.stop && !s.stop->within(problem.tn())) {
            // Only the step past the end failed (f may have no value there).
            blowUps += "  " + method->logName() + " " + s.stop->text() +
                       ", past the end: its run ends on its last state, at or before t_end\n";
        } else if (s.stop) {
            blowUps += "  " + method->logName() + " " + s.stop->text() + "; its run ends there\n";
        }
    }
    table += blowUps;
    if (truth != nullptr) {
        std::string note = "the reference of every error is x_true: " + truth->description();
        // An exact truth (a solution that stays 0) bounds nothing from below.
        if (resolution > 0) {
            note += "; errors below " + numberText(NumericalTruth::resolution) + " times that are shown as <" +
                    scientificText(resolution);
        }
        if (!truth->reachesEnd()) {
            note += "; after t = " + roundTripText(truth->reach()) +
                    " errors are not measured (nan in the error logs, left out of the largest error)";
        }
        table += wrappedNote(note);
    }
    return table + "\n";
}
