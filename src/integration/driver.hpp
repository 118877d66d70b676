#pragma once

#include "integration/run_summary.hpp"
#include "integration/step_reports.hpp"
#include "integration/stepper.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/state.hpp"

#include <initializer_list>
#include <span>
#include <utility>

// What watches a run: the logs, the error meter, the study's measurement,
// the ranges of the charts. Each sees every state the run reaches, in order,
// the first included.
class RunObserver {
public:
    virtual void observe(double t, const State& x) = 0;

protected:
    RunObserver() = default;
    RunObserver(const RunObserver&) = default;
    RunObserver& operator=(const RunObserver&) = default;
    ~RunObserver() = default;
};

// An observer that calls a function.
template <class Function>
class ObserverFunction final : public RunObserver {
public:
    explicit ObserverFunction(Function function) : function(std::move(function)) {}
    void observe(double t, const State& x) override { function(t, x); }

private:
    Function function;
};

// Where a run ended: its last state.
struct FinalState {
    double t = 0;
    State x;
};

// Attempts refused in a row before a run is given up where it stands (it
// then stalls, as a run whose step does not advance t): each cuts the step
// at least in half, so this many leave nothing of it.
inline constexpr int rejectionLimit = 100;

// One step as the driver takes it: attempts from (t, x) with the step h,
// cut to land on end where the method lands there (end: NaN otherwise),
// retried with the step the method proposes after each refusal, until one
// is accepted, the evaluator halts, or the retries give out (rejectionLimit
// in a row, or a step too short to advance t). h becomes the step to try
// next; where accepted, next holds the state at the returned time.
struct StepTaken {
    bool accepted = false;
    double time = 0;
};
StepTaken takeStep(Stepper& stepper, Evaluator& evaluator, Counts& counts, const State& x, double t, double& h,
                   double end, State& next);

// The one loop that drives every method: from the problem's start with the
// step dt, attempt after attempt, until the first state past its end time,
// or, for a method that lands on its end (Capabilities::landsOnEnd), until
// its end exactly (the last step cut to reach it). After a rejected attempt
// it retries with the step the method proposes; every accepted state goes to
// the observers. A step that gives a state that is infinite or not a number,
// or that does not advance t (which would otherwise repeat forever), or that
// finds a derivative it needs not finite, and a run that takes more than
// stepsPerStepLimit steps per step of dt, end the run on the state before,
// and summary says where and why. summary receives the counts and steps;
// observers may throw (a log that fails), and the run then ends at once.
//
// The step is a setting of the run, not of the problem: the problem's dt
// where none is given (a comparison), a refinement of it in the study.
struct RunSettings {
    double dt;
};
FinalState drive(Stepper& stepper, const InitialValueProblem& problem, RunSettings settings, RunSummary& summary,
                 std::span<RunObserver* const> observers = {}, StepReports* reports = nullptr);
inline FinalState drive(Stepper& stepper, const InitialValueProblem& problem, RunSettings settings, RunSummary& summary,
                        std::initializer_list<RunObserver*> observers, StepReports* reports = nullptr)
{
    return drive(stepper, problem, settings, summary,
                 std::span<RunObserver* const>(observers.begin(), observers.size()), reports);
}
inline FinalState drive(Stepper& stepper, const InitialValueProblem& problem, RunSummary& summary,
                        std::span<RunObserver* const> observers = {}, StepReports* reports = nullptr)
{
    return drive(stepper, problem, RunSettings{problem.dt()}, summary, observers, reports);
}
inline FinalState drive(Stepper& stepper, const InitialValueProblem& problem, RunSummary& summary,
                        std::initializer_list<RunObserver*> observers, StepReports* reports = nullptr)
{
    return drive(stepper, problem, RunSettings{problem.dt()}, summary,
                 std::span<RunObserver* const>(observers.begin(), observers.size()), reports);
}
