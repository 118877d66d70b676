#include "methods/runge_kutta_fehlberg.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Fehlberg = RungeKuttaFehlberg45;

double fractionSum(const auto& fractions)
{
    double sum = 0;
    for (const auto& f : fractions) {
        if (f.numerator != 0) {  // an absent term
            sum += f.numerator / f.denominator;
        }
    }
    return sum;
}

// Each stage row sums to its node; both weight rows sum to one.
TEST(Fehlberg, TableauIsConsistent)
{
    for (int stage = 0; stage < Fehlberg::stageCount; ++stage) {
        const auto& node = Fehlberg::nodes[stage];
        EXPECT_NEAR(fractionSum(Fehlberg::couplings[stage]), node.numerator / node.denominator, 1e-15) << stage;
    }
    EXPECT_NEAR(fractionSum(Fehlberg::fifthOrderWeights), 1.0, 1e-15);
    EXPECT_NEAR(fractionSum(Fehlberg::fourthOrderWeights), 1.0, 1e-15);
}

// The formulas written out term by term, in their order of arithmetic; the
// method's table-driven step must give the same bits.
struct LiteralAttempt {
    double x5, x4;
};

LiteralAttempt literalAttempt(const Problem& p, double x, double t, double h)
{
    const double k1 = h * p.dxdt(x, t);
    const double k2 = h * p.dxdt(x + k1 / 4, t + h / 4);
    const double k3 = h * p.dxdt(x + k1 * 3 / 32 + k2 * 9 / 32, t + h * 3 / 8);
    const double k4 = h * p.dxdt(x + k1 * 1932 / 2197 - k2 * 7200 / 2197 + k3 * 7296 / 2197, t + h * 12 / 13);
    const double k5 = h * p.dxdt(x + k1 * 439 / 216 - k2 * 8 + k3 * 3680 / 513 - k4 * 845 / 4104, t + h);
    const double k6 = h * p.dxdt(x - k1 * 8 / 27 + k2 * 2 - k3 * 3544 / 2565 + k4 * 1859 / 4104 - k5 * 11 / 40,
                                 t + h / 2);
    return {x + k1 * 16 / 135 + k3 * 6656 / 12825 + k4 * 28561 / 56430 - k5 * 9 / 50 + k6 * 2 / 55,
            x + k1 * 25 / 216 + k3 * 1408 / 2565 + k4 * 2197 / 4104 - k5 / 5};
}

TEST(Fehlberg, AttemptMatchesTheFormulasBitForBit)
{
    const SpiralProblem spiral;
    const TangentProblem tangent;
    const ExponentProblem exponent;
    const Problem* problems[] = {&spiral, &tangent, &exponent};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    std::uniform_real_distribution<double> step(1e-6, 1.0);
    for (const Problem* problem : problems) {
        for (int i = 0; i < 2000; ++i) {
            const double x = value(random), t = 10 * value(random), h = step(random);
            const LiteralAttempt expected = literalAttempt(*problem, x, t, h);
            Fehlberg method(1e300);  // accepts every attempt
            method.problem = problem;
            method.x = x;
            method.t = t;
            ASSERT_TRUE(method.integrateAttempt(h));
            ASSERT_EQ(method.x, expected.x5) << problem->name() << " x=" << x << " t=" << t << " h=" << h;
            ASSERT_EQ(method.t, t);

            // The same attempt judged against the literal estimate.
            const double estimate = std::fabs(expected.x5 - expected.x4);
            Fehlberg strict(estimate);
            strict.problem = problem;
            strict.x = x;
            strict.t = t;
            ASSERT_FALSE(strict.integrateAttempt(h));
            ASSERT_EQ(strict.x, x);
        }
    }
}

// Records the length of every attempt.
class RecordingFehlberg final : public Fehlberg {
public:
    using Fehlberg::Fehlberg;
    bool integrateAttempt(double h) override
    {
        attempts.push_back(h);
        return Fehlberg::integrateAttempt(h);
    }
    std::vector<double> attempts;
};

TEST(Fehlberg, HalvesUntilTheEstimatePassesAndStartsFromDtEachStep)
{
    struct Case {
        double tolerance;
        int halvings;
    };
    const Case cases[] = {{1.0, 0}, {1e-4, 2}, {-1e-4, 2}, {1e-9, 5}};
    const ExponentDecayProblem decay;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        RecordingFehlberg method(c.tolerance);
        stepOnce(method, decay, 1, 0, 0.125);
        ASSERT_EQ(method.attempts.size(), static_cast<std::size_t>(c.halvings + 1));
        for (int i = 0; i <= c.halvings; ++i) {
            EXPECT_EQ(method.attempts[i], std::ldexp(0.125, -i));
        }
        EXPECT_EQ(method.t, std::ldexp(0.125, -c.halvings));
        EXPECT_EQ(method.x, literalAttempt(decay, 1, 0, method.t).x5);

        method.attempts.clear();
        method.integrate();
        ASSERT_FALSE(method.attempts.empty());
        EXPECT_EQ(method.attempts.front(), 0.125);
    }
}

TEST(Fehlberg, RejectedAttemptChangesNothing)
{
    const ExponentDecayProblem decay;
    Fehlberg method(1e-9);
    method.problem = &decay;
    method.x = 1;
    method.t = 0.5;
    method.dt = 0.125;
    EXPECT_FALSE(method.integrateAttempt(0.125));
    EXPECT_EQ(method.x, 1.0);
    EXPECT_EQ(method.t, 0.5);
}

double notANumber(double, double) { return std::nan(""); }
double zeroSlope(double, double) { return 0; }
double zeroSolution(double) { return 0; }

TEST(Fehlberg, NotANumberEstimateIsAccepted)
{
    const TableProblem broken("broken", notANumber, zeroSlope, zeroSolution, 1, 0, 1, 0.5);
    Fehlberg method(1e-9);
    stepOnce(method, broken, 1, 0, 0.5);
    EXPECT_TRUE(std::isnan(method.x));
    EXPECT_EQ(method.t, 0.5);
    EXPECT_EQ(broken.fEvaluations, 6);
}

TEST(Fehlberg, NamesCarryTheToleranceAsAStreamWritesIt)
{
    const std::pair<double, const char*> cases[] = {
        {1.0, "rk45_1"},
        {0.0001, "rk45_0.0001"},
        {1e-9, "rk45_1e-09"},
        {0.000123456789, "rk45_0.000123457"},
        {1234567.0, "rk45_1.23457e+06"},
    };
    for (const auto& [tolerance, name] : cases) {
        EXPECT_EQ(Fehlberg(tolerance).logName(), name);
    }
}

} // namespace
