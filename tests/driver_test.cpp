#include "methods/roster.hpp"
#include "study/study.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// gnuplot runs once per problem on its complete script: in problem order with
// one job, in any order with several.
TEST_F(Program, CallsGnuplotOncePerProblemOnACompleteScript)
{
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("jobs " + jobs);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        const auto result = runProgram(run.path(), installFakeGnuplot(fakeHome.path()), {"--jobs", jobs});
        EXPECT_EQ(result.exitStatus, 0);
        std::vector<std::string> expectedCalls;
        for (const auto& problem : problemNames) {
            expectedCalls.push_back("plot-" + problem + ".script");
            EXPECT_EQ(readFile(fakeHome.path() / ("seen-plot-" + problem + ".script")),
                      readFile(run.path() / ("plot-" + problem + ".script")));
        }
        auto calls = readLines(fakeHome.path() / "calls.txt");
        if (jobs != "1") {
            std::sort(calls.begin(), calls.end());
            std::sort(expectedCalls.begin(), expectedCalls.end());
        }
        EXPECT_EQ(calls, expectedCalls);
        EXPECT_TRUE(gnuplotFailures(result.standardError).empty());
        expectCompleteLogsAndScripts(run.path());
    }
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

std::vector<std::string> chartNames()
{
    std::vector<std::string> charts;
    for (const auto& problem : problemNames) {
        charts.push_back("plot-" + problem + ".png");
        charts.push_back("plot-" + problem + "-err.png");
    }
    return charts;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& line : linesOf(text)) {
        if (startsWith(line, prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

// A gnuplot that fails, or none at all: each problem still gets its logs and
// script, its failure is reported with the raw status after its own step
// reports, and the run ends with status 1.
TEST_F(Program, ReportsEveryFailingGnuplotAndEndsWithStatusOne)
{
    struct Case {
        const char* name;
        bool installed;
        const char* failure;
    };
    const Case cases[] = {
        {"gnuplot exits 3 after drawing", true, "gnuplot failed with 768"},
        // What a shell reports for a command it cannot find.
        {"no gnuplot on the search path", false, "gnuplot failed with 32512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        fs::create_directory(fakeHome.path() / "empty");
        const std::string path = c.installed ? installFakeGnuplot(fakeHome.path(), FakeGnuplot::exitingWith(3))
                                             : (fakeHome.path() / "empty").string();
        const auto result = runProgram(run.path(), path);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(gnuplotFailures(result.standardError), std::vector<std::string>(5, c.failure));
        EXPECT_EQ(unverifiedOutputs(run.path()), std::vector<std::string>{});
        // Without gnuplot no chart is drawn either, and each is named.
        EXPECT_EQ(linesStartingWith(result.standardError, "gnuplot did not draw ").size(), c.installed ? 0u : 10u);
    }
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

// The real gnuplot draws every chart: the program checks each (a complete
// PNG of 1024 x 768) and says nothing only when all are there.
TEST_F(Program, DrawsTwoChartsPerProblemWithTheRealGnuplot)
{
    const char* path = std::getenv("PATH");
    if (std::system("command -v gnuplot >/dev/null") != 0) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    const auto result = runProgram(directory(), path == nullptr ? "/usr/bin:/bin" : path);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_TRUE(linesStartingWith(result.standardError, "gnuplot").empty()) << result.standardError;
    for (const auto& chart : chartNames()) {
        EXPECT_TRUE(fs::exists(directory() / chart)) << chart;
    }
}

// gnuplot exits 0 without drawing, or with charts cut short: every missing
// chart is named, the table says it is missing, and the run ends with status
// 1. Charts of an earlier run do not count: they are removed first; and a
// chart cut short is removed too, not left as a broken file.
TEST_F(Program, ChartsThatAreMissingOrCutShortAreReported)
{
    for (const auto charts : {FakeGnuplot::Charts::none, FakeGnuplot::Charts::cutShort}) {
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        for (const auto& chart : chartNames()) {
            fs::copy_file(std::string(COMPARE_INTEGRATORS_FIXTURES) + "/blank-1024x768.png", run.path() / chart);
        }
        FakeGnuplot behaviour;
        behaviour.charts = charts;
        const auto result = runProgram(run.path(), installFakeGnuplot(fakeHome.path(), behaviour));
        EXPECT_EQ(result.exitStatus, 1);
        std::vector<std::string> expected;
        for (const auto& chart : chartNames()) {
            expected.push_back("gnuplot did not draw " + chart);
        }
        EXPECT_EQ(linesStartingWith(result.standardError, "gnuplot "), expected);
        EXPECT_EQ(countOf(result.standardOutput, "; charts value chart missing, error chart missing\n"), 5);
        EXPECT_EQ(countOf(result.standardOutput, ".png"), 0);
        for (const auto& chart : chartNames()) {
            EXPECT_FALSE(fs::exists(run.path() / chart)) << chart;
        }
    }
}

// Standard output that cannot be written (a full disk, a reader that went
// away, a closed descriptor): every file is still written completely, and the
// run ends with one line saying so and status 1.
TEST_F(Program, StandardOutputThatCannotBeWrittenIsReported)
{
    for (const auto stream : {Stream::full, Stream::brokenPipe, Stream::closed}) {
        SCOPED_TRACE(static_cast<int>(stream));
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fakeHome.path());
        invocation.standardOutput = stream;
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitStatus, 1);
        const auto lines = linesOf(result.standardError);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "failed to write standard output");
        EXPECT_EQ(linesStartingWith(result.standardError, "failed").size(), 1u);
        EXPECT_EQ(unverifiedOutputs(run.path()), std::vector<std::string>{});
        EXPECT_EQ(readLines(fakeHome.path() / "calls.txt").size(), 5u);
    }
}

// Started with standard error closed, the program does not let a log take its
// descriptor: no step report lands in a log.
TEST_F(Program, ClosedStandardErrorDoesNotLeakIntoTheLogs)
{
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("jobs " + jobs);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fakeHome.path());
        invocation.standardError = Stream::closed;
        invocation.arguments = {"--jobs", jobs};
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(unverifiedOutputs(run.path()), std::vector<std::string>{});
    }
}

// A parent that ignores SIGCHLD passes that on; the program resets it, or
// gnuplot's status would be unreadable: a perfect run would fail, or a
// failing gnuplot pass.
TEST_F(Program, InheritedIgnoredChildSignalIsReset)
{
    for (const int status : {0, 3}) {
        SCOPED_TRACE(status);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fakeHome.path(), FakeGnuplot::exitingWith(status));
        invocation.childSignalIgnored = true;
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.exitStatus, status == 0 ? 0 : 1);
        EXPECT_EQ(gnuplotFailures(result.standardError),
                  std::vector<std::string>(status == 0 ? 0 : 5, "gnuplot failed with " + std::to_string(status << 8)));
    }
}

// Ctrl-C (or SIGTERM, SIGQUIT, SIGHUP) while gnuplot draws stops the whole program,
// every gnuplot included, and leaves no temporary file; with one job, no
// further problem starts.
TEST_F(Program, AStopSignalWhileGnuplotRunsStopsEverything)
{
    struct Case {
        int signal;
        const char* jobs;
    };
    for (const auto& c : {Case{SIGINT, "1"}, Case{SIGTERM, "1"}, Case{SIGQUIT, "1"}, Case{SIGHUP, "1"}, Case{SIGINT, "3"}}) {
        SCOPED_TRACE(std::to_string(c.signal) + " with jobs " + c.jobs);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        FakeGnuplot behaviour;
        behaviour.hangs = true;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fakeHome.path(), behaviour);
        invocation.arguments = {"--jobs", c.jobs};
        const fs::path started = fakeHome.path() / "started.txt";
        invocation.whileRunning = [&](pid_t program) {
            for (int wait = 0; wait < 3000 && (!fs::exists(started) || fs::file_size(started) == 0); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(program, c.signal);
        };
        const auto result = runProgram(run.path(), invocation);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, c.signal);
        if (std::string(c.jobs) == "1") {
            EXPECT_EQ(readLines(fakeHome.path() / "calls.txt").size(), 1u) << "a later problem started";
        }
        const auto pids = readLines(started);
        ASSERT_FALSE(pids.empty());
        for (const auto& pid : pids) {
            const pid_t gnuplot = static_cast<pid_t>(std::stol(pid));
            // Gone, or a zombie that nobody has reaped yet.
            const auto ended = [&] {
                std::ifstream stat("/proc/" + std::to_string(gnuplot) + "/stat");
                const std::string state((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                return ::kill(gnuplot, 0) != 0 || state.empty() || state.find(") Z ") != std::string::npos;
            };
            bool gone = false;
            for (int wait = 0; wait < 200 && !gone; ++wait) {
                gone = ended();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << "gnuplot " << gnuplot << " still runs";
        }
        for (const auto& name : filesIn(run.path())) {
            EXPECT_NE(name.front(), '.') << "temporary file left behind: " << name;
        }
    }
}

// Many jobs asked for on a machine that cannot give each its thread: no more
// threads start than there are parts to run, and one that cannot start is a
// failure with a message, before anything is written.
TEST_F(Program, ThreadsThatCannotStartAreAFailureWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    struct Case {
        long addressSpaceLimit;
        int status;
    };
    // Each thread reserves 8 MiB of stack: 65 parts want 520 MiB, 1024 jobs 8 GiB.
    for (const auto& c : {Case{1L << 30, 0}, Case{200L << 20, 1}}) {
        SCOPED_TRACE(c.addressSpaceLimit);
        ScratchDirectory run;
        TemporaryDirectory fakeHome;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fakeHome.path());
        invocation.arguments = {"--jobs", "1024"};
        invocation.addressSpaceLimit = c.addressSpaceLimit;
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
        if (c.status != 0) {
            const auto lines = linesOf(result.standardError);
            ASSERT_EQ(lines.size(), 1u) << result.standardError;
            EXPECT_TRUE(lines[0].starts_with("failed to start thread ") &&
                        lines[0].ends_with(" of 65: Resource temporarily unavailable"))
                << lines[0];
            EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{});
        }
    }
}

// A run that takes more than a second shows its progress on a terminal, one
// line drawn again and again and cleared at the end, and nowhere else: the
// tables are those of a run without a terminal, with one job or several.
TEST_F(Program, ProgressShowsOnATerminalOnly)
{
    // One problem's study: seconds under the sanitizers, where this runs.
    const std::vector<std::string> study = {"--convergence", "--problem", "sine"};
    const auto plain = runProgram(directory(), installFakeGnuplot(fake.path()), study);
    ASSERT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.standardError, "");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        ScratchDirectory run;
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fake.path());
        invocation.arguments = study;
        invocation.arguments.insert(invocation.arguments.end(), {"--jobs", jobs});
        invocation.standardError = Stream::terminal;
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.standardOutput == plain.standardOutput);
        // Every studied method and the finish.
        const std::size_t parts = studiedEntries(selectMethods({}, true)).size() + 1;
        EXPECT_NE(result.standardError.find(" of " + std::to_string(parts) + " parts done, "), std::string::npos)
            << result.standardError;
        EXPECT_TRUE(result.standardError.ends_with("\r\033[K")) << result.standardError;
    }
}

// A study told not to time its runs writes neither the time table nor its
// script and chart, says so, and writes every other file as a timed study does.
TEST_F(Program, AStudyWithoutTimingWritesAllButTheTime)
{
    const std::vector<std::string> study = {"--convergence", "--problem", "exp_-15"};
    const auto timed = runProgram(directory(), installFakeGnuplot(fake.path()), study);
    ASSERT_EQ(timed.exitStatus, 0) << timed.standardError;
    ScratchDirectory run;
    std::vector<std::string> untimedArguments = study;
    untimedArguments.push_back("--no-timing");
    const auto untimed = runProgram(run.path(), installFakeGnuplot(fake.path()), untimedArguments);
    ASSERT_EQ(untimed.exitStatus, 0) << untimed.standardError;

    std::vector<std::string> expected = filesIn(directory());
    std::erase_if(expected, [](const std::string& name) { return name.starts_with("time-"); });
    ASSERT_EQ(filesIn(run.path()), expected);
    EXPECT_EQ(expected.size(), filesIn(directory()).size() - 3);  // the table, the script and the chart in time
    for (const std::string& name : expected) {
        if (name.ends_with(".tsv") || name.ends_with(".script")) {
            EXPECT_TRUE(readFile(run.path() / name) == readFile(directory() / name)) << name;
        }
    }
    // The report names the charts drawn and says the runs were not timed; the rest is the same.
    const std::string timedCharts =
        "  charts convergence-exp_-15.png, work-exp_-15.png, time-exp_-15.png, tolerance-exp_-15.png; every run in "
        "convergence-exp_-15.tsv (with its time in time-exp_-15.tsv)\n";
    const std::string untimedCharts = "  charts convergence-exp_-15.png, work-exp_-15.png, tolerance-exp_-15.png; "
                                      "every run in convergence-exp_-15.tsv (runs not timed)\n";
    std::string report = timed.standardOutput;
    const auto at = report.find(timedCharts);
    ASSERT_NE(at, std::string::npos) << report;
    report.replace(at, timedCharts.size(), untimedCharts);
    EXPECT_TRUE(untimed.standardOutput == report) << untimed.standardOutput;
}

// A symlink or FIFO planted at an output's name is replaced by the complete
// file, not followed (the file it points to stays as it was) nor waited on.
TEST_F(Program, PlantedLinksAndFifosAreReplaced)
{
    const fs::path elsewhere = fake.path() / "elsewhere.txt";
    writeFile(elsewhere, "not ours\n");
    fs::create_symlink(elsewhere, directory() / "euler_sine.log");
    fs::create_symlink(elsewhere, directory() / "plot-tangent.script");
    ASSERT_EQ(::mkfifo((directory() / "rk4_sine_err.log").c_str(), 0644), 0);
    const auto result = runProgram(directory(), installFakeGnuplot(fake.path()));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(elsewhere), "not ours\n");
    for (const char* name : {"euler_sine.log", "plot-tangent.script", "rk4_sine_err.log"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory() / name))) << name;
    }
    EXPECT_EQ(unverifiedOutputs(directory()), std::vector<std::string>{});
}

// Failures that end the program: each names its file, the folder it was to
// be written in and the system's reason, exits 1, leaves what was written
// before intact (an earlier run's log of the same method too) and no
// temporary file. One job, so that no later problem has started (with
// several, parts of later problems may have run; see the parallel tests).
TEST_F(Program, FailuresEndTheRunWithStatusOne)
{
    struct Case {
        const char* name;
        const char* folder;   // the output folder (-o), or "" for the current one
        const char* blocked;  // a folder in the way of this file, or none
        long fileSizeLimit;   // or a limit that makes a long log fail
        const char* message;  // before " in <folder>: <reason>"
        const char* reason;
        const char* earlierLog;  // written completely before the failure
        std::size_t earlierLogLines;
        const char* keptLog;  // an earlier run's file that must survive
        bool fileSizeSignalIgnored = true;  // false: at its default, which ends a process
    };
    const Case cases[] = {
        {"value log", "", "target_spiral.log", 0, "failed to open log file target_spiral.log", "Is a directory",
         nullptr, 0, "target_spiral_err.log"},
        {"error log", "", "euler_spiral_err.log", 0, "failed to open log file euler_spiral_err.log",
         "Is a directory", "target_spiral_err.log", 22, "euler_spiral.log"},
        {"full log", "", nullptr, 1 << 20, "failed to write log file rk45_1_exp.log", "File too large",
         "rk4_exp_err.log", 202, "rk45_1_exp_err.log"},
        {"full log, the size limit's signal at its default", "", nullptr, 1 << 20,
         "failed to write log file rk45_1_exp.log", "File too large", "rk4_exp_err.log", 202, "rk45_1_exp_err.log",
         false},
        {"script", "", "plot-sine.script", 0, "failed to open plot script plot-sine.script", "Is a directory",
         "trapezoid-implicit_sine_err.log", 102, nullptr},
        {"log in an output folder", "out/today", "euler_spiral_err.log", 0,
         "failed to open log file euler_spiral_err.log", "Is a directory", "target_spiral_err.log", 22,
         "euler_spiral.log"},
    };
    const std::string earlier = "an earlier run's log\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run;
        const fs::path folder = run.path() / c.folder;
        fs::create_directories(folder);
        if (c.blocked != nullptr) {
            fs::create_directory(folder / c.blocked);
        }
        if (c.keptLog != nullptr) {
            writeFile(folder / c.keptLog, earlier);
        }
        Invocation invocation;
        invocation.searchPath = installFakeGnuplot(fake.path());
        invocation.arguments = {"--jobs", "1"};
        if (*c.folder != '\0') {
            invocation.arguments.insert(invocation.arguments.end(), {"-o", c.folder});
        }
        if (c.fileSizeLimit > 0) {
            invocation.fileSizeLimit = c.fileSizeLimit;
            invocation.fileSizeSignalIgnored = c.fileSizeSignalIgnored;
        }
        const auto result = runProgram(run.path(), invocation);
        EXPECT_EQ(result.exitStatus, 1);
        const auto lines = linesOf(result.standardError);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  std::string(c.message) + " in " + fs::canonical(folder).string() + ": " + c.reason);
        // Nothing after the failure: no later problem ran.
        EXPECT_FALSE(fs::exists(folder / "target_exp_-15.log"));
        if (c.earlierLog != nullptr) {
            const std::string log = readFile(folder / c.earlierLog);
            EXPECT_EQ(countOf(log, "\n"), static_cast<int>(c.earlierLogLines));
            EXPECT_EQ(log.back(), '\n');
        }
        if (c.keptLog != nullptr) {
            EXPECT_EQ(readFile(folder / c.keptLog), earlier);
        }
        for (const auto& name : filesIn(folder)) {
            EXPECT_NE(name.front(), '.') << "temporary file left behind: " << name;
        }
    }
}

} // namespace
