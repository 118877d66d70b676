#pragma once

#include "methods/roster.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/problem_case.hpp"
#include "study/study_results.hpp"
#include "study/true_solution.hpp"
#include "work/problem_work.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One problem's study as work: a part per studied method, then the table of
// runs, the chart script, the charts and the report.
class StudyWork final : public ProblemWork {
public:
    // The study of the problem with the studied entries (see studiedEntries).
    // Untimed, it writes neither the time table nor its chart.
    StudyWork(const ProblemCase& problemCase, std::vector<const RosterEntry*> entries, double toleranceRatio = 1,
              bool timed = true);

    std::size_t partCount() const override { return entries.size(); }
    double partCost(std::size_t part) const override;
    void runPart(std::size_t part, bool buffered) override;
    std::string partReports(std::size_t) const override { return {}; }
    bool finish(Console& console) override;
    std::vector<std::string> outputNames() const override;
    // The problem's study, once finished.
    const ProblemStudy* result() const { return finished ? &*finished : nullptr; }

private:
    const TrueSolution& trueSolution();

    const InitialValueProblem& problem() const { return *problemCase.problem; }

    const ProblemCase problemCase;
    std::vector<const RosterEntry*> entries;
    double toleranceRatio;
    bool timed;
    std::vector<bool> iterates;  // within a step, for partCost
    // Made by the first part that needs it; the others wait for it.
    std::once_flag truthMade;
    std::unique_ptr<TrueSolution> truth;
    std::vector<MethodStudy> methods;
    std::optional<ProblemStudy> finished;
};
