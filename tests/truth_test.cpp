// The numerical truth: as accurate as it says, on problems whose solutions
// are known to the test but not to it; the same at a time whatever else was
// asked; and honest about where it ends.
#include "truth/numerical_truth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

const Known known[] = {
    {"growth: x' = x cos t", [](Extended x, Extended t) { return x * std::cos(t); },
     [](Extended t) { return std::exp(std::sin(t)); }, 1, 0, 20, 0.5},
    {"logistic", [](Extended x, Extended) { return x * (1 - x / 10); },
     [](Extended t) { return 10 / (1 + 19 * std::exp(-t)); }, 0.5, 0, 10, 0.25},
    {"exp", [](Extended x, Extended) { return x; }, [](Extended t) { return std::exp(t); }, 1, 0, 100, 0.5},
    {"decay", [](Extended x, Extended) { return -15 * x; }, [](Extended t) { return std::exp(-15 * t); }, 1, 0, 1,
     0.125},
    {"stiff, lambda = -50", [](Extended x, Extended t) { return -50 * (x - std::sin(t)) + std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 3, 0.05},
    {"starting late: x' = 2t", [](Extended, Extended t) { return 2 * t; },
     [](Extended t) { return t * t - 1; }, 0, 1, 3, 0.1},
};

NumericalTruth truthOf(const Known& problem)
{
    return NumericalTruth({problem.f, problem.x0, problem.t0, problem.tn, problem.tn + 2 * problem.dt, problem.dt});
}

// Its stated error bounds its distance from the solution at every time asked
// for, and is itself tiny: far below what a run in double can reach.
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
            largest = std::max(largest, static_cast<double>(std::fabs(truth.at(t) - exact)));
            size = std::max(size, static_cast<double>(std::fabs(exact)));
        }
        EXPECT_LE(largest, truth.estimatedError());
        EXPECT_LT(truth.estimatedError(), 1e-15 * std::max(1.0, size));
    }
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
    EXPECT_LT(pole.reach(), 1.0);
    EXPECT_GT(pole.reach(), 0.999);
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
