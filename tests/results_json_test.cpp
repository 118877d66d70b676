#include "methods/roster.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

const ProblemCase& builtin(const std::string& name)
{
    for (const ProblemCase& problem : builtinProblems()) {
        if (problem.problem->name() == name) {
            return problem;
        }
    }
    throw std::runtime_error("no built-in " + name);
}

// A number of results.json, where null stands for what is not finite or not measured.
double numberOr(const Json& value, double otherwise)
{
    return value.is_null() ? otherwise : value.get<double>();
}

// The fewest evaluations of f of a measured run whose error is below bound,
// and its method: found in the file's runs themselves.
std::pair<long, std::string> fewestBelow(const Json& problem, double bound)
{
    std::pair<long, std::string> best{-1, ""};
    for (const Json& method : problem["methods"]) {
        for (const Json& run : method["runs"]) {
            const long evaluations = run["f_evaluations"].get<long>();
            if (run["error_status"] == "measured" && !run["error"].is_null() && run["error"].get<double>() < bound &&
                evaluations > 0 && (best.first < 0 || evaluations < best.first)) {
                best = {evaluations, method["name"].get<std::string>()};
            }
        }
    }
    return best;
}

// The program's results.json with these arguments, run in folder on one job
// (its logs stay there), after checking that two jobs write the same file.
std::string resultsWithOneJobAndTwo(std::vector<std::string> arguments, const std::filesystem::path& folder)
{
    TemporaryDirectory fake;
    Invocation invocation;
    invocation.searchPath = installFakeGnuplot(fake.path());
    invocation.arguments = std::move(arguments);
    invocation.arguments.insert(invocation.arguments.end(), {"--jobs", "1"});
    EXPECT_EQ(runProgram(folder, invocation).exitStatus, 0);
    ScratchDirectory two;
    invocation.arguments.back() = "2";
    EXPECT_EQ(runProgram(two.path(), invocation).exitStatus, 0);
    const std::string text = readFile(folder / "results.json");
    EXPECT_TRUE(text == readFile(two.path() / "results.json"));
    return text;
}

} // namespace

// The study's results.json holds the model's numbers, every run of every
// problem in the order given, the same with one job or two; its cheapest runs
// are those its own runs show; untimed, no run has seconds.
TEST(ResultsJson, TheStudysFileHoldsTheModelAndReadsBack)
{
    const std::vector<std::string> names = {"exp_-15", "sine"};
    const std::vector<std::string> arguments = {"--convergence", "-p", "exp_-15", "-p", "sine", "--no-timing"};
    ScratchDirectory one;
    const std::string text = resultsWithOneJobAndTwo(arguments, one.path());

    const Json results = Json::parse(text);
    EXPECT_EQ(results["format"], "compare-integrators results");
    EXPECT_EQ(results["version"], 1);
    EXPECT_EQ(results["kind"], "study");
    ASSERT_EQ(results["problems"].size(), names.size());
    const auto entries = studiedEntries(selectMethods({}, true));
    for (std::size_t p = 0; p < names.size(); ++p) {
        SCOPED_TRACE(names[p]);
        const Json& problem = results["problems"][p];
        const ProblemStudy study = studyProblem(builtin(names[p]), entries, 1, false);
        EXPECT_EQ(problem["name"], study.name);
        EXPECT_EQ(problem["t_end"].get<double>(), study.tn);
        EXPECT_EQ(problem["dt"].get<double>(), study.dt);
        EXPECT_FALSE(problem["timed"].get<bool>());
        EXPECT_EQ(problem["truth"]["description"], study.truth);
        ASSERT_EQ(problem["methods"].size(), study.methods.size());
        for (std::size_t m = 0; m < study.methods.size(); ++m) {
            const MethodStudy& method = study.methods[m];
            const Json& written = problem["methods"][m];
            SCOPED_TRACE(method.name);
            EXPECT_EQ(written["name"], method.name);
            EXPECT_EQ(written["observed_order"].is_null(), !method.order.slope);
            if (method.order.slope) {
                EXPECT_EQ(written["observed_order"]["order"].get<double>(), *method.order.slope);
            }
            ASSERT_EQ(written["runs"].size(), method.runs.size());
            for (std::size_t r = 0; r < method.runs.size(); ++r) {
                const StudyRun& run = method.runs[r];
                const Json& row = written["runs"][r];
                EXPECT_EQ(row["f_evaluations"].get<long>(), run.fEvaluations);
                EXPECT_EQ(row["steps"].get<long>(), run.steps);
                EXPECT_EQ(row["lu_decompositions"].get<long>(), run.luDecompositions);
                // Doubles round-trip: the file's error is the model's to the bit.
                if (run.measured() && std::isfinite(run.error)) {
                    EXPECT_EQ(row["error"].get<double>(), run.error);
                } else {
                    EXPECT_TRUE(row["error"].is_null());
                }
                EXPECT_EQ(method.stepping == Stepping::fixed ? row["h"].get<double>() : numberOr(row["rtol"], 0),
                          method.stepping == Stepping::fixed ? run.h : run.tolerance.value_or(0));
                EXPECT_TRUE(row["seconds"].is_null());
            }
        }
        // Each cheapest run is the one the file's runs show, and the list
        // ends at the first error no run reaches.
        std::size_t decade = 1;
        for (const Json& cheapest : problem["cheapest"]) {
            const double bound = std::pow(10.0, -static_cast<double>(decade));
            EXPECT_EQ(cheapest["error_below"].get<double>(), bound);
            const auto fewest = fewestBelow(problem, bound);
            EXPECT_EQ(cheapest["f_evaluations"].get<long>(), fewest.first) << bound;
            EXPECT_EQ(cheapest["method"], fewest.second) << bound;
            ++decade;
        }
        EXPECT_EQ(fewestBelow(problem, std::pow(10.0, -static_cast<double>(decade))).first, -1);
        EXPECT_GE(decade, 9u);  // both problems are solved below 1e-8 by some run
    }

    // The documented one line answers which method reached 1e-8 cheapest.
    const std::string oneLine =
        "cd '" + one.path().string() +
        "' && python3 -c \"import json; p = json.load(open('results.json'))['problems'][1]; print(min((r['f_evaluations'], "
        "m['name']) for m in p['methods'] for r in m['runs'] if r['error'] is not None and r['error'] < 1e-8 and "
        "r['f_evaluations'] > 0))\" > answer.txt";
    ASSERT_EQ(std::system(oneLine.c_str()), 0);
    const auto sine = fewestBelow(results["problems"][1], 1e-8);
    EXPECT_EQ(readFile(one.path() / "answer.txt"),
              "(" + std::to_string(sine.first) + ", '" + sine.second + "')\n");
}

// A timed study gives every run its seconds.
TEST(ResultsJson, ATimedStudyGivesEveryRunItsSeconds)
{
    ScratchDirectory run;
    TemporaryDirectory fake;
    ASSERT_EQ(runProgram(run.path(), installFakeGnuplot(fake.path()), {"--convergence", "-p", "exp_-15"}).exitStatus,
              0);
    const Json results = Json::parse(readFile(run.path() / "results.json"));
    const Json& problem = results["problems"][0];
    EXPECT_TRUE(problem["timed"].get<bool>());
    for (const Json& method : problem["methods"]) {
        for (const Json& row : method["runs"]) {
            ASSERT_TRUE(row["seconds"].is_number()) << method["name"];
            EXPECT_GT(row["seconds"].get<double>(), 0) << method["name"];
        }
    }
}

// A comparison's results.json (not the plain run's: that writes its files
// alone) holds each run's errors as its logs show them against sin t, the
// solution it is not told: the error of the last logged state and the
// largest over the error log; the same with one job or two.
TEST(ResultsJson, TheComparisonsFileHoldsEachRunsErrorsAsItsLogsShowThem)
{
    ScratchDirectory one;
    const std::string text = resultsWithOneJobAndTwo(
        {"-p", "sine", "-m", "rk4", "-m", "backward-euler-newton-1e-50", "-m", "dopri5"}, one.path());

    const Json results = Json::parse(text);
    EXPECT_EQ(results["kind"], "comparison");
    ASSERT_EQ(results["problems"].size(), 1u);
    const Json& sine = results["problems"][0];
    EXPECT_TRUE(sine["truth"].is_null());
    std::vector<std::string> names;
    for (const Json& run : sine["runs"]) {
        const std::string name = run["name"];
        names.push_back(name);
        SCOPED_TRACE(name);
        const auto values = readLines(one.path() / run["value_log"].get<std::string>());
        const auto errors = readLines(one.path() / run["error_log"].get<std::string>());
        ASSERT_EQ(values.size(), static_cast<std::size_t>(run["steps"].get<long>()) + 1);
        const LogLine last = parseLogLine(values.back());
        EXPECT_EQ(run["last_t"].get<double>(), last.first);
        EXPECT_EQ(run["last_error"].get<double>(), std::fabs(last.second - std::sin(last.first)));
        double largest = 0;
        for (std::size_t i = 1; i < errors.size(); ++i) {
            largest = std::max(largest, parseLogLine(errors[i]).second);
        }
        EXPECT_EQ(run["largest_error"].get<double>(), largest);
        const bool production = name.starts_with("dopri5");
        EXPECT_EQ(run["rtol"].is_null(), !production);
        if (production) {
            EXPECT_EQ(run["rtol"].get<double>(), 1e-6);
            EXPECT_EQ(run["atol"].get<double>(), 1e-6);
        } else if (run["stepping"] == "fixed") {
            EXPECT_EQ(run["h"].get<double>(), sine["dt"].get<double>());
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"target", "rk4", "backward-euler-newton-1e-50", "dopri5_1e-06"}));
    EXPECT_EQ(sine["runs"][0]["stepping"], "reference");
    EXPECT_EQ(sine["runs"][1]["stepping"], "fixed");
    EXPECT_EQ(sine["runs"][3]["stepping"], "adaptive");
}
