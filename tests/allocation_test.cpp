// A step allocates nothing: every scratch state and matrix is sized once per
// run. Counted by replacing the global operator new in this test program
// alone: a run of twice the steps must allocate exactly as often.
#include "integration/driver.hpp"
#include "integration/run_logs.hpp"
#include "methods/roster.hpp"
#include "problems/initial_value_problem.hpp"
#include "steppers/radau_iia.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
// Eigen allocates with malloc, not operator new: every malloc called from
// this program's own code (Eigen's templates included) is counted through
// the linker's --wrap=malloc, set for this program in tests/CMakeLists.txt.
std::atomic<long> mallocs{0};
}

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size)
{
    ++mallocs;
    return __real_malloc(size);
}

// GCC, seeing this operator new's malloc inlined where a delete frees it,
// takes the pair for mismatched; replacing both is exactly what is meant.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

// Heat flow along 20 cells, x_i' = 100 (x_(i-1) - 2 x_i + x_(i+1)) with the
// ends held at 0: stiff (its fastest rate is about -400), linear, and every
// Jacobian is 20 by 20.
class HeatChain final : public InitialValueProblem {
public:
    explicit HeatChain(double end) : end(end) {}
    std::string name() const override { return "heat-chain"; }
    std::size_t dimension() const override { return size; }
    std::vector<std::string> variableNames() const override { return std::vector<std::string>(size, "u"); }
    State start() const override
    {
        State x(size);
        for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(size); ++i) {
            x[i] = std::sin(3.14159 * static_cast<double>(i + 1) / static_cast<double>(size + 1));
        }
        return x;
    }
    void f(const State& x, double, State& slope) const override
    {
        const Eigen::Index n = x.size();
        for (Eigen::Index i = 0; i < n; ++i) {
            const double left = i > 0 ? x[i - 1] : 0.0;
            const double right = i + 1 < n ? x[i + 1] : 0.0;
            slope[i] = 100 * (left - 2 * x[i] + right);
        }
    }
    void jacobian(const State& x, double, Jacobian& dfdx) const override
    {
        const Eigen::Index n = x.size();
        dfdx.setZero();
        for (Eigen::Index i = 0; i < n; ++i) {
            dfdx(i, i) = -200;
            if (i > 0) {
                dfdx(i, i - 1) = 100;
            }
            if (i + 1 < n) {
                dfdx(i, i + 1) = 100;
            }
        }
    }
    void timeDerivative(const State&, double, State& out) const override { out.setZero(); }
    void reference(double, State& out) const override { out.setZero(); }
    double t0() const override { return 0; }
    double tn() const override { return end; }
    double dt() const override { return 0.01; }

private:
    static constexpr std::size_t size = 20;
    double end;
};

long allocationsOfARun(const RosterEntry& entry, double end)
{
    const HeatChain problem(end);
    auto method = entry.instance();
    RunSummary summary;
    ErrorMeter meter(problem, summary);
    StepReports none(StepReports::Destination::nowhere);
    const long before = allocations;
    drive(*method, problem, summary, {&meter}, &none);
    const long made = allocations - before;
    EXPECT_FALSE(summary.stop.has_value()) << summary.stop->text();
    return made;
}

TEST(Allocation, AStepAllocatesNothing)
{
    for (const RosterEntry& entry : rosterEntries()) {
        // The fixed-point iteration diverges on this stiff chain. Odeint's
        // Bulirsch-Stoer and Rosenbrock allocate inside their own steps
        // (about once per step here), which is not ours to change.
        const std::string name = entry.name;
        if (entry.stepping() == Stepping::reference || name.find("-implicit") != std::string::npos ||
            name == "bulirsch-stoer" || name == "rosenbrock4") {
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(allocationsOfARun(entry, 1.0), allocationsOfARun(entry, 2.0));
    }
}

// Radau IIA on the same chain, in double and long double: its scratch and
// decompositions are sized on the first attempt, and then attempts, dense
// output and fixed steps allocate nothing, Eigen's mallocs included.
template <class T>
long mallocsOfARadauRun(T end)
{
    using Stepper = RadauIIA5<T>;
    constexpr Eigen::Index n = 20;
    const typename Stepper::Functions chain{
        [](const typename Stepper::Vector& x, T, typename Stepper::Vector& slope) {
            for (Eigen::Index i = 0; i < n; ++i) {
                const T left = i > 0 ? x[i - 1] : T(0), right = i + 1 < n ? x[i + 1] : T(0);
                slope[i] = 100 * (left - 2 * x[i] + right);
            }
        },
        [](const typename Stepper::Vector&, T, typename Stepper::Matrix& dfdx) {
            dfdx.setZero();
            for (Eigen::Index i = 0; i < n; ++i) {
                dfdx(i, i) = -200;
                if (i > 0) {
                    dfdx(i, i - 1) = 100;
                }
                if (i + 1 < n) {
                    dfdx(i, i + 1) = 100;
                }
            }
        }};
    typename Stepper::Settings settings{};
    settings.relativeTolerance = T(1e-8);
    settings.absoluteTolerance = T(1e-8);
    typename Stepper::Vector x(n), next(n), inside(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        x[i] = std::sin(T(3.14159) * T(i + 1) / T(n + 1));
    }
    const long before = mallocs;
    Stepper stepper(settings);
    T t = 0, h = T(1e-4);
    for (int attempt = 0; attempt < 10000 && t < end; ++attempt) {
        const bool last = t + h >= end;
        const T step = last ? end - t : h;
        const auto result = stepper.attempt(chain, x, t, step, next);
        if (result.accepted) {
            stepper.denseOutput(t + step / 2, inside);
            x = next;
            t = last ? end : t + step;
        }
        h = result.nextStep;
    }
    const bool reached = t == end;
    const bool stepped = stepper.fixedStep(chain, x, t, T(0.01), next);
    const long counted = mallocs - before;
    // Checked after counting: a failed expectation allocates its message.
    EXPECT_TRUE(reached);
    EXPECT_TRUE(stepped);
    return counted;
}

TEST(Allocation, RadauAttemptsAllocateNothing)
{
    const long once = mallocsOfARadauRun<double>(1.0);
    EXPECT_GT(once, 0);
    EXPECT_EQ(once, mallocsOfARadauRun<double>(2.0));
    EXPECT_EQ(mallocsOfARadauRun<long double>(1.0L), mallocsOfARadauRun<long double>(2.0L));
}

} // namespace
