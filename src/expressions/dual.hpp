#pragma once

#include <cmath>

// A dual number: a value and its derivative along one direction, for
// forward-mode automatic differentiation of an expression. The value is
// computed by exactly the operations plain double arithmetic would use, so
// it has the same bits; the derivative follows by the chain rule, exact up
// to the rounding of its own few operations.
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

inline Dual operator-(const Dual& a) { return {-a.value, -a.slope}; }
inline Dual operator+(const Dual& a, const Dual& b) { return {a.value + b.value, a.slope + b.slope}; }
inline Dual operator-(const Dual& a, const Dual& b) { return {a.value - b.value, a.slope - b.slope}; }
inline Dual operator*(const Dual& a, const Dual& b)
{
    return {a.value * b.value, a.slope * b.value + a.value * b.slope};
}
inline Dual operator/(const Dual& a, const Dual& b)
{
    const double quotient = a.value / b.value;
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

inline Dual sin(const Dual& a) { return {std::sin(a.value), std::cos(a.value) * a.slope}; }
inline Dual cos(const Dual& a) { return {std::cos(a.value), -std::sin(a.value) * a.slope}; }
inline Dual tan(const Dual& a)
{
    const double c = std::cos(a.value);
    return {std::tan(a.value), a.slope / (c * c)};
}
inline Dual asin(const Dual& a) { return {std::asin(a.value), a.slope / std::sqrt(1 - a.value * a.value)}; }
inline Dual acos(const Dual& a) { return {std::acos(a.value), -a.slope / std::sqrt(1 - a.value * a.value)}; }
inline Dual atan(const Dual& a) { return {std::atan(a.value), a.slope / (1 + a.value * a.value)}; }
inline Dual sinh(const Dual& a) { return {std::sinh(a.value), std::cosh(a.value) * a.slope}; }
inline Dual cosh(const Dual& a) { return {std::cosh(a.value), std::sinh(a.value) * a.slope}; }
inline Dual tanh(const Dual& a)
{
    const double c = std::cosh(a.value);
    return {std::tanh(a.value), a.slope / (c * c)};
}
inline Dual exp(const Dual& a)
{
    const double value = std::exp(a.value);
    return {value, value * a.slope};
}
inline Dual log(const Dual& a) { return {std::log(a.value), a.slope / a.value}; }
inline Dual sqrt(const Dual& a)
{
    const double root = std::sqrt(a.value);
    return {root, a.slope / (2 * root)};
}
// At 0, where it has no derivative, the slope 0 is taken.
inline Dual abs(const Dual& a)
{
    return {std::fabs(a.value), a.value < 0 ? -a.slope : a.value > 0 ? a.slope : 0.0};
}
