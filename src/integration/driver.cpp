#include "integration/driver.hpp"

#include "integration/evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Why a step's result ends the run: a state that is not finite (the first
// such variable named), or a time that did not advance.
EarlyStop unusable(const InitialValueProblem& problem, double before, double time, const State& next)
{
    const bool finite = next.allFinite() && std::isfinite(time);
    EarlyStop stop{finite ? EarlyStop::Kind::stalled : EarlyStop::Kind::blewUp, before, time, next[0]};
    for (Eigen::Index i = 0; i < next.size(); ++i) {
        if (!std::isfinite(next[i])) {
            stop.nextValue = next[i];
            if (problem.isSystem()) {
                stop.variable = problem.variableNames()[static_cast<std::size_t>(i)];
            }
            break;
        }
    }
    return stop;
}

} // namespace

StepTaken takeStep(Stepper& stepper, Evaluator& evaluator, Counts& counts, const State& x, double t, double& h,
                   double end, State& next)
{
    for (int rejections = 0;;) {
        // The last step of a method that lands on its end is cut to reach it.
        const bool last = h >= end - t;
        const Attempt attempt = stepper.attempt(x, t, last ? end - t : h, next);
        if (evaluator.halted) {
            return {};
        }
        h = attempt.nextStep;
        if (attempt.accepted) {
            // The last step lands on the end itself, not on its rounded sum.
            return {true, last ? end : attempt.time};
        }
        ++counts.rejectedSteps;
        if (++rejections > rejectionLimit || !(t + h > t)) {
            return {};
        }
    }
}

FinalState drive(Stepper& stepper, const InitialValueProblem& problem, RunSettings settings, RunSummary& summary,
                 std::span<RunObserver* const> observers, StepReports* reports)
{
    summary = RunSummary{};
    Evaluator evaluator(problem, summary, reports);
    FinalState end{problem.t0(), problem.start()};
    double& t = end.t;
    State& x = end.x;
    const double dt = settings.dt;
    double h = dt;
    stepper.begin(evaluator, x, t, h, problem.tn());
    const auto observe = [&] {
        for (RunObserver* observer : observers) {
            observer->observe(t, x);
        }
    };
    observe();
    const Capabilities& capabilities = stepper.capabilities();
    const double stepLimit = stepsPerStepLimit * std::max(1.0, (problem.tn() - t) / dt);
    const bool landing = capabilities.landsOnEnd;
    const bool cuts = landing && !capabilities.choosesSteps;
    // The attempt's state: swapped with x when accepted, so no state is copied.
    State next(x.size());
    while (landing ? t < problem.tn() : t <= problem.tn()) {
        if (summary.steps >= stepLimit) {
            summary.stop = EarlyStop{EarlyStop::Kind::tooManySteps, t, t, x[0]};
            break;
        }
        const StepTaken step = takeStep(stepper, evaluator, summary, x, t, h, cuts ? problem.tn() : notANumber, next);
        if (evaluator.halted) {
            summary.stop = evaluator.halted;
            summary.stop->after = t;
            break;
        }
        if (!step.accepted) {
            summary.stop = EarlyStop{EarlyStop::Kind::stalled, t, t, x[0]};
            break;
        }
        const double time = step.time;
        if (!next.allFinite() || !std::isfinite(time) || !(time > t)) {
            summary.stop = unusable(problem, t, time, next);
            break;
        }
        std::swap(x, next);
        t = time;
        ++summary.steps;
        observe();
    }
    return end;
}
