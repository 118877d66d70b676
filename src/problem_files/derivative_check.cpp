#include "problem_files/derivative_check.hpp"

#include "base/number_text.hpp"
#include "expressions/derivatives.hpp"

#include <algorithm>
#include <array>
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
    std::vector<State> points;
    std::vector<double> times;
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
        for (State& x : xs) {
            if (x.allFinite()) {
                points.push_back(std::move(x));
                times.push_back(t);
            }
        }
    }
    // Both at point p, row i, column j, or nothing where either is not finite.
    const auto entry = [&](std::size_t p, std::size_t i, std::size_t j) -> std::optional<std::array<double, 2>> {
        const std::array<double, 2> both = {
            (*system.jacobian)[i * n + j](points[p].data(), times[p]),
            partialVariable(system.f[i], points[p].data(), static_cast<std::uint32_t>(j), times[p])};
        if (std::isfinite(both[0]) && std::isfinite(both[1])) {
            return both;
        }
        return std::nullopt;
    };
    // Each entry's largest size first, then the comparison: the entries are
    // evaluated twice rather than kept (n^2 of them at every point).
    std::vector<double> scale(n * n, 0.0);
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (const auto both = entry(p, i, j)) {
                    scale[i * n + j] = std::max(scale[i * n + j], std::fabs((*both)[1]));
                }
            }
        }
    }
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const auto both = entry(p, i, j);
                if (!both) {
                    continue;
                }
                const auto [written, exact] = *both;
                if (std::fabs(written - exact) <= derivativeTolerance * (std::fabs(written) + std::fabs(exact) +
                                                                         scale[i * n + j])) {
                    continue;
                }
                std::string where;
                for (std::size_t v = 0; v < n; ++v) {
                    where += system.variables[v] + " = " + roundTripText(points[p][static_cast<Eigen::Index>(v)]) +
                             ", ";
                }
                return "at " + where + "t = " + roundTripText(times[p]) + " its row " + std::to_string(i + 1) +
                       ", column " + std::to_string(j + 1) + " gives " + roundTripText(written) + " but the exact d(" +
                       system.variables[i] + "')/d" + system.variables[j] + " is " + roundTripText(exact);
            }
        }
    }
    return std::nullopt;
}
