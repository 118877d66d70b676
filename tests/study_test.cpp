// The convergence and work-precision study, through its own code.
#include "charts/chart_style.hpp"
#include "methods/roster.hpp"
#include "methods/sundials_methods.hpp"
#include "problem_files/problem_file.hpp"
#include "problems/builtin_problems.hpp"
#include "problems/linear_systems.hpp"
#include "problems/test_problems.hpp"
#include "study/observed_order.hpp"
#include "study/study.hpp"
#include "study/study_output.hpp"
#include "problems/reference_check.hpp"
#include "study/true_solution.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace cases;

const SineProblem sine;
const ExponentProblem exponent;
const ExponentDecayProblem decay;

// The five studies take seconds: they are computed once for the suite.
class Study : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const ProblemCase& problem : builtinProblems()) {
            studies().emplace(problem.problem->name(), studyProblem(problem, studiedEntries(selectMethods({}, true))));
        }
    }
    static std::map<std::string, ProblemStudy>& studies()
    {
        static std::map<std::string, ProblemStudy> all;
        return all;
    }
    static const MethodStudy& method(const std::string& problem, const std::string& name)
    {
        for (const MethodStudy& method : studies().at(problem).methods) {
            if (method.name == name) {
                return method;
            }
        }
        throw std::runtime_error("no method " + name);
    }
};

// Theory's orders, measured. Adams-Bashforth starts with an order-1 step
// whose error dominates, so its global order is 2, except on sine: f does not
// depend on x there and its slope is flat at t0, which makes that first
// step's error one order smaller.
TEST_F(Study, ObservedOrdersAgreeWithTheory)
{
    const std::map<std::string, double> orders = {
        {"euler", 1},
        {"heun", 2},
        {"midpoint", 2},
        {"rk4", 4},
        {"backward-euler-newton-1e-50", 1},
        {"trapezoid-newton-1e-50", 2},
        {"backward-euler-implicit", 1},
        {"trapezoid-implicit", 2},
    };
    for (const std::string problem : {"sine", "exp", "exp_-15"}) {
        for (const auto& [name, order] : orders) {
            SCOPED_TRACE(problem + " " + name);
            const auto& slope = method(problem, name).order.slope;
            ASSERT_TRUE(slope.has_value());
            EXPECT_NEAR(*slope, order, 0.2);
        }
        SCOPED_TRACE(problem + " adams-bashforth");
        const auto& slope = method(problem, "adams-bashforth").order.slope;
        ASSERT_TRUE(slope.has_value());
        EXPECT_NEAR(*slope, problem == "sine" ? 3 : 2, 0.2);
    }
}

// Spiral from 0: the solution is 0 and every method stays there exactly.
TEST_F(Study, SpiralIsExactAndHasNoFittedOrder)
{
    const ProblemStudy& study = studies().at("spiral");
    ASSERT_EQ(study.methods.size(), studiedEntries(selectMethods({}, true)).size());
    for (const MethodStudy& method : study.methods) {
        SCOPED_TRACE(method.name);
        EXPECT_TRUE(method.exact());
        EXPECT_FALSE(method.order.slope.has_value());
    }
    EXPECT_NE(studyReport(study).find("every run of every method is exact"), std::string::npos);
}

// The reference is used where it solves the problem, and otherwise a
// numerical solution that is far more accurate than what is measured.
TEST_F(Study, TrueSolutionComesFromTheReferenceOnlyWhereItSolvesTheProblem)
{
    for (const auto& [name, fromReference] :
         std::map<std::string, bool>{{"spiral", false}, {"sine", true}, {"tangent", false}, {"exp", true}, {"exp_-15", true}}) {
        SCOPED_TRACE(name);
        const ProblemStudy& study = studies().at(name);
        EXPECT_EQ(study.truthError.has_value(), !fromReference);
        EXPECT_EQ(study.truth.starts_with("x_true is the problem's reference"), fromReference);
    }
    // On tangent every run's error is above what the truth can tell, but
    // rk4's at its three finest steps and radau5's at its tightest
    // tolerances: about 1e-14 there, at the time each state belongs to.
    const ProblemStudy& study = studies().at("tangent");
    for (const MethodStudy& method : study.methods) {
        for (std::size_t k = 0; k < method.runs.size(); ++k) {
            const StudyRun& run = method.runs[k];
            const bool finest = (method.name == "rk4" && k >= 8) ||
                                (method.name == "radau5" && run.tolerance && *run.tolerance < 1e-10);
            if (finest && !run.measured()) {
                EXPECT_TRUE(run.belowTruth) << method.name << " h=" << run.h;
                EXPECT_LT(run.error, 1e-13) << method.name << " h=" << run.h;
                continue;
            }
            EXPECT_TRUE(run.measured()) << method.name << " h=" << run.h;
            EXPECT_GE(run.error, NumericalTruth::resolution * *study.truthError) << method.name << " h=" << run.h;
        }
    }
}

double shiftedSolution(double t) { return declineSolution(t) + 0.5; }
double wrongSlopeSolution(double t) { return 1 + t / 2; }

TEST(TrueSolution, TheCheckLooksAtTheNumbersNotTheName)
{
    struct Case {
        const char* what;
        double (*solution)(double);
        double x0;
        bool solves;
    };
    const Case cases[] = {
        {"the solution", declineSolution, 1, true},
        {"a solution of the equation through another start", shiftedSolution, 1, false},
        {"the right start, the wrong slope", wrongSlopeSolution, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TableProblem problem("exp", decline, minusTwo, c.solution, c.x0, 0, 3, 0.25);
        EXPECT_EQ(!referenceMismatch(problem), c.solves);
    }
    // Where the reference fails, the numerical solution still finds the true one.
    const TableProblem wrong("sine", decline, minusTwo, wrongSlopeSolution, 1, 0, 3, 0.25);
    const TrueSolution truth(ProblemCase{&wrong.asData(), "", {}, nullptr});
    const double times[] = {0.5, 1.0, 2.75};
    const auto values = truth.at(times);
    for (std::size_t i = 0; i < std::size(times); ++i) {
        EXPECT_NEAR(values[i], declineSolution(times[i]), 1e-15) << times[i];
    }
}

// The study's runs at k = 0 are the plain run's: the same steps and counts,
// and as error the largest the plain run logs before passing the end.
TEST_F(Study, RunsAtTheProblemsStepAreThePlainRunsArithmetic)
{
    ScratchDirectory scratch;
    ::testing::internal::CaptureStderr();
    for (const Problem* problem : {static_cast<const Problem*>(&sine), static_cast<const Problem*>(&exponent),
                                   static_cast<const Problem*>(&decay)}) {
        for (const RosterEntry& entry : rosterEntries()) {
            if (entry.stepping() != Stepping::fixed) {
                continue;
            }
            auto stepper = entry.instance();
            const MethodRun plain = comparedRun(*stepper, *problem);
            SCOPED_TRACE(problem->name() + " " + plain.name);
            double largest = 0;
            const auto lines = readLines(plain.errorLog);
            for (std::size_t i = 1; i < lines.size(); ++i) {
                const LogLine line = parseLogLine(lines[i]);
                if (line.first <= problem->tn()) {
                    largest = std::max(largest, line.second);
                }
            }
            const StudyRun& run = method(problem->name(), plain.name).runs.front();
            EXPECT_EQ(run.h, problem->dt());
            EXPECT_EQ(run.steps, plain.summary.steps);
            EXPECT_EQ(run.fEvaluations, plain.summary.fEvaluations);
            EXPECT_EQ(run.dfdxEvaluations, plain.summary.dfdxEvaluations);
            EXPECT_EQ(run.unsolvedSteps, plain.summary.unsolvedSteps);
            EXPECT_EQ(run.error, largest);
        }
    }
    ::testing::internal::GetCapturedStderr();
}

std::vector<std::vector<std::string>> rowsOf(const std::string& table)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

double exactly(const std::string& text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
    return value;
}

// One row per run, every number reading back as the very double computed,
// "-" where a column does not apply.
TEST_F(Study, TableOfRunsHoldsEveryRunExactly)
{
    const std::set<std::string> newton = {"backward-euler-newton-1e-50", "trapezoid-newton-1e-50"};
    std::set<std::string> implicit = {"backward-euler-implicit", "trapezoid-implicit"};
    implicit.insert(newton.begin(), newton.end());
    const std::set<std::string> production = {"dopri5",      "cash-karp54", "fehlberg78",  "bulirsch-stoer",
                                              "rosenbrock4", "radau5",      "cvode-bdf",   "cvode-adams",
                                              "arkode-ark436l2sa"};
    // The production codes that evaluate df/dx and decompose matrices.
    const std::set<std::string> jacobian = {"rosenbrock4", "radau5", "cvode-bdf", "arkode-ark436l2sa"};
    const ProblemStudy& study = studies().at("exp_-15");
    const auto rows = rowsOf(studyTable(study));
    ASSERT_EQ(rows.size(), 1u + 9 * 11 + 13 + 9 * 41);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"method", "h", "tolerance", "steps", "f_evals", "dfdx_evals",
                                                 "unsolved_steps", "error", "note", "rejected_steps", "dfdt_evals",
                                                 "lu_decompositions", "atol", "scd", "complex_lu_decompositions",
                                                 "newton_iterations", "newton_failures"}));
    std::size_t row = 1;
    for (const MethodStudy& method : study.methods) {
        for (std::size_t k = 0; k < method.runs.size(); ++k, ++row) {
            const auto& fields = rows[row];
            const StudyRun& run = method.runs[k];
            SCOPED_TRACE(method.name + " row " + std::to_string(row));
            ASSERT_EQ(fields.size(), 17u);
            EXPECT_EQ(fields[0], method.name);
            const bool rosenbrock = method.name == "rosenbrock4";
            if (method.stepping == Stepping::fixed) {
                EXPECT_EQ(exactly(fields[1]), std::ldexp(0.125, -static_cast<int>(k)));
                EXPECT_EQ(fields[2], "-");
                EXPECT_EQ(fields[12], "-");
            } else if (production.contains(method.name)) {
                // Four to a decade, 1e-2 to 1e-12, with atol = rtol.
                EXPECT_EQ(exactly(fields[1]), 0.125);
                EXPECT_NEAR(std::log10(exactly(fields[2])), -2 - static_cast<double>(k) / 4, 1e-12);
                EXPECT_EQ(fields[12], fields[2]);
            } else {
                EXPECT_EQ(fields[0], "rk45");
                EXPECT_EQ(exactly(fields[1]), 0.125);
                EXPECT_EQ(exactly(fields[2]), std::strtod(("1e-" + std::to_string(k)).c_str(), nullptr));
                EXPECT_EQ(fields[12], "-");
            }
            EXPECT_EQ(fields[3], std::to_string(run.steps));
            EXPECT_EQ(fields[4], std::to_string(run.fEvaluations));
            const bool usesDfdx = newton.contains(method.name) || jacobian.contains(method.name);
            EXPECT_EQ(fields[5], usesDfdx ? std::to_string(run.dfdxEvaluations) : "-");
            EXPECT_EQ(fields[6], implicit.contains(method.name) ? std::to_string(run.unsolvedSteps) : "-");
            EXPECT_EQ(exactly(fields[7]), run.error);
            EXPECT_EQ(fields[8], "-");
            EXPECT_EQ(fields[9], method.stepping == Stepping::adaptive ? std::to_string(run.rejectedSteps) : "-");
            EXPECT_EQ(fields[10], rosenbrock ? std::to_string(run.dfdtEvaluations) : "-");
            EXPECT_EQ(fields[11], jacobian.contains(method.name) ? std::to_string(run.luDecompositions) : "-");
            // Significant digits belong to relative errors alone; Radau alone
            // decomposes complex systems; the Newton codes with a Jacobian
            // count their iterations.
            const bool newtonCounted = jacobian.contains(method.name) && !rosenbrock;
            EXPECT_EQ(fields[13], "-");
            EXPECT_EQ(fields[14], method.name == "radau5" ? std::to_string(run.complexDecompositions) : "-");
            EXPECT_EQ(fields[15], newtonCounted ? std::to_string(run.newtonIterations) : "-");
            EXPECT_EQ(fields[16], newtonCounted ? std::to_string(run.newtonFailures) : "-");
        }
    }
}

// Each curve has its own colour, and its own point type and dash together,
// fifteen of them as well as any number; names show literally, the legend is
// outside the data, and every axis is labelled.
TEST_F(Study, ChartsAreReadable)
{
    const std::string script = studyScript(studies().at("sine"));
    EXPECT_NE(script.find("noenhanced"), std::string::npos);
    EXPECT_NE(script.find("set key outside"), std::string::npos);
    for (const char* chart : {"convergence-sine.png", "work-sine.png", "tolerance-sine.png"}) {
        EXPECT_NE(script.find("set output \"" + std::string(chart) + "\"\nset title"), std::string::npos) << chart;
    }
    std::size_t labels = 0;
    for (std::size_t at = script.find("set xlabel"); at != std::string::npos; at = script.find("set xlabel", at + 1)) {
        ++labels;
    }
    EXPECT_EQ(labels, 3u);

    // The work chart's curves: "lc rgb "#..." lw 2 pt N ps 1.4 dt M title "name"".
    const std::string work = script.substr(script.find("set output \"work-sine.png\""));
    std::set<std::string> colours;
    std::set<std::pair<std::string, std::string>> shapes;
    int curves = 0;
    for (std::size_t at = work.find("lc rgb"); at != std::string::npos && at < work.find("set output", 1);
         at = work.find("lc rgb", at + 1)) {
        std::istringstream words(work.substr(at));
        std::string lc, rgb, colour, lw, width, pt, point, ps, size, dt, dash;
        words >> lc >> rgb >> colour >> lw >> width >> pt >> point >> ps >> size >> dt >> dash;
        ++curves;
        colours.insert(colour);
        shapes.insert({point, dash});
    }
    EXPECT_EQ(curves, static_cast<int>(studiedEntries(selectMethods({}, true)).size()));
    EXPECT_EQ(static_cast<int>(colours.size()), curves);
    EXPECT_EQ(static_cast<int>(shapes.size()), curves);
    // Beyond the roster's own, styles still differ from their neighbours.
    std::set<std::string> many;
    for (std::size_t index = 0; index < 40; ++index) {
        many.insert(methodLineStyle(index));
    }
    EXPECT_EQ(many.size(), 40u);
    // Every method in the work chart, fixed-step ones in the convergence
    // chart, adaptive ones in the tolerance chart, by name.
    for (const MethodStudy& method : studies().at("sine").methods) {
        const std::string title = "title \"" + method.name + "\"";
        const auto first = script.find(title);
        const auto second = script.find(title, first + 1);
        EXPECT_NE(first, std::string::npos) << method.name;
        EXPECT_NE(second, std::string::npos) << method.name;
        EXPECT_EQ(script.find(title, second + 1), std::string::npos) << method.name;
    }
    // The guides of the convergence chart.
    for (const char* guide : {"title \"order 1\"", "title \"order 2\"", "title \"order 4\""}) {
        EXPECT_NE(script.find(guide), std::string::npos) << guide;
    }
}

// A point a log axis cannot show is left out and the report says so.
TEST_F(Study, PointsALogAxisCannotShowAreNamed)
{
    const std::string report = studyReport(studies().at("exp_-15"));
    EXPECT_NE(report.find("backward-euler-implicit: 11 of its runs evaluate f not once"), std::string::npos) << report;
    const std::string script = studyScript(studies().at("spiral"));
    EXPECT_NE(script.find("every run is exact"), std::string::npos);
}

// Fehlberg 7(8)'s embedded estimate is 41/840 (k1 + k11 - k12 - k13) h, and
// nodes 1 and 13 lie at t + h, nodes 1 and 12 at t: where f does not depend
// on x (sine's cos t) it is exactly zero, so every tolerance takes the same
// steps to the same wrong end. The report says so for that family alone.
TEST_F(Study, AToleranceThatDoesNotMoveTheErrorIsNamed)
{
    const MethodStudy& blind = method("sine", "fehlberg78");
    for (const StudyRun& run : blind.runs) {
        EXPECT_EQ(run.fEvaluations, blind.runs.front().fEvaluations) << *run.tolerance;
        EXPECT_EQ(run.error, blind.runs.front().error) << *run.tolerance;
    }
    EXPECT_GT(blind.runs.front().error, 1.0);
    for (const auto& [name, study] : studies()) {
        const std::string report = studyReport(study);
        const bool named = report.find("fehlberg78: its error falls less than tenfold from rtol 0.01") !=
                           std::string::npos;
        EXPECT_EQ(named, name == "sine") << name << "\n" << report;
        EXPECT_EQ(report.find("tenfold", report.find("tenfold") + 1), std::string::npos) << name << "\n" << report;
    }
}

// x' = -1e4 (x - sin t) + cos t, x(0) = 0 (solution sin t), studied with the
// given methods; its report read as one line of single spaces.
struct StiffStudy {
    ProblemStudy study;
    std::string report;
};
StiffStudy studyStiff(const std::function<bool(const RosterEntry&)>& chosen)
{
    std::set<std::string> names;
    auto loaded = readProblemText("[[problem]]\nname = \"stiff\"\nf = \"-10000 * (x - sin(t)) + cos(t)\"\n"
                                  "solution = \"sin(t)\"\nx0 = 0\nt0 = 0\nt_end = 3\ndt = 0.05\n",
                                  "stiff.toml", names);
    std::vector<const RosterEntry*> entries;
    for (const RosterEntry& entry : rosterEntries()) {
        if (chosen(entry)) {
            entries.push_back(&entry);
        }
    }
    StiffStudy stiff{studyProblem(loaded.front().problem->problemCase(), entries), ""};
    stiff.report = oneLine(studyReport(stiff.study));
    return stiff;
}

// A tolerance met only by a wide margin at most tolerances is named, and
// only such a one. bulirsch-stoer on the stiff problem errs hundreds of
// times more than its tolerance allows (measured here against sin t apart
// from the study). On the built-ins only exp's SUNDIALS codes are named:
// x' = x carries every step's error to t = 100 undamped, growing as x does,
// so their error at the end sums those of all their steps, hundreds to
// thousands of them (BDF's at rtol 1e-6 measured here against e^t, apart
// from the study).
double stiffF(double x, double t) { return -10000 * (x - std::sin(t)) + std::cos(t); }
double stiffDfdx(double, double) { return -10000; }
double sineOf(double t) { return std::sin(t); }
double growth(double x, double) { return x; }
double growthDfdx(double, double) { return 1; }
double exponential(double t) { return std::exp(t); }

TEST_F(Study, AToleranceMetByFarIsNamed)
{
    const TableProblem stiff("stiff", stiffF, stiffDfdx, sineOf, 0, 0, 3, 0.05);
    auto bulirschStoer = makeBulirschStoer({1e-6, 1e-6});
    EXPECT_GT(runWithoutLogs(*bulirschStoer, stiff).summary.largestError, 100 * 1e-6);
    const TableProblem exp("exp", growth, growthDfdx, exponential, 1, 0, 100, 0.5);
    auto bdf = makeCvodeBdf({1e-6, 1e-6});
    const Ran grown = runWithoutLogs(*bdf, exp);
    EXPECT_GT(std::fabs(grown.x[0] / std::exp(grown.t) - 1), 100 * 1e-6);

    // The methods a report names so, each with its error over 100 times
    // what its tolerance allows in at least half its runs.
    const auto named = [](const ProblemStudy& study, const std::string& report) {
        std::set<std::string> names;
        for (const MethodStudy& method : study.methods) {
            const auto at = report.find(method.name + ": in ");
            if (at == std::string::npos || report.find("runs its error exceeds 100 times", at) > at + 80) {
                continue;
            }
            names.insert(method.name);
            long over = 0;
            for (const StudyRun& run : method.runs) {
                over += run.error > 100 * *run.tolerance * std::max(1.0, study.solutionSize) ? 1 : 0;
            }
            EXPECT_GE(2 * over, static_cast<long>(method.runs.size())) << method.name;
        }
        return names;
    };
    for (const auto& [name, study] : studies()) {
        SCOPED_TRACE(name);
        const std::set<std::string> expected =
            name == "exp" ? std::set<std::string>{"cvode-bdf", "cvode-adams", "arkode-ark436l2sa"}
                          : std::set<std::string>{};
        EXPECT_EQ(named(study, oneLine(studyReport(study))), expected);
    }
    // On the stiff problem, with the production families alone, every
    // method whose error exceeds it in half its runs is named.
    const auto [study, report] = studyStiff([](const RosterEntry& entry) { return entry.production(); });
    const std::set<std::string> stiffNames = named(study, report);
    for (const MethodStudy& method : study.methods) {
        long over = 0;
        for (const StudyRun& run : method.runs) {
            over += run.error > 100 * *run.tolerance ? 1 : 0;
        }
        EXPECT_EQ(stiffNames.contains(method.name), 2 * over >= static_cast<long>(method.runs.size()))
            << method.name;
    }
    EXPECT_EQ(stiffNames, std::set<std::string>{"bulirsch-stoer"});
    EXPECT_NE(report.find("bulirsch-stoer: in 37 of its 41 measured runs its error exceeds 100 times what its "
                          "tolerance allows a step (up to 2.31e+03 times; tolerance-stiff.png)"),
              std::string::npos)
        << report;
}

// On the stiff problem dopri5's step is held by stability: its stability
// region reaches -3.31 on the negative real axis, so h 1e4 stays below
// that, and over [0, 3] it takes at least 3 / (3.31e-4) steps of six
// evaluations at every tolerance, where an accuracy-bound step would take
// fewer at loose ones. The report names the codes whose work stays flat and
// the stiff code that is cheapest at each error; on the built-ins no code's
// work stays flat.
TEST_F(Study, ExplicitCodesHeldByStabilityAreNamed)
{
    for (const auto& [name, study] : studies()) {
        EXPECT_EQ(studyReport(study).find("held by stability"), std::string::npos) << name;
    }
    const auto [study, report] = studyStiff([](const RosterEntry& entry) {
        const std::string_view name = entry.name;
        return name == "dopri5" || name == "fehlberg78" || name == "rosenbrock4";
    });
    const auto method = [&](const std::string& name) -> const MethodStudy& {
        return *std::find_if(study.methods.begin(), study.methods.end(),
                             [&](const MethodStudy& one) { return one.name == name; });
    };
    const double stableSteps = 3 / (3.31 / 1e4);
    for (const StudyRun& run : method("dopri5").runs) {
        ASSERT_FALSE(run.stop.has_value()) << *run.tolerance;
        EXPECT_GT(static_cast<double>(run.fEvaluations), 6 * stableSteps) << *run.tolerance;
    }
    EXPECT_NE(report.find("dopri5 and fehlberg78 spend nearly the same work whatever the tolerance (dopri5: "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("the step is held by stability, not accuracy, so the problem is stiff for them"),
              std::string::npos)
        << report;
    // rosenbrock4 is the only stiff code here: the cheapest at every error it reaches.
    long fewestBelowTenth = std::numeric_limits<long>::max();
    for (const StudyRun& run : method("rosenbrock4").runs) {
        if (run.measured() && run.error < 0.1) {
            fewestBelowTenth = std::min(fewestBelowTenth, run.fEvaluations);
        }
    }
    EXPECT_NE(report.find("of the codes made for stiff problems the cheapest at each error is rosenbrock4 below "
                          "1e-01 to "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(" (" + std::to_string(fewestBelowTenth) + " to "), std::string::npos) << report;
}

// On the stiff problem the explicit methods are stable only below
// h = 2 / 1e4 (k >= 8 for dt = 0.05): heun's and midpoint's orders then rest
// on their two finest runs, far from 2, and the report says so; on the
// built-ins every order rests on more.
TEST_F(Study, AnOrderFromTwoRunsIsNamed)
{
    for (const auto& [name, study] : studies()) {
        EXPECT_EQ(studyReport(study).find("rests on two runs"), std::string::npos) << name;
    }
    const auto [study, report] = studyStiff([](const RosterEntry& entry) {
        return std::string_view(entry.name) == "heun" || std::string_view(entry.name) == "midpoint";
    });
    for (const MethodStudy& method : study.methods) {
        ASSERT_TRUE(method.order.slope) << method.name;
        EXPECT_LT(std::ldexp(0.05, -method.order.first), 2e-4) << method.name;
        EXPECT_NE(report.find(method.name + ": its observed order " + fmt::format("{:.2f}", *method.order.slope) +
                              " rests on two runs only (k = 9-10)"),
                  std::string::npos)
            << report;
    }
}

// A chart that no method of the study belongs on says so, rather than
// pointing at runs that do not exist.
TEST(StudyCharts, AChartWithoutItsKindOfMethodSaysSo)
{
    struct Case {
        const char* method;
        const char* emptyChart;
        const char* label;
    };
    const Case cases[] = {
        {"heun", "tolerance-stiff.png", "no adaptive method is in this study"},
        {"dopri5", "convergence-stiff.png", "no fixed-step method is in this study"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const auto stiff = studyStiff([&](const RosterEntry& entry) { return std::string_view(entry.name) == c.method; });
        const std::string script = studyScript(stiff.study);
        // Each chart's label 1 follows its "set output".
        for (const char* chart : {"convergence-stiff.png", "work-stiff.png", "tolerance-stiff.png"}) {
            const auto output = script.find(std::string("set output \"") + chart + "\"");
            ASSERT_NE(output, std::string::npos) << chart;
            const auto label = script.find("label 1", output);
            ASSERT_NE(label, std::string::npos) << chart;
            const std::string line = script.substr(label, script.find('\n', label) - label);
            EXPECT_EQ(line.find(c.label) != std::string::npos, std::string_view(chart) == c.emptyChart)
                << chart << ": " << line;
        }
    }
}

// The work axis is evaluations of f; the methods that also evaluate
// derivatives or decompose matrices are named with what they use, and only
// they (the fixed-point solvers use f alone).
TEST_F(Study, WorkBesidesFIsNamed)
{
    const std::string report = studyReport(studies().at("sine"));
    EXPECT_NE(oneLine(report).find("the work chart and the cheapest runs count evaluations of f alone; counted apart in "
                         "convergence-sine.tsv: backward-euler-newton-1e-50's df/dx, trapezoid-newton-1e-50's "
                         "df/dx, rosenbrock4's df/dx, df/dt and LU decompositions, radau5's df/dx, LU decompositions "
                         "and complex LU decompositions, cvode-bdf's df/dx and LU decompositions, arkode-ark436l2sa's "
                         "df/dx and LU decompositions -"),
              std::string::npos)
        << report;
}

// The cheapest run to each error: for every 10^-k, the fewest evaluations of
// f among the runs measured below it, whatever method made them; runs that
// stopped, measured nothing or evaluated f not once take no part.
TEST(StudyReport, NamesTheCheapestRunToEachError)
{
    ProblemStudy study{};
    study.name = "made-up";
    study.tn = 1;
    study.dt = 0.5;
    study.truth = "x_true is made up";
    study.solutionSize = 1;
    const auto run = [](double h, std::optional<double> tolerance, long evaluations, double error) {
        StudyRun made{h, tolerance, evaluations, evaluations, 0, 0, error};
        return made;
    };
    const auto method = [](const std::string& name, Stepping stepping) {
        MethodStudy made{};
        made.name = name;
        made.stepping = stepping;
        return made;
    };
    MethodStudy fixed = method("fixed", Stepping::fixed);
    fixed.runs = {run(0.5, std::nullopt, 10, 0.05), run(0.25, std::nullopt, 20, 2e-3),
                  run(0.125, std::nullopt, 25, 4e-4)};
    MethodStudy adaptive = method("adaptive", Stepping::adaptive);
    adaptive.production = true;
    adaptive.runs = {run(0.5, 1e-2, 12, 0.03), run(0.5, 1e-3, 15, 5e-3), run(0.5, 1e-4, 30, 9e-5),
                     run(0.5, 1e-5, 5, std::numeric_limits<double>::infinity())};
    adaptive.runs.back().stop = EarlyStop{EarlyStop::Kind::stalled, 0.2, 0.2, 0};
    MethodStudy free = method("closed-form", Stepping::fixed);
    free.runs = {run(0.5, std::nullopt, 0, 1e-9), run(0.25, std::nullopt, 100, 1e-7)};
    MethodStudy unmeasured = method("unmeasured", Stepping::fixed);
    unmeasured.runs = {run(0.5, std::nullopt, 2, std::numeric_limits<double>::quiet_NaN())};
    unmeasured.runs.back().noStateMeasured = true;
    study.methods = {fixed, adaptive, free, unmeasured};
    study.cheapest = cheapestRuns(study.methods);

    const std::string report = studyReport(study);
    const std::string expected = "  the run with the fewest evaluations of f to reach each error:\n"
                                 "  error        method        f evals  at\n"
                                 "  below 1e-01  fixed              10  h = 0.5\n"
                                 "  below 1e-02  adaptive           15  rtol 0.001\n"
                                 "  below 1e-03  fixed              25  h = 0.125\n"
                                 "  below 1e-04  adaptive           30  rtol 0.0001\n"
                                 "  below 1e-05  closed-form       100  h = 0.25\n"
                                 "  below 1e-06  closed-form       100  h = 0.25\n";
    EXPECT_NE(report.find(expected + "  - "), std::string::npos) << report;
}

std::vector<StudyRun> runsWithErrors(const std::vector<double>& errors);

// Where no method's coarsest run can be drawn (an error of 0, inf or NaN)
// but finer runs can, the guides pass through the median of the methods'
// coarsest drawable runs.
TEST(StudyCharts, GuidesRestOnTheCoarsestDrawableRuns)
{
    const double inf = std::numeric_limits<double>::infinity();
    ProblemStudy study;
    study.name = "made";
    study.tn = 1;
    study.dt = 1;
    study.truth = "x_true is made up";
    study.solutionSize = 1;
    const std::vector<std::vector<double>> errors = {
        {0, 0.5, 0.25},            // coarsest drawable run: h = 1/2, error 0.5
        {inf, 1e-3, 1e-4},         // h = 1/2, error 1e-3: the median of three
        {std::nan(""), 0, 1e-6},   // h = 1/4, error 1e-6
    };
    for (std::size_t i = 0; i < errors.size(); ++i) {
        study.methods.push_back(MethodStudy{std::string(1, static_cast<char>('a' + i)), i + 1, Stepping::fixed, 1,
                                            false, false, runsWithErrors(errors[i]), {}});
    }
    const std::string script = studyScript(study);
    for (const char* guide : {"0.001 * (x / 0.5) ** 1 ", "0.001 * (x / 0.5) ** 2 ", "0.001 * (x / 0.5) ** 4 "}) {
        EXPECT_NE(script.find(guide), std::string::npos) << guide << " in\n" << script;
    }
}

std::vector<StudyRun> runsWithErrors(const std::vector<double>& errors)
{
    std::vector<StudyRun> runs;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        runs.push_back(StudyRun{std::ldexp(1.0, -static_cast<int>(k)), std::nullopt, 0, 0, 0, 0, errors[k]});
    }
    return runs;
}

// The fit rests on the finest runs whose errors still fall with the step as
// an order's error does, above rounding and measured: a plateau of rounding
// at the fine end is left out, even where it lies above the floor (rounding
// amplified by an unstable problem) and still falls a little.
TEST(FitOrder, RestsOnTheFinestRunsThatFallAtOneOrder)
{
    struct Case {
        const char* what;
        std::vector<double> errors;
        double floor;
        std::optional<double> slope;
        int first, last;
        double within = 1e-12;  // of the slope
        std::vector<int> belowTruth = {};  // runs x_true cannot measure
    };
    const Case cases[] = {
        {"clean order 2", {1, 0.25, 0.0625, 0.015625, 0.00390625}, 1e-12, 2.0, 1, 4},
        {"rounding plateau", {1, 1.0 / 16, 1.0 / 256, 1.0 / 4096, 3e-13, 5e-13, 2e-12}, 1e-12, 4.0, 0, 3},
        // rk4 on x' = 10 (x - sin t) + cos t, x(0) = 0, dt = 0.05: the
        // rounding plateau near 1e-10 still falls by 1.5 and 2.8.
        {"amplified plateau above the floor",
         {2.54e-2, 3.39e-3, 2.40e-4, 1.50e-5, 1.00e-6, 6.55e-8, 4.10e-9, 2.43e-10, 1.58e-10, 5.73e-11, 5.30e-10},
         2e-13, 4.0, 4, 7, 0.05},
        {"noise below the floor", {1e-3, 2.5e-4, 1e-14, 4e-14}, 1e-12, 2.0, 0, 1},
        {"below the truth's accuracy", {1, 0.25, 0.0625, 0.015625, 0.0039, 0.0038}, 1e-12, 2.0, 0, 3, 1e-12, {4, 5}},
        {"nothing falls", {1e-3, 1e-3, 1e-3}, 1e-12, std::nullopt, 0, -1},
        {"all below rounding", {1e-14, 1e-15, 1e-16}, 1e-12, std::nullopt, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StudyRun> runs = runsWithErrors(c.errors);
        for (const int k : c.belowTruth) {
            runs[static_cast<std::size_t>(k)].belowTruth = true;
        }
        const ObservedOrder order = fitOrder(runs, c.floor);
        ASSERT_EQ(order.slope.has_value(), c.slope.has_value());
        if (c.slope) {
            EXPECT_NEAR(*order.slope, *c.slope, c.within);
            EXPECT_EQ(order.first, c.first);
            EXPECT_EQ(order.last, c.last);
        }
    }
}

// On x' = 10 (x - sin t) + cos t, whose solution from 0 is sin t, rounding
// errors grow like e^(10 t): rk4's errors stop falling near 1e-10, far above
// the rounding floor, and its order comes from the runs before.
TEST(StudyOfAnUnstableProblem, TheOrderComesFromRunsBeforeThePlateau)
{
    std::set<std::string> taken;
    const auto loaded = readProblemText("[[problem]]\nname = \"unstable\"\nf = \"10 * (x - sin(t)) + cos(t)\"\n"
                                        "solution = \"sin(t)\"\nx0 = 0\nt0 = 0\nt_end = 1.2\ndt = 0.05\n",
                                        "unstable.toml", taken);
    const std::vector<std::string> chosen = {"rk4"};
    const ProblemStudy study = studyProblem(loaded.front().problem->problemCase(), studiedEntries(selectMethods(chosen)));
    ASSERT_EQ(study.methods.size(), 1u);
    const ObservedOrder& order = study.methods.front().order;
    ASSERT_TRUE(order.slope.has_value());
    EXPECT_NEAR(*order.slope, 4, 0.2);
    EXPECT_LE(order.last, 7);

    // The error is largest at the end, where the run at dt lands a rounding
    // past t_end: that state is measured too.
    const auto f = [](double x, double t) { return 10 * (x - std::sin(t)) + std::cos(t); };
    double x = 0;
    double t = 0;
    for (int step = 0; step < 24; ++step) {
        const double h = 0.05;
        const double k1 = f(x, t), k2 = f(x + h / 2 * k1, t + h / 2), k3 = f(x + h / 2 * k2, t + h / 2),
                     k4 = f(x + h * k3, t + h);
        x += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
        t += h;
    }
    ASSERT_NEAR(t, 1.2, 1e-12);
    // (The rounding of another order of arithmetic, grown e^12-fold, lies near 1e-12.)
    EXPECT_NEAR(study.methods.front().runs.front().error, std::fabs(x - std::sin(t)), 1e-9);
}

// Runs that blow up, or in which no state lies where x_true has a value,
// are not measured: they are left out of the fit and the charts, and the
// report names them. x' = x^2 from x(0) = 1 leaves every number at t = 1, and
// its numerical x_true ends before: the run at h = 1 has no state there.
//
// Where exactly x_true ends is not pinned: its step sizes come from powl,
// whose last bits differ between processor makers, and near the pole those
// bits decide where its two solutions part (0.9753 on one machine, 0.9741 on
// another). What holds everywhere: it ends after its last comparison before
// the pole, t = 7/8, and before the pole, still on 1 / (1 - t) within the
// 1e-10 of x at which its two solutions are taken to part; and the report
// names that end, whatever its digits.
TEST(StudyOfAPole, RunsThatStopOrMeasureNothingAreLeftOutAndNamed)
{
    std::set<std::string> taken;
    const auto loaded = readProblemText(
        "[[problem]]\nname = \"pole\"\nf = \"x^2\"\nx0 = 1\nt0 = 0\nt_end = 3\ndt = 1\n", "pole.toml", taken);
    const std::vector<std::string> chosen = {"euler"};
    const ProblemCase pole = loaded.front().problem->problemCase();
    const ProblemStudy study = studyProblem(pole, studiedEntries(selectMethods(chosen)));
    ASSERT_TRUE(study.truthError.has_value());
    const double reach = study.truthReach;
    EXPECT_GE(reach, 0.875);
    EXPECT_LT(reach, 1.0);
    const TrueSolution truth(pole);
    EXPECT_EQ(truth.reach(), reach);
    const long double exact = 1 / (1 - static_cast<long double>(reach));
    EXPECT_LE(std::fabs(truth.at(reach) - exact), 1e-10 * exact) << "at t = " << reach;
    EXPECT_TRUE(std::isnan(truth.at(1.0)));
    ASSERT_EQ(study.methods.size(), 1u);
    const MethodStudy& euler = study.methods.front();
    ASSERT_EQ(euler.runs.size(), 11u);
    EXPECT_TRUE(euler.runs[0].noStateMeasured);
    EXPECT_TRUE(std::isnan(euler.runs[0].error));
    EXPECT_TRUE(euler.runs[1].measured());
    EXPECT_EQ(euler.runs[1].error, 0.5);  // x = 1.5 at t = 0.5, where x_true = 2
    for (std::size_t k = 3; k < euler.runs.size(); ++k) {
        ASSERT_TRUE(euler.runs[k].stop.has_value()) << k;
        EXPECT_EQ(euler.runs[k].stop->kind, EarlyStop::Kind::blewUp) << k;
        EXPECT_FALSE(euler.runs[k].measured()) << k;
    }
    EXPECT_FALSE(euler.exact());

    const std::string report = studyReport(study);
    const std::string empty = "euler: in its runs at k = 0 no state after the first lies at or before t = ";
    const auto named = report.find(empty);
    ASSERT_NE(named, std::string::npos) << report;
    EXPECT_EQ(exactly(report.substr(named + empty.size(), report.find(',', named) - named - empty.size())), reach)
        << report;
    EXPECT_NE(report.find("euler blew up before t = 3 (a state became infinite or not a number) in its runs at k = 3, "
                          "4, 5,"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("have error 0"), std::string::npos) << report;
    EXPECT_EQ(report.find("below 10 times"), std::string::npos) << report;
    const auto table = linesOf(studyTable(study));
    EXPECT_EQ(table[1], "euler\t1\t-\t4\t4\t-\t-\tnan\tno state measured\t-\t-\t-\t-\t-\t-\t-\t-");
}

// A method object that runs twice gives the same result twice, as the study
// relies on when it runs one object at every step size: after a run on
// another problem, every method of the roster repeats a fresh object's run.
TEST(Rerun, EveryMethodRepeatsAFreshObjectsRun)
{
    for (const RosterEntry& entry : rosterEntries()) {
        auto fresh = entry.instance();
        auto used = entry.instance();
        SCOPED_TRACE(fresh->name());
        runWithoutLogs(*used, exponent);
        const Ran again = runWithoutLogs(*used, sine);
        const Ran first = runWithoutLogs(*fresh, sine);
        EXPECT_EQ(again.x, first.x);
        EXPECT_EQ(again.t, first.t);
        EXPECT_EQ(again.summary.steps, first.summary.steps);
        EXPECT_EQ(again.summary.fEvaluations, first.summary.fEvaluations);
        EXPECT_EQ(again.summary.dfdxEvaluations, first.summary.dfdxEvaluations);
        EXPECT_EQ(again.summary.unsolvedSteps, first.summary.unsolvedSteps);
        EXPECT_EQ(again.summary.largestError, first.summary.largestError);
        EXPECT_EQ(again.reports, first.reports);
    }
}

// The whole study from the command line: for each of the five problems two
// tables, two scripts and four charts, no step reports, and the table and
// the report identical to the ones computed here (their times aside).
TEST_F(Study, CommandLineStudyWritesEveryFile)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    const auto result = runProgram(run.path(), installFakeGnuplot(fake.path()), {"--convergence"});
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    std::vector<std::string> expected;
    for (const auto& [name, study] : studies()) {
        for (const std::string& file :
             {"convergence-" + name + ".png", "convergence-" + name + ".script", "convergence-" + name + ".tsv",
              "time-" + name + ".png", "time-" + name + ".script", "time-" + name + ".tsv",
              "tolerance-" + name + ".png", "work-" + name + ".png"}) {
            expected.push_back(file);
        }
        EXPECT_EQ(readFile(run.path() / ("convergence-" + name + ".tsv")), studyTable(study)) << name;
        EXPECT_NE(result.standardOutput.find(studyReport(study)), std::string::npos) << name;
    }
    expected.push_back("results.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(run.path()), expected);
}

// The study on systems: ForcedOscillator (y' = v, v' = -y + cos t from
// (1, 0) on [0, 10], dt = 0.1), whose closed form y = cos t + t sin t / 2,
// v = (t cos t - sin t) / 2 the tests compute themselves.
const ForcedOscillator oscillator;

State oscillatorAt(double t)
{
    State x(2);
    x << std::cos(t) + t * std::sin(t) / 2, (t * std::cos(t) - std::sin(t)) / 2;
    return x;
}

// A problem as a run takes it, with values given at tn and a truth of its own
// where given.
ProblemCase caseOf(const InitialValueProblem& problem, std::optional<State> endReference = std::nullopt,
                   std::shared_ptr<const NumericalTruth> truth = nullptr)
{
    ProblemCase problemCase;
    problemCase.problem = &problem;
    problemCase.endReference = std::move(endReference);
    problemCase.truthAsReference = std::move(truth);
    return problemCase;
}

std::vector<const RosterEntry*> classicFour()
{
    const std::vector<std::string> names = {"euler", "heun", "midpoint", "rk4"};
    std::vector<const RosterEntry*> entries;
    for (const RosterEntry* entry : studiedEntries(selectMethods(names))) {
        if (std::find(names.begin(), names.end(), entry->name) != names.end()) {
            entries.push_back(entry);
        }
    }
    return entries;
}

const MethodStudy& methodIn(const ProblemStudy& study, const std::string& name)
{
    for (const MethodStudy& method : study.methods) {
        if (method.name == name) {
            return method;
        }
    }
    throw std::runtime_error("no method " + name);
}

// A method's state at tn in its plain run at the problem's step, run here:
// the state within rounding of tn (a sum of 100 steps of 0.1 falls short of
// 10 by 2e-14, and the run takes one more step past it).
struct EndState {
    double t = 0;
    State x;
};

EndState plainRunEnd(const RosterEntry& entry, const InitialValueProblem& problem)
{
    auto run = entry.instance();
    EndState end;
    ObserverFunction atEnd([&](double t, const State& x) {
        if (std::fabs(t - problem.tn()) <= 1e-9) {
            end = {t, x};
        }
    });
    RunSummary summary;
    StepReports none(StepReports::Destination::nowhere);
    drive(*run, problem, summary, {&atEnd}, &none);
    EXPECT_EQ(end.x.size(), 2);
    return end;
}

// Theory's orders on a system of two variables, measured with the largest
// error over both against the closed form.
TEST(SystemStudy, ObservedOrdersAgreeWithTheory)
{
    const std::vector<const RosterEntry*> entries = classicFour();
    ASSERT_EQ(entries.size(), 4u);
    const ProblemStudy study = studyProblem(caseOf(oscillator), entries);
    EXPECT_TRUE(study.truth.starts_with("x_true is the problem's reference")) << study.truth;
    for (const auto& [name, order] : std::map<std::string, double>{{"euler", 1}, {"heun", 2}, {"midpoint", 2}, {"rk4", 4}}) {
        SCOPED_TRACE(name);
        const auto& slope = methodIn(study, name).order.slope;
        ASSERT_TRUE(slope.has_value());
        EXPECT_NEAR(*slope, order, 0.1);
    }
    const std::string report = studyReport(study);
    EXPECT_NE(report.find("forced-oscillator: (y, v)(0) = (1, 0)"), std::string::npos) << report;
    // Absolute errors have no significant digits column and say so on the chart.
    EXPECT_EQ(report.find("significant correct digits"), std::string::npos);
    EXPECT_NE(studyScript(study).find("set ylabel \"largest absolute error max |x_i - x_true,i|"), std::string::npos);
}

// With relative errors, each run's scd is -log10 of its relative error at
// tn against the closed form, and the report gives it for the finest run.
TEST(SystemStudy, SignificantDigitsAreTheRelativeErrorAtTheEnd)
{
    // The oscillator with its errors measured relative to each variable.
    const CountedSystem relative(oscillator, ErrorMeasure::relative);
    const std::vector<const RosterEntry*> entries = classicFour();
    const ProblemStudy study = studyProblem(caseOf(relative), entries);
    const auto rows = rowsOf(studyTable(study));
    const auto scd = std::find(rows[0].begin(), rows[0].end(), "scd");
    ASSERT_NE(scd, rows[0].end());
    const auto scdColumn = static_cast<std::size_t>(scd - rows[0].begin());
    for (const RosterEntry* entry : entries) {
        SCOPED_TRACE(entry->name);
        // The state the run ends on belongs to tn (each step advanced it by
        // h), whatever the rounding of its logged time.
        const State end = plainRunEnd(*entry, relative).x;
        const State exact = oscillatorAt(relative.tn());
        const double error = std::max(std::fabs(end[0] - exact[0]) / std::fabs(exact[0]),
                                      std::fabs(end[1] - exact[1]) / std::fabs(exact[1]));
        // Its row at the problem's step, the first of its rows.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const std::vector<std::string>& fields) { return fields[0] == entry->name; });
        ASSERT_NE(row, rows.end());
        EXPECT_NEAR(exactly((*row)[scdColumn]), -std::log10(error), 1e-9);
        // Every run of a method lands on tn and has its digits.
        const MethodStudy& method = methodIn(study, entry->name);
        for (const StudyRun& run : method.runs) {
            EXPECT_FALSE(std::isnan(run.endError)) << run.h;
        }
    }
    const std::string report = oneLine(studyReport(study));
    const std::string line = "rk4 " + fmt::format("{:.1f}", -std::log10(methodIn(study, "rk4").runs.back().endError));
    EXPECT_NE(report.find("significant correct digits at t = 10"), std::string::npos) << report;
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_NE(studyScript(study).find("set ylabel \"largest relative error max |x_i - x_true,i| / |x_true,i|"),
              std::string::npos);
}

// Where x_true ends before tn and values at tn are given, every run's error
// is its error at tn against those values; where x_true reaches tn, its
// distance from them is told.
TEST(SystemStudy, ValuesGivenAtTheEndServeWhereTheTruthEndsEarly)
{
    const State exact = oscillatorAt(10);
    // A truth that reaches only t = 5.
    NumericalTruth::SystemSetup shortSetup = systemTruthSetup(oscillator, nullptr);
    shortSetup.tn = 5;
    shortSetup.tEnd = 5;
    const auto shortTruth = std::make_shared<const NumericalTruth>(shortSetup);
    const std::vector<const RosterEntry*> entries = classicFour();
    const ProblemStudy study = studyProblem(
        caseOf(oscillator, exact, shortTruth), entries);
    EXPECT_TRUE(study.endOnly);
    for (const RosterEntry* entry : entries) {
        SCOPED_TRACE(entry->name);
        const State end = plainRunEnd(*entry, oscillator).x;
        const StudyRun& run = methodIn(study, entry->name).runs.front();
        EXPECT_TRUE(run.measured());
        EXPECT_NEAR(run.error, std::max(std::fabs(end[0] - exact[0]), std::fabs(end[1] - exact[1])),
                    1e-12 * std::max(1.0, run.error));
    }
    EXPECT_NE(oneLine(studyReport(study)).find("in the state at t = 10 against the values given there"),
              std::string::npos);
    EXPECT_NE(studyScript(study).find("at t = 10 (x_true: the values given there)"), std::string::npos);

    // Values at tn off the closed form by (1e-6, -2e-6): 2e-6 away.
    State offset = exact;
    offset[0] += 1e-6;
    offset[1] -= 2e-6;
    const TrueSolution truth(caseOf(oscillator, offset));
    EXPECT_FALSE(truth.endOnly());
    ASSERT_TRUE(truth.endReferenceDistance().has_value());
    EXPECT_NEAR(*truth.endReferenceDistance(), 2e-6, 1e-12);
    // The same for the comparison, from the case alone.
    ASSERT_TRUE(endReferenceDistance(caseOf(oscillator, offset)).has_value());
    EXPECT_NEAR(*endReferenceDistance(caseOf(oscillator, offset)), 2e-6, 1e-12);
    EXPECT_FALSE(endReferenceDistance(caseOf(oscillator, offset, shortTruth)).has_value());
    EXPECT_NE(truth.description().find("from the values given there"), std::string::npos);
}

// A system without a closed form gets a numerical truth through its state
// functions, accurate against the closed form it is not told.
TEST(SystemStudy, NumericalTruthOfASystemFromItsStateFunctions)
{
    // The oscillator's reference is withheld: NaN, as a system without a solution gives.
    class Unsolved final : public InitialValueProblem {
    public:
        std::string name() const override { return "unsolved-oscillator"; }
        std::size_t dimension() const override { return 2; }
        std::vector<std::string> variableNames() const override { return oscillator.variableNames(); }
        State start() const override { return oscillator.start(); }
        void f(const State& x, double t, State& slope) const override { oscillator.f(x, t, slope); }
        void jacobian(const State& x, double t, Jacobian& dfdx) const override { oscillator.jacobian(x, t, dfdx); }
        void reference(double, State& out) const override { out.setConstant(std::numeric_limits<double>::quiet_NaN()); }
        double t0() const override { return 0; }
        double tn() const override { return 10; }
        double dt() const override { return 0.1; }
    } unsolved;
    const TrueSolution truth(caseOf(unsolved));
    EXPECT_FALSE(truth.fromReference());
    EXPECT_TRUE(truth.description().starts_with("the problem has no solution given")) << truth.description();
    State value(2);
    double largest = 0;
    for (int i = 0; i <= 97; ++i) {
        const double t = 10.0 * i / 97;
        truth.at(t, value);
        largest = std::max(largest, stateError(value, oscillatorAt(t), ErrorMeasure::absolute));
    }
    // f in double, widened: its rounding is the truth's floor.
    EXPECT_LT(largest, 1e-13);
    EXPECT_LT(truth.estimatedError(), 1e-13);
}

} // namespace
