#pragma once

#include "integration/integrator.hpp"

#include <Eigen/LU>

// Implicit one-step methods. Backward Euler solves y = x + h·f(y, t + h); the
// trapezoidal rule y = x + (h/2)·(f(x, t) + f(y, t + h)). Every step advances
// t by exactly dt.

// Backward Euler with the problem's own solver.
class BackwardEuler_Implicit final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
    bool solvesStepEquations() const override { return true; }

private:
    State next;
};

// The trapezoidal rule with the problem's own solver.
class Trapezoid_Implicit final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;
    bool solvesStepEquations() const override { return true; }

private:
    State next;
};

// What Newton's method on a step equation works in, kept from step to step
// so that a step allocates nothing: the iterate, f and the residual there,
// the Jacobian, the matrix I - w·∂f/∂x and its LU decomposition with partial
// pivoting, and the correction.
struct NewtonScratch {
    State iterate, slope, residual, correction, explicitTerm;
    Jacobian dfdx, matrix;
    Eigen::PartialPivLU<Jacobian> lu;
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

    // Bound on the size of one Newton correction, absolute (in every variable).
    const double tolerance;
    // Counted as the table's LU decompositions, for a system.
    bool decomposesMatrices() const override { return problem != nullptr && problem->dimension() > 1; }

private:
    NewtonScratch scratch;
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

    // Bound on the size of one Newton correction, absolute (in every variable).
    const double tolerance;
    // Counted as the table's LU decompositions, for a system.
    bool decomposesMatrices() const override { return problem != nullptr && problem->dimension() > 1; }

private:
    NewtonScratch scratch;
};
