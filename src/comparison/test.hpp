#pragma once

#include "methods/roster.hpp"
#include "problems/problem.hpp"
#include "work/problem_work.hpp"

#include <cstddef>
#include <string>

// One problem's comparison: every method's logs, the plot script, gnuplot's
// charts and the results table, as work with a part per method of the roster.
class Test final : public ProblemWork {
public:
    explicit Test(const Problem& problem);

    std::size_t partCount() const override { return rosterSize; }
    double partCost(std::size_t part) const override;
    void runPart(std::size_t part, bool buffered) override;
    std::string partReports(std::size_t part) const override;
    // Returns false when gnuplot failed or a chart is missing (both reported).
    bool finish(Console& console) override;

private:
    const Problem& problem;
    Roster roster;
};
