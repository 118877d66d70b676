#pragma once

#include "problems/problem.hpp"

#include <span>

// The built-in problems, in the order a plain run takes them: spiral, sine,
// tangent, exp, exp_-15.
std::span<const Problem* const> builtinProblems();
