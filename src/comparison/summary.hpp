#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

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
// holds, then a blank line.
std::string summaryTable(const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods,
                         ChartsDrawn charts = {});
