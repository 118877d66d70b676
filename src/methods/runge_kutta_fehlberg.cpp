#include "methods/runge_kutta_fehlberg.hpp"

#include "base/number_text.hpp"

#include <cmath>
#include <span>

namespace {

using Fraction = RungeKuttaFehlberg45::Fraction;
using Stages = std::array<double, RungeKuttaFehlberg45::stageCount>;

// x plus the weighted k, added from left to right, each term k · numerator
// divided by its denominator; zero weights add nothing (an infinite k times 0
// would be NaN). This order of arithmetic fixes the rk45 logs' last bits.
inline double weightedSum(double x, const Stages& k, std::span<const Fraction> weights, int termCount)
{
    double sum = x;
#pragma GCC unroll 6
    for (int j = 0; j < termCount; ++j) {
        const Fraction& w = weights[j];
        if (w.numerator != 0) {
            sum = sum + k[j] * w.numerator / w.denominator;
        }
    }
    return sum;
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
    Stages k{};
    k[0] = h * dxdt(x, t);
#pragma GCC unroll 6
    for (int stage = 1; stage < stageCount; ++stage) {
        const Fraction& c = nodes[stage];
        const double stageX = weightedSum(x, k, couplings[stage], stage);
        k[stage] = h * dxdt(stageX, t + h * c.numerator / c.denominator);
    }
    const double x5 = weightedSum(x, k, fifthOrderWeights, stageCount);
    const double x4 = weightedSum(x, k, fourthOrderWeights, stageCount);
    const double errorEstimate = std::fabs(x5 - x4);
    // Written so that a NaN estimate is accepted: the ordered comparison is false.
    if (errorEstimate >= std::fabs(tolerance)) {
        return false;
    }
    x = x5;
    return true;
}
