#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

#include <cstdio>
#include <memory>
#include <span>

// Writes one problem's results table to out: a heading with the problem and
// its charts, then a row per method with what its run summary holds. Flushes
// out, so the table stands in order with the step reports on standard error.
void printSummary(std::FILE* out, const Problem& problem, std::span<const std::unique_ptr<Integrator>> methods);
