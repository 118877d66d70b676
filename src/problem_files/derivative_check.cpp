#include "problem_files/derivative_check.hpp"

#include "base/number_text.hpp"
#include "expressions/derivatives.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

std::optional<std::string> jacobianMismatch(const ExpressionProblem::Definition& definition)
{
    if (!definition.system || !definition.system->jacobian) {
        return std::nullopt;
    }
    const ExpressionProblem::System& system = *definition.system;
    const std::size_t n = system.variables.size();
    const auto size = static_cast<Eigen::Index>(n);
    // x0 moved along every variable at once, and along each alone (an entry
    // wrong only as one variable moves against another).
    std::vector<State> around;
    State spread(size);
    for (Eigen::Index i = 0; i < size; ++i) {
        spread[i] = std::max(1.0, std::fabs(system.x0[i]));
    }
    for (const double offset : checkOffsets) {
        around.push_back(system.x0 + offset * spread);
    }
    for (Eigen::Index i = 0; i < size; ++i) {
        for (const double offset : {-1.0, 1.0}) {
            State moved = system.x0;
            moved[i] += offset * spread[i];
            around.push_back(std::move(moved));
        }
    }
    struct Entry {
        State x;
        double t;
        std::size_t row;
        std::size_t column;
        double written;
        double exact;
    };
    std::vector<Entry> entries;
    std::vector<double> scale(n * n, 0.0);
    for (int k = 0; k < checkTimes; ++k) {
        const double t = definition.t0 + (definition.tn - definition.t0) * k / (checkTimes - 1);
        std::vector<State> xs = around;
        if (system.solution) {
            State along(size);
            for (std::size_t i = 0; i < n; ++i) {
                along[static_cast<Eigen::Index>(i)] = (*system.solution)[i](static_cast<const double*>(nullptr), t);
            }
            xs.push_back(std::move(along));
        }
        for (const State& x : xs) {
            if (!x.allFinite()) {
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    const Entry entry{x, t, i, j, (*system.jacobian)[i * n + j](x.data(), t),
                                      partialVariable(system.f[i], x.data(), static_cast<std::uint32_t>(j), t)};
                    if (std::isfinite(entry.written) && std::isfinite(entry.exact)) {
                        scale[i * n + j] = std::max(scale[i * n + j], std::fabs(entry.exact));
                        entries.push_back(entry);
                    }
                }
            }
        }
    }
    for (const Entry& entry : entries) {
        const double difference = std::fabs(entry.written - entry.exact);
        if (!(difference <= derivativeTolerance * (std::fabs(entry.written) + std::fabs(entry.exact) +
                                                   scale[entry.row * n + entry.column]))) {
            std::string where;
            for (std::size_t i = 0; i < n; ++i) {
                where += system.variables[i] + " = " + roundTripText(entry.x[static_cast<Eigen::Index>(i)]) + ", ";
            }
            return "at " + where + "t = " + roundTripText(entry.t) + " its row " + std::to_string(entry.row + 1) +
                   ", column " + std::to_string(entry.column + 1) + " gives " + roundTripText(entry.written) +
                   " but the exact d(" + system.variables[entry.row] + "')/d" + system.variables[entry.column] +
                   " is " + roundTripText(entry.exact);
        }
    }
    return std::nullopt;
}
