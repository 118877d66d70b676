#include "methods/runge_kutta_fehlberg.hpp"

#include "problems/number_text.hpp"

#include <array>
#include <cmath>
#include <span>

namespace {

// Fehlberg's tableau. Every term is formed as k · numerator / denominator;
// with numerator ±1 or denominator 1 that equals the plain division or product
// bit for bit, and a negative numerator equals subtracting the term.
struct Fraction {
    double numerator;
    double denominator;
};

constexpr int stageCount = 6;

constexpr std::array<Fraction, stageCount> nodes = {{
    {0, 1}, {1, 4}, {3, 8}, {12, 13}, {1, 1}, {1, 2},
}};

// Row i weighs k1 … k(i) for the argument of stage i + 1; a zero numerator is no term.
constexpr std::array<std::array<Fraction, stageCount - 1>, stageCount> couplings = {{
    {},
    {{{1, 4}}},
    {{{3, 32}, {9, 32}}},
    {{{1932, 2197}, {-7200, 2197}, {7296, 2197}}},
    {{{439, 216}, {-8, 1}, {3680, 513}, {-845, 4104}}},
    {{{-8, 27}, {2, 1}, {-3544, 2565}, {1859, 4104}, {-11, 40}}},
}};

constexpr std::array<Fraction, stageCount> fifthOrderWeights = {{
    {16, 135}, {0, 1}, {6656, 12825}, {28561, 56430}, {-9, 50}, {2, 55},
}};

constexpr std::array<Fraction, stageCount> fourthOrderWeights = {{
    {25, 216}, {0, 1}, {1408, 2565}, {2197, 4104}, {-1, 5}, {0, 1},
}};

// x plus the weighted k, added from left to right; zero weights add nothing
// (an infinite k times 0 would be NaN).
double weightedSum(double x, const std::array<double, stageCount>& k,
                   std::span<const Fraction> weights, int termCount)
{
    double sum = x;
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
        h = h * 0.5;
    }
    t = t + h;
}

bool RungeKuttaFehlberg45::integrateAttempt(double h)
{
    std::array<double, stageCount> k{};
    k[0] = h * dxdt(x, t);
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
