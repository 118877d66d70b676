#pragma once

#include "problems/problem_case.hpp"

#include <span>

// The built-in problems, in the order a plain run takes them: spiral, sine,
// tangent, exp, exp_-15. Each reference x(t) is a formula of its own (the
// study checks whether it solves the problem).
std::span<const ProblemCase> builtinProblems();
