#include "driver/test.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> problemNames = {"spiral", "sine", "tangent", "exp", "exp_-15"};

const std::vector<std::string> methodNames = {
    "target", "euler", "heun", "midpoint", "rk4", "rk45_1", "rk45_0.0001", "rk45_1e-09",
    "adams-bashforth", "backward-euler-newton-1e-50", "trapezoid-newton-1e-50",
    "backward-euler-implicit", "trapezoid-implicit",
};

const char* const sineScript =
    "set style data lines\n"
    "set term png size 1024,768\n"
    "set output \"plot-sine.png\"\n"
    "set title \"integration methods: sine\"\n"
    "plot \"target_sine.log\" title 'target', \"euler_sine.log\" title 'euler', \"heun_sine.log\" title 'heun', "
    "\"midpoint_sine.log\" title 'midpoint', \"rk4_sine.log\" title 'rk4', \"rk45_1_sine.log\" title 'rk45_1', "
    "\"rk45_0.0001_sine.log\" title 'rk45_0.0001', \"rk45_1e-09_sine.log\" title 'rk45_1e-09', "
    "\"adams-bashforth_sine.log\" title 'adams-bashforth', \"backward-euler-newton-1e-50_sine.log\" title "
    "'backward-euler-newton-1e-50', \"trapezoid-newton-1e-50_sine.log\" title 'trapezoid-newton-1e-50', "
    "\"backward-euler-implicit_sine.log\" title 'backward-euler-implicit', \"trapezoid-implicit_sine.log\" title "
    "'trapezoid-implicit'\n"
    "set output \"plot-sine-err.png\"\n"
    "set log y\n"
    "set title \"integration error: sine\"\n"
    "plot \"euler_sine_err.log\" title 'euler', \"heun_sine_err.log\" title 'heun', \"midpoint_sine_err.log\" title "
    "'midpoint', \"rk4_sine_err.log\" title 'rk4', \"rk45_1_sine_err.log\" title 'rk45_1', "
    "\"rk45_0.0001_sine_err.log\" title 'rk45_0.0001', \"rk45_1e-09_sine_err.log\" title 'rk45_1e-09', "
    "\"adams-bashforth_sine_err.log\" title 'adams-bashforth', \"backward-euler-newton-1e-50_sine_err.log\" title "
    "'backward-euler-newton-1e-50', \"trapezoid-newton-1e-50_sine_err.log\" title 'trapezoid-newton-1e-50', "
    "\"backward-euler-implicit_sine_err.log\" title 'backward-euler-implicit', "
    "\"trapezoid-implicit_sine_err.log\" title 'trapezoid-implicit'\n"
    "unset log y\n";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> gnuplotFailures(const std::string& standardError)
{
    std::vector<std::string> failures;
    for (const auto& line : linesOf(standardError)) {
        if (startsWith(line, "gnuplot failed with ")) {
            failures.push_back(line);
        }
    }
    return failures;
}

int countOf(const std::string& text, const std::string& piece)
{
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// Every problem has its script and, for all thirteen methods, both logs; the
// value command names all thirteen, the error command all but the reference.
void expectCompleteLogsAndScripts(const fs::path& directory)
{
    for (const auto& problem : problemNames) {
        SCOPED_TRACE(problem);
        const auto script = readLines(directory / ("plot-" + problem + ".script"));
        ASSERT_EQ(script.size(), 10u);
        const std::string& valueCommand = script[4];
        const std::string& errorCommand = script[8];
        EXPECT_TRUE(startsWith(valueCommand, "plot \"target_"));
        EXPECT_TRUE(startsWith(errorCommand, "plot \"euler_"));
        EXPECT_EQ(countOf(valueCommand, " title '"), 13);
        EXPECT_EQ(countOf(errorCommand, " title '"), 12);
        for (const auto& method : methodNames) {
            const std::string values = method + "_" + problem + ".log";
            const std::string errors = method + "_" + problem + "_err.log";
            EXPECT_TRUE(fs::exists(directory / values)) << values;
            EXPECT_TRUE(fs::exists(directory / errors)) << errors;
            EXPECT_EQ(countOf(valueCommand, "\"" + values + "\" title '" + method + "'"), 1) << values;
            EXPECT_EQ(countOf(errorCommand, "\"" + errors + "\" title '" + method + "'"), method == "target" ? 0 : 1)
                << errors;
        }
    }
}

class Program : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    TemporaryDirectory fake;  // the stand-in gnuplot and its records
    const fs::path& directory() const { return scratch.path(); }
};

TEST_F(Program, WritesTheSineScriptExactly)
{
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path()));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(directory() / "plot-sine.script"), sineScript);
}

TEST_F(Program, CallsGnuplotOncePerProblemInOrderOnACompleteScript)
{
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path()));
    EXPECT_EQ(result.exitStatus, 0);
    std::vector<std::string> expectedCalls;
    for (const auto& problem : problemNames) {
        expectedCalls.push_back("plot-" + problem + ".script");
        EXPECT_EQ(readFile(fake.path() / ("seen-plot-" + problem + ".script")),
                  readFile(directory() / ("plot-" + problem + ".script")));
    }
    EXPECT_EQ(readLines(fake.path() / "calls.txt"), expectedCalls);
    EXPECT_TRUE(gnuplotFailures(result.standardError).empty());
    expectCompleteLogsAndScripts(directory());
}

// Standard output holds one results table per problem, in problem order,
// each naming the problem's charts and listing every method once.
TEST_F(Program, PrintsAResultsTablePerProblem)
{
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path()));
    const auto lines = linesOf(result.standardOutput);
    std::vector<std::string> headings;
    for (const auto& line : lines) {
        if (!line.empty() && line[0] != ' ') {
            headings.push_back(line.substr(0, line.find(':')));
        }
    }
    EXPECT_EQ(headings, problemNames);
    for (const auto& problem : problemNames) {
        EXPECT_EQ(countOf(result.standardOutput, "charts plot-" + problem + ".png, plot-" + problem + "-err.png\n"), 1);
    }
    for (const auto& method : methodNames) {
        EXPECT_EQ(countOf(result.standardOutput, "\n  " + method + " "), 5) << method;
    }
}

TEST_F(Program, ReportsEveryFailingGnuplotAndEndsWithStatusOne)
{
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path(), FakeGnuplot::exitingWith(3)));
    EXPECT_EQ(result.exitStatus, 1);
    // The status is printed as system() returns it, undecoded.
    EXPECT_EQ(gnuplotFailures(result.standardError), std::vector<std::string>(5, "gnuplot failed with 768"));
    EXPECT_EQ(readLines(fake.path() / "calls.txt").size(), 5u);
    expectCompleteLogsAndScripts(directory());
}

TEST_F(Program, RunsWithoutGnuplot)
{
    fs::create_directory(directory() / "empty");
    const auto result = runProgram(directory(), (directory() / "empty").string());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(gnuplotFailures(result.standardError).size(), 5u);
    expectCompleteLogsAndScripts(directory());
}

// Standard error holds the Newton methods' step reports and, after each
// problem's reports, its gnuplot failure: nothing else, in problem order.
TEST_F(Program, StandardErrorHoldsStepReportsAndGnuplotFailures)
{
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path(), FakeGnuplot::exitingWith(3)));
    const std::array<int, 5> steps = {21, 101, 5, 201, 9};
    const auto lines = linesOf(result.standardError);
    std::size_t line = 0;
    for (int stepsOfProblem : steps) {
        for (const char* method : {"backward-euler-newton-1e-50", "trapezoid-newton-1e-50"}) {
            const std::string prefix = std::string(method) + " ";
            for (int step = 0; step < stepsOfProblem; ++step, ++line) {
                ASSERT_LT(line, lines.size());
                ASSERT_TRUE((startsWith(lines[line], prefix + "converged after ") &&
                             lines[line].ends_with(" iterations")) ||
                            lines[line] == prefix + "did not converge")
                    << lines[line];
            }
        }
        ASSERT_LT(line, lines.size());
        EXPECT_EQ(lines[line++], "gnuplot failed with 768");
    }
    EXPECT_EQ(line, lines.size());
}

TEST_F(Program, DrawsTwoChartsPerProblemWithTheRealGnuplot)
{
    const char* path = std::getenv("PATH");
    ASSERT_EQ(std::system("command -v gnuplot >/dev/null"), 0) << "gnuplot is not installed";
    const auto result = runProgram(directory(), path == nullptr ? "/usr/bin:/bin" : path);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    for (const auto& problem : problemNames) {
        for (const std::string& chart : {"plot-" + problem + ".png", "plot-" + problem + "-err.png"}) {
            SCOPED_TRACE(chart);
            const std::string png = readFile(directory() / chart);
            ASSERT_GE(png.size(), 24u);
            EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
            EXPECT_EQ(png.substr(12, 4), "IHDR");
            const auto bigEndian = [&](std::size_t at) {
                std::uint32_t value = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    value = value << 8 | static_cast<unsigned char>(png[at + i]);
                }
                return value;
            };
            EXPECT_EQ(bigEndian(16), 1024u);
            EXPECT_EQ(bigEndian(20), 768u);
        }
    }
}

// Failures that end the program: each names its file, exits 1, and leaves
// what was written before intact.
TEST_F(Program, FailuresEndTheRunWithStatusOne)
{
    struct Case {
        const char* name;
        bool directoryInTheWay;  // otherwise a link to a full device
        const char* file;
        const char* message;
        const char* earlierLog;  // written completely before the failure
        std::size_t earlierLogLines;
    };
    const Case cases[] = {
        {"value log", true, "target_spiral.log", "failed to open log file target_spiral.log", nullptr, 0},
        {"error log", true, "euler_spiral_err.log", "failed to open log file euler_spiral_err.log", "target_spiral_err.log", 22},
        {"full log", false, "heun_sine.log", "failed to write log file heun_sine.log", "euler_sine_err.log", 102},
        {"script open", true, "plot-sine.script", "failed to open plot script plot-sine.script", "trapezoid-implicit_sine_err.log", 102},
        {"script write", false, "plot-tangent.script", "failed to write plot script plot-tangent.script", "trapezoid-implicit_tangent_err.log", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run;
        if (c.directoryInTheWay) {
            fs::create_directory(run.path() / c.file);
        } else {
            fs::create_symlink("/dev/full", run.path() / c.file);
        }
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()));
        EXPECT_EQ(result.exitStatus, 1);
        const auto lines = linesOf(result.standardError);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.message);
        // Nothing after the failure: no later problem ran.
        EXPECT_FALSE(fs::exists(run.path() / "target_exp.log"));
        if (c.earlierLog != nullptr) {
            const std::string log = readFile(run.path() / c.earlierLog);
            EXPECT_EQ(countOf(log, "\n"), static_cast<int>(c.earlierLogLines));
            EXPECT_EQ(log.back(), '\n');
        }
    }
}

} // namespace
