#pragma once

#include "problems/problem_case.hpp"
#include "problems/state.hpp"
#include "truth/numerical_truth.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// x_true, against which the study measures errors: the problem's reference
// x(t) where that is a formula that solves the problem (checked by numbers,
// never by the name), otherwise a numerical truth: the problem's own where
// its reference is one, else one made for the study. Errors are measured as
// the problem says (stateError with its errorMeasure). Where the numerical
// truth ends before tn (a stiff system, a chaotic one past its horizon) and
// the problem gives values at tn from elsewhere, each run's error is its
// error at tn against those alone.
class TrueSolution {
public:
    explicit TrueSolution(const ProblemCase& problemCase);

    bool fromReference() const { return numerical == nullptr; }
    ErrorMeasure measure() const { return errorMeasure; }
    // The numerical truth's estimated error on [t0, reach()] in the
    // problem's measure (largest over the variables, absolute or relative);
    // 0 for a reference.
    double estimatedError() const;
    // How far x_true reaches: errors are measured up to here.
    double reach() const;
    // One line for the output, saying where x_true comes from.
    std::string description() const;

    // x_true's first variable at each time (NaN beyond its reach): the
    // solution of a problem of one variable.
    std::vector<double> at(std::span<const double> times) const;
    double at(double time) const;
    // Every variable at time, into out (sized by the caller).
    void at(double time, State& out) const;

    // Runs are measured at tn alone, against endReference(): x_true ends
    // before tn and the problem gives its values there.
    bool endOnly() const;
    const std::optional<State>& endReference() const { return endValues; }
    // How far x_true at tn lies from the given values at tn, in the
    // problem's measure (relative to the given values); nothing where either
    // is missing.
    std::optional<double> endReferenceDistance() const;

private:
    const InitialValueProblem& problem;
    ErrorMeasure errorMeasure;
    std::optional<State> endValues;
    std::optional<std::string> referenceFailure;  // why the reference is not used
    bool noReference = false;                       // the problem gives none at all
    std::shared_ptr<const NumericalTruth> numerical;
};
