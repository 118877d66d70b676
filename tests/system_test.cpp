// What the program needs of the operating system: files replaced whole, and
// no temporary file left when a stop signal arrives.
#include "system/output_file.hpp"
#include "system/stop_signals.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A whole file is replaced whole or not at all; the message says where and why.
TEST(OutputFiles, AFailedWriteLeavesTheEarlierFile)
{
    ScratchDirectory scratch;
    writeFile("plot-x.script", "earlier\n");
    {
        const FileSizeLimit limit(100);
        EXPECT_THROW(
            {
                try {
                    writeWholeFile("plot-x.script", std::string(1000, 'x'), "plot script");
                } catch (const RunFailure& failure) {
                    EXPECT_EQ(failure.what(), "failed to write plot script plot-x.script in " +
                                                  std::filesystem::canonical(scratch.path()).string() +
                                                  ": File too large");
                    throw;
                }
            },
            RunFailure);
    }
    EXPECT_EQ(readFile("plot-x.script"), "earlier\n");
    EXPECT_EQ(filesIn(scratch.path()), std::vector<std::string>{"plot-x.script"});
}

// A stop signal that arrives while files are being written removes their
// temporary files and ends the program by that signal; files already in
// place stay.
TEST(OutputFiles, AStopSignalRemovesTheTemporaryFiles)
{
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ScratchDirectory scratch;
        const BoundedOutcome outcome = runBounded([signal] {
            installStopHandling();
            writeWholeFile("done.log", "complete\n", "log file");
            OutputFile first;
            OutputFile second;
            if (!first.open("first.log", 64) || !second.open("second.log", 64)) {
                return;  // the test fails: the child finishes instead of dying
            }
            first.write("half written", 12);
            ::kill(::getpid(), signal);
            for (;;) {
                ::pause();
            }
        });
        EXPECT_EQ(outcome.signal, signal);
        EXPECT_EQ(filesIn(scratch.path()), std::vector<std::string>{"done.log"});
    }
}

} // namespace
