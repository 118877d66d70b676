#pragma once

#include "comparison/comparison_result.hpp"
#include "comparison/method_run.hpp"
#include "problems/initial_value_problem.hpp"
#include "truth/numerical_truth.hpp"

#include <memory>
#include <span>
#include <string>

// Which of a problem's charts gnuplot drew (the phase plane: a system's).
struct ChartsDrawn {
    bool values = true;
    bool errors = true;
    bool phase = true;
};

// One problem's results table: a heading with the problem and its charts (or
// that a chart is missing), then a row per method with what its run summary
// holds, a line for each method that blew up, and a blank line. Where the
// reference is a numerical truth, errors too small for it to tell are shown
// as "<" and a bound, and a line says what the truth is. With all counts,
// it has the columns of the production integrators too: rejected attempts,
// df/dt evaluations and LU decompositions ("-" where they do not apply).
// A system's table has them all, and its heading names the variables, the
// start state and how the error is measured, with a note under the rows.
// Given values at t_end (endReference), a last column shows each run's error
// against them, measured as the problem measures errors, where the run's
// last state is at t_end exactly.
std::string summaryTable(const ComparisonResult& result, ChartsDrawn charts = {}, bool allCounts = false);
// The same of these runs, their errors measured here (compareRuns).
std::string summaryTable(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                         ChartsDrawn charts = {}, const NumericalTruth* truth = nullptr, bool allCounts = false,
                         const State* endReference = nullptr);
