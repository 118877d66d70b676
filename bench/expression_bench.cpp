// What f from a problem file costs against the built-in's compiled f: f
// alone, and the study's runs of every method (its mode without logs), for
// the sine problem written as the built-in computes it; f of Lorenz's
// system of three variables, from a file and compiled; and integer powers
// written with ^ against the same products written out. scripts/bench takes
// the ratios.
#include "expressions/derivatives.hpp"
#include "expressions/expression.hpp"
#include "integration/driver.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/roster.hpp"
#include "native/native_system.hpp"
#include "problem_files/problem_file.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"
#include "study/true_solution.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// The result refers to an element of what builtinProblems() yields, so that container must outlive
// the benchmarks. The search goes by name, and a renamed problem ends in the exception.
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
    // Read at the first call and kept until the program ends, so the pointers that main registers
    // stay valid. The file must hold at least one problem; the first is moved out and the others
    // are dropped.
    static const std::unique_ptr<ExpressionProblem> problem = [] {
        std::set<std::string> taken;
        auto loaded = readProblemFile(COMPARE_INTEGRATORS_BENCH "/sine.toml", taken);
        return std::move(loaded.front().problem);
    }();
    return *problem;
}

// Lorenz's f as bench/lorenz.toml writes it.
class LorenzCompiled final : public InitialValueProblem {
public:
    std::string name() const override { return "lorenz"; }
    std::size_t dimension() const override { return 3; }
    std::vector<std::string> variableNames() const override { return {"x", "y", "z"}; }
    State start() const override { return State::Ones(3); }
    void f(const State& x, double, State& slope) const override
    {
        slope[0] = sigma * (x[1] - x[0]);
        slope[1] = x[0] * (rho - x[2]) - x[1];
        slope[2] = x[0] * x[1] - beta * x[2];
    }
    void jacobian(const State& x, double, Jacobian& dfdx) const override
    {
        // Eigen's comma initializer fills row by row, whatever the storage order, and needs dfdx
        // to be 3 by 3 already. At x = (1, 1, 1) the second row is 27, -1, -1.
        dfdx << -sigma, sigma, 0, rho - x[2], -1, -x[0], x[1], x[0], -beta;
    }
    void reference(double, State& out) const override { out.setConstant(std::nan("")); }
    double t0() const override { return 0; }
    double tn() const override { return 10; }
    double dt() const override { return 0.01; }

private:
    double sigma = 10;
    double rho = 28;
    double beta = 2.6666666666666665;
};

const ExpressionProblem& fileLorenz()
{
    static const std::unique_ptr<ExpressionProblem> problem = [] {
        std::set<std::string> taken;
        auto loaded = readProblemFile(COMPARE_INTEGRATORS_BENCH "/lorenz.toml", taken);
        return std::move(loaded.front().problem);
    }();
    return *problem;
}

// Times f on a system of exactly three variables. Each iteration makes 1000 calls, which spreads
// the loop's own cost thin, and the compiled, file and native forms all get the same inputs.
void evaluateSystemF(benchmark::State& state, const InitialValueProblem* problem)
{
    State x(3);
    State slope(3);
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // The state moves from (1, 2, 20) at i = 0 to (1.999, 1.001, 29.99) at i = 999, so no
            // two calls in a pass share their input.
            x << 1 + i * 1e-3, 2 - i * 1e-3, 20 + i * 1e-2;
            problem->f(x, i * 0.1, slope);
            sum += slope[0] + slope[1] + slope[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    // Items are calls of f, so the reported rate is evaluations per second.
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The problem file read again, its f compiled (into a cache of the bench's own).
std::unique_ptr<ExpressionProblem> compiledFile(const std::string& path)
{
    // A fresh copy is read because useNative changes the problem object, while the one from
    // fileLorenz must go on measuring f as the file gives it.
    std::set<std::string> taken;
    auto loaded = readProblemFile(path, taken);
    // Without the variable set, the build goes to the directory that nativeCacheDirectory gives.
    const char* cache = std::getenv("COMPARE_INTEGRATORS_BENCH_CACHE");
    NativeBuild build = compileSystem(loaded.front().problem->given().system->f,
                                      cache != nullptr ? cache : nativeCacheDirectory());
    // Stopping here keeps a benchmark named native from running without a native f. main doesn't
    // catch the exception, so the whole program ends.
    if (!build.system) {
        throw std::runtime_error("cannot compile " + path + ": " + build.failure);
    }
    loaded.front().problem->useNative(build.system);
    return std::move(loaded.front().problem);
}

// The heat equation on n points with zero ends, as a loop (its f compiled
// with the program) and as bench/heat.toml writes it.
class HeatCompiled final : public InitialValueProblem {
public:
    // The scale is 1/h² for a spacing of h = 1/(n + 1) on the unit interval: n = 10000 gives
    // 10001² = 100020001.
    explicit HeatCompiled(std::size_t n) : n(n), scale(static_cast<double>((n + 1) * (n + 1))) {}
    std::string name() const override { return "heat"; }
    std::size_t dimension() const override { return n; }
    std::vector<std::string> variableNames() const override { return std::vector<std::string>(n, "u"); }
    State start() const override { return State::Ones(static_cast<Eigen::Index>(n)); }
    void f(const State& x, double, State& slope) const override
    {
        const auto last = static_cast<Eigen::Index>(n) - 1;
        // The first and last points have a zero end as one neighbour and are handled outside the
        // loop, which then needs no test. This takes n of at least 2, as x[1] and x[last - 1] are
        // read. From a start of all ones, slope[0] is scale * (0 - 2 + 1) = -scale, and the inner
        // slopes are 0.
        slope[0] = scale * (0 - 2 * x[0] + x[1]);
        for (Eigen::Index i = 1; i < last; ++i) {
            slope[i] = scale * (x[i - 1] - 2 * x[i] + x[i + 1]);
        }
        slope[last] = scale * (x[last - 1] - 2 * x[last] + 0);
    }
    // f's speed alone is measured: no method here asks for ∂f/∂x.
    bool hasJacobian() const override { return false; }
    // Leaves dfdx untouched, so callers must heed hasJacobian.
    void jacobian(const State&, double, Jacobian&) const override {}
    void reference(double, State& out) const override { out.setConstant(std::nan("")); }
    double t0() const override { return 0; }
    double tn() const override { return 1; }
    // evaluateHeat asks only for the dimension and f, so the interval and this step drive no run
    // here.
    double dt() const override { return 1e-3; }

private:
    std::size_t n;
    double scale;
};

void evaluateHeat(benchmark::State& state, const InitialValueProblem* problem)
{
    const auto n = static_cast<Eigen::Index>(problem->dimension());
    State x(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        x[i] = std::sin(0.001 * static_cast<double>(i));
    }
    State slope(n);
    double sum = 0;
    for (auto _ : state) {
        problem->f(x, 0.5, slope);
        // One entry is enough to use the result, as f is reached through a virtual call that fills
        // the whole slope.
        sum += slope[n / 2];
        benchmark::DoNotOptimize(sum);
    }
    // Items are grid points here, not calls of f: 10000 for each call on the problems main
    // registers.
    state.SetItemsProcessed(state.iterations() * n);
}

// A run of classical Runge-Kutta over the problem's interval as the study
// runs a method: no logs, no errors measured, every state handed on.
void runRungeKutta4(benchmark::State& state, const InitialValueProblem* problem)
{
    // The method, the reports and the observer are set up once, outside the timed loop, so an
    // iteration is one whole run. For Lorenz's system that is about 10 / 0.01 = 1000 steps of four
    // evaluations each.
    RungeKutta4 method;
    StepReports none(StepReports::Destination::nowhere);
    double sum = 0;
    ObserverFunction add([&sum](double, const State& x) { sum += x[0]; });
    RunSummary summary;
    for (auto _ : state) {
        drive(method, *problem, summary, {&add}, &none);
        benchmark::DoNotOptimize(sum);
    }
}

// The scalar counterpart of evaluateSystemF: x stays at 0.5 and only t varies, from 0 to 99.9. The
// slope has size 1, so a larger system doesn't fit.
void evaluateF(benchmark::State& state, const InitialValueProblem* problem)
{
    double sum = 0;
    const State x = scalarState(0.5);
    State slope(1);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            problem->f(x, i * 0.1, slope);
            sum += slope[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// An expression with integer powers written with ^, and the same written as
// products: f in double and in extended precision, and its df/dx by dual
// numbers. scripts/bench takes the ratio in each number type.
const Expression& parsedExpression(const std::string& text)
{
    // Each text is parsed once. A std::map doesn't move its elements when others are added, so a
    // reference returned earlier stays valid.
    static std::map<std::string, Expression> parsed;
    auto found = parsed.find(text);
    if (found == parsed.end()) {
        // std::get throws if parsing gave something other than an Expression, so a mistyped text
        // fails here instead of being timed.
        found = parsed.emplace(text, std::get<Expression>(parseExpression(text))).first;
    }
    return found->second;
}
// Both texts must stay equal in value, or their ratio compares different work: at x = 0.5, t = 1
// each gives 0.25 + 0.125 = 0.375. The benchmarks hold pointers to these strings, which therefore
// live at namespace scope.
const std::string powers = "x^2 * t + x^3";
const std::string products = "x * x * t + x * x * x";

template <class T>
void evaluatePowers(benchmark::State& state, const std::string* text)
{
    // Looked up before the loop, so that neither parsing nor the map search is timed.
    const Expression& expression = parsedExpression(*text);
    T sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // The arguments are computed in double and then converted, so both number types start
            // from the same values.
            sum += expression(T(0.5 + i * 1e-3), T(i * 0.1));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void differentiatePowers(benchmark::State& state, const std::string* text)
{
    const Expression& expression = parsedExpression(*text);
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            sum += partialX(expression, 0.5 + i * 1e-3, i * 0.1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void studyEveryMethod(benchmark::State& state, const ProblemCase* problem)
{
    // The true solution and the list of methods are prepared once and left out of the timing. An
    // iteration is a pass over all the entries, so its time is their sum and slow methods weigh
    // most.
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
    // Registration stores pointers that are used only when the benchmarks run, so the objects
    // behind them are static or come from functions that keep them.
    static const ProblemCase file = fileSine().problemCase();
    benchmark::RegisterBenchmark("f/builtin", evaluateF, builtinSine().problem);
    benchmark::RegisterBenchmark("f/file", evaluateF, file.problem);
    static const LorenzCompiled lorenz;
    benchmark::RegisterBenchmark("system-f/compiled", evaluateSystemF, &lorenz);
    benchmark::RegisterBenchmark("system-f/file", evaluateSystemF, &fileLorenz());
    benchmark::RegisterBenchmark("system-rk4/compiled", runRungeKutta4, &lorenz)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("system-rk4/file", runRungeKutta4, &fileLorenz())->Unit(benchmark::kMicrosecond);
    // Compiled during registration, before the command line is read, so this happens even when a
    // filter leaves the native benchmarks out.
    static const std::unique_ptr<ExpressionProblem> nativeLorenz = compiledFile(COMPARE_INTEGRATORS_BENCH "/lorenz.toml");
    benchmark::RegisterBenchmark("system-f/native", evaluateSystemF, nativeLorenz.get());
    benchmark::RegisterBenchmark("system-rk4/native", runRungeKutta4, nativeLorenz.get())
        ->Unit(benchmark::kMicrosecond);
    // All three heat benchmarks divide their time by this problem's own dimension, so a new size
    // here calls for the same one in bench/heat.toml to keep them comparable.
    static const HeatCompiled heat(10000);
    static const std::unique_ptr<ExpressionProblem> fileHeat = [] {
        std::set<std::string> taken;
        return std::move(readProblemFile(COMPARE_INTEGRATORS_BENCH "/heat.toml", taken).front().problem);
    }();
    static const std::unique_ptr<ExpressionProblem> nativeHeat = compiledFile(COMPARE_INTEGRATORS_BENCH "/heat.toml");
    benchmark::RegisterBenchmark("heat-f/compiled", evaluateHeat, &heat)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("heat-f/file", evaluateHeat, fileHeat.get())->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("heat-f/native", evaluateHeat, nativeHeat.get())->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("powers/double", evaluatePowers<double>, &powers);
    benchmark::RegisterBenchmark("products/double", evaluatePowers<double>, &products);
    benchmark::RegisterBenchmark("powers/extended", evaluatePowers<long double>, &powers);
    benchmark::RegisterBenchmark("products/extended", evaluatePowers<long double>, &products);
    benchmark::RegisterBenchmark("powers/dfdx", differentiatePowers, &powers);
    benchmark::RegisterBenchmark("products/dfdx", differentiatePowers, &products);
    benchmark::RegisterBenchmark("study/builtin", studyEveryMethod, &builtinSine())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("study/file", studyEveryMethod, &file)->Unit(benchmark::kMillisecond);
    // Takes the library's own flags, such as the filter, out of the arguments, and so must come
    // before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
