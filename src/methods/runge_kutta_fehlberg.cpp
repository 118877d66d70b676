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
inline void weightedSum(const State& x, const Stages& k, std::span<const Fraction> weights, int termCount, State& sum)
{
    sum = x;
#pragma GCC unroll 6
    for (int j = 0; j < termCount; ++j) {
        const Fraction& w = weights[j];
        if (w.numerator != 0) {
            sum = sum + k[j] * w.numerator / w.denominator;
        }
    }
}

} // namespace

std::string RungeKuttaFehlberg45::logName() const { return "rk45_" + numberText(tolerance); }

void RungeKuttaFehlberg45::integrate()
{
    double h = dt;
    while (!integrateAttempt(h)) {
        ++summary.rejectedSteps;
        h = h * 0.5;
        // No shorter sub-step can advance t (a tolerance of 0 is never met):
        // leave t as it is, and the run stops with a message.
        if (t + h == t) {
            return;
        }
    }
    t = t + h;
}

bool RungeKuttaFehlberg45::integrateAttempt(double h)
{
    // Each k is h times f (in that order), each stage time t + h · numerator / denominator.
    dxdt(x, t, k[0]);
    k[0] = h * k[0];
#pragma GCC unroll 6
    for (int stage = 1; stage < stageCount; ++stage) {
        const Fraction& c = nodes[stage];
        weightedSum(x, k, couplings[stage], stage, stageX);
        dxdt(stageX, t + h * c.numerator / c.denominator, k[stage]);
        k[stage] = h * k[stage];
    }
    weightedSum(x, k, fifthOrderWeights, stageCount, x5);
    weightedSum(x, k, fourthOrderWeights, stageCount, x4);
    // The largest difference over the variables (NaN where one is NaN).
    const double errorEstimate = largestMagnitude(x5 - x4);
    // Written so that a NaN estimate is accepted: the ordered comparison is false.
    if (errorEstimate >= std::fabs(tolerance)) {
        return false;
    }
    x = x5;
    return true;
}
