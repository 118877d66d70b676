#include "driver/command_line.hpp"
#include "driver/convergence.hpp"
#include "driver/gnuplot.hpp"
#include "driver/processes.hpp"
#include "driver/test.hpp"
#include "problems/test_problems.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int usageStatus = 2;

bool compare(const Problem& problem)
{
    Test test(&problem);
    return test.run();
}

// The study of one problem: its runs, its table of runs, its script and charts, its report.
bool study(const Problem& problem)
{
    const ProblemStudy result = studyProblem(problem);
    const std::string name = problem.name();
    writeWholeFile("convergence-" + name + ".tsv", studyTable(result), "study table");
    const std::string scriptName = "convergence-" + name + ".script";
    writeWholeFile(scriptName, studyScript(result), "plot script");
    const std::string charts[2] = {"convergence-" + name + ".png", "work-" + name + ".png"};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, false);
    std::fputs(outcome.failureLines().c_str(), stderr);
    std::fflush(stderr);
    std::fputs(studyReport(result, {outcome.drawn[0], outcome.drawn[1]}).c_str(), stdout);
    std::fflush(stdout);
    return outcome.complete();
}

// A table that could not be written (a full disk, a closed pipe) is a failure too.
bool standardOutputWritten(bool outputWasClosed)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !outputWasClosed) {
        return true;
    }
    std::fputs("failed to write standard output\n", stderr);
    std::fflush(stderr);
    return false;
}

// Creates the output folder if need be and works from there, gnuplot too.
void enterOutputFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw RunFailure("failed to create output folder " + folder + ": " + error.message());
    }
    if (::chdir(folder.c_str()) != 0) {
        throw RunFailure("failed to enter output folder " + folder + ": " + std::strerror(errno));
    }
}

} // namespace

// Compares every method on each problem in turn, or studies their convergence.
// Status 0 means every log, script, chart and table was written.
int main(int argc, char* argv[])
{
    const bool outputWasClosed = openClosedStandardStreams();
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "%s\n", line.error.c_str());
        return usageStatus;
    }
    if (line.options.help || line.options.version) {
        std::fputs(line.options.help ? usage().c_str() : versionText().c_str(), stdout);
        return standardOutputWritten(outputWasClosed) ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    installStopHandling();
    const auto run = line.options.convergence ? study : compare;
    bool complete = true;
    try {
        if (!line.options.outputDirectory.empty()) {
            enterOutputFolder(line.options.outputDirectory);
        }
        SpiralProblem spiral;
        complete = run(spiral) && complete;
        SineProblem sine;
        complete = run(sine) && complete;
        TangentProblem tangent;
        complete = run(tangent) && complete;
        ExponentProblem exponent;
        complete = run(exponent) && complete;
        ExponentDecayProblem exponentDecay;
        complete = run(exponentDecay) && complete;
    } catch (const RunFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::fflush(stderr);
        standardOutputWritten(outputWasClosed);
        return EXIT_FAILURE;
    }
    complete = standardOutputWritten(outputWasClosed) && complete;
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
