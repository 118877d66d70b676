#pragma once

#include "methods/production_methods.hpp"

#include <memory>

// Radau IIA of order 5 (three stages, L-stable, stiffly accurate) with the
// simplified Newton iteration, error estimate and step-size control of
// Hairer and Wanner's RADAU5: the same code, in double, as the numerical
// truth of a stiff problem computes in extended precision. It needs ∂f/∂x,
// which it keeps from step to step where Newton converges fast; each new
// step size decomposes one real and one complex matrix. Dense output: the
// collocation polynomial of its last step gives the state anywhere on it.
class Radau5 : public ProductionStepper {
public:
    using ProductionStepper::ProductionStepper;
    // The state at s within the last accepted step, from its collocation
    // polynomial (order 3 between the steps' ends).
    virtual void denseOutput(double s, State& out) const = 0;
};

std::unique_ptr<Radau5> makeRadau5(Tolerances tolerances);
