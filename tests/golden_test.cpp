// The plain run's 135 logs and scripts and its step reports on standard error
// were verified byte for byte against an independent implementation. Their
// SHA-256 sums are kept in fixtures/plain-run.sha256, so that a change of
// arithmetic order, formula or number format in any method shows here, in
// every build the test command makes. A change that means to alter these
// outputs updates the fixture in the same commit and says why.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using Sums = std::map<std::string, std::string>;  // file name -> SHA-256

const char* const standardErrorEntry = "(standard error)";

// sha256sum's format: per line the sum, two blanks, the name.
Sums parseSums(const std::string& text)
{
    Sums sums;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        sums[line.substr(66)] = line.substr(0, 64);
    }
    return sums;
}

// Sums of the given files, by sha256sum from coreutils.
Sums sumsOf(const fs::path& directory, const std::vector<std::string>& names)
{
    std::string command = "cd '" + directory.string() + "' && sha256sum";
    for (const auto& name : names) {
        command += " '" + name + "'";
    }
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    pclose(pipe);
    return parseSums(text);
}

TEST(GoldenOutputs, PlainRunWritesTheVerifiedLogsScriptsAndStepReports)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError.substr(result.standardError.size() - 300);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".log" || entry.path().extension() == ".script") {
            names.push_back(name);
        }
    }
    writeFile(fake.path() / "standard-error", result.standardError);
    Sums actual = sumsOf(run.path(), names);
    actual[standardErrorEntry] = sumsOf(fake.path(), {"standard-error"})["standard-error"];

    const Sums expected = parseSums(readFile(fs::path(COMPARE_INTEGRATORS_FIXTURES) / "plain-run.sha256"));
    ASSERT_EQ(expected.size(), 136u) << "the fixture holds 135 files and the standard error";
    for (const auto& [name, sum] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            ADD_FAILURE() << name << " was not written";
        } else {
            EXPECT_EQ(found->second, sum) << name << " differs from the verified output";
        }
    }
    for (const auto& [name, sum] : actual) {
        EXPECT_TRUE(expected.contains(name)) << name << " is not among the verified outputs";
    }
}

} // namespace
