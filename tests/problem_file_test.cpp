// Problems of one's own: problem files, the choice of problems and methods,
// and what the program makes of a problem it has never seen.
#include "charts/png_check.hpp"
#include "problem_files/problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string examples = COMPARE_INTEGRATORS_EXAMPLES;

// The body of a sound problem named p, for cases that spoil one key.
std::string problem(const std::string& changed = "")
{
    std::map<std::string, std::string> keys = {
        {"name", "\"p\""}, {"f", "\"x\""}, {"x0", "1"}, {"t0", "0"}, {"t_end", "1"}, {"dt", "0.1"},
    };
    std::istringstream changes(changed);
    for (std::string line; std::getline(changes, line);) {
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            keys.erase(line);
        } else {
            keys[line.substr(0, equals)] = line.substr(equals + 3);
        }
    }
    std::string text = "[[problem]]\n";
    for (const char* key :
         {"name", "f", "dfdx", "solution", "x0", "t0", "t_end", "dt", "constants", "atol_ratio", "t_ned"}) {
        if (keys.contains(key)) {
            text += std::string(key) + " = " + keys[key] + "\n";
        }
    }
    return text;
}

// Each file that cannot be used ends the program before anything is written,
// with one line naming the file, where in it, the problem and the key, and
// status 2.
TEST(ProblemFiles, BadFilesAreRefusedWithOneLineAndNothingWritten)
{
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // after "compare-integrators: case.toml"
    };
    const std::string sound = problem();
    const Case cases[] = {
        {"TOML that does not parse", "[[problem]]\nname = \"p\nf = \"x\"\n",
         ":2:10: Error while parsing string: unescaped control characters other than TAB (U+0009) are "
         "explicitly prohibited"},
        {"not UTF-8 in a comment", "# \xff\n" + sound, ":1:2: Encountered invalid utf-8 sequence"},
        {"not ASCII in a string", "[[problem]]\nname = \"\xff\"\n",
         ":2:9: a character that is not ASCII, outside a comment (names and expressions are ASCII)"},
        {"not ASCII after a value", problem("x0 = 1\xc3\xa9"),
         ":4:7: a character that is not ASCII, outside a comment (names and expressions are ASCII)"},
        {"not ASCII after an escape in a string", "[[problem]]\nname = \"\"\"a\\\n  \xc3\xa9\"\"\"\n",
         ":3:3: a character that is not ASCII, outside a comment (names and expressions are ASCII)"},
        {"empty", "", ": expected one or more [[problem]] tables"},
        {"larger than a problem file", std::string(2 << 20, ' '), ": larger than 1048576 bytes: not a problem file"},
        {"a key outside the problems", "title = \"x\"\n" + sound,
         ":1:1: unknown key 'title': a problem file holds [[problem]] tables"},
        {"a table, not an array of tables", "[problem]\nname = \"p\"\n", ":1:1: expected one or more [[problem]] tables"},
        {"a missing key", problem("dt"), ":1:1: problem 'p': the key 'dt' is missing"},
        {"a typo", problem("t_ned = 2"), ":8:1: problem 'p': unknown key 't_ned' (did you mean 't_end'?)"},
        {"a mistyped key", problem("dt = \"0.1\""), ":7:6: problem 'p', key 'dt': expected a number, not a string"},
        {"a mistyped name", problem("name = 3"), ":2:8: problem 1, key 'name': expected a string, not an integer"},
        {"a name that is not allowed", problem("name = \"a/b\""),
         ":2:8: problem 1, key 'name': 'a/b' is not a name a problem may have: letters, digits, '.', '_', '+', "
         "'-', starting with a letter or a digit, at most 64 characters"},
        {"a name used twice", sound + sound, ":9:8: problem 2, key 'name': the name 'p' is already taken in this run"},
        {"a built-in's name", problem("name = \"sine\""),
         ":2:8: problem 1, key 'name': the name 'sine' is already taken in this run"},
        {"an expression that does not parse", problem("f = \"x +* 2\""),
         ":3:5: problem 'p', key 'f': expected a number, a name or '(', not '*' at character 4 of \"x +* 2\""},
        {"an unknown name", problem("f = \"r * x\""),
         ":3:5: problem 'p', key 'f': unknown name 'r' at character 1 of \"r * x\""},
        {"an unknown function", problem("dfdx = \"sec(x)^2\""),
         ":4:8: problem 'p', key 'dfdx': unknown function 'sec' at character 1 of \"sec(x)^2\""},
        {"a NUL in an expression", problem("f = \"x \\u0000 2\""),
         ":3:5: problem 'p', key 'f': expected an operator or the end, not '\\x00' at character 3 of \"x \\x00 2\""},
        {"a solution in x", problem("solution = \"exp(x)\""),
         ":4:12: problem 'p', key 'solution': the solution is x(t), a function of t alone, but \"exp(x)\" uses x"},
        {"a step of 0", problem("dt = 0"), ":7:6: problem 'p', key 'dt': the step must be positive, not 0"},
        {"a negative step", problem("dt = -0.1"), ":7:6: problem 'p', key 'dt': the step must be positive, not -0.1"},
        {"an end before the start", problem("t0 = 2"),
         ":6:9: problem 'p', key 't_end': the end 1 must lie after the start t0 = 2"},
        {"an infinite start value", problem("x0 = inf"), ":4:6: problem 'p', key 'x0': the number inf is not finite"},
        {"a start time that is not a number", problem("t0 = nan"),
         ":5:6: problem 'p', key 't0': the number nan is not finite"},
        {"a huge number", problem("x0 = 1e999"), ":4:11: Error while parsing floating-point: '1e999' could not be "
                                                  "interpreted as a value"},
        {"a step lost against the time", problem("t0 = 1e20\nt_end = 1.0000000000001e20\ndt = 1000"),
         ":7:6: problem 'p', key 'dt': the step 1000 is lost against t = 1e+20 (t + dt == t in double precision): "
         "no method could advance"},
        {"a step that t represents only roughly", problem("t0 = 1e6\nt_end = 1000000.00001\ndt = 2e-10"),
         ":7:6: problem 'p', key 'dt': steps of 2e-10 are too fine for t near 1000000.00001, where doubles lie "
         "1.16415e-10 apart: t would stray from each step by up to 5.82077e-11, more than 1e-06 of the step"},
        {"terabytes of logs", problem("dt = 1e-12"),
         ":7:6: problem 'p', key 'dt': (t_end - t0) / dt = 1e+12 steps, more than the limit of 100000 "
         "(--max-steps raises it)"},
        {"constants that are no table", problem("constants = 3"),
         ":8:13: problem 'p', key 'constants': expected a table of named numbers, such as { lambda = -50 }, not an "
         "integer"},
        {"a constant named like a constant of the language", problem("constants = { pi = 3 }"),
         ":8:15: problem 'p', key 'constants.pi': a constant's name is a letter or '_' followed by letters, digits "
         "or '_', and not x, t, pi, e or a function's name"},
        {"a tolerance ratio that is not positive", problem("atol_ratio = 0"),
         ":8:14: problem 'p', key 'atol_ratio': atol / rtol must be positive, not 0"},
        {"a constant that is no number", problem("constants = { k = \"3\" }"),
         ":8:19: problem 'p', key 'constants.k': expected a number, not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory run;
        TemporaryDirectory fake;
        writeFile(run.path() / "case.toml", c.text);
        const auto result =
            runProgram(run.path(), installFakeGnuplot(fake.path()), {"--problem", "case.toml", "-o", "out"});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardError, "compare-integrators: case.toml" + c.message + "\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{"case.toml"});
    }
}

// Files that are not there, folders, unknown names of problems and methods,
// and limits: the same, one line and status 2.
TEST(ProblemFiles, WrongChoicesAreRefusedWithOneLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--problem", "nothere.toml"}, "nothere.toml: cannot read the problem file: No such file or directory"},
        {{"--problem", "folder.toml"}, "folder.toml: is a folder, not a problem file"},
        {{"--problem", "sines"},
         "unknown problem 'sines'; the built-in problems are spiral, sine, tangent, exp, exp_-15, and a problem "
         "file's name ends in .toml"},
        {{"--problem", "sine", "--problem", "sine"}, "the problem 'sine' is chosen twice"},
        {{"--problem", "p.toml", "--problem", "p.toml"},
         "p.toml:2:8: problem 1, key 'name': the name 'p' is already taken in this run"},
        {{"--method", "rk5"},
         "unknown method 'rk5'; the methods are target, euler, heun, midpoint, rk4, rk45_1, rk45_0.0001, "
         "rk45_1e-09, adams-bashforth, backward-euler-newton-1e-50, trapezoid-newton-1e-50, "
         "backward-euler-implicit, trapezoid-implicit, dopri5, cash-karp54, fehlberg78, bulirsch-stoer, "
         "rosenbrock4, radau5, cvode-bdf, cvode-adams, arkode-ark436l2sa"},
        // Rosenbrock's method needs df/dt, which sqrt(t) does not have at t = 0.
        {{"--problem", "root.toml", "--method", "rosenbrock4"},
         "rosenbrock4 needs df/dx and df/dt, and problem 'root' gives df/dt = inf at its start (x = 1, t = 0)"},
        // The codes that use df/dx alone are refused where it is infinite.
        {{"--problem", "cusp.toml", "--method", "arkode-ark436l2sa"},
         "arkode-ark436l2sa needs df/dx, and problem 'cusp' gives df/dx = inf at its start (x = 0, t = 0)"},
        {{"--convergence", "--method", "target"},
         "the study compares methods, and the reference is none: choose another with --method"},
        // A tolerance nothing would use: the plain run and a choice without
        // a production integrator run none, and the study sweeps its own.
        {{"--rtol", "1e-8"},
         "--rtol sets the production integrators' tolerances, and none runs: choose a problem with --problem, or "
         "one of them with --method"},
        {{"--atol-ratio", "2", "--method", "rk4"},
         "--atol-ratio sets the production integrators' tolerances, and none runs: choose one of them with --method"},
        {{"--convergence", "--problem", "p.toml", "--atol", "1e-9"},
         "--atol sets a comparison's tolerance; the study sweeps rtol from 1e-2 to 1e-12, with atol = rtol times "
         "--atol-ratio"},
        {{"--problem", "p.toml", "--atol", "1e-9", "--atol-ratio", "5"},
         "--atol-ratio sets atol as a multiple of rtol, and --atol sets atol itself: give one of them"},
        {{"--max-steps", "5", "--problem", "p.toml"},
         "p.toml:7:6: problem 'p', key 'dt': (t_end - t0) / dt = 10 steps, more than the limit of 5 (--max-steps "
         "raises it)"},
        // Fine enough for a comparison, not for the study's finest steps.
        {{"--convergence", "--problem", "late.toml"},
         "late.toml:7:6: problem 'p', key 'dt': the study's finest steps, dt/2^10 = 9.765625e-07, are too fine for t "
         "near 1000001, where doubles lie 1.16415e-10 apart: t would stray from each step by up to 5.82077e-11, "
         "more than 1e-06 of the step"},
        // Names that differ, files that would not: one problem's file would replace the other's.
        {{"-o", "out", "--problem", "sine", "--problem", "sine-err.toml"},
         "the problems 'sine' and 'sine-err' would both write plot-sine-err.png: rename one of them"},
        {{"--problem", "sine", "--problem", "sine_err.toml"},
         "the problems 'sine' and 'sine_err' would both write target_sine_err.log: rename one of them"},
        {{"--problem", "pair.toml", "--method", "rk4"},
         "the problems 'p' and 'p_err' would both write target_p_err.log: rename one of them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ScratchDirectory run;
        TemporaryDirectory fake;
        fs::create_directory(run.path() / "folder.toml");
        writeFile(run.path() / "p.toml", problem());
        writeFile(run.path() / "sine-err.toml", problem("name = \"sine-err\""));
        writeFile(run.path() / "sine_err.toml", problem("name = \"sine_err\""));
        writeFile(run.path() / "pair.toml", problem() + "\n" + problem("name = \"p_err\""));
        writeFile(run.path() / "late.toml", problem("t0 = 1e6\nt_end = 1000001\ndt = 1e-3"));
        writeFile(run.path() / "root.toml", problem("name = \"root\"\nf = \"sqrt(t) * x\""));
        writeFile(run.path() / "cusp.toml", problem("name = \"cusp\"\nf = \"sqrt(x)\"\nx0 = 0"));
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), c.arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardError, "compare-integrators: " + c.message + "\n");
        EXPECT_EQ(filesIn(run.path()),
                  (std::vector<std::string>{"cusp.toml", "folder.toml", "late.toml", "p.toml", "pair.toml", "root.toml",
                                            "sine-err.toml", "sine_err.toml"}));
    }
    if (::geteuid() != 0) {
        ScratchDirectory run;
        writeFile(run.path() / "p.toml", problem());
        fs::permissions(run.path() / "p.toml", fs::perms::none);
        const auto result = runProgram(run.path(), "/usr/bin:/bin", {"--problem", "p.toml"});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardError, "compare-integrators: p.toml: cannot read the problem file: Permission denied\n");
    }
}

// The five built-in problems written as a file give the built-ins' logs byte
// for byte, and the same step reports, for every method but the two whose
// step equations exp_-15 solves in closed form (a file problem iterates).
TEST(ProblemFiles, BuiltinsWrittenAsAFileGiveTheBuiltinsLogs)
{
    ScratchDirectory builtin;
    ScratchDirectory fromFile;
    TemporaryDirectory fake;
    const std::string gnuplot = installFakeGnuplot(fake.path());
    const auto plain = runProgram(builtin.path(), gnuplot);
    const auto file = runProgram(fromFile.path(), gnuplot, {"--problem", examples + "/builtins.toml", "-j", "3"});
    ASSERT_EQ(plain.exitStatus, 0);
    ASSERT_EQ(file.exitStatus, 0) << file.standardError;
    const std::set<std::string> closedForm = {
        "backward-euler-implicit_exp_-15.log", "backward-euler-implicit_exp_-15_err.log",
        "trapezoid-implicit_exp_-15.log", "trapezoid-implicit_exp_-15_err.log"};
    int compared = 0;
    for (const auto& name : filesIn(builtin.path())) {
        std::string restated;
        for (const std::string problemName : {"exp_-15", "spiral", "sine", "tangent", "exp"}) {
            for (const std::string suffix : {".log", "_err.log"}) {
                const std::string ending = "_" + problemName + suffix;
                if (restated.empty() && name.ends_with(ending)) {
                    restated = name.substr(0, name.size() - ending.size()) + "_" + problemName + "-file" + suffix;
                }
            }
        }
        if (restated.empty()) {
            continue;
        }
        SCOPED_TRACE(name + " against " + restated);
        ASSERT_TRUE(fs::exists(fromFile.path() / restated));
        const bool same = readFile(builtin.path() / name) == readFile(fromFile.path() / restated);
        EXPECT_EQ(same, !closedForm.contains(name));
        ++compared;
    }
    EXPECT_EQ(compared, 130);
    // The step reports, without the notes about the two references that do not solve their problems.
    std::string reports;
    for (const auto& line : linesOf(file.standardError)) {
        if (!line.starts_with(examples)) {
            reports += line + "\n";
        }
    }
    EXPECT_TRUE(reports == plain.standardError);
    EXPECT_EQ(linesOf(file.standardError).size() - linesOf(plain.standardError).size(), 2u);
}

// x' = x^2 from 1 leaves every number at t = 1: a method whose state becomes
// infinite stops there, with its logs up to its last finite state and a line
// under the table, while the others go on; the run's status stays 0.
TEST(ProblemFiles, APoleStopsTheMethodsThatReachIt)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()),
                                   {"--problem", examples + "/pole.toml", "--method", "rk4", "--method", "euler"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const auto table = linesOf(result.standardOutput);
    EXPECT_NE(std::find(table.begin(), table.end(),
                        "  rk4 blew up after t = 1.1000000000000003: its next state was x = inf; its run ends there"),
              table.end())
        << result.standardOutput;
    // rk4 stops, euler (which never reaches infinity in these steps) runs to the end.
    const auto rk4 = readLines(run.path() / "rk4_pole.log");
    EXPECT_EQ(rk4.size(), 23u);
    EXPECT_TRUE(std::isfinite(parseLogLine(rk4.back()).second));
    EXPECT_EQ(parseLogLine(rk4.back()).first, 1.1000000000000003);
    EXPECT_EQ(readLines(run.path() / "euler_pole.log").size(), 31u);
    // No solution: the reference is the numerical truth, which ends before the pole.
    const auto target = readLines(run.path() / "target_pole.log");
    EXPECT_LT(parseLogLine(target.back()).first, 1.0);
    EXPECT_NE(result.standardOutput.find("the reference of every error is x_true"), std::string::npos);
    EXPECT_EQ(filesIn(run.path()),
              (std::vector<std::string>{"euler_pole.log", "euler_pole_err.log", "plot-pole-err.png", "plot-pole.png",
                                        "plot-pole.script", "results.json", "rk4_pole.log", "rk4_pole_err.log",
                                        "target_pole.log", "target_pole_err.log"}));
}

// rosenbrock4 named on a problem whose df/dx or df/dt is infinite at its
// start is refused; run with every method, unnamed, it must not give a wrong
// answer either (with df/dx infinite every stage is 0, its estimate too, and
// x would stay at 0 where sqrt(x) + 1 moves it): its run ends at the start,
// with a line under the table, and the study leaves its runs out and says so.
// Newton's correction is 0 there too, and the step would pass as solved.
TEST(ProblemFiles, MethodsStopWhereTheirDerivativesAreInfinite)
{
    struct Case {
        const char* changed;
        std::vector<std::string> lines;
        std::vector<std::string> endedLogs;
    };
    const Case cases[] = {
        {"f = \"sqrt(x) + 1\"\nx0 = 0",
         {"  rosenbrock4_1e-06 found df/dx = inf at t = 0, x = 0, where its step needs it finite; its run ends there",
          "  backward-euler-newton-1e-50 found df/dx = inf at t = 0.1, x = 0, where its step needs it finite; its "
          "run ends there",
          "  trapezoid-newton-1e-50 found df/dx = inf at t = 0.1, x = 0, where its step needs it finite; its run "
          "ends there"},
         {"rosenbrock4_1e-06_p.log", "backward-euler-newton-1e-50_p.log", "trapezoid-newton-1e-50_p.log"}},
        {"f = \"cbrt(t) - x\"",
         {"  rosenbrock4_1e-06 found df/dt = inf at t = 0, x = 1, where its step needs it finite; its run ends there"},
         {"rosenbrock4_1e-06_p.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changed);
        ScratchDirectory run;
        TemporaryDirectory fake;
        writeFile(run.path() / "p.toml", problem(c.changed));
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), {"--problem", "p.toml"});
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const auto table = linesOf(result.standardOutput);
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(table.begin(), table.end(), line), table.end()) << line << "\n" << result.standardOutput;
        }
        for (const std::string& log : c.endedLogs) {
            EXPECT_EQ(readLines(run.path() / log).size(), 1u) << log;
        }
        // The others go on to the end.
        EXPECT_EQ(parseLogLine(readLines(run.path() / "dopri5_1e-06_p.log").back()).first, 1.0);
        EXPECT_GT(parseLogLine(readLines(run.path() / "backward-euler-implicit_p.log").back()).first, 1.0);
    }

    ScratchDirectory study;
    TemporaryDirectory fake;
    writeFile(study.path() / "p.toml", problem(cases[0].changed));
    const auto result =
        runProgram(study.path(), installFakeGnuplot(fake.path()), {"--convergence", "--problem", "p.toml"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string report = oneLine(result.standardOutput);
    EXPECT_NE(report.find("rosenbrock4 stopped before t = 1 (it met a df/dx or df/dt that is not finite, and its step "
                          "needs them) in all its 41 runs (rtol 0.01 to 1e-12)"),
              std::string::npos)
        << result.standardOutput;
    const auto rows = readLines(study.path() / "convergence-p.tsv");
    const auto rosenbrock = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.starts_with("rosenbrock4\t") && row.find("\tderivative not finite at t = 0\t") != std::string::npos;
    });
    EXPECT_EQ(rosenbrock, 41);
}

// The real gnuplot refuses a chart with no point to draw; an error chart
// must still be drawn when a file gives a problem where no error is measured
// (the truth ends before the first step) or where every error lies above the
// chart's ceiling. Unmeasured errors are said so, never "exact" or "<bound".
TEST(ProblemFiles, ErrorChartsWithNothingToDrawAreStillDrawn)
{
    if (std::system("command -v gnuplot >/dev/null") != 0) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    struct Case {
        const char* what;
        std::string text;
        std::string eulerRow;
        std::string errorTitle;
    };
    const Case cases[] = {
        {"a pole before the first step", problem("f = \"x^2\"\nt_end = 3\ndt = 1"),
         "  euler        4        -         4           -           -      -        -      4  not measured  not measured",
         "set title \"integration error: p (no error measured: euler)\""},
        {"every error above the ceiling", problem("f = \"1\"\nsolution = \"1e-3\"\nx0 = 1e-3\nt_end = 3\ndt = 1"),
         "  euler        4        -         4           -           -      -        -      4      4.00e+00      4.00e+00",
         "set title \"integration error: p (errors above 1.00e-01 lie above the chart)\""},
        // Forty decimals write every error as 0.
        {"every error below what the log shows", problem("f = \"-x\"\nsolution = \"1e-45 * exp(-t)\"\nx0 = 1e-45"),
         "  euler       11        -        11           -           -      -        - 1.0999999999999999      1.91e-47      "
         "1.92e-47",
         "set title \"integration error: p (every error below the logs' 40 decimals: euler)\""},
    };
    const char* path = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory run;
        writeFile(run.path() / "p.toml", c.text);
        const auto result =
            runProgram(run.path(), path == nullptr ? "/usr/bin:/bin" : path, {"-p", "p.toml", "-m", "euler"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_TRUE(isCompletePng(run.path() / "plot-p-err.png", 1024, 768));
        const auto table = linesOf(result.standardOutput);
        EXPECT_NE(std::find(table.begin(), table.end(), c.eulerRow), table.end()) << result.standardOutput;
        const auto script = linesOf(readFile(run.path() / "plot-p.script"));
        EXPECT_NE(std::find(script.begin(), script.end(), c.errorTitle), script.end())
            << readFile(run.path() / "plot-p.script");
    }
}

// A chosen run writes the chosen methods' logs (and the reference's) under
// the usual names, draws its charts in the readable style, and lists the
// chosen methods in its table; --list names every problem and method.
TEST(ProblemFiles, ChoosingProblemsAndMethods)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()),
                                   {"--problem", "tangent", "--method", "rk4", "--method", "adams-bashforth"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn(run.path()),
              (std::vector<std::string>{"adams-bashforth_tangent.log", "adams-bashforth_tangent_err.log",
                                        "plot-tangent-err.png", "plot-tangent.png", "plot-tangent.script",
                                        "results.json", "rk4_tangent.log", "rk4_tangent_err.log",
                                        "target_tangent.log", "target_tangent_err.log"}));
    std::vector<std::string> rows;
    for (const auto& line : linesOf(result.standardOutput)) {
        if (line.starts_with("  ")) {
            rows.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"method", "target", "rk4", "adams-bashforth"}));
    const std::string script = readFile(run.path() / "plot-tangent.script");
    for (const char* readable : {"noenhanced", "set key outside", "lc rgb", "set xlabel"}) {
        EXPECT_NE(script.find(readable), std::string::npos) << readable;
    }
    // The logs are those of the plain run.
    ScratchDirectory plain;
    runProgram(plain.path(), installFakeGnuplot(fake.path()));
    for (const char* log : {"rk4_tangent.log", "adams-bashforth_tangent_err.log", "target_tangent.log"}) {
        EXPECT_TRUE(readFile(run.path() / log) == readFile(plain.path() / log)) << log;
    }

    ScratchDirectory listing;
    const auto list = runProgram(listing.path(), "/usr/bin:/bin", {"--list"});
    EXPECT_EQ(list.exitStatus, 0);
    const auto lines = linesOf(list.standardOutput);
    ASSERT_EQ(lines.size(), 1u + 5 + 1 + 13 + 1 + 9);
    EXPECT_TRUE(lines[1].starts_with("  spiral    x' = x * cos(t)")) << lines[1];
    EXPECT_TRUE(lines[19].starts_with("  trapezoid-implicit ")) << lines[19];
    EXPECT_TRUE(lines[20].starts_with("Production integrators (--method NAME)")) << lines[20];
    EXPECT_TRUE(lines[21].starts_with("  dopri5                      adaptive   needs f                Dormand-Prince"))
        << lines[21];
    EXPECT_TRUE(lines[25].starts_with("  rosenbrock4                 stiff      needs f, df/dx, df/dt  Rosenbrock"))
        << lines[25];
    EXPECT_TRUE(lines[26].starts_with("  radau5                      stiff      needs f, df/dx         Radau IIA"))
        << lines[26];
    EXPECT_TRUE(lines[27].starts_with("  cvode-bdf                   stiff      needs f, df/dx         BDF"))
        << lines[27];
    EXPECT_TRUE(lines[28].starts_with("  cvode-adams                 adaptive   needs f                Adams-Moulton"))
        << lines[28];
    EXPECT_TRUE(lines[29].starts_with("  arkode-ark436l2sa           stiff      needs f, df/dx         ESDIRK"))
        << lines[29];
    EXPECT_EQ(filesIn(listing.path()), std::vector<std::string>{});
}

// A written df/dx is held to the exact derivative of f, at times across the
// interval and values around x0 and along the solution: a wrong one gives
// one line saying where and is used as written; a right one, in whatever
// form and wherever it cancels to rounding, gives none.
TEST(ProblemFiles, AWrittenDerivativeIsCheckedAgainstF)
{
    struct Case {
        const char* what;
        std::string changes;  // to the sound problem, whose f is x from x0 = 1 on [0, 1]
        std::string note;     // after "d.toml: problem 'p': ", or nothing
    };
    const std::string usedAsWritten = "); it is used as written";
    const std::string constantNote =
        "dfdx is not the derivative of f (at x = 0, t = 0 it gives 5 but the exact df/dx is 1" + usedAsWritten;
    const Case cases[] = {
        {"the same expression", "f = \"x * cos(t)\"\ndfdx = \"cos(t)\"", ""},
        {"another form", "f = \"tan(x) + 1\"\ndfdx = \"1 + tan(x)^2\"", ""},
        {"a sum that cancels to 0 at x0", "f = \"r * x * (1 - x / K)\"\ndfdx = \"r - 2 * r * x / K\"\nx0 = 5\n"
                                          "constants = { r = 0.3, K = 10 }",
         ""},
        {"undefined where f is not differentiable", "f = \"abs(x - 1)\"\ndfdx = \"(x - 1) / abs(x - 1)\"", ""},
        {"a constant for x", "dfdx = \"5\"", constantNote},
        {"a sign", "f = \"x^2\"\ndfdx = \"-2 * x\"",
         "dfdx is not the derivative of f (at x = 0.5, t = 0 it gives -1 but the exact df/dx is 1" +
             usedAsWritten},
        {"wrong only as t moves", "f = \"x * t\"\ndfdx = \"t^2\"",
         "dfdx is not the derivative of f (at x = 0, t = 0.03125 it gives 0.0009765625 but the exact df/dx is "
         "0.03125" + usedAsWritten},
        // 2x up to x = 2, which holds around x0 but not where the solution goes.
        {"wrong only along the solution", "f = \"x^2\"\ndfdx = \"x + 2 - abs(x - 2)\"\nsolution = \"1 / (1 - t)\"\n"
                                          "t_end = 0.75",
         "dfdx is not the derivative of f (at x = 2.064516129032258, t = 0.515625 it gives 4 but the exact df/dx "
         "is 4.129032258064516" + usedAsWritten},
        {"wrong by a part in a million", "f = \"3 * x\"\ndfdx = \"3.000003\"",
         "dfdx is not the derivative of f (at x = 0, t = 0 it gives 3.000003 but the exact df/dx is 3" +
             usedAsWritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> taken;
        const auto loaded = readProblemText(problem(c.changes), "d.toml", taken);
        ASSERT_EQ(loaded.size(), 1u);
        const std::vector<std::string> expected = {"d.toml: problem 'p': " + c.note};
        EXPECT_EQ(loaded[0].notes, c.note.empty() ? std::vector<std::string>{} : expected);
    }

    // The program says so on standard error and goes on with the derivative
    // as written: Newton's method then solves no step.
    ScratchDirectory run;
    TemporaryDirectory fake;
    writeFile(run.path() / "d.toml", problem("dfdx = \"5\""));
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()),
                                   {"-p", "d.toml", "-m", "backward-euler-newton-1e-50"});
    EXPECT_EQ(result.exitStatus, 0);
    const auto lines = linesOf(result.standardError);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "d.toml: problem 'p': " + constantNote);
    const auto table = linesOf(result.standardOutput);
    const auto row = std::find_if(table.begin(), table.end(), [](const std::string& line) {
        return line.starts_with("  backward-euler-newton-1e-50 ");
    });
    ASSERT_NE(row, table.end()) << result.standardOutput;
    std::istringstream columns(*row);
    std::string method, steps, rejected, fEvaluations, dfdxEvaluations, dfdtEvaluations, decompositions, unsolved;
    columns >> method >> steps >> rejected >> fEvaluations >> dfdxEvaluations >> dfdtEvaluations >> decompositions >>
        unsolved;
    EXPECT_EQ(steps, "11");
    EXPECT_EQ(unsolved, "11");
}

// What the reader keeps of a sound file: integers as numbers, constants in
// the expressions, df/dx derived where none is given, and a note for a
// solution that does not solve its problem.
TEST(ProblemFiles, ReadsWhatASoundFileSays)
{
    std::set<std::string> taken = {"sine"};
    const auto loaded = readProblemText(
        "# x' = k x, \xce\xbb = k: any text in a comment \xe2\x88\x82" "f/\xe2\x88\x82" "x\n"
        "[[problem]]\nname = \"decay.2\"\nf = \"k * x\"\nsolution = \"exp(k * t)\"\nx0 = 1\nt0 = 0\nt_end = 2\n"
        "dt = 0.25\nconstants = { k = -2 }\n"
        "[[problem]]\nname = \"wrong\"\nf = \"x\"\nsolution = \"1 + t\"\nx0 = 1\nt0 = 0\nt_end = 1\ndt = 0.5\n"
        // A right solution on an interval short against |t|: the check's
        // differences must span more than a few of t's units in the last place.
        "[[problem]]\nname = \"late\"\nf = \"cos(t)\"\nsolution = \"sin(t)\"\nx0 = -0.34999350217129294\n"
        "t0 = 1e6\nt_end = 1000001\ndt = 0.01\n"
        // A right solution on an interval long against its changes: the
        // check's differences must be short against the step.
        "[[problem]]\nname = \"long\"\nf = \"cos(t)\"\nsolution = \"sin(t)\"\nx0 = 0\nt0 = 0\nt_end = 1000\ndt = 0.1\n",
        "four.toml", taken);
    ASSERT_EQ(loaded.size(), 4u);
    const ExpressionProblem& decay = *loaded[0].problem;
    EXPECT_EQ(decay.name(), "decay.2");
    State value(1);
    Jacobian dfdx(1, 1);
    decay.f(scalarState(3), 0, value);
    EXPECT_EQ(value[0], -6);
    decay.jacobian(scalarState(3), 0.5, dfdx);
    EXPECT_EQ(dfdx(0, 0), -2);
    decay.reference(0.5, value);
    EXPECT_EQ(value[0], std::exp(-2 * 0.5));
    EXPECT_EQ(decay.tn(), 2);
    EXPECT_EQ(loaded[0].notes, std::vector<std::string>{});
    EXPECT_EQ(loaded[1].notes,
              std::vector<std::string>{
                  "four.toml: problem 'wrong': the solution does not solve the problem (at t = 0.0078125 its slope is 1 "
                  "but f(x(t), t) = 1.00781); it stays the reference of the comparison, and the study measures "
                  "against a numerical solution"});
    EXPECT_EQ(loaded[2].notes, std::vector<std::string>{});
    EXPECT_EQ(loaded[3].notes, std::vector<std::string>{});
    EXPECT_EQ(taken, (std::set<std::string>{"decay.2", "late", "long", "sine", "wrong"}));
}

// The production integrators' atol: --atol where given, else atol / rtol
// (--atol-ratio, else the problem's atol_ratio, else 1) times rtol; the log
// name says which.
TEST(ProblemFiles, TheToleranceRatioOfAProblem)
{
    struct Case {
        std::vector<std::string> more;
        const char* log;
    };
    const Case cases[] = {
        {{}, "dopri5_r1e-06_a1e-09_p.log"},
        {{"--atol-ratio", "0.1"}, "dopri5_r1e-06_a1e-07_p.log"},
        {{"--atol", "1e-08"}, "dopri5_r1e-06_a1e-08_p.log"},
        {{"--rtol", "1e-4"}, "dopri5_r0.0001_a1e-07_p.log"},
        // Six digits would read as 1e-06 twice.
        {{"--atol", "1.0000001e-6"}, "dopri5_r1e-06_a1.0000001e-06_p.log"},
        {{"--rtol", "1.23456789e-6", "--atol", "1.23456789e-6"}, "dopri5_1.23456789e-06_p.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        ScratchDirectory run;
        TemporaryDirectory fake;
        writeFile(run.path() / "p.toml", problem("atol_ratio = 1e-3"));
        std::vector<std::string> arguments = {"-p", "p.toml", "-m", "dopri5"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_TRUE(fs::exists(run.path() / c.log));
    }
}

} // namespace
