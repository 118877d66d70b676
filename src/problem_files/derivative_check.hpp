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

// The same for a system's written Jacobian, entry by entry: at the 33 times,
// at x0 moved by the same five multiples of max(1, |x0_i|) in every variable
// at once, at x0 with each variable alone moved by ±max(1, |x0_i|), and along
// the solution where there is one; each entry within 1e-9 of its sizes and of
// its own largest size. The first point where one differs: "at y = 0, v = -1,
// t = 0 its row 2, column 1 gives 5 but the exact d(v')/dy is -1".
std::optional<std::string> jacobianMismatch(const ExpressionProblem::Definition& definition);
