// Measured convergence orders: halving the step must shrink the global error
// at the end by 2^order. A wrong coefficient shows here even where a single
// step on a simple problem looks right.
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

double growth(double x, double t) { return x * std::cos(t); }
double growthSlope(double, double t) { return std::cos(t); }
double growthSolution(double t) { return std::exp(std::sin(t)); }

// x' = x cos t, x(0) = 1, solution e^(sin t), on [0, 2].
const TableProblem smooth("smooth", growth, growthSlope, growthSolution, 1, 0, 2, 0);

double endError(Stepper& method, int steps)
{
    SingleSteps run(method, smooth, smooth.x0(), smooth.t0(), (smooth.tn() - smooth.t0()) / steps,
                    StepReports::Destination::nowhere);
    for (int step = 0; step < steps; ++step) {
        run.step();
    }
    return std::fabs(run.x[0] - smooth.x(run.t));
}

struct OrderCase {
    const char* name;
    std::function<std::unique_ptr<Stepper>()> make;
    double order;
    int coarsestSteps;
};

// Fehlberg with a tolerance nothing reaches never rejects: each step is one
// fifth-order Fehlberg step. Newton with 1e-13 solves each step to rounding.
const OrderCase orderCases[] = {
    {"euler", [] { return std::make_unique<Euler>(); }, 1, 64},
    {"heun", [] { return std::make_unique<Heun>(); }, 2, 32},
    {"midpoint", [] { return std::make_unique<Midpoint>(); }, 2, 32},
    {"rk4", [] { return std::make_unique<RungeKutta4>(); }, 4, 16},
    {"rk45 without rejections", [] { return std::make_unique<RungeKuttaFehlberg45>(1e300); }, 5, 32},
    // The first step has order 1 and its local error dominates the whole run.
    {"adams-bashforth", [] { return std::make_unique<AdamsBashforth>(); }, 2, 64},
    {"backward-euler-implicit", [] { return std::make_unique<BackwardEuler_Implicit>(); }, 1, 64},
    {"trapezoid-implicit", [] { return std::make_unique<Trapezoid_Implicit>(); }, 2, 32},
    {"backward-euler-newton", [] { return std::make_unique<BackwardEuler_Newton>(1e-13); }, 1, 64},
    {"trapezoid-newton", [] { return std::make_unique<Trapezoid_Newton>(1e-13); }, 2, 32},
};

TEST(Convergence, GlobalErrorFallsWithTheMethodsOrder)
{
    for (const auto& c : orderCases) {
        SCOPED_TRACE(c.name);
        double previous = 0;
        for (int refinement = 0; refinement < 3; ++refinement) {
            auto method = c.make();
            const double error = endError(*method, c.coarsestSteps << refinement);
            if (refinement > 0) {
                EXPECT_NEAR(std::log2(previous / error), c.order, 0.2)
                    << "errors " << previous << " and " << error;
            }
            previous = error;
        }
    }
}

} // namespace
