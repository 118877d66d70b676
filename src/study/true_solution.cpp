#include "study/true_solution.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

constexpr int checkPoints = 64;
// Central differences of this relative width are accurate to about 1e-9 on
// the problems' scales, far inside the tolerance below.
constexpr double differenceWidth = 1e-5;
constexpr double derivativeTolerance = 1e-6;
constexpr double startTolerance = 1e-9;

// The reference step is this much finer than the problem's: its fourth-order
// error then lies orders of magnitude below double rounding.
constexpr int referenceRefinement = 4096;

using Extended = long double;

// One classical Runge-Kutta step in extended precision; f itself is the
// problem's, in double.
Extended rungeKuttaStep(const Problem& problem, Extended x, Extended t, Extended h)
{
    const auto f = [&](Extended xs, Extended ts) {
        return static_cast<Extended>(problem.dxdt(static_cast<double>(xs), static_cast<double>(ts)));
    };
    const Extended k1 = f(x, t);
    const Extended k2 = f(x + h / 2 * k1, t + h / 2);
    const Extended k3 = f(x + h / 2 * k2, t + h / 2);
    const Extended k4 = f(x + h * k3, t + h);
    return x + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
}

// The numerical solution at each of the ascending times, with steps no longer
// than step, the last one before each time shortened to land on it.
std::vector<Extended> integrateTo(const Problem& problem, std::span<const double> times, Extended step)
{
    std::vector<Extended> values;
    values.reserve(times.size());
    Extended t = problem.t0();
    Extended x = problem.x0();
    for (const double target : times) {
        while (t < target) {
            const Extended h = std::min(step, static_cast<Extended>(target) - t);
            x = rungeKuttaStep(problem, x, t, h);
            t = h == step ? t + h : static_cast<Extended>(target);
        }
        values.push_back(x);
    }
    return values;
}

} // namespace

bool referenceSolvesProblem(const Problem& problem)
{
    const double t0 = problem.t0();
    const double tn = problem.tn();
    if (!(std::fabs(problem.x(t0) - problem.x0()) <= startTolerance * std::max(1.0, std::fabs(problem.x0())))) {
        return false;
    }
    const double width = (tn - t0) * differenceWidth;
    double scale = 0;
    std::vector<double> slopes;
    std::vector<double> differences;
    for (int i = 0; i < checkPoints; ++i) {
        const double t = t0 + (tn - t0) * (i + 0.5) / checkPoints;
        slopes.push_back(problem.dxdt(problem.x(t), t));
        differences.push_back((problem.x(t + width) - problem.x(t - width)) / (2 * width));
        scale = std::max(scale, std::fabs(slopes.back()));
    }
    for (int i = 0; i < checkPoints; ++i) {
        const double mismatch = std::fabs(differences[i] - slopes[i]);
        if (!(mismatch <= derivativeTolerance * (std::fabs(differences[i]) + std::fabs(slopes[i]) + scale))) {
            return false;
        }
    }
    return true;
}

TrueSolution::TrueSolution(const Problem& problem) : problem(problem), analytic(referenceSolvesProblem(problem))
{
    if (!analytic) {
        const double end[] = {problem.tn()};
        const Extended step = static_cast<Extended>(problem.dt()) / referenceRefinement;
        const Extended fine = integrateTo(problem, end, step).front();
        const Extended coarse = integrateTo(problem, end, 2 * step).front();
        // Halving a fourth-order step divides its error by 16.
        errorEstimate = static_cast<double>(std::fabs(coarse - fine) / 15);
    }
}

std::string TrueSolution::description() const
{
    if (analytic) {
        return "x_true is the problem's reference x(t), which solves it";
    }
    const std::string estimate = errorEstimate == 0 ? "0" : fmt::format("{:.1e}", errorEstimate);
    return "the problem's reference x(t) does not solve it, so x_true is a numerical solution: classical "
           "Runge-Kutta in extended precision with step dt/" + std::to_string(referenceRefinement) +
           ", its error at the end estimated at " + estimate + " by halving that step";
}

std::vector<double> TrueSolution::at(std::span<const double> times) const
{
    std::vector<double> values;
    if (!analytic) {
        const auto same = [&](const std::shared_ptr<const Answer>& answer) {
            return std::equal(answer->times.begin(), answer->times.end(), times.begin(), times.end());
        };
        {
            const std::lock_guard guard(answersLock);
            const auto found = std::find_if(answers.begin(), answers.end(), same);
            if (found != answers.end()) {
                return (*found)->values;
            }
        }
        // Computed outside the lock; two threads asking at once compute the same answer twice.
        for (const Extended value : integrateTo(problem, times, static_cast<Extended>(problem.dt()) / referenceRefinement)) {
            values.push_back(static_cast<double>(value));
        }
        const std::lock_guard guard(answersLock);
        answers.push_back(std::make_shared<const Answer>(Answer{{times.begin(), times.end()}, values}));
        return values;
    }
    values.reserve(times.size());
    for (const double time : times) {
        values.push_back(problem.x(time));
    }
    return values;
}

double TrueSolution::at(double time) const
{
    const double times[] = {time};
    return at(times).front();
}
