#pragma once

#include "study/study_results.hpp"

#include <vector>

// The rule for an observed order: the least-squares slope of log error
// against log h over the finest fitWindow consecutive runs whose errors were
// measured, lie above the rounding floor, and fall with each halving of h as
// an order's error does: the order each halving shows (log2 of the error's
// fall) at least minimumOrder and within orderSpread of their median. Where
// rounding takes over, the error stops falling at one order, and such runs
// are left out. If no such window exists, the same with one run fewer, down
// to two.
inline constexpr int fitWindow = 4;
inline constexpr double minimumOrder = 0.5;
inline constexpr double orderSpread = 0.25;
ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor);
