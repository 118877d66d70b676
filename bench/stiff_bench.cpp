// The stiff codes on Van der Pol (mu = 1000) and HIRES at rtol = atol =
// 1e-6 and 1e-8, for scripts/bench to set beside SciPy's: radau5 and
// cvode-bdf through our driver, with f and ∂f/∂x compiled (the same
// functions SciPy is given in Python) and from the example files (HIRES's
// ∂f/∂x then by dual numbers); and CVODE's BDF driven directly
// (cvode_direct.cpp) on the same compiled functions, to measure what our
// driver around it adds. Each benchmark reports its counts and its relative
// error at t_end against the published values.
#include "compiled_problems.hpp"
#include "cvode_direct.hpp"
#include "integration/driver.hpp"
#include "methods/radau5.hpp"
#include "methods/sundials_methods.hpp"
#include "problem_files/problem_file.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace {

const InitialValueProblem& fromFile(const std::string& name)
{
    static std::set<std::string> taken;
    static std::vector<std::unique_ptr<ExpressionProblem>> loaded;
    auto problems = readProblemFile(COMPARE_INTEGRATORS_EXAMPLES "/" + name + ".toml", taken);
    loaded.push_back(std::move(problems.front().problem));
    return *loaded.back();
}

using Make = std::unique_ptr<ProductionStepper> (*)(Tolerances);

std::unique_ptr<ProductionStepper> radau5(Tolerances tolerances) { return makeRadau5(tolerances); }
std::unique_ptr<ProductionStepper> cvodeBdf(Tolerances tolerances) { return makeCvodeBdf(tolerances); }

// compiled: the problem the error is measured on; run: the one run (the
// same problem, or its file).
void ourDriver(benchmark::State& state, Make make, const CompiledSystem* compiled, const InitialValueProblem* run,
               double tolerance)
{
    const auto method = make({tolerance, tolerance});
    RunSummary summary;
    FinalState end;
    for (auto _ : state) {
        end = drive(*method, *run, summary);
        benchmark::DoNotOptimize(end.x.data());
    }
    if (summary.stop || end.t != compiled->tn()) {
        state.SkipWithError("the run did not reach t_end");
        return;
    }
    state.counters["steps"] = static_cast<double>(summary.steps);
    state.counters["f_evals"] = static_cast<double>(summary.fEvaluations);
    state.counters["jac_evals"] = static_cast<double>(summary.dfdxEvaluations);
    state.counters["lu"] = static_cast<double>(summary.luDecompositions);
    state.counters["lu_complex"] = static_cast<double>(summary.complexDecompositions);
    state.counters["rejected"] = static_cast<double>(summary.rejectedSteps);
    state.counters["error"] = compiled->errorAtEnd(end.x);
}

void direct(benchmark::State& state, const CompiledSystem* compiled, double tolerance)
{
    const auto& definition = compiled->definition;
    const DirectProblem problem{static_cast<int>(definition.start.size()), definition.start.data(), definition.t0,
                                definition.tEnd, definition.f, definition.jacobian};
    DirectRun run;
    for (auto _ : state) {
        run = cvodeDirect(problem, tolerance, tolerance);
        benchmark::DoNotOptimize(run.end.data());
    }
    if (!run.succeeded || run.reached != definition.tEnd) {
        state.SkipWithError("CVODE did not reach t_end");
        return;
    }
    state.counters["steps"] = static_cast<double>(run.steps);
    state.counters["f_evals"] = static_cast<double>(run.fEvaluations);
    state.counters["jac_evals"] = static_cast<double>(run.jacobians);
    state.counters["lu"] = static_cast<double>(run.luDecompositions);
    state.counters["lu_complex"] = 0;
    state.counters["rejected"] = static_cast<double>(run.errorTestFailures);
    state.counters["error"] =
        compiled->errorAtEnd(Eigen::Map<const State>(run.end.data(), static_cast<Eigen::Index>(run.end.size())));
}

} // namespace

int main(int argc, char** argv)
{
    const std::pair<const CompiledSystem*, const InitialValueProblem*> problems[] = {
        {&vanDerPolCompiled(), &fromFile("van-der-pol")}, {&hiresCompiled(), &fromFile("hires")}};
    const std::pair<const char*, double> tolerances[] = {{"1e-6", 1e-6}, {"1e-8", 1e-8}};
    const std::pair<const char*, Make> codes[] = {{"radau5", radau5}, {"cvode-bdf", cvodeBdf}};
    for (const auto& [compiled, file] : problems) {
        for (const auto& [tolerance, value] : tolerances) {
            const std::string where = "/" + compiled->name() + "/" + tolerance;
            for (const auto& [code, make] : codes) {
                benchmark::RegisterBenchmark((code + where + "/compiled").c_str(), ourDriver, make, compiled, compiled,
                                             value)
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark((code + where + "/file").c_str(), ourDriver, make, compiled, file, value)
                    ->Unit(benchmark::kMicrosecond);
            }
            benchmark::RegisterBenchmark(("cvode-direct" + where).c_str(), direct, compiled, value)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
