#pragma once

#include "problems/problem.hpp"
#include "truth/numerical_truth.hpp"

// x' = cos t · x from x0 = 0. The reference sin t · e^(2t) is not the solution
// through 0 (that is 0 everywhere); the error logs measure the distance from it.
class SpiralProblem final : public Problem {
public:
    std::string name() const override;
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    // f in extended and in quad precision, for the study's numerical truth.
    long double dxdtExtended(long double x, long double t) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    double t0() const override;
    double tn() const override;
    double dt() const override;
};

// x' = cos t, solution sin t: f does not depend on x.
class SineProblem final : public Problem {
public:
    std::string name() const override;
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    // f in extended and in quad precision, for the study's numerical truth.
    long double dxdtExtended(long double x, long double t) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    double t0() const override;
    double tn() const override;
    double dt() const override;
};

// x' = tan x + 1 from x0 = 1, which blows up near x = π/2. Its reference is the
// constant -1, so every method's first logged error is 2.
class TangentProblem final : public Problem {
public:
    std::string name() const override;
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    // f in extended and in quad precision, for the study's numerical truth.
    long double dxdtExtended(long double x, long double t) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    double t0() const override;
    double tn() const override;
    double dt() const override;
};

// x' = x, solution e^t, growing to about e^100.
class ExponentProblem final : public Problem {
public:
    std::string name() const override;
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    // f in extended and in quad precision, for the study's numerical truth.
    long double dxdtExtended(long double x, long double t) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    double t0() const override;
    double tn() const override;
    double dt() const override;
};

// The stiff x' = λ · x with λ = -15, solution e^(λ t); its implicit steps have
// closed forms.
class ExponentDecayProblem final : public Problem {
public:
    std::string name() const override;
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    // f in extended and in quad precision, for the study's numerical truth.
    long double dxdtExtended(long double x, long double t) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    double t0() const override;
    double tn() const override;
    double dt() const override;
    // Closed forms: no evaluation of f, always solved.
    double implicitBackwardEuler(double x, double t, double dt, SolverEffort& effort) const override;
    double implicitTrapezoid(double x, double t, double dt, SolverEffort& effort) const override;
    using Problem::implicitBackwardEuler;
    using Problem::implicitTrapezoid;
};
