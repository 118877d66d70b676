#pragma once

#include "integration/integrator.hpp"

// Implicit one-step methods. Backward Euler solves y = x + h·f(y, t + h); the
// trapezoidal rule y = x + (h/2)·(f(x, t) + f(y, t + h)). Every step advances
// t by exactly dt.

// Backward Euler with the problem's own solver.
class BackwardEuler_Implicit final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
    bool solvesStepEquations() const override { return true; }
};

// The trapezoidal rule with the problem's own solver.
class Trapezoid_Implicit final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
    bool solvesStepEquations() const override { return true; }
};

// Backward Euler solved by Newton's method with ∂f/∂x; reports each step's
// convergence on standard error.
class BackwardEuler_Newton final : public Integrator {
public:
    explicit BackwardEuler_Newton(double tolerance) : tolerance(tolerance) {}
    std::string logName() const override;
    void integrate() override;
    bool usesPartialDerivative() const override { return true; }
    bool solvesStepEquations() const override { return true; }

    // Bound on the size of one Newton correction, absolute.
    const double tolerance;
};

// The trapezoidal rule solved by Newton's method with ∂f/∂x; reports each
// step's convergence on standard error.
class Trapezoid_Newton final : public Integrator {
public:
    explicit Trapezoid_Newton(double tolerance) : tolerance(tolerance) {}
    std::string logName() const override;
    void integrate() override;
    bool usesPartialDerivative() const override { return true; }
    bool solvesStepEquations() const override { return true; }

    // Bound on the size of one Newton correction, absolute.
    const double tolerance;
};
