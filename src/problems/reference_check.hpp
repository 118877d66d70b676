#pragma once

#include "problems/initial_value_problem.hpp"

#include <optional>
#include <string>

// Whether the problem's reference x(t) solves its problem: it meets the start
// value, and its derivative (a central difference) equals f(x(t), t) at 64
// points across [t0, tn]. Decided by numbers alone, never by the name.
// Nothing when it does; otherwise where it fails, for a message:
// "x(0) = 1.5, not the start value 1", or "at t = 0.39 its slope is 0.5 but
// f(x(t), t) = 0.2". A system's reference is checked variable by variable:
// "v(0) = 1, not the start value 0", "at t = 0.39 the slope of v is 0.5 but
// f(x(t), t) gives v' = 0.2".
std::optional<std::string> referenceMismatch(const InitialValueProblem& problem);
