#include "integration/integrator.hpp"

#include "base/number_text.hpp"
#include "base/run_failure.hpp"
#include "integration/print_float.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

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
    char line[2 * maxFixed40Length + 2];
    std::size_t length = formatFixed40(first, line);
    line[length++] = '\t';
    length += formatFixed40(second, line + length);
    line[length++] = '\n';
    log.write(line, length);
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

std::string Integrator::valueLogFileName() const
{
    return valueLogFile(logName(), problem->name());
}

std::string Integrator::errorLogFileName() const
{
    return errorLogFile(logName(), problem->name());
}

void Integrator::startLog()
{
    if (!writesLogs) {
        return;
    }
    const std::string valueName = valueLogFileName();
    const std::string errorName = errorLogFileName();
    try {
        openLog(valueFile, valueName);
        openLog(errorFile, errorName);
    } catch (const RunFailure&) {
        valueFile.discard();
        throw;
    }
}

void Integrator::stopLog()
{
    if (!writesLogs) {
        return;
    }
    const bool valueWritten = valueFile.close();
    const bool errorWritten = errorFile.close();
    if (!valueWritten || !errorWritten) {
        valueFile.discard();
        errorFile.discard();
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

void Integrator::logState()
{
    // Without logs or the summary's errors, no reference is asked for.
    const double reference =
        writesLogs || measuresErrors ? problem->x(t) : std::numeric_limits<double>::quiet_NaN();
    const double error = std::fabs(x - reference);
    if (writesLogs) {
        writeLine(valueFile, t, x);
        writeLine(errorFile, t, error);
    }
    if (observeState) {
        observeState(t, x);
    }
    summary.lowestValue = std::min(summary.lowestValue, x);
    summary.highestValue = std::max(summary.highestValue, x);
    // Where the reference has no value (a numerical truth that does not reach
    // so far), there is no error to count.
    if (std::isnan(reference)) {
        return;
    }
    // An error the log shows as 0 is none a chart of the log can draw.
    if (error > smallestFixed40Positive && error < summary.smallestPositiveError) {
        summary.smallestPositiveError = error;
    }
    if (summary.steps > 0) {
        ++summary.measuredErrors;
        if (!std::isnan(summary.largestError) && (std::isnan(error) || error > summary.largestError)) {
            summary.largestError = error;
        }
    }
}

void Integrator::run(const Problem* problemToRun)
{
    problem = problemToRun;
    summary = RunSummary{};
    bufferedReports.clear();
    startLog();
    x = problem->x0();
    t = problem->t0();
    dt = problem->dt();
    halted.reset();
    logState();
    const double stepLimit = stepsPerStepLimit * std::max(1.0, (problem->tn() - t) / dt);
    const bool landing = landsOnEnd();
    while (landing ? t < problem->tn() : t <= problem->tn()) {
        if (summary.steps >= stepLimit) {
            summary.stop = EarlyStop{EarlyStop::Kind::tooManySteps, t, t, x};
            break;
        }
        const double before = t;
        const double valueBefore = x;
        integrate();
        if (halted) {
            summary.stop = halted;
            break;
        }
        const bool finite = std::isfinite(x) && std::isfinite(t);
        if (!finite || !(t > before)) {
            summary.stop = EarlyStop{finite ? EarlyStop::Kind::stalled : EarlyStop::Kind::blewUp, before, t, x};
            x = valueBefore;
            t = before;
            break;
        }
        ++summary.steps;
        logState();
    }
    stopLog();
}

std::string_view EarlyStop::name() const
{
    switch (kind) {
    case Kind::blewUp:
        return "blew up";
    case Kind::stalled:
        return "stalled";
    case Kind::tooManySteps:
        return "took too many steps";
    case Kind::derivativeNotFinite:
        break;
    }
    return "derivative not finite";
}

std::string EarlyStop::text() const
{
    switch (kind) {
    case Kind::blewUp:
        return "blew up after t = " + roundTripText(after) + ": its next state was " +
               (std::isfinite(nextValue) ? "at t = " + roundTripText(nextTime) : "x = " + roundTripText(nextValue));
    case Kind::stalled:
        return "made no progress after t = " + roundTripText(after) + ": its step did not advance t";
    case Kind::derivativeNotFinite:
        return "found " + std::string(derivative) + " = " + roundTripText(nextValue) + " at t = " +
               roundTripText(nextTime) + ", x = " + roundTripText(derivativeX) + ", where its step needs it finite";
    case Kind::tooManySteps:
        break;
    }
    return "took too many steps by t = " + roundTripText(after) + ": " + numberText(stepsPerStepLimit) +
           " times as many as steps of dt would take over its interval, the most a run may take";
}

void Integrator::report(const std::string& line)
{
    switch (reports) {
    case Reports::toStandardError:
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        break;
    case Reports::buffered:
        bufferedReports += line;
        break;
    case Reports::discarded:
        break;
    }
}
