#pragma once

#include "expressions/expression.hpp"

#include <cstdint>

// Partial derivatives of an expression at (x, t), exact to rounding: forward-mode
// automatic differentiation (dual numbers) over the same program, so they
// are the same bits on every run, unlike a finite difference or a derivative
// printed by a symbolic package.
double partialX(const Expression& expression, double x, double t);
double partialT(const Expression& expression, double x, double t);

// The same for an expression in several variables, at x[0], x[1], ...:
// ∂/∂x[slot], and ∂/∂t. One pass over the program each.
double partialVariable(const Expression& expression, const double* x, std::uint32_t slot, double t);
double partialT(const Expression& expression, const double* x, double t);
// The same in extended precision, for a numerical truth.
long double partialX(const Expression& expression, long double x, long double t);
long double partialVariable(const Expression& expression, const long double* x, std::uint32_t slot, long double t);
long double partialT(const Expression& expression, const long double* x, long double t);
