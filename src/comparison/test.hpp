#pragma once

#include "comparison/comparison_result.hpp"
#include "comparison/method_run.hpp"
#include "comparison/plot_script.hpp"
#include "integration/step_reports.hpp"
#include "methods/roster.hpp"
#include "problems/problem_case.hpp"
#include "work/problem_work.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// How a comparison draws its charts (a system's are always readable).
enum class ChartStyle {
    plain,     // the plain run's ten-line script
    readable,  // each method its own colour and point type, the legend below
};

// One problem's comparison: every chosen method's logs, the plot script,
// gnuplot's charts and the results table, as work with a part per method.
class Test final : public ProblemWork {
public:
    // The whole roster in the plain style, as the plain run compares.
    explicit Test(const ProblemCase& problemCase);
    // Production families are made with these tolerances.
    Test(const ProblemCase& problemCase, std::vector<const RosterEntry*> entries, ChartStyle style,
         const Tolerances& tolerances = {});

    std::size_t partCount() const override { return entries.size(); }
    double partCost(std::size_t part) const override;
    void runPart(std::size_t part, bool buffered) override;
    std::string partReports(std::size_t part) const override;
    // Returns false when gnuplot failed or a chart is missing (both reported).
    bool finish(Console& console) override;
    std::vector<std::string> outputNames() const override;
    // The comparison's results, once finished.
    const ComparisonResult* result() const { return finished ? &*finished : nullptr; }

private:
    const InitialValueProblem& problem() const { return *problemCase.problem; }
    // The values of the runs that landed on t_end close to the values given
    // there; nothing where none did or none are given.
    std::optional<ValueRanges> trustedRanges() const;

    ProblemCase problemCase;
    std::vector<const RosterEntry*> entries;
    ChartStyle style;
    Tolerances tolerances;
    Roster roster;
    // Each part's finished run and step reports (each part writes only its own).
    std::vector<MethodRun> runs;
    std::vector<StepReports> reports;
    // A system's reference values, variable by variable, as its run went.
    std::optional<ValueRanges> referenceRanges;
    // Each run's values, variable by variable (each part writes only its
    // own): where the reference spans too little, the value panels span the
    // runs that end close to the values given at t_end.
    std::vector<ValueRanges> runRanges;
    std::optional<ComparisonResult> finished;
};
