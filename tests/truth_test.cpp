// The numerical truth: as accurate as it says, on problems whose solutions
// are known to the test but not to it; the same at a time whatever else was
// asked; and honest about where it ends.
#include "truth/numerical_truth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Extended = long double;

struct Known {
    const char* name;
    ExtendedRightHandSide f;
    std::function<Extended(Extended)> solution;
    double x0, t0, tn, dt;
};

// Problems whose solutions the truth is not told, among them the kinds that
// defeat an error estimate: quadratures (f without x, where an embedded
// Fehlberg estimate is exactly 0), a kink in t, a fast-growing solution and
// a stiff one.
const Known known[] = {
    {"growth: x' = x cos t", [](Extended x, Extended t) { return x * std::cos(t); },
     [](Extended t) { return std::exp(std::sin(t)); }, 1, 0, 20, 0.5},
    {"logistic", [](Extended x, Extended) { return x * (1 - x / 10); },
     [](Extended t) { return 10 / (1 + 19 * std::exp(-t)); }, 0.5, 0, 10, 0.25},
    {"exp", [](Extended x, Extended) { return x; }, [](Extended t) { return std::exp(t); }, 1, 0, 100, 0.5},
    {"fast growth: x' = 10 x", [](Extended x, Extended) { return 10 * x; },
     [](Extended t) { return std::exp(10 * t); }, 1, 0, 10, 0.1},
    {"decay", [](Extended x, Extended) { return -15 * x; }, [](Extended t) { return std::exp(-15 * t); }, 1, 0, 1,
     0.125},
    {"stiff, lambda = -50", [](Extended x, Extended t) { return -50 * (x - std::sin(t)) + std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 3, 0.05},
    {"stiff, lambda = -1e4", [](Extended x, Extended t) { return -1e4L * (x - std::sin(t)) + std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 3, 0.05},
    {"starting late: x' = 2t", [](Extended, Extended t) { return 2 * t; },
     [](Extended t) { return t * t - 1; }, 0, 1, 3, 0.1},
    {"quadrature: x' = exp(-t^2)", [](Extended, Extended t) { return std::exp(-t * t); },
     [](Extended t) { return std::sqrt(std::acos(-1.0L)) / 2 * (std::erf(t) - std::erf(-5.0L)); }, 0, -5, 5, 0.1},
    {"quadrature: x' = sin 7t", [](Extended, Extended t) { return std::sin(7 * t); },
     [](Extended t) { return (1 - std::cos(7 * t)) / 7; }, 0, 0, 10, 0.1},
    {"quadrature: x' = cos t", [](Extended, Extended t) { return std::cos(t); },
     [](Extended t) { return std::sin(t); }, 0, 0, 100, 0.1},
    {"a kink: x' = |t - 1| x", [](Extended x, Extended t) { return std::fabs(t - 1) * x; },
     [](Extended t) { return t < 1 ? std::exp(t - t * t / 2) : std::exp(0.5L + (t - 1) * (t - 1) / 2); }, 1, 0, 3,
     0.1},
    // A pulse of width 0.1 at t = 3.7 between two steps of dt = 5, into
    // x' = -x: x = e^(c + w^2/4 - t) w sqrt(pi)/2 (erf((t - c - w^2/2)/w) + erf((c + w^2/2)/w)).
    {"a pulse between two steps", [](Extended x, Extended t) { return -x + std::exp(-std::pow((t - 3.7L) / 0.1L, 2)); },
     [](Extended t) {
         const Extended c = 3.7L, w = 0.1L;
         return std::exp(c + w * w / 4 - t) * w * std::sqrt(std::acos(-1.0L)) / 2 *
                (std::erf((t - c - w * w / 2) / w) + std::erf((c + w * w / 2) / w));
     },
     0, 0, 10, 5},
};

NumericalTruth truthOf(const Known& problem)
{
    return NumericalTruth({problem.f, problem.x0, problem.t0, problem.tn, problem.tn + 2 * problem.dt, problem.dt});
}

// It reaches the end, its stated error bounds its distance from the solution
// at every time asked for (rounded to double, as the comparison uses it), and
// that error is itself tiny: within a few units in the last place of double.
TEST(NumericalTruth, MeetsItsStatedAccuracy)
{
    for (const Known& problem : known) {
        SCOPED_TRACE(problem.name);
        const NumericalTruth truth = truthOf(problem);
        EXPECT_TRUE(truth.reachesEnd()) << truth.shortfall();
        double size = 0;
        double largest = 0;
        for (int i = 0; i <= 997; ++i) {
            // Times that are no step of anyone's: every one needs a step of its own.
            const double t = problem.t0 + (problem.tn - problem.t0) * i / 997.0;
            const Extended exact = problem.solution(t);
            const double used = static_cast<double>(truth.at(t));
            largest = std::max(largest, static_cast<double>(std::fabs(used - exact)));
            size = std::max(size, static_cast<double>(std::fabs(exact)));
        }
        EXPECT_LE(largest, truth.estimatedError());
        // Its reach ends two steps past tn, where a run's last state may lie.
        size = std::max(size, static_cast<double>(std::fabs(problem.solution(problem.tn + 2 * problem.dt))));
        EXPECT_LT(truth.estimatedError(), 4 * std::numeric_limits<double>::epsilon() * std::max(1.0, size));
    }
}

// A solution that leaves the range of double (x' = 2000 x from 1 passes
// 1.8e308 at t = 0.3549) ends where it does, saying so, and soon: the truth
// does not follow it through the range of extended precision.
TEST(NumericalTruth, EndsWhereDoubleEnds)
{
    const NumericalTruth truth({[](Extended x, Extended) { return 2000 * x; }, 1, 0, 1, 1.02, 0.01});
    EXPECT_FALSE(truth.reachesEnd());
    EXPECT_GE(truth.reach(), 0.35);
    EXPECT_LT(truth.reach(), std::log(std::numeric_limits<double>::max()) / 2000);
    EXPECT_NE(truth.shortfall().find("range of double"), std::string::npos) << truth.shortfall();
    EXPECT_TRUE(std::isnan(truth.at(0.36)));
    const double t = 0.3;
    EXPECT_LE(std::fabs(static_cast<double>(truth.at(t)) - std::exp(600.0L)), truth.estimatedError());
}

// The value at a time is the same however the times are asked for: in
// order, backwards, or among others.
TEST(NumericalTruth, AValueDependsOnItsTimeAlone)
{
    const Known& problem = known[0];
    std::vector<double> times;
    for (double t = 0; t <= problem.tn; t += 0.37) {
        times.push_back(t);
    }
    const NumericalTruth forward = truthOf(problem);
    const std::vector<double> inOrder = forward.at(times);
    std::vector<double> reversed(times.rbegin(), times.rend());
    const NumericalTruth backward = truthOf(problem);
    backward.at(std::vector<double>{0.123, 19.9, 3.3});
    std::vector<double> fromBackward = backward.at(reversed);
    std::reverse(fromBackward.begin(), fromBackward.end());
    EXPECT_EQ(fromBackward, inOrder);
}

// Near a pole (x' = x^2 from 1, which leaves every number at t = 1) the truth
// ends before the pole, says why, and has no value after it; a problem that
// starts on a value it cannot hold ends at once.
TEST(NumericalTruth, EndsWhereItCannotBeAccurate)
{
    const NumericalTruth pole({[](Extended x, Extended) { return x * x; }, 1, 0, 1.5, 1.6, 0.05});
    EXPECT_FALSE(pole.reachesEnd());
    // It ends at the last time where its two solutions were compared and agreed.
    EXPECT_LT(pole.reach(), 1.0);
    EXPECT_GE(pole.reach(), 0.95);
    EXPECT_NE(pole.shortfall(), "");
    EXPECT_TRUE(std::isnan(pole.at(1.0)));
    EXPECT_TRUE(std::isnan(pole.at(1.2)));
    EXPECT_NEAR(static_cast<double>(pole.at(0.5)), 2.0, 1e-15);
    EXPECT_NE(pole.description().find("it reaches only t = "), std::string::npos) << pole.description();

    const NumericalTruth notANumber({[](Extended x, Extended) { return std::sqrt(x); }, -1, 0, 1, 1, 0.1});
    EXPECT_FALSE(notANumber.reachesEnd());
    EXPECT_TRUE(std::isnan(notANumber.at(0.5)));
    // Before t0 there is nothing either.
    const NumericalTruth growth = truthOf(known[0]);
    EXPECT_TRUE(std::isnan(growth.at(-0.5)));
}

// Systems whose solutions the truth is not told, each variable a closed
// form: a resonant oscillator (a solution that grows with t), a rotation
// (variables that cross 0 in turn), and a decoupled pair of a growth and a
// quadrature (where Fehlberg's embedded estimate is blind in one variable
// and not in the other).
struct KnownSystem {
    const char* name;
    ExtendedSystem f;
    std::function<std::vector<Extended>(Extended)> solution;
    std::vector<double> x0;
    double t0, tn, dt;
};

const KnownSystem knownSystems[] = {
    {"forced oscillator: y' = v, v' = -y + cos t",
     [](const ExtendedState& x, Extended t, ExtendedState& slope) {
         slope[0] = x[1];
         slope[1] = -x[0] + std::cos(t);
     },
     [](Extended t) {
         return std::vector<Extended>{std::cos(t) + t * std::sin(t) / 2, (t * std::cos(t) - std::sin(t)) / 2};
     },
     {1, 0}, 0, 10, 0.1},
    {"rotation: y' = -3 v, v' = 3 y",
     [](const ExtendedState& x, Extended, ExtendedState& slope) {
         slope[0] = -3 * x[1];
         slope[1] = 3 * x[0];
     },
     [](Extended t) { return std::vector<Extended>{2 * std::cos(3 * t), 2 * std::sin(3 * t)}; }, {2, 0}, 0, 7, 0.1},
    {"decoupled: x' = x cos t, q' = exp(-t^2)",
     [](const ExtendedState& x, Extended t, ExtendedState& slope) {
         slope[0] = x[0] * std::cos(t);
         slope[1] = std::exp(-t * t);
     },
     [](Extended t) {
         return std::vector<Extended>{std::exp(std::sin(t) - std::sin(-3.0L)),
                                      std::sqrt(std::acos(-1.0L)) / 2 * (std::erf(t) - std::erf(-3.0L))};
     },
     {1, 0}, -3, 3, 0.1},
};

NumericalTruth systemTruthOf(const KnownSystem& problem)
{
    return NumericalTruth({problem.f, problem.x0, problem.t0, problem.tn, problem.tn + 2 * problem.dt, problem.dt});
}

// Every variable lies within the error stated for it, at times that are no
// step of anyone's, and that error is tiny.
TEST(NumericalTruth, MeetsItsStatedAccuracyInEveryVariable)
{
    for (const KnownSystem& problem : knownSystems) {
        SCOPED_TRACE(problem.name);
        const NumericalTruth truth = systemTruthOf(problem);
        EXPECT_TRUE(truth.reachesEnd()) << truth.shortfall();
        ASSERT_EQ(truth.dimension(), 2u);
        const std::vector<double> stated = truth.estimatedErrors();
        ASSERT_EQ(stated.size(), 2u);
        EXPECT_EQ(truth.estimatedError(), std::max(stated[0], stated[1]));
        std::vector<double> largest(2, 0.0);
        std::vector<double> size(2, 0.0);
        ExtendedState value;
        for (int i = 0; i <= 997; ++i) {
            const double t = problem.t0 + (problem.tn - problem.t0) * i / 997.0;
            truth.at(t, value);
            const std::vector<Extended> exact = problem.solution(t);
            for (std::size_t j = 0; j < 2; ++j) {
                const double used = static_cast<double>(value[j]);
                largest[j] = std::max(largest[j], static_cast<double>(std::fabs(used - exact[j])));
                size[j] = std::max(size[j], static_cast<double>(std::fabs(exact[j])));
            }
            // The first variable alone is what a scalar caller gets.
            EXPECT_EQ(truth.at(t), value[0]);
        }
        for (std::size_t j = 0; j < 2; ++j) {
            SCOPED_TRACE(j);
            EXPECT_LE(largest[j], stated[j]);
            EXPECT_LT(stated[j], 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, size[j]));
        }
    }
}

// The relative error stated holds where it is stated, at every comparison
// time t0 + k dt/8, for variables that stay far from 0 but not from each
// other's scale (a growth and a decay to 1e-13 solved at once): where errors
// are relative, the decay is as accurate relative to itself as the growth.
TEST(NumericalTruth, MeetsItsStatedRelativeAccuracy)
{
    const NumericalTruth truth({[](const ExtendedState& x, Extended t, ExtendedState& slope) {
                                    slope[0] = x[0] * std::cos(t);
                                    slope[1] = -15 * x[1];
                                },
                                {1, 1}, 0, 2, 2.1, 0.1, true});
    ASSERT_TRUE(truth.reachesEnd()) << truth.shortfall();
    double largest = 0;
    ExtendedState value;
    for (int k = 1; k <= 160; ++k) {
        const double t = k * (0.1 / 8);
        truth.at(t, value);
        const Extended exact[] = {std::exp(std::sin(static_cast<Extended>(t))), std::exp(-15 * static_cast<Extended>(t))};
        for (std::size_t j = 0; j < 2; ++j) {
            largest = std::max(largest, static_cast<double>(std::fabs(static_cast<double>(value[j]) - exact[j]) / exact[j]));
        }
    }
    EXPECT_LE(largest, truth.estimatedRelativeError());
    EXPECT_LT(truth.estimatedRelativeError(), 8 * std::numeric_limits<double>::epsilon());
}

// One variable as a system is the scalar truth, bit for bit.
TEST(NumericalTruth, OneVariableAsASystemIsTheScalarTruth)
{
    for (const Known& problem : {known[0], known[6], known[8]}) {
        SCOPED_TRACE(problem.name);
        const NumericalTruth scalar = truthOf(problem);
        const ExtendedRightHandSide f = problem.f;
        const NumericalTruth system({[f](const ExtendedState& x, Extended t, ExtendedState& slope) { slope[0] = f(x[0], t); },
                                     {problem.x0}, problem.t0, problem.tn, problem.tn + 2 * problem.dt, problem.dt});
        EXPECT_EQ(system.estimatedError(), scalar.estimatedError());
        EXPECT_EQ(system.reach(), scalar.reach());
        EXPECT_EQ(system.description(), scalar.description());
        for (int i = 0; i <= 97; ++i) {
            const double t = problem.t0 + (problem.tn - problem.t0) * i / 97.0;
            EXPECT_EQ(system.at(t), scalar.at(t)) << t;
        }
    }
}

// Lorenz (y1' = 10 (y2 - y1), y2' = y1 (28 - y3) - y2, y3' = y1 y2 - 8/3 y3
// from (-8, 8, 27)) is chaotic: its two solutions amplify their own tiny
// errors until they part, so the truth ends before t = 10 and says so; before
// that it is as accurate as it says.
TEST(NumericalTruth, EndsAtTheHorizonOfAChaoticSystem)
{
    const NumericalTruth lorenz({[](const ExtendedState& y, Extended, ExtendedState& slope) {
                                     slope[0] = 10 * (y[1] - y[0]);
                                     slope[1] = y[0] * (28 - y[2]) - y[1];
                                     slope[2] = y[0] * y[1] - 8 * y[2] / 3;
                                 },
                                 {-8, 8, 27}, 0, 10, 10.02, 0.01});
    EXPECT_FALSE(lorenz.reachesEnd());
    EXPECT_LT(lorenz.reach(), 10);
    EXPECT_GT(lorenz.reach(), 1);
    // Their distance grows exponentially, at about the system's largest
    // Lyapunov exponent, 0.906 (Sprott, Chaos and Time-Series Analysis).
    const std::string shortfall = lorenz.shortfall();
    const std::string growth = "a horizon: their distance grows exponentially, about e^(";
    const auto at = shortfall.find(growth);
    ASSERT_NE(at, std::string::npos) << shortfall;
    EXPECT_NEAR(std::stod(shortfall.substr(at + growth.size())), 0.906, 0.3) << shortfall;
    EXPECT_NE(lorenz.description().find("it reaches only t = "), std::string::npos);
    ExtendedState after;
    lorenz.at(std::nextafter(lorenz.reach(), 11.0), after);
    EXPECT_TRUE(std::isnan(after[0]) && std::isnan(after[1]) && std::isnan(after[2]));

    // At t = 1, by mpmath 1.3.0's Taylor-series solver (mpmath.odefun) at
    // mp.dps = 40, confirmed to every digit shown at mp.dps = 50.
    const Extended atOne[] = {9.05716783892916406075383500067L, 14.5589489910994910310911860943L,
                              18.4152939468812603151829048927L};
    ExtendedState value;
    lorenz.at(1.0, value);
    const std::vector<double> stated = lorenz.estimatedErrors();
    for (std::size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_LE(std::fabs(static_cast<double>(value[j]) - atOne[j]), stated[j]);
    }
    // Still able to judge runs in double: within about a thousand units in
    // the last place of double at Lorenz's size (|y3| up to about 48).
    EXPECT_LT(lorenz.estimatedError(), 1e-11) << lorenz.description();
}

// A stiff system defeats both explicit solutions: on Robertson's reaction
// over [0, 1e11] (rates 0.04, 1e4, 3e7) the truth is computed by the
// implicit pair instead, reaches the end and there lies within its stated
// relative error (plus theirs, 1e-15) of the published values (Test Set for
// IVP Solvers, Bari), recomputed independently in mpmath.
TEST(NumericalTruth, ReachesTheEndOfAStiffSystemWithTheImplicitPair)
{
    const NumericalTruth robertson({[](const ExtendedState& y, Extended, ExtendedState& slope) {
                                        slope[0] = -0.04L * y[0] + 1e4L * y[1] * y[2];
                                        slope[1] = 0.04L * y[0] - 1e4L * y[1] * y[2] - 3e7L * y[1] * y[1];
                                        slope[2] = 3e7L * y[1] * y[1];
                                    },
                                    {1, 0, 0}, 0, 1e11, 1e11 + 2e9, 1e9, true});
    EXPECT_TRUE(robertson.reachesEnd()) << robertson.description();
    EXPECT_EQ(robertson.pair(), NumericalTruth::Pair::implicitExtended);
    EXPECT_NE(robertson.description().find("Radau IIA"), std::string::npos) << robertson.description();
    ExtendedState value;
    robertson.at(1e11, value);
    const double published[] = {2.083340149701255e-8, 8.333360770334713e-14, 0.9999999791665050};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(std::fabs(static_cast<double>(value[i]) - published[i]) / published[i],
                  robertson.estimatedRelativeError() + 1e-15)
            << i;
    }
    EXPECT_LT(robertson.estimatedRelativeError(), 1e-12);
    robertson.at(2e11, value);
    EXPECT_TRUE(std::isnan(value[0]) && std::isnan(value[1]) && std::isnan(value[2]));
}

} // namespace

namespace {

// x' = A x with A = V D V^-1 for V = [[1, 1, 0], [0, 1, 1], [1, 0, 1]]
// (V^-1 = [[1, -1, 1], [1, 1, -1], [-1, 1, 1]] / 2) and D of three real
// eigenvalues, or of one real beside a block [[a, -b], [b, a]] whose
// exponential is e^(a t) times the rotation by b t: x(t) = V e^(D t) V^-1 x0.
struct StiffLinear {
    const char* name;
    Extended d[3][3];  // D
    double tn;
    double dt;

    using Matrix = std::vector<std::vector<Extended>>;
    static Matrix v() { return {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}; }
    static Matrix vInverse() { return {{0.5L, -0.5L, 0.5L}, {0.5L, 0.5L, -0.5L}, {-0.5L, 0.5L, 0.5L}}; }
    static Matrix product(const Matrix& a, const Matrix& b)
    {
        Matrix c(3, std::vector<Extended>(3, 0));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    c[i][j] += a[i][k] * b[k][j];
                }
            }
        }
        return c;
    }
    Matrix a() const
    {
        Matrix diagonal(3, std::vector<Extended>(3));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                diagonal[i][j] = d[i][j];
            }
        }
        return product(product(v(), diagonal), vInverse());
    }
    // e^(D t): the diagonal's exponentials, and the block's e^(a t) rotation.
    Matrix exponential(Extended t) const
    {
        Matrix e(3, std::vector<Extended>(3, 0));
        e[0][0] = std::exp(d[0][0] * t);
        if (d[1][2] == 0) {
            e[1][1] = std::exp(d[1][1] * t);
            e[2][2] = std::exp(d[2][2] * t);
        } else {
            const Extended grow = std::exp(d[1][1] * t);
            e[1][1] = e[2][2] = grow * std::cos(d[2][1] * t);
            e[1][2] = -grow * std::sin(d[2][1] * t);
            e[2][1] = grow * std::sin(d[2][1] * t);
        }
        return e;
    }
    std::vector<Extended> solution(Extended t) const
    {
        const Matrix m = product(product(v(), exponential(t)), vInverse());
        const Extended x0[] = {1, 2, 3};
        std::vector<Extended> x(3, 0);
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                x[i] += m[i][k] * x0[k];
            }
        }
        return x;
    }
};

const StiffLinear stiffLinear[] = {
    {"eigenvalues -1, -1e4, -1e8", {{-1, 0, 0}, {0, -1e4L, 0}, {0, 0, -1e8L}}, 3, 0.1},
    {"-1e6 beside the pair -1 +- 10i", {{-1e6L, 0, 0}, {0, -1, -10}, {0, 10, -1}}, 3, 0.1},
};

// Stiff linear systems defeat the explicit pair; the implicit one reaches
// the end, and every variable lies within the error stated for it of the
// closed form, at times that are no step of anyone's.
TEST(NumericalTruth, MeetsItsStatedAccuracyOnStiffLinearSystems)
{
    for (const StiffLinear& problem : stiffLinear) {
        SCOPED_TRACE(problem.name);
        const StiffLinear::Matrix a = problem.a();
        NumericalTruth::SystemSetup setup{[a](const ExtendedState& x, Extended, ExtendedState& slope) {
                                              for (int i = 0; i < 3; ++i) {
                                                  slope[i] = a[i][0] * x[0] + a[i][1] * x[1] + a[i][2] * x[2];
                                              }
                                          },
                                          {1, 2, 3}, 0, problem.tn, problem.tn + 2 * problem.dt, problem.dt};
        setup.jacobian = [a](const ExtendedState&, Extended, ExtendedState& dfdx) {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    dfdx[i * 3 + j] = a[i][j];
                }
            }
        };
        const NumericalTruth truth(setup);
        EXPECT_TRUE(truth.reachesEnd()) << truth.description();
        EXPECT_EQ(truth.pair(), NumericalTruth::Pair::implicitExtended);
        const std::vector<double> stated = truth.estimatedErrors();
        std::vector<double> largest(3, 0.0);
        ExtendedState value;
        for (int i = 0; i <= 499; ++i) {
            const double t = problem.tn * i / 499.0;
            truth.at(t, value);
            const std::vector<Extended> exact = problem.solution(t);
            for (std::size_t j = 0; j < 3; ++j) {
                largest[j] = std::max(largest[j], static_cast<double>(std::fabs(static_cast<double>(value[j]) - exact[j])));
            }
        }
        for (std::size_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(j);
            EXPECT_LE(largest[j], stated[j]);
            EXPECT_LT(stated[j], 1e-12);
        }
    }
}

// Prothero and Robinson's x' = λ (x - g(t)) + g'(t), solved by g = sin t,
// at λ = -1e8: the truth reaches the end by the implicit pair and lies on
// sin t within its stated error.
TEST(NumericalTruth, MeetsItsStatedAccuracyOnProtheroRobinson)
{
    NumericalTruth::Setup setup{[](Extended x, Extended t) { return -1e8L * (x - std::sin(t)) + std::cos(t); }, 0, 0,
                                10, 10.2, 0.1};
    setup.dfdx = [](Extended, Extended) { return -1e8L; };
    const NumericalTruth truth(setup);
    EXPECT_TRUE(truth.reachesEnd()) << truth.description();
    EXPECT_EQ(truth.pair(), NumericalTruth::Pair::implicitExtended);
    double largest = 0;
    for (int i = 0; i <= 997; ++i) {
        const double t = 10.0 * i / 997.0;
        largest = std::max(largest, static_cast<double>(std::fabs(static_cast<double>(truth.at(t)) - std::sin(
                                                                                                         static_cast<Extended>(t)))));
    }
    EXPECT_LE(largest, truth.estimatedError());
    EXPECT_LT(truth.estimatedError(), 1e-14);
}

// Kepler's orbit at eccentricity 0.6 (a = 1, so one period is 2 pi) over
// five periods: the two extended-precision solutions part before the end,
// their distance growing like a power of t, not exponentially; in quad
// precision the truth reaches the end. There, and wherever asked, it lies
// within its stated error of the closed form: the position on the ellipse
// at the eccentric anomaly E that solves Kepler's equation E - e sin E = n t
// (solved here by Newton's method in long double). The orbit is the one
// through the start as doubles give it: 0.4 is a double 2.2e-17 away, which
// moves a and the period enough to shift the orbit by 1e-14 after five of them.
std::vector<Extended> keplerAt(Extended t)
{
    const Extended r = 0.4;  // the double nearest 0.4, exactly
    const Extended v = 2;
    const Extended a = 1 / (2 / r - v * v);
    const Extended e = 1 - r / a;
    const Extended n = 1 / (a * std::sqrt(a));
    Extended anomaly = n * t;
    for (int i = 0; i < 100; ++i) {
        const Extended step = (anomaly - e * std::sin(anomaly) - n * t) / (1 - e * std::cos(anomaly));
        anomaly -= step;
        if (std::fabs(step) < 1e-19L) {
            break;
        }
    }
    const Extended b = a * std::sqrt(1 - e * e);
    const Extended rate = n / (1 - e * std::cos(anomaly));  // dE/dt
    return {a * (std::cos(anomaly) - e), b * std::sin(anomaly), -a * std::sin(anomaly) * rate,
            b * std::cos(anomaly) * rate};
}

Extended keplerRadius(const std::vector<Extended>& x)
{
    return std::sqrt(x[0] * x[0] + x[1] * x[1]);
}

TEST(NumericalTruth, ReachesTheEndOfALongOrbitInQuadPrecision)
{
    const double fivePeriods = 10 * std::acos(-1.0);
    NumericalTruth::SystemSetup setup{[](const ExtendedState& x, Extended, ExtendedState& slope) {
                                          const Extended r = keplerRadius(x);
                                          slope[0] = x[2];
                                          slope[1] = x[3];
                                          slope[2] = -x[0] / (r * r * r);
                                          slope[3] = -x[1] / (r * r * r);
                                      },
                                      {0.4, 0, 0, 2}, 0, fivePeriods, fivePeriods + 0.02, 0.01};
    setup.quad = [](const QuadState& x, Quad, QuadState& slope) {
        const Quad r = sqrt(x[0] * x[0] + x[1] * x[1]);
        slope[0] = x[2];
        slope[1] = x[3];
        slope[2] = -x[0] / (r * r * r);
        slope[3] = -x[1] / (r * r * r);
    };
    const NumericalTruth truth(setup);
    EXPECT_TRUE(truth.reachesEnd()) << truth.description();
    EXPECT_EQ(truth.pair(), NumericalTruth::Pair::explicitQuad);
    EXPECT_NE(truth.description().find("quad precision"), std::string::npos);
    const std::vector<double> stated = truth.estimatedErrors();
    ExtendedState value;
    for (const double t : {fivePeriods, 7.3, 19.1, 31.0}) {
        SCOPED_TRACE(t);
        truth.at(t, value);
        const std::vector<Extended> exact = keplerAt(t);
        for (std::size_t j = 0; j < 4; ++j) {
            EXPECT_LE(std::fabs(static_cast<double>(value[j]) - exact[j]), stated[j] + 1e-17) << j;
        }
    }
    // Without quad precision it ends where its two solutions part, and says
    // their distance grew like a power of t: no horizon.
    setup.quad = nullptr;
    const NumericalTruth extended(setup);
    EXPECT_FALSE(extended.reachesEnd());
    EXPECT_NE(extended.shortfall().find("their distance grows like t^"), std::string::npos) << extended.shortfall();
    EXPECT_NE(extended.shortfall().find("not a horizon"), std::string::npos) << extended.shortfall();
    // After five periods the body is back where it started: at periapsis.
    truth.at(fivePeriods, value);
    EXPECT_NEAR(static_cast<double>(value[0]), 0.4, 1e-14);
    EXPECT_NEAR(static_cast<double>(value[3]), 2.0, 1e-13);
}

} // namespace
