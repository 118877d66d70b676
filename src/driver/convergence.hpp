#pragma once

#include "driver/problem_work.hpp"
#include "driver/roster.hpp"
#include "driver/true_solution.hpp"
#include "problems/problem.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The convergence and work-precision study: every method of the roster but
// the reference, the fixed-step ones at steps dt·2^-k for k = 0 … 10, the
// adaptive ones at the problem's dt with tolerances 1, 1e-1, … 1e-12, each
// run measured against x_true.

inline constexpr int studyRefinements = 10;
inline constexpr int studyToleranceExponents = 12;

// A value a log axis can show: positive and finite.
inline bool drawableOnLogAxis(double value)
{
    return value > 0 && value < std::numeric_limits<double>::infinity();
}

// One run of the study.
struct StudyRun {
    double h;
    std::optional<double> tolerance;  // adaptive runs only
    long steps;
    long fEvaluations;     // the problem's own solvers included
    long dfdxEvaluations;
    long unsolvedSteps;
    // Largest |x - x_true(t)| over the states after the first with t <= tn
    // (the state past the end lies outside the interval).
    double error;
};

// What a fitted order rests on: the runs k = first … last (h = dt·2^-k).
struct ObservedOrder {
    std::optional<double> slope;  // of log error against log h
    int first = 0;
    int last = -1;
};

// All runs of one method (or of one adaptive family) on one problem.
struct MethodStudy {
    std::string name;  // the log name, or the adaptive family's ("rk45")
    Stepping stepping;
    int expectedOrder;
    bool usesPartialDerivative;
    bool solvesStepEquations;
    std::vector<StudyRun> runs;  // coarsest first
    ObservedOrder order;         // fixed-step methods only

    // Every run's error is 0.
    bool exact() const
    {
        return std::all_of(runs.begin(), runs.end(), [](const StudyRun& run) { return run.error == 0; });
    }
};

struct ProblemStudy {
    std::string name;
    double t0, tn, dt, x0;
    std::string truth;  // where x_true comes from
    std::optional<double> truthError;  // a numerical x_true's estimated error
    // Errors at or below this are rounding, not the method's: 1000 times the
    // double spacing at the solution's largest size on [t0, tn].
    double roundingFloor;
    std::vector<MethodStudy> methods;
};

// The runs of one roster entry (for an adaptive family, its first entry).
MethodStudy studyMethod(const Problem& problem, const TrueSolution& truth, const RosterEntry& entry);

// The roster entries the study runs: every fixed-step one and the first of
// each adaptive family, in roster order.
std::vector<const RosterEntry*> studiedEntries();

// Fits the orders and completes the problem's study from its methods' runs.
ProblemStudy assembleStudy(const Problem& problem, const TrueSolution& truth, std::vector<MethodStudy> methods);

// The whole study of one problem, one method after another.
ProblemStudy studyProblem(const Problem& problem);

// The rule for an observed order: the least-squares slope of log error
// against log h over the finest fitWindow consecutive runs whose errors all
// lie above the rounding floor and fall by at least a factor √2 with each
// halving of h (where rounding takes over, the error stops falling); if no
// such window exists, the same with one run fewer, down to two.
inline constexpr int fitWindow = 4;
ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor);

// The file contents the study writes for a problem.
std::string studyTable(const ProblemStudy& study);  // convergence-<problem>.tsv
std::string studyScript(const ProblemStudy& study); // convergence-<problem>.script

// Which of the study's two charts were drawn.
struct StudyChartsDrawn {
    bool convergence = true;
    bool work = true;
};

// The problem's section of standard output: orders, finest runs, notes.
std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts = {});

// One problem's study as work: a part per studied method.
class StudyWork final : public ProblemWork {
public:
    explicit StudyWork(const Problem& problem);

    std::size_t partCount() const override { return entries.size(); }
    double partCost(std::size_t part) const override;
    void runPart(std::size_t part, bool buffered) override;
    std::string partReports(std::size_t) const override { return {}; }
    bool finish(Console& console) override;

private:
    const TrueSolution& trueSolution();

    const Problem& problem;
    std::vector<const RosterEntry*> entries;
    std::vector<bool> iterates;  // within a step, for partCost
    // Made by the first part that needs it; the others wait for it.
    std::once_flag truthMade;
    std::unique_ptr<TrueSolution> truth;
    std::vector<MethodStudy> methods;
};
