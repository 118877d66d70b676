#include "methods/implicit_methods.hpp"

#include "base/number_text.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace {

// Newton converges quadratically near a simple root; a step that has not
// settled after this many corrections will not, so it is cut off here.
constexpr int newtonIterationLimit = 100;
// A correction this many units in the last place of the iterate's largest
// variable is rounding, not progress.
constexpr double settledUlps = 8;
constexpr double epsilon = std::numeric_limits<double>::epsilon();

// The fixed-point iteration of the problem-solver methods, as a test
// problem's own solver does it on one variable: absolute, so it stops once
// the iterates stand still to about nine decimals whatever the size of x,
// and cut off where a diverging iteration would go on.
constexpr double fixedPointTolerance = 1e-9;
constexpr int fixedPointIterationLimit = 1000;

// Iterates y = next(y) from y = x until no variable moves by the tolerance
// any more; after the limit, the last iterate, and the step counts as
// unsolved. next evaluates f once, through the evaluator, which counts it.
template <class Next>
void fixedPoint(Evaluator& evaluator, FixedPointScratch& s, const State& x, State& y, Next next)
{
    s.previous = x;
    y = x;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        next(s.previous, y);
        if (largestMagnitude(y - s.previous) < fixedPointTolerance) {
            return;
        }
        s.previous = y;
    }
    ++evaluator.counts().unsolvedSteps;
}

// A test problem's own solver's effort, in the run's counts.
void tally(Evaluator& evaluator, const SolverEffort& effort)
{
    evaluator.counts().fEvaluations += effort.fEvaluations;
    if (!effort.solved) {
        ++evaluator.counts().unsolvedSteps;
    }
}

} // namespace

// With e = 0 the residual is backward Euler's, bit for bit. For one
// variable the correction is the residual divided by 1 - ∂f/∂x · w, the
// scalar arithmetic; for several it solves (I - w·J) c = g by LU with
// partial pivoting, one decomposition per iteration.
bool solveByNewton(Evaluator& evaluator, NewtonScratch& s, const std::string& name, const State& x, double tEnd,
                   double weight, double tolerance, State& y)
{
    const Eigen::Index n = x.size();
    s.iterate = x;
    double previous = std::numeric_limits<double>::infinity();
    const bool sparse = solvesSparse(evaluator.problem());
    int iteration = 0;
    for (; iteration < newtonIterationLimit; ++iteration) {
        // The residual's parentheses give its order of arithmetic, which the
        // logs' last bits depend on.
        evaluator.f(s.iterate, tEnd, s.slope);
        s.residual.resize(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            s.residual[i] = ((s.iterate[i] - s.slope[i] * weight) - x[i]) - s.explicitTerm[i];
        }
        if (sparse) {
            evaluator.sparseJacobian(s.iterate, tEnd, s.sparseDfdx);
        } else {
            evaluator.jacobian(s.iterate, tEnd, s.dfdx);
        }
        // Not finite at this iterate: the step would pass as solved where y
        // is no root (sqrt(x) at x = 0), and the run ends instead.
        if (evaluator.halted) {
            return false;
        }
        if (sparse) {
            // I - w·J, by sparse LU: a singular matrix leaves no correction
            // and the iteration ends unsolved.
            ++evaluator.counts().luDecompositions;
            if (!s.sparseLu.factor(1.0, weight, s.sparseDfdx)) {
                iteration = newtonIterationLimit;
                break;
            }
            s.correction = s.sparseLu.solve(s.residual);
        } else if (n == 1) {
            const double slope = 1.0 - s.dfdx(0, 0) * weight;
            s.correction.resize(1);
            s.correction[0] = s.residual[0] / slope;
        } else {
            s.matrix = Jacobian::Identity(n, n) - s.dfdx * weight;
            s.lu.compute(s.matrix);
            ++evaluator.counts().luDecompositions;
            s.correction = s.lu.solve(s.residual);
        }
        for (Eigen::Index i = 0; i < n; ++i) {
            s.iterate[i] = s.iterate[i] - s.correction[i];
        }
        const double size = largestMagnitude(s.correction);
        if (size < tolerance) {
            break;
        }
        // For several variables the LU's rounding leaves corrections of a
        // few units in the last place that need not vanish, however long the
        // iteration goes on: once a correction is that small and no smaller
        // than the one before, the iterate has settled as far as double
        // allows (for one variable the correction reaches 0 exactly).
        if (n > 1 && size >= previous && size <= settledUlps * epsilon * largestMagnitude(s.iterate)) {
            break;
        }
        // A large sparse system's matrix is ill-conditioned (the heat
        // problem's I - w·J has a condition number near 4 w / h^2): its rounding leaves
        // corrections far above a few units in the last place, and one that
        // no longer shrinks, below sqrt(eps) of the iterate, has settled.
        if (sparse && size >= previous && size <= std::sqrt(epsilon) * largestMagnitude(s.iterate)) {
            break;
        }
        previous = size;
    }

    // A report nobody reads is not even written: a step allocates nothing.
    if (iteration < newtonIterationLimit) {
        if (evaluator.reporting()) {
            evaluator.report(name + " converged after " + std::to_string(iteration) + " iterations\n");
        }
    } else {
        if (evaluator.reporting()) {
            evaluator.report(name + " did not converge\n");
        }
        ++evaluator.counts().unsolvedSteps;
    }
    y = s.iterate;
    return true;
}

std::string BackwardEuler_Implicit::name() const { return "backward-euler-implicit"; }

// The iterates' arithmetic, f · h + x and (f + fn) · (h · 0.5) + x in this
// order, decides the last bits of the logs.
Attempt BackwardEuler_Implicit::attempt(const State& x, double t, double h, State& next)
{
    next.resize(x.size());
    if (const Problem* own = evaluator().problem().scalarProblem()) {
        SolverEffort effort;
        next[0] = own->implicitBackwardEuler(x[0], t, h, effort);
        tally(evaluator(), effort);
        return {true, t + h, h};
    }
    fixedPoint(evaluator(), scratch, x, next, [&](const State& y, State& image) {
        evaluator().f(y, t + h, scratch.slope);
        image = scratch.slope * h + x;
    });
    return {true, t + h, h};
}

std::string Trapezoid_Implicit::name() const { return "trapezoid-implicit"; }

Attempt Trapezoid_Implicit::attempt(const State& x, double t, double h, State& next)
{
    next.resize(x.size());
    if (const Problem* own = evaluator().problem().scalarProblem()) {
        SolverEffort effort;
        next[0] = own->implicitTrapezoid(x[0], t, h, effort);
        tally(evaluator(), effort);
        return {true, t + h, h};
    }
    evaluator().f(x, t, scratch.start);
    fixedPoint(evaluator(), scratch, x, next, [&](const State& y, State& image) {
        evaluator().f(y, t + h, scratch.slope);
        image = (scratch.slope + scratch.start) * (h * 0.5) + x;
    });
    return {true, t + h, h};
}

BackwardEuler_Newton::BackwardEuler_Newton(double tolerance)
    : Stepper(traits), tolerance(tolerance), label("backward-euler-newton-" + numberText(tolerance))
{
}

std::string BackwardEuler_Newton::name() const { return label; }

Attempt BackwardEuler_Newton::attempt(const State& x, double t, double h, State& next)
{
    scratch.explicitTerm.setZero(x.size());
    const double end = t + h;
    solveByNewton(evaluator(), scratch, label, x, end, h, tolerance, next);
    return {true, end, h};
}

Trapezoid_Newton::Trapezoid_Newton(double tolerance)
    : Stepper(traits), tolerance(tolerance), label("trapezoid-newton-" + numberText(tolerance))
{
}

std::string Trapezoid_Newton::name() const { return label; }

Attempt Trapezoid_Newton::attempt(const State& x, double t, double h, State& next)
{
    const double weight = h * 0.5;
    evaluator().f(x, t, scratch.slope);
    scratch.explicitTerm = weight * scratch.slope;
    const double end = t + h;
    solveByNewton(evaluator(), scratch, label, x, end, weight, tolerance, next);
    return {true, end, h};
}
