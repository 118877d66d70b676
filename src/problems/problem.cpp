#include "problems/problem.hpp"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

// Absolute, not relative: the iteration stops once the iterates stand still
// to about nine decimals, whatever the size of x.
constexpr double fixedPointTolerance = 1e-9;
// Enough for any contraction worth having; a diverging iteration is cut off here.
constexpr int fixedPointIterationLimit = 1000;

// Iterates y = next(y) from y = start until two iterates agree to the
// tolerance; after the limit, the last iterate, and the step counts as
// unsolved. Each iteration evaluates f once.
double fixedPoint(double start, const std::function<double(double)>& next, SolverEffort& effort)
{
    double y = start;
    double yPrevious = start;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        y = next(yPrevious);
        ++effort.fEvaluations;
        if (std::fabs(y - yPrevious) < fixedPointTolerance) {
            return y;
        }
        yPrevious = y;
    }
    effort.solved = false;
    return y;
}

// The same iteration on a state: it stops once no variable moves by the
// tolerance any more.
void fixedPoint(const State& start, State& y, const std::function<void(const State&, State&)>& next,
                SolverEffort& effort)
{
    State previous = start;
    y = start;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        next(previous, y);
        ++effort.fEvaluations;
        if (largestMagnitude(y - previous) < fixedPointTolerance) {
            return;
        }
        previous = y;
    }
    effort.solved = false;
}

[[noreturn]] void notScalar(const char* what)
{
    throw std::logic_error(std::string("a system has no scalar ") + what);
}

} // namespace

void Problem::sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const
{
    const auto n = static_cast<Eigen::Index>(dimension());
    Jacobian dense(n, n);
    jacobian(x, t, dense);
    dfdx = dense.sparseView(0.0, 0.0);
}

bool solvesSparse(const Problem& problem)
{
    return problem.jacobianPattern() != nullptr && problem.dimension() > sparseAbove;
}

double Problem::dfdt(double, double) const
{
    return std::nan("");
}

// The iterates' arithmetic, f · dt + x and (f + fn) · (dt · 0.5) + x in this
// order, decides the last bits of the logs.
double Problem::implicitBackwardEuler(double x, double t, double dt, SolverEffort& effort) const
{
    return fixedPoint(x, [&](double y) { return dxdt(y, t + dt) * dt + x; }, effort);
}

double Problem::implicitTrapezoid(double x, double t, double dt, SolverEffort& effort) const
{
    const double fn = dxdt(x, t);
    ++effort.fEvaluations;
    return fixedPoint(x, [&](double y) { return (dxdt(y, t + dt) + fn) * (dt * 0.5) + x; }, effort);
}

double Problem::implicitBackwardEuler(double x, double t, double dt) const
{
    SolverEffort ignored;
    return implicitBackwardEuler(x, t, dt, ignored);
}

double Problem::implicitTrapezoid(double x, double t, double dt) const
{
    SolverEffort ignored;
    return implicitTrapezoid(x, t, dt, ignored);
}

void Problem::solveBackwardEuler(const State& x, double t, double dt, State& out, SolverEffort& effort) const
{
    // A system of one variable has no scalar f to iterate on.
    if (!isSystem()) {
        out[0] = implicitBackwardEuler(x[0], t, dt, effort);
        return;
    }
    State slope(x.size());
    fixedPoint(x, out, [&](const State& y, State& next) {
        f(y, t + dt, slope);
        next = slope * dt + x;
    }, effort);
}

void Problem::solveTrapezoid(const State& x, double t, double dt, State& out, SolverEffort& effort) const
{
    if (!isSystem()) {
        out[0] = implicitTrapezoid(x[0], t, dt, effort);
        return;
    }
    State fn(x.size());
    State slope(x.size());
    f(x, t, fn);
    ++effort.fEvaluations;
    fixedPoint(x, out, [&](const State& y, State& next) {
        f(y, t + dt, slope);
        next = (slope + fn) * (dt * 0.5) + x;
    }, effort);
}

double SystemProblem::x(double) const { notScalar("reference x(t)"); }
double SystemProblem::dxdt(double, double) const { notScalar("f"); }
double SystemProblem::ddx_dxdt(double, double) const { notScalar("df/dx"); }
double SystemProblem::ddx_dtt(double, double) const { notScalar("second derivative"); }
double SystemProblem::dfdt(double, double) const { notScalar("df/dt"); }
double SystemProblem::x0() const { notScalar("start value"); }

void SystemProblem::timeDerivative(const State&, double, State& out) const
{
    out.setConstant(std::nan(""));
}
