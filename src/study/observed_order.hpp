#pragma once

#include "study/study_results.hpp"

#include <vector>

// The rule for an observed order: the least-squares slope of log error
// against log h over the finest fitWindow consecutive runs whose errors all
// lie above the rounding floor and fall by at least a factor √2 with each
// halving of h (where rounding takes over, the error stops falling); if no
// such window exists, the same with one run fewer, down to two.
inline constexpr int fitWindow = 4;
ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor);
