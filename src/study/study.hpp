#pragma once

#include "methods/roster.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/problem_case.hpp"
#include "study/study_results.hpp"
#include "study/true_solution.hpp"

#include <span>
#include <vector>

// The study's runs: how each method is varied and measured.

// The runs of one roster entry (for an adaptive family, its first entry). A
// production family's sweep has atol = toleranceRatio · rtol. Untimed, the
// runs' seconds stay 0 (for a benchmark of the runs themselves).
MethodStudy studyMethod(const InitialValueProblem& problem, const TrueSolution& truth, const RosterEntry& entry,
                        double toleranceRatio = 1, bool timed = true);

// The roster entries the study runs for the selected ones: every selected
// fixed-step one, and the first of each adaptive family with a selected
// member (the study sweeps its tolerance), in roster order.
std::vector<const RosterEntry*> studiedEntries(std::span<const RosterEntry* const> selected);

// The cheapest run to each error (ProblemStudy::cheapest) among these.
std::vector<CheapestRun> cheapestRuns(const std::vector<MethodStudy>& methods);

// Fits the orders and completes the problem's study from its methods' runs.
ProblemStudy assembleStudy(const InitialValueProblem& problem, const TrueSolution& truth, std::vector<MethodStudy> methods);

// The whole study of one problem, one studied entry after another.
ProblemStudy studyProblem(const ProblemCase& problemCase, std::span<const RosterEntry* const> entries,
                          double toleranceRatio = 1, bool timed = true);
