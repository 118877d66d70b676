// The numerical truth: as accurate as it says, on problems whose solutions
// are known to the test but not to it; the same at a time whatever else was
// asked; and honest about where it ends.
#include "truth/numerical_truth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Extended = long double;

struct Known {
    const char* name;
    ExtendedRightHandSide f;
    std::function<Extended(Extended)> solution;
    double x0, t0, tn, dt;
};

// Problems whose solutions the truth is not told, among them the kinds that
// defeat an error estimate: quadratures (f without x, where an embedded
// Fehlberg estimate is exactly 0), a kink in t, a fast-growing solution and
// a stiff one.
const Known known[] = {
    {"growth: x' = x cos t", [](Extended x, Extended t) { return x * std::cos(t); },
     [](Extended t) { return std::exp(std::sin(t)); }, 1, 0, 20, 0.5},
    {"logistic", [](Extended x, Extended) { return x * (1 - x / 10); },
     [](Extended t) { return 10 / (1 + 19 * std::exp(-t)); }, 0.5, 0, 10, 0.25},
    {"exp", [](Extended x, Extended) { return x; }, [](Extended t) { return std::exp(t); }, 1, 0, 100, 0.5},
    {"fast growth: x' = 10 x", [](Extended x, Extended) { return 10 * x; },
     [](Extended t) { return std::exp(10 * t); }, 1, 0, 10, 0.1},
    {"decay", [](Extended x, Extended) { return -15 * x; }, [](Extended t) { return std::exp(-15 * t); }, 1, 0, 1,
     0.125},
    {"stiff, lambda = -50", [](Extended x, Extended t) { return -50 * (x - std::sin(t)) + std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 3, 0.05},
    {"stiff, lambda = -1e4", [](Extended x, Extended t) { return -1e4L * (x - std::sin(t)) + std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 3, 0.05},
    {"starting late: x' = 2t", [](Extended, Extended t) { return 2 * t; },
     [](Extended t) { return t * t - 1; }, 0, 1, 3, 0.1},
    {"quadrature: x' = exp(-t^2)", [](Extended, Extended t) { return std::exp(-t * t); },
     [](Extended t) { return std::sqrt(std::acos(-1.0L)) / 2 * (std::erf(t) - std::erf(-5.0L)); }, 0, -5, 5, 0.1},
    {"quadrature: x' = sin 7t", [](Extended, Extended t) { return std::sin(7 * t); },
     [](Extended t) { return (1 - std::cos(7 * t)) / 7; }, 0, 0, 10, 0.1},
    {"quadrature: x' = cos t", [](Extended, Extended t) { return std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 100, 0.1},
    {"a kink: x' = |t - 1| x", [](Extended x, Extended t) { return std::fabs(t - 1) * x; },
     [](Extended t) { return t < 1 ? std::exp(t - t * t / 2) : std::exp(0.5L + (t - 1) * (t - 1) / 2); }, 1, 0, 3,
     0.1},
    // A pulse of width 0.1 at t = 3.7 between two steps of dt = 5, into
    // x' = -x: x = e^(c + w^2/4 - t) w sqrt(pi)/2 (erf((t - c - w^2/2)/w) + erf((c + w^2/2)/w)).
    {"a pulse between two steps", [](Extended x, Extended t) { return -x + std::exp(-std::pow((t - 3.7L) / 0.1L, 2)); },
     [](Extended t) {
         const Extended c = 3.7L, w = 0.1L;
         return std::exp(c + w * w / 4 - t) * w * std::sqrt(std::acos(-1.0L)) / 2 *
                (std::erf((t - c - w * w / 2) / w) + std::erf((c + w * w / 2) / w));
     },
     0, 0, 10, 5},
};

NumericalTruth truthOf(const Known& problem)
{
    return NumericalTruth({problem.f, problem.x0, problem.t0, problem.tn, problem.tn + 2 * problem.dt, problem.dt});
}

// It reaches the end, its stated error bounds its distance from the solution
// at every time asked for (rounded to double, as the comparison uses it), and
// that error is itself tiny: within a few units in the last place of double.
TEST(NumericalTruth, MeetsItsStatedAccuracy)
{
    for (const Known& problem : known) {
        SCOPED_TRACE(problem.name);
        const NumericalTruth truth = truthOf(problem);
        EXPECT_TRUE(truth.reachesEnd()) << truth.shortfall();
        double size = 0;
        double largest = 0;
        for (int i = 0; i <= 997; ++i) {
            // Times that are no step of anyone's: every one needs a step of its own.
            const double t = problem.t0 + (problem.tn - problem.t0) * i / 997.0;
            const Extended exact = problem.solution(t);
            const double used = static_cast<double>(truth.at(t));
            largest = std::max(largest, static_cast<double>(std::fabs(used - exact)));
            size = std::max(size, static_cast<double>(std::fabs(exact)));
        }
        EXPECT_LE(largest, truth.estimatedError());
        // Its reach ends two steps past tn, where a run's last state may lie.
        size = std::max(size, static_cast<double>(std::fabs(problem.solution(problem.tn + 2 * problem.dt))));
        EXPECT_LT(truth.estimatedError(), 4 * std::numeric_limits<double>::epsilon() * std::max(1.0, size));
    }
}

// A solution that leaves the range of double (x' = 2000 x from 1 passes
// 1.8e308 at t = 0.3549) ends where it does, saying so, and soon: the truth
// does not follow it through the range of extended precision.
TEST(NumericalTruth, EndsWhereDoubleEnds)
{
    const NumericalTruth truth({[](Extended x, Extended) { return 2000 * x; }, 1, 0, 1, 1.02, 0.01});
    EXPECT_FALSE(truth.reachesEnd());
    EXPECT_GE(truth.reach(), 0.35);
    EXPECT_LT(truth.reach(), std::log(std::numeric_limits<double>::max()) / 2000);
    EXPECT_NE(truth.shortfall().find("range of double"), std::string::npos) << truth.shortfall();
    EXPECT_TRUE(std::isnan(truth.at(0.36)));
    const double t = 0.3;
    EXPECT_LE(std::fabs(static_cast<double>(truth.at(t)) - std::exp(600.0L)), truth.estimatedError());
}

// The value at a time is the same however the times are asked for: in
// order, backwards, or among others.
TEST(NumericalTruth, AValueDependsOnItsTimeAlone)
{
    const Known& problem = known[0];
    std::vector<double> times;
    for (double t = 0; t <= problem.tn; t += 0.37) {
        times.push_back(t);
    }
    const NumericalTruth forward = truthOf(problem);
    const std::vector<double> inOrder = forward.at(times);
    std::vector<double> reversed(times.rbegin(), times.rend());
    const NumericalTruth backward = truthOf(problem);
    backward.at(std::vector<double>{0.123, 19.9, 3.3});
    std::vector<double> fromBackward = backward.at(reversed);
    std::reverse(fromBackward.begin(), fromBackward.end());
    EXPECT_EQ(fromBackward, inOrder);
}

// Near a pole (x' = x^2 from 1, which leaves every number at t = 1) the truth
// ends before the pole, says why, and has no value after it; a problem that
// starts on a value it cannot hold ends at once.
TEST(NumericalTruth, EndsWhereItCannotBeAccurate)
{
    const NumericalTruth pole({[](Extended x, Extended) { return x * x; }, 1, 0, 1.5, 1.6, 0.05});
    EXPECT_FALSE(pole.reachesEnd());
    // It ends at the last time where its two solutions were compared and agreed.
    EXPECT_LT(pole.reach(), 1.0);
    EXPECT_GE(pole.reach(), 0.95);
    EXPECT_NE(pole.shortfall(), "");
    EXPECT_TRUE(std::isnan(pole.at(1.0)));
    EXPECT_TRUE(std::isnan(pole.at(1.2)));
    EXPECT_NEAR(static_cast<double>(pole.at(0.5)), 2.0, 1e-15);
    EXPECT_NE(pole.description().find("it reaches only t = "), std::string::npos) << pole.description();

    const NumericalTruth notANumber({[](Extended x, Extended) { return std::sqrt(x); }, -1, 0, 1, 1, 0.1});
    EXPECT_FALSE(notANumber.reachesEnd());
    EXPECT_TRUE(std::isnan(notANumber.at(0.5)));
    // Before t0 there is nothing either.
    const NumericalTruth growth = truthOf(known[0]);
    EXPECT_TRUE(std::isnan(growth.at(-0.5)));
}

} // namespace
