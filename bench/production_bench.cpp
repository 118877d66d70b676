// Our driver around Boost.Odeint's Dormand-Prince against Odeint's own loop,
// integrate_adaptive, on x' = cos t - (x - sin t) over [0, 20] at rtol = atol
// = 1e-8: with f compiled, and with f from a problem file
// (bench/pulled.toml); and Fehlberg 7(8) with f compiled. scripts/bench
// takes the ratios. Each benchmark reports its evaluations of f and its
// largest error at the states it reached, to compare with SciPy's.
// The same on two systems with f compiled, Lorenz's (3 variables) and HIRES
// (8, mildly stiff, so dopri5's steps are held by stability), at the same
// tolerances and from their files' start, interval and first step: our driver
// against integrate_adaptive on std::vector<double> and on our state type.
#include "compiled_problems.hpp"
#include "integration/driver.hpp"
#include "methods/production_methods.hpp"
#include "problem_files/problem_file.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <boost/numeric/odeint.hpp>
#include <boost/numeric/odeint/external/eigen/eigen_resize.hpp>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double tolerance = 1e-8;
constexpr double startTime = 0;
constexpr double end = 20;
constexpr double firstStep = 0.5;

double pulled(double x, double t) { return std::cos(t) - (x - std::sin(t)); }

// The problem with f compiled.
class Pulled final : public Problem {
public:
    std::string name() const override { return "pulled"; }
    double x(double t) const override { return std::sin(t); }
    double dxdt(double x, double t) const override { return pulled(x, t); }
    double ddx_dxdt(double, double) const override { return -1; }
    double ddx_dtt(double, double) const override { return 0; }
    double x0() const override { return 0; }
    double t0() const override { return startTime; }
    double tn() const override { return end; }
    double dt() const override { return firstStep; }
};

const InitialValueProblem& fileProblem()
{
    static const std::unique_ptr<ExpressionProblem> problem = [] {
        std::set<std::string> taken;
        auto loaded = readProblemFile(COMPARE_INTEGRATORS_BENCH "/pulled.toml", taken);
        return std::move(loaded.front().problem);
    }();
    return *problem;
}

using Make = std::unique_ptr<ProductionStepper> (*)(Tolerances);

// Every benchmark reports the same counters (Google Benchmark's CSV wants
// them all in every row): f evaluations, accepted steps, and the largest
// error at the states reached where the problem's reference has a value
// (sin t everywhere for the scalar problem; the published values at t_end
// for the systems), measured as the problem measures it.
class LargestError {
public:
    explicit LargestError(const InitialValueProblem& problem) : problem(problem), truth(static_cast<Eigen::Index>(problem.dimension())) {}
    void operator()(double t, const ::State& x)
    {
        problem.reference(t, truth);
        if (truth.allFinite()) {
            largest = std::max(largest, stateError(x, truth, problem.errorMeasure()));
        }
    }
    double largest = 0;

private:
    const InitialValueProblem& problem;
    ::State truth;
};

void report(benchmark::State& state, long evaluations, std::size_t steps, double error)
{
    state.counters["f_evals"] = static_cast<double>(evaluations);
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["error"] = error;
}

void ourDriver(benchmark::State& state, const InitialValueProblem* problem, Make make)
{
    auto method = make({tolerance, tolerance});
    RunSummary summary;
    for (auto _ : state) {
        const FinalState end = drive(*method, *problem, summary);
        benchmark::DoNotOptimize(end.x.data());
    }
    LargestError error(*problem);
    ObserverFunction measure([&error](double t, const State& x) { error(t, x); });
    const FinalState end = drive(*method, *problem, summary, {&measure});
    if (summary.stop || end.t != problem->tn()) {
        state.SkipWithError("the run did not reach t_end");
        return;
    }
    report(state, summary.fEvaluations, static_cast<std::size_t>(summary.steps), error.largest);
}

void odeintLoop(benchmark::State& state)
{
    namespace odeint = boost::numeric::odeint;
    using State = std::array<double, 1>;
    long evaluations = 0;
    double largest = 0;
    const auto system = [&evaluations](const State& x, State& slope, double t) {
        ++evaluations;
        slope[0] = pulled(x[0], t);
    };
    for (auto _ : state) {
        State x{0};
        evaluations = 0;
        odeint::integrate_adaptive(odeint::make_controlled(tolerance, tolerance, odeint::runge_kutta_dopri5<State>()),
                                   system, x, startTime, end, firstStep);
        benchmark::DoNotOptimize(x);
    }
    State x{0};
    evaluations = 0;
    const std::size_t steps = odeint::integrate_adaptive(
        odeint::make_controlled(tolerance, tolerance, odeint::runge_kutta_dopri5<State>()), system, x, startTime, end,
        firstStep, [&](const State& at, double t) { largest = std::max(largest, std::fabs(at[0] - std::sin(t))); });
    report(state, evaluations, steps, largest);
}

// The same loop on our state type, through the problem's virtual f: what
// our driver adds beyond the state and the call.
void odeintLoopOnOurState(benchmark::State& state, const InitialValueProblem* problem)
{
    namespace odeint = boost::numeric::odeint;
    using Stepper = odeint::runge_kutta_dopri5<::State, double, ::State, double, odeint::range_algebra>;
    long evaluations = 0;
    std::size_t steps = 0;
    const auto system = [&evaluations, problem](const ::State& x, ::State& slope, double t) {
        ++evaluations;
        slope.resize(x.size());
        problem->f(x, t, slope);
    };
    for (auto _ : state) {
        ::State x = problem->start();
        evaluations = 0;
        steps = odeint::integrate_adaptive(odeint::make_controlled(tolerance, tolerance, Stepper()), system, x,
                                           problem->t0(), problem->tn(), problem->dt());
        benchmark::DoNotOptimize(x.data());
    }
    LargestError error(*problem);
    ::State x = problem->start();
    evaluations = 0;
    odeint::integrate_adaptive(odeint::make_controlled(tolerance, tolerance, Stepper()), system, x, problem->t0(),
                               problem->tn(), problem->dt(), [&error](const ::State& at, double t) { error(t, at); });
    report(state, evaluations, steps, error.largest);
}

// Odeint's loop on a system as Odeint's users write it: std::vector<double>,
// the compiled f called on its data.
void odeintLoopOnVector(benchmark::State& state, const CompiledSystem* problem)
{
    namespace odeint = boost::numeric::odeint;
    using Vector = std::vector<double>;
    const CompiledSystem::Function f = problem->definition.f;
    long evaluations = 0;
    std::size_t steps = 0;
    const auto system = [&evaluations, f](const Vector& x, Vector& slope, double) {
        ++evaluations;
        f(x.data(), slope.data());
    };
    Vector x;
    for (auto _ : state) {
        x = problem->definition.start;
        evaluations = 0;
        steps = odeint::integrate_adaptive(
            odeint::make_controlled(tolerance, tolerance, odeint::runge_kutta_dopri5<Vector>()), system, x,
            problem->t0(), problem->tn(), problem->dt());
        benchmark::DoNotOptimize(x.data());
    }
    report(state, evaluations, steps,
           problem->errorAtEnd(Eigen::Map<const ::State>(x.data(), static_cast<Eigen::Index>(x.size()))));
}

// Our driver with dopri5 on a system.
void ourDriverOnSystem(benchmark::State& state, const CompiledSystem* problem)
{
    auto method = makeDopri5({tolerance, tolerance});
    RunSummary summary;
    FinalState end;
    for (auto _ : state) {
        end = drive(*method, *problem, summary);
        benchmark::DoNotOptimize(end.x.data());
    }
    if (summary.stop || end.t != problem->tn()) {
        state.SkipWithError("the run did not reach t_end");
        return;
    }
    report(state, summary.fEvaluations, static_cast<std::size_t>(summary.steps), problem->errorAtEnd(end.x));
}

const Pulled compiledScalar;
const ScalarProblem compiled(compiledScalar);
BENCHMARK_CAPTURE(odeintLoopOnOurState, compiled, &compiled);
BENCHMARK_CAPTURE(ourDriver, compiled, &compiled, makeDopri5);
BENCHMARK_CAPTURE(ourDriver, file, &fileProblem(), makeDopri5);
BENCHMARK(odeintLoop);
// Beside SciPy's DOP853, the other high-order pair.
BENCHMARK_CAPTURE(ourDriver, fehlberg78, &compiled, makeFehlberg78);

BENCHMARK_CAPTURE(odeintLoopOnVector, lorenz, &lorenzCompiled());
BENCHMARK_CAPTURE(odeintLoopOnOurState, lorenz, &lorenzCompiled());
BENCHMARK_CAPTURE(ourDriverOnSystem, lorenz, &lorenzCompiled());
BENCHMARK_CAPTURE(odeintLoopOnVector, hires, &hiresCompiled())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(odeintLoopOnOurState, hires, &hiresCompiled())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ourDriverOnSystem, hires, &hiresCompiled())->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
