/*
 * Gathers a problem's description and its finished runs into one result, measuring each run's
 * errors on the way. The problem's data comes first, because the loop over the runs needs the
 * error measure stored there; the runs keep the order in which they were given.
 */
#include "comparison/comparison_result.hpp"

#include "comparison/plot_script.hpp"

ComparisonResult compareRuns(const InitialValueProblem& problem, std::span<const MethodRun> runs,
                             const NumericalTruth* truth, const State* endValues)
{
    ComparisonResult result;
    result.name = problem.name();
    result.system = problem.isSystem();
    result.variables = problem.variableNames();
    result.start = problem.start();
    result.shown = problem.shownVariables();
    result.t0 = problem.t0();
    result.tn = problem.tn();
    result.dt = problem.dt();
    result.measure = problem.errorMeasure();
    result.phaseChart = hasPhaseChart(problem);
    if (truth != nullptr) {
        result.truth = truth->description();
        result.truthResolution = NumericalTruth::resolution * truth->estimatedError();
        if (!truth->reachesEnd()) {
            result.truthReach = truth->reach();
        }
    }
    if (endValues != nullptr) {
        result.endValues = *endValues;
    }
    for (const MethodRun& run : runs) {
        ComparedRun compared;
        compared.run = run;
        State reference(run.x.size());
        // Taken at the run's own last time rather than at tn, so a run that stopped early is
        // judged where it stopped.
        problem.reference(run.t, reference);
        compared.lastError = stateError(run.x, reference, result.measure);
        // Only a state at t_end can be held to values at t_end.
        if (endValues != nullptr && run.summary.steps > 0 && run.summary.stateAtEnd) {
            // A run with no steps or no state at the end keeps this empty, which differs from an
            // error of 0.
            compared.endValuesError = stateError(*run.summary.stateAtEnd, *endValues, result.measure);
        }
        // The tolerances, rtol and atol, are still empty at this point.
        result.runs.push_back(std::move(compared));
    }
    return result;
}
