// SUNDIALS' integrators as production families: each lands on t_end with
// the accuracy its tolerance asks for, its own statistics are what our
// counting forwarders saw, a run repeats to the bit, the stiff codes are
// stable far beyond explicit steps, and a run that cannot go on ends with a
// reason and nothing of the library on standard error.
#include "base/number_text.hpp"
#include "methods/sundials_methods.hpp"
#include "problems/linear_systems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Make = std::unique_ptr<SundialsStepper> (*)(Tolerances);

const struct Family {
    const char* name;
    Make make;
} families[] = {
    {"cvode-bdf", makeCvodeBdf},
    {"cvode-adams", makeCvodeAdams},
    {"arkode-ark436l2sa", makeArkodeArk436L2SA},
};
// The two that use ∂f/∂x.
const Family newtonFamilies[] = {families[0], families[2]};

// x' = 3 cos 3t - (x - sin 3t): its solution from x(0) = 0 is sin 3t.
double pulled(double x, double t) { return 3 * std::cos(3 * t) - (x - std::sin(3 * t)); }
double minusOne(double, double) { return -1; }
double sine3(double t) { return std::sin(3 * t); }

TableProblem pulledProblem() { return TableProblem("pulled", pulled, minusOne, sine3, 0, 0, 10, 0.5); }

// Each run ends on t_end itself, and its largest error over the run stays
// within a modest factor of the tolerance over six decades, falling as the
// tolerance does (BDF's global error lies furthest above: 29 to 128 times
// the tolerance).
TEST(SundialsMethods, TheirToleranceMeansWhatItSays)
{
    const TableProblem problem = pulledProblem();
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        std::vector<double> errors;
        for (const double tolerance : {1e-4, 1e-6, 1e-8, 1e-10}) {
            auto method = family.make({tolerance, tolerance});
            const Ran ran = runWithoutLogs(*method, problem);
            EXPECT_EQ(ran.t, 10.0) << tolerance;
            EXPECT_FALSE(ran.summary.stop.has_value()) << ran.summary.stop->text();
            const double ratio = ran.summary.largestError / tolerance;
            EXPECT_GE(ratio, 1e-2) << tolerance;
            EXPECT_LE(ratio, 300) << tolerance;
            errors.push_back(ran.summary.largestError);
        }
        for (std::size_t i = 1; i < errors.size(); ++i) {
            EXPECT_LT(errors[i], errors[i - 1] / 10) << i;
        }
        EXPECT_EQ(family.make({})->name(), std::string(family.name) + "_1e-06");
        EXPECT_EQ(family.make({1e-6, 1e-9})->name(), std::string(family.name) + "_r1e-06_a1e-09");
    }
}

// ARKODE's table is of order 4: fixed steps of h, h/2 and h/4 on [0, 4]
// (f is linear in x, so Newton's method solves each stage to rounding).
TEST(SundialsMethods, ArkodesTableHasOrderFour)
{
    const TableProblem problem = pulledProblem();
    std::vector<double> errors;
    for (int halving = 0; halving < 3; ++halving) {
        const double h = std::ldexp(0.2, -halving);
        auto method = makeArkodeArk436L2SA({1e-12, 1e-12});
        RunSummary counts;
        Evaluator evaluator(problem, counts);
        State x = scalarState(0);
        State next;
        double t = 0;
        method->begin(evaluator, x, t, h, problem.tn());
        for (int step = 0; step < static_cast<int>(std::lround(4 / h)); ++step) {
            method->fixedStep(x, t, h, next);
            std::swap(x, next);
            t += h;
        }
        ASSERT_NEAR(t, 4, 1e-12);
        errors.push_back(std::fabs(x[0] - sine3(t)));
    }
    for (std::size_t i = 1; i < errors.size(); ++i) {
        EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), 4, 0.3) << errors[i - 1] << " " << errors[i];
    }
}

// The library's own statistics, read back at the end of a run, are the
// evaluations our forwarders counted, which are the problem's own count; the
// rest of them are the run's counts. On one variable and on a system.
TEST(SundialsMethods, TheirStatisticsAreTheForwardersCounts)
{
    const StiffLinearSystem system(-1000);
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        const bool newton = family.make != makeCvodeAdams;
        TableProblem scalar = pulledProblem();
        CountedSystem counted(system, ErrorMeasure::absolute);
        const auto check = [&](const InitialValueProblem& problem, long problemF, long problemJacobians,
                               const SundialsStepper& method, const RunSummary& summary) {
            SCOPED_TRACE(problem.name());
            const Counts library = method.libraryStatistics();
            EXPECT_EQ(library.fEvaluations, problemF);
            EXPECT_EQ(summary.fEvaluations, problemF);
            EXPECT_EQ(library.dfdxEvaluations, problemJacobians);
            EXPECT_EQ(summary.dfdxEvaluations, problemJacobians);
            EXPECT_EQ(summary.dfdtEvaluations, 0);
            EXPECT_EQ(summary.rejectedSteps, library.rejectedSteps);
            EXPECT_EQ(summary.luDecompositions, library.luDecompositions);
            EXPECT_EQ(summary.newtonIterations, newton ? library.newtonIterations : 0);
            EXPECT_EQ(summary.newtonFailures, newton ? library.newtonFailures : 0);
            // Something to compare: every code iterates, the Newton codes
            // evaluate Jacobians and decompose, and no more often than they step.
            EXPECT_GT(library.newtonIterations, summary.steps);
            if (newton) {
                EXPECT_GT(problemJacobians, 0);
                EXPECT_GE(library.luDecompositions, problemJacobians);
                EXPECT_LT(library.luDecompositions, summary.steps);
            } else {
                EXPECT_EQ(problemJacobians, 0);
                EXPECT_EQ(library.luDecompositions, 0);
            }
        };
        auto method = family.make({1e-8, 1e-8});
        EXPECT_EQ(method->libraryStatistics().fEvaluations, 0);
        const Ran one = runWithoutLogs(*method, scalar);
        check(scalar, scalar.fEvaluations, scalar.dfdxEvaluations, *method, one.summary);
        EXPECT_GT(one.summary.rejectedSteps, 0);
        // The same instance again, on a system: the counts start afresh.
        const Ran two = runWithoutLogs(*method, counted);
        EXPECT_EQ(two.t, counted.tn());
        check(counted, counted.fCalls, counted.jacobianCalls, *method, two.summary);
    }
}

// A run's states, every one, and its counts.
struct Recorded {
    std::vector<double> times;
    std::vector<State> states;
    Counts counts;
    long steps = 0;
};

Recorded recordedRun(Stepper& method, const InitialValueProblem& problem)
{
    Recorded recorded;
    ObserverFunction record([&](double t, const State& x) {
        recorded.times.push_back(t);
        recorded.states.push_back(x);
    });
    RunSummary summary;
    drive(method, problem, summary, {&record});
    recorded.counts = summary;
    recorded.steps = summary.steps;
    return recorded;
}

bool sameCounts(const Counts& a, const Counts& b)
{
    return a.fEvaluations == b.fEvaluations && a.dfdxEvaluations == b.dfdxEvaluations &&
           a.rejectedSteps == b.rejectedSteps && a.luDecompositions == b.luDecompositions &&
           a.newtonIterations == b.newtonIterations && a.newtonFailures == b.newtonFailures;
}

// The same run twice, by the same instance and by a fresh one, gives the same
// states to the bit and the same counts: nothing of a run outlives it.
TEST(SundialsMethods, TheSameRunTwiceGivesTheSameBits)
{
    const ForcedOscillator oscillator;
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        auto method = family.make({1e-7, 1e-9});
        const Recorded first = recordedRun(*method, oscillator);
        const Recorded again = recordedRun(*method, oscillator);
        auto fresh = family.make({1e-7, 1e-9});
        const Recorded other = recordedRun(*fresh, oscillator);
        ASSERT_GT(first.steps, 10);
        EXPECT_EQ(first.times.back(), oscillator.tn());
        for (const Recorded* repeat : {&again, &other}) {
            EXPECT_EQ(repeat->steps, first.steps);
            EXPECT_TRUE(sameCounts(repeat->counts, first.counts));
            ASSERT_EQ(repeat->times.size(), first.times.size());
            for (std::size_t i = 0; i < first.times.size(); ++i) {
                ASSERT_EQ(repeat->times[i], first.times[i]) << i;
                ASSERT_EQ(repeat->states[i], first.states[i]) << i;
            }
        }
    }
}

// On a stiff system (the second variable drawn to cos t at the rate 10^4)
// BDF and the ESDIRK follow the solution in a few dozen steps; Adams-Moulton,
// whose fixed-point iteration converges only where h times 10^4 is below 1,
// takes tens of thousands.
TEST(SundialsMethods, TheStiffCodesAreStableFarBeyondExplicitSteps)
{
    const StiffLinearSystem stiff(-1e4);
    long stiffSteps = 0;
    for (const Family& family : newtonFamilies) {
        SCOPED_TRACE(family.name);
        auto method = family.make({});
        const Ran ran = runWithoutLogs(*method, stiff);
        EXPECT_EQ(ran.t, stiff.tn());
        EXPECT_LT(ran.summary.steps, 100);
        EXPECT_LT(ran.summary.largestError, 1e-4);
        stiffSteps = std::max(stiffSteps, ran.summary.steps);
    }
    auto adams = makeCvodeAdams({});
    const Ran ran = runWithoutLogs(*adams, stiff);
    EXPECT_EQ(ran.t, stiff.tn());
    EXPECT_GT(ran.summary.steps, 100 * stiffSteps);
    EXPECT_LT(ran.summary.largestError, 1e-4);
}

// x' = 1 + 20 cos 20t from x(0) = 0 (so x = t + sin 20t), with a df/dx
// given as infinite from x = 0.5 on, and one infinite everywhere: the Newton
// codes stop at the first such Jacobian they evaluate (they keep one for
// many steps), with the evaluator's reason, on a state of the solution
// before it; at the start, before any step and any LU.
double wavy(double, double t) { return 1 + 20 * std::cos(20 * t); }
double wavySolution(double t) { return t + std::sin(20 * t); }
double infiniteFromHalf(double x, double) { return x >= 0.5 ? HUGE_VAL : 0; }
double infinite(double, double) { return HUGE_VAL; }

TEST(SundialsMethods, ADerivativeNotFiniteEndsTheRunWithItsReason)
{
    for (const Family& family : newtonFamilies) {
        SCOPED_TRACE(family.name);
        {
            const TableProblem problem("kinked", wavy, infiniteFromHalf, wavySolution, 0, 0, 2, 0.1);
            auto method = family.make({1e-8, 1e-8});
            const Ran ran = runWithoutLogs(*method, problem);
            ASSERT_TRUE(ran.summary.stop.has_value());
            const EarlyStop& stop = *ran.summary.stop;
            EXPECT_EQ(stop.kind, EarlyStop::Kind::derivativeNotFinite) << stop.text();
            EXPECT_EQ(stop.derivative, "df/dx");
            ASSERT_TRUE(stop.derivativeAt.starts_with("x = "));
            EXPECT_GE(std::strtod(stop.derivativeAt.c_str() + 4, nullptr), 0.5);
            EXPECT_GT(ran.summary.steps, 0);
            EXPECT_LT(ran.t, 2);
            EXPECT_NEAR(ran.x[0], wavySolution(ran.t), 1e-6);
            EXPECT_EQ(stop.after, ran.t);
            EXPECT_EQ(stop.text(), "found df/dx = inf at t = " + roundTripText(stop.nextTime) + ", " +
                                       stop.derivativeAt + ", where its step needs it finite");
            EXPECT_EQ(method->libraryStatistics().dfdxEvaluations, problem.dfdxEvaluations);
        }
        {
            const TableProblem problem("everywhere", wavy, infinite, wavySolution, 0, 0, 2, 0.1);
            auto method = family.make({});
            const Ran ran = runWithoutLogs(*method, problem);
            ASSERT_TRUE(ran.summary.stop.has_value());
            EXPECT_EQ(ran.summary.stop->kind, EarlyStop::Kind::derivativeNotFinite);
            EXPECT_EQ(ran.summary.steps, 0);
            EXPECT_EQ(ran.t, 0);
            EXPECT_EQ(problem.dfdxEvaluations, 1);
            EXPECT_EQ(ran.summary.luDecompositions, 0);
        }
    }
}

// Where f has no value at the start (x' = 1/x from 0) the library gives up
// at its first evaluation, and the run ends there with its own message.
double reciprocal(double x, double) { return 1 / x; }
double minusSquareReciprocal(double x, double) { return -1 / (x * x); }
double zero(double) { return 0; }

TEST(SundialsMethods, ACodeThatGivesUpSaysWhy)
{
    const struct {
        Family family;
        const char* reason;
    } cases[] = {
        {families[0], "CVODE: The right-hand side routine failed at the first call. (CV_FIRST_RHSFUNC_ERR)"},
        {families[1], "CVODE: The right-hand side routine failed at the first call. (CV_FIRST_RHSFUNC_ERR)"},
        // ARKODE takes a failure at the start as unrecoverable, whatever f said.
        {families[2],
         "ARKODE: At t = 0, the right-hand side routine failed in an unrecoverable manner. (ARK_RHSFUNC_FAIL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        const TableProblem problem("start", reciprocal, minusSquareReciprocal, zero, 0, 0, 1, 0.1);
        auto method = c.family.make({});
        const Ran ran = runWithoutLogs(*method, problem);
        ASSERT_TRUE(ran.summary.stop.has_value());
        const EarlyStop& stop = *ran.summary.stop;
        EXPECT_EQ(stop.kind, EarlyStop::Kind::gaveUp);
        EXPECT_EQ(stop.text(), std::string("gave up after t = 0: ") + c.reason);
        EXPECT_EQ(ran.summary.steps, 0);
        EXPECT_EQ(problem.fEvaluations, 1);
        EXPECT_EQ(method->libraryStatistics().fEvaluations, 1);
    }
}

// x' = x^2 from 1 leaves every number at t = 1, and x' = 1 from 0 has no
// slope from x = 0.5 on: each run ends there, with a reason, not a crash or
// a hang. Near the pole each code's step falls below the spacing of doubles
// (t + h = t, which the libraries only warn of, and the driver ends the run
// as making no progress); at the edge each retries shorter on every slope
// that is not finite, until it gives up or its steps no longer advance t.
double square(double x, double) { return x * x; }
double twice(double x, double) { return 2 * x; }
double pole(double t) { return 1 / (1 - t); }
double oneBelowHalf(double x, double) { return x < 0.5 ? 1 : NAN; }
double zeroSlope(double, double) { return 0; }
double identity(double t) { return t; }

TEST(SundialsMethods, ARunThatCannotGoOnEndsThere)
{
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        {
            const TableProblem problem("pole", square, twice, pole, 1, 0, 2, 0.1);
            auto method = family.make({});
            const Ran ran = runWithoutLogs(*method, problem);
            ASSERT_TRUE(ran.summary.stop.has_value());
            const EarlyStop::Kind kind = ran.summary.stop->kind;
            EXPECT_TRUE(kind == EarlyStop::Kind::stalled || kind == EarlyStop::Kind::gaveUp ||
                        kind == EarlyStop::Kind::blewUp)
                << ran.summary.stop->text();
            // Near the pole, give or take the error of the run (its pole moves with it).
            EXPECT_NEAR(ran.t, 1, 1e-3) << ran.summary.stop->text();
            EXPECT_GT(ran.x[0], 1e6);
        }
        {
            const TableProblem problem("edge", oneBelowHalf, zeroSlope, identity, 0, 0, 2, 0.1);
            auto method = family.make({});
            const Ran ran = runWithoutLogs(*method, problem);
            ASSERT_TRUE(ran.summary.stop.has_value());
            const EarlyStop::Kind kind = ran.summary.stop->kind;
            EXPECT_TRUE(kind == EarlyStop::Kind::stalled || kind == EarlyStop::Kind::gaveUp)
                << ran.summary.stop->text();
            EXPECT_LT(ran.t, 0.5);
            EXPECT_GT(ran.t, 0.49);
            EXPECT_NEAR(ran.x[0], ran.t, 1e-12);
            EXPECT_EQ(method->libraryStatistics().fEvaluations, problem.fEvaluations);
        }
    }
}

// End to end: the library's failures and warnings reach no stream of ours
// but as the table's lines; and Adams-Moulton, which needs f alone, runs
// where df/dx is infinite at the start (the others are refused there).
TEST(SundialsMethods, NothingOfTheLibraryReachesStandardError)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const std::string gnuplot = installFakeGnuplot(fake.path());
    writeFile(run.path() / "edges.toml", "[[problem]]\nname = \"pole\"\nf = \"x^2\"\nx0 = 1\nt0 = 0\nt_end = 2\n"
                                         "dt = 0.1\n\n[[problem]]\nname = \"start\"\nf = \"x + 1 / t\"\nx0 = 1\n"
                                         "t0 = 0\nt_end = 1\ndt = 0.1\n");
    std::vector<std::string> arguments = {"--problem", "edges.toml"};
    for (const Family& family : families) {
        arguments.insert(arguments.end(), {"--method", family.name});
    }
    const auto result = runProgram(run.path(), gnuplot, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    const auto lines = linesOf(result.standardOutput);
    for (const std::string line :
         {"  cvode-bdf_1e-06 gave up after t = 0: CVODE: The right-hand side routine failed at the first call. "
          "(CV_FIRST_RHSFUNC_ERR); its run ends there",
          "  cvode-adams_1e-06 gave up after t = 0: CVODE: The right-hand side routine failed at the first call. "
          "(CV_FIRST_RHSFUNC_ERR); its run ends there",
          "  arkode-ark436l2sa_1e-06 gave up after t = 0: ARKODE: At t = 0, the right-hand side routine failed in an "
          "unrecoverable manner. (ARK_RHSFUNC_FAIL); its run ends there"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << result.standardOutput;
    }
    for (const Family& family : families) {
        EXPECT_NE(result.standardOutput.find("  " + std::string(family.name) + "_1e-06 made no progress after t = "),
                  std::string::npos)
            << result.standardOutput;
    }

    writeFile(run.path() / "cusp.toml",
              "[[problem]]\nname = \"cusp\"\nf = \"sqrt(x)\"\nx0 = 0\nt0 = 0\nt_end = 1\ndt = 0.1\n");
    const auto adams = runProgram(run.path(), gnuplot, {"--problem", "cusp.toml", "--method", "cvode-adams"});
    EXPECT_EQ(adams.exitStatus, 0) << adams.standardError;
    EXPECT_EQ(adams.standardError, "");
}

}  // namespace
