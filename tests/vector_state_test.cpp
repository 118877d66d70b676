// The methods on a state of several variables, against facts they are not
// told: a linear system's closed-form solution (each method's order),
// stability on a stiff system, and Newton's convergence on its step equation.
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/production_methods.hpp"
#include "methods/roster.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "problems/linear_systems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The error at t = 2 of steps of 2 / steps from the start, against the
// closed form, in the largest variable.
double endError(Stepper& method, const InitialValueProblem& problem, int steps)
{
    SingleSteps run(method, problem, problem.start(), problem.t0(), 2.0 / steps, StepReports::Destination::nowhere);
    for (int i = 0; i < steps; ++i) {
        run.step();
    }
    EXPECT_NEAR(run.t, 2.0, 1e-12);
    State truth(problem.dimension());
    problem.reference(run.t, truth);
    return stateError(run.x, truth, ErrorMeasure::absolute);
}

// The same with fixed steps of a production stepper, without its control.
double fixedStepEndError(ProductionStepper& method, const InitialValueProblem& problem, int steps)
{
    RunSummary counts;
    Evaluator evaluator(problem, counts);
    State x = problem.start();
    State next;
    double t = problem.t0();
    const double h = 2.0 / steps;
    method.begin(evaluator, x, t, h, problem.tn());
    for (int i = 0; i < steps; ++i) {
        method.fixedStep(x, t, h, next);
        std::swap(x, next);
        t = t + h;
    }
    EXPECT_NEAR(t, 2.0, 1e-12);
    State truth(problem.dimension());
    problem.reference(t, truth);
    return stateError(x, truth, ErrorMeasure::absolute);
}

struct OrderCase {
    const char* name;
    std::function<std::unique_ptr<Stepper>()> make;
    double order;
    int coarsestSteps;
};

// Fehlberg with a tolerance nothing reaches never rejects: each step is one
// fifth-order step. Newton with 1e-13 solves each step to rounding.
const OrderCase orderCases[] = {
    {"euler", [] { return std::make_unique<Euler>(); }, 1, 128},
    {"heun", [] { return std::make_unique<Heun>(); }, 2, 32},
    {"midpoint", [] { return std::make_unique<Midpoint>(); }, 2, 32},
    {"rk4", [] { return std::make_unique<RungeKutta4>(); }, 4, 16},
    {"rk45 without rejections", [] { return std::make_unique<RungeKuttaFehlberg45>(1e300); }, 5, 16},
    // Its first step has order 1, but here its h^2 term vanishes (x''(0) = 0
    // in both variables), so the second step's h^3 dominates the run.
    {"adams-bashforth", [] { return std::make_unique<AdamsBashforth>(); }, 3, 64},
    // On a system the problem's own solver is the fixed-point iteration.
    {"backward-euler-implicit", [] { return std::make_unique<BackwardEuler_Implicit>(); }, 1, 128},
    {"trapezoid-implicit", [] { return std::make_unique<Trapezoid_Implicit>(); }, 2, 32},
    {"backward-euler-newton", [] { return std::make_unique<BackwardEuler_Newton>(1e-13); }, 1, 128},
    {"trapezoid-newton", [] { return std::make_unique<Trapezoid_Newton>(1e-13); }, 2, 32},
};

// y' = v, v' = -y + cos t from (1, 0): y = cos t + t sin t / 2.
TEST(VectorState, EveryFixedStepMethodHasItsOrderOnALinearSystem)
{
    const ForcedOscillator problem;
    for (const auto& c : orderCases) {
        SCOPED_TRACE(c.name);
        std::vector<double> errors;
        for (int refinement = 0; refinement < 3; ++refinement) {
            auto method = c.make();
            errors.push_back(endError(*method, problem, c.coarsestSteps << refinement));
        }
        for (std::size_t i = 1; i < errors.size(); ++i) {
            EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), c.order, 0.2) << errors[i - 1] << " " << errors[i];
        }
    }
}

TEST(VectorState, EachProductionStepperHasItsOrderOnALinearSystem)
{
    struct Case {
        const char* name;
        std::unique_ptr<ProductionStepper> (*make)(Tolerances);
        double order;
        int coarsestSteps;
        double within;
    };
    // rosenbrock4 uses the Jacobian and df/dt, which depends on t here.
    const Case cases[] = {
        {"dopri5", makeDopri5, 5, 8, 0.3},
        {"cash-karp54", makeCashKarp54, 5, 8, 0.3},
        // Its error falls 8.4 and 8.1 orders per halving from 4 steps on.
        {"fehlberg78", makeFehlberg78, 8, 4, 0.5},
        {"rosenbrock4", makeRosenbrock4, 4, 8, 0.3},
    };
    const ForcedOscillator problem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> errors;
        for (int refinement = 0; refinement < 3; ++refinement) {
            auto method = c.make({});
            errors.push_back(fixedStepEndError(*method, problem, c.coarsestSteps << refinement));
        }
        for (std::size_t i = 1; i < errors.size(); ++i) {
            EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), c.order, c.within) << errors[i - 1] << " " << errors[i];
        }
    }
}

// On u' = -(u - sin t) + (w - cos t) + cos t, w' = -1000 (w - cos t) - sin t
// a step of 0.05 is 25 times beyond every explicit method's stability; the
// implicit methods and rosenbrock4 follow the solution (sin t, cos t) to the
// end, the explicit ones blow up.
TEST(VectorState, OnAStiffSystemOnlyTheStiffMethodsReachTheEnd)
{
    const StiffLinearSystem problem;
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.stepping() == Stepping::reference) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        auto method = entry.instance({1e-6, 1e-6});
        const Ran ran = runWithoutLogs(*method, problem, StepReports::Destination::nowhere);
        const RunSummary& summary = ran.summary;
        const std::string name = entry.name;
        const bool implicit =
            entry.capabilities.stiff || name.find("backward-euler") == 0 || name.find("trapezoid") == 0;
        const bool fixedPoint = name.find("-implicit") != std::string::npos;
        if (implicit && !fixedPoint) {
            EXPECT_FALSE(summary.stop.has_value()) << summary.stop->text();
            // Backward Euler's error is of order dt; the others' far below.
            EXPECT_LT(summary.largestError, 0.05);
        } else if (entry.stepping() == Stepping::fixed) {
            // Explicit steps, and a fixed-point iteration that diverges for a
            // step beyond 1/1000, cannot follow it.
            EXPECT_TRUE(!summary.stop.has_value() ? summary.largestError > 1 || summary.unsolvedSteps > 0 : true)
                << summary.largestError;
        }
    }
}

// On a linear system Newton's first correction lands on the root of the step
// equation: the second is 0 to rounding, whatever the step. A wrong Jacobian
// or a wrong solve would converge slowly or not at all.
TEST(VectorState, NewtonSolvesALinearStepInOneCorrection)
{
    const StiffLinearSystem problem;
    for (const bool trapezoid : {false, true}) {
        SCOPED_TRACE(trapezoid ? "trapezoid" : "backward Euler");
        std::unique_ptr<Stepper> method;
        if (trapezoid) {
            method = std::make_unique<Trapezoid_Newton>(1e-12);
        } else {
            method = std::make_unique<BackwardEuler_Newton>(1e-12);
        }
        const Ran ran = runWithoutLogs(*method, problem);
        ASSERT_FALSE(ran.summary.stop.has_value());
        const std::string expected = method->name() + " converged after 1 iterations\n";
        const std::string& reports = ran.reports;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < reports.size(); at += expected.size(), ++lines) {
            ASSERT_EQ(reports.compare(at, expected.size(), expected), 0) << reports.substr(at, 80);
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(ran.summary.steps));
        // Two Jacobians and two decompositions per step: the correction and
        // the check that the next one vanishes.
        EXPECT_EQ(ran.summary.luDecompositions, 2 * ran.summary.steps);
        EXPECT_EQ(ran.summary.dfdxEvaluations, 2 * ran.summary.steps);
    }
}

// p' = -p^3 + q, q' = -p - 10 q^3: nonlinear (so Newton needs several
// corrections for a long backward Euler step) and dissipative (p^2 + q^2
// never grows, so every step equation has a root near the state); it
// records every iterate it is asked f at.
class NonlinearPair final : public InitialValueProblem {
public:
    explicit NonlinearPair(double step = 0.5) : step(step) {}
    std::string name() const override { return "nonlinear-pair"; }
    std::size_t dimension() const override { return 2; }
    std::vector<std::string> variableNames() const override { return {"p", "q"}; }
    State start() const override
    {
        State x(2);
        x << 2.0, 1.0;
        return x;
    }
    void f(const State& x, double, State& slope) const override
    {
        iterates.push_back(x);
        slope[0] = -x[0] * x[0] * x[0] + x[1];
        slope[1] = -x[0] - 10 * x[1] * x[1] * x[1];
    }
    void jacobian(const State& x, double, Jacobian& dfdx) const override
    {
        dfdx << -3 * x[0] * x[0], 1.0, -1.0, -30 * x[1] * x[1];
    }
    void reference(double, State& out) const override { out.setConstant(std::nan("")); }
    double t0() const override { return 0; }
    double tn() const override { return 1; }
    double dt() const override { return step; }

    mutable std::vector<State> iterates;
    const double step;
};

// Near the root each error is at most a constant times the square of the one
// before: the number of correct digits doubles.
TEST(VectorState, NewtonConvergesQuadratically)
{
    const NonlinearPair problem;
    BackwardEuler_Newton method(1e-15);
    SingleSteps one(method, problem, problem.start(), 0, 0.5, StepReports::Destination::nowhere);
    ASSERT_TRUE(one.step());
    const State root = one.x;
    ASSERT_GE(problem.iterates.size(), 5U);
    std::vector<double> errors;
    for (const State& iterate : problem.iterates) {
        errors.push_back(stateError(iterate, root, ErrorMeasure::absolute));
    }
    int quadraticSteps = 0;
    for (std::size_t k = 1; k < errors.size(); ++k) {
        // Only while both errors lie well above rounding and the iteration is
        // near the root.
        if (errors[k] > 1e-13 && errors[k - 1] < 0.1) {
            EXPECT_LT(errors[k], 10 * errors[k - 1] * errors[k - 1]) << k << ": " << errors[k - 1] << " " << errors[k];
            ++quadraticSteps;
        }
    }
    EXPECT_GE(quadraticSteps, 2);
    // And the iterate left is a root of the step equation y - h f(y) = x0.
    State slope(2);
    problem.f(root, 0.5, slope);
    EXPECT_LT(largestMagnitude(root - slope * 0.5 - problem.start()), 1e-13);
}

} // namespace

namespace {

// With a tolerance no correction meets but 0 (the plain run's 1e-50), a
// scalar iteration ends on a correction of exactly 0; a system's LU leaves
// corrections of a few units in the last place instead. Each step still
// converges, onto the root a tolerance of 1e-15 finds, to rounding.
TEST(VectorState, NewtonWithAToleranceOfZeroSettlesAtRounding)
{
    const NonlinearPair problem;
    for (const bool trapezoid : {false, true}) {
        SCOPED_TRACE(trapezoid ? "trapezoid" : "backward Euler");
        std::unique_ptr<Stepper> exact;
        std::unique_ptr<Stepper> loose;
        if (trapezoid) {
            exact = std::make_unique<Trapezoid_Newton>(1e-50);
            loose = std::make_unique<Trapezoid_Newton>(1e-15);
        } else {
            exact = std::make_unique<BackwardEuler_Newton>(1e-50);
            loose = std::make_unique<BackwardEuler_Newton>(1e-15);
        }
        const Ran exactRun = runWithoutLogs(*exact, problem, StepReports::Destination::nowhere);
        const Ran looseRun = runWithoutLogs(*loose, problem, StepReports::Destination::nowhere);
        EXPECT_EQ(looseRun.summary.unsolvedSteps, 0);
        EXPECT_EQ(exactRun.summary.unsolvedSteps, 0);
        EXPECT_EQ(exactRun.summary.steps, looseRun.summary.steps);
        EXPECT_LT(largestMagnitude(exactRun.x - looseRun.x), 1e-14);
        // Settling costs a correction or two more per step, not the limit of 100.
        EXPECT_LT(exactRun.summary.dfdxEvaluations, looseRun.summary.dfdxEvaluations + 3 * exactRun.summary.steps);
    }
}

} // namespace
