#pragma once

#include "comparison/method_run.hpp"
#include "methods/roster.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/state.hpp"

#include <array>
#include <optional>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The files of a problem's comparison besides the logs.
struct ComparisonFiles {
    std::string script;      // "plot-sine.script"
    std::string valueChart;  // "plot-sine.png"
    std::string errorChart;  // "plot-sine-err.png"
    // A system of two variables or more: "plot-vdp-phase.png".
    std::string phaseChart;
};
ComparisonFiles comparisonFiles(const std::string& problemName);

// Whether the problem has a phase-plane chart: two variables or more.
bool hasPhaseChart(const InitialValueProblem& problem);

// The charts a problem's comparison draws, in the order the table's heading
// names them: values and errors, and the phase plane where there is one.
std::vector<std::string> comparisonCharts(const InitialValueProblem& problem);

// Writes the problem's ten-line plot script for the roster's logs and returns
// its name; throws RunFailure if it cannot be written. The plain run's
// script: gnuplot's default look.
std::string writePlotScript(const InitialValueProblem& problem, std::span<const MethodRun> roster);

// The same charts in the readable style (each method its own colour and
// point type, the legend below, names shown literally, labelled axes). The
// methods are the roster's at rosterIndices; the reference is drawn in the
// value chart only. Methods whose every error is 0 are left out of the error
// chart, whose log axis cannot show them, and its title says so.
std::string writeReadablePlotScript(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                                    std::span<const std::size_t> rosterIndices);

// The range of each variable's values over a run's states (NaN values left
// out), for the axes of a system's charts.
struct ValueRanges {
    State lowest;
    State highest;
    // Whose values they are, for a chart's title.
    std::string source = "the reference's values";

    explicit ValueRanges(std::size_t dimension = 0);
    void include(const State& x);
};

// Whether a system's charts draw time on a log axis, where the problem does
// not say: the interval starts at or after 0 and reaches a million times past
// its first step (max(t0, dt)), where a linear axis would squeeze everything
// before the last millionth into its first pixel. States at t = 0 are then
// left out.
bool logTimeAxis(const InitialValueProblem& problem, std::optional<bool> asked = std::nullopt);

// A system's charts, always in the readable style: the values in one panel
// per variable (each axis spanning the reference's values of that variable,
// given its ranges), the error of the state as the problem measures it, and
// the phase plane of the variables at phase (by index). Returns the
// script's name; throws RunFailure if it cannot be written.
std::string writeSystemPlotScript(const InitialValueProblem& problem, std::span<const MethodRun> methods,
                                  std::span<const std::size_t> rosterIndices, const ValueRanges* referenceRanges,
                                  std::array<std::size_t, 2> phase, std::optional<bool> logTime = std::nullopt);
