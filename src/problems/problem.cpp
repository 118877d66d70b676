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
// tolerance; after the limit, the last iterate.
double fixedPoint(double start, const std::function<double(double)>& next)
{
    double y = start;
    double yPrevious = start;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        y = next(yPrevious);
        if (std::fabs(y - yPrevious) < fixedPointTolerance) {
            return y;
        }
        yPrevious = y;
    }
    return y;
}

} // namespace

double Problem::implicitBackwardEuler(double x, double t, double dt) const
{
    return fixedPoint(x, [&](double y) { return dxdt(y, t + dt) * dt + x; });
}

double Problem::implicitTrapezoid(double x, double t, double dt) const
{
    const double fn = dxdt(x, t);
    return fixedPoint(x, [&](double y) { return (dxdt(y, t + dt) + fn) * (dt * 0.5) + x; });
}
