// The comparison of a system, on the compiled systems with closed forms: its
// table, its logs, and the charts gnuplot draws from them.
#include "charts/gnuplot.hpp"
#include "charts/png_check.hpp"
#include "comparison/plot_script.hpp"
#include "comparison/summary.hpp"
#include "comparison/test.hpp"
#include "methods/roster.hpp"
#include "problems/linear_systems.hpp"
#include "integration/run_logs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) {
        row.push_back(field);
    }
    return row;
}

std::vector<std::string> fieldsOfRow(const std::string& table, const std::string& method)
{
    for (const std::string& line : linesOf(table)) {
        const auto row = fieldsOf(line);
        if (!row.empty() && row.front() == method) {
            return row;
        }
    }
    return {};
}

// What a comparison's finish wrote on each stream.
struct Finished {
    bool complete;
    std::string output;
    std::string error;
};

std::string contentsOf(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
}

Finished finish(::Test& test)
{
    std::FILE* output = std::tmpfile();
    std::FILE* error = std::tmpfile();
    Console console(true, {output, error});
    const bool complete = test.finish(console);
    console.release();
    return {complete, contentsOf(output), contentsOf(error)};
}

bool gnuplotInstalled()
{
    return std::system("command -v gnuplot >/dev/null") == 0;
}

// The columns of a system's table, as the heading row names them, with
// Radau's complex decompositions and the Newton codes' two (every production
// family runs here, radau5 and cvode-bdf among them).
enum Column {
    method, steps, rejected, fEvals, dfdxEvals, dfdtEvals, lu, complexLu, newtonIterations, newtonFailures, unsolved,
    lastT, endError, largest, vsEnd
};

// Every method of the roster runs on a system to its end, and each count of
// its row is what the system itself counted: f and whole Jacobians, and one
// LU decomposition per Jacobian (a Newton iteration decomposes I - w·J once,
// a Rosenbrock attempt its matrix once). Against values given for t_end, a
// run with a state there shows its error (the closed form's, offset by 0.5 in
// v: 0.5 within the run's error).
TEST(SystemComparison, TableCountsWhatTheSystemCountedAndMeasuresTheEnd)
{
    if (!gnuplotInstalled()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    const ForcedOscillator oscillator;
    const CountedSystem counted(oscillator, ErrorMeasure::absolute);
    State atEnd(2);
    oscillator.reference(oscillator.tn(), atEnd);
    ProblemCase problemCase;
    problemCase.problem = &counted;
    problemCase.endReference = atEnd + State::Unit(2, 1) * 0.5;
    ScratchDirectory scratch;
    ::Test test(problemCase, selectMethods({}, true), ChartStyle::readable);
    std::vector<long> fCalls, jacobianCalls, dfdtCalls;
    for (std::size_t part = 0; part < test.partCount(); ++part) {
        const long f = counted.fCalls, jacobians = counted.jacobianCalls, dfdts = counted.dfdtCalls;
        test.runPart(part, true);
        fCalls.push_back(counted.fCalls - f);
        jacobianCalls.push_back(counted.jacobianCalls - jacobians);
        dfdtCalls.push_back(counted.dfdtCalls - dfdts);
    }
    const Finished finished = finish(test);
    EXPECT_TRUE(finished.complete);
    EXPECT_EQ(finished.error, "");
    const std::string& table = finished.output;
    const auto lines = linesOf(table);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "forced-oscillator: y, v = (1, 0) at t = 0, t to 10, step 0.1; error absolute; charts "
                        "plot-forced-oscillator.png, plot-forced-oscillator-err.png, "
                        "plot-forced-oscillator-phase.png");
    EXPECT_EQ(fieldsOf(lines[1]),
              (std::vector<std::string>{"method", "steps", "rejected", "f", "evals", "df/dx", "evals", "df/dt", "evals",
                                        "LU", "complex", "LU", "Newton", "its", "failed", "unsolved", "last", "t",
                                        "error", "at", "end", "largest", "error", "vs", "end", "values"}));
    EXPECT_NE(oneLine(table).find("errors are the largest absolute error over the variables"), std::string::npos)
        << table;

    const auto entries = selectMethods({}, true);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RosterEntry& entry = *entries[i];
        const std::string name = entry.logName();
        SCOPED_TRACE(name);
        const auto row = fieldsOfRow(table, name);
        ASSERT_EQ(row.size(), 15u) << table;
        // A line under the rows, for a run that ended early, would start with the name too.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.starts_with("  " + name + " "); }),
                  1)
            << table;
        EXPECT_GE(std::strtod(row[lastT].c_str(), nullptr), oscillator.tn());
        EXPECT_EQ(row[fEvals], std::to_string(fCalls[i]));
        EXPECT_EQ(row[dfdxEvals], entry.capabilities.needs.dfdx ? std::to_string(jacobianCalls[i]) : "-");
        EXPECT_EQ(row[dfdtEvals], entry.capabilities.needs.dfdt ? std::to_string(dfdtCalls[i]) : "-");
        // Newton's methods and Rosenbrock's decompose once per Jacobian;
        // SUNDIALS' codes and Radau keep a Jacobian for several decompositions.
        const bool keepsJacobians = name.starts_with("cvode-bdf_") || name.starts_with("arkode-ark436l2sa_") ||
                                    name.starts_with("radau5_");
        if (keepsJacobians) {
            EXPECT_GE(std::stol(row[lu]), jacobianCalls[i]);
        } else {
            EXPECT_EQ(row[lu], entry.capabilities.needs.dfdx ? std::to_string(jacobianCalls[i]) : "-");
        }
        EXPECT_EQ(row[newtonIterations] == "-", !entry.capabilities.countsNewton);
        EXPECT_EQ(row[complexLu] == "-", !entry.capabilities.decomposesComplex);
        if (entry.capabilities.needs.dfdx) {
            EXPECT_GT(jacobianCalls[i], 0);
        }
        if (entry.production()) {
            EXPECT_EQ(std::strtod(row[lastT].c_str(), nullptr), oscillator.tn());
            const double run = std::strtod(row[endError].c_str(), nullptr);
            ASSERT_LT(run, 1e-3);
            EXPECT_NEAR(std::strtod(row[vsEnd].c_str(), nullptr), 0.5, run + 0.0025) << row[vsEnd];
        } else {
            // A fixed-step run ends one step past t_end, but its 100 steps
            // of 0.1 reach 10 to rounding: that state is held to the values,
            // within its largest error ("<..." for the reference reads as 0).
            EXPECT_GT(std::strtod(row[lastT].c_str(), nullptr), oscillator.tn());
            const char* largestText = row[largest].c_str();
            const double bound = std::strtod(largestText[0] == '<' ? largestText + 1 : largestText, nullptr);
            EXPECT_NEAR(std::strtod(row[vsEnd].c_str(), nullptr), 0.5, bound + 0.0025) << row[vsEnd];
        }
    }
    EXPECT_NE(oneLine(table).find("vs end values: the error against the values given for t = 10"), std::string::npos)
        << table;
}

// Against the closed form itself as the values at t_end, a run that lands
// there shows exactly its error at the end.
TEST(SystemComparison, EndValuesOfTheClosedFormGiveTheErrorAtTheEnd)
{
    const ForcedOscillator oscillator;
    State atEnd(2);
    oscillator.reference(oscillator.tn(), atEnd);
    ScratchDirectory scratch;
    ProblemCase problemCase;
    problemCase.problem = &oscillator;
    problemCase.endReference = atEnd;
    std::vector<const RosterEntry*> chosen;
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.production()) {
            chosen.push_back(&entry);
        }
    }
    Roster steppers = makeRoster(chosen);
    std::vector<MethodRun> methods;
    for (auto& stepper : steppers) {
        methods.push_back(comparedRun(*stepper, oscillator));
    }
    const std::string table = summaryTable(oscillator, methods, {}, nullptr, false, &atEnd);
    for (const MethodRun& method : methods) {
        SCOPED_TRACE(method.name);
        const auto row = fieldsOfRow(table, method.name);
        ASSERT_EQ(row.size(), 15u) << table;
        EXPECT_EQ(row[vsEnd], row[endError]);
        EXPECT_NE(row[vsEnd], "-");
    }
}

// A system's logs: each value log line holds t and every variable in a form
// that reads back to the run's state exactly; each error log line holds t,
// the state's error as the problem measures it, and each variable's
// absolute error, all against the closed form.
TEST(SystemComparison, LogsReadBackToTheRunsStatesAndTheirErrors)
{
    const ForcedOscillator oscillator;
    const StiffLinearSystem stiff(-50);
    struct Case {
        const InitialValueProblem* system;
        ErrorMeasure measure;
        const char* method;
    };
    const Case cases[] = {
        {&oscillator, ErrorMeasure::absolute, "rk4"},
        {&oscillator, ErrorMeasure::relative, "dopri5"},
        {&stiff, ErrorMeasure::relative, "trapezoid-newton-1e-50"},
        {&stiff, ErrorMeasure::absolute, "rosenbrock4"},
    };
    ScratchDirectory scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " on " + c.system->name());
        const CountedSystem problem(*c.system, c.measure);
        const auto entries = selectMethods(std::vector<std::string>{c.method});
        ASSERT_EQ(entries.size(), 2u);
        auto method = entries[1]->instance();
        std::vector<std::pair<double, State>> states;
        ObserverFunction record([&](double t, const State& x) { states.emplace_back(t, x); });
        RunSummary summary;
        ErrorMeter meter(problem, summary);
        LogWriter logs(problem, method->name(), meter);
        StepReports none(StepReports::Destination::nowhere);
        drive(*method, problem, summary, {&meter, &logs, &record}, &none);
        logs.close();
        const auto values = readLines(valueLogFile(method->name(), problem.name()));
        const auto errors = readLines(errorLogFile(method->name(), problem.name()));
        ASSERT_EQ(values.size(), states.size());
        ASSERT_EQ(errors.size(), states.size());
        ASSERT_GT(states.size(), 10u);
        for (std::size_t line = 0; line < states.size(); ++line) {
            const auto valueFields = fieldsOf(values[line]);
            const auto errorFields = fieldsOf(errors[line]);
            ASSERT_EQ(valueFields.size(), 3u) << values[line];
            ASSERT_EQ(errorFields.size(), 4u) << errors[line];
            const double t = std::strtod(valueFields[0].c_str(), nullptr);
            State x(2);
            x << std::strtod(valueFields[1].c_str(), nullptr), std::strtod(valueFields[2].c_str(), nullptr);
            ASSERT_EQ(t, states[line].first) << values[line];
            ASSERT_EQ(x, states[line].second) << values[line];
            State truth(2);
            c.system->reference(t, truth);
            ASSERT_EQ(std::strtod(errorFields[0].c_str(), nullptr), t);
            ASSERT_EQ(std::strtod(errorFields[1].c_str(), nullptr), stateError(x, truth, c.measure)) << errors[line];
            ASSERT_EQ(std::strtod(errorFields[2].c_str(), nullptr), std::fabs(x[0] - truth[0])) << errors[line];
            ASSERT_EQ(std::strtod(errorFields[3].c_str(), nullptr), std::fabs(x[1] - truth[1])) << errors[line];
        }
    }
}

// gnuplot draws a system's three charts from the script without a word: the
// values one panel per variable, the errors, the phase plane; on a time axis
// wide enough to be logarithmic too, where t = 0 is left out.
TEST(SystemComparison, GnuplotDrawsTheThreeChartsWithoutAWord)
{
    if (!gnuplotInstalled()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    const ForcedOscillator oscillator;
    const StiffLinearSystem stiff;
    std::vector<const RosterEntry*> adaptive;
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.production()) {
            adaptive.push_back(&entry);
        }
    }
    struct Case {
        const char* what;
        const InitialValueProblem* system;
        ErrorMeasure measure;
        std::optional<double> step;
        std::vector<const RosterEntry*> methods;
        bool logTime;
    };
    const Case cases[] = {
        {"every method", &oscillator, ErrorMeasure::absolute, std::nullopt, selectMethods({}, true), false},
        {"stiff, relative errors", &stiff, ErrorMeasure::relative, std::nullopt, selectMethods({}, true), false},
        {"a million steps of dt: a log time axis", &stiff, ErrorMeasure::relative, 1e-6, adaptive, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        const CountedSystem problem(*c.system, c.measure, c.step);
        ASSERT_EQ(logTimeAxis(problem), c.logTime);
        ProblemCase problemCase;
        problemCase.problem = &problem;
        problemCase.phase = std::array<std::size_t, 2>{1, 0};
        ::Test test(problemCase, c.methods, ChartStyle::readable);
        // The phase chart is among the files whose names a run checks for clashes.
        EXPECT_EQ(test.outputNames().back(), comparisonFiles(problem.name()).phaseChart);
        for (std::size_t part = 0; part < test.partCount(); ++part) {
            test.runPart(part, true);
        }
        const Finished finished = finish(test);
        EXPECT_TRUE(finished.complete);
        EXPECT_EQ(finished.error, "");
        const ComparisonFiles files = comparisonFiles(problem.name());
        for (const std::string& chart : {files.valueChart, files.errorChart, files.phaseChart}) {
            EXPECT_TRUE(isCompletePng(chart, chartWidth, chartHeight)) << chart;
        }
        const std::string script = readFile(files.script);
        const std::string name = problem.name();
        const std::string time = c.logTime ? "($1 > 0 ? $1 : NaN)" : "1";
        // A panel per variable; the phase plane as asked, the second variable across.
        const auto names = problem.variableNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_NE(script.find("set ylabel \"" + names[i] + "\"\nset xlabel"), std::string::npos) << script;
            EXPECT_NE(script.find("_" + name + ".log\" using " + time + ":" + std::to_string(i + 2) + " "),
                      std::string::npos)
                << script;
        }
        EXPECT_NE(script.find("set xlabel \"" + names[1] + "\"\nset ylabel \"" + names[0] + "\""), std::string::npos);
        EXPECT_NE(script.find(".log\" using 3:2 "), std::string::npos) << script;
        EXPECT_EQ(script.find("(relative)") != std::string::npos, c.measure == ErrorMeasure::relative) << script;
        EXPECT_EQ(script.find("set logscale x\n") != std::string::npos, c.logTime) << script;
    }
}

} // namespace

namespace {

// The compiled systems' derivatives are those of their f: ∂f/∂x and ∂f/∂t
// against central differences of f (f is linear in x, and smooth in t, so
// the differences agree to rounding). A wrong ∂f/∂t cost rosenbrock4 twenty
// times its steps on stiff-linear, unseen by any run that merely ended.
TEST(CompiledSystems, DerivativesAreThoseOfF)
{
    const ForcedOscillator oscillator;
    const StiffLinearSystem stiff;
    const InitialValueProblem* systems[] = {&oscillator, &stiff};
    for (const InitialValueProblem* system : systems) {
        SCOPED_TRACE(system->name());
        for (const double t : {0.0, 0.7, 2.5}) {
            State x = system->start();
            x[0] += 0.3;
            Jacobian dfdx(2, 2);
            system->jacobian(x, t, dfdx);
            State dfdt(2);
            system->timeDerivative(x, t, dfdt);
            State above(2), below(2);
            const double h = 1e-5;
            system->f(x, t + h, above);
            system->f(x, t - h, below);
            const State difference = (above - below) / (2 * h);
            EXPECT_NEAR(dfdt[0], difference[0], 1e-6 * (1 + std::fabs(difference[0])));
            EXPECT_NEAR(dfdt[1], difference[1], 1e-6 * (1 + std::fabs(difference[1])));
            for (Eigen::Index j = 0; j < 2; ++j) {
                State shifted = x;
                shifted[j] += 1;
                system->f(shifted, t, above);
                system->f(x, t, below);
                EXPECT_NEAR(dfdx(0, j), above[0] - below[0], 1e-9 * (1 + std::fabs(dfdx(0, j))));
                EXPECT_NEAR(dfdx(1, j), above[1] - below[1], 1e-9 * (1 + std::fabs(dfdx(1, j))));
            }
        }
    }
}

} // namespace

namespace {

// y' = -y, declared as a system of one named variable.
class Decay final : public InitialValueProblem {
public:
    std::string name() const override { return "decay"; }
    std::size_t dimension() const override { return 1; }
    std::vector<std::string> variableNames() const override { return {"y"}; }
    State start() const override { return scalarState(1); }
    void f(const State& x, double, State& slope) const override { slope[0] = -x[0]; }
    void jacobian(const State&, double, Jacobian& dfdx) const override { dfdx(0, 0) = -1; }
    void timeDerivative(const State&, double, State& out) const override { out[0] = 0; }
    void reference(double t, State& out) const override { out[0] = std::exp(-t); }
    ErrorMeasure errorMeasure() const override { return ErrorMeasure::relative; }
    double t0() const override { return 0; }
    double tn() const override { return 1; }
    double dt() const override { return 0.25; }
};

// The heading names the start state, the error measure and each chart, or
// that it is missing; a system of one variable has no phase plane.
TEST(SystemComparison, HeadingNamesTheStartStateTheMeasureAndTheCharts)
{
    const ForcedOscillator oscillator;
    const CountedSystem relative(oscillator, ErrorMeasure::relative);
    const Decay decay;
    struct Case {
        const InitialValueProblem* problem;
        ChartsDrawn drawn;
        const char* heading;
    };
    const Case cases[] = {
        {&relative, {}, "forced-oscillator: y, v = (1, 0) at t = 0, t to 10, step 0.1; error relative; charts "
                        "plot-forced-oscillator.png, plot-forced-oscillator-err.png, plot-forced-oscillator-phase.png"},
        {&oscillator, {true, true, false}, "forced-oscillator: y, v = (1, 0) at t = 0, t to 10, step 0.1; error "
                                           "absolute; charts plot-forced-oscillator.png, "
                                           "plot-forced-oscillator-err.png, phase chart missing"},
        {&oscillator, {false, true, true}, "forced-oscillator: y, v = (1, 0) at t = 0, t to 10, step 0.1; error "
                                           "absolute; charts value chart missing, plot-forced-oscillator-err.png, "
                                           "plot-forced-oscillator-phase.png"},
        {&decay, {}, "decay: y = 1 at t = 0, t to 1, step 0.25; error relative; charts plot-decay.png, "
                     "plot-decay-err.png"},
    };
    const std::vector<MethodRun> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(linesOf(summaryTable(*c.problem, none, c.drawn)).front(), c.heading);
        const auto charts = comparisonCharts(*c.problem);
        EXPECT_EQ(charts.size(), c.problem->dimension() > 1 ? 3u : 2u);
    }
}

} // namespace

namespace {

// Every method of the roster runs on a system of one variable to its end:
// the methods that use the problem's own solver iterate on its state
// functions, as it has no scalar f. Their last state, five steps of 1/4
// from 1 (the fifth past t = 1), is backward Euler's (1 + 1/4)^-5 and the
// trapezoidal rule's ((1 - 1/8) / (1 + 1/8))^5, to the iteration's tolerance.
TEST(SystemComparison, EveryMethodRunsOnASystemOfOneVariable)
{
    const Decay decay;
    ScratchDirectory scratch;
    for (const RosterEntry* entry : selectMethods({}, true)) {
        SCOPED_TRACE(entry->name);
        auto method = entry->instance();
        Ran ran;
        EXPECT_NO_THROW(ran = runWithLogs(*method, decay, StepReports::Destination::nowhere));
        EXPECT_FALSE(ran.summary.stop.has_value());
        EXPECT_GE(ran.t, decay.tn());
        if (std::string(entry->name) == "backward-euler-implicit" || std::string(entry->name) == "trapezoid-implicit") {
            const double factor = std::string(entry->name) == "backward-euler-implicit" ? 1 / 1.25 : 0.875 / 1.125;
            EXPECT_NEAR(ran.x[0], std::pow(factor, 5), 1e-8);
        }
    }
}

} // namespace
