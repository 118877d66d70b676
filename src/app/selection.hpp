#pragma once

#include "app/command_line.hpp"
#include "methods/roster.hpp"
#include "problem_files/expression_problem.hpp"
#include "problems/problem_case.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What a run takes from its command line: the problems, from the built-in
// ones and from problem files, and the methods.
struct Selection {
    std::vector<ProblemCase> problems;
    std::vector<std::unique_ptr<ExpressionProblem>> fromFiles;  // the problems' owner
    // Lines for standard error before the run: written derivatives and
    // solutions that fail their checks.
    std::vector<std::string> notes;
    std::vector<const RosterEntry*> methods;  // the reference first
    // The production integrators' tolerances as the command line sets them:
    // rtol (1e-6 where it sets none), atol, and atol / rtol.
    double relativeTolerance = defaultTolerance;
    std::optional<double> absoluteTolerance;
    std::optional<double> toleranceRatio;

    // atol / rtol for the problem: the command line's, else the problem's,
    // else 1.
    double ratioFor(const ProblemCase& problem) const;
    // A comparison's tolerances for the problem: rtol, and atol as given,
    // else ratioFor · rtol.
    Tolerances tolerancesFor(const ProblemCase& problem) const;
    // Problems or methods were chosen: the comparison's charts are readable.
    bool chosen = false;
};

// A choice that cannot be made: an unknown problem or method, a problem file
// that cannot be used. The text is the one line to report; the status is 2.
class SelectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads every problem file named and checks every name; throws
// SelectionError before anything is written.
Selection selectRun(const Options& options);

// The text of --list: the built-in problems and the methods, one line each.
std::string listing();
