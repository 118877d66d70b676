#pragma once

#include "expressions/expression.hpp"

// Partial derivatives of an expression at (x, t), exact to rounding: forward-mode
// automatic differentiation (dual numbers) over the same program, so they
// are the same bits on every run, unlike a finite difference or a derivative
// printed by a symbolic package.
double partialX(const Expression& expression, double x, double t);
double partialT(const Expression& expression, double x, double t);
