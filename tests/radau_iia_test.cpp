#include "steppers/radau_iia.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

template <class T>
using Vector = typename RadauIIA5<T>::Vector;
template <class T>
using Matrix = typename RadauIIA5<T>::Matrix;
template <class T>
using Functions = typename RadauIIA5<T>::Functions;

template <class T>
constexpr T epsilon = std::numeric_limits<T>::epsilon();

template <class T>
typename RadauIIA5<T>::Settings tolerances(T relative, T absolute)
{
    typename RadauIIA5<T>::Settings settings{};
    settings.relativeTolerance = relative;
    settings.absoluteTolerance = absolute;
    return settings;
}

template <class T>
Vector<T> vectorOf(std::initializer_list<T> values)
{
    Vector<T> v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (T value : values) {
        v[i++] = value;
    }
    return v;
}

template <class T>
T largestDifference(const Vector<T>& a, const Vector<T>& b)
{
    return (a - b).cwiseAbs().maxCoeff();
}

// A problem with its solution in closed form.
template <class T>
struct Solved {
    Functions<T> functions;
    std::function<Vector<T>(T t)> solution;
};

// Nonlinear and non-autonomous: x1' = 1 + x1², x2' = -x1 x2, x3' = cos(t) x3
// from (0, 1, 1) is (tan t, cos t, exp(sin t)).
template <class T>
Solved<T> smooth()
{
    using std::cos, std::exp, std::sin, std::tan;
    return {{[](const Vector<T>& x, T t, Vector<T>& slope) {
                 slope[0] = 1 + x[0] * x[0];
                 slope[1] = -x[0] * x[1];
                 slope[2] = cos(t) * x[2];
             },
             [](const Vector<T>& x, T t, Matrix<T>& dfdx) {
                 dfdx.setZero();
                 dfdx(0, 0) = 2 * x[0];
                 dfdx(1, 0) = -x[1];
                 dfdx(1, 1) = -x[0];
                 dfdx(2, 2) = cos(t);
             }},
            [](T t) { return vectorOf<T>({tan(t), cos(t), exp(sin(t))}); }};
}

// Prothero and Robinson's x' = λ (x - g(t)) + g'(t), solved by g = sin.
template <class T>
Solved<T> protheroRobinson(T lambda)
{
    using std::cos, std::sin;
    return {{[lambda](const Vector<T>& x, T t, Vector<T>& slope) { slope[0] = lambda * (x[0] - sin(t)) + cos(t); },
             [lambda](const Vector<T>&, T, Matrix<T>& dfdx) { dfdx(0, 0) = lambda; }},
            [](T t) { return vectorOf<T>({sin(t)}); }};
}

// x' = M x with M = V B V^-1 for integer V and V^-1 (so that M is exact in
// T), B block diagonal with real eigenvalues or 2×2 blocks [[a, w], [-w, a]]
// for a ± i w; the solution V exp(B t) V^-1 x0 is built from exp(B t).
template <class T>
struct LinearSystem {
    const char* name;
    Matrix<T> v, vInverse, b;
    Vector<T> x0;
    T end;
    T fastest;  // the largest |eigenvalue|
    // The error at the end allowed, in units of the tolerance.
    T errorBound;

    Matrix<T> m() const { return v * b * vInverse; }
    Vector<T> solution(T t) const
    {
        using std::cos, std::exp, std::sin;
        const Eigen::Index n = b.rows();
        Matrix<T> e = Matrix<T>::Zero(n, n);
        for (Eigen::Index i = 0; i < n;) {
            if (i + 1 < n && b(i, i + 1) != 0) {
                const T a = b(i, i), w = b(i, i + 1), decay = exp(a * t);
                e(i, i) = decay * cos(w * t);
                e(i, i + 1) = decay * sin(w * t);
                e(i + 1, i) = -decay * sin(w * t);
                e(i + 1, i + 1) = decay * cos(w * t);
                i += 2;
            } else {
                e(i, i) = exp(b(i, i) * t);
                i += 1;
            }
        }
        return v * (e * (vInverse * x0));
    }
    Functions<T> functions() const
    {
        const Matrix<T> matrix = m();
        return {[matrix](const Vector<T>& x, T, Vector<T>& slope) { slope.noalias() = matrix * x; },
                [matrix](const Vector<T>&, T, Matrix<T>& dfdx) { dfdx = matrix; }};
    }
};

template <class T>
std::vector<LinearSystem<T>> linearSystems()
{
    // V orthogonal (a Hadamard matrix halved, its own inverse): f's rounding
    // stays near eps·1e8·|x|. (With a V of condition 100 instead, double's
    // Newton meets that rounding above its tolerance from rtol 1e-8 on and
    // gives up step after step; long double does not.)
    LinearSystem<T> real{"eigenvalues -0.5, -20, -3e4, -1e8", Matrix<T>(4, 4), Matrix<T>(4, 4),
                         Matrix<T>::Zero(4, 4), vectorOf<T>({1, -2, 3, 1}), 4, T(1e8), 1};
    real.v << 1, 1, 1, 1, 1, -1, 1, -1, 1, 1, -1, -1, 1, -1, -1, 1;
    real.v /= 2;
    real.vInverse = real.v;
    real.b.diagonal() << T(-0.5), -20, -3e4, -1e8;

    LinearSystem<T> pair{"eigenvalues -1 ± 100i, -1e6", Matrix<T>(3, 3), Matrix<T>(3, 3), Matrix<T>::Zero(3, 3),
                         vectorOf<T>({1, 0, 2}), 1, T(1e6), 20};
    pair.v << 1, -1, 2, 2, -1, 5, -1, 2, 0;
    pair.vInverse << -10, 4, -3, -5, 2, -1, 3, -1, 1;
    pair.b << -1, 100, 0, -100, -1, 0, 0, 0, -1e6;
    return {real, pair};
}

// A caller's loop: attempts from t0 to the end, the last step shortened to
// land on it, a bounded number of attempts.
template <class T>
struct Outcome {
    Vector<T> x;
    T t;
    long accepted = 0;
    long rejected = 0;
    long newtonFailed = 0;
    std::vector<typename RadauIIA5<T>::Attempt> attempts;
};

template <class T>
Outcome<T> integrate(RadauIIA5<T>& stepper, const Functions<T>& functions, const Vector<T>& x0, T t0, T end, T h,
                 const std::function<void(T t, T h, const Vector<T>& x, const Vector<T>& next)>& onAccepted = {})
{
    constexpr long attemptLimit = 200000;
    Outcome<T> run;
    run.x = x0;
    run.t = t0;
    Vector<T> next(x0.size());
    for (long n = 0; n < attemptLimit && run.t < end; ++n) {
        const bool last = run.t + h >= end;
        const T step = last ? end - run.t : h;
        const auto attempt = stepper.attempt(functions, run.x, run.t, step, next);
        run.attempts.push_back(attempt);
        if (attempt.accepted) {
            if (onAccepted) {
                onAccepted(run.t, step, run.x, next);
            }
            run.x = next;
            run.t = last ? end : run.t + step;
            ++run.accepted;
        } else {
            ++run.rejected;
            run.newtonFailed += attempt.newtonFailed ? 1 : 0;
        }
        h = attempt.nextStep;
    }
    return run;
}

// Fixed steps of (end - t0)/steps; empty where Newton fails.
template <class T>
std::optional<Vector<T>> fixedSteps(RadauIIA5<T>& stepper, const Functions<T>& functions, Vector<T> x, T t0, T end,
                                    int steps)
{
    Vector<T> next(x.size());
    for (int i = 0; i < steps; ++i) {
        const T t = t0 + (end - t0) * T(i) / T(steps);
        const T tNext = t0 + (end - t0) * T(i + 1) / T(steps);
        if (!stepper.fixedStep(functions, x, t, tNext - t, next)) {
            return std::nullopt;
        }
        x = next;
    }
    return x;
}

template <class T>
class RadauTyped : public ::testing::Test {};
using NumberTypes = ::testing::Types<double, long double>;
TYPED_TEST_SUITE(RadauTyped, NumberTypes);

// The coefficients in T: a coefficient computed in double and widened to
// long double misses these conditions by about 1e-17, far above long
// double's rounding.
TYPED_TEST(RadauTyped, CoefficientsSatisfyTheirConditions)
{
    using T = TypeParam;
    using Matrix3 = Eigen::Matrix<T, 3, 3>;
    using Vector3 = Eigen::Matrix<T, 3, 1>;
    const auto& k = RadauIIA5Coefficients<T>::get();
    const T tolerance = 16 * epsilon<T>;
    const Vector3 c(k.c1, k.c2, T(1));
    const Vector3 b = k.a.row(2).transpose();

    // Quadrature of order 5 by b (A's last row, the step's end: stiffly
    // accurate); stage order 3.
    for (int q = 1; q <= 5; ++q) {
        SCOPED_TRACE("q = " + std::to_string(q));
        EXPECT_NEAR(b.dot(c.array().pow(T(q - 1)).matrix()), T(1) / T(q), tolerance);
        if (q <= 3) {
            const Vector3 stage = k.a * c.array().pow(T(q - 1)).matrix();
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(stage[i], std::pow(c[i], T(q)) / T(q), tolerance);
            }
        }
    }
    // L-stable: R(∞) = 1 - bᵀ A^-1 1 = 0.
    const Matrix3 aInverse = k.a.inverse();
    EXPECT_NEAR(T(1) - b.dot(aInverse * Vector3::Ones()), T(0), tolerance);

    // The transformation splits A^-1 into γ and the block α ± iβ.
    Matrix3 blocks = Matrix3::Zero();
    blocks(0, 0) = k.gamma;
    blocks(1, 1) = k.alpha;
    blocks(1, 2) = -k.beta;
    blocks(2, 1) = k.beta;
    blocks(2, 2) = k.alpha;
    const Matrix3 split = k.transformInverse * aInverse * k.transform;
    EXPECT_LE((split - blocks).cwiseAbs().maxCoeff(), 64 * epsilon<T>) << split;
    // A^-1's eigenvalues to 17 digits.
    EXPECT_NEAR(k.gamma, T(3.6378342527444957), T(1e-15));
    EXPECT_NEAR(k.alpha, T(2.6810828736277521), T(1e-15));
    EXPECT_NEAR(k.beta, T(3.0504301992474106), T(1e-15));

    // The embedded solution x + h f(t, x)/γ + h Σ b̂_i f(Y_i), which differs
    // from the step's by (h f(t, x) + Σ e_i Z_i)/γ, has order 3: with stage
    // order 3, 1 + e·c = 0, e·c² = 0 and e·c³ = 0.
    const Vector3 e(k.e1, k.e2, k.e3);
    EXPECT_NEAR(T(1) + e.dot(c), T(0), tolerance * 8);
    EXPECT_NEAR(e.dot(c.cwiseProduct(c)), T(0), tolerance * 8);
    EXPECT_NEAR(e.dot(c.cwiseProduct(c).cwiseProduct(c)), T(0), tolerance * 8);
}

// Order 5 at fixed steps: the error at t = 1 falls by 2^5 per halving.
TYPED_TEST(RadauTyped, ConvergesWithOrderFiveAtFixedSteps)
{
    using T = TypeParam;
    const auto problem = smooth<T>();
    RadauIIA5<T> stepper(tolerances<T>(T(1e-10), T(1e-10)));
    std::vector<T> errors;
    for (int steps : {4, 8, 16, 32, 64}) {
        const auto end = fixedSteps<T>(stepper, problem.functions, problem.solution(0), 0, 1, steps);
        ASSERT_TRUE(end.has_value()) << steps << " steps";
        errors.push_back(largestDifference<T>(*end, problem.solution(1)));
    }
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
        const T order = std::log2(errors[i] / errors[i + 1]);
        EXPECT_NEAR(order, 5, 0.2) << "errors " << errors[i] << ", " << errors[i + 1];
    }
}

// Prothero and Robinson's problem with λ h far beyond -1: the stage defects
// Δ = O(h^(q+1)) with stage order q = 3 are filtered by (I - hλA)^-1, and the
// error of a stiffly accurate method is the last stage's,
//   x_n - g(t_n) = (hλ)^-1 e3ᵀ A^-1 Δ + O((hλ)^-2),
// not carried over from step to step since R(∞) = 0 (Hairer and Wanner II,
// section IV.15). With Δ = h⁴ g⁗/4! (c⁴ - 4 A c³) + O(h⁵) and e3ᵀ A^-1 (c⁴ - 4 A c³)
// = -3/10 for this tableau, the error is -h³ g⁗(t)/(80 λ): order 3 in h,
// not 5, and smaller as the problem is stiffer.
TYPED_TEST(RadauTyped, StiffOrderOnProtheroRobinsonIsTheStageOrder)
{
    using T = TypeParam;
    for (const T lambda : {T(-1e6), T(-1e8)}) {
        SCOPED_TRACE("lambda " + std::to_string(static_cast<double>(lambda)));
        const auto problem = protheroRobinson<T>(lambda);
        RadauIIA5<T> stepper(tolerances<T>(T(1e-10), T(1e-10)));
        // Errors near rounding say nothing: only those predicted above it.
        std::vector<T> errors;
        for (int steps : {5, 10, 20, 40, 80}) {
            const T h = T(1) / T(steps);
            const T predicted = -h * h * h * std::sin(T(1)) / (T(80) * lambda);
            if (std::abs(predicted) < 100 * epsilon<T>) {
                break;
            }
            const auto end = fixedSteps<T>(stepper, problem.functions, problem.solution(0), 0, 1, steps);
            ASSERT_TRUE(end.has_value());
            errors.push_back((*end)[0] - std::sin(T(1)));
            EXPECT_NEAR(errors.back() / predicted, 1, 0.1) << steps << " steps";
        }
        for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
            EXPECT_NEAR(std::log2(errors[i] / errors[i + 1]), 3, 0.2);
        }
    }
}

// Stiff linear systems with their closed forms, adaptive: the error at the
// end, in the tolerance's own scale, stays near 1 (the oscillating one's
// grows over its 16 periods, step after step, to about 13 at 1e-10), with a
// small fraction of the steps an explicit method's stability alone would
// take (its stability region reaches about -4 on the real axis at the most).
TYPED_TEST(RadauTyped, FollowsTheToleranceOnStiffLinearSystems)
{
    using T = TypeParam;
    for (const auto& system : linearSystems<T>()) {
        SCOPED_TRACE(system.name);
        ASSERT_EQ(system.v * system.vInverse, Matrix<T>::Identity(system.v.rows(), system.v.rows()));
        const Vector<T> exact = system.solution(system.end);
        for (const T tolerance : {T(1e-4), T(1e-7), T(1e-10)}) {
            SCOPED_TRACE("tolerance " + std::to_string(static_cast<double>(tolerance)));
            RadauIIA5<T> stepper(tolerances<T>(tolerance, tolerance));
            const Outcome<T> run = integrate<T>(stepper, system.functions(), system.x0, 0, system.end, T(1e-6));
            ASSERT_EQ(run.t, system.end);
            T scaledError = 0;
            for (Eigen::Index i = 0; i < exact.size(); ++i) {
                scaledError =
                    std::max(scaledError, std::abs(run.x[i] - exact[i]) / (tolerance + tolerance * std::abs(exact[i])));
            }
            EXPECT_LE(scaledError, system.errorBound);
            const T explicitSteps = system.end * system.fastest / 4;
            EXPECT_LT(T(run.accepted + run.rejected), explicitSteps / 50);
        }
    }
}

// Over six decades of tolerance on a smooth problem the error falls with it,
// about in proportion.
TYPED_TEST(RadauTyped, ErrorFallsWithTheTolerance)
{
    using T = TypeParam;
    const auto problem = smooth<T>();
    std::vector<T> errors;
    for (int decade = 4; decade <= 10; ++decade) {
        const T tolerance = std::pow(T(10), T(-decade));
        RadauIIA5<T> stepper(tolerances<T>(tolerance, tolerance));
        const Outcome<T> run = integrate<T>(stepper, problem.functions, problem.solution(0), 0, 1, T(1e-3));
        ASSERT_EQ(run.t, T(1));
        errors.push_back(largestDifference<T>(run.x, problem.solution(1)));
    }
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
        EXPECT_LT(errors[i + 1], errors[i] / 3) << "decade " << i + 4;
    }
    const T slope = std::log10(errors.front() / errors.back()) / T(6);
    EXPECT_NEAR(slope, 1, 0.25);
}

// long double reaches what double cannot, with Newton asked to converge to
// rounding: by the book's default Newton stops at a few hundredths of the
// tolerance per step, which over hundreds of steps adds up to far more.
TEST(RadauLongDouble, ReachesAccuracyBeyondDouble)
{
    using T = long double;
    const auto problem = smooth<T>();
    const Vector<T> exact = problem.solution(1);
    auto settings = tolerances<T>(1e-17L, 1e-17L);
    const auto errorOf = [&](const auto& settings) {
        RadauIIA5<T> stepper(settings);
        const Outcome<T> run = integrate<T>(stepper, problem.functions, problem.solution(0), 0, 1, 1e-3L);
        EXPECT_EQ(run.t, 1.0L);
        return largestDifference<T>(run.x, exact);
    };
    const T byDefault = errorOf(settings);
    settings.newtonTolerance = 1e-10L;
    const T toRounding = errorOf(settings);
    EXPECT_LT(toRounding, 1e-15L);
    EXPECT_LT(toRounding, byDefault / 10);

    // double at the same settings: its tolerance raised to its floor, its
    // error far above.
    using D = double;
    const auto doubleProblem = smooth<D>();
    auto doubleSettings = tolerances<D>(1e-17, 1e-17);
    doubleSettings.newtonTolerance = 1e-10;
    RadauIIA5<D> doubleStepper(doubleSettings);
    const Outcome<D> doubleRun =
        integrate<D>(doubleStepper, doubleProblem.functions, doubleProblem.solution(0), 0, 1, 1e-3);
    const Vector<T> doubleEnd = doubleRun.x.cast<T>();
    EXPECT_GT(largestDifference<T>(doubleEnd, exact), 10 * toRounding);
}

// Dense output is the step's collocation polynomial: of order 4 inside a
// step (the stage order plus one) against the closed form, and at the step's
// end the state the step accepted.
TYPED_TEST(RadauTyped, DenseOutputIsTheCollocationPolynomial)
{
    using T = TypeParam;
    const auto problem = smooth<T>();
    RadauIIA5<T> stepper(tolerances<T>(T(1e-10), T(1e-10)));
    Vector<T> next(3), inside(3);
    EXPECT_THROW(stepper.denseOutput(0, inside), std::logic_error);

    const T t0 = T(0.3);
    const Vector<T> x0 = problem.solution(t0);
    std::vector<T> errors;
    for (const T h : {T(0.1), T(0.05), T(0.025), T(0.0125)}) {
        ASSERT_TRUE(stepper.fixedStep(problem.functions, x0, t0, h, next));
        T error = 0;
        for (const T theta : {T(0.25), T(0.5), T(0.75)}) {
            stepper.denseOutput(t0 + theta * h, inside);
            error = std::max(error, largestDifference<T>(inside, problem.solution(t0 + theta * h)));
        }
        errors.push_back(error);
        stepper.denseOutput(t0 + h, inside);
        EXPECT_EQ(inside, next);
    }
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
        EXPECT_NEAR(std::log2(errors[i] / errors[i + 1]), 4, 0.25);
    }

    // In an adaptive run: every accepted step's polynomial starts at the
    // state it started from (to rounding) and ends at the one it accepted.
    stepper.reset();
    long checked = 0;
    const Outcome<T> run = integrate<T>(
        stepper, problem.functions, problem.solution(0), 0, 1, T(1e-3),
        [&](T t, T h, const Vector<T>& x, const Vector<T>& accepted) {
            stepper.denseOutput(t + h, inside);
            EXPECT_EQ(inside, accepted) << "t = " << t;
            stepper.denseOutput(t, inside);
            EXPECT_LE(largestDifference<T>(inside, x), 16 * epsilon<T> * accepted.cwiseAbs().maxCoeff()) << "t = " << t;
            ++checked;
        });
    EXPECT_EQ(checked, run.accepted);
}

// The two systems of the counts and reset tests.
template <class T>
Functions<T> robertson()
{
    return {[](const Vector<T>& y, T, Vector<T>& f) {
                f[0] = T(-0.04) * y[0] + T(1e4) * y[1] * y[2];
                f[2] = T(3e7) * y[1] * y[1];
                f[1] = -f[0] - f[2];
            },
            [](const Vector<T>& y, T, Matrix<T>& j) {
                j << T(-0.04), T(1e4) * y[2], T(1e4) * y[1], T(0.04), T(-1e4) * y[2] - T(6e7) * y[1], T(-1e4) * y[1],
                    0, T(6e7) * y[1], 0;
            }};
}

template <class T>
Functions<T> vanDerPol(T mu)
{
    return {[mu](const Vector<T>& y, T, Vector<T>& f) {
                f[0] = y[1];
                f[1] = mu * (1 - y[0] * y[0]) * y[1] - y[0];
            },
            [mu](const Vector<T>& y, T, Matrix<T>& j) {
                j << 0, 1, -2 * mu * y[0] * y[1] - 1, mu * (1 - y[0] * y[0]);
            }};
}

// Every evaluation goes through the caller's functions and is counted; a
// run's attempts as its caller saw them are the counts' steps.
TEST(RadauCounts, MatchTheCallsAndAttemptsObserved)
{
    using T = double;
    long fCalls = 0, jacobianCalls = 0;
    const Functions<T> plain = robertson<T>();
    const Functions<T> counted{[&](const Vector<T>& x, T t, Vector<T>& f) {
                                   ++fCalls;
                                   plain.f(x, t, f);
                               },
                               [&](const Vector<T>& x, T t, Matrix<T>& j) {
                                   ++jacobianCalls;
                                   plain.jacobian(x, t, j);
                               }};
    RadauIIA5<T> stepper(tolerances<T>(1e-6, 1e-10));
    // A first step far too long: the run starts with rejections of both kinds.
    const Outcome<T> run = integrate<T>(stepper, counted, vectorOf<T>({1, 0, 0}), 0, 100, 10);
    ASSERT_EQ(run.t, 100);
    const auto& counts = stepper.counts();
    ASSERT_GT(run.newtonFailed, 0);
    ASSERT_GT(run.rejected - run.newtonFailed, 0);
    EXPECT_EQ(counts.fEvaluations, fCalls);
    EXPECT_EQ(counts.jacobians, jacobianCalls);
    EXPECT_EQ(counts.acceptedSteps, run.accepted);
    EXPECT_EQ(counts.newtonFailures, run.newtonFailed);
    EXPECT_EQ(counts.rejectedSteps, run.rejected - run.newtonFailed);
    // A Jacobian is of no use undecomposed; each Newton iteration costs
    // three evaluations of f.
    EXPECT_EQ(counts.realDecompositions, counts.complexDecompositions);
    EXPECT_GE(counts.realDecompositions, counts.jacobians);
    EXPECT_GE(counts.fEvaluations, 3 * counts.newtonIterations + run.accepted);
}

// reset() makes a stepper that has run before give a fresh one's bits.
TYPED_TEST(RadauTyped, ResetRepeatsARunToTheBit)
{
    using T = TypeParam;
    const auto same = [](T a, T b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    const auto settings = tolerances<T>(T(1e-6), T(1e-10));
    RadauIIA5<T> fresh(settings), used(settings);
    const Outcome<T> first = integrate<T>(fresh, robertson<T>(), vectorOf<T>({1, 0, 0}), 0, 100, 10);
    // Another run of the same size first, which leaves a Jacobian, a step
    // and a controller's history behind.
    integrate<T>(used, robertson<T>(), vectorOf<T>({T(0.5), 0, T(0.5)}), 0, 50, T(1e-3));
    used.reset();
    const Outcome<T> second = integrate<T>(used, robertson<T>(), vectorOf<T>({1, 0, 0}), 0, 100, 10);
    ASSERT_EQ(first.attempts.size(), second.attempts.size());
    for (std::size_t i = 0; i < first.attempts.size(); ++i) {
        EXPECT_EQ(first.attempts[i].accepted, second.attempts[i].accepted) << i;
        EXPECT_TRUE(same(first.attempts[i].error, second.attempts[i].error)) << i;
        EXPECT_EQ(first.attempts[i].nextStep, second.attempts[i].nextStep) << i;
    }
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(fresh.counts().fEvaluations, used.counts().fEvaluations);
    EXPECT_EQ(fresh.counts().jacobians, used.counts().jacobians);
    EXPECT_EQ(fresh.counts().newtonIterations, used.counts().newtonIterations);
}

// Where f, its Jacobian or a Newton matrix fails, the attempt is rejected
// (never accepted, next untouched) and the step halved; the retry from the
// same point goes on from there.
TEST(RadauFailures, RejectAndHalveTheStep)
{
    using T = double;
    constexpr T nan = std::numeric_limits<T>::quiet_NaN();
    const T gamma = RadauIIA5Coefficients<T>::get().gamma;
    const auto decay = [](const Vector<T>& x, T, Vector<T>& f) { f = -x; };
    const auto decayRate = [](const Vector<T>&, T, Matrix<T>& j) { j(0, 0) = -1; };
    enum class Retry { accepted, rejectedByTheError, failsAgain };
    struct Case {
        const char* what;
        Functions<T> functions;
        T x0, t, h;
        Retry retry;
    };
    const Case cases[] = {
        // The second and third stages lie beyond 0.61; the retry's do not.
        {"f not finite from t = 0.61 on",
         {[](const Vector<T>& x, T t, Vector<T>& f) { f[0] = t > 0.61 ? nan : -x[0]; }, decayRate}, 1, 0.5, 0.2,
         Retry::accepted},
        {"the state not finite", {decay, decayRate}, nan, 0, 0.1, Retry::failsAgain},
        // Kept for the retry from the same point: it fails again.
        {"the Jacobian not finite", {decay, [](const Vector<T>&, T, Matrix<T>& j) { j(0, 0) = nan; }}, 1, 0, 0.1,
         Retry::failsAgain},
        // x' = x with h = gamma: gamma/h·I - J is exactly 0. Half of it is
        // regular, and far too long for the tolerance.
        {"a singular Newton matrix",
         {[](const Vector<T>& x, T, Vector<T>& f) { f = x; }, [](const Vector<T>&, T, Matrix<T>& j) { j(0, 0) = 1; }},
         1, 0, gamma, Retry::rejectedByTheError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RadauIIA5<T> stepper(tolerances<T>(1e-6, 1e-6));
        const Vector<T> x = vectorOf<T>({c.x0});
        Vector<T> next = vectorOf<T>({-7});
        const auto failed = stepper.attempt(c.functions, x, c.t, c.h, next);
        EXPECT_FALSE(failed.accepted);
        EXPECT_TRUE(failed.newtonFailed);
        EXPECT_TRUE(std::isnan(failed.error));
        EXPECT_EQ(failed.nextStep, c.h / 2);
        EXPECT_EQ(next[0], -7);

        const auto retried = stepper.attempt(c.functions, x, c.t, failed.nextStep, next);
        EXPECT_EQ(retried.accepted, c.retry == Retry::accepted);
        EXPECT_EQ(retried.newtonFailed, c.retry == Retry::failsAgain);
        EXPECT_EQ(std::isfinite(retried.error), c.retry != Retry::failsAgain);
        if (c.retry == Retry::accepted) {
            EXPECT_NEAR(next[0], c.x0 * std::exp(-failed.nextStep), 1e-6);
        } else {
            EXPECT_EQ(next[0], -7);
        }
    }
}

// Settings that cannot work are refused, and so are steps that are not
// positive; a relative tolerance below 10 units in the last place runs as
// that floor, bit for bit.
TYPED_TEST(RadauTyped, RefusesWhatCannotWorkAndRaisesATinyTolerance)
{
    using T = TypeParam;
    using Settings = typename RadauIIA5<T>::Settings;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const std::vector<std::pair<const char*, std::function<void(Settings&)>>> refused = {
        {"relative tolerance 0", [](Settings& s) { s.relativeTolerance = 0; }},
        {"relative tolerance NaN", [nan](Settings& s) { s.relativeTolerance = nan; }},
        {"absolute tolerance 0", [](Settings& s) { s.absoluteTolerance = 0; }},
        {"absolute tolerance infinite",
         [](Settings& s) { s.absoluteTolerance = std::numeric_limits<T>::infinity(); }},
        {"longest step 0", [](Settings& s) { s.longestStep = 0; }},
        {"no Newton iteration", [](Settings& s) { s.newtonIterationLimit = 0; }},
        {"Newton iterations without end", [](Settings& s) { s.newtonIterationLimit = 1000000; }},
        {"Newton tolerance 0", [](Settings& s) { s.newtonTolerance = T(0); }},
    };
    for (const auto& [what, change] : refused) {
        SCOPED_TRACE(what);
        Settings settings = tolerances<T>(T(1e-6), T(1e-6));
        change(settings);
        EXPECT_THROW(RadauIIA5<T>{settings}, std::invalid_argument);
    }

    const auto problem = smooth<T>();
    RadauIIA5<T> stepper(tolerances<T>(T(1e-6), T(1e-6)));
    Vector<T> next(3);
    for (const T h : {T(0), T(-0.1), nan, std::numeric_limits<T>::infinity()}) {
        EXPECT_THROW(stepper.attempt(problem.functions, problem.solution(0), 0, h, next), std::invalid_argument);
        EXPECT_THROW(stepper.fixedStep(problem.functions, problem.solution(0), 0, h, next), std::invalid_argument);
    }
    EXPECT_THROW(stepper.attempt(problem.functions, Vector<T>(0), 0, T(0.1), next), std::invalid_argument);

    RadauIIA5<T> tiny(tolerances<T>(T(1e-40), T(1e-40))), floor(tolerances<T>(10 * epsilon<T>, T(1e-40)));
    const Outcome<T> tinyRun = integrate<T>(tiny, problem.functions, problem.solution(0), 0, T(0.5), T(1e-3));
    const Outcome<T> floorRun = integrate<T>(floor, problem.functions, problem.solution(0), 0, T(0.5), T(1e-3));
    ASSERT_EQ(tinyRun.t, T(0.5));
    EXPECT_EQ(tinyRun.x, floorRun.x);
    EXPECT_EQ(tinyRun.attempts.size(), floorRun.attempts.size());
    EXPECT_LT(largestDifference<T>(tinyRun.x, problem.solution(T(0.5))), 1e4 * epsilon<T>);
}

// Stiff problems from Hairer and Wanner's test set, to their ends, against
// the values of the Test Set for IVP Solvers (Mazzia, Magherini et al.), as
// examples/ has them.
TYPED_TEST(RadauTyped, ReachesTheEndOfStiffTestProblems)
{
    using T = TypeParam;
    struct Case {
        const char* name;
        Functions<T> functions;
        Vector<T> x0;
        T end, absoluteTolerance;
        std::vector<long double> reference;
    };
    const auto hires = Functions<T>{
        [](const Vector<T>& y, T, Vector<T>& f) {
            f[0] = T(-1.71) * y[0] + T(0.43) * y[1] + T(8.32) * y[2] + T(0.0007);
            f[1] = T(1.71) * y[0] - T(8.75) * y[1];
            f[2] = T(-10.03) * y[2] + T(0.43) * y[3] + T(0.035) * y[4];
            f[3] = T(8.32) * y[1] + T(1.71) * y[2] - T(1.12) * y[3];
            f[4] = T(-1.745) * y[4] + T(0.43) * y[5] + T(0.43) * y[6];
            f[5] = T(-280) * y[5] * y[7] + T(0.69) * y[3] + T(1.71) * y[4] - T(0.43) * y[5] + T(0.69) * y[6];
            f[6] = T(280) * y[5] * y[7] - T(1.81) * y[6];
            f[7] = -f[6];
        },
        [](const Vector<T>& y, T, Matrix<T>& j) {
            j.setZero();
            j(0, 0) = T(-1.71), j(0, 1) = T(0.43), j(0, 2) = T(8.32);
            j(1, 0) = T(1.71), j(1, 1) = T(-8.75);
            j(2, 2) = T(-10.03), j(2, 3) = T(0.43), j(2, 4) = T(0.035);
            j(3, 1) = T(8.32), j(3, 2) = T(1.71), j(3, 3) = T(-1.12);
            j(4, 4) = T(-1.745), j(4, 5) = T(0.43), j(4, 6) = T(0.43);
            j(5, 3) = T(0.69), j(5, 4) = T(1.71), j(5, 5) = T(-280) * y[7] - T(0.43), j(5, 6) = T(0.69);
            j(5, 7) = T(-280) * y[5];
            j(6, 5) = T(280) * y[7], j(6, 6) = T(-1.81), j(6, 7) = T(280) * y[5];
            j(7, 5) = T(-280) * y[7], j(7, 6) = T(1.81), j(7, 7) = T(-280) * y[5];
        }};
    const std::vector<Case> cases = {
        {"Robertson", robertson<T>(), vectorOf<T>({1, 0, 0}), T(1e11), T(1e-20),
         {2.083340149701255e-8L, 8.333360770334713e-14L, 0.9999999791665050L}},
        {"HIRES", hires, vectorOf<T>({1, 0, 0, 0, 0, 0, 0, T(0.0057)}), T(321.8122), T(1e-14),
         {7.371312573325668e-4L, 1.442485726316185e-4L, 5.888729740967575e-5L, 1.175651343283149e-3L,
          2.386356198831331e-3L, 6.238968252742796e-3L, 2.849998395185769e-3L, 2.850001604814231e-3L}},
        {"Van der Pol, mu = 1000", vanDerPol<T>(T(1000)), vectorOf<T>({2, 0}), T(2000), T(1e-10),
         {1.706167732170469L, -8.928097010248125e-4L}},
    };
    const T tolerance = T(1e-9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RadauIIA5<T> stepper(tolerances<T>(tolerance, c.absoluteTolerance));
        const Outcome<T> run = integrate<T>(stepper, c.functions, c.x0, 0, c.end, T(1e-6));
        ASSERT_EQ(run.t, c.end);
        T worst = 0;
        for (std::size_t i = 0; i < c.reference.size(); ++i) {
            const T reference = T(c.reference[i]);
            const T error = std::abs(run.x[Eigen::Index(i)] - reference);
            worst = std::max(worst, error / (c.absoluteTolerance + tolerance * std::abs(reference)));
        }
        EXPECT_LE(worst, T(20));
    }
}

// E5 (Hairer and Wanner II) to t = 1e13, its variables from 1e-3 down to
// 1e-290: the run ends, and y2 = y3 + y4 holds to the absolute tolerance.
TYPED_TEST(RadauTyped, ReachesTheEndOfE5)
{
    using T = TypeParam;
    const T a = T(7.89e-10), b = T(1.1e7), c = T(1.13e3), m = T(1e6);
    const Functions<T> e5{[=](const Vector<T>& y, T, Vector<T>& f) {
                              f[0] = -a * y[0] - b * y[0] * y[2];
                              f[1] = a * y[0] - m * c * y[1] * y[2];
                              f[3] = b * y[0] * y[2] - c * y[3];
                              f[2] = f[1] - f[3];
                          },
                          [=](const Vector<T>& y, T, Matrix<T>& j) {
                              j << -a - b * y[2], 0, -b * y[0], 0, a, -m * c * y[2], -m * c * y[1], 0,
                                  a - b * y[2], -m * c * y[2], -m * c * y[1] - b * y[0], c, b * y[2], 0, b * y[0], -c;
                          }};
    const T absolute = T(1e-24);
    RadauIIA5<T> stepper(tolerances<T>(T(1e-8), absolute));
    const Outcome<T> run = integrate<T>(stepper, e5, vectorOf<T>({T(1.76e-3), 0, 0, 0}), 0, T(1e13), T(1e-6));
    ASSERT_EQ(run.t, T(1e13));
    EXPECT_LE(std::abs(run.x[1] - run.x[2] - run.x[3]), absolute);
    EXPECT_GE(run.x.minCoeff(), -absolute);
}

} // namespace
