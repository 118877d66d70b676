/*
 * Drives one integration method over a problem and records what happened. The run loop takes a
 * step through the virtual integrate(), checks the new x and t, then has logState() write them to
 * the logs, pass them to the observer and fold them into the summary. Both logs are opened before
 * the first state is recorded and closed after the loop, however the loop ended. A step that fails
 * becomes an EarlyStop in the summary, whereas a log that fails throws RunFailure. The text
 * functions at the end turn an EarlyStop into words.
 */
#include "integration/integrator.hpp"

#include "base/number_text.hpp"
#include "base/run_failure.hpp"
#include "integration/print_float.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    // Room for two numbers of the greatest length plus the tab and the newline. No terminator is
    // needed, since the length goes to write().
    char line[2 * maxFixed40Length + 2];
    std::size_t length = formatFixed40(first, line);
    line[length++] = '\t';
    length += formatFixed40(second, line + length);
    line[length++] = '\n';
    log.write(line, length);
}

// A system's lines: "t, x_1 ... x_n" in the value log, "t, error, |x_i -
// x_true,i| ..." in the error log, each number in the shortest form that
// reads back to the same double.
void writeSystemLines(OutputFile& values, OutputFile& errors, double t, const State& x, const State& truth,
                      double error)
{
    std::string line = roundTripText(t);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        line += '\t';
        line += roundTripText(x[i]);
    }
    line += '\n';
    values.write(line.data(), line.size());
    line = roundTripText(t);
    line += '\t';
    line += roundTripText(error);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        line += '\t';
        line += roundTripText(std::fabs(x[i] - truth[i]));
    }
    line += '\n';
    errors.write(line.data(), line.size());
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

// Reads the problem's name, so problem must be set before this is called; run() sets it before
// startLog().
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
    // The logs come as a pair: if the second cannot be opened, the first is discarded before the
    // exception goes on.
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
    // Both closes run before either result is tested, so a failure of the first does not leave the
    // second open. Nothing is committed until both have succeeded.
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
    referenceValue.resize(x.size());
    // Writing logs needs the reference even when the summary measures no errors, because the error
    // log is made from it. Otherwise NaN marks the reference as absent.
    if (writesLogs || measuresErrors) {
        problem->reference(t, referenceValue);
    } else {
        referenceValue.setConstant(std::numeric_limits<double>::quiet_NaN());
    }
    const double error = stateError(x, referenceValue, problem->errorMeasure());
    if (writesLogs) {
        if (problem->isSystem()) {
            writeSystemLines(valueFile, errorFile, t, x, referenceValue, error);
        } else {
            writeLine(valueFile, t, x[0]);
            writeLine(errorFile, t, error);
        }
    }
    if (observeState) {
        observeState(t, x);
    }
    // A sum of steps rarely hits the end exactly: ten additions of 0.1 give 0.9999999999999999,
    // about 1e-16 short of 1, well within the 1e-7 allowed for dt = 0.1.
    if (std::fabs(t - problem->tn()) <= endSlack * dt) {
        summary.stateAtEnd = x;
    }
    summary.lowestValue = std::min(summary.lowestValue, x.minCoeff());
    summary.highestValue = std::max(summary.highestValue, x.maxCoeff());
    // Where the reference has no value (a numerical truth that does not reach
    // so far), there is no error to count.
    if (std::isnan(error) && referenceValue.hasNaN()) {
        return;
    }
    // An error the log shows as 0 is none a chart of the log can draw.
    if (error > smallestFixed40Positive && error < summary.smallestPositiveError) {
        summary.smallestPositiveError = error;
    }
    // At the start state steps is still 0, so its error stays out of the largest error and the
    // count. A NaN error here comes with a usable reference; it replaces the largest error, and
    // the first test then keeps it there.
    if (summary.steps > 0) {
        ++summary.measuredErrors;
        if (!std::isnan(summary.largestError) && (std::isnan(error) || error > summary.largestError)) {
            summary.largestError = error;
        }
    }
}

// Variables beyond the end of the name list are numbered from 1: values 1 and 2 with the single
// name y give "y = 1, x2 = 2".
std::string Integrator::stateText(const State& state) const
{
    const std::vector<std::string> names = problem != nullptr ? problem->variableNames() : std::vector<std::string>{};
    std::string text;
    for (Eigen::Index i = 0; i < state.size(); ++i) {
        const std::string name =
            static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : "x" + std::to_string(i + 1);
        text += (i > 0 ? ", " : "") + name + " = " + roundTripText(state[i]);
    }
    return text;
}

void Integrator::run(const Problem* problemToRun)
{
    problem = problemToRun;
    summary = RunSummary{};
    bufferedReports.clear();
    startLog();
    x = problem->start();
    t = problem->t0();
    dt = problem->dt();
    // A halt left from an earlier run would otherwise end this one after its first step.
    halted.reset();
    logState();
    // With an interval of 1 and dt = 0.25 this is 4 · 4096 = 16384 steps. The lower bound of 1
    // leaves a run shorter than one dt its full 4096.
    const double stepLimit = stepsPerStepLimit * std::max(1.0, (problem->tn() - t) / dt);
    const bool landing = landsOnEnd();
    State valueBefore = x;
    // A landing method stops once t reaches the end. Others take one more step from a state
    // exactly on it: from 0 to 1 with dt = 0.25, the fifth step goes to 1.25 and ends the loop.
    while (landing ? t < problem->tn() : t <= problem->tn()) {
        if (summary.steps >= stepLimit) {
            summary.stop = EarlyStop{EarlyStop::Kind::tooManySteps, t, t, x[0]};
            break;
        }
        const double before = t;
        valueBefore = x;
        integrate();
        if (halted) {
            summary.stop = halted;
            break;
        }
        const bool finite = x.allFinite() && std::isfinite(t);
        // Written as !(t > before) so that an unchanged t and a backward step both count as no
        // progress.
        if (!finite || !(t > before)) {
            // Filled in before x and t are restored, because it reports the rejected state. If
            // only t is not finite, nextValue stays the finite x[0], which is how text() knows to
            // name the time instead.
            EarlyStop stop{finite ? EarlyStop::Kind::stalled : EarlyStop::Kind::blewUp, before, t, x[0]};
            // The first variable that is not finite is the one to name.
            for (Eigen::Index i = 0; i < x.size(); ++i) {
                if (!std::isfinite(x[i])) {
                    stop.nextValue = x[i];
                    if (problem->isSystem()) {
                        stop.variable = problem->variableNames()[static_cast<std::size_t>(i)];
                    }
                    break;
                }
            }
            summary.stop = stop;
            // Puts back the last logged state, so that x and t agree with the end of the logs.
            x = valueBefore;
            t = before;
            break;
        }
        // Counted before logging, since logState() tells the start state from later ones by steps
        // being 0.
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
        // A finite nextValue means that t itself overflowed, giving for example "its next state
        // was at t = inf".
        return "blew up after t = " + roundTripText(after) + ": its next state was " +
               (std::isfinite(nextValue) ? "at t = " + roundTripText(nextTime) : variable + " = " + roundTripText(nextValue));
    case Kind::stalled:
        return "made no progress after t = " + roundTripText(after) + ": its step did not advance t";
    case Kind::derivativeNotFinite:
        return "found " + std::string(derivative) + " = " + roundTripText(nextValue) + " at t = " +
               roundTripText(nextTime) + ", " + derivativeAt + ", where its step needs it finite";
    case Kind::tooManySteps:
        break;
    }
    return "took too many steps by t = " + roundTripText(after) + ": " + numberText(stepsPerStepLimit) +
           " times as many as steps of dt would take over its interval, the most a run may take";
}

// The line is passed on unchanged, so it must bring its own line end. Buffered lines pile up until
// the next run clears them.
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
