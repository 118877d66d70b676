#pragma once

#include "integration/integrator.hpp"

// Adaptive Runge-Kutta-Fehlberg 4(5). Each step first tries the full dt and
// halves the sub-step until the difference of the embedded fourth- and
// fifth-order values is below |tolerance|; the fifth-order value is kept.
class RungeKuttaFehlberg45 final : public Integrator {
public:
    explicit RungeKuttaFehlberg45(double tolerance) : tolerance(tolerance) {}

    std::string logName() const override;
    void integrate() override;
    // One trial sub-step of length h: on acceptance stores the new x and returns
    // true; on rejection changes nothing. Never changes t.
    virtual bool integrateAttempt(double h);

    const double tolerance;
};
