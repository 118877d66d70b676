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

// Solves g(y) = ((y - f(y, t + dt) · w) - x) - e = 0 by Newton's method from
// y = x, stores the last iterate in x, advances t, and reports the outcome
// as one line on standard error. With e = 0 the residual is backward Euler's,
// bit for bit. For one variable the correction is the residual divided by
// 1 - ∂f/∂x · w, the scalar arithmetic; for several it solves
// (I - w·J) c = g by LU with partial pivoting, one decomposition per iteration.
void newtonStep(Integrator& method, NewtonScratch& s, double weight, double tolerance)
{
    const double tEnd = method.t + method.dt;
    const Eigen::Index n = method.x.size();
    s.iterate = method.x;
    double previous = std::numeric_limits<double>::infinity();
    int iteration = 0;
    for (; iteration < newtonIterationLimit; ++iteration) {
        // The residual's parentheses give its order of arithmetic, which the
        // logs' last bits depend on.
        method.dxdt(s.iterate, tEnd, s.slope);
        s.residual.resize(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            s.residual[i] = ((s.iterate[i] - s.slope[i] * weight) - method.x[i]) - s.explicitTerm[i];
        }
        method.jacobian(s.iterate, tEnd, s.dfdx);
        // Not finite at this iterate: the step would pass as solved where y
        // is no root (sqrt(x) at x = 0), and the run ends instead.
        if (method.halted) {
            return;
        }
        if (n == 1) {
            const double slope = 1.0 - s.dfdx(0, 0) * weight;
            s.correction.resize(1);
            s.correction[0] = s.residual[0] / slope;
        } else {
            s.matrix = Jacobian::Identity(n, n) - s.dfdx * weight;
            s.lu.compute(s.matrix);
            ++method.summary.luDecompositions;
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
        previous = size;
    }

    // A report nobody reads is not even written: a step allocates nothing.
    const bool reported = method.reports != Integrator::Reports::discarded;
    if (iteration < newtonIterationLimit) {
        if (reported) {
            method.report(method.logName() + " converged after " + std::to_string(iteration) + " iterations\n");
        }
    } else {
        if (reported) {
            method.report(method.logName() + " did not converge\n");
        }
        ++method.summary.unsolvedSteps;
    }

    method.x = s.iterate;
    method.t = tEnd;
}

// The problem's solver keeps the account of what the step cost.
void tally(RunSummary& summary, const SolverEffort& effort)
{
    summary.fEvaluations += effort.fEvaluations;
    if (!effort.solved) {
        ++summary.unsolvedSteps;
    }
}

} // namespace

std::string BackwardEuler_Implicit::logName() const { return "backward-euler-implicit"; }

void BackwardEuler_Implicit::integrate()
{
    SolverEffort effort;
    next.resize(x.size());
    problem->solveBackwardEuler(x, t, dt, next, effort);
    x = next;
    t = t + dt;
    tally(summary, effort);
}

std::string Trapezoid_Implicit::logName() const { return "trapezoid-implicit"; }

void Trapezoid_Implicit::integrate()
{
    SolverEffort effort;
    next.resize(x.size());
    problem->solveTrapezoid(x, t, dt, next, effort);
    x = next;
    t = t + dt;
    tally(summary, effort);
}

std::string BackwardEuler_Newton::logName() const
{
    return "backward-euler-newton-" + numberText(tolerance);
}

void BackwardEuler_Newton::integrate()
{
    scratch.explicitTerm.setZero(x.size());
    newtonStep(*this, scratch, dt, tolerance);
}

std::string Trapezoid_Newton::logName() const
{
    return "trapezoid-newton-" + numberText(tolerance);
}

void Trapezoid_Newton::integrate()
{
    const double weight = dt * 0.5;
    dxdt(x, t, scratch.slope);
    scratch.explicitTerm = weight * scratch.slope;
    newtonStep(*this, scratch, weight, tolerance);
}
