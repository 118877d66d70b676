#pragma once

#include "integration/stepper.hpp"

// The explicit one-step methods: each step uses the state at its start alone
// and advances t by exactly its step.

// Forward Euler, order 1: one evaluation of f per step.
class Euler final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 1};
    Euler() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    State slope;
};

// Heun's method (explicit trapezoid), order 2: two evaluations per step.
class Heun final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 2};
    Heun() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    State slope, predictor, endSlope;
};

// Explicit midpoint method, order 2: two evaluations per step.
class Midpoint final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 2};
    Midpoint() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    State k, middle, slope;
};

// Classical Runge-Kutta, order 4: four evaluations per step.
class RungeKutta4 final : public Stepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::fixed, .order = 4};
    RungeKutta4() : Stepper(traits) {}
    std::string name() const override;
    Attempt attempt(const State& x, double t, double h, State& next) override;

private:
    State k1, k2, k3, k4, stage;
};
