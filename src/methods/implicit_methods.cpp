#include "methods/implicit_methods.hpp"

#include "base/number_text.hpp"

#include <cmath>
#include <string>

namespace {

// Newton converges quadratically near a simple root; a step that has not
// settled after this many corrections will not, so it is cut off here.
constexpr int newtonIterationLimit = 100;

// Solves g(y) = ((y - f(y, t + dt) · w) - x) - e = 0 by Newton's method from
// y = x, stores the last iterate in x, advances t, and reports the outcome
// as one line on standard error. With e = 0 the residual is backward Euler's,
// bit for bit.
void newtonStep(Integrator& method, double weight, double explicitTerm, double tolerance)
{
    const double xn = method.x;
    const double tEnd = method.t + method.dt;
    double y = xn;
    int iteration = 0;
    for (; iteration < newtonIterationLimit; ++iteration) {
        // The residual's parentheses give its order of arithmetic, which the
        // logs' last bits depend on.
        const double residual = ((y - method.dxdt(y, tEnd) * weight) - xn) - explicitTerm;
        const double dfdx = method.ddx_dxdt(y, tEnd);
        // Not finite at this iterate: the step would pass as solved where y
        // is no root (sqrt(x) at x = 0), and the run ends instead.
        if (method.halted) {
            return;
        }
        const double slope = 1.0 - dfdx * weight;
        const double correction = residual / slope;
        y = y - correction;
        if (std::fabs(correction) < tolerance) {
            break;
        }
    }

    if (iteration < newtonIterationLimit) {
        method.report(method.logName() + " converged after " + std::to_string(iteration) + " iterations\n");
    } else {
        method.report(method.logName() + " did not converge\n");
        ++method.summary.unsolvedSteps;
    }

    method.x = y;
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
    x = problem->implicitBackwardEuler(x, t, dt, effort);
    t = t + dt;
    tally(summary, effort);
}

std::string Trapezoid_Implicit::logName() const { return "trapezoid-implicit"; }

void Trapezoid_Implicit::integrate()
{
    SolverEffort effort;
    x = problem->implicitTrapezoid(x, t, dt, effort);
    t = t + dt;
    tally(summary, effort);
}

std::string BackwardEuler_Newton::logName() const
{
    return "backward-euler-newton-" + numberText(tolerance);
}

void BackwardEuler_Newton::integrate()
{
    newtonStep(*this, dt, 0.0, tolerance);
}

std::string Trapezoid_Newton::logName() const
{
    return "trapezoid-newton-" + numberText(tolerance);
}

void Trapezoid_Newton::integrate()
{
    const double weight = dt * 0.5;
    const double fn = dxdt(x, t);
    newtonStep(*this, weight, weight * fn, tolerance);
}
