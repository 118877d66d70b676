/*
 * Gets each partial derivative by evaluating the expression once on dual numbers. The quantity
 * differentiated by starts with slope 1 and the others with slope 0; the slope of the result is
 * the derivative, and its value is dropped.
 */
#include "expressions/derivatives.hpp"

#include "expressions/dual.hpp"

double partialX(const Expression& expression, double x, double t)
{
    // For x * t at x = 3, t = 2 the inputs are (3, 1) and (2, 0), and the slope is 1 * 2 + 3 * 0 =
    // 2.
    return expression(Dual(x, 1.0), Dual(t)).slope;
}

double partialT(const Expression& expression, double x, double t)
{
    return expression(Dual(x), Dual(t, 1.0)).slope;
}

double partialVariable(const Expression& expression, const double* x, std::uint32_t slot, double t)
{
    // The reader builds a dual for each slot asked for, so no array of duals is needed.
    return expression
        .evaluate([x, slot](std::uint32_t i) { return Dual(x[i], i == slot ? 1.0 : 0.0); }, Dual(t))
        .slope;
}

double partialT(const Expression& expression, const double* x, double t)
{
    return expression.evaluate([x](std::uint32_t i) { return Dual(x[i]); }, Dual(t, 1.0)).slope;
}

long double partialVariable(const Expression& expression, const long double* x, std::uint32_t slot, long double t)
{
    using ExtendedDual = BasicDual<long double>;
    return expression
        .evaluate([x, slot](std::uint32_t i) { return ExtendedDual(x[i], i == slot ? 1.0L : 0.0L); }, ExtendedDual(t))
        .slope;
}

long double partialT(const Expression& expression, const long double* x, long double t)
{
    using ExtendedDual = BasicDual<long double>;
    return expression.evaluate([x](std::uint32_t i) { return ExtendedDual(x[i]); }, ExtendedDual(t, 1.0L)).slope;
}

long double partialX(const Expression& expression, long double x, long double t)
{
    using ExtendedDual = BasicDual<long double>;
    return expression(ExtendedDual(x, 1.0L), ExtendedDual(t)).slope;
}
