#include "problem_files/derivative_check.hpp"

#include "base/number_text.hpp"
#include "expressions/derivatives.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int checkTimes = 33;
// x0 plus these multiples of max(1, |x0|).
constexpr double checkOffsets[] = {-1, -0.5, 0, 0.5, 1};
// Both sides are exact to a few units in the last place of the terms they
// sum; this leaves a margin of millions of such units, relative to the two
// values and to the derivative's largest size (where it cancels to 0 at one
// point, its terms are that large nearby), while a wrong derivative is off
// by far more.
constexpr double derivativeTolerance = 1e-9;

struct Sample {
    double x;
    double t;
    double written;
    double exact;
};

} // namespace

std::optional<std::string> derivativeMismatch(const ExpressionProblem::Definition& definition)
{
    if (!definition.dfdx) {
        return std::nullopt;
    }
    const double spread = std::max(1.0, std::fabs(definition.x0));
    std::vector<Sample> samples;
    double scale = 0;
    for (int i = 0; i < checkTimes; ++i) {
        const double t = definition.t0 + (definition.tn - definition.t0) * i / (checkTimes - 1);
        std::vector<double> xs;
        for (const double offset : checkOffsets) {
            xs.push_back(definition.x0 + offset * spread);
        }
        if (definition.solution) {
            xs.push_back((*definition.solution)(0.0, t));
        }
        for (const double x : xs) {
            const Sample sample{x, t, (*definition.dfdx)(x, t), partialX(definition.f, x, t)};
            if (std::isfinite(sample.x) && std::isfinite(sample.written) && std::isfinite(sample.exact)) {
                samples.push_back(sample);
                scale = std::max(scale, std::fabs(sample.exact));
            }
        }
    }
    for (const Sample& sample : samples) {
        const double difference = std::fabs(sample.written - sample.exact);
        if (!(difference <= derivativeTolerance * (std::fabs(sample.written) + std::fabs(sample.exact) + scale))) {
            return "at x = " + roundTripText(sample.x) + ", t = " + roundTripText(sample.t) + " it gives " +
                   roundTripText(sample.written) + " but the exact df/dx is " + roundTripText(sample.exact);
        }
    }
    return std::nullopt;
}
