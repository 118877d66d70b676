#pragma once

#include <cmath>

// A dual number: a value and its derivative along one direction, for
// forward-mode automatic differentiation of an expression. The value is
// computed by exactly the operations plain double arithmetic would use, so
// it has the same bits; the derivative follows by the chain rule, exact up
// to the rounding of its own few operations.
//
// A term whose slope is 0 adds 0 to a derivative, whatever the factor that
// slope would be multiplied by: sqrt(1 - t^2) does not depend on x, so it
// adds nothing to df/dx at t = 1 either, where its own derivative is
// infinite and 0 times that factor would make df/dx NaN.
//
// Boost.Math's autodiff would do the same job, but its pow(x, 2) at x = 0
// gives NaN for the value and the derivative alike (it goes through log x),
// and x^2 at 0 is where Newton's method starts on many problems.
struct Dual {
    double value = 0;
    double slope = 0;

    Dual() = default;
    // A constant: its derivative is 0.
    explicit Dual(double value) : value(value) {}
    Dual(double value, double slope) : value(value), slope(slope) {}
};

// slope times factor, or 0 where the slope is 0 (the factor may be infinite).
inline double scaled(double slope, double factor)
{
    return slope == 0 ? 0.0 : slope * factor;
}
// slope divided by divisor, or 0 where the slope is 0 (the divisor may be 0).
inline double divided(double slope, double divisor)
{
    return slope == 0 ? 0.0 : slope / divisor;
}

inline Dual operator-(const Dual& a) { return {-a.value, -a.slope}; }
inline Dual operator+(const Dual& a, const Dual& b) { return {a.value + b.value, a.slope + b.slope}; }
inline Dual operator-(const Dual& a, const Dual& b) { return {a.value - b.value, a.slope - b.slope}; }
// The term a b' of (a b)' is 0 where a is 0 with a finite slope and b is
// finite, whatever b' is: (a b)(s) / s = (a(s) / s) b(s) tends to a' b. So
// x sqrt(t) at x = 0 has df/dt = 0, not 0 times infinity.
inline double productTerm(const Dual& a, const Dual& b)
{
    return a.value == 0 && std::isfinite(a.slope) && std::isfinite(b.value) ? 0.0 : scaled(b.slope, a.value);
}
inline Dual operator*(const Dual& a, const Dual& b)
{
    return {a.value * b.value, productTerm(b, a) + productTerm(a, b)};
}
// (a' - q b') / b, where the term q b' is left out when b' is 0: q may be
// infinite there (1 / t at t = 0).
inline Dual operator/(const Dual& a, const Dual& b)
{
    const double quotient = a.value / b.value;
    if (b.slope == 0) {
        return {quotient, divided(a.slope, b.value)};
    }
    return {quotient, (a.slope - quotient * b.slope) / b.value};
}

// b^e = exp(e log b): its derivative e b^(e-1) b' + b^e log(b) e', each term
// only where its factor moves, so that a constant exponent needs no
// logarithm of a base that may be 0 or negative.
inline Dual pow(const Dual& base, const Dual& exponent)
{
    const double value = std::pow(base.value, exponent.value);
    double slope = 0;
    if (base.slope != 0) {
        slope += exponent.value * std::pow(base.value, exponent.value - 1) * base.slope;
    }
    if (exponent.slope != 0) {
        slope += value * std::log(base.value) * exponent.slope;
    }
    return {value, slope};
}

// Each function's slope is g'(a) a', and 0 where a' is 0 (see above).
inline Dual sin(const Dual& a) { return {std::sin(a.value), scaled(a.slope, std::cos(a.value))}; }
inline Dual cos(const Dual& a) { return {std::cos(a.value), scaled(a.slope, -std::sin(a.value))}; }
inline Dual tan(const Dual& a)
{
    const double c = std::cos(a.value);
    return {std::tan(a.value), divided(a.slope, c * c)};
}
inline Dual asin(const Dual& a)
{
    return {std::asin(a.value), divided(a.slope, std::sqrt(1 - a.value * a.value))};
}
inline Dual acos(const Dual& a)
{
    return {std::acos(a.value), divided(-a.slope, std::sqrt(1 - a.value * a.value))};
}
inline Dual atan(const Dual& a) { return {std::atan(a.value), divided(a.slope, 1 + a.value * a.value)}; }
inline Dual sinh(const Dual& a) { return {std::sinh(a.value), scaled(a.slope, std::cosh(a.value))}; }
inline Dual cosh(const Dual& a) { return {std::cosh(a.value), scaled(a.slope, std::sinh(a.value))}; }
inline Dual tanh(const Dual& a)
{
    const double c = std::cosh(a.value);
    return {std::tanh(a.value), divided(a.slope, c * c)};
}
inline Dual exp(const Dual& a)
{
    const double value = std::exp(a.value);
    return {value, scaled(a.slope, value)};
}
inline Dual log(const Dual& a) { return {std::log(a.value), divided(a.slope, a.value)}; }
inline Dual sqrt(const Dual& a)
{
    const double root = std::sqrt(a.value);
    return {root, divided(a.slope, 2 * root)};
}
inline Dual cbrt(const Dual& a)
{
    const double root = std::cbrt(a.value);
    return {root, divided(a.slope, 3 * (root * root))};
}
// At 0, where it has no derivative, the slope 0 is taken.
inline Dual abs(const Dual& a)
{
    return {std::fabs(a.value), a.value < 0 ? -a.slope : a.value > 0 ? a.slope : 0.0};
}
