#pragma once

#include "work/console.hpp"

#include <cstddef>
#include <string>
#include <vector>

// One problem's share of a run, cut into parts that may run at the same time
// (its methods' runs) and a finish that needs them all (the script, the
// charts, the table). Run one at a time, in order, with a direct console, it
// is the program's exact sequence; run in parallel, its console buffers.
class ProblemWork {
public:
    virtual ~ProblemWork() = default;

    virtual std::size_t partCount() const = 0;
    // A guess at a part's share of the work, to start long parts first.
    virtual double partCost(std::size_t part) const = 0;
    // Runs one part; throws RunFailure for a failure that ends the program.
    // Where the console buffers, the part keeps its step reports to itself.
    virtual void runPart(std::size_t part, bool buffered) = 0;
    // The step reports a part kept, for the console in part order.
    virtual std::string partReports(std::size_t part) const = 0;
    // After every part: writes the rest of the problem's files and its lines.
    // Returns whether everything was written; throws RunFailure for a failure
    // that ends the program.
    virtual bool finish(Console& console) = 0;
    // The name of every file it writes, charts included.
    virtual std::vector<std::string> outputNames() const = 0;
};
