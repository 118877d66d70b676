#pragma once

#include "methods/roster.hpp"
#include "problems/problem.hpp"

#include <string>

// Writes the problem's ten-line plot script for the roster's logs and returns
// its name; throws RunFailure if it cannot be written.
std::string writePlotScript(const Problem& problem, const Roster& roster);
