#pragma once

#include <cmath>

// A dual number: a value and its derivative along one direction, for
// forward-mode automatic differentiation of an expression, in double or long
// double. The value is computed by exactly the operations plain arithmetic
// in that type would use, so it has the same bits; the derivative follows by
// the chain rule, exact up to the rounding of its own few operations.
//
// A term whose slope is 0 adds 0 to a derivative, whatever the factor that
// slope would be multiplied by: sqrt(1 - t^2) does not depend on x, so it
// adds nothing to df/dx at t = 1 either, where its own derivative is
// infinite and 0 times that factor would make df/dx NaN.
//
// Boost.Math's autodiff would do the same job, but its pow(x, 2) at x = 0
// gives NaN for the value and the derivative alike (it goes through log x),
// and x^2 at 0 is where Newton's method starts on many problems.
template <class T>
struct BasicDual {
    T value = 0;
    T slope = 0;

    BasicDual() = default;
    // A constant: its derivative is 0.
    explicit BasicDual(T value) : value(value) {}
    BasicDual(T value, T slope) : value(value), slope(slope) {}
};
// In double, for the methods' ∂f/∂x and ∂f/∂t; in long double, for a numerical
// truth's ∂f/∂x in extended precision.
using Dual = BasicDual<double>;

// slope times factor, or 0 where the slope is 0 (the factor may be infinite).
template <class T>
T scaled(T slope, T factor)
{
    return slope == 0 ? T(0) : slope * factor;
}
// slope divided by divisor, or 0 where the slope is 0 (the divisor may be 0).
template <class T>
T divided(T slope, T divisor)
{
    return slope == 0 ? T(0) : slope / divisor;
}

template <class T>
BasicDual<T> operator-(const BasicDual<T>& a) { return {-a.value, -a.slope}; }
template <class T>
BasicDual<T> operator+(const BasicDual<T>& a, const BasicDual<T>& b) { return {a.value + b.value, a.slope + b.slope}; }
template <class T>
BasicDual<T> operator-(const BasicDual<T>& a, const BasicDual<T>& b) { return {a.value - b.value, a.slope - b.slope}; }
// The term a b' of (a b)' is 0 where a is 0 with a finite slope and b is
// finite, whatever b' is: (a b)(s) / s = (a(s) / s) b(s) tends to a' b. So
// x sqrt(t) at x = 0 has df/dt = 0, not 0 times infinity.
template <class T>
T productTerm(const BasicDual<T>& a, const BasicDual<T>& b)
{
    return a.value == 0 && std::isfinite(a.slope) && std::isfinite(b.value) ? T(0) : scaled(b.slope, a.value);
}
template <class T>
BasicDual<T> operator*(const BasicDual<T>& a, const BasicDual<T>& b)
{
    return {a.value * b.value, productTerm(b, a) + productTerm(a, b)};
}
// (a' - q b') / b, where the term q b' is left out when b' is 0: q may be
// infinite there (1 / t at t = 0).
template <class T>
BasicDual<T> operator/(const BasicDual<T>& a, const BasicDual<T>& b)
{
    const T quotient = a.value / b.value;
    if (b.slope == 0) {
        return {quotient, divided(a.slope, b.value)};
    }
    return {quotient, (a.slope - quotient * b.slope) / b.value};
}

// b^e = exp(e log b): its derivative e b^(e-1) b' + b^e log(b) e', each term
// only where its factor moves, so that a constant exponent needs no
// logarithm of a base that may be 0 or negative.
template <class T>
BasicDual<T> pow(const BasicDual<T>& base, const BasicDual<T>& exponent)
{
    const T value = std::pow(base.value, exponent.value);
    T slope = 0;
    if (base.slope != 0) {
        slope += exponent.value * std::pow(base.value, exponent.value - 1) * base.slope;
    }
    if (exponent.slope != 0) {
        slope += value * std::log(base.value) * exponent.slope;
    }
    return {value, slope};
}

// Each function's slope is g'(a) a', and 0 where a' is 0 (see above).
template <class T>
BasicDual<T> sin(const BasicDual<T>& a) { return {std::sin(a.value), scaled(a.slope, std::cos(a.value))}; }
template <class T>
BasicDual<T> cos(const BasicDual<T>& a) { return {std::cos(a.value), scaled(a.slope, -std::sin(a.value))}; }
template <class T>
BasicDual<T> tan(const BasicDual<T>& a)
{
    const T c = std::cos(a.value);
    return {std::tan(a.value), divided(a.slope, c * c)};
}
template <class T>
BasicDual<T> asin(const BasicDual<T>& a)
{
    return {std::asin(a.value), divided(a.slope, std::sqrt(1 - a.value * a.value))};
}
template <class T>
BasicDual<T> acos(const BasicDual<T>& a)
{
    return {std::acos(a.value), divided(-a.slope, std::sqrt(1 - a.value * a.value))};
}
template <class T>
BasicDual<T> atan(const BasicDual<T>& a) { return {std::atan(a.value), divided(a.slope, 1 + a.value * a.value)}; }
template <class T>
BasicDual<T> sinh(const BasicDual<T>& a) { return {std::sinh(a.value), scaled(a.slope, std::cosh(a.value))}; }
template <class T>
BasicDual<T> cosh(const BasicDual<T>& a) { return {std::cosh(a.value), scaled(a.slope, std::sinh(a.value))}; }
template <class T>
BasicDual<T> tanh(const BasicDual<T>& a)
{
    const T c = std::cosh(a.value);
    return {std::tanh(a.value), divided(a.slope, c * c)};
}
template <class T>
BasicDual<T> exp(const BasicDual<T>& a)
{
    const T value = std::exp(a.value);
    return {value, scaled(a.slope, value)};
}
template <class T>
BasicDual<T> log(const BasicDual<T>& a) { return {std::log(a.value), divided(a.slope, a.value)}; }
template <class T>
BasicDual<T> sqrt(const BasicDual<T>& a)
{
    const T root = std::sqrt(a.value);
    return {root, divided(a.slope, 2 * root)};
}
template <class T>
BasicDual<T> cbrt(const BasicDual<T>& a)
{
    const T root = std::cbrt(a.value);
    return {root, divided(a.slope, 3 * (root * root))};
}
// At 0, where it has no derivative, the slope 0 is taken.
template <class T>
BasicDual<T> abs(const BasicDual<T>& a)
{
    return {std::fabs(a.value), a.value < 0 ? -a.slope : a.value > 0 ? a.slope : T(0)};
}
