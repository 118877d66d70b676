#include "comparison/summary.hpp"
#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace cases;

// Steps like Euler until its third step, then loses its value: the run ends
// on its second step's state.
class FailingMethod final : public Stepper {
public:
    FailingMethod() : Stepper(Euler::traits) {}
    std::string name() const override { return "failing"; }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        evaluator().f(x, t, slope);
        next = ++steps < 3 ? State(x + h * slope) : scalarState(std::nan(""));
        return {true, t + h, h};
    }

private:
    int steps = 0;
    State slope;
};

std::string tableOf(const InitialValueProblem& problem, const std::vector<MethodRun>& methods, ChartsDrawn charts = {})
{
    return summaryTable(problem, methods, charts);
}

// One method's run on problem, as the comparison makes it.
std::vector<MethodRun> runOf(std::unique_ptr<Stepper> method, const InitialValueProblem& problem)
{
    return {comparedRun(*method, problem)};
}

std::vector<std::string> fieldsOfRow(const std::string& table, const std::string& method)
{
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) {
            row.push_back(field);
        }
        if (!row.empty() && row.front() == method) {
            return row;
        }
    }
    return {};
}

// An error column shows three significant digits: it reads back within half
// a unit of the third digit.
void expectShows(const std::string& shown, double value)
{
    const double read = std::strtod(shown.c_str(), nullptr);
    EXPECT_NEAR(read, value, 0.005 * std::fabs(value)) << shown;
    EXPECT_EQ(shown.find('e'), 4u) << shown;
}

using Maker = std::function<std::unique_ptr<Stepper>()>;

// Each method's row against what its logs hold and what its own problem
// counted. The run starts at x = 3, two away from the reference, and the
// methods follow the solution through 3, which approaches the reference: the
// first state's error exceeds every later one, so counting it would show.
TEST(Summary, RowsAgreeWithTheLogsAndIndependentCounts)
{
    struct Case {
        Maker make;
        bool usesPartialDerivative;
        bool solvesEquations;
    };
    const Case cases[] = {
        {[] { return std::make_unique<TargetForIntegration>(); }, false, false},
        {[] { return std::make_unique<Euler>(); }, false, false},
        {[] { return std::make_unique<RungeKuttaFehlberg45>(1e-6); }, false, false},
        {[] { return std::make_unique<AdamsBashforth>(); }, false, false},
        {[] { return std::make_unique<Trapezoid_Newton>(1e-12); }, true, true},
        {[] { return std::make_unique<BackwardEuler_Implicit>(); }, false, true},
        {[] { return std::make_unique<FailingMethod>(); }, false, false},
    };
    ScratchDirectory scratch;
    const TableProblem shown("decline", decline, minusTwo, declineSolution, 3, 0, 1.2, 0.25);
    std::vector<MethodRun> methods;
    std::vector<TableProblem> problems;
    problems.reserve(std::size(cases));
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        problems.emplace_back("decline", decline, minusTwo, declineSolution, 3, 0, 1.2, 0.25);
        methods.push_back(comparedRun(*c.make(), problems.back()));
    }
    ::testing::internal::GetCapturedStderr();
    const std::string table = tableOf(shown, methods);
    EXPECT_TRUE(table.starts_with("decline: x(0) = 3, t from 0 to 1.2, step 0.25; charts plot-decline.png, "
                                  "plot-decline-err.png\n"))
        << table;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const MethodRun& method = methods[i];
        SCOPED_TRACE(method.name);
        const auto errors = readLines(method.errorLog);
        ASSERT_GE(errors.size(), 2u);
        double largest = 0;
        for (std::size_t line = 1; line < errors.size(); ++line) {
            const double error = parseLogLine(errors[line]).second;
            largest = std::isnan(largest) || std::isnan(error) ? std::nan("") : std::max(largest, error);
        }
        const LogLine first = parseLogLine(errors.front());
        const LogLine last = parseLogLine(errors.back());
        EXPECT_EQ(first.second, 2.0);
        EXPECT_FALSE(largest >= 2.0) << "the case no longer tells whether the first state counts";

        const auto row = fieldsOfRow(table, method.name);
        ASSERT_EQ(row.size(), 8u) << table;
        EXPECT_EQ(row[1], std::to_string(errors.size() - 1));
        EXPECT_EQ(row[2], std::to_string(problems[i].fEvaluations));
        EXPECT_EQ(row[3], cases[i].usesPartialDerivative ? std::to_string(problems[i].dfdxEvaluations) : "-");
        EXPECT_EQ(row[4], cases[i].solvesEquations ? "0" : "-");
        // The last time in full: it reads back as exactly the logged time.
        EXPECT_EQ(std::strtod(row[5].c_str(), nullptr), last.first);
        expectShows(row[6], last.second);
        expectShows(row[7], largest);
    }
    EXPECT_GT(problems[4].dfdxEvaluations, 0);
    EXPECT_EQ(fieldsOfRow(table, "failing")[1], "2");
    EXPECT_NE(table.find("\n  failing blew up after t = 0.5: its next state was x = nan; its run ends there\n"),
              std::string::npos)
        << table;
    EXPECT_EQ(fieldsOfRow(table, "target")[2], "0");
}

// A run that ends a hair past the end time shows that time in full, not as
// the end time rounded to six digits.
TEST(Summary, LastTimeTellsAStatePastTheEndFromTheEndTime)
{
    ScratchDirectory scratch;
    const TableProblem problem("decline", decline, minusTwo, declineSolution, 1, 0, 1, 0.1);
    const std::vector<MethodRun> methods = runOf(std::make_unique<Euler>(), problem);
    ASSERT_GT(methods.front().t, 1.0);
    ASSERT_LT(methods.front().t, 1.1);  // ten steps of 0.1 end just below 1
    const auto row = fieldsOfRow(tableOf(problem, methods), "euler");
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[5], "1.0999999999999999");
}

double infinite(double, double) { return std::numeric_limits<double>::infinity(); }
// f with no value from t = 1 on, where the problem ends.
double undefinedFromOne(double x, double t) { return t < 1 ? -2 * x : std::nan(""); }

// A run whose only failing step is the one past the end time covered its
// interval: the line under the table says so, not just that it blew up.
TEST(Summary, AStepPastTheEndThatFailsIsToldApart)
{
    ScratchDirectory scratch;
    const TableProblem edge("edge", undefinedFromOne, minusTwo, declineSolution, 1, 0, 1, 0.25);
    const std::vector<MethodRun> methods = runOf(std::make_unique<Euler>(), edge);
    EXPECT_NE(tableOf(edge, methods).find("\n  euler blew up after t = 1: its next state was x = nan, past the end: "
                                          "its run ends on its last state, at or before t_end\n"),
              std::string::npos)
        << tableOf(edge, methods);
}

// A run without a step has no error at its end nor a largest one: the start
// value is the problem's, not the method's. Neither does a run that blows
// up on its first step (its row showed "error at end 0.00e+00").
TEST(Summary, NoStepsLeavesTheErrorsOpen)
{
    ScratchDirectory scratch;
    const TableProblem backwards("backwards", decline, minusTwo, declineSolution, 1, 2, 1, 0.25);
    const TableProblem exploding("exploding", infinite, minusTwo, declineSolution, 1, 0, 1, 0.25);
    for (const TableProblem* problem : {&backwards, &exploding}) {
        SCOPED_TRACE(problem->name());
        const std::vector<MethodRun> methods = runOf(std::make_unique<Euler>(), *problem);
        const auto row = fieldsOfRow(tableOf(*problem, methods), "euler");
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[1], "0");
        EXPECT_EQ(row[6], "-");
        EXPECT_EQ(row[7], "-");
    }
}

// A missing chart is named as missing in the heading, not as a file.
TEST(Summary, HeadingSaysWhichChartIsMissing)
{
    const TableProblem problem("decline", decline, minusTwo, declineSolution, 1, 0, 1, 0.25);
    const std::vector<MethodRun> none;
    EXPECT_TRUE(tableOf(problem, none, {false, true}).starts_with(
        "decline: x(0) = 1, t from 0 to 1, step 0.25; charts value chart missing, plot-decline-err.png\n"));
    EXPECT_TRUE(tableOf(problem, none, {true, false}).starts_with(
        "decline: x(0) = 1, t from 0 to 1, step 0.25; charts plot-decline.png, error chart missing\n"));
}

// f = -x with dt = 1: backward Euler's fixed-point iterates alternate between
// 0 and x and never settle, and Newton with a tolerance of 0 never passes.
TEST(Summary, CountsUnsolvedSteps)
{
    struct Case {
        const char* name;
        Maker make;
        bool everyStepUnsolved;
    };
    const Case cases[] = {
        {"solver gives up", [] { return std::make_unique<BackwardEuler_Implicit>(); }, true},
        {"newton never passes", [] { return std::make_unique<BackwardEuler_Newton>(0.0); }, true},
        {"newton converges", [] { return std::make_unique<BackwardEuler_Newton>(1e-12); }, false},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableProblem oscillating("oscillating", negate, minusOne, zero, 1, 0, 3, 1);
        auto method = c.make();
        const Ran ran = runWithoutLogs(*method, oscillating);
        EXPECT_EQ(ran.summary.steps, 4);
        EXPECT_EQ(ran.summary.unsolvedSteps, c.everyStepUnsolved ? 4 : 0);
    }
}

// Every evaluation of f made for a method is counted, rejected Fehlberg
// attempts and the problem's own solvers included: the counts equal the
// problem's own.
TEST(Summary, CountsEveryEvaluationOfF)
{
    struct Case {
        const char* name;
        Maker make;
        long perStep;  // 0: not a fixed number per step
    };
    const Case cases[] = {
        {"euler", [] { return std::make_unique<Euler>(); }, 1},
        {"heun", [] { return std::make_unique<Heun>(); }, 2},
        {"midpoint", [] { return std::make_unique<Midpoint>(); }, 2},
        {"rk4", [] { return std::make_unique<RungeKutta4>(); }, 4},
        {"rk45", [] { return std::make_unique<RungeKuttaFehlberg45>(1e-7); }, 0},
        {"adams-bashforth", [] { return std::make_unique<AdamsBashforth>(); }, 2},
        {"trapezoid-newton", [] { return std::make_unique<Trapezoid_Newton>(1e-12); }, 0},
        {"backward-euler-implicit", [] { return std::make_unique<BackwardEuler_Implicit>(); }, 0},
        {"trapezoid-implicit", [] { return std::make_unique<Trapezoid_Implicit>(); }, 0},
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableProblem problem("count", decline, minusTwo, declineSolution, 1, 0, 1, 0.25);
        auto method = c.make();
        const Ran ran = runWithoutLogs(*method, problem);
        EXPECT_GT(problem.fEvaluations, 0);
        EXPECT_EQ(ran.summary.fEvaluations, problem.fEvaluations);
        EXPECT_EQ(ran.summary.dfdxEvaluations, problem.dfdxEvaluations);
        if (c.perStep > 0) {
            EXPECT_EQ(ran.summary.fEvaluations, c.perStep * ran.summary.steps);
        }
    }

    // Six per attempt: with rejections there are more than six per step.
    const TableProblem problem("count", decline, minusTwo, declineSolution, 1, 0, 1, 0.25);
    RungeKuttaFehlberg45 fehlberg(1e-7);
    const Ran ran = runWithoutLogs(fehlberg, problem);
    EXPECT_EQ(ran.summary.fEvaluations % 6, 0);
    EXPECT_GT(ran.summary.fEvaluations, 6 * ran.summary.steps);
}

} // namespace
