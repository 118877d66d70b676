#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

using namespace cases;

const SpiralProblem spiral;
const SineProblem sine;
const TangentProblem tangent;
const ExponentProblem exponent;
const ExponentDecayProblem decay;

// Values at points where the formulas give exact or well-known results.
TEST(Problems, OperationsAtKnownPoints)
{
    struct Case {
        const char* what;
        double actual;
        double expected;
    };
    const double e = std::numbers::e;
    const Case cases[] = {
        {"spiral f(2, 0)", spiral.dxdt(2, 0), 2},
        {"spiral f(2, pi)", spiral.dxdt(2, std::numbers::pi), -2},
        {"spiral df/dx(5, 0)", spiral.ddx_dxdt(5, 0), 1},
        {"spiral x(0)", spiral.x(0), 0},
        {"spiral x(pi/2)", spiral.x(std::numbers::pi / 2), std::exp(std::numbers::pi)},
        {"sine f(7, 0)", sine.dxdt(7, 0), 1},
        {"sine df/dx", sine.ddx_dxdt(7, 3), 0},
        {"sine x(pi/2)", sine.x(std::numbers::pi / 2), 1},
        {"tangent f(0, 5)", tangent.dxdt(0, 5), 1},
        {"tangent f(pi/4, 0)", tangent.dxdt(std::numbers::pi / 4, 0), 2},
        {"tangent df/dx(0)", tangent.ddx_dxdt(0, 3), 1},
        {"tangent x(t0)", tangent.x(1), -1},
        {"tangent x(7)", tangent.x(7), -1},
        {"exp f(3)", exponent.dxdt(3, 8), 3},
        {"exp df/dx", exponent.ddx_dxdt(3, 8), 1},
        {"exp x(1)", exponent.x(1), e},
        {"decay f(2)", decay.dxdt(2, 4), -30},
        {"decay df/dx", decay.ddx_dxdt(2, 4), -15},
        {"decay x(0)", decay.x(0), 1},
        {"decay x(1)", decay.x(1), std::exp(-15.0)},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.actual, c.expected) << c.what;
    }
}

// ∂f/∂x agrees with finite differences of f, so a wrong formula shows even
// where the point values above are trivial.
TEST(Problems, DerivativesAgreeWithFiniteDifferences)
{
    struct Point {
        const Problem* problem;
        double x, t;
    };
    const Point points[] = {
        {&spiral, 0.7, 1.3}, {&spiral, -2.0, 4.0},
        {&sine, std::sin(0.4), 0.4}, {&sine, std::sin(2.5), 2.5},
        {&tangent, 0.3, 1.0}, {&tangent, 1.2, 1.05},
        {&exponent, 2.0, 0.5}, {&decay, 0.5, 0.25},
    };
    const double h = 1e-6;
    for (const auto& p : points) {
        SCOPED_TRACE(p.problem->name() + " at x=" + std::to_string(p.x));
        const double dfdx = (p.problem->dxdt(p.x + h, p.t) - p.problem->dxdt(p.x - h, p.t)) / (2 * h);
        EXPECT_NEAR(p.problem->ddx_dxdt(p.x, p.t), dfdx, 1e-6 * (1 + std::fabs(dfdx)));
    }
}

double ramp(double, double t) { return t; }
double rampSlope(double, double) { return 0; }
double rampSolution(double t) { return t * t / 2; }

// x' = t, solution t^2 / 2: f does not depend on x, so the first iterate is
// the answer and the second only confirms it. The trapezoidal rule
// integrates a linear f exactly; backward Euler overshoots by h^2 / 2 · x''.
TEST(ProblemSolvers, AnFThatDoesNotDependOnXIsSolvedAtOnce)
{
    const TableProblem rampProblem("ramp", ramp, rampSlope, rampSolution, 0, 0, 2, 0.5);
    const double h = 0.5;
    for (const double t : {0.0, 1.0, 2.5}) {
        SCOPED_TRACE(t);
        SolverEffort backward;
        SolverEffort trapezoid;
        const double x = rampSolution(t);
        EXPECT_EQ(rampProblem.implicitBackwardEuler(x, t, h, backward), rampSolution(t + h) + h * h / 2);
        EXPECT_EQ(rampProblem.implicitTrapezoid(x, t, h, trapezoid), rampSolution(t + h));
        EXPECT_EQ(backward.fEvaluations, 2);
        EXPECT_EQ(trapezoid.fEvaluations, 1 + 2);
        EXPECT_TRUE(backward.solved && trapezoid.solved);
    }
}

TEST(ProblemSolvers, ExponentStepsConvergeToTheirFixedPoints)
{
    // y = 1 + y/2: iterates 2 - 2^-k; the first within 1e-9 of its predecessor is the 30th.
    EXPECT_EQ(exponent.implicitBackwardEuler(1, 0, 0.5), 2 - std::ldexp(1.0, -30));
    // y = 1 + (1 + y)/4 has the fixed point 5/3; backward Euler's answer differs.
    const double trapezoid = exponent.implicitTrapezoid(1, 0, 0.5);
    EXPECT_NEAR(trapezoid, 5.0 / 3.0, 1e-9);
    EXPECT_GT(std::fabs(trapezoid - exponent.implicitBackwardEuler(1, 0, 0.5)), 0.3);
}

TEST(ProblemSolvers, SpiralAtZeroStaysZero)
{
    EXPECT_EQ(spiral.implicitBackwardEuler(0, 3, 1), 0.0);
    EXPECT_EQ(spiral.implicitTrapezoid(0, 3, 1), 0.0);
}

TEST(ProblemSolvers, DecayClosedForms)
{
    for (const double t : {0.0, 0.5, 17.0}) {
        EXPECT_EQ(decay.implicitTrapezoid(1, t, 0.125), 1.0 / 31.0);
        EXPECT_EQ(decay.implicitBackwardEuler(1, t, 0.125), 8.0 / 23.0);
    }
}

// f = -x makes the fixed-point iterates alternate forever: backward Euler's
// between 0 and x with dt = 1, the trapezoid's between -x and x with dt = 2.
// The solvers give up after 1000 iterations with the last iterate, and say so.
TEST(ProblemSolvers, GiveUpAfterAThousandIterations)
{
    struct Case {
        const char* solver;
        double dt;
        long fEvaluations;  // the trapezoid's first is f(x, t)
    };
    const Case cases[] = {{"backward Euler", 1, 1000}, {"trapezoid", 2, 1 + 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.solver);
        const TableProblem oscillating("oscillating", negate, minusOne, zero, 1, 0, 1, 1);
        SolverEffort effort;
        const double result = std::string(c.solver) == "trapezoid" ? oscillating.implicitTrapezoid(3, 0, c.dt, effort)
                                                                   : oscillating.implicitBackwardEuler(3, 0, c.dt, effort);
        EXPECT_EQ(result, 3.0);
        EXPECT_EQ(oscillating.fEvaluations, c.fEvaluations);
        EXPECT_EQ(effort.fEvaluations, c.fEvaluations);
        EXPECT_FALSE(effort.solved);
    }
}

// A solver that settles says so and counts what it evaluated.
TEST(ProblemSolvers, AccountForTheirEvaluations)
{
    SolverEffort effort;
    const TableProblem oscillating("oscillating", negate, minusOne, zero, 1, 0, 1, 1);
    oscillating.implicitBackwardEuler(3, 0, 0.5, effort);
    EXPECT_TRUE(effort.solved);
    EXPECT_EQ(effort.fEvaluations, oscillating.fEvaluations);
    EXPECT_GT(effort.fEvaluations, 1);
    SolverEffort closedForm;
    decay.implicitTrapezoid(1, 0, 0.125, closedForm);
    EXPECT_TRUE(closedForm.solved);
    EXPECT_EQ(closedForm.fEvaluations, 0);
}

} // namespace
