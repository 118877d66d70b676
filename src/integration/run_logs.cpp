/*
 * Measures a run's states against the problem's reference and writes the states and their errors
 * to two logs. For each state the meter has to observe before the writer, which reads the
 * reference and error through a reference to the meter and so must not outlive it. The meter
 * updates the summary as it goes, while the logs reach their final names only through close().
 */
#include "integration/run_logs.hpp"

#include "base/number_text.hpp"
#include "base/run_failure.hpp"
#include "integration/print_float.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Far below any step of a run, far above the rounding of its time.
constexpr double endSlack = 1e-6;

// Logs run to megabytes; a larger buffer saves most of the system calls.
constexpr std::size_t logBufferSize = 1 << 16;

void openLog(OutputFile& log, const std::string& fileName)
{
    if (!log.open(fileName, logBufferSize)) {
        throw RunFailure("failed to open log file " + log.failureText());
    }
}

// A log line is formatted whole and handed to the file in one call.
void writeLine(OutputFile& log, double first, double second)
{
    // Room for two numbers at their longest, a tab and a line end: 2 * 351 + 2 = 704 characters,
    // with no terminating null.
    char text[2 * maxFixed40Length + 2];
    std::size_t length = formatFixed40(first, text);
    text[length++] = '\t';
    length += formatFixed40(second, text + length);
    text[length++] = '\n';
    log.write(text, length);
}

} // namespace

std::string valueLogFile(const std::string& logName, const std::string& problemName)
{
    return logName + "_" + problemName + ".log";
}

std::string errorLogFile(const std::string& logName, const std::string& problemName)
{
    return logName + "_" + problemName + "_err.log";
}

ErrorMeter::ErrorMeter(const InitialValueProblem& problem, RunSummary& summary)
    : problem(problem), summary(summary), referenceValue(static_cast<Eigen::Index>(problem.dimension()))
{
}

void ErrorMeter::observe(double t, const State& x)
{
    // Read before it is cleared: the first state still counts towards the range and the smallest
    // error, but not towards the largest.
    const bool firstState = first;
    first = false;
    referenceValue.resize(x.size());
    problem.reference(t, referenceValue);
    const double error = stateError(x, referenceValue, problem.errorMeasure());
    lastError = error;
    // Sums of steps drift, so equality would miss the end: with dt = 0.1, any t within 1e-7 of tn
    // counts.
    if (std::fabs(t - problem.tn()) <= endSlack * problem.dt()) {
        summary.stateAtEnd = x;
    }
    summary.lowestValue = std::min(summary.lowestValue, x.minCoeff());
    summary.highestValue = std::max(summary.highestValue, x.maxCoeff());
    // A NaN error counts as missing only if the reference itself holds a NaN; against a reference
    // without one it is a finding and goes on to be counted.
    if (std::isnan(error) && referenceValue.hasNaN()) {
        return;
    }
    // An error the log shows as 0 is none a chart of the log can draw.
    if (error > smallestFixed40Positive && error < summary.smallestPositiveError) {
        summary.smallestPositiveError = error;
    }
    if (!firstState) {
        ++summary.measuredErrors;
        // Every comparison with NaN is false, so NaN needs its own tests: after 0.2 a NaN error
        // replaces it, and a later 0.5 leaves the NaN in place.
        if (!std::isnan(summary.largestError) && (std::isnan(error) || error > summary.largestError)) {
            summary.largestError = error;
        }
    }
}

LogWriter::LogWriter(const InitialValueProblem& problem, const std::string& logName, const ErrorMeter& meter)
    : system(problem.isSystem()), meter(meter)
{
    const std::vector<std::size_t> shown = problem.shownVariables();
    // An empty list means all variables: dimension 3 gives columns 0, 1, 2, while a list of 0 and
    // 4 gives just those two.
    for (std::size_t i = 0; i < (shown.empty() ? problem.dimension() : shown.size()); ++i) {
        columns.push_back(static_cast<Eigen::Index>(shown.empty() ? i : shown[i]));
    }
    const std::string problemName = problem.name();
    const std::string valueName = valueLogFile(logName, problemName);
    const std::string errorName = errorLogFile(logName, problemName);
    try {
        openLog(valueFile, valueName);
        openLog(errorFile, errorName);
    } catch (const RunFailure&) {
        // If the error log fails to open, the value log is already open and is dropped before the
        // failure goes on.
        valueFile.discard();
        throw;
    }
}

void LogWriter::observe(double t, const State& x)
{
    if (!system) {
        writeLine(valueFile, t, x[0]);
        writeLine(errorFile, t, meter.error());
        return;
    }
    const State& truth = meter.reference();
    line = roundTripText(t);
    for (const Eigen::Index i : columns) {
        line += '\t';
        line += roundTripText(x[i]);
    }
    line += '\n';
    valueFile.write(line.data(), line.size());
    line = roundTripText(t);
    line += '\t';
    line += roundTripText(meter.error());
    // The overall error comes first, then one deviation per shown variable, in the value log's
    // column order.
    for (const Eigen::Index i : columns) {
        line += '\t';
        line += roundTripText(std::fabs(x[i] - truth[i]));
    }
    line += '\n';
    errorFile.write(line.data(), line.size());
}

void LogWriter::close()
{
    // Both are closed before either result is tested, so a failure of the first does not leave the
    // second open.
    const bool valueWritten = valueFile.close();
    const bool errorWritten = errorFile.close();
    if (!valueWritten || !errorWritten) {
        valueFile.discard();
        errorFile.discard();
        // If both failed, the value log's failure is the one reported.
        throw RunFailure("failed to write log file " + (valueWritten ? errorFile : valueFile).failureText());
    }
    if (!valueFile.commit()) {
        errorFile.discard();
        throw RunFailure("failed to write log file " + valueFile.failureText());
    }
    if (!errorFile.commit()) {
        throw RunFailure("failed to write log file " + errorFile.failureText());
    }
}
