#pragma once

#include "integration/integrator.hpp"

// The explicit one-step methods: each step uses the state at its start alone
// and advances t by exactly dt.

// Forward Euler, order 1: one evaluation of f per step.
class Euler final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;

private:
    State slope;
};

// Heun's method (explicit trapezoid), order 2: two evaluations per step.
class Heun final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;

private:
    State slope, predictor, endSlope;
};

// Explicit midpoint method, order 2: two evaluations per step.
class Midpoint final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;

private:
    State k, middle, slope;
};

// Classical Runge-Kutta, order 4: four evaluations per step.
class RungeKutta4 final : public Integrator {
public:
    std::string logName() const override;
    void integrate() override;

private:
    State k1, k2, k3, k4, stage;
};
