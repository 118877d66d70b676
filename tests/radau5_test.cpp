// radau5, the production family around Radau IIA in double: its order at
// fixed steps on a smooth system with a closed form, its stiff order on
// Prothero and Robinson's problem, its error against its tolerance over six
// decades, its counts against what the problem saw, and its dense output.
#include "methods/radau5.hpp"
#include "problems/linear_systems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The error at t = 2 after fixed steps of 2 / steps from the start, in the
// largest variable, against the problem's closed form.
double fixedStepEndError(const InitialValueProblem& problem, int steps)
{
    auto method = makeRadau5({});
    RunSummary counts;
    Evaluator evaluator(problem, counts);
    State x = problem.start();
    State next;
    double t = problem.t0();
    const double h = 2.0 / steps;
    method->begin(evaluator, x, t, h, problem.tn());
    for (int i = 0; i < steps; ++i) {
        method->fixedStep(x, t, h, next);
        std::swap(x, next);
        t = t + h;
    }
    State truth(static_cast<Eigen::Index>(problem.dimension()));
    problem.reference(t, truth);
    return stateError(x, truth, ErrorMeasure::absolute);
}

// y' = v, v' = -y + cos t (f depends on t): order 5 over three halvings.
TEST(Radau5, HasOrderFiveAtFixedSteps)
{
    const ForcedOscillator problem;
    std::vector<double> errors;
    for (const int steps : {4, 8, 16, 32}) {
        errors.push_back(fixedStepEndError(problem, steps));
    }
    for (std::size_t i = 1; i < errors.size(); ++i) {
        EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), 5, 0.3) << errors[i - 1] << " " << errors[i];
    }
}

// x' = λ (x - sin t) + cos t, x(0) = 0, solved by sin t, with λ h far beyond
// -1: the error's leading term is then the stage order's, h^3 g''''/(80 λ)
// at each step (Hairer and Wanner II, section IV.15), so the error falls at
// order 3, not 5, and shrinks with |λ|.
double protheroRobinson(double x, double t) { return -1e6 * (x - std::sin(t)) + std::cos(t); }
double protheroRobinsonSlope(double, double) { return -1e6; }
double sine(double t) { return std::sin(t); }

TEST(Radau5, HasTheStageOrderOnAStiffProblem)
{
    const TableProblem problem("prothero-robinson", protheroRobinson, protheroRobinsonSlope, sine, 0, 0, 2, 0.1);
    std::vector<double> errors;
    for (const int steps : {16, 32, 64, 128}) {
        errors.push_back(fixedStepEndError(problem, steps));
    }
    for (std::size_t i = 1; i < errors.size(); ++i) {
        EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), 3, 0.3) << errors[i - 1] << " " << errors[i];
    }
    // And far below what order 3 would leave without the 1/λ.
    EXPECT_LT(errors.back(), 1e-9);
}

// Over six decades of tolerance the error against the closed form falls
// with it, and stays within a hundred times it either way.
TEST(Radau5, ErrorFollowsItsToleranceOverSixDecades)
{
    const StiffLinearSystem problem;
    double previous = INFINITY;
    double first = 0;
    for (const double tolerance : {1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10}) {
        SCOPED_TRACE(tolerance);
        auto method = makeRadau5({tolerance, tolerance});
        const Ran ran = runWithoutLogs(*method, problem);
        ASSERT_FALSE(ran.summary.stop.has_value()) << ran.summary.stop->text();
        EXPECT_EQ(ran.t, problem.tn());
        const double error = ran.summary.largestError;
        EXPECT_LT(error, 100 * tolerance);
        EXPECT_GT(error, tolerance / 1000);
        EXPECT_LT(error, previous);
        previous = error;
        first = std::max(first, error);
    }
    // On this stiff system the stiff variable's error is the stage order's
    // (about h^3 / |λ|), which the estimate of order 4 weighs only in part:
    // the error falls about as the square root of the tolerance (9e-6 at
    // 1e-4, 7e-9 at 1e-10), a thousandfold over the six decades.
    EXPECT_LT(previous, first / 300);
}

// Its counts are what the problem saw: every f (Newton's iterations and the
// error estimates included) and every Jacobian; one real and one complex
// decomposition each time the step changes (never fewer than Jacobians),
// and Newton's iterations at least one per attempt.
TEST(Radau5, CountsWhatItDoes)
{
    const StiffLinearSystem stiff;
    const CountedSystem problem(stiff, ErrorMeasure::absolute);
    auto method = makeRadau5({1e-8, 1e-8});
    const Ran ran = runWithoutLogs(*method, problem);
    ASSERT_FALSE(ran.summary.stop.has_value());
    const RunSummary& s = ran.summary;
    EXPECT_EQ(s.fEvaluations, problem.fCalls);
    EXPECT_EQ(s.dfdxEvaluations, problem.jacobianCalls);
    EXPECT_EQ(problem.dfdtCalls, 0);
    EXPECT_EQ(s.luDecompositions, s.complexDecompositions);
    EXPECT_GE(s.luDecompositions, s.dfdxEvaluations);
    EXPECT_GE(s.newtonIterations, s.steps + s.rejectedSteps - s.newtonFailures);
    // Each Newton iteration evaluates f at the three stages.
    EXPECT_GE(s.fEvaluations, 3 * s.newtonIterations);
    // The same run twice: the same bits and counts.
    const Ran again = runWithoutLogs(*method, problem);
    EXPECT_EQ(again.x, ran.x);
    EXPECT_EQ(again.summary.fEvaluations, s.fEvaluations);
    EXPECT_EQ(again.summary.complexDecompositions, s.complexDecompositions);
}

// Between the ends of its last step, its collocation polynomial: at the
// step's end the state it took, and inside within what a polynomial of
// order 3 leaves of the closed form.
TEST(Radau5, DenseOutputFollowsTheSolutionWithinAStep)
{
    const ForcedOscillator problem;
    auto method = makeRadau5({1e-10, 1e-10});
    SingleSteps steps(*method, problem, problem.start(), 0, 0.1);
    ASSERT_TRUE(steps.step());
    const double start = 0;
    const double end = steps.t;
    State inside;
    method->denseOutput(end, inside);
    EXPECT_EQ(inside, steps.x);
    State truth(2);
    for (const double fraction : {0.25, 0.5, 0.75}) {
        const double s = start + fraction * (end - start);
        method->denseOutput(s, inside);
        problem.reference(s, truth);
        EXPECT_LT(stateError(inside, truth, ErrorMeasure::absolute), std::pow(end - start, 4)) << fraction;
    }
}

} // namespace
