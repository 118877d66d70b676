#include "methods/runge_kutta_fehlberg.hpp"

#include "base/number_text.hpp"

#include <cmath>
#include <span>

namespace {

using Fraction = RungeKuttaFehlberg45::Fraction;
using Stages = std::array<State, RungeKuttaFehlberg45::stageCount>;

// x plus the weighted k, added from left to right, each term k · numerator
// divided by its denominator; zero weights add nothing (an infinite k times 0
// would be NaN). This order of arithmetic fixes the rk45 logs' last bits.
// Written element by element on the raw numbers: this is the hottest loop of
// the study, and each element's sum is the same whatever the loop order.
inline void weightedSum(const State& x, const Stages& k, std::span<const Fraction> weights, int termCount, State& sum)
{
    const Eigen::Index n = x.size();
    sum.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        double value = x[i];
#pragma GCC unroll 6
        for (int j = 0; j < termCount; ++j) {
            const Fraction& w = weights[j];
            if (w.numerator != 0) {
                value = value + k[j][i] * w.numerator / w.denominator;
            }
        }
        sum[i] = value;
    }
}

} // namespace

std::string RungeKuttaFehlberg45::name() const { return "rk45_" + numberText(tolerance); }

void RungeKuttaFehlberg45::begin(Evaluator& evaluator, const State&, double, double firstStep, double)
{
    use(evaluator);
    fullStep = firstStep;
}

Attempt RungeKuttaFehlberg45::attempt(const State& x, double t, double h, State& next)
{
    // Each k is h times f (in that order), each stage time t + h · numerator / denominator.
    // k = h · f, element by element (the study's hottest loop, as above).
    const auto timesStep = [h](State& slope) {
        for (Eigen::Index i = 0; i < slope.size(); ++i) {
            slope[i] = h * slope[i];
        }
    };
    evaluator().f(x, t, k[0]);
    timesStep(k[0]);
#pragma GCC unroll 6
    for (int stage = 1; stage < stageCount; ++stage) {
        const Fraction& c = nodes[stage];
        weightedSum(x, k, couplings[stage], stage, stageX);
        evaluator().f(stageX, t + h * c.numerator / c.denominator, k[stage]);
        timesStep(k[stage]);
    }
    weightedSum(x, k, fifthOrderWeights, stageCount, next);
    weightedSum(x, k, fourthOrderWeights, stageCount, x4);
    // The largest difference over the variables (NaN where one is NaN).
    const double errorEstimate = largestMagnitude(next - x4);
    // Written so that a NaN estimate is accepted: the ordered comparison is false.
    if (errorEstimate >= std::fabs(tolerance)) {
        return {false, t, h * 0.5, errorEstimate};
    }
    return {true, t + h, fullStep, errorEstimate};
}
