#pragma once

#include "integration/driver.hpp"
#include "integration/run_summary.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/state.hpp"
#include "system/output_file.hpp"

#include <string>

// The names of a method's two logs for a problem: "rk4_sine.log" and
// "rk4_sine_err.log".
std::string valueLogFile(const std::string& logName, const std::string& problemName);
std::string errorLogFile(const std::string& logName, const std::string& problemName);

// Measures every state of a run against the problem's reference, for the
// summary: the largest error after the first state, the smallest a log axis
// can show, the state at t_end and the range of the values. Where the
// reference has no value (a numerical truth that does not reach so far),
// no error is counted.
class ErrorMeter final : public RunObserver {
public:
    ErrorMeter(const InitialValueProblem& problem, RunSummary& summary);
    void observe(double t, const State& x) override;

    // The reference and the error at the state last observed.
    const State& reference() const { return referenceValue; }
    double error() const { return lastError; }

private:
    const InitialValueProblem& problem;
    RunSummary& summary;
    State referenceValue;
    double lastError = 0;
    bool first = true;
};

// Writes a run's value log and error log, one line per state: "t<TAB>x" and
// "t<TAB>|x - x(t)|" in "%.40f" for one variable, "t, x_1 ... x_n" and
// "t, error, |x_i - x_true,i| ..." in the shortest round-trip form for a
// system, the errors as the meter measured them (it observes first). Both
// logs are written under temporary names and take their own only at close.
class LogWriter final : public RunObserver {
public:
    // Opens both logs; throws RunFailure if one cannot be opened.
    LogWriter(const InitialValueProblem& problem, const std::string& logName, const ErrorMeter& meter);
    void observe(double t, const State& x) override;
    // Closes both logs and, once both are complete, puts them in place;
    // throws RunFailure if one could not be written, and then neither
    // replaces an earlier run's log. Logs not closed are removed.
    void close();

private:
    bool system;
    // The variables a line holds, by place: those the problem shows.
    std::vector<Eigen::Index> columns;
    const ErrorMeter& meter;
    OutputFile valueFile;
    OutputFile errorFile;
    std::string line;
};
