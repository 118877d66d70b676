#pragma once

#include "comparison/comparison_result.hpp"
#include "study/study_results.hpp"

#include <span>
#include <string>

// results.json: a run's results as the model holds them, every problem in
// the order given, for scripts (docs/results-json.md gives the schema). The
// same with any number of jobs, the study's seconds aside.

// A study's.
std::string resultsJson(std::span<const ProblemStudy* const> studies);
// A comparison's.
std::string resultsJson(std::span<const ComparisonResult* const> comparisons);

// The version of results.json's schema: raised whenever a field changes
// meaning or goes; new fields may come without it.
inline constexpr int resultsVersion = 1;
