#pragma once

// Extrapolation of the linearly implicit Euler method, for stiff problems,
// templated on the number type (P. Deuflhard, 1985; E. Hairer and G. Wanner,
// Solving Ordinary Differential Equations II, section IV.9). Its coefficients
// are whole numbers (the step counts 1, 2, ..., K), so it is as accurate in
// long double as long double allows; it serves the numerical truth of a stiff
// problem as the second solution, of another family than Radau IIA.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

template <class T>
class LinearlyImplicitExtrapolation {
public:
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

    // f, ∂f/∂x and ∂f/∂t; each writes its output, already sized n (n×n).
    struct Functions {
        std::function<void(const Vector& x, T t, Vector& slope)> f;
        std::function<void(const Vector& x, T t, Matrix& dfdx)> jacobian;
        std::function<void(const Vector& x, T t, Vector& dfdt)> timeDerivative;
    };

    struct Settings {
        T relativeTolerance;
        T absoluteTolerance;
        // The number of rows of the extrapolation table: the order of the
        // value kept (the linearly implicit Euler method's error expands in
        // powers of h, and each row removes one).
        int rows = 8;
    };

    struct Attempt {
        bool accepted;
        // The error estimate in the weighted max norm (1 at the tolerance).
        T error;
        T nextStep;
    };

    explicit LinearlyImplicitExtrapolation(Settings settings) : settings(settings)
    {
        if (!(settings.relativeTolerance > 0) || !(settings.absoluteTolerance > 0) || settings.rows < 2 ||
            settings.rows > 16) {
            throw std::invalid_argument("linearly implicit extrapolation: tolerances must be positive, rows 2 to 16");
        }
    }

    // One attempt of the step h from (t, x): where accepted, next holds the
    // state at t + h. Either way it says the step to try next.
    Attempt attempt(const Functions& functions, const Vector& x, T t, T h, Vector& next)
    {
        using std::abs, std::pow, std::max, std::min, std::isfinite;
        const Eigen::Index n = x.size();
        const int rows = settings.rows;
        table.resize(static_cast<std::size_t>(rows));
        slope.resize(n);
        dfdt.resize(n);
        work.resize(n);
        dfdx.resize(n, n);
        functions.f(x, t, slope);
        functions.jacobian(x, t, dfdx);
        functions.timeDerivative(x, t, dfdt);
        ++evaluations;
        for (int j = 0; j < rows; ++j) {
            // n_j = j + 1 linearly implicit Euler steps of h / n_j:
            // (I - s J) Δ = s f(x_k, t_k) + s² f_t, where J and f_t are
            // taken at the start (the autonomous form of the method).
            const int substeps = j + 1;
            const T s = h / T(substeps);
            matrix = Matrix::Identity(n, n) - s * dfdx;
            lu.compute(matrix);
            stage = x;
            for (int k = 0; k < substeps; ++k) {
                if (k == 0) {
                    right = s * slope + (s * s) * dfdt;
                } else {
                    functions.f(stage, t + T(k) * s, work);
                    ++evaluations;
                    right = s * work + (s * s) * dfdt;
                }
                delta = lu.solve(right);
                stage += delta;
            }
            // Row j of the Aitken-Neville table in h: T[j][k] removes the
            // terms h^1 ... h^k of the error expansion.
            auto& row = table[static_cast<std::size_t>(j)];
            row.resize(static_cast<std::size_t>(j + 1));
            row[0] = stage;
            for (int k = 1; k <= j; ++k) {
                const T ratio = T(j + 1) / T(j - k + 1) - T(1);
                const Vector& before = table[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(k - 1)];
                row[static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(k - 1)] +
                                                   (row[static_cast<std::size_t>(k - 1)] - before) / ratio;
            }
        }
        // The last row's fully extrapolated value (order rows) and the one of
        // an order less: their distance estimates the latter's error.
        const auto& last = table[static_cast<std::size_t>(rows - 1)];
        const Vector& best = last[static_cast<std::size_t>(rows - 1)];
        const Vector& lower = last[static_cast<std::size_t>(rows - 2)];
        T error = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const T scale = settings.absoluteTolerance + settings.relativeTolerance * max(abs(x[i]), abs(best[i]));
            const T ratio = abs(best[i] - lower[i]) / scale;
            // NaN wins: an attempt with one is rejected.
            error = !(ratio <= error) ? ratio : error;
        }
        // The step for an error of the order of the row before the last.
        const T exponent = T(1) / T(rows);
        const T factor = !isfinite(error) ? T(0.25)
                                          : min(T(4), max(T(0.1), T(0.8) * pow(max(error, T(1e-30)), -exponent)));
        if (!(error <= T(1))) {
            return {false, error, h * min(factor, T(0.5))};
        }
        next = best;
        return {true, error, h * factor};
    }

    // Evaluations of f so far (of the Jacobian: one per attempt).
    long evaluations = 0;

private:
    Settings settings;
    std::vector<std::vector<Vector>> table;
    Vector slope, dfdt, stage, right, delta, work;
    Matrix dfdx, matrix;
    Eigen::PartialPivLU<Matrix> lu;
};
