#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"
#include "truth/numerical_truth.hpp"

#include <memory>
#include <span>
#include <string>

// Which of a problem's two charts gnuplot drew.
struct ChartsDrawn {
    bool values = true;
    bool errors = true;
};

// One problem's results table: a heading with the problem and its charts (or
// that a chart is missing), then a row per method with what its run summary
// holds, a line for each method that blew up, and a blank line. Where the
// reference is a numerical truth, errors too small for it to tell are shown
// as "<" and a bound, and a line says what the truth is. With all counts,
// it has the columns of the production integrators too: rejected attempts,
// df/dt evaluations and LU decompositions ("-" where they do not apply).
std::string summaryTable(const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods,
                         ChartsDrawn charts = {}, const NumericalTruth* truth = nullptr, bool allCounts = false);
