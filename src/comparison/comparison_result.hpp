#pragma once

#include "comparison/method_run.hpp"
#include "problems/initial_value_problem.hpp"
#include "truth/numerical_truth.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A finished run and the errors a comparison states about it, each measured
// once, here.
struct ComparedRun {
    MethodRun run;
    // Its last logged state's error against the reference at that state's
    // time (a run ends on it); NaN where the reference has no value there.
    double lastError = std::numeric_limits<double>::quiet_NaN();
    // Its state at t_end against values given there, where the problem gives
    // them and the run has a state there.
    std::optional<double> endValuesError;
    // A production integrator's tolerances.
    std::optional<double> rtol, atol;
};

// One problem's comparison as every output renders it: the problem as run,
// each method's run with its errors, and what the reference is.
struct ComparisonResult {
    std::string name;
    bool system = false;
    std::vector<std::string> variables;
    State start;
    // The variables a large system's heading and logs name; empty: every one.
    std::vector<std::size_t> shown;
    double t0 = 0, tn = 0, dt = 0;
    ErrorMeasure measure = ErrorMeasure::absolute;
    // Whether its charts include the phase plane.
    bool phaseChart = false;
    std::vector<ComparedRun> runs;
    // Where the reference is a numerical truth: what it is, the error below
    // which it cannot tell a run's error from its own (0 for an exact one),
    // and how far it reaches (nothing: to the end).
    std::optional<std::string> truth;
    double truthResolution = 0;
    std::optional<double> truthReach;
    // Values given at t_end, against which each run's state there is measured.
    std::optional<State> endValues;
};

// Measures the runs' errors once: against the problem's reference (a
// numerical truth, where given, is it) and against the values at t_end.
ComparisonResult compareRuns(const InitialValueProblem& problem, std::span<const MethodRun> runs,
                             const NumericalTruth* truth = nullptr, const State* endValues = nullptr);
