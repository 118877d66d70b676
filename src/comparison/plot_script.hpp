#pragma once

#include "methods/roster.hpp"
#include "problems/problem.hpp"

#include <cstddef>
#include <span>
#include <string>

// The files of a problem's comparison besides the logs.
struct ComparisonFiles {
    std::string script;      // "plot-sine.script"
    std::string valueChart;  // "plot-sine.png"
    std::string errorChart;  // "plot-sine-err.png"
};
ComparisonFiles comparisonFiles(const std::string& problemName);

// Writes the problem's ten-line plot script for the roster's logs and returns
// its name; throws RunFailure if it cannot be written. The plain run's
// script: gnuplot's default look.
std::string writePlotScript(const Problem& problem, const Roster& roster);

// The same charts in the readable style (each method its own colour and
// point type, the legend below, names shown literally, labelled axes). The
// methods are the roster's at rosterIndices; the reference is drawn in the
// value chart only. Methods whose every error is 0 are left out of the error
// chart, whose log axis cannot show them, and its title says so.
std::string writeReadablePlotScript(const Problem& problem, const Roster& methods,
                                    std::span<const std::size_t> rosterIndices);
