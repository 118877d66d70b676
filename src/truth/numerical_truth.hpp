#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// f in extended precision (x87 long double): what a numerical truth needs to
// be far more accurate than the runs in double that it judges.
using ExtendedRightHandSide = std::function<long double(long double x, long double t)>;

// A numerical solution far more accurate than any run it judges: Boost.Odeint's
// controlled Runge-Kutta-Fehlberg 7(8) in extended precision (x87 long double),
// with f evaluated in that precision, at a tolerance near that precision's
// rounding. It lands exactly on every time asked for: from the last point of
// its own step sequence at or before that time, it steps to the time itself,
// so the value at a time does not depend on which other times were asked for.
//
// Its error is estimated by the same solution at a tolerance 100 times looser:
// their largest distance over [t0, tn]. That distance is, to within a small
// factor, the looser solution's error, and so a bound on this one's.
//
// It is computed on first use, by whichever thread asks first, and is safe
// to use from any number of threads.
class NumericalTruth {
public:
    struct Setup {
        ExtendedRightHandSide f;
        double x0;
        double t0;
        double tn;    // the end of the problem's interval
        double tEnd;  // the last time anyone may ask for (past tn: a run ends past it)
        double step;  // the problem's step, a hint for the first step
    };

    // Tolerance of the solution (absolute and relative); the estimate runs at 100 times it.
    static constexpr long double tolerance = 1e-19L;
    static constexpr long double estimateTolerance = 100 * tolerance;
    // A run's error is measured only where it is at least this many times the
    // estimated error; below, the truth cannot tell it from its own.
    static constexpr double resolution = 10;
    // A solution needing more steps than this is stopped, wherever it has got to.
    static constexpr std::size_t stepLimit = 20'000'000;

    explicit NumericalTruth(Setup setup);
    ~NumericalTruth();
    NumericalTruth(const NumericalTruth&) = delete;
    NumericalTruth& operator=(const NumericalTruth&) = delete;

    // x_true(t) for t in [t0, reach()]; NaN elsewhere.
    long double at(double t) const;
    // The same at each of the times.
    std::vector<double> at(std::span<const double> times) const;

    // How far the solution reaches: tEnd, or where it had to stop.
    double reach() const;
    bool reachesEnd() const;
    // Why it stops before tEnd: "it cannot meet its tolerance at t = 0.9999",
    // say; empty when it reaches the end.
    std::string shortfall() const;
    // Its estimated error: the largest distance from the looser solution over
    // [t0, min(tn, reach)].
    double estimatedError() const;

    // One sentence on how x_true is computed and how accurate it is.
    std::string description() const;

private:
    struct Trajectory;
    struct Computed;
    const Computed& computed() const;
    long double compute(double t) const;

    Setup setup;
    mutable std::once_flag once;
    mutable std::unique_ptr<Computed> result;
    // Values already computed, by time: the fixed-step methods of one step
    // size ask for the same times.
    struct Cache;
    std::unique_ptr<Cache> cache;
};
