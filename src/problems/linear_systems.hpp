#pragma once

#include "problems/initial_value_problem.hpp"

#include <string>

// Two systems with closed-form solutions, compiled, for tests and
// benchmarks of the paths that carry several variables.

// y'' = -y + cos t as y' = v, v' = -y + cos t, from (1, 0): resonance, so the
// solution y = cos t + t sin t / 2, v = (t cos t - sin t) / 2 grows with t;
// f depends on t, and its Jacobian [[0, 1], [-1, 0]] is constant.
class ForcedOscillator final : public InitialValueProblem {
public:
    std::string name() const override { return "forced-oscillator"; }
    std::size_t dimension() const override { return 2; }
    std::vector<std::string> variableNames() const override { return {"y", "v"}; }
    State start() const override;
    void f(const State& x, double t, State& slope) const override;
    void jacobian(const State& x, double t, Jacobian& dfdx) const override;
    void timeDerivative(const State& x, double t, State& out) const override;
    void reference(double t, State& out) const override;
    double t0() const override { return 0; }
    double tn() const override { return 10; }
    double dt() const override { return 0.1; }
};

// x' = A (x - s(t)) + s'(t) with s(t) = (sin t, cos t) and A = [[-1, 1],
// [0, lambda]]: every solution is drawn to s(t), the second variable at the
// rate lambda, so for lambda = -1000 it is stiff; from x0 = s(0) = (0, 1)
// the solution is s(t) itself.
class StiffLinearSystem final : public InitialValueProblem {
public:
    explicit StiffLinearSystem(double lambda = -1000) : lambda(lambda) {}
    std::string name() const override { return "stiff-linear"; }
    std::size_t dimension() const override { return 2; }
    std::vector<std::string> variableNames() const override { return {"u", "w"}; }
    State start() const override;
    void f(const State& x, double t, State& slope) const override;
    void jacobian(const State& x, double t, Jacobian& dfdx) const override;
    void timeDerivative(const State& x, double t, State& out) const override;
    void reference(double t, State& out) const override;
    double t0() const override { return 0; }
    double tn() const override { return 3; }
    double dt() const override { return 0.05; }

    const double lambda;
};
