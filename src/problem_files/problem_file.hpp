#pragma once

#include "problem_files/expression_problem.hpp"

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Problem files: TOML with one or more [[problem]] tables of exactly these
// keys: name, f, x0, t0, t_end, dt (required); dfdx, solution, constants,
// atol_ratio (optional); and for a system, variables (required), with
// jacobian, reference, error, phase and time_axis (optional), and for one
// written with families (u[1:N]) boundary and show. See
// docs/problem-files.md.

// Why a problem file cannot be used: one line that names the file and, where
// they are known, the line and column, the problem and the key.
class ProblemFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most steps of dt a problem from a file may have, unless raised: its
// comparison writes about 2.3 kB of logs per step.
inline constexpr double defaultStepLimit = 100'000;
// The most variables a system written out by name may have: its written
// Jacobian is checked at about 2n points, n^2 entries each.
inline constexpr std::size_t variableLimit = 100;
// The most variables of a system written with families (u[1:N]): each
// takes a few hundred bytes as read (its name, its f, start value and
// solution as programs), and its Jacobian is sparse.
inline constexpr std::size_t memberLimit = 1'000'000;
// The most variables a large system's logs and value chart show.
inline constexpr std::size_t shownLimit = 9;
// A file larger than this is not a problem file.
inline constexpr std::size_t problemFileSizeLimit = 1 << 20;

struct LoadedProblem {
    std::unique_ptr<ExpressionProblem> problem;
    // A written dfdx that is not f's derivative is still used, and a solution
    // that fails its check is still the reference: one line for each, saying
    // so, for standard error.
    std::vector<std::string> notes;
};

// How far t may stray from where a step of dt should take it, relative to
// dt: where doubles lie further apart near t, the steps would drift.
inline constexpr double stepRepresentation = 1e-6;

// What a run asks of a problem's step: how many steps of dt it may have,
// and how many times the run halves dt (the study: 10).
struct StepDemands {
    double stepLimit = defaultStepLimit;
    int halvings = 0;
};

// Reads every problem of the file at path, in file order. takenNames holds
// the names already in the run (built-in problems included) and receives the
// new ones. Throws ProblemFileError for anything wrong with the file.
std::vector<LoadedProblem> readProblemFile(const std::string& path, std::set<std::string>& takenNames,
                                           StepDemands demands = {});

// The same for a file's text, named path in messages.
std::vector<LoadedProblem> readProblemText(const std::string& text, const std::string& path,
                                           std::set<std::string>& takenNames, StepDemands demands = {});

// Whether name may name a problem: letters, digits, '.', '_', '+', '-',
// starting with a letter or a digit, at most 64 characters.
bool isAllowedProblemName(const std::string& name);
