#include "integration/integrator.hpp"

#include "integration/print_float.hpp"

#include <cmath>
#include <cstdlib>

namespace {

// Logs run to megabytes; a larger buffer saves most of the system calls.
constexpr std::size_t logBufferSize = 1 << 16;

std::FILE* openLog(const std::string& fileName, std::unique_ptr<char[]>& buffer)
{
    std::FILE* log = std::fopen(fileName.c_str(), "w");
    if (log == nullptr) {
        std::fprintf(stderr, "failed to open log file %s\n", fileName.c_str());
        std::exit(EXIT_FAILURE);
    }
    buffer = std::make_unique_for_overwrite<char[]>(logBufferSize);
    std::setvbuf(log, buffer.get(), _IOFBF, logBufferSize);
    return log;
}

// A full disk shows only here, when the buffered lines reach the file.
void closeLog(std::FILE*& log, const std::string& fileName)
{
    const bool writeFailed = std::ferror(log) != 0;
    const bool closeFailed = std::fclose(log) != 0;
    log = nullptr;
    if (writeFailed || closeFailed) {
        std::fprintf(stderr, "failed to write log file %s\n", fileName.c_str());
        std::exit(EXIT_FAILURE);
    }
}

// A log line is formatted whole and handed to the stream in one call.
void writeLine(std::FILE* log, double first, double second)
{
    char line[2 * maxFixed40Length + 2];
    std::size_t length = formatFixed40(first, line);
    line[length++] = '\t';
    length += formatFixed40(second, line + length);
    line[length++] = '\n';
    std::fwrite(line, 1, length, log);
}

} // namespace

Integrator::~Integrator()
{
    // Only an interrupted run leaves logs open; results are not checked then.
    if (valueLog != nullptr) {
        std::fclose(valueLog);
    }
    if (errorLog != nullptr) {
        std::fclose(errorLog);
    }
}

std::string Integrator::valueLogFileName() const
{
    return logName() + "_" + problem->name() + ".log";
}

std::string Integrator::errorLogFileName() const
{
    return logName() + "_" + problem->name() + "_err.log";
}

void Integrator::startLog()
{
    const std::string valueName = valueLogFileName();
    const std::string errorName = errorLogFileName();
    valueLog = openLog(valueName, valueLogBuffer);
    errorLog = openLog(errorName, errorLogBuffer);
}

void Integrator::stopLog()
{
    closeLog(valueLog, valueLogFileName());
    closeLog(errorLog, errorLogFileName());
    valueLogBuffer.reset();
    errorLogBuffer.reset();
}

void Integrator::logState()
{
    writeLine(valueLog, t, x);
    const double error = std::fabs(x - problem->x(t));
    writeLine(errorLog, t, error);

    if (summary.steps > 0 && !std::isnan(summary.largestError) &&
        (std::isnan(error) || error > summary.largestError)) {
        summary.largestError = error;
    }
}

void Integrator::run(const Problem* problemToRun)
{
    problem = problemToRun;
    summary = RunSummary{};
    startLog();
    x = problem->x0();
    t = problem->t0();
    dt = problem->dt();
    logState();
    while (t <= problem->tn()) {
        integrate();
        ++summary.steps;
        logState();
    }
    stopLog();
}
