#pragma once

#include "integration/integrator.hpp"

#include <memory>
#include <string>

// The integrators people choose for real work, from Boost.Odeint: embedded
// Runge-Kutta pairs with step-size control (Dormand-Prince 5(4), Cash-Karp
// 5(4), Fehlberg 7(8)), Bulirsch-Stoer extrapolation, and Rosenbrock's
// method for stiff problems. Each is used through its stepper's interface
// (one attempt at a time), so that the run loop keeps its rules: every
// accepted state logged, blow-ups, stalls and the step limit. f, ∂f/∂x and
// ∂f/∂t reach them only through the Integrator's counting forwarders; every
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
// its first attempt is the problem's step, and each call of integrate takes
// one accepted step, the last landing on the end time exactly.
class ProductionIntegrator : public Integrator {
public:
    ProductionIntegrator(std::string family, Tolerances tolerances);

    std::string logName() const override { return family + toleranceName(tolerances); }
    bool rejectsSteps() const override { return true; }
    bool landsOnEnd() const override { return true; }
    // Starts afresh: the same run twice gives the same bits.
    void run(const Problem* problem) override;
    void integrate() override;

    // One step of h from the current state without control (to measure the
    // stepper's order): x and t move on.
    virtual void fixedStep(double h) = 0;

    const std::string family;
    const Tolerances tolerances;

protected:
    // One attempt of the step tried from (t, x): on success x and t move on;
    // either way tried becomes the step to try next.
    virtual bool attempt(State& x, double& t, double& tried) = 0;
    // Back to the state of a new run (a stepper's remembered slopes, say).
    virtual void reset() = 0;

private:
    double next = 0;  // the step to try next
    State value;      // an attempt's state
};

// The families, by name: dopri5, cash-karp54, fehlberg78, bulirsch-stoer, rosenbrock4.
std::unique_ptr<ProductionIntegrator> makeDopri5(Tolerances tolerances);
std::unique_ptr<ProductionIntegrator> makeCashKarp54(Tolerances tolerances);
std::unique_ptr<ProductionIntegrator> makeFehlberg78(Tolerances tolerances);
std::unique_ptr<ProductionIntegrator> makeBulirschStoer(Tolerances tolerances);
std::unique_ptr<ProductionIntegrator> makeRosenbrock4(Tolerances tolerances);
