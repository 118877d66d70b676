// Systems written with families of variables (u[1:N]): what the members'
// expressions expand to, the boundary and periodic neighbours, the Jacobian
// derived entry by entry where f_i reads x_j, the variables the logs show,
// and every way such a file can be wrong.
#include "expressions/derivatives.hpp"
#include "problem_files/problem_file.hpp"
#include "study/study_output.hpp"
#include "test_support.hpp"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<ExpressionProblem> read(const std::string& text)
{
    std::set<std::string> taken;
    auto loaded = readProblemText(text, "s.toml", taken);
    return std::move(loaded.front().problem);
}

// The heat equation on n inner points with zero ends, as a family.
std::string heat(int n, const std::string& extra = "")
{
    return "[[problem]]\nname = \"heat\"\nconstants = { D = 1, N = " + std::to_string(n) +
           " }\nvariables = [\"u[1:N]\"]\n"
           "f = [\"D * (N + 1)^2 * (u[i-1] - 2 * u[i] + u[i+1])\"]\n"
           "boundary = { \"u[0]\" = \"0\", \"u[N+1]\" = \"0\" }\n"
           "x0 = [\"sin(pi * i / (N + 1))\"]\n"
           "solution = [\"exp(-4 * D * (N + 1)^2 * sin(pi / (2 * (N + 1)))^2 * t) * sin(pi * i / (N + 1))\"]\n"
           "t0 = 0\nt_end = 0.1\ndt = 1e-4\n" +
           extra;
}

// A state whose every variable differs from the others: 0.1 k + sin k.
State distinctState(Eigen::Index n)
{
    State x(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        x[k] = 0.1 * static_cast<double>(k) + std::sin(static_cast<double>(k));
    }
    return x;
}

// A family's members are the expression written out for each i: the same
// program, so the same bits as the system written variable by variable.
TEST(FamilyFiles, AFamilyIsItsMembersWrittenOut)
{
    const auto family = read(heat(4, "show = [\"u[1]\", \"u[N]\"]\n"));
    // The same system by hand: (N + 1)^2 with N = 4, the ends 0.
    const auto written = read(
        "[[problem]]\nname = \"heat\"\nconstants = { D = 1, N = 4 }\n"
        "variables = [\"a\", \"b\", \"c\", \"d\"]\n"
        "f = [\"D * (N + 1)^2 * (0 - 2 * a + b)\", \"D * (N + 1)^2 * (a - 2 * b + c)\", "
        "\"D * (N + 1)^2 * (b - 2 * c + d)\", \"D * (N + 1)^2 * (c - 2 * d + 0)\"]\n"
        "x0 = [0, 0, 0, 0]\nt0 = 0\nt_end = 0.1\ndt = 1e-4\n");
    ASSERT_EQ(family->dimension(), 4u);
    EXPECT_EQ(family->variableNames(), (std::vector<std::string>{"u[1]", "u[2]", "u[3]", "u[4]"}));
    EXPECT_EQ(family->shownVariables(), (std::vector<std::size_t>{0, 3}));
    for (Eigen::Index k = 0; k < 4; ++k) {
        EXPECT_EQ(family->start()[k], std::sin(std::numbers::pi * static_cast<double>(k + 1) / 5));
    }
    const State x = distinctState(4);
    State slope(4);
    State expected(4);
    family->f(x, 0.3, slope);
    written->f(x, 0.3, expected);
    for (Eigen::Index k = 0; k < 4; ++k) {
        EXPECT_EQ(slope[k], expected[k]) << k;
    }
    Jacobian dfdx(4, 4);
    Jacobian byHand(4, 4);
    family->jacobian(x, 0.3, dfdx);
    written->jacobian(x, 0.3, byHand);
    EXPECT_TRUE(dfdx == byHand) << dfdx;
    // The equation is shown once, as written.
    EXPECT_EQ(family->problemCase().equation,
              "u[i]' = D * (N + 1)^2 * (u[i-1] - 2 * u[i] + u[i+1]) for i = 1..4; solution "
              "exp(-4 * D * (N + 1)^2 * sin(pi / (2 * (N + 1)))^2 * t) * sin(pi * i / (N + 1))");
}

// The file's closed form of the heat problem is the exact solution of the
// semi-discrete system: checked against exp(A t) u0 from the eigenvectors of
// the second-difference matrix, which the test builds itself. The errors
// the program measures against the closed form are then errors against the
// system's true solution.
TEST(FamilyFiles, TheHeatProblemsClosedFormSolvesItsSystem)
{
    const int n = 30;
    const auto problem = read(heat(n));
    const double scale = (n + 1.0) * (n + 1.0);
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    for (int k = 0; k < n; ++k) {
        a(k, k) = -2 * scale;
        if (k > 0) {
            a(k, k - 1) = scale;
        }
        if (k + 1 < n) {
            a(k, k + 1) = scale;
        }
    }
    // f is A u, and its Jacobian A.
    const State x = distinctState(n);
    State slope(n);
    problem->f(x, 0.0, slope);
    EXPECT_LT((slope - a * x).cwiseAbs().maxCoeff(), 1e-9 * scale);
    Jacobian dfdx(n, n);
    problem->jacobian(x, 0.0, dfdx);
    EXPECT_TRUE(dfdx == a);

    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(a);
    const State start = problem->start();
    for (const double t : {0.0, 1e-3, 0.05, 0.1}) {
        const Eigen::VectorXd decay = (eigen.eigenvalues() * t).array().exp();
        const State exact = eigen.eigenvectors() * decay.asDiagonal() * eigen.eigenvectors().transpose() * start;
        State closed(n);
        problem->reference(t, closed);
        EXPECT_LT((closed - exact).cwiseAbs().maxCoeff(), 1e-13) << "t = " << t;
    }
}

// A periodic 3 x 3 grid: each member's neighbours wrap around through mod,
// the last index running fastest in the slots. The test finds each
// neighbour's slot by its own arithmetic.
TEST(FamilyFiles, TwoIndicesAndModWrapAroundTheGrid)
{
    const auto problem = read(
        "[[problem]]\nname = \"grid\"\nconstants = { N = 3 }\nvariables = [\"u[1:N, 1:N]\", \"T\"]\n"
        "f = [\"u[mod(i-2, N)+1, j] + 10 * u[mod(i, N)+1, j] + 100 * u[i, mod(j-2, N)+1] + 1000 * u[i, mod(j, N)+1]"
        " + T\", \"-T\"]\n"
        "x0 = [\"10 * i + j\", 1]\nt0 = 0\nt_end = 1\ndt = 0.1\n");
    ASSERT_EQ(problem->dimension(), 10u);
    EXPECT_EQ(problem->variableNames()[1], "u[1,2]");
    EXPECT_EQ(problem->variableNames()[9], "T");
    EXPECT_EQ(problem->start()[5], 23.0);  // u[2,3]
    const State x = distinctState(10);
    State slope(10);
    problem->f(x, 0.0, slope);
    const auto slot = [](int i, int j) { return static_cast<Eigen::Index>(((i + 3) % 3) * 3 + (j + 3) % 3); };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double expected = x[slot(i - 1, j)] + 10 * x[slot(i + 1, j)] + 100 * x[slot(i, j - 1)] +
                                    1000 * x[slot(i, j + 1)] + x[9];
            EXPECT_EQ(slope[slot(i, j)], expected) << i << ", " << j;
        }
    }
    // Each row of the Jacobian has its five entries, in the right places; every other is 0.
    Jacobian dfdx(10, 10);
    problem->jacobian(x, 0.0, dfdx);
    EXPECT_EQ(dfdx(slot(1, 1), slot(0, 1)), 1.0);
    EXPECT_EQ(dfdx(slot(1, 1), slot(2, 1)), 10.0);
    EXPECT_EQ(dfdx(slot(0, 0), slot(0, 2)), 100.0);
    EXPECT_EQ(dfdx(slot(0, 0), slot(0, 1)), 1000.0);
    EXPECT_EQ(dfdx(slot(2, 2), 9), 1.0);
    EXPECT_EQ((dfdx.array() != 0).count(), 9 * 5 + 1);
}

// Without show, a grid shows its first member, its centre and its last: the
// centre by its indices, u[2,2] of a 4 x 3 grid, not its middle slot, u[2,3],
// which lies on an edge.
TEST(FamilyFiles, AGridShowsItsCentreByDefault)
{
    const auto problem = read("[[problem]]\nname = \"grid\"\nvariables = [\"u[1:4, 1:3]\", \"T\"]\n"
                              "f = [\"-u[i, j]\", \"0\"]\nx0 = [1, 1]\nt0 = 0\nt_end = 1\ndt = 0.1\n");
    const auto shown = problem->shownVariables();
    std::vector<std::string> names;
    for (const std::size_t slot : shown) {
        names.push_back(problem->variableNames()[slot]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"u[1,1]", "u[2,2]", "u[4,3]", "T"}));
}

// A key with an index's name in place of a number gives a whole edge its
// values, each reading its own index: u[0, j] = j / 10 for every j.
TEST(FamilyFiles, ABoundaryKeyWithAnIndexNameCoversAWholeEdge)
{
    const auto problem = read(
        "[[problem]]\nname = \"edges\"\nconstants = { N = 3 }\nvariables = [\"u[1:N, 1:N]\"]\n"
        "f = [\"u[i-1, j] + 100 * u[i, j+1]\"]\n"
        "boundary = { \"u[0, j]\" = \"j / 10\", \"u[i, N+1]\" = \"-i\" }\n"
        "x0 = [0]\nt0 = 0\nt_end = 1\ndt = 0.1\n");
    const State x = distinctState(9);
    State slope(9);
    problem->f(x, 0.0, slope);
    const auto at = [&x](int i, int j) { return x[static_cast<Eigen::Index>((i - 1) * 3 + (j - 1))]; };
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            const double above = i == 1 ? j / 10.0 : at(i - 1, j);
            const double right = j == 3 ? -static_cast<double>(i) : at(i, j + 1);
            EXPECT_EQ(slope[static_cast<Eigen::Index>((i - 1) * 3 + (j - 1))], above + 100 * right) << i << ", " << j;
        }
    }
}

// Derived entry by entry where f_i reads x_j, the Jacobian is the same,
// bit for bit, as one pass of dual numbers per entry over all of them, on a
// nonlinear system with boundary members that read variables.
TEST(FamilyFiles, TheJacobianFromThePatternIsTheWholeDerivative)
{
    const auto problem = read(
        "[[problem]]\nname = \"front\"\nconstants = { N = 6 }\nvariables = [\"u[1:N]\", \"w\"]\n"
        "f = [\"(u[i-1] - 2 * u[i] + u[i+1]) * w + u[i] * (1 - u[i])^2\", \"-w * u[N/2]\"]\n"
        "boundary = { \"u[0]\" = \"u[1]\", \"u[N+1]\" = \"sin(t) * u[N]\" }\n"
        "x0 = [\"1 / i\", 2]\nt0 = 0\nt_end = 1\ndt = 0.1\n");
    const Eigen::Index n = 7;
    const State x = distinctState(n);
    Jacobian dfdx(n, n);
    problem->jacobian(x, 0.7, dfdx);
    const auto& f = problem->given().system->f;
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j < n; ++j) {
            const double whole = partialVariable(f[static_cast<std::size_t>(i)], x.data(),
                                                 static_cast<std::uint32_t>(j), 0.7);
            EXPECT_EQ(dfdx(i, j), whole) << i << ", " << j;
        }
    }
    EXPECT_NE(dfdx(5, 5), 0.0);  // u[6] reads itself through its boundary neighbour too
}

// Every mistake in a family is one line with the file, line, column and key.
TEST(FamilyFiles, BadFamiliesAreRefusedWithOneLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // after "s.toml"
    };
    const auto family = [](const std::string& variables, const std::string& f, const std::string& x0,
                           const std::string& extra = "") {
        return "[[problem]]\nname = \"s\"\nconstants = { N = 3 }\nvariables = " + variables + "\nf = " + f +
               "\nx0 = " + x0 + "\nt0 = 0\nt_end = 1\ndt = 0.1\n" + extra;
    };
    const Case cases[] = {
        {"a neighbour outside the range, no boundary", family("[\"u[1:N]\"]", "[\"u[i+1]\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': u[4] lies outside u[1:3] and the boundary table gives it no value at "
         "character 1 of \"u[i+1]\" (for u[3])"},
        {"an unknown index name", family("[\"u[1:N]\"]", "[\"u[k]\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': unknown name 'k' at character 3 of \"u[k]\" (for u[1])"},
        {"an index that is no whole number", family("[\"u[1:N]\"]", "[\"u[i/2]\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': an index is a whole number, not 0.5 at character 3 of \"u[i/2]\" (for "
         "u[1])"},
        {"an index from a variable", family("[\"u[1:N]\", \"w\"]", "[\"u[w]\", \"0\"]", "[0, 0]"),
         ":5:6: problem 's', key 'f[1]': an index is computed from numbers, constants and the indices alone, not "
         "from variables at character 3 of \"u[w]\" (for u[1])"},
        {"one index for two", family("[\"u[1:N, 1:N]\"]", "[\"u[i]\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': u has 2 indices, as in u[i, j]; expected ',' here, not ']' at character "
         "4 of \"u[i]\" (for u[1,1])"},
        {"a family without its index", family("[\"u[1:N]\"]", "[\"u\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': 'u' is a family of variables: name a member, such as u[i] at character 1 "
         "of \"u\" (for u[1])"},
        {"mod outside an index", family("[\"u[1:N]\"]", "[\"mod(i, 2)\"]", "[0]"),
         ":5:6: problem 's', key 'f[1]': mod(a, b) is for indices, such as u[mod(i, N) + 1] at character 1 of "
         "\"mod(i, 2)\" (for u[1])"},
        {"f for each member rather than the family", family("[\"u[1:N]\"]", "[\"0\", \"0\", \"0\"]", "[0]"),
         ":5:5: problem 's', key 'f': expected 1 expression, one per family or variable (u[1:N]), not 3"},
        {"an empty range", family("[\"u[1:0]\"]", "[\"0\"]", "[0]"),
         ":4:14: problem 's', key 'variables[1]': 'u[1:0]': the range 1:0 is empty"},
        {"a bound that is no whole number", family("[\"u[1:N/2]\"]", "[\"0\"]", "[0]"),
         ":4:14: problem 's', key 'variables[1]': 'u[1:N/2]': the bound 'N/2' is not a whole number computed from "
         "numbers and constants"},
        {"more members than a system may have", family("[\"w\", \"u[1:N*1e6]\"]", "[\"0\", \"0\"]", "[0, 0]"),
         ":4:19: problem 's', key 'variables[2]': a system has at most 1000000 variables, and this brings it to "
         "3000001"},
        {"a boundary value inside the range", family("[\"u[1:N]\"]", "[\"0\"]", "[0]", "boundary = { \"u[1]\" = \"0\" }\n"),
         ":10:14: problem 's', key 'boundary.u[1]': u[1] is a variable, inside its family's range: a boundary value "
         "is for a member outside it"},
        {"a boundary value beyond another", family("[\"u[1:N]\"]", "[\"u[i+1]\"]", "[0]",
                                                   "boundary = { \"u[4]\" = \"u[5]\" }\n"),
         ":10:14: problem 's', key 'boundary.u[4]': u[5] lies outside u[1:3], and a boundary value takes no other "
         "boundary value at character 1 of \"u[5]\""},
        {"a start value that reads a variable", family("[\"u[1:N]\"]", "[\"0\"]", "[\"u[1]\"]"),
         ":6:6: problem 's', key 'x0': the start value of u[1], \"u[1]\", is not a finite number computed from "
         "numbers, constants and the indices"},
        {"a written Jacobian", family("[\"u[1:N]\"]", "[\"0\"]", "[0]", "jacobian = [[\"0\"]]\n"),
         ":10:12: problem 's', key 'jacobian': a system written with families takes no written derivative: its "
         "Jacobian is derived from f, exactly; remove the key"},
        {"a shown expression that is no variable", family("[\"u[1:N]\"]", "[\"0\"]", "[0]", "show = [\"2 * u[1]\"]\n"),
         ":10:9: problem 's', key 'show[1]': '2 * u[1]' is not a variable or a family's member in range, such as "
         "u[1] or u[N]"},
        {"a shown member outside the range, though it has a boundary value",
         family("[\"u[1:N]\"]", "[\"u[i-1]\"]", "[0]", "boundary = { \"u[0]\" = \"0\" }\nshow = [\"u[0]\"]\n"),
         ":11:9: problem 's', key 'show[1]': 'u[0]' is not a variable or a family's member in range, such as u[1] or "
         "u[N]: u[0] lies outside u[1:3]: only a member in range is a variable"},
        {"a row of boundary values inside the range", family("[\"u[1:N, 1:N]\"]", "[\"0\"]", "[0]",
                                                             "boundary = { \"u[1, j]\" = \"0\" }\n"),
         ":10:14: problem 's', key 'boundary.u[1, j]': u[1,j] is a variable, inside its family's range: a boundary "
         "value is for a member outside it"},
        {"a constant named i", "[[problem]]\nname = \"s\"\nconstants = { i = 3 }\nvariables = [\"u[1:3]\"]\n"
                               "f = [\"0\"]\nx0 = [0]\nt0 = 0\nt_end = 1\ndt = 0.1\n",
         ":4:13: problem 's', key 'variables': a system with families uses i and j for their indices: 'i' cannot "
         "name a constant"},
        {"show without families", family("[\"u\"]", "[\"0\"]", "[0]", "show = [\"u\"]\n"),
         ":10:8: problem 's', key 'show': only a system written with families, such as \"u[1:N]\", has this key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> taken;
        try {
            readProblemText(c.text, "s.toml", taken);
            ADD_FAILURE() << "read without a complaint";
        } catch (const ProblemFileError& error) {
            EXPECT_EQ(std::string(error.what()), "s.toml" + c.message);
        }
    }
}

// A family's logs hold the shown variables alone; the error column is the
// largest over all of them, which the test recomputes from the closed form
// at the end.
TEST(FamilyFiles, TheLogsHoldTheShownVariablesAndTheErrorOfAll)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    writeFile(run.path() / "heat.toml", heat(20, "show = [\"u[3]\", \"u[N/2]\"]\n"));
    const auto result =
        runProgram(run.path(), installFakeGnuplot(fake.path()), {"--problem", "heat.toml", "--method", "radau5"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("heat: 20 variables, u[3], u[10] = ("), std::string::npos)
        << result.standardOutput;
    const auto values = readLines(run.path() / "radau5_1e-06_heat.log");
    const auto errors = readLines(run.path() / "radau5_1e-06_heat_err.log");
    ASSERT_EQ(values.size(), errors.size());
    std::istringstream last(values.back());
    std::vector<double> fields;
    for (double field = 0; last >> field;) {
        fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], 0.1);
    // u[10] at t = 0.1 by the closed form, which the test writes itself.
    const double rate = 4 * 21.0 * 21.0 * std::pow(std::sin(std::numbers::pi / 42), 2);
    EXPECT_NEAR(fields[2], std::exp(-rate * 0.1) * std::sin(std::numbers::pi * 10 / 21), 1e-5);
    std::istringstream lastError(errors.back());
    std::vector<double> errorFields;
    for (double field = 0; lastError >> field;) {
        errorFields.push_back(field);
    }
    ASSERT_EQ(errorFields.size(), 4u);
    // The state's error is the largest over the 20 variables, at least each shown one's.
    EXPECT_GE(errorFields[1], errorFields[2]);
    EXPECT_GE(errorFields[1], errorFields[3]);
    EXPECT_NEAR(errorFields[3], std::fabs(fields[2] - std::exp(-rate * 0.1) * std::sin(std::numbers::pi * 10 / 21)),
                1e-15);
}

}  // namespace

namespace {

// rosenbrock4 factors dense matrices: above 512 variables it gives up at its
// first step and says why, while a sparse code runs the same problem; at 512
// it runs.
TEST(FamilyFiles, Rosenbrock4GivesUpAboveItsDenseLimitAndSaysSo)
{
    for (const int n : {512, 513}) {
        ScratchDirectory run;
        TemporaryDirectory fake;
        // Two steps of the closed form's problem.
        std::string text = heat(n);
        text.replace(text.find("t_end = 0.1"), 11, "t_end = 2e-4");
        writeFile(run.path() / "heat.toml", text);
        const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()),
                                       {"--problem", "heat.toml", "--method", "rosenbrock4", "--method", "radau5"});
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const bool gaveUp = result.standardOutput.find("  rosenbrock4_1e-06 gave up after t = 0: it factors dense "
                                                       "matrices, for up to 512 variables, not 513") !=
                            std::string::npos;
        EXPECT_EQ(gaveUp, n == 513) << result.standardOutput;
        EXPECT_EQ(result.standardOutput.find("radau5_1e-06 gave up"), std::string::npos) << result.standardOutput;
    }
}

} // namespace

namespace {

// The study's report of a large system names the variables it shows and
// how many there are, as the comparison's table does, not every start value.
TEST(FamilyFiles, TheStudyReportNamesTheShownVariables)
{
    const auto problem = read(heat(100));
    ProblemStudy study;
    study.name = "heat";
    study.t0 = 0;
    study.tn = 0.1;
    study.dt = 1e-4;
    const State start = problem->start();
    study.start.assign(start.begin(), start.end());
    study.x0 = study.start.front();
    study.variables = problem->variableNames();
    study.shown = problem->shownVariables();
    const std::string report = studyReport(study);
    const std::string first = report.substr(0, report.find('\n'));
    EXPECT_TRUE(first.starts_with("heat: 100 variables, (u[1], u[50], u[100])(0) = (0.031")) << first;
    EXPECT_EQ(first.find("u[2]"), std::string::npos) << first;
}

} // namespace
