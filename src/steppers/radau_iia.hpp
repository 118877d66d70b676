#pragma once

// The 3-stage Radau IIA method of order 5 (stage order 3, L-stable, stiffly
// accurate) with the simplified Newton iteration, error estimate and step
// size control of E. Hairer and G. Wanner, Solving Ordinary Differential
// Equations II, section IV.8. Templated on the number type so that one code
// serves double and long double.

#include "steppers/sparse_newton.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The collocation method's coefficients, computed in T from their closed forms
// (long double gets long-double numbers, not doubles widened).
template <class T>
struct RadauIIA5Coefficients {
    using Matrix3 = Eigen::Matrix<T, 3, 3>;

    // c = (c1, c2, 1); b is A's last row (stiffly accurate).
    T c1, c2;
    Matrix3 a;
    // A^-1 has the real eigenvalue gamma and the pair alpha ± i beta:
    // transformInverse · A^-1 · transform = diag(gamma, [[alpha, -beta], [beta, alpha]]).
    T gamma, alpha, beta;
    Matrix3 transform, transformInverse;
    // The embedded estimate: err = (gamma/h - J)^-1 (f(t, x) + (e1 Z1 + e2 Z2 + e3 Z3)/h),
    // which is (I - h J/gamma)^-1 (h f(t, x)/gamma + sum e_i Z_i/gamma): Hairer and Wanner's
    // gamma0 is 1/gamma here, and their e_i are these divided by gamma.
    T e1, e2, e3;

    static const RadauIIA5Coefficients& get()
    {
        static const RadauIIA5Coefficients coefficients;
        return coefficients;
    }

private:
    RadauIIA5Coefficients()
    {
        using std::cbrt, std::sqrt;
        const T s6 = sqrt(T(6));
        c1 = (T(4) - s6) / T(10);
        c2 = (T(4) + s6) / T(10);
        a << (T(88) - T(7) * s6) / T(360), (T(296) - T(169) * s6) / T(1800), (T(-2) + T(3) * s6) / T(225),
            (T(296) + T(169) * s6) / T(1800), (T(88) + T(7) * s6) / T(360), (T(-2) - T(3) * s6) / T(225),
            (T(16) - s6) / T(36), (T(16) + s6) / T(36), T(1) / T(9);

        // A's eigenvalues, roots of its characteristic cubic: the real one and
        // the pair, inverted for A^-1's.
        const T r81 = cbrt(T(81)), r9 = cbrt(T(9));
        const T realA = (T(6) + r81 - r9) / T(30);
        const T pairRealA = (T(12) - r81 + r9) / T(60);
        const T pairImagA = (r81 + r9) * sqrt(T(3)) / T(60);
        const T pairNorm = pairRealA * pairRealA + pairImagA * pairImagA;
        gamma = T(1) / realA;
        alpha = pairRealA / pairNorm;
        beta = pairImagA / pairNorm;

        // Eigenvectors of A, scaled to a last component of 1: the real one,
        // and u + i v for A's eigenvalue pairRealA + i pairImagA (A^-1's
        // alpha - i beta), whose parts give the block [[alpha, -beta], [beta, alpha]].
        const auto eigenvector = [this](auto lambda) {
            using Number = decltype(lambda);
            const Number a11 = Number(a(0, 0)) - lambda, a22 = Number(a(1, 1)) - lambda;
            const Number det = a11 * a22 - Number(a(0, 1)) * Number(a(1, 0));
            const Number v1 = (Number(a(0, 1)) * Number(a(1, 2)) - Number(a(0, 2)) * a22) / det;
            const Number v2 = (Number(a(1, 0)) * Number(a(0, 2)) - Number(a(1, 2)) * a11) / det;
            return std::pair{v1, v2};
        };
        const auto [g1, g2] = eigenvector(realA);
        const auto [w1, w2] = eigenvector(std::complex<T>(pairRealA, pairImagA));
        transform << g1, w1.real(), w1.imag(), g2, w2.real(), w2.imag(), T(1), T(1), T(0);
        transformInverse = transform.inverse();

        e1 = -(T(13) + T(7) * s6) / T(3);
        e2 = (T(-13) + T(7) * s6) / T(3);
        e3 = T(-1) / T(3);
    }
};

template <class T>
class RadauIIA5 {
public:
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    using Complex = std::complex<T>;
    using ComplexVector = Eigen::Matrix<Complex, Eigen::Dynamic, 1>;
    using ComplexMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;

    // f and ∂f/∂x; each writes its output, already sized n (n×n).
    struct Functions {
        std::function<void(const Vector& x, T t, Vector& slope)> f;
        std::function<void(const Vector& x, T t, Matrix& dfdx)> jacobian;
        // For a large sparse system, in place of jacobian: its Newton
        // systems are then solved by sparse LU.
        std::function<void(const Vector& x, T t, SparseRows<T>& dfdx)> sparseJacobian = nullptr;
    };

    // The error is measured in the weighted RMS norm with weights
    // atol' + rtol'·max(|x_i|, |x_new_i|), where rtol' = 0.1·rtol^(2/3) and
    // atol' = atol·rtol'/rtol (see the constructor).
    struct Settings {
        T relativeTolerance;
        // Positive: a variable at 0 would otherwise have no scale.
        T absoluteTolerance;
        // The longest step proposed (the caller's own step is taken as given).
        T longestStep = std::numeric_limits<T>::infinity();
        // Newton iterations per attempt before the step is halved (at most 100).
        int newtonIterationLimit = 7;
        // After an accepted step whose Newton contraction rate was at most
        // this, the Jacobian is kept for the next step.
        T jacobianReuseRate = T(1) / T(1000);
        // Newton stops once its estimated distance to the solution, in the
        // error's weighted norm, is below this: by default the book's
        // max(10 u/rtol', min(0.03, sqrt(rtol'))), which leaves up to a few
        // hundredths of the tolerance per step. A truth that wants accuracy
        // near rounding asks for less; Newton stops in any case once its
        // increments have settled at rounding.
        std::optional<T> newtonTolerance;
        // Weigh each variable's Newton increments and error against
        // max(|x_i|, |h f_i|) too, not |x_i| alone: with an absolute
        // tolerance near 0 (errors relative to each variable), a variable
        // that starts at exactly 0 then still has a scale. Hairer and
        // Wanner's weights where false.
        bool scaleBySlope = false;
    };

    struct Counts {
        long fEvaluations = 0;
        long jacobians = 0;
        long realDecompositions = 0;
        long complexDecompositions = 0;
        long newtonIterations = 0;
        // Attempts given up in Newton: divergent, too slow, a singular
        // matrix, or not finite.
        long newtonFailures = 0;
        // Attempts rejected by the error estimate (or a non-finite one).
        long rejectedSteps = 0;
        long acceptedSteps = 0;
    };

    struct Attempt {
        bool accepted;
        // Given up in Newton (no error estimate was made).
        bool newtonFailed;
        // The scaled error norm (at least 1e-10), NaN where none was made.
        T error;
        // The step to try next: after a rejection, the retry from the same point.
        T nextStep;
    };

    explicit RadauIIA5(Settings settings) : settings(settings)
    {
        if (!(settings.relativeTolerance > 0) || !std::isfinite(settings.relativeTolerance) ||
            !(settings.absoluteTolerance > 0) || !std::isfinite(settings.absoluteTolerance) ||
            !(settings.longestStep > 0) || !(settings.jacobianReuseRate >= 0) ||
            settings.newtonIterationLimit < 1 || settings.newtonIterationLimit > 100 ||
            !(settings.newtonTolerance.value_or(1) > 0)) {
            throw std::invalid_argument("Radau IIA: tolerances, the longest step and the Newton tolerance must be "
                                        "positive, the Newton iteration limit from 1 to 100");
        }
        using std::pow, std::sqrt;
        // Below about 10 units in the last place a relative tolerance asks
        // for rounding: it is raised to that floor.
        const T relative = std::max(settings.relativeTolerance, T(10) * epsilon);
        // The estimate is of order 4 for a method of order 5; scaling the
        // tolerances as Hairer and Wanner do makes the global error follow
        // the tolerance asked for, about proportionally.
        relativeTolerance = T(0.1) * pow(relative, T(2) / T(3));
        absoluteTolerance = relativeTolerance * (settings.absoluteTolerance / relative);
        newtonTolerance = settings.newtonTolerance.value_or(
            std::max(T(10) * epsilon / relativeTolerance, std::min(T(0.03), sqrt(relativeTolerance))));
        // In the same scale, an increment of a few units in the last place
        // of every variable: rounding.
        settledNorm = T(8) * epsilon / relativeTolerance;
    }

    // A fresh run: no Jacobian, no previous step, counts zeroed. The scratch
    // keeps its size. (A state of another size starts a fresh run too.)
    void reset()
    {
        tally = Counts{};
        first = true;
        rejected = false;
        haveStartSlope = false;
        haveJacobian = false;
        jacobianFresh = false;
        needJacobian = false;
        factoredStep = std::numeric_limits<T>::quiet_NaN();
        haveStep = false;
        haveAccepted = false;
        contractionFactor = 1;
        theta = 0;
        acceptedStep = 0;
        acceptedError = 0;
    }

    // One attempt of the step h from (t, x). On success writes the state at
    // t + h into next (which may be x itself); either way says the step to
    // try next. The caller owns the loop: it may pass a shorter h than
    // proposed, and retries after a rejection from the same (t, x).
    Attempt attempt(const Functions& functions, const Vector& x, T t, T h, Vector& next)
    {
        checkStep(h);
        prepare(x.size());
        const Eigen::Index n = size;
        const int limit = settings.newtonIterationLimit;

        // f at the start is kept from the last attempt from this point.
        if (!(haveStartSlope && t == startSlopeTime && x == startSlopePoint)) {
            evaluate(functions, x, t, startSlope);
            startSlopePoint = x;
            startSlopeTime = t;
            haveStartSlope = true;
        }
        if (!haveJacobian || needJacobian) {
            evaluateJacobian(functions, x, t);
        }
        if (!(h == factoredStep) && !factor(h)) {
            return newtonFailure(T(0.5) * h);
        }
        for (Eigen::Index i = 0; i < n; ++i) {
            scale[i] = absoluteTolerance + relativeTolerance * magnitude(x[i], h * startSlope[i]);
        }
        startingValues(t, h);

        contractionFactor = std::pow(std::max(contractionFactor, epsilon), T(0.8));
        theta = settings.jacobianReuseRate;
        T previousNorm = 0, previousRate = 0;
        int iterations = 0;
        for (;;) {
            if (iterations >= limit) {
                return newtonFailure(T(0.5) * h);
            }
            const T norm = newtonIteration(functions, x, t, h);
            ++iterations;
            if (!std::isfinite(norm)) {
                return newtonFailure(T(0.5) * h);
            }
            // Increments at rounding: converged as far as T allows, whatever
            // the rate says.
            const bool settled = norm <= settledNorm;
            if (iterations > 1 && iterations < limit) {
                const T rate = norm / previousNorm;
                theta = iterations == 2 ? rate : std::sqrt(rate * previousRate);
                previousRate = rate;
                if (!(theta < T(0.99))) {
                    if (!settled) {
                        return newtonFailure(T(0.5) * h);
                    }
                } else {
                    contractionFactor = theta / (T(1) - theta);
                    // The distance left after the iterations still allowed,
                    // in units of the tolerance: at 1 or more Newton cannot
                    // get there in time, and a shorter step is tried at once.
                    T remaining = contractionFactor * norm / newtonTolerance;
                    for (int j = 0; j < limit - 1 - iterations; ++j) {
                        remaining = remaining * theta;
                    }
                    if (remaining >= T(1) && !settled) {
                        const T excess = std::max(T(1e-4), std::min(T(20), remaining));
                        const T exponent = T(-1) / T(4 + limit - 1 - iterations);
                        return newtonFailure(T(0.8) * std::pow(excess, exponent) * h);
                    }
                }
            }
            previousNorm = std::max(norm, epsilon);
            addIncrement();
            if (settled || !(contractionFactor * norm > newtonTolerance)) {
                break;
            }
        }

        for (Eigen::Index i = 0; i < n; ++i) {
            endPoint[i] = x[i] + z3[i];
        }
        if (!endPoint.allFinite()) {
            return newtonFailure(T(0.5) * h);
        }
        const T error = errorEstimate(functions, x, t, h);
        if (!std::isfinite(error)) {
            rejected = true;
            if (!jacobianFresh) {
                needJacobian = true;
            }
            ++tally.rejectedSteps;
            return {false, false, error, T(0.5) * h};
        }

        // The step factor: a safety that falls with the Newton iterations
        // taken, growth at most 8, a cut to at least a fifth.
        const T safety = T(0.9);
        const T fac = std::min(safety, safety * T(1 + 2 * limit) / T(iterations + 2 * limit));
        const T quotientLow = T(1) / T(8), quotientHigh = T(5);
        T quotient = std::max(quotientLow, std::min(quotientHigh, std::sqrt(std::sqrt(error)) / fac));
        T proposal = h / quotient;

        if (!(error < T(1))) {
            rejected = true;
            if (!jacobianFresh) {
                needJacobian = true;
            }
            ++tally.rejectedSteps;
            // The first step's guess may be far off: a tenth.
            return {false, false, error, first ? h / T(10) : proposal};
        }

        // Gustafsson's predictive controller, from the last accepted step.
        if (haveAccepted) {
            T predicted = (acceptedStep / h) * std::sqrt(std::sqrt(error * error / acceptedError)) / safety;
            predicted = std::max(quotientLow, std::min(quotientHigh, predicted));
            quotient = std::max(quotient, predicted);
            proposal = h / quotient;
        }
        haveAccepted = true;
        acceptedStep = h;
        acceptedError = std::max(T(1e-2), error);

        keepPolynomial(t, h);
        first = false;
        jacobianFresh = false;
        proposal = std::min(proposal, settings.longestStep);
        if (rejected) {
            proposal = std::min(proposal, h);
        }
        rejected = false;
        // Newton converged fast: the Jacobian stays, and so do the step and
        // its decompositions where the new step would be barely longer.
        if (theta <= settings.jacobianReuseRate) {
            const T ratio = proposal / h;
            if (ratio >= T(1) && ratio <= T(1.2)) {
                proposal = h;
            }
            needJacobian = false;
        } else {
            needJacobian = true;
        }
        next = endPoint;
        ++tally.acceptedSteps;
        return {true, false, error, proposal};
    }

    // After an accepted attempt (or a fixed step): the collocation polynomial
    // of that step at s in [t, t + h], at s = t + h the state it ended at.
    void denseOutput(T s, Vector& out) const
    {
        if (!haveStep) {
            throw std::logic_error("Radau IIA: no step to interpolate");
        }
        const auto& k = RadauIIA5Coefficients<T>::get();
        const T c1m1 = k.c1 - T(1), c2m1 = k.c2 - T(1);
        const T sigma = (s - stepEnd) / stepSize;
        out.resize(size);
        for (Eigen::Index i = 0; i < size; ++i) {
            out[i] = stepEndState[i] + sigma * (d1[i] + (sigma - c2m1) * (d2[i] + (sigma - c1m1) * d3[i]));
        }
    }

    // One step of h without error control (to measure order at fixed steps):
    // a Jacobian at (t, x), then Newton from zero until its corrections stop
    // shrinking at rounding. False where Newton fails.
    bool fixedStep(const Functions& functions, const Vector& x, T t, T h, Vector& next)
    {
        checkStep(h);
        prepare(x.size());
        const Eigen::Index n = size;
        evaluateJacobian(functions, x, t);
        // Whatever comes next starts from a Jacobian of its own.
        jacobianFresh = false;
        needJacobian = true;
        if (!factor(h)) {
            ++tally.newtonFailures;
            return false;
        }
        for (Eigen::Index i = 0; i < n; ++i) {
            scale[i] = absoluteTolerance + relativeTolerance * std::abs(x[i]);
        }
        z1.setZero(), z2.setZero(), z3.setZero(), w1.setZero(), w2.setZero(), w3.setZero();
        // A correction of a few units in the last place of the largest
        // variable is rounding: once one is no smaller than the one before,
        // the stages have settled.
        constexpr int iterationLimit = 50;
        constexpr T settledUlps = 8;
        T previous = std::numeric_limits<T>::infinity();
        for (int iteration = 0; iteration < iterationLimit; ++iteration) {
            stageOld1 = z1, stageOld2 = z2, stageOld3 = z3;
            if (!std::isfinite(newtonIteration(functions, x, t, h))) {
                break;
            }
            addIncrement();
            T change = 0, magnitude = 0;
            for (Eigen::Index i = 0; i < n; ++i) {
                change = std::max({change, std::abs(z1[i] - stageOld1[i]), std::abs(z2[i] - stageOld2[i]),
                                   std::abs(z3[i] - stageOld3[i])});
                magnitude = std::max({magnitude, std::abs(x[i]), std::abs(x[i] + z1[i]), std::abs(x[i] + z2[i]),
                                      std::abs(x[i] + z3[i])});
            }
            if (!std::isfinite(change) || !std::isfinite(magnitude)) {
                break;
            }
            if (change <= epsilon * magnitude ||
                (iteration > 0 && change >= previous && change <= settledUlps * epsilon * magnitude)) {
                for (Eigen::Index i = 0; i < n; ++i) {
                    endPoint[i] = x[i] + z3[i];
                }
                keepPolynomial(t, h);
                next = endPoint;
                return true;
            }
            previous = change;
        }
        ++tally.newtonFailures;
        return false;
    }

    const Counts& counts() const { return tally; }

private:
    static constexpr T epsilon = std::numeric_limits<T>::epsilon();

    static void checkStep(T h)
    {
        if (!(h > 0) || !std::isfinite(h)) {
            throw std::invalid_argument("Radau IIA: a step must be positive and finite");
        }
    }

    // Scratch for n variables, allocated once; a new size starts a fresh run.
    void prepare(Eigen::Index n)
    {
        if (n < 1) {
            throw std::invalid_argument("Radau IIA: a system needs at least one variable");
        }
        if (n == size) {
            return;
        }
        size = n;
        for (Vector* v : {&startSlope, &startSlopePoint, &scale, &errorScale, &z1, &z2, &z3, &w1, &w2, &w3,
                          &stageOld1, &stageOld2, &stageOld3, &slope1, &slope2, &slope3, &stage, &increment1,
                          &realRight, &endPoint, &estimateRight, &estimate, &d1, &d2, &d3, &stepEndState}) {
            v->resize(n);
        }
        complexRight.resize(n);
        complexIncrement.resize(n);
        // The n x n matrices on first use, and only for a dense Jacobian.
        jacobian.resize(0, 0);
        realMatrix.resize(0, 0);
        complexMatrix.resize(0, 0);
        reset();
    }

    void evaluate(const Functions& functions, const Vector& x, T t, Vector& out)
    {
        functions.f(x, t, out);
        ++tally.fEvaluations;
    }

    void evaluateJacobian(const Functions& functions, const Vector& x, T t)
    {
        sparse = sparseCapable && functions.sparseJacobian != nullptr;
        if constexpr (sparseCapable) {
            if (sparse) {
                functions.sparseJacobian(x, t, sparseJacobian);
            }
        }
        if (!sparse) {
            if (jacobian.rows() != size) {
                jacobian.resize(size, size);
                realMatrix.resize(size, size);
                complexMatrix.resize(size, size);
                realLu = Eigen::PartialPivLU<Matrix>(size);
                complexLu = Eigen::PartialPivLU<ComplexMatrix>(size);
            }
            functions.jacobian(x, t, jacobian);
        }
        ++tally.jacobians;
        haveJacobian = true;
        jacobianFresh = true;
        needJacobian = false;
        factoredStep = std::numeric_limits<T>::quiet_NaN();
    }

    // gamma/h·I - J and (alpha + i beta)/h·I - J, decomposed. False where one
    // is singular or not finite.
    bool factor(T h)
    {
        const auto& k = RadauIIA5Coefficients<T>::get();
        if constexpr (sparseCapable) {
            if (sparse) {
                factoredStep = std::numeric_limits<T>::quiet_NaN();
                ++tally.realDecompositions;
                if (!realSparse.factor(k.gamma / h, T(1), sparseJacobian)) {
                    return false;
                }
                ++tally.complexDecompositions;
                if (!complexSparse.factor(Complex(k.alpha / h, k.beta / h), T(1), sparseJacobian)) {
                    return false;
                }
                factoredStep = h;
                return true;
            }
        }
        realMatrix = -jacobian;
        realMatrix.diagonal().array() += k.gamma / h;
        realLu.compute(realMatrix);
        ++tally.realDecompositions;
        complexMatrix = (-jacobian).template cast<Complex>();
        complexMatrix.diagonal().array() += Complex(k.alpha / h, k.beta / h);
        complexLu.compute(complexMatrix);
        ++tally.complexDecompositions;
        factoredStep = std::numeric_limits<T>::quiet_NaN();
        for (Eigen::Index i = 0; i < size; ++i) {
            const T u = realLu.matrixLU()(i, i);
            const Complex v = complexLu.matrixLU()(i, i);
            if (u == T(0) || !std::isfinite(u) || v == Complex(0) || !std::isfinite(v.real()) ||
                !std::isfinite(v.imag())) {
                return false;
            }
        }
        factoredStep = h;
        return true;
    }

    // Newton's first iterate: zero on a run's first step (or where the
    // caller moved), else the last step's collocation polynomial extrapolated.
    void startingValues(T t, T h)
    {
        if (!haveStep || !(t == stepEnd)) {
            z1.setZero(), z2.setZero(), z3.setZero(), w1.setZero(), w2.setZero(), w3.setZero();
            return;
        }
        const auto& k = RadauIIA5Coefficients<T>::get();
        const T c1m1 = k.c1 - T(1), c2m1 = k.c2 - T(1);
        const T ratio = h / stepSize;
        const T s1 = k.c1 * ratio, s2 = k.c2 * ratio, s3 = ratio;
        const auto& ti = k.transformInverse;
        for (Eigen::Index i = 0; i < size; ++i) {
            const T a1 = d1[i], a2 = d2[i], a3 = d3[i];
            z1[i] = s1 * (a1 + (s1 - c2m1) * (a2 + (s1 - c1m1) * a3));
            z2[i] = s2 * (a1 + (s2 - c2m1) * (a2 + (s2 - c1m1) * a3));
            z3[i] = s3 * (a1 + (s3 - c2m1) * (a2 + (s3 - c1m1) * a3));
            w1[i] = ti(0, 0) * z1[i] + ti(0, 1) * z2[i] + ti(0, 2) * z3[i];
            w2[i] = ti(1, 0) * z1[i] + ti(1, 1) * z2[i] + ti(1, 2) * z3[i];
            w3[i] = ti(2, 0) * z1[i] + ti(2, 1) * z2[i] + ti(2, 2) * z3[i];
        }
    }

    // One simplified Newton iteration on the stages Z_i = Y_i - x, in the
    // coordinates W = T^-1 Z where the system splits into the real and the
    // complex one. Leaves the increment in increment1 and complexIncrement
    // and returns its scaled RMS norm.
    T newtonIteration(const Functions& functions, const Vector& x, T t, T h)
    {
        const auto& k = RadauIIA5Coefficients<T>::get();
        const Eigen::Index n = size;
        for (Eigen::Index i = 0; i < n; ++i) {
            stage[i] = x[i] + z1[i];
        }
        evaluate(functions, stage, t + k.c1 * h, slope1);
        for (Eigen::Index i = 0; i < n; ++i) {
            stage[i] = x[i] + z2[i];
        }
        evaluate(functions, stage, t + k.c2 * h, slope2);
        for (Eigen::Index i = 0; i < n; ++i) {
            stage[i] = x[i] + z3[i];
        }
        evaluate(functions, stage, t + h, slope3);

        if (settings.scaleBySlope) {
            // The last stage's size too, as the iteration finds it: a
            // variable that starts at 0 with f_i = 0 there (and is then
            // weighed by the absolute tolerance alone) still has one.
            for (Eigen::Index i = 0; i < n; ++i) {
                scale[i] = std::max(scale[i], absoluteTolerance + relativeTolerance * std::abs(z3[i]));
            }
        }
        const auto& ti = k.transformInverse;
        const T gammaH = k.gamma / h, alphaH = k.alpha / h, betaH = k.beta / h;
        for (Eigen::Index i = 0; i < n; ++i) {
            const T g1 = ti(0, 0) * slope1[i] + ti(0, 1) * slope2[i] + ti(0, 2) * slope3[i];
            const T g2 = ti(1, 0) * slope1[i] + ti(1, 1) * slope2[i] + ti(1, 2) * slope3[i];
            const T g3 = ti(2, 0) * slope1[i] + ti(2, 1) * slope2[i] + ti(2, 2) * slope3[i];
            realRight[i] = g1 - gammaH * w1[i];
            complexRight[i] = Complex(g2 - alphaH * w2[i] + betaH * w3[i], g3 - betaH * w2[i] - alphaH * w3[i]);
        }
        if constexpr (sparseCapable) {
            if (sparse) {
                increment1 = realSparse.solve(realRight);
                complexIncrement = complexSparse.solve(complexRight);
            }
        }
        if (!sparse) {
            increment1 = realLu.solve(realRight);
            complexIncrement = complexLu.solve(complexRight);
        }
        ++tally.newtonIterations;

        T sum = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const T q1 = increment1[i] / scale[i], q2 = complexIncrement[i].real() / scale[i],
                    q3 = complexIncrement[i].imag() / scale[i];
            sum = sum + q1 * q1 + q2 * q2 + q3 * q3;
        }
        return std::sqrt(sum / T(3 * n));
    }

    void addIncrement()
    {
        const auto& tr = RadauIIA5Coefficients<T>::get().transform;
        for (Eigen::Index i = 0; i < size; ++i) {
            w1[i] = w1[i] + increment1[i];
            w2[i] = w2[i] + complexIncrement[i].real();
            w3[i] = w3[i] + complexIncrement[i].imag();
            z1[i] = tr(0, 0) * w1[i] + tr(0, 1) * w2[i] + tr(0, 2) * w3[i];
            z2[i] = tr(1, 0) * w1[i] + tr(1, 1) * w2[i] + tr(1, 2) * w3[i];
            z3[i] = tr(2, 0) * w1[i] + tr(2, 1) * w2[i] + tr(2, 2) * w3[i];
        }
    }

    // |value|, or where weights include the slope, the larger of it and |h f|.
    T magnitude(T value, T step) const
    {
        return settings.scaleBySlope ? std::max(std::abs(value), std::abs(step)) : std::abs(value);
    }

    T scaledNorm(const Vector& v) const
    {
        T sum = 0;
        for (Eigen::Index i = 0; i < size; ++i) {
            const T q = v[i] / errorScale[i];
            sum = sum + q * q;
        }
        return std::max(std::sqrt(sum / T(size)), T(1e-10));
    }

    // The embedded estimate, filtered through the real decomposition so that
    // it stays bounded on stiff components. Where it fails on a run's first
    // step or after a rejection, the improved one: the filter applied twice,
    // with f at the start moved by the first estimate.
    T errorEstimate(const Functions& functions, const Vector& x, T t, T h)
    {
        const auto& k = RadauIIA5Coefficients<T>::get();
        const Eigen::Index n = size;
        const T e1h = k.e1 / h, e2h = k.e2 / h, e3h = k.e3 / h;
        for (Eigen::Index i = 0; i < n; ++i) {
            errorScale[i] =
                absoluteTolerance + relativeTolerance * std::max(magnitude(x[i], h * startSlope[i]), std::abs(endPoint[i]));
            estimateRight[i] = e1h * z1[i] + e2h * z2[i] + e3h * z3[i];
            stage[i] = estimateRight[i] + startSlope[i];
        }
        solveReal(stage, estimate);
        T error = scaledNorm(estimate);
        if (error >= T(1) && (first || rejected)) {
            for (Eigen::Index i = 0; i < n; ++i) {
                stage[i] = x[i] + estimate[i];
            }
            evaluate(functions, stage, t, slope1);
            for (Eigen::Index i = 0; i < n; ++i) {
                stage[i] = slope1[i] + estimateRight[i];
            }
            solveReal(stage, estimate);
            error = scaledNorm(estimate);
        }
        return error;
    }

    // The collocation polynomial through x at t and x + Z_i at t + c_i h, in
    // Newton's form in sigma = (s - t - h)/h on the nodes 0, c2 - 1, c1 - 1, -1.
    void keepPolynomial(T t, T h)
    {
        const auto& k = RadauIIA5Coefficients<T>::get();
        const T c1m1 = k.c1 - T(1), c2m1 = k.c2 - T(1), c1mc2 = k.c1 - k.c2;
        for (Eigen::Index i = 0; i < size; ++i) {
            const T first12 = (z1[i] - z2[i]) / c1mc2;
            d1[i] = (z2[i] - z3[i]) / c2m1;
            d2[i] = (first12 - d1[i]) / c1m1;
            d3[i] = d2[i] - (first12 - z1[i] / k.c1) / k.c2;
        }
        stepEndState = endPoint;
        stepSize = h;
        stepEnd = t + h;
        haveStep = true;
    }

    Attempt newtonFailure(T nextStep)
    {
        rejected = true;
        if (!jacobianFresh) {
            needJacobian = true;
        }
        ++tally.newtonFailures;
        return {false, true, std::numeric_limits<T>::quiet_NaN(), nextStep};
    }

    Settings settings;
    T relativeTolerance, absoluteTolerance, newtonTolerance, settledNorm;
    Counts tally;

    // The run so far.
    bool first = true;
    bool rejected = false;
    bool haveStartSlope = false;
    T startSlopeTime = 0;
    bool haveJacobian = false;
    // Computed at this step's start (a rejection then keeps it).
    bool jacobianFresh = false;
    bool needJacobian = false;
    T factoredStep = std::numeric_limits<T>::quiet_NaN();
    bool haveStep = false;
    T stepEnd = 0, stepSize = 0;
    bool haveAccepted = false;
    T contractionFactor = 1;
    T theta = 0;
    T acceptedStep = 0, acceptedError = 0;

    Eigen::Index size = 0;
    Vector startSlope, startSlopePoint, scale, errorScale;
    Vector z1, z2, z3, w1, w2, w3, stageOld1, stageOld2, stageOld3;
    Vector slope1, slope2, slope3, stage, increment1, realRight;
    Vector endPoint, estimateRight, estimate;
    Vector d1, d2, d3, stepEndState;
    ComplexVector complexRight, complexIncrement;
    void solveReal(const Vector& right, Vector& out)
    {
        if constexpr (sparseCapable) {
            if (sparse) {
                out = realSparse.solve(right);
                return;
            }
        }
        out = realLu.solve(right);
    }

    // For a sparse Jacobian, in double alone: the truth's Radau in extended
    // and quad precision solves dense systems, and the sparse LU in those
    // types would double the time to compile it.
    static constexpr bool sparseCapable = std::is_same_v<T, double>;
    struct NoSparse {};
    bool sparse = false;
    std::conditional_t<sparseCapable, SparseRows<T>, NoSparse> sparseJacobian;
    std::conditional_t<sparseCapable, SparseNewton<T>, NoSparse> realSparse;
    std::conditional_t<sparseCapable, SparseNewton<Complex>, NoSparse> complexSparse;
    Matrix jacobian, realMatrix;
    ComplexMatrix complexMatrix;
    Eigen::PartialPivLU<Matrix> realLu;
    Eigen::PartialPivLU<ComplexMatrix> complexLu;
};

// Compiled once, in radau_iia.cpp, for the methods (double) and the truth
// (long double): the heaviest code to compile, not again in every file that
// uses it.
extern template class RadauIIA5<double>;
extern template class RadauIIA5<long double>;
