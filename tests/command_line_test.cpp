/*
 * Checks the command line at two levels. Tables of argument lists go straight to the parser, and
 * the options or the error message it returns are compared field by field. Further tests run the
 * whole program in a scratch folder and look at its exit status, its two streams and the files it
 * leaves behind. For those runs a fake gnuplot sits in a folder of its own and notes its calls
 * there, so the scratch folder shows only what the run itself produced.
 */
#include "app/command_line.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds the argc and argv that main would receive. The list is taken by value because the program
// name is put in front and argv needs writable characters. What comes back must own its text,
// since the strings behind argv are gone once this returns.
CommandLine parse(std::vector<std::string> arguments)
{
    // The insertion has to come before any pointer is taken: it can move the strings, which would
    // leave earlier pointers dangling.
    arguments.insert(arguments.begin(), "compare-integrators");
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // C ends argv with a null pointer that argc does not count: for "-o x" argc is 3 and argv
    // holds four entries.
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLine, SoundLinesGiveTheirOptions)
{
    // The defaults stand for an option not given, and none of them can be mistaken for a value
    // typed by the user: 0 jobs, a tolerance of 0 and an empty folder are all refused in the table
    // of mistakes.
    struct Case {
        std::vector<std::string> arguments;
        bool help, version, convergence;
        std::string outputDirectory;
        unsigned jobs;
        std::vector<std::string> methods = {};
        double relativeTolerance = 0, absoluteTolerance = 0, toleranceRatio = 0;
        bool timing = true;
    };
    // Values may be attached or separate, and repeated methods are collected in the order given.
    // The 7 for --max-steps has no column here, so that row shows only that it is accepted. In the
    // last row --no-timing comes before the --convergence it depends on, so that dependence can be
    // judged only after the whole line is read.
    const Case cases[] = {
        {{}, false, false, false, "", 0},
        {{"--help"}, true, false, false, "", 0},
        {{"-h"}, true, false, false, "", 0},
        {{"--version"}, false, true, false, "", 0},
        {{"--convergence"}, false, false, true, "", 0},
        {{"--output-dir", "out"}, false, false, false, "out", 0},
        {{"--output-dir=out dir"}, false, false, false, "out dir", 0},
        {{"-o", "a/b"}, false, false, false, "a/b", 0},
        {{"-oa/b"}, false, false, false, "a/b", 0},
        {{"--jobs", "3"}, false, false, false, "", 3},
        {{"-j1", "--convergence", "-o", "x"}, false, false, true, "x", 1},
        {{"--convergence", "--", }, false, false, true, "", 0},
        // A prefix that fits one long option only is that option.
        {{"--meth", "rk4", "--me=euler", "--ma", "7"}, false, false, false, "", 0, {"rk4", "euler"}},
        // An exact name is that option, though it begins another.
        {{"--rtol", "1e-8", "--atol=1e-10", "--atol-ratio", "0.5"}, false, false, false, "", 0, {}, 1e-8, 1e-10, 0.5},
        {{"--rtol=1e-15"}, false, false, false, "", 0, {}, 1e-15},
        {{"--no-timing", "--convergence"}, false, false, true, "", 0, {}, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.options.help, c.help);
        EXPECT_EQ(line.options.version, c.version);
        EXPECT_EQ(line.options.convergence, c.convergence);
        EXPECT_EQ(line.options.outputDirectory, c.outputDirectory);
        EXPECT_EQ(line.options.jobs, c.jobs);
        EXPECT_EQ(line.options.methods, c.methods);
        // Exact comparison is right for these doubles: both sides are the same decimal number
        // converted once, with no arithmetic in between.
        EXPECT_EQ(line.options.relativeTolerance, c.relativeTolerance);
        EXPECT_EQ(line.options.absoluteTolerance, c.absoluteTolerance);
        EXPECT_EQ(line.options.toleranceRatio, c.toleranceRatio);
        EXPECT_EQ(line.options.timing, c.timing);
    }
}

// Each mistake gives one line that names what is wrong, as the user wrote
// it, and points to --help; also inside a bundle of short options and after
// an option with a value.
TEST(CommandLine, MistakesAreNamedExactly)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // An abbreviated long option is reported by its full name once it is settled ("--he=yes" names
    // --help), while an unknown or ambiguous one is quoted as typed, without its "=value". Short
    // options keep their short name, and a bundle names just the letter at fault: "-hx" gives
    // '-x'. The word after -j is its value even when it starts with a dash, as in "-2". The number
    // rows sit at the edges: 0 and 1025 around the range 1 to 1024, trailing letters, and twenty
    // nines, which exceed 64 bits and must not wrap into range.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=3"}, "unknown option '--bogus'"},
        {{"--m", "rk4"}, "option '--m' is ambiguous: --method, --max-steps"},
        {{"--m=rk4"}, "option '--m' is ambiguous: --method, --max-steps"},
        {{"--m"}, "option '--m' is ambiguous: --method, --max-steps"},
        {{"-j2", "--m", "rk4"}, "option '--m' is ambiguous: --method, --max-steps"},
        {{"--=x"}, "unknown option '--'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-hx"}, "unknown option '-x'"},
        {{"--jobs=2", "-xh"}, "unknown option '-x'"},
        {{"-o", "out", "-hx"}, "unknown option '-x'"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--he=yes"}, "option '--help' takes no value"},
        {{"--version=1"}, "option '--version' takes no value"},
        {{"--convergence=no"}, "option '--convergence' takes no value"},
        {{"--no-timing"}, "option '--no-timing' belongs to the study: use it with --convergence"},
        {{"--no-timing=yes", "--convergence"}, "option '--no-timing' takes no value"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--convergence", "stray"}, "unexpected argument 'stray'"},
        {{"--", "stray"}, "unexpected argument 'stray'"},
        {{"--output-dir"}, "option '--output-dir' needs a value"},
        {{"--out"}, "option '--output-dir' needs a value"},
        {{"-o"}, "option '-o' needs a value"},
        {{"-ho"}, "option '-o' needs a value"},
        {{"--jobs=2", "-o"}, "option '-o' needs a value"},
        {{"--output-dir="}, "option '--output-dir' needs a folder"},
        {{"-o", ""}, "option '-o' needs a folder"},
        {{"--jobs", "2", "-o", ""}, "option '-o' needs a folder"},
        {{"-j"}, "option '-j' needs a value"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"--jobs", "0"}, "option '--jobs' needs a whole number from 1 to 1024, not '0'"},
        {{"-j", "-2"}, "option '-j' needs a whole number from 1 to 1024, not '-2'"},
        {{"--jobs=two"}, "option '--jobs' needs a whole number from 1 to 1024, not 'two'"},
        {{"-j4x"}, "option '-j' needs a whole number from 1 to 1024, not '4x'"},
        {{"-j", "1025"}, "option '-j' needs a whole number from 1 to 1024, not '1025'"},
        {{"-j", "99999999999999999999"}, "option '-j' needs a whole number from 1 to 1024, not '99999999999999999999'"},
        {{"--rtol", "0"}, "option '--rtol' needs a positive number, not '0'"},
        {{"--atol=inf"}, "option '--atol' needs a positive number, not 'inf'"},
        {{"--atol-ratio", "-1"}, "option '--atol-ratio' needs a positive number, not '-1'"},
        {{"--rtol", "1e-6x"}, "option '--rtol' needs a positive number, not '1e-6x'"},
        {{"--rtol", "1e-16"},
         "option '--rtol': a relative tolerance of 1e-16 is more than double can meet (a step's rounding alone is "
         "about 1e-16 of x); the least is 1e-15"},
        {{"--at", "1"}, "option '--at' is ambiguous: --atol, --atol-ratio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The rows hold only the middle of the message; the program name in front and the pointer
        // to --help behind are the same for every mistake.
        EXPECT_EQ(parse(c.arguments).error,
                  "compare-integrators: " + c.message + "; try 'compare-integrators --help'");
    }
}

// Help and version go to standard output with status 0 and write no file;
// a wrong command line writes its one line on standard error, status 2, and
// no file either.
TEST(CommandLine, HelpVersionAndMistakesWriteNoFile)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string outputStart;
        std::string errorStart;
    };
    // Two rows add --convergence to show what takes precedence: help is printed and no study runs,
    // and a bad job count stops the run before it starts.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: compare-integrators [OPTION]...\n", ""},
        {{"-h", "--convergence"}, 0, "Usage: compare-integrators [OPTION]...\n", ""},
        {{"--version"}, 0, "compare-integrators 1.1.0\n", ""},
        {{"--bogus"}, 2, "", "compare-integrators: unknown option '--bogus'"},
        {{"run"}, 2, "", "compare-integrators: unexpected argument 'run'"},
        {{"-o"}, 2, "", "compare-integrators: option '-o' needs a value"},
        {{"-j", "0", "--convergence"}, 2, "", "compare-integrators: option '-j' needs a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ScratchDirectory run;
        // The fake gnuplot gets its own folder, since its files would otherwise show up in the
        // check that the run folder is empty.
        TemporaryDirectory fake;
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), c.arguments);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_TRUE(result.standardOutput.starts_with(c.outputStart)) << result.standardOutput;
        EXPECT_TRUE(result.standardError.starts_with(c.errorStart)) << result.standardError;
        // Every string starts with the empty string, so the two checks above pass for a stream
        // that should be silent but is not. Comparing emptiness closes that gap.
        EXPECT_EQ(result.standardOutput.empty(), c.outputStart.empty());
        EXPECT_EQ(result.standardError.empty(), c.errorStart.empty());
        if (!c.errorStart.empty()) {
            EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
        }
        EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(fake.path() / "calls.txt")) << "gnuplot ran";
    }
}

// Every file goes into the output folder, created with its parents, and
// gnuplot runs there; nothing lands in the current folder.
TEST(CommandLine, OutputFolderTakesEveryFile)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    // Neither results nor today exists yet, so the program has to create both levels.
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), {"--output-dir", "results/today"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{"results"});
    const fs::path folder = run.path() / "results" / "today";
    EXPECT_EQ(unverifiedOutputs(folder), std::vector<std::string>{});
    // One line for each gnuplot call, so this fixes both the number of calls, five, and the folder
    // of each. The canonical path is used so that a symbolic link on the way to the temporary
    // folder makes no difference.
    EXPECT_EQ(readLines(fake.path() / "folders.txt"), std::vector<std::string>(5, fs::canonical(folder).string()));
    EXPECT_TRUE(fs::exists(folder / "plot-sine-err.png"));
}

TEST(CommandLine, AnOutputFolderThatCannotBeMadeIsReported)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    // A plain file cannot have a folder beneath it, so creating taken/results fails whatever
    // permissions the test runs with.
    writeFile(run.path() / "taken", "a file, not a folder\n");
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), {"-o", "taken/results"});
    // The command line itself is well formed, so the status is 1, for a run that failed, and not
    // the 2 of a wrong command line.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardError.starts_with("failed to create output folder taken/results: "))
        << result.standardError;
    // After the failure the program must not fall back to writing into the current folder.
    EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{"taken"});
}

} // namespace
