#pragma once

#include "problems/problem.hpp"
#include "problems/state.hpp"
#include "system/output_file.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// How a run ended before passing the end time: its next state was infinite
// or not a number (it blew up), its step did not advance t (it stalled:
// Fehlberg found no sub-step that met its tolerance, say), it took more
// steps than a run may, or a derivative its step needs (Rosenbrock's ∂f/∂x
// and ∂f/∂t) was not finite at its state, where the step would be
// meaningless. Each is a finding about the method, not a failure of the
// program.
struct EarlyStop {
    enum class Kind { blewUp, stalled, tooManySteps, derivativeNotFinite };
    Kind kind = Kind::blewUp;
    double after = 0;      // the time of the run's last state
    double nextTime = 0;   // the state the step gave instead
    double nextValue = 0;  // (derivativeNotFinite: the derivative's value)
    // blewUp: the variable whose next value was not finite ("x").
    std::string variable = "x";
    // derivativeNotFinite: "df/dx" or "df/dt", and the state where it was
    // met ("x = 0"), at nextTime (an implicit step's iterate, at the step's end).
    std::string_view derivative = {};
    std::string derivativeAt = {};

    // Whether the run covered less than [t0, tn].
    bool within(double tn) const { return kind == Kind::blewUp ? !(nextTime > tn) : after < tn; }
    // "blew up", "stalled", "took too many steps", "derivative not finite"
    std::string_view name() const;
    // "blew up after t = 0.95: its next state was x = inf"
    std::string text() const;
};

// No run takes more steps than this many per step of its dt: the study's
// finest fixed-step runs take one, the plain run's Fehlberg on exp 366, but an
// adaptive method on a very stiff problem could take millions, and run for
// hours. It is stopped instead.
inline constexpr double stepsPerStepLimit = 4096;

// What one run did, gathered as it goes for the results table.
struct RunSummary {
    long steps = 0;
    // Through dxdt below, and inside the problem's own solvers.
    long fEvaluations = 0;
    long dfdxEvaluations = 0;  // through jacobian below: the whole Jacobian, for a system
    long dfdtEvaluations = 0;  // through dfdt below
    // Attempts of an adaptive method that its control refused.
    long rejectedSteps = 0;
    // LU decompositions of a method that solves linear systems (Rosenbrock's).
    long luDecompositions = 0;
    // Steps whose equation was left unsolved: a Newton iteration that did not
    // converge, a problem's solver that gave up.
    long unsolvedSteps = 0;
    // Over the logged states after the first where the reference has a
    // value; once an error is NaN it stays NaN.
    double largestError = 0.0;
    // How many of those states there were: with none, no error was measured.
    long measuredErrors = 0;
    // Over every logged state where the reference has a value, the first
    // included: the lowest error a logarithmic axis could show (one that the
    // log writes as more than 0).
    double smallestPositiveError = std::numeric_limits<double>::infinity();
    std::optional<EarlyStop> stop;
    // The logged state at t_end, where a run has one: a production
    // integrator's last, or a fixed-step run's that lands on t_end to within
    // a millionth of its step (its sums of steps drift by rounding).
    std::optional<State> stateAtEnd;
    // The range of the logged values, the first included, over every variable.
    double lowestValue = std::numeric_limits<double>::infinity();
    double highestValue = -std::numeric_limits<double>::infinity();
};

// The names of a method's two logs for a problem: "rk4_sine.log" and
// "rk4_sine_err.log".
std::string valueLogFile(const std::string& logName, const std::string& problemName);
std::string errorLogFile(const std::string& logName, const std::string& problemName);

// One integration method. The base drives the method over a problem from its
// start time until the first state past its end time and logs every state;
// a method supplies only its name and its step.
class Integrator {
public:
    Integrator() = default;
    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;
    virtual ~Integrator() = default;

    virtual std::string logName() const = 0;
    virtual std::string valueLogFileName() const;
    virtual std::string errorLogFileName() const;
    // Opens both logs; throws RunFailure if one cannot be opened.
    virtual void startLog();
    // Closes both logs and, once both are complete, puts them in place; throws
    // RunFailure if one could not be written, and then neither replaces an
    // earlier run's log.
    virtual void stopLog();
    // One line per log for the current state: "t<TAB>x" and "t<TAB>|x - x(t)|".
    virtual void logState();
    // Runs the method from the problem's start until the first state past its
    // end (until its end, for a method that lands there). A step that gives a
    // state that is infinite or not a number, or that does not advance t
    // (which would otherwise repeat forever), or that halts (see halted),
    // ends the run on the state before it, with the logs of every state up
    // to there: the summary says where and why. Throws RunFailure for a log that
    // fails. A run starts afresh: running an object again gives the same result.
    virtual void run(const Problem* problem);
    // One step: leaves x and t describing a later state.
    virtual void integrate() = 0;

    // What the results table shows as "-" for a method.
    virtual bool usesPartialDerivative() const { return false; }
    virtual bool solvesStepEquations() const { return false; }
    virtual bool usesTimeDerivative() const { return false; }
    virtual bool rejectsSteps() const { return false; }
    virtual bool decomposesMatrices() const { return false; }
    // Whether its last step lands on the end time exactly (a production
    // integrator's), rather than going to the first state past it.
    virtual bool landsOnEnd() const { return false; }

    // The only way a method reaches f, ∂f/∂x and ∂f/∂t: each call is one
    // evaluation (of every variable's f, of the whole Jacobian), and each
    // sizes its result.
    void dxdt(const State& state, double time, State& slope)
    {
        ++summary.fEvaluations;
        slope.resize(state.size());
        problem->f(state, time, slope);
    }
    // A derivative that is not finite at a finite state halts the run (see
    // halted): with an infinite ∂f/∂x, Newton's correction and Rosenbrock's
    // stages and error estimate are all 0, and the step would pass, wrong.
    void jacobian(const State& state, double time, Jacobian& dfdx)
    {
        ++summary.dfdxEvaluations;
        dfdx.resize(state.size(), state.size());
        problem->jacobian(state, time, dfdx);
        haltUnlessFinite(dfdx.allFinite(), dfdx.reshaped(), "df/dx", state, time);
    }
    void dfdt(const State& state, double time, State& partial)
    {
        ++summary.dfdtEvaluations;
        partial.resize(state.size());
        problem->timeDerivative(state, time, partial);
        haltUnlessFinite(partial.allFinite(), partial, "df/dt", state, time);
    }

    // Takes one step report line (with its line end) of a method.
    void report(const std::string& line);

    // Set where a step cannot be taken from the current state (a step that
    // finds it leaves x and t as they were): the run ends there, for this
    // reason. The first reason found stands.
    std::optional<EarlyStop> halted;

    // The state is public: it is what a method computes, and what a caller
    // (or a test) sets before a single step and reads after it.
    const Problem* problem = nullptr;
    State x = scalarState(0.0);
    double t = 0.0;
    double dt = 1.0;
    RunSummary summary;

    // How a run records its states: in both logs (the comparison), or only by
    // handing each state to observeState, first state included (the study).
    bool writesLogs = true;
    // Whether each state's error against the reference is measured for the
    // summary. The study measures its own, at fewer states: asking a
    // numerical reference at every state would cost far more than the run.
    bool measuresErrors = true;
    std::function<void(double t, const State& x)> observeState;

    // Where step reports go: standard error, each line flushed as written; a
    // buffer that the caller releases in order; or nowhere.
    enum class Reports { toStandardError, buffered, discarded };
    Reports reports = Reports::toStandardError;
    std::string bufferedReports;  // of the last run

private:
    template <class Values>
    void haltUnlessFinite(bool finite, const Values& values, std::string_view name, const State& state, double time)
    {
        if (!halted && !finite && state.allFinite()) {
            double value = 0.0;
            for (Eigen::Index i = 0; i < values.size(); ++i) {
                if (!std::isfinite(values(i))) {
                    value = values(i);
                    break;
                }
            }
            halted = EarlyStop{EarlyStop::Kind::derivativeNotFinite, t, time, value, "x", name, stateText(state)};
        }
    }
    // "x = 0.5", or "y = 1, v = 2" for a system.
    std::string stateText(const State& state) const;

    // Scratch of logState: the reference at the state's time.
    State referenceValue;
    OutputFile valueFile;
    OutputFile errorFile;
};
