#pragma once

#include "study/study_results.hpp"

#include <span>
#include <string>

// results.json of a study: every problem's study as the model holds it, in
// the order given, for scripts (docs/results-json.md gives the schema). The
// same with any number of jobs, the runs' seconds aside.
std::string studyResultsJson(std::span<const ProblemStudy* const> studies);

// The version of results.json's schema: raised whenever a field changes
// meaning or goes; new fields may come without it.
inline constexpr int resultsVersion = 1;
