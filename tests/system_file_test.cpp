// Systems from problem files: several named variables, their f, Jacobian,
// solution and values at the end, and every way such a file can be wrong.
#include "problem_files/problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A sound system named s, y' = v, v' = -y from (1, 0), with keys changed as
// in problem_file_test's problem(): "key = value" sets, "key" alone removes.
std::string system(const std::string& changed = "")
{
    // The values are raw TOML text, quotes and brackets included, because they are pasted unparsed
    // behind the key below. A change must therefore bring its own quotes: f = "v" makes f a
    // string, f = ["v"] an array.
    std::map<std::string, std::string> keys = {
        {"name", "\"s\""}, {"variables", "[\"y\", \"v\"]"}, {"f", "[\"v\", \"-y\"]"}, {"x0", "[1, 0]"},
        {"t0", "0"},       {"t_end", "1"},                 {"dt", "0.1"},
    };
    // One change per line. An empty argument yields no lines at all, so system() alone gives the
    // unchanged problem.
    std::istringstream changes(changed);
    for (std::string line; std::getline(changes, line);) {
        // Only the first " = " splits a line, so constants = { mu = 1000 } becomes the key
        // constants with the value { mu = 1000 }. A line without one is taken whole as the key to
        // remove.
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            keys.erase(line);
        } else {
            keys[line.substr(0, equals)] = line.substr(equals + 3);
        }
    }
    std::string text = "[[problem]]\n";
    for (const char* key : {"name", "variables", "f", "dfdx", "jacobian", "solution", "x0", "t0", "t_end", "dt",
                            "constants", "reference", "error", "phase", "time_axis"}) {
        if (keys.contains(key)) {
            text += std::string(key) + " = " + keys[key] + "\n";
        }
    }
    return text;
}

// Reads the text in process, under the file name s.toml that starts each note, and hands over the
// first problem. The text must hold at least one problem, since front() is taken unchecked.
std::unique_ptr<ExpressionProblem> read(const std::string& text, std::vector<std::string>* notes = nullptr)
{
    // A new set on each call, so that one test can load several problems that are all named s.
    std::set<std::string> taken;
    auto loaded = readProblemText(text, "s.toml", taken);
    // The notes are copied out before the function returns, because they belong to loaded, which
    // ends with this call.
    if (notes != nullptr) {
        *notes = loaded.front().notes;
    }
    // The pointer is a member of a vector's element, not a local variable, so it would not be
    // moved on its own, and a unique_ptr cannot be copied.
    return std::move(loaded.front().problem);
}

// Builds a vector as long as the list, so the same helper serves systems of two and three
// variables. The tests compare its result whole, which checks every component at once.
State state(std::initializer_list<double> values)
{
    State x(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const double value : values) {
        x[i++] = value;
    }
    return x;
}

// Every mismatch of a system's keys is one line naming the file, the line
// and column, the problem and the key, status 2, and nothing written.
TEST(SystemFiles, BadSystemsAreRefusedWithOneLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // after "compare-integrators: case.toml"
    };
    // Shared by the length and type messages below, which all name the variables of the unchanged
    // system.
    const std::string perVariable = "one per variable (y, v)";
    // v0 stands before the loop so that each later name can bring its own comma. With v1 to v100
    // that makes 101 names, one above the limit of 100. f and x0 still have two entries, so this
    // case also needs the count of variables to be reported before their lengths.
    std::string manyVariables = "variables = [\"v0\"";
    for (int i = 1; i <= 100; ++i) {
        manyVariables += ", \"v" + std::to_string(i) + "\"";
    }
    manyVariables += "]";
    const Case cases[] = {
        {"variables that are no array", system("variables = \"y\""),
         ":3:13: problem 's', key 'variables': expected an array of the variables' names, such as [\"y\", \"v\"] or [\"u[1:N]\"], "
         "not a string"},
        {"no variables", system("variables = []"),
         ":3:13: problem 's', key 'variables': a system has at least one variable"},
        {"more variables than a system may have", system(manyVariables),
         ":3:13: problem 's', key 'variables': a system has at most 100 variables, not 101"},
        {"a variable that is no string", system("variables = [\"y\", 2]"),
         ":3:19: problem 's', key 'variables[2]': expected a string, not an integer"},
        {"a variable named twice", system("variables = [\"y\", \"y\"]"),
         ":3:19: problem 's', key 'variables[2]': 'y' is named twice"},
        {"a variable named t", system("variables = [\"y\", \"t\"]"),
         ":3:19: problem 's', key 'variables[2]': 't' cannot name a variable: a variable's name is a letter or '_' "
         "followed by letters, digits or '_', and not t, pi, e or a function's name"},
        {"a variable named like a function", system("variables = [\"exp\", \"v\"]"),
         ":3:14: problem 's', key 'variables[1]': 'exp' cannot name a variable: a variable's name is a letter or "
         "'_' followed by letters, digits or '_', and not t, pi, e or a function's name"},
        {"a variable named like a constant", system("constants = { v = 2 }"),
         ":3:19: problem 's', key 'variables[2]': 'v' names a constant too"},
        {"a scalar f in a system", system("f = \"v\""),
         ":4:5: problem 's', key 'f': expected an array of 2 expressions, " + perVariable + ", not a string"},
        {"too few expressions", system("f = [\"v\"]"),
         ":4:5: problem 's', key 'f': expected 2 expressions, " + perVariable + ", not 1"},
        {"an expression that is no string", system("f = [\"v\", -1]"),
         ":4:11: problem 's', key 'f[2]': expected a string, not an integer"},
        {"x, which is no variable here", system("f = [\"v\", \"-x\"]"),
         ":4:11: problem 's', key 'f[2]': unknown name 'x' at character 2 of \"-x\""},
        {"an array of f without variables", system("variables"),
         ":3:5: problem 's', key 'f': an array of expressions is a system's f: name its variables with "
         "'variables'"},
        {"one start value for two variables", system("x0 = 1"),
         ":5:6: problem 's', key 'x0': expected an array of 2 numbers, " + perVariable + ", not an integer"},
        {"three start values", system("x0 = [1, 0, 0]"),
         ":5:6: problem 's', key 'x0': expected 2 numbers, " + perVariable + ", not 3"},
        {"a start value that is not finite", system("x0 = [1, nan]"),
         ":5:10: problem 's', key 'x0[2]': the number nan is not finite"},
        {"dfdx in a system", system("dfdx = \"1\""),
         ":5:8: problem 's', key 'dfdx': a system's derivative is 'jacobian', 2 rows of 2 expressions"},
        {"a jacobian that is no array", system("jacobian = \"1\""),
         ":5:12: problem 's', key 'jacobian': expected an array of 2 rows, " + perVariable +
             ", each of 2 expressions, not a string"},
        {"a jacobian with three rows", system("jacobian = [[\"0\", \"1\"], [\"-1\", \"0\"], [\"0\", \"0\"]]"),
         ":5:12: problem 's', key 'jacobian': expected 2 rows, " + perVariable + ", not 3"},
        {"a jacobian row too short", system("jacobian = [[\"0\", \"1\"], [\"-1\"]]"),
         ":5:25: problem 's', key 'jacobian[2]': expected 2 expressions, " + perVariable + ", not 1"},
        {"a jacobian row that is no array", system("jacobian = [[\"0\", \"1\"], \"-1\"]"),
         ":5:25: problem 's', key 'jacobian[2]': expected an array of 2 expressions, " + perVariable +
             ", not a string"},
        {"a jacobian entry that does not parse", system("jacobian = [[\"0\", \"1\"], [\"-1\", \"y +\"]]"),
         ":5:32: problem 's', key 'jacobian[2][2]': the expression ends where a number, a name or '(' should follow "
         "at character 4 of \"y +\""},
        {"one solution for two variables", system("solution = [\"cos(t)\"]"),
         ":5:12: problem 's', key 'solution': expected 2 expressions, " + perVariable + ", not 1"},
        {"a solution in a variable", system("solution = [\"cos(t)\", \"-y\"]"),
         ":5:23: problem 's', key 'solution[2]': a solution is a function of t alone, but \"-y\" uses the "
         "variables"},
        {"a reference of the wrong length", system("reference = [0.5]"),
         ":9:13: problem 's', key 'reference': expected 2 numbers, " + perVariable + ", not 1"},
        {"a reference that is not finite", system("reference = [0.5, inf]"),
         ":9:19: problem 's', key 'reference[2]': the number inf is not finite"},
        {"a reference that is no number", system("reference = [0.5, \"1\"]"),
         ":9:19: problem 's', key 'reference[2]': expected a number, not a string"},
        {"an unknown error measure", system("error = \"squared\""),
         ":9:9: problem 's', key 'error': expected \"absolute\" or \"relative\", not \"squared\""},
        {"an unknown time axis", system("time_axis = \"logarithmic\""),
         ":9:13: problem 's', key 'time_axis': expected \"linear\" or \"log\", not \"logarithmic\""},
        {"an error measure that is no string", system("error = 1"),
         ":9:9: problem 's', key 'error': expected a string, not an integer"},
        {"a phase of one variable", system("phase = [\"y\"]"),
         ":9:9: problem 's', key 'phase': expected the names of two variables, such as [\"y\", \"v\"], not 1 "
         "entry"},
        {"a phase of three variables", system("phase = [\"y\", \"v\", \"y\"]"),
         ":9:9: problem 's', key 'phase': expected the names of two variables, such as [\"y\", \"v\"], not 3 "
         "entries"},
        {"a phase of an unknown variable", system("phase = [\"y\", \"w\"]"),
         ":9:15: problem 's', key 'phase[2]': 'w' is not a variable; the variables are y, v"},
        {"a phase of one variable twice", system("phase = [\"v\", \"v\"]"),
         ":9:9: problem 's', key 'phase': names 'v' twice; the phase plane needs two different variables"},
        {"a system's key in a problem of one variable", "[[problem]]\nname = \"p\"\nf = \"x\"\nx0 = 1\nt0 = 0\n"
                                                         "t_end = 1\ndt = 0.1\nphase = [\"x\", \"x\"]\n",
         ":8:9: problem 'p', key 'phase': only a system has this key: name its variables with 'variables'"},
        {"the step checks of a problem of one variable", system("dt = 0"),
         ":8:6: problem 's', key 'dt': the step must be positive, not 0"},
    };
    // Each case runs the whole program in a directory of its own, so files left by one case cannot
    // affect the listing of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory run;
        // The fake gnuplot gets a second directory, which keeps it out of the listing of
        // run.path() below.
        TemporaryDirectory fake;
        writeFile(run.path() / "case.toml", c.text);
        const auto result =
            runProgram(run.path(), installFakeGnuplot(fake.path()), {"--problem", "case.toml", "-o", "out"});
        EXPECT_EQ(result.exitStatus, 2);
        // The whole of standard error is compared, so a second line or a further complaint about
        // the same file fails the case too.
        EXPECT_EQ(result.standardError, "compare-integrators: case.toml" + c.message + "\n");
        EXPECT_EQ(result.standardOutput, "");
        // The input is the only file allowed to remain: output written before the problem was
        // refused would show up here.
        EXPECT_EQ(filesIn(run.path()), std::vector<std::string>{"case.toml"});
    }
}

// y' = v, v' = -y from (1, 0) is solved by cos t, -sin t: what the reader
// makes of it follows that closed form, which the test knows and the
// problem is not told where it has no solution.
TEST(SystemFiles, AClosedFormSystemIsReadAsWritten)
{
    std::vector<std::string> notes;
    // The phase is given as v, y, against the order of the variables, so that a reader that
    // ignored the written order would be caught below. The reference is cos 1 and -sin 1, the
    // solution at t_end = 1.
    const auto problem = read(system("solution = [\"cos(t)\", \"-sin(t)\"]\nerror = \"relative\"\n"
                                     "phase = [\"v\", \"y\"]\nreference = [0.5403023058681398, -0.8414709848078965]"),
                              &notes);
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_TRUE(problem->isSystem());
    EXPECT_EQ(problem->dimension(), 2u);
    EXPECT_EQ(problem->variableNames(), (std::vector<std::string>{"y", "v"}));
    EXPECT_EQ(problem->start(), state({1, 0}));
    EXPECT_EQ(problem->errorMeasure(), ErrorMeasure::relative);

    // The problem writes its results into these objects, which are given their sizes here and
    // reused for each t.
    State x(2);
    State slope(2);
    Jacobian dfdx(2, 2);
    State dfdt(2);
    for (const double t : {0.0, 0.3, 1.0, 2.5}) {
        problem->reference(t, x);
        // Compared exactly, not within a tolerance: the text's cos(t) and -sin(t) have to give the
        // same doubles as the standard functions do.
        EXPECT_EQ(x, state({std::cos(t), -std::sin(t)}));
        // Along the solution f is its derivative, (-sin t, -cos t).
        problem->f(x, t, slope);
        EXPECT_EQ(slope, state({-std::sin(t), -std::cos(t)}));
        problem->jacobian(x, t, dfdx);
        // Rows are equations and columns are variables, filled row by row: y' = v gives 0, 1 and
        // v' = -y gives -1, 0.
        EXPECT_EQ(dfdx, (Jacobian(2, 2) << 0, 1, -1, 0).finished());
        // f does not contain t, so its derivative by time is exactly zero even though the state x
        // came from functions of t.
        problem->timeDerivative(x, t, dfdt);
        EXPECT_EQ(dfdt, state({0, 0}));
    }

    const ProblemCase run = problem->problemCase();
    EXPECT_EQ(run.equation, "y' = v; v' = -y; solution y = cos(t), v = -sin(t)");
    // An ASSERT, because the next line dereferences the optional and must not be reached when it
    // is empty.
    ASSERT_TRUE(run.endReference.has_value());
    EXPECT_EQ(*run.endReference, state({0.5403023058681398, -0.8414709848078965}));
    // Indices into the variables counted from 0, unlike the messages: v is 1 and y is 0, in the
    // order written.
    EXPECT_EQ(run.phase, (std::array<std::size_t, 2>{1, 0}));
    ASSERT_TRUE(run.extendedSystem);
    ExtendedState extendedSlope(2);
    // 0.25 and 2 are exact in binary and f only copies or negates them, so the results can be
    // compared exactly.
    run.extendedSystem({0.25L, 2.0L}, 0.0L, extendedSlope);
    EXPECT_EQ(extendedSlope, (ExtendedState{2.0L, -0.25L}));

    // Classical Runge-Kutta on f from start() to t = 1 lands on the closed form.
    State y = problem->start();
    State k1(2), k2(2), k3(2), k4(2);
    // A power of two, so every i * h is exact and the 64th step ends at exactly t = 1. The
    // method's error here is about h^4 / 120, or 5e-10, which fits the tolerance of 1e-9 below; a
    // step twice as long would be about 16 times worse and would not.
    const double h = 1.0 / 64;
    for (int i = 0; i < 64; ++i) {
        const double t = i * h;
        problem->f(y, t, k1);
        problem->f(y + h / 2 * k1, t + h / 2, k2);
        problem->f(y + h / 2 * k2, t + h / 2, k3);
        problem->f(y + h * k3, t + h, k4);
        // y changes only after all four slopes are known, since each of them starts from the same
        // y.
        y += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    }
    EXPECT_NEAR(y[0], std::cos(1.0), 1e-9);
    EXPECT_NEAR(y[1], -std::sin(1.0), 1e-9);

    // Without a solution the reference is a numerical truth, which is not
    // told cos t, -sin t; and there is no phase or values at the end unless given.
    const auto bare = read(system());
    bare->reference(0.5, x);
    // Close to the rounding of a double: neighbouring doubles near cos 0.5 = 0.88 lie about
    // 1.1e-16 apart, which leaves only some nine of them as room for the numerical solution.
    EXPECT_NEAR(x[0], std::cos(0.5), 1e-15);
    EXPECT_NEAR(x[1], -std::sin(0.5), 1e-15);
    EXPECT_EQ(bare->errorMeasure(), ErrorMeasure::absolute);
    EXPECT_FALSE(bare->problemCase().phase.has_value());
    EXPECT_FALSE(bare->problemCase().endReference.has_value());
    EXPECT_EQ(bare->problemCase().equation, "y' = v; v' = -y");
}

// A system's solution is checked per variable, as a scalar one is: its start
// and its slopes against f. One that fails is kept, with a note.
TEST(SystemFiles, ASolutionIsCheckedVariableByVariable)
{
    struct Case {
        std::string changes;
        std::string note;  // after "s.toml: problem 's': the solution does not solve the problem (", or nothing
    };
    // In the second case v has the wrong sign but y is reported: f gives y' = v = sin(t), while
    // the slope of cos(t) is -sin(t). The t named is 1/128. In the third, 1 - sin(0) is 1 where x0
    // has 0, and the failed start is the one fault named although the slopes are wrong too.
    const Case cases[] = {
        {"solution = [\"cos(t)\", \"-sin(t)\"]", ""},
        {"solution = [\"cos(t)\", \"sin(t)\"]",
         "at t = 0.0078125 the slope of y is -0.00781242 but f(x(t), t) gives y' = 0.00781242"},
        {"solution = [\"cos(t)\", \"1 - sin(t)\"]", "v(0) = 1, not the start value 0"},
        // Off by 1e-7 t in v, whose slopes are about 1e-3: a tenth of a
        // thousandth of them, though a billionth of y's.
        {"f = [\"1000 * cos(t)\", \"1e-3 * cos(t)\"]\nx0 = [0, 0]\n"
         "solution = [\"1000 * sin(t)\", \"1e-3 * sin(t) + 1e-7 * t\"]",
         "at t = 0.0078125 the slope of v is 0.00100007 but f(x(t), t) gives v' = 0.000999969"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        std::vector<std::string> notes;
        const auto problem = read(system(c.changes), &notes);
        if (c.note.empty()) {
            EXPECT_EQ(notes, std::vector<std::string>{});
        } else {
            // The vector is compared whole, so a faulty solution must give exactly one note,
            // however many variables or times disagree.
            EXPECT_EQ(notes, std::vector<std::string>{
                                 "s.toml: problem 's': the solution does not solve the problem (" + c.note +
                                 "); it stays the reference of the comparison, and the study measures against a "
                                 "numerical solution"});
        }
    }
}

// Van der Pol (mu = 1000) and Lorenz, with the Jacobian derived by dual
// numbers: it matches central differences of f at points across their
// orbits, and the Jacobians written by hand to rounding.
TEST(SystemFiles, TheDerivedJacobianIsTheDerivativeOfF)
{
    // The points are states at which the derived matrix is compared, and byHand returns the exact
    // matrix at such a state.
    struct Case {
        const char* what;
        std::string text;
        std::vector<State> points;
        std::function<Jacobian(const State&)> byHand;
    };
    const Case cases[] = {
        {"van der pol", system("f = [\"v\", \"mu * (1 - y^2) * v - y\"]\nx0 = [2, 0]\nconstants = { mu = 1000 }"),
         {state({2, 0}), state({1.5, -0.3}), state({-0.7, 1200}), state({0.1, -2})},
         [](const State& x) {
             // Row 2 is the derivative of mu * (1 - y^2) * v - y by y and then by v, with mu =
             // 1000. At (2, 0) it is -1 and -3000.
             return (Jacobian(2, 2) << 0, 1, -2000 * x[0] * x[1] - 1, 1000 * (1 - x[0] * x[0])).finished();
         }},
        {"lorenz",
         system("variables = [\"x\", \"y\", \"z\"]\nf = [\"sigma * (y - x)\", \"x * (rho - z) - y\", "
                "\"x * y - beta * z\"]\nx0 = [1, 1, 1]\nconstants = { sigma = 10, rho = 28, beta = 2.6666666666666665 "
                "}"),
         {state({1, 1, 1}), state({-8.5, 3.25, 27}), state({15, 20, 40}), state({0.001, -0.002, 0.5})},
         [](const State& x) {
             return (Jacobian(3, 3) << -10, 10, 0, 28 - x[2], -1, -x[0], x[1], x[0], -2.6666666666666665).finished();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = read(c.text);
        const auto n = static_cast<Eigen::Index>(problem->dimension());
        Jacobian derived(n, n);
        State plus(n), minus(n);
        for (const State& x : c.points) {
            problem->jacobian(x, 0.5, derived);
            // isApprox measures the difference against the norm of the whole matrix. At (-0.7,
            // 1200) one entry is about 1.7 million, which would hide an error in the small ones;
            // the differences below therefore check each entry for itself.
            EXPECT_TRUE(derived.isApprox(c.byHand(x), 1e-14)) << derived << "\n" << c.byHand(x);
            for (Eigen::Index j = 0; j < n; ++j) {
                // The step grows with the variable, 1.2e-3 at v = 1200, so that it is not lost in
                // rounding. The floor of 1 keeps it at 1e-6 where the variable is 0 and a purely
                // proportional step would vanish.
                const double h = 1e-6 * std::max(1.0, std::fabs(x[j]));
                // Fresh copies for each column, so that only variable j is moved.
                State up = x, down = x;
                up[j] += h;
                down[j] -= h;
                problem->f(up, 0.5, plus);
                problem->f(down, 0.5, minus);
                // Divided by the distance really moved, because x[j] + h is rounded and the
                // distance need not be exactly 2 * h. Each f here is at most quadratic in any one
                // variable, so a central difference has no error but rounding.
                const State difference = (plus - minus) / (up[j] - down[j]);
                for (Eigen::Index i = 0; i < n; ++i) {
                    EXPECT_NEAR(derived(i, j), difference[i], 1e-6 * (1 + std::fabs(difference[i])))
                        << "row " << i << ", column " << j;
                }
            }
        }
    }

    // ∂f/∂t, for rosenbrock4: y' = v, v' = -y + cos(t) has (0, -sin t).
    const auto forced = read(system("f = [\"v\", \"-y + cos(t)\"]"));
    State dfdt(2);
    // Only cos(t) depends on t. The state (3, -4) is far from zero so that a -y or v counted by
    // mistake would show in the result.
    forced->timeDerivative(state({3, -4}), 0.7, dfdt);
    EXPECT_EQ(dfdt, state({0, -std::sin(0.7)}));
}

// A written Jacobian is checked entry by entry against the derived one and
// used as written; a right one in any form gives no note.
TEST(SystemFiles, AWrittenJacobianIsCheckedAgainstF)
{
    // Ends with a line break so that a jacobian can be appended as the next change.
    const std::string vanDerPol = "f = [\"v\", \"mu * (1 - y^2) * v - y\"]\nx0 = [2, 0]\nconstants = { mu = 1000 }\n";
    struct Case {
        const char* what;
        std::string changes;
        std::string note;  // after "s.toml: problem 's': the jacobian is not the derivative of f (", or nothing
    };
    // In the third case mu * (1 - y) gives -1000 at y = 2 where the derivative is 1000 * (1 - 4) =
    // -3000. In the fourth the derivative of v * y by v is y, but v + 1 is written. At x0 = (1, 0)
    // both are 1, and they stay equal if y and v grow by the same amount; at (0, 0) they are 1 and
    // 0.
    const Case cases[] = {
        {"right", vanDerPol + "jacobian = [[\"0\", \"1\"], [\"-2 * mu * y * v - 1\", \"mu * (1 - y^2)\"]]", ""},
        {"right in another form", vanDerPol + "jacobian = [[\"0\", \"1\"], [\"-(1 + 2 * mu * v * y)\", \"mu - mu * y * y\"]]",
         ""},
        {"a term missing", vanDerPol + "jacobian = [[\"0\", \"1\"], [\"-2 * mu * y * v - 1\", \"mu * (1 - y)\"]]",
         "at y = 2, v = 0, t = 0 its row 2, column 2 gives -1000 but the exact d(v')/dv is -3000"},
        // Wrong only where v moves apart from y: not at x0 moved along both at once.
        {"wrong where one variable moves alone",
         "f = [\"v * y\", \"-y\"]\njacobian = [[\"v\", \"v + 1\"], [\"-1\", \"0\"]]",
         "at y = 0, v = 0, t = 0 its row 1, column 2 gives 1 but the exact d(y')/dv is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> notes;
        const auto problem = read(system(c.changes), &notes);
        if (c.note.empty()) {
            EXPECT_EQ(notes, std::vector<std::string>{});
        } else {
            EXPECT_EQ(notes, std::vector<std::string>{"s.toml: problem 's': the jacobian is not the derivative of f (" +
                                                      c.note + "); it is used as written"});
        }
    }
    // Used as written.
    const auto wrong = read(system(cases[2].changes));
    Jacobian dfdx(2, 2);
    wrong->jacobian(state({3, 2}), 0, dfdx);
    // At y = 3, v = 2 the written row gives -2 * 1000 * 3 * 2 - 1 = -12001 and 1000 * (1 - 3) =
    // -2000. The derived matrix would have -8000 in the last place, so this shows which of the two
    // is used.
    EXPECT_EQ(dfdx, (Jacobian(2, 2) << 0, 1, -12001, -2000).finished());
}

// f in extended precision is the same program: it agrees with f in double to
// rounding, and is computed in extended precision (1 + 1e-17 is 1 in double).
TEST(SystemFiles, ExtendedPrecisionFAgreesWithDoubleF)
{
    // The last expression adds (1 + 1e-17) * z and takes z away again. The extra part survives
    // only in arithmetic finer than double, whose spacing just above 1 is about 2.2e-16.
    const auto lorenz = read(system("variables = [\"x\", \"y\", \"z\"]\nf = [\"sigma * (y - x)\", \"x * (rho - z) - y\", "
                                    "\"x * y - beta * z + (1 + 1e-17) * z - z\"]\nx0 = [1, 1, 1]\n"
                                    "constants = { sigma = 10, rho = 28, beta = 2.6666666666666665 }"));
    const ProblemCase run = lorenz->problemCase();
    State slope(3);
    ExtendedState extendedSlope(3);
    for (const State& x : {state({1, 1, 1}), state({-8.5, 3.25, 27}), state({15.1, 20.3, 40.7})}) {
        lorenz->f(x, 0.25, slope);
        // The doubles are widened without any change, so both calls of f start from the same
        // state.
        run.extendedSystem({x[0], x[1], x[2]}, 0.25L, extendedSlope);
        for (Eigen::Index i = 0; i < 3; ++i) {
            const auto index = static_cast<std::size_t>(i);
            // The tolerance is relative for large slopes and absolute near zero, where terms that
            // cancel leave a rounding error larger than the slope itself would suggest.
            EXPECT_NEAR(static_cast<double>(extendedSlope[index]), slope[i], 4e-15 * (1 + std::fabs(slope[i])));
        }
        // The last term: 1e-17 z in extended precision, 0 in double.
        const long double z = x[2];
        // A double literal that is then widened, as the reader's constant is. Written with an L
        // suffix it would be a slightly different number and the exact comparison below would
        // fail.
        const long double beta = 2.6666666666666665;
        // Guards the next check: were long double no wider than double, this term would be 0 and
        // agreement would prove nothing about the precision.
        EXPECT_NE((1.0L + 1e-17) * z - z, 0.0L);
        // Exact equality holds only if the terms are combined in the same order as in the text,
        // since each sum is rounded.
        EXPECT_EQ(extendedSlope[2], static_cast<long double>(x[0]) * x[1] - beta * z + (1.0L + 1e-17) * z - z);
        EXPECT_EQ(slope[2], x[0] * x[1] - 2.6666666666666665 * x[2] + (1 + 1e-17) * x[2] - x[2]);
    }
}

// A system of one variable is a system: its f, derivatives and solution on a
// state of one variable.
TEST(SystemFiles, ASystemOfOneVariableIsASystem)
{
    // x0, f and solution remain arrays, each of one entry. The solution starts at 1.25 - 0.25 = 1,
    // which is x0.
    const auto problem = read(system("variables = [\"u\"]\nf = [\"-2 * u + t\"]\nx0 = [1]\n"
                                     "solution = [\"1.25 * exp(-2 * t) + t / 2 - 0.25\"]"));
    // What makes a problem a system is that it names its variables, not that it has more than one.
    EXPECT_TRUE(problem->isSystem());
    EXPECT_EQ(problem->dimension(), 1u);
    EXPECT_EQ(problem->start(), scalarState(1));
    State value(1);
    Jacobian dfdx(1, 1);
    problem->f(scalarState(3), 0.5, value);
    // -2 * 3 + 0.5 = -5.5, exact in binary. The derivatives by u and by t are the constants -2 and
    // 1, whatever the state.
    EXPECT_EQ(value[0], -5.5);
    problem->jacobian(scalarState(3), 0.5, dfdx);
    EXPECT_EQ(dfdx(0, 0), -2);
    problem->timeDerivative(scalarState(3), 0.5, value);
    EXPECT_EQ(value[0], 1);
    problem->reference(0.5, value);
    // Written in the same order of operations as the solution's text, so that both round alike and
    // can be compared exactly.
    EXPECT_EQ(value[0], 1.25 * std::exp(-2 * 0.5) + 0.5 / 2 - 0.25);
    EXPECT_EQ(problem->problemCase().equation, "u' = -2 * u + t; solution u = 1.25 * exp(-2 * t) + t / 2 - 0.25");
}

} // namespace
