#include "app/command_line.hpp"
#include "app/progress.hpp"
#include "app/runner.hpp"
#include "app/selection.hpp"
#include "base/run_failure.hpp"
#include "comparison/test.hpp"
#include "study/study.hpp"
#include "results/results_json.hpp"
#include "study/study_work.hpp"
#include "system/output_file.hpp"
#include "system/standard_streams.hpp"
#include "system/stop_signals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int usageStatus = 2;

// A table that could not be written (a full disk, a closed pipe) is a failure too.
bool outputWritten(bool outputWasClosed)
{
    if (standardOutputWritten(outputWasClosed)) {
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

// Two problems whose files would have the same name (problems "p" and "p_err"
// both write "rk4_p_err.log"): the later would replace the earlier's file.
// One line naming both and the file, or nothing.
std::optional<std::string> sharedOutput(std::span<const std::unique_ptr<ProblemWork>> works,
                                        std::span<const ProblemCase> problems)
{
    std::map<std::string, std::size_t> writers;
    for (std::size_t i = 0; i < works.size(); ++i) {
        for (const std::string& name : works[i]->outputNames()) {
            const auto [found, added] = writers.emplace(name, i);
            if (!added) {
                return "the problems '" + problems[found->second].problem->name() + "' and '" +
                       problems[i].problem->name() + "' would both write " + name + ": rename one of them";
            }
        }
    }
    return std::nullopt;
}

// Compares every method on each problem, or studies their convergence, one
// thing at a time or several at once with the same output.
// Status 0 means every log, script, chart and table was written.
// Each finished work's results, in order.
template <class Work>
auto resultsOf(const std::vector<const Work*>& works)
{
    std::vector<decltype(works.front()->result())> results;
    for (const Work* work : works) {
        results.push_back(work->result());
    }
    return results;
}

int compareIntegrators(int argc, char* argv[])
{
    const bool outputWasClosed = openClosedStandardStreams();
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "%s\n", line.error.c_str());
        return usageStatus;
    }
    if (line.options.help || line.options.version || line.options.list) {
        const std::string text = line.options.help ? usage() : line.options.version ? versionText() : listing();
        std::fputs(text.c_str(), stdout);
        return outputWritten(outputWasClosed) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // From here a stop ends the program, the compiler of a problem's f with
    // it (problem files are compiled as they are read).
    installStopHandling();
    // Problem files are read, and every name checked, before anything is
    // written: relative to the folder the program started in.
    Selection selection;
    try {
        selection = selectRun(line.options);
    } catch (const SelectionError& error) {
        std::fprintf(stderr, "compare-integrators: %s\n", error.what());
        return usageStatus;
    }
    for (const std::string& note : selection.notes) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }

    std::vector<std::unique_ptr<ProblemWork>> works;
    std::vector<const StudyWork*> studies;
    std::vector<const Test*> comparisons;
    const auto studied = studiedEntries(selection.methods);
    const ChartStyle style = selection.chosen ? ChartStyle::readable : ChartStyle::plain;
    for (const ProblemCase& problem : selection.problems) {
        if (line.options.convergence) {
            auto study = std::make_unique<StudyWork>(problem, studied, selection.ratioFor(problem), line.options.timing);
            studies.push_back(study.get());
            works.push_back(std::move(study));
        } else {
            auto comparison =
                std::make_unique<Test>(problem, selection.methods, style, selection.tolerancesFor(problem));
            comparisons.push_back(comparison.get());
            works.push_back(std::move(comparison));
        }
    }
    if (const auto shared = sharedOutput(works, selection.problems)) {
        std::fprintf(stderr, "compare-integrators: %s\n", shared->c_str());
        return usageStatus;
    }

    if (!line.options.outputDirectory.empty()) {
        try {
            enterOutputFolder(line.options.outputDirectory);
        } catch (const RunFailure& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            return EXIT_FAILURE;
        }
    }
    const unsigned jobs = line.options.jobs != 0 ? line.options.jobs : std::max(1u, std::thread::hardware_concurrency());
    RunEnd end;
    {
        // Each part, and each problem's finish, is a step of the progress.
        std::size_t parts = works.size();
        for (const auto& work : works) {
            parts += work->partCount();
        }
        std::optional<Progress> progress;
        if (Progress::wanted()) {
            progress.emplace(parts);
        }
        const Console::Streams streams{stdout, stderr, progress ? &*progress : nullptr};
        end = jobs == 1 ? runInSequence(works, streams) : runInParallel(works, jobs, streams);
    }
    // Every problem's results, in the order given, once all are done: the
    // same file with any number of jobs. A run that failed writes none, and
    // the plain run writes the files it always has, no more.
    if (end != RunEnd::failed && (!studies.empty() || selection.chosen)) {
        try {
            const std::string results =
                studies.empty() ? resultsJson(resultsOf(comparisons)) : resultsJson(resultsOf(studies));
            writeWholeFile("results.json", results, "results file");
        } catch (const RunFailure& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            return EXIT_FAILURE;
        }
    }
    const bool written = outputWritten(outputWasClosed);
    return end == RunEnd::complete && written ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int main(int argc, char* argv[])
{
    // A large system's sparse LU allocates and frees its factors, megabytes,
    // at every decomposition; by default the C library hands such blocks
    // back to the system each time and faults them in again (with the LU
    // used before, a third of the heat problem's time at 100 000 variables
    // went to the kernel). Kept in
    // the heap (blocks up to 32 MiB, the most glibc takes from the heap),
    // they are reused.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Whatever else ends the program (memory running out, say) is reported
    // too, after the files it was writing have been removed on the way out.
    try {
        return compareIntegrators(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failureText(failure).c_str());
        std::fflush(stderr);
        return EXIT_FAILURE;
    }
}
