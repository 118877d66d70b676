#include "methods/adams_bashforth.hpp"

#include <algorithm>

namespace {

using Coefficients = std::array<std::array<double, AdamsBashforth::maximumOrder>, AdamsBashforth::maximumOrder>;

// Each coefficient is the double nearest to its fraction (one correctly rounded division).
constexpr Coefficients toCoefficients(const AdamsBashforth::CoefficientTable& numerators)
{
    Coefficients coefficients{};
    for (int row = 0; row < AdamsBashforth::maximumOrder; ++row) {
        const double denominator = static_cast<double>(AdamsBashforth::denominators[row]);
        for (int column = 0; column <= row; ++column) {
            coefficients[row][column] = static_cast<double>(numerators[row][column]) / denominator;
        }
    }
    return coefficients;
}

constexpr Coefficients predictor = toCoefficients(AdamsBashforth::predictorNumerators);
constexpr Coefficients corrector = toCoefficients(AdamsBashforth::correctorNumerators);

} // namespace

std::string AdamsBashforth::logName() const { return "adams-bashforth"; }

void AdamsBashforth::run(const Problem* problemToRun)
{
    history.clear();
    Integrator::run(problemToRun);
}

void AdamsBashforth::integrate()
{
    history.push_back(dxdt(x, t));

    const int recorded = static_cast<int>(history.size());
    const int order = std::min(recorded, maximumOrder);
    // F(j) is the j-th newest derivative, F(1) the one just taken.
    const auto F = [&](int j) { return history[recorded - j]; };
    const auto& p = predictor[order - 1];
    const auto& q = corrector[order - 1];

    // Each sum from left to right in the table's column order, times dt, x
    // added last: the order that the logs' last bits depend on.
    double predictorSum = F(1) * p[0];
    for (int j = 2; j <= order; ++j) {
        predictorSum = predictorSum + F(j) * p[j - 1];
    }
    const double xp = x + predictorSum * dt;

    const double fp = dxdt(xp, t + dt);
    double correctorSum = fp * q[0];
    for (int j = 1; j < order; ++j) {
        correctorSum = correctorSum + F(j) * q[j];
    }
    x = x + correctorSum * dt;
    t = t + dt;
}
