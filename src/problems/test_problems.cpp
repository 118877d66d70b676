/*
 * Defines five scalar test equations x' = f(x, t), each with a reference curve, f in three
 * precisions, its derivatives and the interval and step to use. The methods depend on nothing but
 * their arguments and constants, so they can be called in any order. Except for sine, ddx_dtt
 * equals ddx_dxdt · dxdt + dfdt, so a change to f has to be carried into both precision variants
 * and the derivatives.
 */
#include "problems/test_problems.hpp"

#include "base/number_text.hpp"

#include <cmath>

// ---- spiral ----

std::string SpiralProblem::name() const { return "spiral"; }
double SpiralProblem::x(double t) const { return std::sin(t) * std::exp(t + t); }
double SpiralProblem::dxdt(double x, double t) const { return std::cos(t) * x; }
long double SpiralProblem::dxdtExtended(long double x, long double t) const { return std::cos(t) * x; }
Quad SpiralProblem::dxdtQuad(Quad x, Quad t) const { return cos(t) * x; }
double SpiralProblem::ddx_dxdt(double, double t) const { return std::cos(t); }
// The second derivative along a solution, by the chain rule: cos t · x' - sin t · x, with x' from
// dxdt. At t = 0 and x = 2 it is 2 · 1 - 0 = 2.
double SpiralProblem::ddx_dtt(double x, double t) const
{
    return dxdt(x, t) * std::cos(t) - std::sin(t) * x;
}
double SpiralProblem::dfdt(double x, double t) const { return -std::sin(t) * x; }
double SpiralProblem::x0() const { return 0.0; }
double SpiralProblem::t0() const { return 0.0; }
double SpiralProblem::tn() const { return 20.0; }
double SpiralProblem::dt() const { return 1.0; }

// ---- sine ----

std::string SineProblem::name() const { return "sine"; }
double SineProblem::x(double t) const { return std::sin(t); }
double SineProblem::dxdt(double, double t) const { return std::cos(t); }
long double SineProblem::dxdtExtended(long double, long double t) const { return std::cos(t); }
Quad SineProblem::dxdtQuad(Quad, Quad t) const { return cos(t); }
double SineProblem::ddx_dxdt(double, double) const { return 0.0; }
// Equals the true second derivative -sin t only on the reference solution.
double SineProblem::ddx_dtt(double x, double) const { return -x; }
double SineProblem::dfdt(double, double t) const { return -std::sin(t); }
double SineProblem::x0() const { return 0.0; }
double SineProblem::t0() const { return 0.0; }
double SineProblem::tn() const { return 100.0; }
double SineProblem::dt() const { return 1.0; }

// ---- tangent ----

std::string TangentProblem::name() const { return "tangent"; }
double TangentProblem::x(double) const { return -1.0; }
double TangentProblem::dxdt(double x, double) const { return std::tan(x) + 1.0; }
long double TangentProblem::dxdtExtended(long double x, long double) const { return std::tan(x) + 1.0L; }
Quad TangentProblem::dxdtQuad(Quad x, Quad) const { return tan(x) + 1; }
// The derivative of tan x, 1/cos² x: about 3.43 at x0 = 1, growing without bound towards π/2.
double TangentProblem::ddx_dxdt(double x, double) const
{
    return 1.0 / (std::cos(x) * std::cos(x));
}
double TangentProblem::ddx_dtt(double x, double t) const
{
    return dxdt(x, t) / (std::cos(x) * std::cos(x));
}
double TangentProblem::dfdt(double, double) const { return 0.0; }
double TangentProblem::x0() const { return 1.0; }
double TangentProblem::t0() const { return 1.0; }
// Ends short of the blow-up: the exact solution from x = 1 at t = 1 reaches π/2 at about t =
// 1.124.
double TangentProblem::tn() const { return 1.1; }
double TangentProblem::dt() const { return 0.025; }

// ---- exp ----

std::string ExponentProblem::name() const { return "exp"; }
double ExponentProblem::x(double t) const { return std::exp(t); }
double ExponentProblem::dxdt(double x, double) const { return x; }
long double ExponentProblem::dxdtExtended(long double x, long double) const { return x; }
Quad ExponentProblem::dxdtQuad(Quad x, Quad) const { return x; }
double ExponentProblem::ddx_dxdt(double, double) const { return 1.0; }
double ExponentProblem::ddx_dtt(double x, double) const { return x; }
double ExponentProblem::dfdt(double, double) const { return 0.0; }
double ExponentProblem::x0() const { return 1.0; }
double ExponentProblem::t0() const { return 0.0; }
double ExponentProblem::tn() const { return 100.0; }
double ExponentProblem::dt() const { return 0.5; }

// ---- exp decay ----

namespace {

// -15 is exact in double, so widening it to long double or Quad adds no error. The square below
// must change with it.
constexpr double decayRate = -15.0;                     // λ
constexpr double decayRateSquared = 225.0;              // λ², for x'' = λ² x

} // namespace

std::string ExponentDecayProblem::name() const { return "exp_" + numberText(decayRate); }
double ExponentDecayProblem::x(double t) const { return std::exp(t * decayRate); }
double ExponentDecayProblem::dxdt(double x, double) const { return x * decayRate; }
long double ExponentDecayProblem::dxdtExtended(long double x, long double) const { return x * decayRate; }
Quad ExponentDecayProblem::dxdtQuad(Quad x, Quad) const { return x * Quad(decayRate); }
double ExponentDecayProblem::ddx_dxdt(double, double) const { return decayRate; }
double ExponentDecayProblem::ddx_dtt(double x, double) const { return x * decayRateSquared; }
double ExponentDecayProblem::dfdt(double, double) const { return 0.0; }
double ExponentDecayProblem::x0() const { return 1.0; }
double ExponentDecayProblem::t0() const { return 0.0; }
double ExponentDecayProblem::tn() const { return 1.0; }
double ExponentDecayProblem::dt() const { return 0.125; }

// Both step equations are linear in the new value, so they are solved exactly.
double ExponentDecayProblem::implicitBackwardEuler(double x, double, double dt, SolverEffort&) const
{
    // From x_new = x + a · x_new. With dt = 0.125, a = -1.875 and x is divided by 2.875. The
    // negative rate keeps the divisor above 1 for a positive dt.
    const double a = dt * decayRate;
    return x / (1.0 - a);
}

double ExponentDecayProblem::implicitTrapezoid(double x, double, double dt, SolverEffort&) const
{
    // From x_new = x + a/2 · (x + x_new). With dt = 0.125 the factor is 0.125 / 3.875, about
    // 0.032; once dt exceeds 2/15, a + 2 is negative and the values alternate in sign.
    const double a = dt * decayRate;
    // Multiplied first and divided last: this order fixes the logs' last bits.
    return (a + 2.0) * x / (2.0 - a);
}
