// The production integrators: each pair of the order theory gives it, its
// tolerance meaning about what it says, every evaluation counted, the end
// time met exactly, and Rosenbrock's method stable far beyond explicit steps.
#include "base/number_text.hpp"
#include "methods/production_methods.hpp"
#include "methods/roster.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// x' = 3 cos 3t - (x - sin 3t): its solution from x(0) = 0 is sin 3t. f
// depends on t, and on x with df/dx = -1.
double pulled(double x, double t) { return 3 * std::cos(3 * t) - (x - std::sin(3 * t)); }
double minusOneSlope(double, double) { return -1; }
double pulledDt(double, double t) { return -9 * std::sin(3 * t) + 3 * std::cos(3 * t); }
double sine(double t) { return std::sin(3 * t); }

TableProblem pulledProblem(double dt)
{
    TableProblem problem("pulled", pulled, minusOneSlope, sine, 0, 0, 10, dt);
    problem.partialT = pulledDt;
    return problem;
}

using Make = std::unique_ptr<ProductionStepper> (*)(Tolerances);

// The order of each stepper, from fixed steps of h, h/2 and h/4 on [0, 4]:
// log2 of the error's fall with each halving.
TEST(ProductionMethods, EachStepperHasItsOrder)
{
    struct Case {
        const char* name;
        Make make;
        int order;
        double h;
    };
    const Case cases[] = {
        {"dopri5", makeDopri5, 5, 0.2},
        {"cash-karp54", makeCashKarp54, 5, 0.2},
        {"fehlberg78", makeFehlberg78, 8, 0.5},
        // Boost 1.74's own coefficients make this 1 where f depends on t.
        {"rosenbrock4", makeRosenbrock4, 4, 0.2},
    };
    const TableProblem problem = pulledProblem(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> errors;
        for (int halving = 0; halving < 3; ++halving) {
            const double h = std::ldexp(c.h, -halving);
            auto method = c.make({});
            RunSummary counts;
            Evaluator evaluator(problem, counts);
            State x = scalarState(0);
            State next;
            double t = 0;
            method->begin(evaluator, x, t, h, problem.tn());
            const int steps = static_cast<int>(std::lround(4 / h));
            for (int step = 0; step < steps; ++step) {
                method->fixedStep(x, t, h, next);
                std::swap(x, next);
                t = t + h;
            }
            ASSERT_NEAR(t, 4, 1e-12);
            errors.push_back(std::fabs(x[0] - sine(t)));
        }
        for (std::size_t i = 1; i < errors.size(); ++i) {
            EXPECT_NEAR(std::log2(errors[i - 1] / errors[i]), c.order, 0.3) << errors[i - 1] << " " << errors[i];
        }
    }
}

// The largest error of a run over its states, against the solution.
double largestError(Stepper& method, const TableProblem& problem)
{
    double largest = 0;
    ObserverFunction measure([&](double t, const State& state) {
        largest = std::max(largest, std::fabs(state[0] - sine(t)));
    });
    RunSummary summary;
    drive(method, problem, summary, {&measure});
    return largest;
}

const struct Family {
    const char* name;
    Make make;
} families[] = {
    {"dopri5", makeDopri5},
    {"cash-karp54", makeCashKarp54},
    {"fehlberg78", makeFehlberg78},
    {"bulirsch-stoer", makeBulirschStoer},
    {"rosenbrock4", makeRosenbrock4},
};

// A tolerance means about what it says: over six decades each family's
// largest error lies within a factor 100 of the tolerance either way, and
// its ratio to the tolerance changes by less than a factor 20 (the codes
// differ among themselves: Rosenbrock's errors lie about 50 times below,
// Bulirsch-Stoer's up to 20 times above).
TEST(ProductionMethods, ToleranceProportionality)
{
    const TableProblem problem = pulledProblem(0.5);
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        double lowest = INFINITY;
        double highest = 0;
        for (const double tolerance : {1e-4, 1e-6, 1e-8, 1e-10}) {
            auto method = family.make({tolerance, tolerance});
            const double ratio = largestError(*method, problem) / tolerance;
            EXPECT_GE(ratio, 1e-2) << tolerance;
            EXPECT_LE(ratio, 1e2) << tolerance;
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
        }
        EXPECT_LT(highest / lowest, 20);
    }
}

// The relative tolerance is the relative one, and the absolute the
// absolute: Odeint weighs a step's error against atol + rtol (|x| + h |x'|),
// so where x is about 1e8 the term rtol |x| decides, and atol hardly counts.
// The pulled problem scaled to x = 1e8 (2 + sin 3t), run with rtol loose and
// atol tight, then the reverse: each run's largest error relative to x
// follows its rtol (from 1000 times below, where Rosenbrock's lie, to 100
// times above), and the run with the tight rtol is far more accurate and
// takes more steps. With the two swapped on the way into Odeint, each run
// would follow the other tolerance, a million times off.
constexpr double large = 1e8;
double largePulled(double x, double t)
{
    return large * 3 * std::cos(3 * t) - (x - large * (2 + std::sin(3 * t)));
}
double largePulledDt(double, double t)
{
    return -large * 9 * std::sin(3 * t) + large * 3 * std::cos(3 * t);
}
double largeSolution(double t) { return large * (2 + std::sin(3 * t)); }

TEST(ProductionMethods, TheRelativeToleranceDecidesWhereXIsLarge)
{
    TableProblem problem("large", largePulled, minusOneSlope, largeSolution, 2 * large, 0, 10, 0.5);
    problem.partialT = largePulledDt;
    const Tolerances looseRelative{1e-5, 1e-11};
    const Tolerances tightRelative{1e-11, 1e-5};
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        struct Outcome {
            double relativeError = 0;
            long steps = 0;
        };
        const auto run = [&](const Tolerances& tolerances) {
            auto method = family.make(tolerances);
            Outcome outcome;
            ObserverFunction measure([&](double t, const State& state) {
                outcome.relativeError =
                    std::max(outcome.relativeError, std::fabs(state[0] - largeSolution(t)) / largeSolution(t));
            });
            RunSummary summary;
            const FinalState end = drive(*method, problem, summary, {&measure});
            EXPECT_EQ(end.t, 10.0);
            outcome.steps = summary.steps;
            return outcome;
        };
        const Outcome loose = run(looseRelative);
        const Outcome tight = run(tightRelative);
        for (const auto& [outcome, tolerances] : {std::pair{loose, looseRelative}, std::pair{tight, tightRelative}}) {
            EXPECT_GE(outcome.relativeError / tolerances.relative, 1e-3) << tolerances.relative;
            EXPECT_LE(outcome.relativeError / tolerances.relative, 1e2) << tolerances.relative;
        }
        EXPECT_LT(tight.relativeError, 1e-3 * loose.relativeError);
        EXPECT_GT(tight.steps, loose.steps);
    }
}

// Every evaluation is counted as it happens, rejected attempts and the
// start-up included: the counts are the problem's own, and those the stages
// of each pair give per attempt (Dormand-Prince 6 after its first slope,
// reused from the end of the step before; Cash-Karp 6; Fehlberg 13;
// Rosenbrock 6, and one df/dx, df/dt and LU decomposition).
TEST(ProductionMethods, EveryEvaluationIsCounted)
{
    struct Case {
        Family family;
        long first;       // evaluations before the first attempt
        long perAttempt;  // 0: as many as its order needs
    };
    const Case cases[] = {
        {families[0], 1, 6}, {families[1], 0, 6}, {families[2], 0, 13}, {families[3], 0, 0}, {families[4], 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family.name);
        const TableProblem problem = pulledProblem(0.5);
        auto method = c.family.make({1e-8, 1e-8});
        const Ran ran = runWithoutLogs(*method, problem);
        const RunSummary& summary = ran.summary;
        const long attempts = summary.steps + summary.rejectedSteps;
        EXPECT_EQ(summary.fEvaluations, problem.fEvaluations);
        EXPECT_EQ(summary.dfdxEvaluations, problem.dfdxEvaluations);
        EXPECT_EQ(summary.dfdtEvaluations, problem.dfdtEvaluations);
        if (c.perAttempt > 0) {
            // Refused attempts count too (here there are some).
            EXPECT_GT(summary.rejectedSteps, 0);
            EXPECT_EQ(summary.fEvaluations, c.first + c.perAttempt * attempts);
        }
        const bool rosenbrock = c.family.make == makeRosenbrock4;
        EXPECT_EQ(summary.dfdxEvaluations, rosenbrock ? attempts : 0);
        EXPECT_EQ(summary.dfdtEvaluations, rosenbrock ? attempts : 0);
        EXPECT_EQ(summary.luDecompositions, rosenbrock ? attempts : 0);
    }
}

// A run lands on the end time itself, and its log name carries its tolerances.
TEST(ProductionMethods, RunsEndOnTheEndTime)
{
    const TableProblem problem = pulledProblem(0.3);
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        auto method = family.make({});
        const Ran ran = runWithoutLogs(*method, problem);
        EXPECT_EQ(ran.t, 10.0);
        EXPECT_FALSE(ran.summary.stop.has_value());
        EXPECT_EQ(method->name(), std::string(family.name) + "_1e-06");
        EXPECT_EQ(family.make({1e-6, 1e-9})->name(), std::string(family.name) + "_r1e-06_a1e-09");
    }
}

// x' = -10^4 (x - sin t) + cos t: explicit steps are stable only below
// about 3/10^4 (thousands of them on [0, 3]); Rosenbrock's method follows the
// solution sin t in a few dozen.
double stiff(double x, double t) { return -1e4 * (x - std::sin(t)) + std::cos(t); }
double stiffSlope(double, double) { return -1e4; }
double stiffDt(double, double t) { return 1e4 * std::cos(t) - std::sin(t); }
double plainSine(double t) { return std::sin(t); }

TEST(ProductionMethods, RosenbrockIsStableFarBeyondExplicitSteps)
{
    TableProblem problem("stiff", stiff, stiffSlope, plainSine, 0, 0, 3, 0.05);
    problem.partialT = stiffDt;
    auto rosenbrock = makeRosenbrock4({});
    const Ran implicit = runWithoutLogs(*rosenbrock, problem);
    EXPECT_EQ(implicit.t, 3.0);
    EXPECT_LT(implicit.summary.steps, 60);
    EXPECT_LT(implicit.summary.largestError, 1e-5);
    auto dopri5 = makeDopri5({});
    const Ran explicitRun = runWithoutLogs(*dopri5, problem);
    EXPECT_GT(explicitRun.summary.steps, 100 * implicit.summary.steps);
}

// A run that cannot go on (x' = x^2 from 1 leaves every number at t = 1)
// ends there, as a classic method's blow-up does: the summary says where and
// why (its control stalls, or its state becomes infinite).
double square(double x, double) { return x * x; }
double twice(double x, double) { return 2 * x; }
double noSlope(double, double) { return 0; }
double pole(double t) { return 1 / (1 - t); }

TEST(ProductionMethods, ARunThatCannotGoOnEndsThere)
{
    TableProblem problem("pole", square, twice, pole, 1, 0, 2, 0.1);
    problem.partialT = noSlope;
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        auto method = family.make({});
        const Ran ran = runWithoutLogs(*method, problem);
        ASSERT_TRUE(ran.summary.stop.has_value());
        // Near the pole, give or take the error of the run (its pole moves with it).
        EXPECT_NEAR(ran.t, 1, 1e-3) << ran.summary.stop->text();
        EXPECT_GT(ran.x[0], 1e6);
    }
}

// With an infinite df/dx every Rosenbrock stage is 0, and so is its error
// estimate: the step would pass with a wrong state. Where a derivative its
// step needs is not finite, the run ends on the state before instead. Here
// x' = 1 from x(0) = 0 (so x = t), with a df/dx that becomes infinite from
// x = 0.5 on: the run keeps every state before it, exactly.
double one(double, double) { return 1; }
double infiniteFromHalf(double x, double) { return x >= 0.5 ? HUGE_VAL : 0; }
double identity(double t) { return t; }

TEST(ProductionMethods, RosenbrockEndsWhereItsDerivativesAreNotFinite)
{
    TableProblem problem("kinked", one, infiniteFromHalf, identity, 0, 0, 2, 0.1);
    problem.partialT = noSlope;
    auto method = makeRosenbrock4({});
    const Ran ran = runWithoutLogs(*method, problem);
    ASSERT_TRUE(ran.summary.stop.has_value());
    EXPECT_EQ(ran.summary.stop->kind, EarlyStop::Kind::derivativeNotFinite);
    EXPECT_GE(ran.x[0], 0.5);
    EXPECT_LT(ran.t, 2);
    EXPECT_NEAR(ran.x[0], ran.t, 1e-12);
    EXPECT_EQ(ran.summary.stop->after, ran.t);
    EXPECT_EQ(ran.summary.stop->text(),
              "found df/dx = inf at t = " + roundTripText(ran.t) + ", x = " + roundTripText(ran.x[0]) +
                  ", where its step needs it finite");
}

// --method names a classic method by its log name, a production family by
// its own: the roster's names say so.
TEST(Roster, NamesAreTheMethodsNames)
{
    for (const RosterEntry& entry : rosterEntries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.instance()->name(), entry.classic ? entry.name : std::string(entry.name) + "_1e-06");
    }
}

// Every production family runs on every example file, each run ending on
// its problem's end time or saying under the table why it ended before. One
// test per file, so that they run side by side.
std::vector<std::string> exampleFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(COMPARE_INTEGRATORS_EXAMPLES)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class EveryExample : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryExample, EveryProductionFamilyRunsOnIt)
{
    const std::string file = GetParam();
    const std::vector<std::string> allFamilies = {"dopri5",      "cash-karp54", "fehlberg78", "bulirsch-stoer",
                                                  "rosenbrock4", "radau5",      "cvode-bdf",  "cvode-adams",
                                                  "arkode-ark436l2sa"};
    {
        // On the very stiff examples the explicit families take a million
        // steps each (dopri5 on van-der-pol: 1.16 million, a 70 MB log), or
        // run to the step limit, as they must, and so would Adams-Moulton:
        // only the families made for them run here.
        const bool veryStiff = file == "van-der-pol.toml" || file == "robertson.toml" ||
                               file == "oregonator.toml" || file == "e5.toml" || file == "pollution.toml";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Their numerical truths take ten seconds and more here (the
        // Brusselator's, of 2 048 variables), several times that under a
        // sanitizer: the optimised build runs them.
        if (file == "oregonator.toml" || file == "pollution.toml" || file == "e5.toml" ||
            file == "brusselator.toml") {
            GTEST_SKIP() << "its numerical truth is left to the optimised build";
        }
#endif
        const std::vector<std::string> families =
            veryStiff ? std::vector<std::string>{"rosenbrock4", "radau5", "cvode-bdf", "arkode-ark436l2sa"}
                      : allFamilies;
        const std::filesystem::path example = std::filesystem::path(COMPARE_INTEGRATORS_EXAMPLES) / file;
        ScratchDirectory run;
        TemporaryDirectory fake;
        std::vector<std::string> arguments = {"--problem", example.string()};
        for (const std::string& family : families) {
            arguments.insert(arguments.end(), {"--method", family});
        }
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        std::string end;
        int rows = 0;
        // The last time's column: the ninth, after the Newton codes' two
        // where a table has them.
        std::size_t lastTime = 8;
        for (const std::string& line : linesOf(result.standardOutput)) {
            if (line.starts_with("  method ")) {
                lastTime = 8 + (line.find(" Newton its ") != std::string::npos ? 2 : 0) +
                           (line.find(" complex LU ") != std::string::npos ? 1 : 0);
            }
            // "t from 0 to 3," for one variable, "t to 10," for a system.
            if (const auto to = line.find(", t from "); to != std::string::npos) {
                const auto from = line.find(" to ", to) + 4;
                end = line.substr(from, line.find(',', from) - from);
            } else if (const auto systemTo = line.find(", t to "); systemTo != std::string::npos) {
                const auto from = systemTo + 7;
                end = line.substr(from, line.find(',', from) - from);
            }
            for (const std::string& family : families) {
                // dopri5_1e-06, or dopri5_r1e-06_a1e-30 where the file sets atol_ratio.
                if (!line.starts_with("  " + family + "_1e-06 ") && !line.starts_with("  " + family + "_r1e-06_a")) {
                    continue;
                }
                std::istringstream columns(line);
                std::vector<std::string> cells;
                for (std::string cell; columns >> cell;) {
                    cells.push_back(cell);
                }
                // A row's second cell is its steps; a line under the table says why a run ended.
                if (cells[1].find_first_not_of("0123456789") != std::string::npos) {
                    continue;
                }
                ++rows;
                ASSERT_GE(cells.size(), lastTime + 3) << line;  // "not measured" is two
                const std::string& name = cells[0];
                const bool ended = result.standardOutput.find("  " + name + " made no progress") != std::string::npos ||
                                   result.standardOutput.find("  " + name + " blew up") != std::string::npos ||
                                   result.standardOutput.find("  " + name + " gave up") != std::string::npos;
                EXPECT_TRUE(cells[lastTime] == end || ended) << line;
            }
        }
        EXPECT_GT(rows, 0);
        EXPECT_EQ(rows % families.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ProductionMethods, EveryExample, ::testing::ValuesIn(exampleFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
