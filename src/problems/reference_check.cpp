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

// The same check on a system's reference, every variable at once: each
// variable's start, and each variable's slope against the largest slope of
// any variable at any point.
std::optional<std::string> systemReferenceMismatch(const Problem& problem)
{
    const double t0 = problem.t0();
    const double tn = problem.tn();
    const std::vector<std::string> names = problem.variableNames();
    const auto n = static_cast<Eigen::Index>(problem.dimension());
    const State start = problem.start();
    State value(n);
    problem.reference(t0, value);
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!(std::fabs(value[i] - start[i]) <= startTolerance * std::max(1.0, std::fabs(start[i])))) {
            return names[static_cast<std::size_t>(i)] + "(" + timeText(t0) + ") = " + numberText(value[i]) +
                   ", not the start value " + numberText(start[i]);
        }
    }
    double scale = 0;
    std::vector<double> times;
    std::vector<State> slopes;
    std::vector<State> differences;
    State after(n);
    State before(n);
    State slope(n);
    for (int k = 0; k < checkPoints; ++k) {
        const double t = t0 + (tn - t0) * (k + 0.5) / checkPoints;
        const double width =
            std::max(std::min((tn - t0) * differenceWidth, problem.dt() * differenceWidthInSteps),
                     widthInUlps * (std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t)));
        const double later = t + width;
        const double earlier = t - width;
        problem.reference(t, value);
        problem.f(value, t, slope);
        problem.reference(later, after);
        problem.reference(earlier, before);
        times.push_back(t);
        slopes.push_back(slope);
        differences.push_back((after - before) / (later - earlier));
        scale = std::max(scale, largestMagnitude(slope));
    }
    for (int k = 0; k < checkPoints; ++k) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double difference = differences[static_cast<std::size_t>(k)][i];
            const double f = slopes[static_cast<std::size_t>(k)][i];
            if (!(std::fabs(difference - f) <= derivativeTolerance * (std::fabs(difference) + std::fabs(f) + scale))) {
                const std::string& name = names[static_cast<std::size_t>(i)];
                return "at t = " + roundTripText(times[static_cast<std::size_t>(k)]) + " the slope of " + name +
                       " is " + numberText(difference) + " but f gives " + name + "' = " + numberText(f);
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> referenceMismatch(const Problem& problem)
{
    if (problem.isSystem() || problem.dimension() > 1) {
        return systemReferenceMismatch(problem);
    }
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
