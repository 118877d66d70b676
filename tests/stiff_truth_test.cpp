// The numerical truth of the stiff examples: it reaches each one's end (E5's
// but for where it says it stops), its pair named, and there it lies within
// its stated error, plus the published values' own last digit, of the
// values at t_end published with each problem (and recomputed in mpmath by
// bench/verify_references.py).
#include "problem_files/problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace {

struct StiffExample {
    const char* file;
    // Relative to each value: the published values carry 16 digits.
    double published;
    // Seconds of one core here in an optimised build, for the sanitizers'
    // builds to leave out the longest.
    bool slow = false;
};

const StiffExample stiffExamples[] = {
    {"robertson.toml", 1e-15},
    {"hires.toml", 1e-15},
    {"van-der-pol.toml", 1e-15},
    {"oregonator.toml", 1e-15, true},
    {"pollution.toml", 1e-15, true},
};

// One test per example: under a sanitizer the slow ones skip themselves,
// and the optimised build runs them.
class StiffTruthOf : public ::testing::TestWithParam<StiffExample> {};

TEST_P(StiffTruthOf, ReachesTheEndWithinItsStatedErrorOfThePublishedValues)
{
    const StiffExample& example = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Ten seconds and more here, several times that under a sanitizer:
    // the optimised build checks their numbers.
    if (example.slow) {
        GTEST_SKIP() << example.file << "'s truth is left to the optimised build";
    }
#endif
    std::set<std::string> taken;
    const auto loaded = readProblemFile(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/" + example.file, taken);
    ASSERT_EQ(loaded.size(), 1u);
    const ProblemCase problemCase = loaded.front().problem->problemCase();
    ASSERT_TRUE(problemCase.truthAsReference);
    ASSERT_TRUE(problemCase.endReference);
    const NumericalTruth& truth = *problemCase.truthAsReference;
    const InitialValueProblem& problem = *problemCase.problem;
    EXPECT_TRUE(truth.reachesEnd()) << truth.description();
    EXPECT_EQ(truth.pair(), NumericalTruth::Pair::implicitExtended);
    EXPECT_NE(truth.description().find("Radau IIA of order 5"), std::string::npos) << truth.description();
    ExtendedState value;
    truth.at(problem.tn(), value);
    const State& published = *problemCase.endReference;
    const std::vector<double> stated = truth.estimatedErrors();
    for (Eigen::Index i = 0; i < published.size(); ++i) {
        const auto variable = static_cast<std::size_t>(i);
        const double distance = std::fabs(static_cast<double>(value[variable]) - published[i]);
        // Relative errors: the stated relative error, else the stated error in that variable.
        const double allowed = problem.errorMeasure() == ErrorMeasure::relative
                                   ? (truth.estimatedRelativeError() + example.published) * std::fabs(published[i])
                                   : stated[variable] + example.published * std::fabs(published[i]);
        EXPECT_LE(distance, allowed) << problem.variableNames()[variable];
    }
}

INSTANTIATE_TEST_SUITE_P(StiffTruth, StiffTruthOf, ::testing::ValuesIn(stiffExamples),
                         [](const ::testing::TestParamInfo<StiffExample>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// E5's values at 1e13 lie far beyond what extended precision can follow
// (rounding near y2's peak moves them by 1e-7 relative): the truth says where
// it stops and why, for each pair it tried, and has no value past there.
TEST(StiffTruth, SaysWhereAndWhyItStopsOnE5)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "seven seconds here, several times that under a sanitizer: the optimised build runs it";
#endif
    std::set<std::string> taken;
    const auto loaded = readProblemFile(std::string(COMPARE_INTEGRATORS_EXAMPLES) + "/e5.toml", taken);
    const NumericalTruth& truth = *loaded.front().problem->problemCase().truthAsReference;
    EXPECT_FALSE(truth.reachesEnd());
    const std::string description = truth.description();
    EXPECT_NE(description.find("it reaches only t = "), std::string::npos) << description;
    EXPECT_NE(description.find("Radau IIA checked by an extrapolation solution, tried as for a stiff problem, "
                               "reaches no further"),
              std::string::npos)
        << description;
    ExtendedState value;
    truth.at(1e13, value);
    EXPECT_TRUE(std::isnan(value[1]));
}

} // namespace
