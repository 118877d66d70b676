#pragma once

#include "base/quad.hpp"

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
// f of a system in extended precision: slope = f(x, t), slope sized as x.
using ExtendedState = std::vector<long double>;
using ExtendedSystem = std::function<void(const ExtendedState& x, long double t, ExtendedState& slope)>;
// ∂f/∂x of a system in extended precision, row by row: dfdx[i * n + j] = ∂f_i/∂x_j.
using ExtendedJacobian = std::function<void(const ExtendedState& x, long double t, ExtendedState& dfdx)>;
// f in quad precision (GCC's __float128 through Boost.Multiprecision), for a
// long integration whose extended-precision solutions part before its end.
using QuadState = std::vector<Quad>;
using QuadSystem = std::function<void(const QuadState& x, Quad t, QuadState& slope)>;
using QuadRightHandSide = std::function<Quad(Quad x, Quad t)>;

// A numerical solution far more accurate than any run it judges, with an
// error it can state for every f.
//
// The solution is Boost.Odeint's Runge-Kutta-Fehlberg 7(8) stepper in
// extended precision (x87 long double), f evaluated in that precision, its
// steps accepted by their embedded error estimate. That estimate is blind
// where f does not depend on x: its two extra stages repeat the first and
// last nodes, so for a quadrature it is exactly 0 and would let any step
// pass. Where it proves blind (below), the solution is computed again with
// every step checked by step doubling too (the step against two half steps).
//
// Its error is stated from a second solution of another family, which shares
// none of its blind spots: Boost.Odeint's Bulirsch-Stoer extrapolation, in
// extended precision too. Both take no step longer than an eighth of the
// problem's step, both land on every time t0 + k·step/8, and there they are
// compared: twice their largest distance (at least the rounding of extended
// precision) plus half a unit in the last place of double (the truth is used
// rounded to double) is the stated error. Both weigh their errors against
// 1 + |x| + h·|x'|. Where they part by more than 1e-10 of x, where either
// cannot meet its tolerance, or where x leaves the range of double, the truth
// ends: at the last comparison where they agreed, or a little later, at the
// last of its own points where they still agree and the stated error grows
// no more than tenfold.
//
// Where the two part before the end, they are computed once more in quad
// precision (tolerance 1e-24) where f is given in it: a long integration (an
// orbit over many periods) accumulates more rounding and truncation than
// extended precision leaves room for, and more digits, not another method,
// take it to its end. Where even those part, the rate at which their distance
// grew says why: exponentially, a horizon (a chaotic system amplifies any
// error), or like a power of t, an accumulation that more digits would carry
// further still.
//
// Where the explicit pair cannot get far (its check fails at once, it runs
// out of evaluations, or its steps are held far below what accuracy asks,
// which the spectral radius of ∂f/∂x along the way shows: a stiff problem),
// the truth is computed by an implicit pair in extended precision instead:
// Radau IIA of order 5 (three stages, simplified Newton) and, as the second
// solution, Boost.Odeint's Rosenbrock method of order 4, both with ∂f/∂x in
// extended precision, compared in the same way at the same times.
//
// Between those times, a value comes from one step from the last point of
// the solution's own step sequence at or before the time asked for: shorter
// than the step accepted there, so no less accurate; and the value at a
// time does not depend on which other times were asked for.
//
// A system is solved the same way, every variable at once: a step's error
// is the largest over the variables, each weighed against its own
// 1 + |x_i| + h·|x_i'|; the two solutions must agree in every variable; and
// the error is stated per variable (estimatedErrors), from that variable's
// largest distance and size, and relative to the solution at the comparison
// times (estimatedRelativeError), for problems whose error is measured
// relatively. One variable is solved with exactly the scalar arithmetic.
//
// A system's two solutions must agree to 1e-13 of each variable (at least 1),
// not 1e-10: within about 500 units in the last place of double, so that the
// truth can still judge runs in double near their best. (One variable keeps
// 1e-10.)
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
        double step;  // the problem's step: stepsPerStep times the longest either solution takes
        // f in quad precision, where it can be had.
        QuadRightHandSide quad = nullptr;
        // ∂f/∂x in extended precision, for the implicit pair; where none is
        // given, f's own derivative by differences.
        std::function<long double(long double x, long double t)> dfdx = nullptr;
    };

    // Tolerance of both explicit solutions, relative to |x| + h·|x'|.
    static constexpr long double tolerance = 1e-18L;
    // Neither solution takes a step longer than the problem's step divided
    // by this, and they are compared at every such step.
    static constexpr int stepsPerStep = 8;
    // A run's error is measured only where it is at least this many times the
    // estimated error; below, the truth cannot tell it from its own.
    static constexpr double resolution = 10;
    // A solution needing more steps than this is stopped, wherever it has got
    // to: its steps are kept, 32 bytes each.
    static constexpr std::size_t stepLimit = 4'000'000;
    // Evaluations of f, times the number of variables, past which either
    // solution is stopped where it has got to: about half a minute's work.
    static constexpr double evaluationLimit = 1.5e8;

    // The same for a system of x0.size() variables.
    struct SystemSetup {
        ExtendedSystem f;
        std::vector<double> x0;
        double t0;
        double tn;
        double tEnd;
        double step;
        // Its errors are measured relative to each variable: both solutions
        // weigh each variable's error against its own size alone, not 1 + its
        // size, so a variable far below 1 is as accurate relative to itself.
        bool relative = false;
        // f in quad precision, where it can be had.
        QuadSystem quad = nullptr;
        // ∂f/∂x in extended precision, for the implicit pair; where none is
        // given, f's own by differences.
        ExtendedJacobian jacobian = nullptr;
        // ∂f/∂t in extended precision, for the implicit pair's Rosenbrock
        // solution; where none is given, f's own by differences in t.
        ExtendedSystem dfdt = nullptr;
    };

    explicit NumericalTruth(Setup setup);
    explicit NumericalTruth(SystemSetup setup);
    ~NumericalTruth();
    NumericalTruth(const NumericalTruth&) = delete;
    NumericalTruth& operator=(const NumericalTruth&) = delete;

    std::size_t dimension() const { return setup.x0.size(); }

    // x_true(t) for t in [t0, reach()], its first variable (the only one of
    // a scalar problem); NaN elsewhere.
    long double at(double t) const;
    // The same at each of the times, rounded to double.
    std::vector<double> at(std::span<const double> times) const;
    // Every variable at t, into out (resized); NaN in each outside [t0, reach()].
    void at(double t, ExtendedState& out) const;

    // How far the solution reaches: tEnd, or where it had to stop.
    double reach() const;
    bool reachesEnd() const;
    // Why it stops before tEnd: "it cannot meet its tolerance at t = 0.9999",
    // say; empty when it reaches the end.
    std::string shortfall() const;
    // Its stated error, as a double rounding of it is used: on [t0, reach()],
    // at most this far from the solution, in every variable.
    double estimatedError() const;
    // The same for each variable.
    std::vector<double> estimatedErrors() const;
    // Its stated error relative to the solution, for every variable at every
    // comparison time where the variable is not 0 (infinite where a variable
    // is 0 there but not in the check).
    double estimatedRelativeError() const;
    // Its largest |x| (over the variables) on [t0, reach()], at the times where it was checked.
    double size() const;

    // Which pair computed it.
    enum class Pair { explicitExtended, explicitQuad, implicitExtended };
    Pair pair() const;

    // One sentence on how x_true is computed and how accurate it is.
    std::string description() const;

    struct Computed;
    struct Path;

private:
    const Computed& computed() const;
    void compute(double t, long double* out) const;

    SystemSetup setup;
    mutable std::once_flag once;
    mutable std::unique_ptr<Computed> result;
    // Values already computed, by time: the fixed-step methods of one step
    // size ask for the same times.
    struct Cache;
    std::unique_ptr<Cache> cache;
};
