/*
 * Evaluates two linear systems of two variables and their exact solutions, with each formula
 * written out by hand. A system's f, its two derivatives and its reference all describe one
 * equation, so a change to one must be carried into the others.
 */
#include "problems/linear_systems.hpp"

#include <cmath>

State ForcedOscillator::start() const
{
    State x(2);
    x << 1.0, 0.0;
    return x;
}

void ForcedOscillator::f(const State& x, double t, State& slope) const
{
    slope[0] = x[1];
    slope[1] = -x[0] + std::cos(t);
}

void ForcedOscillator::jacobian(const State&, double, Jacobian& dfdx) const
{
    dfdx << 0.0, 1.0, -1.0, 0.0;
}

void ForcedOscillator::timeDerivative(const State&, double t, State& out) const
{
    out[0] = 0.0;
    out[1] = -std::sin(t);
}

void ForcedOscillator::reference(double t, State& out) const
{
    out[0] = std::cos(t) + t * std::sin(t) / 2;
    out[1] = (t * std::cos(t) - std::sin(t)) / 2;
}

State StiffLinearSystem::start() const
{
    State x(2);
    x << 0.0, 1.0;
    return x;
}

void StiffLinearSystem::f(const State& x, double t, State& slope) const
{
    // Distances from the solution s(t): on it both are 0, and the slope reduces to s'(t) = (cos t,
    // -sin t). At t = 0 from (0, 1) that is (1, 0).
    const double u = x[0] - std::sin(t);
    const double w = x[1] - std::cos(t);
    slope[0] = -u + w + std::cos(t);
    slope[1] = lambda * w - std::sin(t);
}

void StiffLinearSystem::jacobian(const State&, double, Jacobian& dfdx) const
{
    dfdx << -1.0, 1.0, 0.0, lambda;
}

void StiffLinearSystem::timeDerivative(const State&, double t, State& out) const
{
    // ∂/∂t of -(u - sin t) + (w - cos t) + cos t and of lambda (w - cos t) - sin t.
    out[0] = std::cos(t);  // cos t + sin t - sin t
    out[1] = lambda * std::sin(t) - std::cos(t);
}

void StiffLinearSystem::reference(double t, State& out) const
{
    out[0] = std::sin(t);
    out[1] = std::cos(t);
}
