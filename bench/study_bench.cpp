// Where the convergence study's time goes: per problem, one benchmark for
// x_true (the numerical solutions where the problem's reference does not solve
// it, on the fixed-step methods' eleven grids), then one per studied method:
// its whole set of runs (eleven step sizes, or thirteen tolerances), measured
// against an x_true that already holds those grids, as in the study.
#include "methods/roster.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"
#include "study/true_solution.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The times of a fixed-step run at h = dt·2^-k after the first, up to tn.
std::vector<double> grid(const InitialValueProblem& problem, int k)
{
    std::vector<double> times;
    const double h = std::ldexp(problem.dt(), -k);
    for (double t = problem.t0() + h; t <= problem.tn(); t = t + h) {
        times.push_back(t);
    }
    return times;
}

void trueSolution(benchmark::State& state, const ProblemCase* problem)
{
    for (auto _ : state) {
        const TrueSolution truth(*problem);
        for (int k = 0; k <= studyRefinements; ++k) {
            benchmark::DoNotOptimize(truth.at(grid(*problem->problem, k)));
        }
    }
}

std::map<const InitialValueProblem*, std::unique_ptr<TrueSolution>> truths;

void studyOneMethod(benchmark::State& state, const InitialValueProblem* problem, const RosterEntry* entry)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(studyMethod(*problem, *truths.at(problem), *entry, 1, false));
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (const ProblemCase& problemCase : builtinProblems()) {
        const InitialValueProblem* problem = problemCase.problem;
        auto& truth = truths[problem] = std::make_unique<TrueSolution>(problemCase);
        for (int k = 0; k <= studyRefinements; ++k) {
            truth->at(grid(*problem, k));
        }
        benchmark::RegisterBenchmark(("study/" + problem->name() + "/x_true").c_str(), trueSolution, &problemCase)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        for (const RosterEntry* entry : studiedEntries(selectMethods({}, true))) {
            const std::string method =
                entry->family != nullptr ? entry->family : entry->instance()->name();
            benchmark::RegisterBenchmark(("study/" + problem->name() + "/" + method).c_str(), studyOneMethod, problem,
                                         entry)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
