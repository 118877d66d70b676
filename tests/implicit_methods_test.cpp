/*
 * Checks implicit integration methods against answers worked out by hand: the value stored, the
 * time reached, the f evaluations counted and the text written to standard error. Single steps go
 * through SingleSteps, which ties a method to a problem, a state, a time and a step size and holds
 * the results; whole runs go through drive or runWithLogs, where each step starts from the one
 * before. Where values are checked, f is at most linear in x, so every step equation has a closed
 * solution. Standard error is captured before the steps that report and read back before another
 * capture starts, because GoogleTest allows one at a time.
 */
#include "integration/run_logs.hpp"
#include "integration/target_for_integration.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "problem_files/problem_file.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(Newton, StepsSolveTheirEquations)
{
    const SineProblem sine;
    const ExponentDecayProblem decay;
    // All three are exact binary fractions, so t + h is exactly 0.625 and the time can be compared
    // for equality below.
    const double x = 0.75, t = 0.5, h = 0.125;
    struct Case {
        const char* what;
        // A factory rather than a method, so each case steps a newly built one and nothing carries
        // over from the case before.
        std::function<std::unique_ptr<Stepper>()> make;
        const Problem* problem;
        double solution;
    };
    // On sine f has no x in it, so the new value stands only on the left. On decay f is -15x and
    // the unknown is gathered there: backward Euler gives 0.75 / (1 + 1.875), about 0.2609, and
    // the trapezoid 0.75 * 0.0625 / 1.9375, about 0.0242.
    const Case cases[] = {
        {"backward Euler on sine", [] { return std::make_unique<BackwardEuler_Newton>(1e-50); }, &sine,
         x + h * std::cos(t + h)},
        {"trapezoid on sine", [] { return std::make_unique<Trapezoid_Newton>(1e-50); }, &sine,
         x + h / 2 * (std::cos(t) + std::cos(t + h))},
        {"backward Euler on decay", [] { return std::make_unique<BackwardEuler_Newton>(1e-50); }, &decay,
         x / (1 + 15 * h)},
        {"trapezoid on decay", [] { return std::make_unique<Trapezoid_Newton>(1e-50); }, &decay,
         x * (1 - 7.5 * h) / (1 + 7.5 * h)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto method = c.make();
        CaptureStderr();
        SingleSteps one(*method, *c.problem, x, t, h);
        ASSERT_TRUE(one.step());
        const std::string report = GetCapturedStderr();
        // Neighbouring doubles between 0.5 and 1 lie about 1.1e-16 apart, so the sine results may
        // miss by one such gap but not by two.
        EXPECT_NEAR(one.x[0], c.solution, 2e-16);
        EXPECT_EQ(one.t, t + h);
        EXPECT_TRUE(report.starts_with(method->name() + " converged after ")) << report;
    }
}

// x' = sqrt(1 - t^2) - x from a file: the term in t has no derivative at
// t = 1, df/dx is -1 there all the same, and the Newton methods' last step,
// from 0.875 to 1, solves its equation like any other.
TEST(Newton, StepsToWhereATermInTHasNoDerivative)
{
    std::set<std::string> taken;
    // The end time 0.9 falls between grid points: at 0.875 the run is not done, so it takes one
    // more full step and lands on 1. Multiples of 0.125 add up without rounding, so t never passes
    // 1, where the square root would be NaN.
    const auto loaded = readProblemText("[[problem]]\nname = \"quarter\"\nf = \"sqrt(1 - t^2) - x\"\nx0 = 0\n"
                                        "t0 = 0\nt_end = 0.9\ndt = 0.125\n",
                                        "quarter.toml", taken);
    ASSERT_EQ(loaded.size(), 1u);
    const InitialValueProblem& quarter = *loaded[0].problem;
    const double h = 0.125;
    const double rootBefore = std::sqrt(1 - 0.875 * 0.875);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Stepper>()> make;
        // The solution of the last step's equation, from x at 0.875.
        std::function<double(double x)> lastStep;
    };
    // At t = 1 the root is 0, so only -y remains of the slope there. Backward Euler solves y = x -
    // h * y; the trapezoid also takes in the slope at 0.875, which is rootBefore - x.
    const Case cases[] = {
        {"backward Euler", [] { return std::make_unique<BackwardEuler_Newton>(1e-50); },
         [h](double x) { return x / (1 + h); }},
        {"trapezoid", [] { return std::make_unique<Trapezoid_Newton>(1e-50); },
         [h, rootBefore](double x) { return (x + h / 2 * (rootBefore - x)) / (1 + h / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto method = c.make();
        std::vector<double> states;
        ObserverFunction record([&states](double, const State& state) { states.push_back(state[0]); });
        RunSummary summary;
        const FinalState end = drive(*method, quarter, summary, {&record});
        // The text is streamed only when the check fails, which is when stop holds a value to
        // read.
        EXPECT_FALSE(summary.stop.has_value()) << summary.stop->text();
        EXPECT_EQ(end.t, 1.0);
        // The start and eight steps of 0.125 make nine states, so states[7] is the one at 0.875.
        ASSERT_EQ(states.size(), 9u);
        EXPECT_NEAR(states.back(), c.lastStep(states[7]), 1e-15);
    }
}

double zeroAtZero(double x, double) { return x * 3; }
double three(double, double) { return 3; }
double none(double) { return 0; }

TEST(Newton, ReportsOneExactLinePerStep)
{
    struct Case {
        const char* what;
        double tolerance;
        double x;
        const char* backwardEulerReport;
        const char* trapezoidReport;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // f = 3x vanishes at x = 0: the first correction is exactly 0.
        {"zero correction", 1e-50, 0.0, "backward-euler-newton-1e-50 converged after 0 iterations\n",
         "trapezoid-newton-1e-50 converged after 0 iterations\n"},
        // No correction passes a tolerance that is zero, negative or not a number.
        {"zero tolerance", 0.0, 0.0, "backward-euler-newton-0 did not converge\n", "trapezoid-newton-0 did not converge\n"},
        {"negative tolerance", -1.0, 0.5, "backward-euler-newton--1 did not converge\n",
         "trapezoid-newton--1 did not converge\n"},
        {"NaN tolerance", nan, 0.5, "backward-euler-newton-nan did not converge\n", "trapezoid-newton-nan did not converge\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TableProblem linear("linear", zeroAtZero, three, none, 0, 0, 1, 0.1);
        BackwardEuler_Newton backward(c.tolerance);
        Trapezoid_Newton trapezoid(c.tolerance);

        CaptureStderr();
        SingleSteps backwardStep(backward, linear, c.x, 0, 0.1);
        ASSERT_TRUE(backwardStep.step());
        EXPECT_EQ(GetCapturedStderr(), c.backwardEulerReport);
        // The problem's counter runs on through both methods, so it is read here and subtracted
        // after the trapezoid step.
        const long backwardEvaluations = linear.fEvaluations;

        CaptureStderr();
        SingleSteps trapezoidStep(trapezoid, linear, c.x, 0, 0.1);
        ASSERT_TRUE(trapezoidStep.step());
        EXPECT_EQ(GetCapturedStderr(), c.trapezoidReport);
        const long trapezoidEvaluations = linear.fEvaluations - backwardEvaluations;

        // Both methods are expected to end alike in each row, so the backward Euler text decides
        // for the two of them.
        const bool converged = std::string(c.backwardEulerReport).ends_with("iterations\n");
        // An iteration costs one evaluation and the methods give up after 100. The trapezoid needs
        // one more, for the slope at the start of the step.
        EXPECT_EQ(backwardEvaluations, converged ? 1 : 100);
        EXPECT_EQ(trapezoidEvaluations, converged ? 2 : 101);
        EXPECT_EQ(backwardStep.summary.fEvaluations, backwardEvaluations);
        // A step that did not converge is counted here, yet step() still returns true and t still
        // advances.
        EXPECT_EQ(backwardStep.summary.unsolvedSteps, converged ? 0 : 1);
        EXPECT_EQ(backwardStep.t, 0.1);
        EXPECT_EQ(trapezoidStep.t, 0.1);
    }
}

// The tolerance goes into the name as a default-state stream writes a double:
// six significant digits, no trailing zeros, two exponent digits at least.
TEST(MethodNames, CarryTheToleranceAsAStreamWritesIt)
{
    // Scientific form starts below an exponent of -4 and from 6 upwards: 0.0001 stays plain while
    // 1e-5 becomes 1e-05, and 1234567 is rounded to six digits as 1.23457e+06.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {0.0001, "0.0001"}, {1e-5, "1e-05"}, {1e-9, "1e-09"}, {1e-50, "1e-50"}, {0.5, "0.5"},
        {0.000123456789, "0.000123457"}, {1234567.0, "1.23457e+06"},
    };
    for (const auto& [tolerance, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RungeKuttaFehlberg45(tolerance).name(), std::string("rk45_") + text);
        EXPECT_EQ(BackwardEuler_Newton(tolerance).name(), std::string("backward-euler-newton-") + text);
        EXPECT_EQ(Trapezoid_Newton(tolerance).name(), std::string("trapezoid-newton-") + text);
    }
}

// Each step stores what the problem's solver gives: the closed forms of
// exp_-15 (from x = 1 with h = 1/8, 8/23 and 1/31), and on exp the fixed
// points of the step equations, y = 1 + y / 2 and y = 1 + (1 + y) / 4, to
// the iteration's tolerance; what the solver spent is counted.
TEST(ProblemSolverMethods, StoreTheProblemsSolution)
{
    const ExponentDecayProblem decay;
    const ExponentProblem exponent;
    BackwardEuler_Implicit backward;
    Trapezoid_Implicit trapezoid;
    EXPECT_EQ(backward.name(), "backward-euler-implicit");
    EXPECT_EQ(trapezoid.name(), "trapezoid-implicit");

    CaptureStderr();
    SingleSteps backwardOnDecay(backward, decay, 1, 0, 0.125);
    SingleSteps trapezoidOnDecay(trapezoid, decay, 1, 0, 0.125);
    ASSERT_TRUE(backwardOnDecay.step());
    ASSERT_TRUE(trapezoidOnDecay.step());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(backwardOnDecay.x[0], 8.0 / 23.0);
    EXPECT_EQ(trapezoidOnDecay.x[0], 1.0 / 31.0);
    EXPECT_EQ(backwardOnDecay.t, 0.125);

    // The closed form needs no f at all, unlike the iteration on exp below.
    EXPECT_EQ(backwardOnDecay.summary.fEvaluations, 0);

    SingleSteps backwardOnExponent(backward, exponent, 1, 3, 0.5);
    SingleSteps trapezoidOnExponent(trapezoid, exponent, 1, 3, 0.5);
    ASSERT_TRUE(backwardOnExponent.step());
    ASSERT_TRUE(trapezoidOnExponent.step());
    // The error halves with each iterate here, so what is left equals the last change, 2^-30 or
    // about 9.3e-10. For the trapezoid it shrinks fourfold and a third of the last change is left.
    EXPECT_NEAR(backwardOnExponent.x[0], 2.0, 1e-9);
    EXPECT_NEAR(trapezoidOnExponent.x[0], 5.0 / 3.0, 1e-9);
    EXPECT_EQ(trapezoidOnExponent.t, 3.5);
    // The iterates 2 - 2^-k: the first within 1e-9 of its predecessor is the 30th.
    EXPECT_EQ(backwardOnExponent.summary.fEvaluations, 30);
    EXPECT_EQ(backwardOnExponent.summary.unsolvedSteps, 0);
}

// Every implicit step advances t by exactly dt, so the logs share the
// reference integrator's times, also on the tangent problem's inexact grid.
TEST(ImplicitMethods, LogTheReferenceIntegratorsTimes)
{
    ScratchDirectory scratch;
    const TangentProblem tangent;
    TargetForIntegration target;
    runWithLogs(target, tangent);
    const auto referenceLines = readLines(valueLogFile("target", tangent.name()));

    BackwardEuler_Implicit backward;
    Trapezoid_Implicit trapezoid;
    BackwardEuler_Newton backwardNewton(1e-50);
    Trapezoid_Newton trapezoidNewton(1e-50);
    Stepper* methods[] = {&backward, &trapezoid, &backwardNewton, &trapezoidNewton};
    CaptureStderr();
    for (Stepper* method : methods) {
        runWithLogs(*method, tangent, StepReports::Destination::standardError);
        const auto lines = readLines(valueLogFile(method->name(), tangent.name()));
        // Equal lengths are required before the loop, which uses one index for both logs.
        ASSERT_EQ(lines.size(), referenceLines.size()) << method->name();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The times are compared as text up to the first tab, so they must agree in every
            // printed digit; the values after it may differ.
            EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), referenceLines[i].substr(0, referenceLines[i].find('\t')));
        }
    }
    const std::string reports = GetCapturedStderr();
    // Two Newton methods write one line for each of their five steps; the other two methods add
    // none.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 2 * 5);
}

} // namespace
