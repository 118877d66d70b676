#include "problems/problem.hpp"

#include <cmath>

namespace {

// Absolute, not relative: the iteration stops once the iterates stand still
// to about nine decimals, whatever the size of x.
constexpr double fixedPointTolerance = 1e-9;
// Enough for any contraction worth having; a diverging iteration is cut off here.
constexpr int fixedPointIterationLimit = 1000;

} // namespace

double Problem::implicitBackwardEuler(double x, double t, double dt) const
{
    double y = x;
    double yPrevious = x;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        y = dxdt(yPrevious, t + dt) * dt + x;
        if (std::fabs(y - yPrevious) < fixedPointTolerance) {
            return y;
        }
        yPrevious = y;
    }
    return y;
}

double Problem::implicitTrapezoid(double x, double t, double dt) const
{
    const double fn = dxdt(x, t);
    double y = x;
    double yPrevious = x;
    for (int iteration = 0; iteration < fixedPointIterationLimit; ++iteration) {
        y = (dxdt(yPrevious, t + dt) + fn) * (dt * 0.5) + x;
        if (std::fabs(y - yPrevious) < fixedPointTolerance) {
            return y;
        }
        yPrevious = y;
    }
    return y;
}
