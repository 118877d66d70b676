#pragma once

#include "base/run_failure.hpp"
#include "comparison/method_run.hpp"
#include "integration/driver.hpp"
#include "integration/evaluator.hpp"
#include "integration/step_reports.hpp"
#include "integration/run_summary.hpp"
#include "problems/initial_value_problem.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh temporary directory, removed with everything in it afterwards.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return directory; }

private:
    std::filesystem::path directory;
};

// A temporary directory that is also the working directory for the fixture's
// lifetime, so that runs write their logs into it.
class ScratchDirectory : public TemporaryDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();

private:
    std::filesystem::path previous;
};

std::string readFile(const std::filesystem::path& file);
// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// The text as one line of single spaces, as wrapped notes read.
std::string oneLine(const std::string& text);
std::vector<std::string> readLines(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);

// "%.40f" as the C library writes it: the reference the logs are held to.
std::string fixed40(double value);

// The two numbers of one log line, parsed back.
struct LogLine {
    double first;
    double second;
};
LogLine parseLogLine(const std::string& line);

// How one of the program's standard streams is set up.
enum class Stream {
    captured,    // into a file outside the run's directory, returned as text
    closed,      // the descriptor is closed when the program starts
    full,        // /dev/full: every write fails with ENOSPC
    brokenPipe,  // a pipe whose reading end is already closed: EPIPE
    merged,      // standard error only: the same file as standard output (2>&1)
    terminal,    // a pseudo-terminal, what was written there returned as text
};

struct Invocation {
    std::vector<std::string> arguments;
    std::string searchPath = "/usr/bin:/bin";
    Stream standardOutput = Stream::captured;
    Stream standardError = Stream::captured;
    // Called with the program's process id while it runs (to send it a signal, say).
    std::function<void(pid_t)> whileRunning;
    // Bytes a file may reach; with a small limit SIGXFSZ is ignored, so that a
    // write beyond it fails as on a full disk, unless the program is to start
    // with it at its default, as a shell's ulimit -f leaves it.
    long fileSizeLimit = 64L << 20;
    bool fileSizeSignalIgnored = true;
    // Start the program with SIGCHLD ignored, as a careless parent may.
    bool childSignalIgnored = false;
    // Bytes of address space the program may use, or 0 for no limit.
    long addressSpaceLimit = 0;
};

struct ProgramResult {
    int exitStatus = -1;  // -1 unless the program exited
    int signal = 0;       // the signal that ended it, or 0
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
};

// A stand-in for gnuplot: it records each call and a copy of the script it was
// given, prints what it is told to, draws (or half draws) the charts the
// script names, and exits with the given status.
struct FakeGnuplot {
    enum class Charts { drawn, none, cutShort };
    Charts charts = Charts::drawn;
    int status = 0;
    std::string printsOnOutput;  // one line each, if not empty
    std::string printsOnError;
    // Adds its process id to started.txt in home and then sleeps for a
    // minute as that same process, for a test to stop the program meanwhile.
    bool hangs = false;

    static FakeGnuplot exitingWith(int status)
    {
        FakeGnuplot fake;
        fake.status = status;
        return fake;
    }
};

// Installs the stand-in as "gnuplot" in a bin folder of home and returns a
// search path that finds it first. Its records go to home: calls.txt, one line
// of arguments per call; folders.txt, the folder of each call; and
// seen-<script>, the script as it was read.
std::string installFakeGnuplot(const std::filesystem::path& home, const FakeGnuplot& behaviour = {});

// Runs the real program in directory with these arguments and the search path.
ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath,
                         const std::vector<std::string>& arguments);

// Runs the real program in directory. Every run is bounded: files it writes
// are limited to 64 MiB each and the run is killed after two minutes (six
// under the sanitizers), so a regression that loops fails the test instead of
// filling the disk. Where the
// environment sets COMPARE_INTEGRATORS_TEST_JOBS, a run whose arguments name
// no job count gets "--jobs" with that count first, so that the suite can be
// run as on a machine with that many cores.
ProgramResult runProgram(const std::filesystem::path& directory, const Invocation& invocation = {});
// The same with only the search path given.
ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath);

// A problem given by its constants and by plain functions, for the tests' own
// cases. Methods and drivers take it as it is: it stands for its view as an
// initial-value problem.
class TableProblem : public Problem {
public:
    using Function = double (*)(double x, double t);
    using Solution = double (*)(double t);

    TableProblem(std::string name, Function f, Function dfdx, Solution solution,
                 double x0, double t0, double tn, double dt)
        : problemName(std::move(name)), f(f), dfdx(dfdx), solution(solution),
          start(x0), startTime(t0), endTime(tn), step(dt) {}
    // A copy's view is of the copy.
    TableProblem(const TableProblem& other)
        : Problem(other), fEvaluations(other.fEvaluations), dfdxEvaluations(other.dfdxEvaluations),
          dfdtEvaluations(other.dfdtEvaluations), partialT(other.partialT), problemName(other.problemName),
          f(other.f), dfdx(other.dfdx), solution(other.solution), start(other.start), startTime(other.startTime),
          endTime(other.endTime), step(other.step)
    {
    }
    TableProblem& operator=(const TableProblem&) = delete;

    operator const InitialValueProblem&() const { return data; }
    const InitialValueProblem& asData() const { return data; }

    std::string name() const override { return problemName; }
    double x(double t) const override { return solution(t); }
    double dxdt(double x, double t) const override { ++fEvaluations; return f(x, t); }
    double ddx_dxdt(double x, double t) const override { ++dfdxEvaluations; return dfdx(x, t); }
    double ddx_dtt(double, double) const override { return 0.0; }
    double dfdt(double x, double t) const override
    {
        if (partialT == nullptr) {
            return Problem::dfdt(x, t);
        }
        ++dfdtEvaluations;
        return partialT(x, t);
    }
    double x0() const override { return start; }
    double t0() const override { return startTime; }
    double tn() const override { return endTime; }
    double dt() const override { return step; }

    mutable long fEvaluations = 0;
    mutable long dfdxEvaluations = 0;
    mutable long dfdtEvaluations = 0;
    // ∂f/∂t, where a test gives it.
    Function partialT = nullptr;

private:
    std::string problemName;
    Function f;
    Function dfdx;
    Solution solution;
    double start;
    double startTime;
    double endTime;
    double step;
    ScalarProblem data{*this};
};

// The outcome of work done in a child process under bounds.
struct BoundedOutcome {
    bool finished = false;     // returned without a RunFailure
    std::string failure;       // the RunFailure's text, if one was thrown
    int signal = 0;            // the signal that killed the child, if any
};

// Runs work in a forked child with ten seconds of time and 16 MiB per file,
// so that a run that never ends fails the test instead of filling the disk.
// What the work writes to files stays; its memory effects do not.
BoundedOutcome runBounded(const std::function<void()>& work);

// Lowers this process's file size limit while it lives (and ignores SIGXFSZ),
// so that writing more fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    long previousLimit;
    void (*previousHandler)(int);
};

// What differs in directory from the plain run's verified outputs (the sums in
// fixtures/plain-run.sha256): one entry per log or script that is missing,
// different or unexpected, and "(standard error)" if standardError is given
// and differs from the verified step reports. Empty when all agree.
std::vector<std::string> unverifiedOutputs(const std::filesystem::path& directory,
                                           const std::optional<std::string>& standardError = std::nullopt);

// Names in directory, hidden ones included, sorted.
std::vector<std::string> filesIn(const std::filesystem::path& directory);

// Right-hand sides and solutions that several tests' TableProblems share.
namespace cases {
// x' = t - 2x, smooth and decaying; declineSolution passes through x(0) = 1.
double decline(double x, double t);
double minusTwo(double x, double t);
double declineSolution(double t);
// x' = -x: with dt = 1 backward Euler's fixed-point iterates alternate
// between 0 and x, with dt = 2 the trapezoid's between -x and x.
double negate(double x, double t);
double minusOne(double x, double t);
double zero(double t);
} // namespace cases

// A whole run of a stepper through the driver: its summary (errors measured
// against the problem's reference as the comparison measures them), where
// it ended, and its step reports.
struct Ran {
    RunSummary summary;
    double t = 0;
    State x;
    std::string reports;
};
// Without logs; the step reports kept in reports (or written to standard error).
Ran runWithoutLogs(Stepper& stepper, const InitialValueProblem& problem,
                   StepReports::Destination reports = StepReports::Destination::buffer);
// With its two logs written in the working directory, as the comparison
// writes them; throws RunFailure as the comparison would.
Ran runWithLogs(Stepper& stepper, const InitialValueProblem& problem,
                StepReports::Destination reports = StepReports::Destination::buffer);

// The same for a test problem of one variable, taken as data.
inline Ran runWithoutLogs(Stepper& stepper, const Problem& problem,
                          StepReports::Destination reports = StepReports::Destination::buffer)
{
    return runWithoutLogs(stepper, ScalarProblem(problem), reports);
}
inline Ran runWithLogs(Stepper& stepper, const Problem& problem,
                       StepReports::Destination reports = StepReports::Destination::buffer)
{
    return runWithLogs(stepper, ScalarProblem(problem), reports);
}

// One attempt of a stepper from (t, x) with step h on problem, after a
// begin there, outside any run: what it says, the state it reached in next,
// its counts in counts.
Attempt attemptOnce(Stepper& stepper, const InitialValueProblem& problem, const State& x, double t, double h, State& next,
                    RunSummary& counts);

// Wraps a stepper and records each of its attempts: its step and outcome.
class RecordingStepper final : public Stepper {
public:
    explicit RecordingStepper(Stepper& inner) : Stepper(inner.capabilities()), inner(inner) {}
    std::string name() const override { return inner.name(); }
    void begin(Evaluator& evaluator, const State& x0, double t0, double firstStep, double end) override
    {
        inner.begin(evaluator, x0, t0, firstStep, end);
    }
    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        const Attempt made = inner.attempt(x, t, h, next);
        attempts.push_back({h, made});
        return made;
    }
    struct Recorded {
        double h;
        Attempt outcome;
    };
    std::vector<Recorded> attempts;

private:
    Stepper& inner;
};

// A run as the comparison makes it, logs included (in the working
// directory), for the table and the charts; the step reports written to
// standard error.
MethodRun comparedRun(Stepper& stepper, const InitialValueProblem& problem);
inline MethodRun comparedRun(Stepper& stepper, const Problem& problem)
{
    return comparedRun(stepper, ScalarProblem(problem));
}

// A stepper taken through single steps on a problem outside a run, each
// step as the driver takes it (its attempts until one is accepted): from
// (t, x) with step h, the state, time and step to try next moving on with
// each accepted step. The steps' counts go to summary.
class SingleSteps {
public:
    SingleSteps(Stepper& stepper, const InitialValueProblem& problem, State x, double t, double h,
                StepReports::Destination reports = StepReports::Destination::standardError);
    SingleSteps(Stepper& stepper, const InitialValueProblem& problem, double x, double t, double h,
                StepReports::Destination reports = StepReports::Destination::standardError)
        : SingleSteps(stepper, problem, scalarState(x), t, h, reports)
    {
    }
    // A test problem of one variable, as data.
    SingleSteps(Stepper& stepper, const Problem& problem, double x, double t, double h,
                StepReports::Destination reports = StepReports::Destination::standardError)
        : SingleSteps(stepper, problem, scalarState(x), t, h, reports)
    {
    }
    SingleSteps(Stepper& stepper, const Problem& problem, State x, double t, double h,
                StepReports::Destination reports = StepReports::Destination::standardError);
    SingleSteps(const SingleSteps&) = delete;
    SingleSteps& operator=(const SingleSteps&) = delete;

    // One step; false (and nothing moved) where none was accepted or the evaluator halted.
    bool step();
    // The derivative that halted the step, where one did.
    const std::optional<EarlyStop>& halted() const { return evaluator.halted; }
    const std::string& reported() const { return reports.buffered(); }

    RunSummary summary;
    State x;
    double t;
    double h;

private:
    Stepper& stepper;
    StepReports reports;
    std::optional<ScalarProblem> scalar;  // a test problem of one variable's view
    Evaluator evaluator;
    State next;
};

// A compiled system that counts its calls, with its error measure and step
// as a case sets them.
class CountedSystem final : public InitialValueProblem {
public:
    CountedSystem(const InitialValueProblem& system, ErrorMeasure measure, std::optional<double> step = std::nullopt)
        : system(system), measure(measure), step(step)
    {
    }
    std::string name() const override { return system.name(); }
    std::size_t dimension() const override { return system.dimension(); }
    std::vector<std::string> variableNames() const override { return system.variableNames(); }
    State start() const override { return system.start(); }
    void f(const State& x, double t, State& slope) const override
    {
        ++fCalls;
        system.f(x, t, slope);
    }
    void jacobian(const State& x, double t, Jacobian& dfdx) const override
    {
        ++jacobianCalls;
        system.jacobian(x, t, dfdx);
    }
    void timeDerivative(const State& x, double t, State& out) const override
    {
        ++dfdtCalls;
        system.timeDerivative(x, t, out);
    }
    void reference(double t, State& out) const override { system.reference(t, out); }
    ErrorMeasure errorMeasure() const override { return measure; }
    double t0() const override { return system.t0(); }
    double tn() const override { return system.tn(); }
    double dt() const override { return step.value_or(system.dt()); }

    mutable long fCalls = 0;
    mutable long jacobianCalls = 0;
    mutable long dfdtCalls = 0;

private:
    const InitialValueProblem& system;
    ErrorMeasure measure;
    std::optional<double> step;
};
