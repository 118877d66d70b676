#pragma once

#include "integration/integrator.hpp"
#include "problems/problem.hpp"

#include <array>
#include <cstddef>
#include <memory>

inline constexpr std::size_t rosterSize = 13;
using Roster = std::array<std::unique_ptr<Integrator>, rosterSize>;

// A fresh set of every method under comparison, in the order of the charts' legends.
Roster makeRoster();

// One problem's comparison: every method's logs, the plot script, and gnuplot's charts.
class Test {
public:
    explicit Test(const Problem* problem) : problem(problem) {}

    // Returns false when gnuplot failed (already reported); the other failures
    // end the program.
    bool run();

private:
    const Problem* problem;
};
