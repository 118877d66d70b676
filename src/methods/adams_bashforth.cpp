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

std::string AdamsBashforth::name() const { return "adams-bashforth"; }

void AdamsBashforth::begin(Evaluator& evaluator, const State&, double, double, double)
{
    use(evaluator);
    history.clear();
}

Attempt AdamsBashforth::attempt(const State& x, double t, double h, State& next)
{
    evaluator().f(x, t, slope);
    // No step looks further back than the highest order: a run's history
    // stays that short, and once full its oldest record is reused in place.
    if (history.size() < maximumOrder) {
        history.emplace_back(x, t, slope);
    } else {
        std::rotate(history.begin(), history.begin() + 1, history.end());
        history.back().x = x;
        history.back().t = t;
        history.back().dxdt = slope;
    }

    const int recorded = static_cast<int>(history.size());
    const int order = std::min(recorded, maximumOrder);
    // F(j) is the derivative of the j-th newest record, F(1) the one just taken.
    const auto F = [&](int j) -> const State& { return history[recorded - j].dxdt; };
    const auto& p = predictor[order - 1];
    const auto& q = corrector[order - 1];

    // Each sum from left to right in the table's column order, times h, x
    // added last: the order that the logs' last bits depend on.
    predictorSum = F(1) * p[0];
    for (int j = 2; j <= order; ++j) {
        predictorSum = predictorSum + F(j) * p[j - 1];
    }
    predicted = x + predictorSum * h;

    evaluator().f(predicted, t + h, predictedSlope);
    correctorSum = predictedSlope * q[0];
    for (int j = 1; j < order; ++j) {
        correctorSum = correctorSum + F(j) * q[j];
    }
    next = x + correctorSum * h;
    return {true, t + h, h};
}
