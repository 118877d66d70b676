// Our driver around Boost.Odeint's Dormand-Prince against Odeint's own loop,
// integrate_adaptive, on x' = cos t - (x - sin t) over [0, 20] at rtol = atol
// = 1e-8: with f compiled, and with f from a problem file
// (bench/pulled.toml); and Fehlberg 7(8) with f compiled. scripts/bench
// takes the ratios. Each benchmark reports its evaluations of f and its
// largest error at the states it reached, to compare with SciPy's.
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

const Problem& fileProblem()
{
    static const std::unique_ptr<ExpressionProblem> problem = [] {
        std::set<std::string> taken;
        auto loaded = readProblemFile(COMPARE_INTEGRATORS_BENCH "/pulled.toml", taken);
        return std::move(loaded.front().problem);
    }();
    return *problem;
}

using Make = std::unique_ptr<ProductionStepper> (*)(Tolerances);

void ourDriver(benchmark::State& state, const Problem* problem, Make make)
{
    auto method = make({tolerance, tolerance});
    RunSummary summary;
    double largest = 0;
    for (auto _ : state) {
        const FinalState end = drive(*method, *problem, summary);
        benchmark::DoNotOptimize(end.x);
    }
    ObserverFunction measure([&](double t, const State& x) { largest = std::max(largest, std::fabs(x[0] - std::sin(t))); });
    drive(*method, *problem, summary, {&measure});
    state.counters["f_evals"] = static_cast<double>(summary.fEvaluations);
    state.counters["error"] = largest;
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
    odeint::integrate_adaptive(odeint::make_controlled(tolerance, tolerance, odeint::runge_kutta_dopri5<State>()),
                               system, x, startTime, end, firstStep,
                               [&](const State& at, double t) { largest = std::max(largest, std::fabs(at[0] - std::sin(t))); });
    state.counters["f_evals"] = static_cast<double>(evaluations);
    state.counters["error"] = largest;
}

// The same loop on our state type, through the problem's virtual f: what
// our driver adds beyond the state and the call.
void odeintLoopOnOurState(benchmark::State& state, const Problem* problem)
{
    namespace odeint = boost::numeric::odeint;
    using Stepper = odeint::runge_kutta_dopri5<::State, double, ::State, double, odeint::range_algebra>;
    long evaluations = 0;
    const auto system = [&evaluations, problem](const ::State& x, ::State& slope, double t) {
        ++evaluations;
        slope.resize(x.size());
        problem->f(x, t, slope);
    };
    for (auto _ : state) {
        ::State x = problem->start();
        evaluations = 0;
        odeint::integrate_adaptive(odeint::make_controlled(tolerance, tolerance, Stepper()), system, x, startTime, end,
                                   firstStep);
        benchmark::DoNotOptimize(x);
    }
    state.counters["f_evals"] = static_cast<double>(evaluations);
}

const Pulled compiled;
BENCHMARK_CAPTURE(odeintLoopOnOurState, compiled, &compiled);
BENCHMARK_CAPTURE(ourDriver, compiled, &compiled, makeDopri5);
BENCHMARK_CAPTURE(ourDriver, file, &fileProblem(), makeDopri5);
BENCHMARK(odeintLoop);
// Beside SciPy's DOP853, the other high-order pair.
BENCHMARK_CAPTURE(ourDriver, fehlberg78, &compiled, makeFehlberg78);

} // namespace

BENCHMARK_MAIN();
