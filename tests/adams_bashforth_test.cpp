#include "methods/adams_bashforth.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Adams = AdamsBashforth;

// A row of order k integrates every polynomial of degree below k exactly over
// one step: with the step scaled to [0, 1] and the derivatives taken at the
// nodes s, the moment conditions sum(numerator · s^q) · (q + 1) = denominator
// hold for q = 0 … k - 1, in exact integer arithmetic. A row with the right
// sum but wrong moments fails here.
long momentTimesQPlusOne(const std::array<long, Adams::maximumOrder>& numerators, int count, int firstNode, int q)
{
    long sum = 0;
    for (int j = 0; j < count; ++j) {
        long power = 1;
        for (int i = 0; i < q; ++i) {
            power *= firstNode - j;
        }
        sum += numerators[j] * power;
    }
    return sum * (q + 1);
}

TEST(AdamsBashforth, EveryCoefficientRowMeetsTheConditionsOfItsOrder)
{
    for (int order = 1; order <= Adams::maximumOrder; ++order) {
        const long denominator = Adams::denominators[order - 1];
        for (int q = 0; q < order; ++q) {
            // Predictor: F1 … Fk at s = 0, -1, … 1 - k.
            EXPECT_EQ(momentTimesQPlusOne(Adams::predictorNumerators[order - 1], order, 0, q), denominator)
                << "predictor of order " << order << ", moment " << q;
            // Corrector: the predicted derivative at s = 1, then F1 … F(k-1) at 0, -1, …
            EXPECT_EQ(momentTimesQPlusOne(Adams::correctorNumerators[order - 1], order, 1, q), denominator)
                << "corrector of order " << order << ", moment " << q;
        }
    }
}

TEST(AdamsBashforth, FirstStepIsEulerPredictedAndCorrected)
{
    const SpiralProblem spiral;
    const double x0 = 0.7, t0 = 0.3, h = 0.25;
    Adams method;
    SingleSteps one(method, spiral, x0, t0, h);
    ASSERT_TRUE(one.step());
    EXPECT_EQ(one.x[0], x0 + h * spiral.dxdt(x0 + h * spiral.dxdt(x0, t0), t0 + h));
    EXPECT_EQ(one.t, t0 + h);
}

// No step looks further back than the highest order, so a run of any length
// keeps no more records than that.
TEST(AdamsBashforth, HistoryStaysAsShortAsTheHighestOrder)
{
    const ExponentProblem exponent;
    Adams method;
    SingleSteps steps(method, exponent, 1, 0, 0.5);
    for (int step = 1; step <= 12; ++step) {
        ASSERT_TRUE(steps.step());
        ASSERT_EQ(method.history.size(), static_cast<std::size_t>(std::min(step, AdamsBashforth::maximumOrder)));
    }
}

// x' = t^d, solution t^(d+1) / (d+1): f depends on t alone, so a step's error
// is its quadrature error, a fixed multiple of h^(order+1) times the d-th derivative.
class PowerProblem final : public Problem {
public:
    explicit PowerProblem(int degree) : degree(degree) {}
    std::string name() const override { return "power"; }
    double x(double t) const override { return std::pow(t, degree + 1) / (degree + 1); }
    double dxdt(double, double t) const override { return std::pow(t, degree); }
    double ddx_dxdt(double, double) const override { return 0; }
    double ddx_dtt(double, double t) const override { return degree * std::pow(t, degree - 1); }
    double x0() const override { return 0; }
    double t0() const override { return 0; }
    double tn() const override { return 1; }
    double dt() const override { return 0.125; }

private:
    int degree;
};

// A step of order k integrates a derivative of degree k - 1 exactly, so from
// step d + 1 on every step adds exactly the integral of t^d over it.
TEST(AdamsBashforth, PolynomialDerivativesAreExactOnceTheOrderSuffices)
{
    for (int degree = 0; degree < Adams::maximumOrder; ++degree) {
        SCOPED_TRACE(degree);
        const PowerProblem power(degree);
        Adams method;
        SingleSteps steps(method, power, 0, 0, 0.125);
        ASSERT_TRUE(steps.step());
        for (int step = 2; step <= degree + 4; ++step) {
            const double before = steps.x[0];
            const double t = steps.t;
            ASSERT_TRUE(steps.step());
            if (step > degree) {
                const double exact = power.x(t + 0.125) - power.x(t);
                EXPECT_NEAR(steps.x[0] - before, exact, 1e-14 * std::fabs(exact)) << "step " << step;
            }
        }
    }
}

// With the exact derivatives of t^9 / 9 in its history, a step of order 8
// misses by a constant times h^9; a wrong coefficient lowers that power.
double localErrorOfOrderEightStep(double h)
{
    const PowerProblem power(8);
    Adams method;
    const double t = (Adams::maximumOrder - 1) * h;
    SingleSteps steps(method, power, power.x(t), t, h);
    for (int j = 0; j < Adams::maximumOrder - 1; ++j) {
        method.history.emplace_back(scalarState(power.x(j * h)), j * h, scalarState(power.dxdt(0, j * h)));
    }
    steps.step();
    return std::fabs(steps.x[0] - power.x(t + h));
}

TEST(AdamsBashforth, LocalErrorOfTheOrderEightStepIsOfOrderNine)
{
    const double coarse = localErrorOfOrderEightStep(0.5);
    const double fine = localErrorOfOrderEightStep(0.25);
    EXPECT_NEAR(std::log2(coarse / fine), 9.0, 0.05) << coarse << " " << fine;
}

} // namespace
