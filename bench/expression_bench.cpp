// What f from a problem file costs against the built-in's compiled f: f
// alone, and the study's runs of every method (its mode without logs), for
// the sine problem written as the built-in computes it. scripts/bench takes
// the ratios.
#include "methods/roster.hpp"
#include "problem_files/problem_file.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"
#include "study/true_solution.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>

namespace {

const ProblemCase& builtinSine()
{
    for (const ProblemCase& problem : builtinProblems()) {
        if (problem.problem->name() == "sine") {
            return problem;
        }
    }
    throw std::runtime_error("no built-in sine");
}

const ExpressionProblem& fileSine()
{
    static const std::unique_ptr<ExpressionProblem> problem = [] {
        std::set<std::string> taken;
        auto loaded = readProblemFile(COMPARE_INTEGRATORS_BENCH "/sine.toml", taken);
        return std::move(loaded.front().problem);
    }();
    return *problem;
}

void evaluateF(benchmark::State& state, const Problem* problem)
{
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            sum += problem->dxdt(0.5, i * 0.1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void studyEveryMethod(benchmark::State& state, const ProblemCase* problem)
{
    const TrueSolution truth(*problem);
    const auto entries = studiedEntries(selectMethods({}, true));
    for (auto _ : state) {
        for (const RosterEntry* entry : entries) {
            benchmark::DoNotOptimize(studyMethod(*problem->problem, truth, *entry, 1, false));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    static const ProblemCase file = fileSine().problemCase();
    benchmark::RegisterBenchmark("f/builtin", evaluateF, builtinSine().problem);
    benchmark::RegisterBenchmark("f/file", evaluateF, file.problem);
    benchmark::RegisterBenchmark("study/builtin", studyEveryMethod, &builtinSine())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("study/file", studyEveryMethod, &file)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
