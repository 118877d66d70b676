#include "integration/run_logs.hpp"
#include "integration/target_for_integration.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "problems/test_problems.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

double half(double, double) { return 0.5; }
double none(double, double) { return 0.0; }
double square(double t) { return t * t; }

constexpr Capabilities fixedStep{.stepping = Stepping::fixed};

// A method that steps like the reference but under another name, adding 1 to x.
class NamedStepper final : public Stepper {
public:
    explicit NamedStepper(std::string name) : Stepper(fixedStep), label(std::move(name)) {}
    std::string name() const override { return label; }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next = x;
        next[0] = x[0] + 1;
        return {true, t + h, h};
    }

private:
    std::string label;
};

TEST(RunLoop, StepsUntilThePastTheEndState)
{
    struct Case {
        const Problem* problem;
        int steps;
        double lastTime;
    };
    const SpiralProblem spiral;
    const SineProblem sine;
    const TangentProblem tangent;
    const ExponentProblem exponent;
    const ExponentDecayProblem decay;
    const Case cases[] = {
        {&spiral, 21, 21.0},
        {&sine, 101, 101.0},
        // Four steps of 0.025 end 2^-51 below the double nearest 1.1, so a fifth runs.
        {&tangent, 5, 1.125 - std::ldexp(1.0, -51)},
        {&exponent, 201, 100.5},
        {&decay, 9, 1.125},
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem->name());
        TargetForIntegration target;
        const Ran ran = runWithLogs(target, *c.problem);
        EXPECT_EQ(ran.t, c.lastTime);
        const auto values = readLines(valueLogFile("target", c.problem->name()));
        const auto errors = readLines(errorLogFile("target", c.problem->name()));
        ASSERT_EQ(values.size(), static_cast<std::size_t>(c.steps + 1));
        ASSERT_EQ(errors.size(), values.size());
        EXPECT_EQ(parseLogLine(values.back()).first, c.lastTime);
        EXPECT_EQ(parseLogLine(errors.back()).first, c.lastTime);
    }
}

TEST(RunLoop, EmptyAndSingleStepIntervals)
{
    struct Case {
        const char* name;
        double t0, tn;
        std::size_t lines;
    };
    const Case cases[] = {
        {"after", 2.0, 1.0, 1},   // start after end: only the initial state
        {"equal", 1.0, 1.0, 2},   // start equal to end: one step past it
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableProblem problem(c.name, half, none, square, 3, c.t0, c.tn, 0.5);
        NamedStepper method("step");
        runWithLogs(method, problem);
        EXPECT_EQ(readLines(valueLogFile("step", c.name)).size(), c.lines);
        EXPECT_EQ(readLines(errorLogFile("step", c.name)).size(), c.lines);
    }
}

TEST(RunLoop, NotANumberEndTimeStopsAtOnce)
{
    ScratchDirectory scratch;
    const TableProblem problem("nan", half, none, square, 3, 0, std::nan(""), 0.5);
    NamedStepper method("step");
    runWithLogs(method, problem);
    EXPECT_EQ(readLines("step_nan.log").size(), 1u);
}

// The reference integrator samples the reference solution on the grid; its
// first error is the start value's distance from the reference.
TEST(Logs, ReferenceIntegratorLogsAreExact)
{
    ScratchDirectory scratch;
    const TableProblem problem("square", half, none, square, 3, 0, 1, 0.5);
    TargetForIntegration target;
    runWithLogs(target, problem);

    EXPECT_EQ(readFile("target_square.log"),
              "0.0000000000000000000000000000000000000000\t3.0000000000000000000000000000000000000000\n"
              "0.5000000000000000000000000000000000000000\t0.2500000000000000000000000000000000000000\n"
              "1.0000000000000000000000000000000000000000\t1.0000000000000000000000000000000000000000\n"
              "1.5000000000000000000000000000000000000000\t2.2500000000000000000000000000000000000000\n");
    EXPECT_EQ(readFile("target_square_err.log"),
              "0.0000000000000000000000000000000000000000\t3.0000000000000000000000000000000000000000\n"
              "0.5000000000000000000000000000000000000000\t0.0000000000000000000000000000000000000000\n"
              "1.0000000000000000000000000000000000000000\t0.0000000000000000000000000000000000000000\n"
              "1.5000000000000000000000000000000000000000\t0.0000000000000000000000000000000000000000\n");
}

// The error column is |x - x(t)| at the logged time, in the C library's digits.
TEST(Logs, ErrorLogHoldsDistanceFromReference)
{
    ScratchDirectory scratch;
    const TableProblem problem("square", half, none, square, 0.1, 0.3, 1, 0.7);
    NamedStepper method("step");
    runWithLogs(method, problem);
    const auto errors = readLines("step_square_err.log");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], fixed40(0.3) + "\t" + fixed40(std::fabs(0.1 - 0.3 * 0.3)));
    const double t1 = 0.3 + 0.7;
    EXPECT_EQ(errors[1], fixed40(t1) + "\t" + fixed40(std::fabs((0.1 + 1) - t1 * t1)));
}

TEST(Logs, FileNamesAndRewrite)
{
    ScratchDirectory scratch;
    const SpiralProblem spiral;
    writeFile("rk4_spiral.log", std::string(100000, 'x'));
    NamedStepper method("rk4");
    runWithLogs(method, spiral);
    EXPECT_EQ(valueLogFile(method.name(), spiral.name()), "rk4_spiral.log");
    EXPECT_EQ(errorLogFile(method.name(), spiral.name()), "rk4_spiral_err.log");
    const auto values = readLines("rk4_spiral.log");
    ASSERT_EQ(values.size(), 22u);
    EXPECT_EQ(values.front(), fixed40(0.0) + "\t" + fixed40(0.0));
    EXPECT_EQ(values.back(), fixed40(21.0) + "\t" + fixed40(21.0));
}

double farAway(double) { return 1e300; }

// A log that fails leaves every earlier file whole and no temporary file
// behind: the logs are written under other names and replace the old ones
// only once both are complete. The reference lies far from the values, so
// the error log grows about four times as fast as the value log. The message
// says which log, in which folder, and why.
TEST(LogFiles, AFailureLeavesEarlierFilesWhole)
{
    struct Case {
        const char* name;
        const char* blocked;  // a folder in the way of this log, or none
        long fileSizeLimit;   // or a limit that makes writing fail
        const char* message;  // before " in <folder>: <reason>"
        const char* reason;
    };
    const Case cases[] = {
        {"value log cannot be opened", "step_far.log", 0, "failed to open log file step_far.log", "Is a directory"},
        {"error log cannot be opened", "step_far_err.log", 0, "failed to open log file step_far_err.log",
         "Is a directory"},
        {"neither log can be written", nullptr, 4096, "failed to write log file step_far.log", "File too large"},
        {"only the error log cannot be written", nullptr, 16384, "failed to write log file step_far_err.log",
         "File too large"},
    };
    const std::string earlier = "an earlier run's complete log\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        for (const char* log : {"step_far.log", "step_far_err.log"}) {
            if (c.blocked != nullptr && std::string(log) == c.blocked) {
                std::filesystem::create_directory(log);
            } else {
                writeFile(log, earlier);
            }
        }
        const TableProblem far("far", none, none, farAway, 0, 0, 100, 1);
        NamedStepper method("step");
        try {
            std::optional<FileSizeLimit> limit;
            if (c.fileSizeLimit > 0) {
                limit.emplace(c.fileSizeLimit);
            }
            runWithLogs(method, far);
            ADD_FAILURE() << "the run did not fail";
        } catch (const RunFailure& failure) {
            EXPECT_EQ(failure.what(), std::string(c.message) + " in " +
                                          std::filesystem::canonical(scratch.path()).string() + ": " + c.reason);
        }
        for (const char* log : {"step_far.log", "step_far_err.log"}) {
            if (c.blocked == nullptr || std::string(log) != c.blocked) {
                EXPECT_TRUE(readFile(log) == earlier) << log << " was replaced";
            }
        }
        EXPECT_EQ(filesIn(scratch.path()).size(), 2u) << "a temporary file was left behind";
    }
}

// A step that does not advance t, or that gives a state that is infinite or
// not a number, ends the method's run on the state before it instead of
// repeating forever or logging that state; so does a run that has taken 4096
// steps for each step of dt. The logs of the states up to there are complete,
// and the summary says where and why.
class StuckStepper final : public Stepper {
public:
    StuckStepper() : Stepper(fixedStep) {}
    std::string name() const override { return "stuck"; }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next = x;
        next[0] = x[0] + 1;
        return {true, ++steps < 3 ? t + h : t, h};
    }

private:
    int steps = 0;
};

// Multiplies x by 1e200 each step: infinite at the second.
class Doubler final : public Stepper {
public:
    Doubler() : Stepper(fixedStep) {}
    std::string name() const override { return "doubler"; }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next = x * 1e200;
        return {true, t + h, h};
    }
};

// Steps 1/8192 of h at a time: twice as many steps as a run may take.
class Crawler final : public Stepper {
public:
    Crawler() : Stepper(fixedStep) {}
    std::string name() const override { return "crawler"; }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next = x;
        return {true, t + h / 8192, h};
    }
};

// Refuses every attempt, proposing the same step again: the driver gives it
// up after its limit of refusals in a row.
class Refuser final : public Stepper {
public:
    Refuser() : Stepper({.stepping = Stepping::adaptive, .rejectsSteps = true}) {}
    std::string name() const override { return "refuser"; }
    Attempt attempt(const State&, double t, double h, State&) override { return {false, t, h}; }
};

TEST(RunLoop, AStepThatStallsOrBlowsUpEndsTheRunThere)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Stepper>()> make;
        EarlyStop::Kind kind;
        double after;
        std::size_t lines;
    };
    const Case cases[] = {
        {"t stands still", [] { return std::make_unique<StuckStepper>(); }, EarlyStop::Kind::stalled, 2, 3},
        // A tolerance of 0 is never met: the sub-step halves until it no longer advances t.
        {"fehlberg with tolerance 0", [] { return std::make_unique<RungeKuttaFehlberg45>(0.0); },
         EarlyStop::Kind::stalled, 0, 1},
        {"x becomes infinite", [] { return std::make_unique<Doubler>(); }, EarlyStop::Kind::blewUp, 1, 2},
        {"steps far too short", [] { return std::make_unique<Crawler>(); }, EarlyStop::Kind::tooManySteps, 1.5, 12289},
        {"every attempt refused", [] { return std::make_unique<Refuser>(); }, EarlyStop::Kind::stalled, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const TableProblem sine("sine", half, none, square, 1, 0, 3, 1);
        auto bounded = c.make();
        const BoundedOutcome outcome = runBounded([&] { runWithLogs(*bounded, sine); });
        ASSERT_TRUE(outcome.finished) << "signal " << outcome.signal << ", failure " << outcome.failure;
        auto method = c.make();
        const Ran ran = runWithLogs(*method, sine);
        ASSERT_TRUE(ran.summary.stop.has_value());
        EXPECT_EQ(ran.summary.stop->kind, c.kind);
        EXPECT_EQ(ran.summary.stop->after, c.after);
        EXPECT_EQ(ran.t, c.after);
        EXPECT_TRUE(std::isfinite(ran.x[0]));
        EXPECT_EQ(ran.summary.steps + 1, static_cast<long>(c.lines));
        EXPECT_EQ(readLines(method->name() + "_sine.log").size(), c.lines);
        EXPECT_EQ(readLines(method->name() + "_sine_err.log").size(), c.lines);
    }
}

} // namespace
