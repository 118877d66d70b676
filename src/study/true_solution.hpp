#pragma once

#include "problems/problem_case.hpp"
#include "truth/numerical_truth.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// x_true, against which the study measures errors: the problem's reference
// x(t) where that is a formula that solves the problem (checked by numbers,
// never by the name), otherwise a numerical truth: the problem's own where
// its reference is one, else one made for the study.
class TrueSolution {
public:
    explicit TrueSolution(const ProblemCase& problemCase);

    bool fromReference() const { return numerical == nullptr; }
    // The numerical truth's estimated error on [t0, tn]; 0 for a reference.
    double estimatedError() const;
    // How far x_true reaches: errors are measured up to here.
    double reach() const;
    // One line for the output, saying where x_true comes from.
    std::string description() const;

    // x_true at each time (NaN beyond its reach).
    std::vector<double> at(std::span<const double> times) const;
    double at(double time) const;

private:
    const Problem& problem;
    std::optional<std::string> referenceFailure;  // why the reference is not used
    std::shared_ptr<const NumericalTruth> numerical;
};
