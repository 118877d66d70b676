#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

#include <cstdio>
#include <memory>
#include <span>

// Which of a problem's two charts gnuplot drew.
struct ChartsDrawn {
    bool values = true;
    bool errors = true;
};

// Writes one problem's results table to out: a heading with the problem and
// its charts (or that a chart is missing), then a row per method with what
// its run summary holds. Flushes out, so the table stands in order with what
// goes to standard error.
void printSummary(std::FILE* out, const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods,
                  ChartsDrawn charts = {});
