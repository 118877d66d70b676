#include "problems/reference_check.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int checkPoints = 64;
// Central differences of this width relative to the interval, and at most
// this width relative to the step (the scale on which the problem says its
// solution is followed: sin t over [0, 1000] is not smooth on 1e-2), are
// accurate to about 1e-9 on the problems' scales, far inside the tolerance below.
constexpr double differenceWidth = 1e-5;
constexpr double differenceWidthInSteps = 1e-2;
// And at least this many units in the last place of t: far from 0, where
// doubles lie far apart, the width must still span many of them.
constexpr double widthInUlps = 64;
constexpr double derivativeTolerance = 1e-6;
constexpr double startTolerance = 1e-9;

} // namespace

std::optional<std::string> referenceMismatch(const Problem& problem)
{
    const double t0 = problem.t0();
    const double tn = problem.tn();
    const double start = problem.x(t0);
    if (!(std::fabs(start - problem.x0()) <= startTolerance * std::max(1.0, std::fabs(problem.x0())))) {
        return "x(" + timeText(t0) + ") = " + numberText(start) + ", not the start value " +
               numberText(problem.x0());
    }
    double scale = 0;
    std::vector<double> times;
    std::vector<double> slopes;
    std::vector<double> differences;
    for (int i = 0; i < checkPoints; ++i) {
        const double t = t0 + (tn - t0) * (i + 0.5) / checkPoints;
        const double width =
            std::max(std::min((tn - t0) * differenceWidth, problem.dt() * differenceWidthInSteps),
                     widthInUlps * (std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t)));
        // Divided by the distance of the two times as doubles, which is exact:
        // t ± width themselves are rounded.
        const double after = t + width;
        const double before = t - width;
        times.push_back(t);
        slopes.push_back(problem.dxdt(problem.x(t), t));
        differences.push_back((problem.x(after) - problem.x(before)) / (after - before));
        scale = std::max(scale, std::fabs(slopes.back()));
    }
    for (int i = 0; i < checkPoints; ++i) {
        const double mismatch = std::fabs(differences[i] - slopes[i]);
        if (!(mismatch <= derivativeTolerance * (std::fabs(differences[i]) + std::fabs(slopes[i]) + scale))) {
            return "at t = " + roundTripText(times[i]) + " its slope is " + numberText(differences[i]) +
                   " but f(x(t), t) = " + numberText(slopes[i]);
        }
    }
    return std::nullopt;
}
