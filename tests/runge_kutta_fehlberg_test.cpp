#include "methods/runge_kutta_fehlberg.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Fehlberg = RungeKuttaFehlberg45;

// Exact rationals, enough for the tableau's order conditions.
struct Rational {
    __extension__ using Integer = __int128;
    Integer numerator = 0;
    Integer denominator = 1;

    static Integer gcd(Integer a, Integer b)
    {
        a = a < 0 ? -a : a;
        b = b < 0 ? -b : b;
        while (b != 0) {
            const Integer r = a % b;
            a = b;
            b = r;
        }
        return a;
    }
    static Rational of(Integer n, Integer d)
    {
        const Integer g = gcd(n, d);
        return g == 0 ? Rational{0, 1} : Rational{n / g * (d < 0 ? -1 : 1), d / g * (d < 0 ? -1 : 1)};
    }
    friend Rational operator+(Rational a, Rational b)
    {
        return of(a.numerator * b.denominator + b.numerator * a.denominator, a.denominator * b.denominator);
    }
    friend Rational operator*(Rational a, Rational b)
    {
        return of(a.numerator * b.numerator, a.denominator * b.denominator);
    }
    friend bool operator==(Rational a, Rational b)
    {
        return a.numerator == b.numerator && a.denominator == b.denominator;
    }
};

Rational exact(const Fehlberg::Fraction& f)
{
    return Rational::of(static_cast<long long>(f.numerator), static_cast<long long>(f.denominator));
}

using Vector = std::array<Rational, Fehlberg::stageCount>;

Vector nodes()
{
    Vector c;
    for (int i = 0; i < Fehlberg::stageCount; ++i) {
        c[i] = exact(Fehlberg::nodes[i]);
    }
    return c;
}

// (A v)_i = sum over j < i of a_ij v_j.
Vector couple(const Vector& v)
{
    Vector result;
    for (int i = 0; i < Fehlberg::stageCount; ++i) {
        for (int j = 0; j < i; ++j) {
            result[i] = result[i] + exact(Fehlberg::couplings[i][j]) * v[j];
        }
    }
    return result;
}

Vector times(const Vector& u, const Vector& v)
{
    Vector result;
    for (int i = 0; i < Fehlberg::stageCount; ++i) {
        result[i] = u[i] * v[i];
    }
    return result;
}

Rational weigh(const std::array<Fehlberg::Fraction, Fehlberg::stageCount>& weights, const Vector& v)
{
    Rational sum;
    for (int i = 0; i < Fehlberg::stageCount; ++i) {
        sum = sum + exact(weights[i]) * v[i];
    }
    return sum;
}

// Each stage row sums to its node.
TEST(Fehlberg, StageRowsSumToTheirNodes)
{
    Vector ones;
    ones.fill(Rational{1, 1});
    const Vector sums = couple(ones);
    const Vector c = nodes();
    for (int i = 0; i < Fehlberg::stageCount; ++i) {
        EXPECT_TRUE(sums[i] == c[i]) << "stage " << i + 1;
    }
}

// The Runge-Kutta order conditions, one per rooted tree, in exact arithmetic:
// the fifth-order weights meet the 17 conditions up to order 5, the
// fourth-order weights the 8 up to order 4 (and not all of order 5, or the
// difference of the two would estimate nothing).
TEST(Fehlberg, WeightsMeetTheOrderConditions)
{
    Vector ones;
    ones.fill(Rational{1, 1});
    const Vector c = nodes();
    const Vector c2 = times(c, c);
    const Vector c3 = times(c2, c);
    const Vector ac = couple(c);
    const Vector ac2 = couple(c2);
    const Vector aac = couple(ac);
    struct Condition {
        const char* tree;
        int order;
        Vector vector;
        Rational value;
    };
    const Condition conditions[] = {
        {"1", 1, ones, {1, 1}},
        {"c", 2, c, {1, 2}},
        {"c^2", 3, c2, {1, 3}},
        {"Ac", 3, ac, {1, 6}},
        {"c^3", 4, c3, {1, 4}},
        {"c Ac", 4, times(c, ac), {1, 8}},
        {"Ac^2", 4, ac2, {1, 12}},
        {"AAc", 4, aac, {1, 24}},
        {"c^4", 5, times(c3, c), {1, 5}},
        {"c^2 Ac", 5, times(c2, ac), {1, 10}},
        {"c Ac^2", 5, times(c, ac2), {1, 15}},
        {"c AAc", 5, times(c, aac), {1, 30}},
        {"(Ac)^2", 5, times(ac, ac), {1, 20}},
        {"Ac^3", 5, couple(c3), {1, 20}},
        {"A(c Ac)", 5, couple(times(c, ac)), {1, 40}},
        {"AAc^2", 5, couple(ac2), {1, 60}},
        {"AAAc", 5, couple(aac), {1, 120}},
    };
    bool fourthOrderMeetsAllOfOrderFive = true;
    for (const auto& condition : conditions) {
        SCOPED_TRACE(condition.tree);
        EXPECT_TRUE(weigh(Fehlberg::fifthOrderWeights, condition.vector) == condition.value);
        const bool met = weigh(Fehlberg::fourthOrderWeights, condition.vector) == condition.value;
        if (condition.order <= 4) {
            EXPECT_TRUE(met);
        } else {
            fourthOrderMeetsAllOfOrderFive = fourthOrderMeetsAllOfOrderFive && met;
        }
    }
    EXPECT_FALSE(fourthOrderMeetsAllOfOrderFive);
}

double growth(double x, double t) { return x * std::cos(t); }
double growthSlope(double, double t) { return std::cos(t); }
double growthSolution(double t) { return std::exp(std::sin(t)); }

// The attempt's error estimate |x5 - x4|, read from the method's own test: an
// attempt passes exactly when the estimate is below the tolerance, so the
// smallest tolerance that passes is the next double above the estimate.
double errorEstimate(const InitialValueProblem& problem, double x, double t, double h)
{
    const auto passes = [&](double tolerance) {
        Fehlberg method(tolerance);
        State next;
        RunSummary counts;
        return attemptOnce(method, problem, scalarState(x), t, h, next, counts).accepted;
    };
    std::uint64_t rejected = 0;  // bit patterns of positive doubles are ordered like the doubles
    std::uint64_t accepted = std::bit_cast<std::uint64_t>(1.0);
    EXPECT_TRUE(passes(1.0));
    while (accepted - rejected > 1) {
        const std::uint64_t middle = rejected + (accepted - rejected) / 2;
        (passes(std::bit_cast<double>(middle)) ? accepted : rejected) = middle;
    }
    return std::bit_cast<double>(rejected);
}

// The estimate is the fourth-order value's local error, so it shrinks like h^5.
TEST(Fehlberg, LocalErrorEstimateShrinksLikeTheFifthPowerOfTheStep)
{
    const TableProblem smooth("smooth", growth, growthSlope, growthSolution, 1, 0, 2, 0.1);
    double previous = errorEstimate(smooth, 1.3, 0.4, 0.2);
    for (const double h : {0.1, 0.05, 0.025}) {
        const double estimate = errorEstimate(smooth, 1.3, 0.4, h);
        // The estimate the attempt reports is the one its test compares.
        Fehlberg method(1);
        State next;
        RunSummary counts;
        EXPECT_EQ(attemptOnce(method, smooth, scalarState(1.3), 0.4, h, next, counts).error, estimate);
        EXPECT_NEAR(std::log2(previous / estimate), 5.0, 0.2) << "h = " << h;
        previous = estimate;
    }
}

// A step tries dt, halves after every rejection, takes the first attempt that
// passes, and advances t by that attempt's length; the next step starts from
// dt again. The tighter the tolerance, the more halvings.
TEST(Fehlberg, HalvesUntilAnAttemptPassesAndStartsFromDtEachStep)
{
    const ExponentDecayProblem decay;
    std::size_t previousAttempts = 0;
    for (const double tolerance : {1.0, 1e-4, 1e-9}) {
        SCOPED_TRACE(tolerance);
        Fehlberg fehlberg(tolerance);
        RecordingStepper method(fehlberg);
        SingleSteps steps(method, decay, 1, 0, 0.125);
        ASSERT_TRUE(steps.step());
        const auto& attempts = method.attempts;
        ASSERT_FALSE(attempts.empty());
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].h, std::ldexp(0.125, -static_cast<int>(i)));
            EXPECT_EQ(attempts[i].outcome.accepted, i + 1 == attempts.size());
        }
        EXPECT_EQ(steps.t, attempts.back().h);
        EXPECT_EQ(steps.summary.rejectedSteps, static_cast<long>(attempts.size()) - 1);
        EXPECT_GE(attempts.size(), previousAttempts);
        previousAttempts = attempts.size();

        method.attempts.clear();
        ASSERT_TRUE(steps.step());
        ASSERT_FALSE(method.attempts.empty());
        EXPECT_EQ(method.attempts.front().h, 0.125);
    }
    EXPECT_GT(previousAttempts, 1u) << "the tightest tolerance should need halvings";
}

// Only the size of the tolerance counts.
TEST(Fehlberg, ANegativeToleranceActsAsItsSize)
{
    const ExponentDecayProblem decay;
    Fehlberg positive(1e-4);
    Fehlberg negative(-1e-4);
    SingleSteps positiveStep(positive, decay, 1, 0, 0.125);
    SingleSteps negativeStep(negative, decay, 1, 0, 0.125);
    ASSERT_TRUE(positiveStep.step());
    ASSERT_TRUE(negativeStep.step());
    EXPECT_GT(positiveStep.summary.rejectedSteps, 0);
    EXPECT_EQ(negativeStep.summary.rejectedSteps, positiveStep.summary.rejectedSteps);
    EXPECT_EQ(negativeStep.x, positiveStep.x);
    EXPECT_EQ(negativeStep.t, positiveStep.t);
}

TEST(Fehlberg, ARefusedAttemptProposesHalfItsStep)
{
    const ExponentDecayProblem decay;
    Fehlberg method(1e-9);
    SingleSteps steps(method, decay, 1, 0.5, 0.125);
    State next;
    const Attempt refused = method.attempt(steps.x, steps.t, 0.125, next);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.nextStep, 0.0625);
    EXPECT_EQ(refused.time, 0.5);
}

double notANumber(double, double) { return std::nan(""); }
double zeroSlope(double, double) { return 0; }
double zeroSolution(double) { return 0; }

TEST(Fehlberg, NotANumberEstimateIsAccepted)
{
    const TableProblem broken("broken", notANumber, zeroSlope, zeroSolution, 1, 0, 1, 0.5);
    Fehlberg method(1e-9);
    State next;
    RunSummary counts;
    const Attempt attempt = attemptOnce(method, broken, scalarState(1), 0, 0.5, next, counts);
    EXPECT_TRUE(attempt.accepted);
    EXPECT_TRUE(std::isnan(next[0]));
    EXPECT_EQ(attempt.time, 0.5);
    EXPECT_EQ(broken.fEvaluations, 6);
    EXPECT_EQ(counts.fEvaluations, 6);
}

} // namespace
