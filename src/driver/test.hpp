#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

inline constexpr std::size_t rosterSize = 13;
using Roster = std::array<std::unique_ptr<Integrator>, rosterSize>;

// A fresh set of every method under comparison, in the order of the charts' legends.
Roster makeRoster();

// Writes the problem's ten-line plot script for the roster's logs and returns
// its name; throws RunFailure if it cannot be written.
std::string writePlotScript(const Problem& problem, const Roster& roster);

// Writes text as the whole content of fileName, put in place only once
// complete; throws RunFailure naming the file as what ("plot script").
void writeWholeFile(const std::string& fileName, const std::string& text, const std::string& what);

// One problem's comparison: every method's logs, the plot script, and gnuplot's charts.
class Test {
public:
    explicit Test(const Problem* problem) : problem(problem) {}

    // Returns false when gnuplot failed or a chart is missing (both already
    // reported); throws RunFailure for a failure that ends the program.
    bool run();

private:
    const Problem* problem;
};
