#pragma once

#include "steppers/sparse_newton.hpp"

#include "integration/stepper.hpp"

#include <Eigen/LU>

// Implicit one-step methods. Backward Euler solves y = x + h·f(y, t + h); the
// trapezoidal rule y = x + (h/2)·(f(x, t) + f(y, t + h)). Every step advances
// t by exactly its step.

// What the fixed-point iteration on a step equation works in, kept from
// step to step: the last iterate, f there, and f at the step's start.
struct FixedPointScratch {
    State previous;
    State slope;
    State start;
};

// Backward Euler with the problem's own solver: a test problem's (a closed
// form among them), else fixed-point iteration on every variable at once.
class BackwardEuler_Implicit final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 1, .solvesStepEquations = true};
    BackwardEuler_Implicit() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    FixedPointScratch scratch;
};

// The trapezoidal rule, solved the same way.
class Trapezoid_Implicit final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 2, .solvesStepEquations = true};
    Trapezoid_Implicit() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    FixedPointScratch scratch;
};

// What Newton's method on a step equation works in, kept from step to step
// so that a step allocates nothing: the iterate, f and the residual there,
// the Jacobian, the matrix I - w·∂f/∂x and its LU decomposition with partial
// pivoting, and the correction.
struct NewtonScratch {
    State iterate, slope, residual, correction, explicitTerm;
    Jacobian dfdx, matrix;
    Eigen::PartialPivLU<Jacobian> lu;
    // For a problem that solvesSparse.
    SparseJacobian sparseDfdx;
    SparseNewton<double> sparseLu;
};

// Solves g(y) = ((y - f(y, tEnd) · w) - x) - e = 0 by Newton's method from
// y = x, with e the scratch's explicitTerm, into y. Reports the outcome as
// one line (headed by name) where reports are read, and counts the step as
// unsolved where no correction passed the tolerance. False where a
// derivative was not finite at an iterate (the evaluator halts the run).
bool solveByNewton(Evaluator& evaluator, NewtonScratch& scratch, const std::string& name, const State& x,
                   double tEnd, double weight, double tolerance, State& y);

// Backward Euler solved by Newton's method with ∂f/∂x; reports each step's
// convergence on standard error.
class BackwardEuler_Newton final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .needs = {.dfdx = true}, .order = 1,
                                         .solvesStepEquations = true, .decomposes = Decomposes::forSystems};
    explicit BackwardEuler_Newton(double tolerance);
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

    // Bound on the size of one Newton correction, absolute (in every variable).
    const double tolerance;

private:
    std::string label;  // its name, which heads its step reports
    NewtonScratch scratch;
};

// The trapezoidal rule solved by Newton's method with ∂f/∂x; reports each
// step's convergence on standard error.
class Trapezoid_Newton final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .needs = {.dfdx = true}, .order = 2,
                                         .solvesStepEquations = true, .decomposes = Decomposes::forSystems};
    explicit Trapezoid_Newton(double tolerance);
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

    // Bound on the size of one Newton correction, absolute (in every variable).
    const double tolerance;

private:
    std::string label;  // its name, which heads its step reports
    NewtonScratch scratch;
};
