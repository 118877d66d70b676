#include "problems/problem.hpp"

#include <cmath>
#include <functional>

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

} // namespace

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
