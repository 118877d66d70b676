#pragma once

#include "problem_files/expression_problem.hpp"

#include <optional>
#include <string>

// Whether a written dfdx is the derivative of f, as automatic differentiation
// of f gives it: compared at 33 times across [t0, t_end], at five values of x
// around x0 and, where there is a solution, at x(t); points where either is
// not finite are skipped. Nothing when they agree, or when no dfdx is written;
// otherwise the first point where they differ, for a message: "at x = 0,
// t = 0 it gives 5 but the exact df/dx is 1".
std::optional<std::string> derivativeMismatch(const ExpressionProblem::Definition& definition);
