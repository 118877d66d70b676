#include "driver/summary.hpp"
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
#include <memory>
#include <sstream>
#include <vector>

namespace {

double decline(double x, double t) { return t - 2 * x; }
double minusTwo(double, double) { return -2; }
// The solution of x' = t - 2x through x(0) = 1.
double declineSolution(double t) { return (t / 2 - 0.25) + 1.25 * std::exp(-2 * t); }

// Steps like Euler until its third step, then loses its value.
class FailingMethod final : public Integrator {
public:
    std::string logName() const override { return "failing"; }
    void integrate() override
    {
        x = ++steps < 3 ? x + dt * dxdt(x, t) : std::nan("");
        t = t + dt;
    }

private:
    int steps = 0;
};

std::string tableOf(const Problem& problem, const std::vector<std::unique_ptr<Integrator>>& methods)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    printSummary(stream, problem, methods);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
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

std::string scientific(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", value);
    return text;
}

// The table's figures agree with what the logs themselves hold.
TEST(Summary, RowsMatchTheLogs)
{
    ScratchDirectory scratch;
    const TableProblem problem("decline", decline, minusTwo, declineSolution, 1, 0, 1.2, 0.25);
    std::vector<std::unique_ptr<Integrator>> methods;
    methods.push_back(std::make_unique<TargetForIntegration>());
    methods.push_back(std::make_unique<Euler>());
    methods.push_back(std::make_unique<RungeKuttaFehlberg45>(1e-6));
    methods.push_back(std::make_unique<FailingMethod>());
    for (auto& method : methods) {
        method->run(&problem);
    }
    const std::string table = tableOf(problem, methods);
    EXPECT_TRUE(table.starts_with("decline: x(0) = 1, t from 0 to 1.2, step 0.25; charts plot-decline.png, "
                                  "plot-decline-err.png\n"))
        << table;

    for (const auto& method : methods) {
        SCOPED_TRACE(method->logName());
        const auto errors = readLines(method->errorLogFileName());
        ASSERT_GE(errors.size(), 2u);
        double largest = 0;
        for (std::size_t i = 1; i < errors.size(); ++i) {
            const double error = parseLogLine(errors[i]).second;
            largest = std::isnan(largest) || std::isnan(error) ? std::nan("") : std::max(largest, error);
        }
        const LogLine last = parseLogLine(errors.back());
        char lastTime[32];
        std::snprintf(lastTime, sizeof lastTime, "%g", last.first);

        const auto row = fieldsOfRow(table, method->logName());
        ASSERT_EQ(row.size(), 7u) << table;
        EXPECT_EQ(row[1], std::to_string(errors.size() - 1));
        EXPECT_EQ(row[4], lastTime);
        EXPECT_EQ(row[5], scientific(last.second));
        EXPECT_EQ(row[6], scientific(largest));
    }
    EXPECT_EQ(fieldsOfRow(table, "failing")[5], "nan");
    EXPECT_EQ(fieldsOfRow(table, "failing")[6], "nan");
    EXPECT_EQ(fieldsOfRow(table, "target")[2], "0");
}

TEST(Summary, NoStepsLeavesTheLargestErrorOpen)
{
    ScratchDirectory scratch;
    const TableProblem backwards("backwards", decline, minusTwo, declineSolution, 1, 2, 1, 0.25);
    std::vector<std::unique_ptr<Integrator>> methods;
    methods.push_back(std::make_unique<Euler>());
    methods.front()->run(&backwards);
    const auto row = fieldsOfRow(tableOf(backwards, methods), "euler");
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[1], "0");
    EXPECT_EQ(row[6], "-");
}

// Every evaluation of f made for a method is counted, rejected Fehlberg
// attempts included: the counts equal the problem's own.
TEST(Summary, CountsEveryEvaluationOfF)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Integrator>()> make;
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
    };
    ScratchDirectory scratch;
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableProblem problem("count", decline, minusTwo, declineSolution, 1, 0, 1, 0.25);
        auto method = c.make();
        method->run(&problem);
        EXPECT_EQ(method->summary.fEvaluations, problem.fEvaluations);
        if (c.perStep > 0) {
            EXPECT_EQ(method->summary.fEvaluations, c.perStep * method->summary.steps);
        }
    }
    ::testing::internal::GetCapturedStderr();

    // Six per attempt: with rejections there are more than six per step.
    const TableProblem problem("count", decline, minusTwo, declineSolution, 1, 0, 1, 0.25);
    RungeKuttaFehlberg45 fehlberg(1e-7);
    fehlberg.run(&problem);
    EXPECT_EQ(fehlberg.summary.fEvaluations % 6, 0);
    EXPECT_GT(fehlberg.summary.fEvaluations, 6 * fehlberg.summary.steps);
}

} // namespace
