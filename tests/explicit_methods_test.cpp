/*
 * Takes one step with each explicit method and compares it with a value computed without the
 * stepper. Both tests draw their steppers from one table. The first checks its exact results on
 * linear problems, the second pairs its rows by index with quadrature formulas.
 */
#include "methods/explicit_methods.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

struct FirstStep {
    const char* name;
    // A factory, so each test gets a stepper of its own from the shared table.
    std::function<std::unique_ptr<Stepper>()> make;
    double onExponent;  // from x = 1, z = 0.5
    double onDecay;     // from x = 1, z = -1.875
};

// One step multiplies x by the method's stability polynomial in z = λh; these
// values are exact in binary.
const FirstStep firstSteps[] = {
    {"euler", [] { return std::make_unique<Euler>(); }, 1.5, -0.875},
    {"heun", [] { return std::make_unique<Heun>(); }, 1.625, 0.8828125},
    {"midpoint", [] { return std::make_unique<Midpoint>(); }, 1.625, 0.8828125},
    {"rk4", [] { return std::make_unique<RungeKutta4>(); }, 1.6484375, 9803.0 / 32768.0},
};

TEST(ExplicitMethods, FirstStepOnLinearProblemsIsExact)
{
    const ExponentProblem exponent;
    const ExponentDecayProblem decay;
    for (const auto& c : firstSteps) {
        SCOPED_TRACE(c.name);
        auto method = c.make();
        EXPECT_EQ(method->name(), c.name);
        SingleSteps onExponent(*method, exponent, 1, 0, 0.5);
        ASSERT_TRUE(onExponent.step());
        EXPECT_EQ(onExponent.x[0], c.onExponent);
        EXPECT_EQ(onExponent.t, 0.5);
        // With h = 0.125, z = -1.875 means λ = -15, and Euler gives 1 - 1.875 = -0.875. The
        // stepper is reused, so state left from the first problem could show here.
        SingleSteps onDecay(*method, decay, 1, 0, 0.125);
        ASSERT_TRUE(onDecay.step());
        EXPECT_EQ(onDecay.x[0], c.onDecay);
        EXPECT_EQ(onDecay.t, 0.125);
    }
}

// f = cos t does not depend on x: each method is its quadrature rule.
TEST(ExplicitMethods, OneStepOnSineIsTheQuadratureRule)
{
    const SineProblem sine;
    const double x = 0.3, t = 1.2, h = 0.4;
    // Same order and count as firstSteps, since the loop indexes both with i.
    const double rules[] = {
        x + h * std::cos(t),
        x + (h / 2) * (std::cos(t + h) + std::cos(t)),
        x + h * std::cos(t + h / 2),
        x + (h / 6) * (std::cos(t) + 4 * std::cos(t + h / 2) + std::cos(t + h)),
    };
    for (std::size_t i = 0; i < std::size(firstSteps); ++i) {
        SCOPED_TRACE(firstSteps[i].name);
        auto method = firstSteps[i].make();
        SingleSteps one(*method, sine, x, t, h);
        ASSERT_TRUE(one.step());
        // Rounding may differ from the stepper's; 4e-16 is about seven units in the last place
        // here.
        EXPECT_NEAR(one.x[0], rules[i], 4e-16);
        EXPECT_EQ(one.t, t + h);
    }
}

} // namespace
