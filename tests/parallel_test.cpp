// Several things at once change nothing that can be observed: every file and
// both streams are byte for byte those of one job at a time (but for the
// study's times, which no two runs share).
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Snapshot {
    int status = -1;
    std::string output;
    std::string errors;
    std::map<std::string, std::string> files;  // name -> content
};

// The text with every mention of folder written as "<folder>": a failure
// names the folder of its file, which differs from run to run.
std::string withFolderUnnamed(std::string text, const std::string& folder)
{
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
        text.replace(at, folder.size(), "<folder>");
    }
    return text;
}

// results.json with its runs' times, which depend on the machine, left out.
std::string withoutSeconds(const std::string& text)
{
    nlohmann::json results = nlohmann::json::parse(text);
    for (auto& problem : results["problems"]) {
        for (auto& method : problem["methods"]) {
            for (auto& run : method["runs"]) {
                run.erase("seconds");
            }
        }
    }
    return results.dump();
}

// Runs the program; with merged, standard error goes where standard output
// goes (2>&1), and the snapshot's output holds both.
Snapshot runWith(const std::vector<std::string>& arguments, const FakeGnuplot& gnuplot,
                 const std::vector<std::string>& foldersInTheWay = {}, bool merged = false)
{
    TemporaryDirectory run;
    TemporaryDirectory fake;
    for (const auto& folder : foldersInTheWay) {
        fs::create_directory(run.path() / folder);
    }
    Invocation invocation;
    invocation.arguments = arguments;
    invocation.searchPath = installFakeGnuplot(fake.path(), gnuplot);
    if (merged) {
        invocation.standardError = Stream::merged;
    }
    const auto result = runProgram(run.path(), invocation);
    EXPECT_FALSE(result.timedOut);
    const std::string folder = fs::canonical(run.path()).string();
    Snapshot snapshot{result.exitStatus, withFolderUnnamed(result.standardOutput, folder),
                      withFolderUnnamed(result.standardError, folder), {}};
    for (const auto& entry : fs::directory_iterator(run.path())) {
        if (entry.is_regular_file()) {
            // The study's times (its time table, and the chart script whose
            // ranges come from them) depend on the machine: only that they
            // are there counts.
            const std::string name = entry.path().filename().string();
            snapshot.files[name] = name.starts_with("time-")   ? ""
                                   : name == "results.json" ? withoutSeconds(readFile(entry.path()))
                                                            : readFile(entry.path());
        }
    }
    return snapshot;
}

void expectSame(const Snapshot& one, const Snapshot& many)
{
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.output, one.output);
    EXPECT_EQ(many.errors, one.errors);
    EXPECT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, content] : one.files) {
        const auto found = many.files.find(name);
        ASSERT_NE(found, many.files.end()) << name << " missing";
        EXPECT_TRUE(found->second == content) << name << " differs";
    }
}

FakeGnuplot failingAndPrinting()
{
    FakeGnuplot gnuplot = FakeGnuplot::exitingWith(3);
    gnuplot.printsOnOutput = "gnuplot on its standard output";
    gnuplot.printsOnError = "gnuplot on its standard error";
    return gnuplot;
}

// The comparison and the study are tests of their own: each takes minutes
// under a sanitizer, and apart they run side by side.
void expectOneJobsOutput(const std::vector<std::string>& arguments, const FakeGnuplot& gnuplot)
{
    std::vector<std::string> oneJob = arguments;
    oneJob.insert(oneJob.end(), {"--jobs", "1"});
    std::vector<std::string> threeJobs = arguments;
    threeJobs.insert(threeJobs.end(), {"-j", "3"});
    const Snapshot one = runWith(oneJob, gnuplot);
    EXPECT_GE(one.files.size(), 20u);
    expectSame(one, runWith(threeJobs, gnuplot));
}

// With gnuplot drawing, and with gnuplot failing and printing on both streams.
void expectOneJobsOutput(const char* what, const std::vector<std::string>& arguments)
{
    for (const bool draws : {true, false}) {
        SCOPED_TRACE(std::string(what) + (draws ? ", gnuplot draws" : ", gnuplot fails and prints"));
        expectOneJobsOutput(arguments, draws ? FakeGnuplot{} : failingAndPrinting());
    }
}

TEST(Parallel, EveryFileAndBothStreamsAreThoseOfOneJob)
{
    expectOneJobsOutput("comparison", {});
    // The default is one job per core: the same again.
    const Snapshot one = runWith({"-j1"}, failingAndPrinting());
    expectSame(one, runWith({}, failingAndPrinting()));
    EXPECT_NE(one.errors.find("gnuplot on its standard error\ngnuplot failed with 768\n"), std::string::npos);
}

// The study twice over, as two tests that run side by side: minutes under
// ThreadSanitizer.
TEST(Parallel, EveryFileAndBothStreamsOfTheStudyAreThoseOfOneJob)
{
    expectOneJobsOutput({"--convergence"}, FakeGnuplot{});
}

// Three problems of the five are enough to interleave their failures and
// gnuplot's printing on three jobs, at half the cost under ThreadSanitizer.
TEST(Parallel, EveryFileAndBothStreamsOfTheStudyAreThoseOfOneJobWhenGnuplotFails)
{
    expectOneJobsOutput({"--convergence", "-p", "tangent", "-p", "sine", "-p", "exp_-15"}, failingAndPrinting());
}

// Both streams into one file (2>&1) read the same too: each problem's lines,
// its step reports, what its gnuplot printed on either stream, its failures
// and its table, come in the order one job writes them.
TEST(Parallel, BothStreamsInOneFileReadAsWithOneJob)
{
    const Snapshot one = runWith({"--jobs", "1"}, failingAndPrinting(), {}, true);
    const Snapshot many = runWith({"--jobs", "3"}, failingAndPrinting(), {}, true);
    EXPECT_NE(one.output.find("gnuplot on its standard output\ngnuplot on its standard error\ngnuplot failed with 768\n"
                              "spiral: "),
              std::string::npos);
    EXPECT_EQ(many.status, one.status);
    EXPECT_TRUE(many.output == one.output) << "the merged streams differ";
}

// A failure keeps its meaning: the same message after the same output of the
// problems before it, nothing of a later one, the same status.
TEST(Parallel, AFailureEndsTheRunAsWithOneJob)
{
    for (const char* blocked : {"euler_tangent_err.log", "plot-sine.script", "rk45_1e-09_exp.log"}) {
        SCOPED_TRACE(blocked);
        const Snapshot one = runWith({"-j", "1"}, FakeGnuplot{}, {blocked});
        const Snapshot many = runWith({"-j", "3"}, FakeGnuplot{}, {blocked});
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.output, one.output);
        EXPECT_EQ(many.errors, one.errors);
        // The files of the problems before the failing one are the same too.
        for (const auto& [name, content] : one.files) {
            if (name.find("spiral") != std::string::npos) {
                EXPECT_TRUE(many.files.contains(name) && many.files.at(name) == content) << name;
            }
        }
    }
}

} // namespace
