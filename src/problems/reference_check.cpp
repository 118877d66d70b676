#include "problems/reference_check.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

namespace {

// The width of the central differences at t.
double widthAt(const InitialValueProblem& problem, double t)
{
    return std::max(std::min((problem.tn() - problem.t0()) * differenceWidth, problem.dt() * differenceWidthInSteps),
                    widthInUlps * (std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t)));
}

double checkTime(const InitialValueProblem& problem, int i)
{
    return problem.t0() + (problem.tn() - problem.t0()) * (i + 0.5) / checkPoints;
}

// How far rounding alone may move f_i at x: a few units in the last place
// of each x_j (of the largest, for a large sparse system), times |∂f_i/∂x_j|. A large discretised system's f differences
// neighbours that nearly cancel and scales them by 1 / h^2 (the heat
// problem at n = 100 000: by 1e10), so the reference's own rounding moves
// its f far beyond the tolerance above. 0 where no Jacobian is at hand.
void fRounding(const InitialValueProblem& problem, const State& x, double t, State& rounding)
{
    constexpr double ulps = 16;
    const double unit = ulps * std::numeric_limits<double>::epsilon();
    rounding.setZero();
    if (solvesSparse(problem)) {
        // A grid's values come from formulas in its index whose rounding is
        // relative to the largest of them (sin(pi i h) near i h = 1 is small,
        // its error is not): units of the largest |x_j| here.
        const double largest = x.cwiseAbs().maxCoeff();
        SparseJacobian dfdx;
        problem.sparseJacobian(x, t, dfdx);
        for (Eigen::Index i = 0; i < dfdx.outerSize(); ++i) {
            for (SparseJacobian::InnerIterator entry(dfdx, i); entry; ++entry) {
                rounding[i] += unit * std::fabs(entry.value()) * largest;
            }
        }
        if (!rounding.allFinite()) {
            rounding.setZero();
        }
        return;
    }
    if (static_cast<std::size_t>(x.size()) > denseLimit) {
        return;
    }
    if (problem.hasJacobian()) {
        Jacobian dfdx(x.size(), x.size());
        problem.jacobian(x, t, dfdx);
        rounding = unit * (dfdx.cwiseAbs() * x.cwiseAbs());
    }
    if (!rounding.allFinite()) {
        rounding.setZero();
    }
}

// The same check on the state functions, variable by variable, each slope
// against the largest of its own variable (a system's variables may differ by
// orders of magnitude).
std::optional<std::string> systemMismatch(const InitialValueProblem& problem)
{
    const std::size_t n = problem.dimension();
    const auto size = static_cast<Eigen::Index>(n);
    const std::vector<std::string> names = problem.variableNames();
    const double t0 = problem.t0();
    const State x0 = problem.start();
    State value(size);
    problem.reference(t0, value);
    for (Eigen::Index i = 0; i < size; ++i) {
        if (!(std::fabs(value[i] - x0[i]) <= startTolerance * std::max(1.0, std::fabs(x0[i])))) {
            return names[static_cast<std::size_t>(i)] + "(" + timeText(t0) + ") = " + numberText(value[i]) +
                   ", not the start value " + numberText(x0[i]);
        }
    }
    // Two passes, so that nothing of size n is kept per point: the first
    // finds each variable's largest slope, the second compares.
    State scale = State::Zero(size);
    State slope(size);
    for (int k = 0; k < checkPoints; ++k) {
        const double t = checkTime(problem, k);
        problem.reference(t, value);
        problem.f(value, t, slope);
        for (Eigen::Index i = 0; i < size; ++i) {
            scale[i] = std::max(scale[i], std::fabs(slope[i]));
        }
    }
    State after(size);
    State before(size);
    State rounding(size);
    for (int k = 0; k < checkPoints; ++k) {
        const double t = checkTime(problem, k);
        const double width = widthAt(problem, t);
        const double later = t + width;
        const double earlier = t - width;
        problem.reference(t, value);
        problem.reference(later, after);
        problem.reference(earlier, before);
        problem.f(value, t, slope);
        fRounding(problem, value, t, rounding);
        for (Eigen::Index i = 0; i < size; ++i) {
            const double difference = (after[i] - before[i]) / (later - earlier);
            const double mismatch = std::fabs(difference - slope[i]);
            if (!(mismatch <=
                  derivativeTolerance * (std::fabs(difference) + std::fabs(slope[i]) + scale[i]) + rounding[i])) {
                const std::string& name = names[static_cast<std::size_t>(i)];
                return "at t = " + roundTripText(t) + " the slope of " + name + " is " + numberText(difference) +
                       " but f(x(t), t) gives " + name + "' = " + numberText(slope[i]);
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> referenceMismatch(const InitialValueProblem& problem)
{
    if (problem.isSystem()) {
        return systemMismatch(problem);
    }
    // One variable, which the messages call x.
    const auto x = [&problem](double t) {
        State value(1);
        problem.reference(t, value);
        return value[0];
    };
    const auto dxdt = [&problem](double value, double t) {
        State slope(1);
        problem.f(scalarState(value), t, slope);
        return slope[0];
    };
    const double t0 = problem.t0();
    const double x0 = problem.start()[0];
    const double start = x(t0);
    if (!(std::fabs(start - x0) <= startTolerance * std::max(1.0, std::fabs(x0)))) {
        return "x(" + timeText(t0) + ") = " + numberText(start) + ", not the start value " + numberText(x0);
    }
    double scale = 0;
    std::vector<double> times;
    std::vector<double> slopes;
    std::vector<double> differences;
    for (int i = 0; i < checkPoints; ++i) {
        const double t = checkTime(problem, i);
        const double width = widthAt(problem, t);
        // Divided by the distance of the two times as doubles, which is exact:
        // t ± width themselves are rounded.
        const double after = t + width;
        const double before = t - width;
        times.push_back(t);
        slopes.push_back(dxdt(x(t), t));
        differences.push_back((x(after) - x(before)) / (after - before));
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
