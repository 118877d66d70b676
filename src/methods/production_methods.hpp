#pragma once

#include "integration/stepper.hpp"

#include <memory>
#include <string>

// The integrators people choose for real work, from Boost.Odeint: embedded
// Runge-Kutta pairs with step-size control (Dormand-Prince 5(4), Cash-Karp
// 5(4), Fehlberg 7(8)), Bulirsch-Stoer extrapolation, and Rosenbrock's
// method for stiff problems. Each is used through its stepper's interface
// (one attempt at a time), so that the driver keeps its rules: every
// accepted state logged, blow-ups, stalls and the step limit. f, ∂f/∂x and
// ∂f/∂t reach them only through the evaluator's counting forwarders; every
// attempt the control refuses is counted.

// A production integrator's tolerances where none are set.
inline constexpr double defaultTolerance = 1e-6;

// A production integrator's tolerances on each step's error estimate: relative
// to |x| (and h·|x'|, as Odeint weighs them), and absolute.
struct Tolerances {
    double relative = defaultTolerance;
    double absolute = defaultTolerance;
};

// How a log name carries the tolerances: "_1e-06" where they are equal,
// "_r1e-06_a1e-09" where they differ; with up to twelve significant digits
// ("_1.0000001e-06").
std::string toleranceName(const Tolerances& tolerances);

// A production integrator: its log name is its family's and its tolerances';
// its first attempt is the problem's step, and the driver cuts its last step
// to land on the end time exactly.
class ProductionStepper : public Stepper {
public:
    ProductionStepper(const Capabilities& capabilities, std::string family, Tolerances tolerances)
        : Stepper(capabilities), family(std::move(family)), tolerances(tolerances)
    {
    }

    std::string name() const override { return family + toleranceName(tolerances); }

    // One step of h from (t, x) without control (to measure the stepper's
    // order), after begin.
    virtual void fixedStep(const State& x, double t, double h, State& next) = 0;

    const std::string family;
    const Tolerances tolerances;
};

// The families, by name: dopri5, cash-karp54, fehlberg78, bulirsch-stoer, rosenbrock4.
std::unique_ptr<ProductionStepper> makeDopri5(Tolerances tolerances);
std::unique_ptr<ProductionStepper> makeCashKarp54(Tolerances tolerances);
std::unique_ptr<ProductionStepper> makeFehlberg78(Tolerances tolerances);
std::unique_ptr<ProductionStepper> makeBulirschStoer(Tolerances tolerances);
std::unique_ptr<ProductionStepper> makeRosenbrock4(Tolerances tolerances);
