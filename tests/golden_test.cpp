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

TEST(GoldenOutputs, PlainRunWritesTheVerifiedLogsScriptsAndStepReports)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(unverifiedOutputs(run.path(), result.standardError), std::vector<std::string>{});
}

} // namespace
