#pragma once

#include "integration/run_summary.hpp"
#include "methods/roster.hpp"
#include "problems/state.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// What the convergence and work-precision study finds: every method of the
// roster but the reference, the fixed-step ones at steps dt·2^-k for
// k = 0 … 10, rk45 at the problem's dt with tolerances 1, 1e-1, … 1e-12, the
// production families at rtol = 10^(-2 - m/4) for m = 0 … 40 (four to a
// decade, 1e-2 to 1e-12), each run measured against x_true.

inline constexpr int studyRefinements = 10;
// A run's error is measured at this many states per step of the problem's dt
// (every state of the runs at dt/8 and coarser).
inline constexpr int measuredPerStep = 8;
inline constexpr int studyToleranceExponents = 12;
// The errors the study names the cheapest run for: 1e-1, 1e-2, ... 1e-14.
inline constexpr int cheapestDecades = 14;
inline constexpr int sweepPoints = 41;
// The production families' relative tolerance at point m of the sweep.
double sweepTolerance(int m);

// A value a log axis can show: positive and finite.
inline bool drawableOnLogAxis(double value)
{
    return value > 0 && value < std::numeric_limits<double>::infinity();
}

// One run of the study.
struct StudyRun {
    double h;
    std::optional<double> tolerance;  // adaptive runs only: rk45's, or a production run's rtol
    long steps;
    long fEvaluations;     // the problem's own solvers included
    long dfdxEvaluations;
    long unsolvedSteps;
    // Largest error (stateError in the problem's measure; for one variable
    // |x - x_true(t)|) over the states where it is measured: the first
    // state at or after each t0 + i·dt/8 (dt the problem's step) with t <= tn
    // (the state past the end lies outside the interval) and within x_true's
    // reach; where x_true ends early and values at tn are given, the error
    // at tn against those alone; infinite where the run stopped early, NaN
    // where no state was measured.
    double error;
    // How the run ended before covering [t0, tn], if it did: it blew up or stalled.
    std::optional<EarlyStop> stop = std::nullopt;
    // Its error is too small for x_true to tell: not measured.
    bool belowTruth = false;
    // No state after the first lies within the interval and x_true's reach
    // (a step longer than the interval, a truth that ends before the first
    // step): nothing measured.
    bool noStateMeasured = false;

    long dfdtEvaluations = 0;
    long rejectedSteps = 0;
    long luDecompositions = 0;
    long complexDecompositions = 0;
    long newtonIterations = 0;
    long newtonFailures = 0;
    std::optional<double> absoluteTolerance = std::nullopt;  // a production run's atol
    // Its time: the least of repeated runs without measurement (machine-dependent).
    double seconds = 0;
    // Its error in its state at tn (a state that lands there), NaN where it
    // has none or x_true has no value there.
    double endError = std::numeric_limits<double>::quiet_NaN();

    // Whether the error is the method's, as measured.
    bool measured() const { return !stop && !belowTruth && !noStateMeasured; }
};

// What a fitted order rests on: the runs k = first … last (h = dt·2^-k).
struct ObservedOrder {
    std::optional<double> slope;  // of log error against log h
    int first = 0;
    int last = -1;
};

// The run with the fewest evaluations of f whose error is below 10^-decade:
// methods[method].runs[run] of its study.
struct CheapestRun {
    int decade;
    std::size_t method;
    std::size_t run;
};

// All runs of one method (or of one adaptive family) on one problem.
struct MethodStudy {
    std::string name;  // the log name, or the adaptive family's ("rk45")
    std::size_t rosterIndex;  // of its entry (an adaptive family's first), for its colour
    Stepping stepping;
    int expectedOrder;
    bool usesPartialDerivative;
    bool solvesStepEquations;
    std::vector<StudyRun> runs;  // coarsest first
    ObservedOrder order;         // fixed-step methods only
    bool production = false;  // a family swept over rtol
    bool usesTimeDerivative = false;
    bool rejectsSteps = false;
    bool decomposesMatrices = false;
    bool decomposesComplex = false;
    bool countsNewton = false;
    // Made for stiff problems.
    bool stiff = false;

    // Every run's error is 0, where one was measured.
    bool exact() const
    {
        return std::any_of(runs.begin(), runs.end(), [](const StudyRun& run) { return run.error == 0; }) &&
               std::all_of(runs.begin(), runs.end(),
                           [](const StudyRun& run) { return run.error == 0 || run.noStateMeasured; });
    }
};

struct ProblemStudy {
    std::string name;
    double t0, tn, dt, x0;  // x0: the first variable's start
    // The variables' names and start values.
    std::vector<std::string> variables = {"x"};
    std::vector<double> start;
    // The variables a large system's report names, by index; empty: every one.
    std::vector<std::size_t> shown;
    // How errors are measured: absolutely or relative to x_true.
    ErrorMeasure measure = ErrorMeasure::absolute;
    // Each run's error is its error at tn against values given there: x_true ends before tn.
    bool endOnly = false;
    // How far x_true at tn lies from values given there, where both are.
    std::optional<double> endReferenceDistance;
    std::string truth;  // where x_true comes from
    std::optional<double> truthError;  // a numerical x_true's estimated error
    // How far x_true reaches (infinite for a reference): errors are measured
    // on [t0, min(tn, truthReach)].
    double truthReach = std::numeric_limits<double>::infinity();
    // x_true's largest size on [t0, tn], and the smallest of its variables
    // that are not 0.
    double solutionSize = 0;
    double smallestSize = 1;
    std::vector<MethodStudy> methods;
    // Whether the runs were timed (the time table and chart exist).
    bool timed = true;
    // For each error 10^-k, k = 1, 2, ..., that some run reaches, the run that
    // reached it with the fewest evaluations of f; none from the first k that
    // no run reaches. Runs whose steps the problem solves in closed form,
    // evaluating f not once, are left out: their work is not counted. (Time
    // is no part of it: it is the same on every machine.)
    std::vector<CheapestRun> cheapest;

    // Errors at or below this are rounding, not the method's: 1000 times the
    // double spacing at the solution's largest size (relative errors: at 1).
    double roundingFloor() const
    {
        return 1000 * (measure == ErrorMeasure::relative ? 1.0 : solutionSize) *
               std::numeric_limits<double>::epsilon();
    }
    bool relative() const { return measure == ErrorMeasure::relative; }
};
