#pragma once

#include "problems/state.hpp"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

// How a run ended before passing the end time: its next state was infinite
// or not a number (it blew up), its step did not advance t (it stalled:
// Fehlberg found no sub-step that met its tolerance, say), it took more
// steps than a run may, a derivative its step needs (Rosenbrock's ∂f/∂x
// and ∂f/∂t) was not finite at its state, where the step would be
// meaningless, or the code it wraps gave up with a reason of its own. Each
// is a finding about the method, not a failure of the program.
struct EarlyStop {
    enum class Kind { blewUp, stalled, tooManySteps, derivativeNotFinite, gaveUp };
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
    // gaveUp: the code's own reason, "its error test failed repeatedly", say.
    std::string reason = {};

    // Whether the run covered less than [t0, tn].
    bool within(double tn) const { return kind == Kind::blewUp ? !(nextTime > tn) : after < tn; }
    // "blew up", "stalled", "took too many steps", "derivative not finite", "gave up"
    std::string_view name() const;
    // "blew up after t = 0.95: its next state was x = inf"
    std::string text() const;
};

// No run takes more steps than this many per step of its dt: the study's
// finest fixed-step runs take one, the plain run's Fehlberg on exp 366, but an
// adaptive method on a very stiff problem could take millions, and run for
// hours. It is stopped instead.
inline constexpr double stepsPerStepLimit = 4096;

// What a method spent on a run: evaluations through the counting
// forwarders (Evaluator), and what its steps did.
struct Counts {
    // Of every variable's f; inside the problem's own solvers too.
    long fEvaluations = 0;
    long dfdxEvaluations = 0;  // whole Jacobians, for a system
    long dfdtEvaluations = 0;
    // Attempts of an adaptive method that its control refused (a wrapped
    // code's failed error tests).
    long rejectedSteps = 0;
    // LU decompositions of the matrices a method solves with (Newton's,
    // Rosenbrock's; Radau's real ones), and of complex ones (Radau's).
    long luDecompositions = 0;
    long complexDecompositions = 0;
    // Newton iterations of the methods that count them, and the iterations
    // that failed to converge (the step was then retried shorter).
    long newtonIterations = 0;
    long newtonFailures = 0;
    // Steps whose equation was left unsolved: a Newton iteration that did not
    // converge, a problem's solver that gave up.
    long unsolvedSteps = 0;
};

// What one run did: its counts, its steps and how it ended (the driver's),
// and its errors against the reference (ErrorMeter's, where one measured them).
struct RunSummary : Counts {
    long steps = 0;
    std::optional<EarlyStop> stop;
    // Over the states after the first where the reference has a value; once
    // an error is NaN it stays NaN.
    double largestError = 0.0;
    // How many of those states there were: with none, no error was measured.
    long measuredErrors = 0;
    // Over every state where the reference has a value, the first included:
    // the lowest error a logarithmic axis could show (one that the log
    // writes as more than 0).
    double smallestPositiveError = std::numeric_limits<double>::infinity();
    // The state at t_end, where a run has one: a production integrator's
    // last, or a fixed-step run's that lands on t_end to within a millionth
    // of its step (its sums of steps drift by rounding).
    std::optional<State> stateAtEnd;
    // The range of the values, the first state included, over every variable.
    double lowestValue = std::numeric_limits<double>::infinity();
    double highestValue = -std::numeric_limits<double>::infinity();
};
