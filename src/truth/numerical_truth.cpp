#include "truth/numerical_truth.hpp"

#include "base/number_text.hpp"
#include "steppers/radau_iia.hpp"
#include "steppers/linearly_implicit_extrapolation.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <type_traits>

// A Boost.Multiprecision number names itself as its value_type, which
// Odeint follows down to a type without one: it stops at the number.
template <>
struct boost::numeric::odeint::detail::extract_value_type<Quad, void> {
    using type = Quad;
};

namespace {

namespace odeint = boost::numeric::odeint;
using Extended = long double;

// What differs between the precisions the explicit pair runs in.
template <class Real>
struct Precision;
template <>
struct Precision<Extended> {
    static Extended tolerance() { return NumericalTruth::tolerance; }
    static Extended epsilon() { return std::numeric_limits<Extended>::epsilon(); }
    // The smallest normal number.
    static Extended smallest() { return std::numeric_limits<Extended>::min(); }
    static constexpr const char* name = "extended precision";
    // Evaluations of f, times the number of variables: about half a minute's work.
    static constexpr double evaluationLimit = NumericalTruth::evaluationLimit;
};
// Quad precision is done in software, some twenty times slower than
// extended precision: a tolerance six decades tighter costs about five times
// the steps of an 8th-order method, and leaves room for a thousand times
// more steps before their errors add up to what extended precision allows.
template <>
struct Precision<Quad> {
    static Quad tolerance() { return Quad(1e-24); }
    // 113 bits of significand; the exponent range of extended precision.
    // (Boost 1.74's numeric_limits of float128 do not compile without GNU
    // literals.)
    static Quad epsilon() { return Quad(std::ldexp(1.0L, -112)); }
    static Quad smallest() { return Quad(std::numeric_limits<Extended>::min()); }
    static constexpr const char* name = "quad precision";
    static constexpr double evaluationLimit = 1e7;
};

template <class Real>
using StateOf = std::vector<Real>;
template <class Real>
using SystemOf = std::function<void(const StateOf<Real>& x, Real t, StateOf<Real>& slope)>;

// Rejected attempts in a row before a solution is given up where it stands:
// each cuts the step by up to five, so this many leave nothing of it.
constexpr int rejectionLimit = 100;
// Slots of values kept for times asked again (2 MB for one variable, and
// never more than cacheBytes whatever the system's size): each time has one
// slot, where it replaces whatever time was there before. The methods that
// run at once ask for the same times at about the same time.
constexpr std::size_t cacheSlots = 1 << 16;
constexpr std::size_t cacheBytes = std::size_t{64} << 20;
// Where the two solutions part by more than this, relative to the size of x,
// neither is accurate any more, whatever its tolerance (near a pole, say):
// the truth ends at the last time where they agree.
constexpr Extended agreement = 1e-10L;
// The same for a system (see the header).
constexpr Extended systemAgreement = 1e-13L;
// The rounding of a solution after its many steps, in units of its last
// place: the least error it can claim.
constexpr Extended roundingUlps = 64;
// Where the two solutions part by more than this many times what the
// tolerance lets the Fehlberg solution's steps add up to, relative to the
// size of x, its embedded estimate may have been blind.
constexpr Extended escalation = 100;
// Beyond this no double holds x, and no run in double can be measured.
constexpr Extended doubleRange = std::numeric_limits<double>::max();
// Step doubling: a step of order 8 has 2^8 times the error of two half steps,
// so their distance is 255 times the error of the two.
constexpr Extended doublingRatio = 255;
// The step controller's usual safety factor and bounds on the change of step.
constexpr Extended safety = 0.9L;
constexpr Extended largestGrowth = 5;
constexpr Extended largestCut = 0.2L;
// How far the stated error may grow where the truth reaches past its last
// comparison time.
constexpr Extended extensionGrowth = 10;
// Two solutions of different families err independently, and their
// distance is about the larger error; where their errors happen to lie on
// the same side it is less. The stated error takes this many times it.
constexpr Extended distanceMargin = 2;

// The implicit pair's tolerances, relative (and absolute, where errors are
// not relative): Radau IIA near the rounding of extended precision, which
// its order 5 reaches in a few thousand steps per decade of time; the
// extrapolation of order 6 near its own rounding. (Boost.Odeint's Rosenbrock method
// would be the other family at hand, but its coefficients are given to 16
// digits: in extended precision on a stiff problem their rounding holds its
// steps to thousandths, whatever the tolerance.)
constexpr Extended radauTolerance = 1e-17L;
// Radau's Newton iteration is taken to a thousandth of what the book's rule
// asks (which leaves a few hundredths of the tolerance per step, and near
// rounding they add up to hundreds of times it), at about 1.4 times the work.
constexpr Extended radauNewtonTolerance = 1e-10L;
// Each row of the extrapolation table amplifies the rounding of the one
// before: six rows (order 6) at 1e-15 are as close to extended precision's
// rounding as it gets, eight rows could not meet 1e-17 at any step.
constexpr Extended extrapolationTolerance = 1e-15L;
constexpr int extrapolationRows = 6;
// The explicit solutions are checked every this many accepted steps for a
// step held far below what accuracy asks: h times the spectral radius of
// ∂f/∂x above heldStep (an explicit method of order 8 at tolerance 1e-18
// takes steps of h ρ about 0.01 where accuracy alone holds them; its
// stability ends between 3 and 5), in heldChecks checks in a row.
constexpr std::size_t stiffnessCheckEvery = 64;
// The watch computes every eigenvalue of a dense n x n Jacobian: above this
// many variables it would cost more than the truth itself, and is left out.
constexpr std::size_t stiffnessWatchLimit = 256;
// The implicit pair solves dense n x n systems in extended precision: above
// this many variables (an LU of about 0.1 s each) it is not tried.
constexpr std::size_t implicitTruthLimit = 512;
constexpr Extended heldStep = 2;
constexpr int heldChecks = 16;

using std::fabs;

// See agreeEverywhere.
constexpr Extended sizeFloor = 1;

// Whether two values lie within a distance relative to their size (at least 1).
template <class Real>
bool agree(Real a, Real b, Extended relative)
{
    using std::max;
    return fabs(a - b) <= Real(relative) * max(Real(1), Real(fabs(a)));
}

// The same for every variable of two states of n variables; relative to
// each variable's own size alone where errors are relative.
// (Relative to its own size, a variable below the smallest normal double,
// which is 0 or next to it as a double, is held to that size.)
// Where sizes are given (each variable's largest size so far), a variable
// is held relative to that size, not to its size at the moment: a variable
// that crosses 0 or dips far below its usual size (a relaxation
// oscillation's, a decaying one's), or one in a fast transition where a tiny
// lag of one solution behind the other is a large distance, would otherwise
// part at once, however accurate both. The stated relative error is each
// variable's distance relative to its size at the moment all the same.
template <class Real>
bool agreeEverywhere(const Real* a, const Real* b, std::size_t n, Extended relative, bool sizeAlone = false,
                     const std::vector<Extended>* sizes = nullptr)
{
    using std::max;
    for (std::size_t i = 0; i < n; ++i) {
        const Real floor =
            Real(std::max<Extended>(std::numeric_limits<double>::min(), sizes != nullptr ? sizeFloor * (*sizes)[i] : 0));
        if (sizeAlone ? !(fabs(a[i] - b[i]) <= Real(relative) * max(Real(fabs(a[i])), floor))
                      : !agree(a[i], b[i], relative)) {
            return false;
        }
    }
    return true;
}

// The largest |x_i|; NaN where any x_i is NaN.
template <class Real>
Real largest(const Real* x, std::size_t n)
{
    using std::isnan;
    Real size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Real magnitude = fabs(x[i]);
        if (isnan(magnitude)) {
            return magnitude;
        }
        size = magnitude > size ? magnitude : size;
    }
    return size;
}

template <class Real>
bool finite(const StateOf<Real>& x)
{
    using std::isfinite;
    return std::all_of(x.begin(), x.end(), [](const Real& v) { return static_cast<bool>(isfinite(v)); });
}

// The larger of two ratios, NaN where either is: a step with a NaN estimate
// is rejected.
template <class Real>
Real worse(Real ratio, Real other)
{
    using std::isnan;
    return isnan(ratio) || !(other <= ratio) ? other : ratio;
}

// The error stated for two solutions this far apart where x is at most size,
// in a precision whose unit roundoff is epsilon. Where both are as good as
// rounding lets them be, their distance says nothing: the estimate is at
// least that rounding. The truth is used rounded to double, which adds up to
// half a unit in the last place.
Extended statedError(Extended distance, Extended size, Extended epsilon)
{
    return std::max(distanceMargin * distance, roundingUlps * epsilon * size) +
           std::numeric_limits<double>::epsilon() / 2 * size;
}

// Relative to the size of a variable, where it is not 0: the relative
// distance of a variable that is 0 in one solution and not in the other is
// infinite.
Extended relativeDistance(Extended x, Extended check)
{
    if (x == check) {
        return 0;
    }
    if (x == 0) {
        return std::numeric_limits<Extended>::infinity();
    }
    // As the agreement holds it: below the smallest normal double, to that.
    return std::fabs(x - check) / std::max<Extended>(std::fabs(x), std::numeric_limits<double>::min());
}

// The relative error stated for two solutions this far apart relative to x.
Extended statedRelativeError(Extended relative, Extended epsilon)
{
    return std::max(distanceMargin * relative, roundingUlps * epsilon) + std::numeric_limits<double>::epsilon() / 2;
}

// f as Odeint calls it, counting its evaluations.
template <class Real>
struct System {
    const SystemOf<Real>* f;
    std::size_t* evaluations = nullptr;
    void operator()(const StateOf<Real>& x, StateOf<Real>& slope, Real t) const
    {
        (*f)(x, t, slope);
        if (evaluations != nullptr) {
            ++*evaluations;
        }
    }
};

// Fehlberg 7(8) steps under control: by the embedded estimate alone, or
// checked by step doubling as well (see the header for why).
template <class Real>
class Fehlberg78 {
public:
    using State = StateOf<Real>;

    // doubling: every step checked by step doubling too, at three times the
    // cost; longest: the longest step it may take; relative: each
    // variable's error weighed against its own size alone.
    Fehlberg78(bool doubling, Real longest, bool relative) : doubling(doubling), longest(longest), relative(relative)
    {
    }

    // Whether a step of at least half the longest moved a variable with an
    // embedded estimate of exactly 0: the mark of f not depending on x, where
    // the control lets the step grow to the longest at once. (Short steps
    // may have an estimate that rounds to 0.)
    bool blind = false;

    // One attempt from (t, x) of the step dt: on success x and t move on.
    // Either way dt becomes the step to try next.
    bool tryStep(const System<Real>& system, State& x, Real& t, Real& dt)
    {
        using std::max, std::min, std::pow, std::isnan;
        const std::size_t n = x.size();
        // Odeint writes into states of the size it is given.
        for (State* scratch : {&slope, &whole, &estimate, &halfway, &twoHalves}) {
            scratch->resize(n);
        }
        system(x, slope, t);
        stepper.do_step(system, x, slope, t, whole, dt, estimate);
        if (doubling) {
            const Real half = dt / 2;
            stepper.do_step(system, x, slope, t, halfway, half);
            stepper.do_step(system, halfway, t + half, twoHalves, half);
        }
        // Absolute and relative, as Odeint's own error checker weighs errors:
        // relative alone asks more than rounding allows where x touches 0.
        // Each variable against its own size; the worst decides.
        Real ratio = 0;
        bool blindHere = false;
        const Real floor = Precision<Real>::smallest();
        for (std::size_t i = 0; i < n; ++i) {
            Real error = fabs(estimate[i]);
            if (doubling) {
                error = max(error, Real(fabs(twoHalves[i] - whole[i]) / Real(doublingRatio)));
            }
            const Real scale = Precision<Real>::tolerance() *
                               (relative ? max(floor, Real(fabs(x[i]) + fabs(dt * slope[i])))
                                         : Real(1 + fabs(x[i]) + fabs(dt * slope[i])));
            ratio = worse(ratio, Real(error / scale));
            blindHere = blindHere || (error == 0 && (doubling ? twoHalves[i] : whole[i]) != x[i]);
        }
        if (!(ratio <= 1)) {
            // NaN too: a smaller step may avoid where f has no value.
            dt *= isnan(ratio) ? Real(largestCut) : max(Real(largestCut), Real(Real(safety) * pow(ratio, Real(-1) / 8)));
            return false;
        }
        blind = blind || (blindHere && dt >= longest / 2);
        x = doubling ? twoHalves : whole;
        t += dt;
        dt *= ratio == 0 ? Real(largestGrowth) : min(Real(largestGrowth), Real(Real(safety) * pow(ratio, Real(-1) / 9)));
        return true;
    }

    // The step of dt from (t, x) that the control would take, without the
    // control: for a step no longer than one it accepted from the same point.
    void step(const System<Real>& system, State& x, Real t, Real dt)
    {
        if (doubling) {
            const Real half = dt / 2;
            stepper.do_step(system, x, t, half);
            stepper.do_step(system, x, t + half, half);
        } else {
            stepper.do_step(system, x, t, dt);
        }
    }

private:
    bool doubling;
    Real longest;
    bool relative;
    odeint::runge_kutta_fehlberg78<State, Real, State, Real> stepper;
    // Scratch states, sized once.
    State slope, whole, estimate, halfway, twoHalves;
};

template <class Real>
using BulirschStoer = odeint::bulirsch_stoer<StateOf<Real>, Real, StateOf<Real>, Real>;

template <class Real>
BulirschStoer<Real> bulirschStoer(Real longest, bool relative)
{
    return BulirschStoer<Real>(relative ? Precision<Real>::smallest() : Precision<Real>::tolerance(),
                               Precision<Real>::tolerance(), 1, 1, longest);
}

using SystemSetup = NumericalTruth::SystemSetup;

// ∂f/∂x at (x, t), row by row: the setup's own, or f's by central
// differences, accurate to about eps^(2/3) of its size (enough for Newton's
// iterations and to tell a stiff problem).
void jacobianOf(const SystemSetup& setup, const StateOf<Extended>& x, Extended t, StateOf<Extended>& dfdx)
{
    const std::size_t n = x.size();
    dfdx.resize(n * n);
    if (setup.jacobian) {
        setup.jacobian(x, t, dfdx);
        return;
    }
    StateOf<Extended> shifted = x;
    StateOf<Extended> up(n), down(n);
    for (std::size_t j = 0; j < n; ++j) {
        const Extended h = std::cbrt(std::numeric_limits<Extended>::epsilon()) * std::max<Extended>(1, std::fabs(x[j]));
        shifted[j] = x[j] + h;
        setup.f(shifted, t, up);
        shifted[j] = x[j] - h;
        setup.f(shifted, t, down);
        shifted[j] = x[j];
        for (std::size_t i = 0; i < n; ++i) {
            dfdx[i * n + j] = (up[i] - down[i]) / (2 * h);
        }
    }
}

// The largest |λ| of ∂f/∂x at (x, t).
Extended spectralRadius(const SystemSetup& setup, const StateOf<Extended>& x, Extended t)
{
    const std::size_t n = x.size();
    StateOf<Extended> dfdx;
    jacobianOf(setup, x, t, dfdx);
    Eigen::MatrixXd matrix(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            matrix(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = static_cast<double>(dfdx[i * n + j]);
        }
    }
    if (!matrix.allFinite()) {
        return 0;
    }
    const Eigen::VectorXcd eigenvalues = Eigen::EigenSolver<Eigen::MatrixXd>(matrix, false).eigenvalues();
    return eigenvalues.cwiseAbs().maxCoeff();
}

// Watches an explicit solution's steps for a step held far below what
// accuracy asks (see stiffnessCheckEvery).
class StiffnessWatch {
public:
    explicit StiffnessWatch(const SystemSetup* setup) : setup(setup) {}

    // After a step of dt to (t, x): whether the steps have been held for
    // heldChecks checks in a row.
    template <class Real>
    bool held(const StateOf<Real>& x, Real t, Real dt)
    {
        if (setup == nullptr || x.size() > stiffnessWatchLimit || ++steps % stiffnessCheckEvery != 0) {
            return false;
        }
        StateOf<Extended> state(x.size());
        std::transform(x.begin(), x.end(), state.begin(), [](const Real& v) { return static_cast<Extended>(v); });
        const Extended radius = spectralRadius(*setup, state, static_cast<Extended>(t));
        lastStep = static_cast<Extended>(dt);
        heldInARow = lastStep * radius > heldStep ? heldInARow + 1 : 0;
        lastRadius = radius;
        return heldInARow >= heldChecks;
    }

    Extended lastRadius = 0;
    Extended lastStep = 0;

private:
    const SystemSetup* setup;
    std::size_t steps = 0;
    int heldInARow = 0;
};

// Why an explicit solution could not go on.
enum class Failure { none, tolerance, evaluations, steps, notFinite, stiff };

// One of the two solutions on its way: its state and the step to try next,
// no step longer than longest, landing on every time it is taken to.
template <class Stepper, class Real>
struct Solution {
    using State = StateOf<Real>;

    Solution(Stepper stepper, State x0, Real t0, Real dt, Real longest, StiffnessWatch watch = StiffnessWatch(nullptr))
        : stepper(std::move(stepper)), x(std::move(x0)), t(t0), dt(dt), longest(longest), watch(watch)
    {
    }

    Stepper stepper;
    State x;
    Real t;
    Real dt;
    Real longest;
    StiffnessWatch watch;
    std::size_t steps = 0;
    std::string failure;
    Failure why = Failure::none;
    // Where the largest |x_i| passes this, it stops (with no failure said).
    Real bound = Real(std::numeric_limits<Extended>::infinity());

    // Steps to target; calls accepted(t, x) after every step. False, with
    // failure said, where it cannot get there.
    template <class Accepted>
    bool advanceTo(const System<Real>& system, Real target, const char* name, Accepted accepted)
    {
        using std::min, std::max;
        int rejections = 0;
        while (t < target) {
            const Real remaining = target - t;
            const bool last = dt >= remaining;
            Real tried = last ? remaining : dt;
            Real reached = t;
            const Real before = t;
            const bool success = attempt(system, reached, tried);
            if (success) {
                if (!finite(x)) {
                    failure = std::string(name) + " becomes infinite or not a number after t = " +
                              roundTripText(static_cast<double>(before));
                    why = Failure::notFinite;
                    return false;
                }
                const Real taken = reached - before;
                t = last ? target : reached;
                rejections = 0;
                accepted(t, x);
                if (!(largest(x.data(), x.size()) <= bound)) {
                    return false;
                }
                if (++steps > NumericalTruth::stepLimit) {
                    failure = std::string(name) + " needs more than " + std::to_string(NumericalTruth::stepLimit) +
                              " steps";
                    why = Failure::steps;
                    return false;
                }
                if (system.evaluations != nullptr &&
                    static_cast<double>(*system.evaluations) * static_cast<double>(x.size()) >
                        Precision<Real>::evaluationLimit) {
                    failure = std::string(name) + " needs more than " +
                              fmt::format("{:.1e}", Precision<Real>::evaluationLimit / static_cast<double>(x.size())) +
                              " evaluations of f (a stiff problem holds its steps far below what its accuracy "
                              "needs)";
                    why = Failure::evaluations;
                    return false;
                }
                if (watch.held(x, t, taken)) {
                    failure = std::string(name) + " takes steps held far below what its accuracy asks (h times "
                              "the spectral radius of df/dx is about " +
                              fmt::format("{:.1f}", static_cast<double>(watch.lastStep * watch.lastRadius)) +
                              " at t = " + roundTripText(static_cast<double>(t)) + "): the problem is stiff";
                    why = Failure::stiff;
                    return false;
                }
                // A step cut short to land is no reason to take shorter ones.
                dt = min(longest, last ? max(tried, dt) : tried);
            } else {
                dt = min(longest, tried);
                if (++rejections > rejectionLimit || !(t + dt > t)) {
                    failure = std::string(name) + " cannot meet its tolerance at t = " +
                              roundTripText(static_cast<double>(t));
                    why = Failure::tolerance;
                    return false;
                }
            }
        }
        return true;
    }

    bool attempt(const System<Real>& system, Real& reached, Real& tried)
    {
        if constexpr (std::is_same_v<Stepper, Fehlberg78<Real>>) {
            return stepper.tryStep(system, x, reached, tried);
        } else {
            return stepper.try_step(system, x, reached, tried) == odeint::success;
        }
    }
};

// The longest step either solution takes, and the spacing of the times
// where they are compared: t0 + i·step/8 for i = 1, 2, ..., and tEnd last.
Extended longestStep(const SystemSetup& setup)
{
    return static_cast<Extended>(setup.step) / NumericalTruth::stepsPerStep;
}

std::size_t comparisons(const SystemSetup& setup)
{
    return static_cast<std::size_t>(std::ceil((setup.tEnd - setup.t0) / longestStep(setup)));
}

Extended comparisonTime(const SystemSetup& setup, std::size_t i)
{
    return std::min<Extended>(static_cast<Extended>(setup.t0) + static_cast<Extended>(i) * longestStep(setup),
                              setup.tEnd);
}

// How closely the two solutions must agree (see the header).
Extended agreementOf(const SystemSetup& setup)
{
    return setup.x0.size() > 1 ? systemAgreement : agreement;
}

// The same for the implicit pair, whose extrapolation solution is accurate
// to about 1e-14 relative to each variable's size: held to its largest size
// so far (see agreeEverywhere).
constexpr Extended implicitAgreement = 1e-12L;
// A lag of one solution behind the other, relative to the time elapsed,
// that still counts as agreement: about what their tolerances let them
// accumulate.
constexpr Extended lagAgreement = 1e-12L;

Extended firstStep(const SystemSetup& setup)
{
    return std::min<Extended>(longestStep(setup), static_cast<Extended>(setup.tEnd) - setup.t0) / 16;
}

template <class Real>
StateOf<Real> startState(const SystemSetup& setup)
{
    StateOf<Real> x;
    for (const double value : setup.x0) {
        x.push_back(Real(value));
    }
    return x;
}

// The text of a precision's number as the description gives it.
template <class Real>
std::string toleranceText()
{
    return fmt::format("{:.0e}", static_cast<double>(Precision<Real>::tolerance()));
}

} // namespace

// How a solution's values between its points are had: one step from the
// last point at or before the time asked for, of the kind it took there.
struct NumericalTruth::Path {
    virtual ~Path() = default;
    // The solution at target within [first time, last], into out; NaN outside.
    virtual void at(Extended target, Extended last, Extended* out) const = 0;
    virtual std::size_t steps() const = 0;
};

namespace {

// The solution's own step sequence: the points where its steps ended, each
// point's variables one after another in values.
template <class Real>
struct Trajectory {
    std::size_t dimension = 1;
    std::vector<Real> times;
    std::vector<Real> values;

    void add(Real t, const Real* x)
    {
        times.push_back(t);
        values.insert(values.end(), x, x + dimension);
    }

    // The last point at or before target, or nothing where target lies
    // outside [first time, last].
    std::optional<std::size_t> pointBefore(Real target, Real last) const
    {
        if (!(target >= times.front() && target <= last)) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), target) - times.begin()) - 1;
    }
};

// An explicit solution: from the last point at or before the time asked
// for, one Fehlberg step to it. (Two half steps of a step H err as much as
// one step of H/2: a step no longer than that needs no halves.)
template <class Real>
struct ExplicitPath final : NumericalTruth::Path {
    ExplicitPath(Trajectory<Real> solution, const SystemOf<Real>* f, bool doubling)
        : solution(std::move(solution)), f(f), doubling(doubling)
    {
    }

    void at(Extended target, Extended last, Extended* out) const override
    {
        const std::size_t n = solution.dimension;
        const Real time = Real(target);
        const auto i = solution.pointBefore(time, Real(last));
        if (!i) {
            std::fill(out, out + n, std::numeric_limits<Extended>::quiet_NaN());
            return;
        }
        const Real* point = solution.values.data() + *i * n;
        const auto& times = solution.times;
        if (times[*i] == time) {
            std::transform(point, point + n, out, [](const Real& v) { return static_cast<Extended>(v); });
            return;
        }
        Fehlberg78<Real> stepper(doubling && !(*i + 1 < times.size() && time - times[*i] <= (times[*i + 1] - times[*i]) / 2),
                                 Real(0), false);
        StateOf<Real> x(point, point + n);
        stepper.step(System<Real>{f}, x, times[*i], time - times[*i]);
        std::transform(x.begin(), x.end(), out, [](const Real& v) { return static_cast<Extended>(v); });
    }

    std::size_t steps() const override { return solution.times.size() - 1; }

    Trajectory<Real> solution;
    const SystemOf<Real>* f;
    bool doubling;
};

} // namespace

struct NumericalTruth::Computed {
    std::unique_ptr<Path> path;
    Pair pair = Pair::explicitExtended;
    Extended reach = 0;
    std::string shortfall;
    // Its largest distance from the second solution, and its largest |x|, in
    // each variable, where they were compared; and its largest distance
    // relative to the variable's size there.
    std::vector<Extended> distance;
    std::vector<Extended> size;
    Extended relative = 0;
    // The unit roundoff of the precision it was computed in.
    Extended epsilon = std::numeric_limits<Extended>::epsilon();
    // Its steps were checked by step doubling.
    bool doubling = false;
    // Why it could not go on, and the largest distance relative to x at each
    // comparison (for the rate at which they parted).
    Failure why = Failure::none;
    bool parted = false;
    std::vector<std::pair<Extended, Extended>> distances;
    // Where the implicit pair was tried and reached no further, why.
    std::string implicitShortfall;

    Extended error() const
    {
        Extended stated = 0;
        for (std::size_t i = 0; i < distance.size(); ++i) {
            stated = std::max(stated, statedError(distance[i], size[i], epsilon));
        }
        return stated;
    }
};

struct NumericalTruth::Cache {
    explicit Cache(std::size_t dimension)
        : dimension(dimension),
          slots(std::clamp<std::size_t>(cacheBytes / (sizeof(double) + dimension * sizeof(Extended)), 1, cacheSlots))
    {
    }
    std::mutex lock;
    std::size_t dimension;
    // At most cacheSlots states, and at most cacheBytes of them: a large
    // system keeps fewer.
    std::size_t slots;
    // Allocated on first use: a truth that is never asked for costs nothing.
    std::vector<double> times;
    std::vector<Extended> values;

    std::size_t slotOf(double time) const { return std::hash<double>{}(time) % slots; }
};

namespace {

using Computed = NumericalTruth::Computed;

// One explicit pass in a precision: the pass and its trajectory.
template <class Real>
struct Pass {
    Computed computed;
    Trajectory<Real> solution;
    bool blind = false;
};

// The Bulirsch-Stoer solution at the comparison times, as far as it gets:
// the variables of each time one after another.
template <class Real>
struct Check {
    std::vector<Real> values;
    std::size_t count = 0;
    std::string failure;
    Failure why = Failure::none;
};

template <class Real>
Check<Real> extrapolate(const SystemSetup& setup, const SystemOf<Real>& f)
{
    std::size_t evaluations = 0;
    const System<Real> system{&f, &evaluations};
    Check<Real> check;
    const Real longest = Real(longestStep(setup));
    Solution<BulirschStoer<Real>, Real> extrapolation(bulirschStoer(longest, setup.relative), startState<Real>(setup),
                                                      Real(setup.t0), Real(firstStep(setup)), longest,
                                                      StiffnessWatch(&setup));
    const std::size_t count = comparisons(setup);
    for (std::size_t i = 1; i <= count; ++i) {
        if (!extrapolation.advanceTo(system, Real(comparisonTime(setup, i)), "a Bulirsch-Stoer solution",
                                     [](Real, const StateOf<Real>&) {})) {
            check.failure = extrapolation.failure;
            check.why = extrapolation.why;
            break;
        }
        check.values.insert(check.values.end(), extrapolation.x.begin(), extrapolation.x.end());
        ++check.count;
        // The truth ends there: going on would cost much and tell nothing.
        if (!(largest(extrapolation.x.data(), extrapolation.x.size()) <= Real(doubleRange))) {
            break;
        }
    }
    return check;
}

// The Fehlberg solution, compared with the check as it goes. Without step
// doubling it stops as soon as its embedded estimate proves blind: a step
// that moved x with an estimate of exactly 0 (f does not depend on x), or a
// distance from the check far beyond what its tolerance lets its steps add up to.
template <class Real>
Pass<Real> follow(const SystemSetup& setup, const SystemOf<Real>& f, const std::vector<Real>& check, bool doubling)
{
    const std::size_t n = setup.x0.size();
    std::size_t evaluations = 0;
    const System<Real> system{&f, &evaluations};
    Pass<Real> pass;
    Computed& computed = pass.computed;
    pass.solution.dimension = n;
    computed.doubling = doubling;
    computed.epsilon = static_cast<Extended>(Precision<Real>::epsilon());
    const StateOf<Real> x0 = startState<Real>(setup);
    pass.solution.add(Real(setup.t0), x0.data());
    computed.reach = setup.t0;
    computed.distance.assign(n, 0);
    computed.size.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        computed.size[i] = std::fabs(static_cast<Extended>(x0[i]));
    }
    const Real longest = Real(longestStep(setup));
    Solution<Fehlberg78<Real>, Real> fehlberg(Fehlberg78<Real>(doubling, longest, setup.relative), x0, Real(setup.t0),
                                              Real(firstStep(setup)), longest);
    const auto keep = [&](Real t, const StateOf<Real>& x) { pass.solution.add(t, x.data()); };
    const std::size_t checked = check.size() / n;
    for (std::size_t k = 0; k < checked; ++k) {
        const Extended target = comparisonTime(setup, k + 1);
        if (!fehlberg.advanceTo(system, Real(target), "it", keep)) {
            pass.blind = !doubling;
            computed.shortfall = fehlberg.failure;
            computed.why = fehlberg.why;
            return pass;
        }
        const StateOf<Real>& x = fehlberg.x;
        const Real* against = check.data() + k * n;
        if (!(largest(x.data(), n) <= Real(doubleRange))) {
            computed.shortfall = "x leaves the range of double before t = " + roundTripText(static_cast<double>(target));
            return pass;
        }
        const Real accumulated = Real(fehlberg.steps) * Precision<Real>::tolerance();
        if (!doubling && (fehlberg.stepper.blind ||
                          !agreeEverywhere(x.data(), against, n, static_cast<Extended>(Real(escalation) * accumulated),
                                           setup.relative))) {
            pass.blind = true;
            return pass;
        }
        Extended parting = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Extended value = static_cast<Extended>(x[i]);
            const Extended other = static_cast<Extended>(against[i]);
            parting = std::max(parting, std::fabs(value - other) /
                                            (setup.relative ? std::fabs(value) : std::max<Extended>(1, std::fabs(value))));
        }
        computed.distances.emplace_back(target, parting);
        if (!agreeEverywhere(x.data(), against, n, agreementOf(setup), setup.relative)) {
            computed.shortfall = "beyond it, it and a Bulirsch-Stoer solution part by more than " +
                                 fmt::format("{:.0e}", static_cast<double>(agreementOf(setup))) + " of x";
            computed.parted = true;
            return pass;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Extended value = static_cast<Extended>(x[i]);
            const Extended other = static_cast<Extended>(against[i]);
            computed.distance[i] = std::max(computed.distance[i], std::fabs(value - other));
            computed.size[i] = std::max(computed.size[i], std::fabs(value));
            computed.relative = std::max(computed.relative, relativeDistance(value, other));
        }
        computed.reach = target;
    }
    if (checked > 0 && checked < comparisons(setup)) {
        // Where the check ends early, the solution's points up to the next
        // comparison time, as far as it gets and extendReach could take them.
        // (Where it ended before its first comparison, as where f is stiff,
        // a check taken from t0 again would end as soon: none are taken.)
        fehlberg.bound = Real(std::min(doubleRange, extensionGrowth * computed.error() /
                                                        (std::numeric_limits<double>::epsilon() / 2)));
        fehlberg.advanceTo(system, Real(comparisonTime(setup, checked + 1)), "it", keep);
    }
    return pass;
}

// Past the last comparison time where the two agreed, the Bulirsch-Stoer
// solution is taken from there to each of the Fehlberg solution's own points
// after it, for as long as they agree, x stays within the range of double and
// the stated error grows no more than tenfold: the truth reaches the last of
// those (closer to a pole, say, than a whole step of dt before it).
template <class Real>
void extendReach(const SystemSetup& setup, const SystemOf<Real>& f, const Real* start, Pass<Real>& pass)
{
    const std::size_t n = setup.x0.size();
    std::size_t evaluations = 0;
    const System<Real> system{&f, &evaluations};
    Computed& computed = pass.computed;
    const Extended limit = extensionGrowth * computed.error();
    const std::vector<Real>& times = pass.solution.times;
    const std::vector<Real>& values = pass.solution.values;
    std::size_t i =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), Real(computed.reach)) - times.begin());
    const Real longest = Real(longestStep(setup));
    Solution<BulirschStoer<Real>, Real> extrapolation(bulirschStoer(longest, setup.relative),
                                                      StateOf<Real>(start, start + n), Real(computed.reach),
                                                      Real(firstStep(setup)), longest);
    for (++i; i < times.size(); ++i) {
        const Real* x = values.data() + i * n;
        if (!extrapolation.advanceTo(system, times[i], "", [](Real, const StateOf<Real>&) {}) ||
            !(largest(x, n) <= Real(doubleRange)) ||
            !agreeEverywhere(x, extrapolation.x.data(), n, agreementOf(setup), setup.relative)) {
            return;
        }
        Computed extended;
        extended.distance = computed.distance;
        extended.size = computed.size;
        extended.epsilon = computed.epsilon;
        Extended relative = computed.relative;
        for (std::size_t j = 0; j < n; ++j) {
            const Extended value = static_cast<Extended>(x[j]);
            const Extended other = static_cast<Extended>(extrapolation.x[j]);
            extended.distance[j] = std::max(extended.distance[j], std::fabs(value - other));
            extended.size[j] = std::max(extended.size[j], std::fabs(value));
            relative = std::max(relative, relativeDistance(value, other));
        }
        if (!(extended.error() <= limit)) {
            return;
        }
        computed.distance = std::move(extended.distance);
        computed.size = std::move(extended.size);
        computed.relative = relative;
        computed.reach = static_cast<Extended>(times[i]);
    }
}

// The explicit pair in a precision: the check, then the Fehlberg solution
// (with step doubling where its estimate proves blind), then as far past the
// last agreement as extendReach takes it.
template <class Real>
Computed explicitPass(const SystemSetup& setup, const SystemOf<Real>& f, NumericalTruth::Pair pair)
{
    const std::size_t n = setup.x0.size();
    const Check<Real> check = extrapolate<Real>(setup, f);
    Pass<Real> pass = follow<Real>(setup, f, check.values, false);
    if (pass.blind) {
        pass = follow<Real>(setup, f, check.values, true);
    }
    Computed& computed = pass.computed;
    if (computed.shortfall.empty() && check.count < comparisons(setup)) {
        computed.shortfall = check.failure;
        computed.why = check.why;
    }
    if (!computed.shortfall.empty()) {
        const std::size_t agreed = static_cast<std::size_t>(
            std::llround((computed.reach - static_cast<Extended>(setup.t0)) / longestStep(setup)));
        const StateOf<Real> x0 = startState<Real>(setup);
        extendReach<Real>(setup, f, agreed == 0 ? x0.data() : check.values.data() + (agreed - 1) * n, pass);
    }
    computed.pair = pair;
    computed.path = std::make_unique<ExplicitPath<Real>>(std::move(pass.solution), &f, computed.doubling);
    return std::move(computed);
}

// The implicit pair's functions in extended precision: f and ∂f/∂x for
// Radau, and ∂f/∂t besides for the extrapolation (where not given, by
// central differences in t, exactly 0 where f does not depend on t).
struct ImplicitFunctions {
    using Radau = RadauIIA5<Extended>;
    using Extrapolation = LinearlyImplicitExtrapolation<Extended>;

    explicit ImplicitFunctions(const SystemSetup& setup) : setup(setup), n(setup.x0.size()), in(n), out(n) {}

    Radau::Functions radau()
    {
        return {[this](const Radau::Vector& x, Extended t, Radau::Vector& slope) {
                    std::copy(x.data(), x.data() + n, in.begin());
                    setup.f(in, t, out);
                    std::copy(out.begin(), out.end(), slope.data());
                },
                [this](const Radau::Vector& x, Extended t, Radau::Matrix& dfdx) {
                    std::copy(x.data(), x.data() + n, in.begin());
                    jacobianOf(setup, in, t, matrix);
                    for (std::size_t i = 0; i < n; ++i) {
                        for (std::size_t j = 0; j < n; ++j) {
                            dfdx(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = matrix[i * n + j];
                        }
                    }
                }};
    }

    Extrapolation::Functions extrapolation()
    {
        const Radau::Functions radauFunctions = radau();
        return {radauFunctions.f, radauFunctions.jacobian,
                [this](const Radau::Vector& x, Extended t, Radau::Vector& dfdt) {
                    std::copy(x.data(), x.data() + n, in.begin());
                    if (setup.dfdt) {
                        setup.dfdt(in, t, up);
                        std::copy(up.begin(), up.end(), dfdt.data());
                        return;
                    }
                    const Extended h = std::cbrt(std::numeric_limits<Extended>::epsilon()) *
                                       std::max<Extended>(1, std::fabs(t));
                    setup.f(in, t + h, up);
                    setup.f(in, t - h, down);
                    for (std::size_t i = 0; i < n; ++i) {
                        dfdt[static_cast<Eigen::Index>(i)] = (up[i] - down[i]) / (2 * h);
                    }
                }};
    }

    const SystemSetup& setup;
    std::size_t n;
    StateOf<Extended> in, out, matrix;
    StateOf<Extended> up = StateOf<Extended>(n), down = StateOf<Extended>(n);
};

// The implicit pair's absolute tolerance: where errors are relative, the
// relative tolerance times this, so that a variable of 1e-26 or more is as
// accurate relative to itself as any other. (Error control relative alone
// fails at a variable that starts at exactly 0: the k-th link of a chain of
// reactions grows like h^k, and its error estimate relative to its size
// stays the same however short the step.)
constexpr Extended implicitFloor = 1e-30L;
Extended implicitAbsoluteTolerance(const SystemSetup& setup, Extended relativeTolerance)
{
    return setup.relative ? relativeTolerance * implicitFloor : relativeTolerance;
}

// An implicit solution: from the last point at or before the time asked
// for, one Radau step to it, shorter than the one accepted from there.
struct ImplicitPath final : NumericalTruth::Path {
    ImplicitPath(Trajectory<Extended> solution, const SystemSetup* setup) : solution(std::move(solution)), setup(setup)
    {
    }

    void at(Extended target, Extended last, Extended* out) const override
    {
        const std::size_t n = solution.dimension;
        const auto i = solution.pointBefore(target, last);
        if (!i) {
            std::fill(out, out + n, std::numeric_limits<Extended>::quiet_NaN());
            return;
        }
        const Extended* point = solution.values.data() + *i * n;
        const Extended start = solution.times[*i];
        if (start == target) {
            std::copy(point, point + n, out);
            return;
        }
        ImplicitFunctions functions(*setup);
        RadauIIA5<Extended> radau(radauSettings(*setup));
        const RadauIIA5<Extended>::Vector x = Eigen::Map<const RadauIIA5<Extended>::Vector>(point, static_cast<Eigen::Index>(n));
        RadauIIA5<Extended>::Vector next(static_cast<Eigen::Index>(n));
        if (!radau.fixedStep(functions.radau(), x, start, target - start, next)) {
            std::fill(out, out + n, std::numeric_limits<Extended>::quiet_NaN());
            return;
        }
        std::copy(next.data(), next.data() + n, out);
    }

    std::size_t steps() const override { return solution.times.size() - 1; }

    static RadauIIA5<Extended>::Settings radauSettings(const SystemSetup& setup)
    {
        RadauIIA5<Extended>::Settings settings{};
        settings.relativeTolerance = radauTolerance;
        settings.absoluteTolerance = implicitAbsoluteTolerance(setup, radauTolerance);
        settings.longestStep = longestStep(setup);
        settings.scaleBySlope = true;
        settings.newtonTolerance = radauNewtonTolerance;
        return settings;
    }

    Trajectory<Extended> solution;
    const SystemSetup* setup;
};

// The implicit pair: Radau IIA, checked at every comparison time by the
// extrapolated linearly implicit Euler method, both in extended precision,
// both landing there.
Computed implicitPass(const SystemSetup& setup)
{
    const std::size_t n = setup.x0.size();
    Computed computed;
    computed.pair = NumericalTruth::Pair::implicitExtended;
    computed.reach = setup.t0;
    computed.distance.assign(n, 0);
    computed.size.resize(n);
    const StateOf<Extended> x0 = startState<Extended>(setup);
    for (std::size_t i = 0; i < n; ++i) {
        computed.size[i] = std::fabs(x0[i]);
    }
    Trajectory<Extended> solution;
    solution.dimension = n;
    solution.add(setup.t0, x0.data());

    ImplicitFunctions radauFunctions(setup);
    ImplicitFunctions extrapolationFunctions(setup);
    const RadauIIA5<Extended>::Functions radauF = radauFunctions.radau();
    const LinearlyImplicitExtrapolation<Extended>::Functions extrapolationF = extrapolationFunctions.extrapolation();
    RadauIIA5<Extended> radau(ImplicitPath::radauSettings(setup));
    LinearlyImplicitExtrapolation<Extended> extrapolation(
        {extrapolationTolerance, implicitAbsoluteTolerance(setup, extrapolationTolerance), extrapolationRows});
    using Vector = RadauIIA5<Extended>::Vector;
    Vector x = Eigen::Map<const Vector>(x0.data(), static_cast<Eigen::Index>(n));
    Vector next(static_cast<Eigen::Index>(n));
    Extended t = setup.t0;
    Extended step = firstStep(setup);
    Vector check = x;
    Vector checkNext(static_cast<Eigen::Index>(n));
    Extended checkTime = setup.t0;
    Extended checkStep = firstStep(setup);
    const Extended longest = longestStep(setup);
    std::size_t radauSteps = 0;
    std::size_t checkSteps = 0;
    StateOf<Extended> atComparison(n), flow(n), across(n);

    const std::size_t count = comparisons(setup);
    for (std::size_t k = 1; k <= count; ++k) {
        const Extended target = comparisonTime(setup, k);
        // Radau to the comparison time.
        int rejections = 0;
        while (t < target) {
            const bool last = step >= target - t;
            const Extended tried = last ? target - t : step;
            const auto attempt = radau.attempt(radauF, x, t, tried, next);
            step = std::min(longest, attempt.nextStep);
            if (!attempt.accepted) {
                if (++rejections > rejectionLimit || !(t + step > t)) {
                    computed.shortfall = "Radau IIA cannot meet its tolerance at t = " + roundTripText(static_cast<double>(t));
                    break;
                }
                continue;
            }
            rejections = 0;
            if (!next.allFinite()) {
                computed.shortfall = "Radau IIA becomes infinite or not a number after t = " +
                                     roundTripText(static_cast<double>(t));
                break;
            }
            x.swap(next);
            t = last ? target : t + tried;
            solution.add(t, x.data());
            if (++radauSteps > NumericalTruth::stepLimit) {
                computed.shortfall = "Radau IIA needs more than " + std::to_string(NumericalTruth::stepLimit) + " steps";
                break;
            }
            if (static_cast<double>(radau.counts().fEvaluations) * static_cast<double>(n) > NumericalTruth::evaluationLimit) {
                computed.shortfall = "Radau IIA needs more than " +
                                     fmt::format("{:.1e}", NumericalTruth::evaluationLimit / static_cast<double>(n)) +
                                     " evaluations of f";
                break;
            }
        }
        if (!computed.shortfall.empty()) {
            break;
        }
        // The extrapolation to the same time.
        rejections = 0;
        while (checkTime < target) {
            const bool last = checkStep >= target - checkTime;
            const Extended tried = last ? target - checkTime : checkStep;
            const auto attempt = extrapolation.attempt(extrapolationF, check, checkTime, tried, checkNext);
            checkStep = std::min(longest, attempt.nextStep);
            if (!attempt.accepted) {
                if (++rejections > rejectionLimit || !(checkTime + checkStep > checkTime)) {
                    computed.shortfall = "an extrapolation solution cannot meet its tolerance at t = " +
                                         roundTripText(static_cast<double>(checkTime));
                    break;
                }
                continue;
            }
            rejections = 0;
            if (!checkNext.allFinite()) {
                computed.shortfall = "an extrapolation solution becomes infinite or not a number after t = " +
                                     roundTripText(static_cast<double>(checkTime));
                break;
            }
            check.swap(checkNext);
            checkTime = last ? target : checkTime + tried;
            if (++checkSteps > NumericalTruth::stepLimit) {
                computed.shortfall = "an extrapolation solution needs more than " +
                                     std::to_string(NumericalTruth::stepLimit) + " steps";
                break;
            }
            if (static_cast<double>(extrapolation.evaluations) * static_cast<double>(n) >
                NumericalTruth::evaluationLimit) {
                computed.shortfall = "an extrapolation solution needs more than " +
                                     fmt::format("{:.1e}", NumericalTruth::evaluationLimit / static_cast<double>(n)) +
                                     " evaluations of f";
                break;
            }
        }
        if (!computed.shortfall.empty()) {
            break;
        }
        if (!(largest(x.data(), n) <= doubleRange)) {
            computed.shortfall = "x leaves the range of double before t = " + roundTripText(static_cast<double>(target));
            break;
        }
        Extended parting = 0;
        for (std::size_t i = 0; i < n; ++i) {
            parting = std::max(parting, std::fabs(x[static_cast<Eigen::Index>(i)] - check[i]) /
                                            (setup.relative ? std::fabs(x[static_cast<Eigen::Index>(i)])
                                                            : std::max<Extended>(1, std::fabs(x[static_cast<Eigen::Index>(i)]))));
        }
        computed.distances.emplace_back(target, parting);
        // Where the two differ mostly along the flow, by a lag of one behind
        // the other (a fast transition), what is left across it must agree.
        std::copy(x.data(), x.data() + n, atComparison.begin());
        setup.f(atComparison, target, flow);
        Extended along = 0;
        Extended speed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            along += (check[static_cast<Eigen::Index>(i)] - atComparison[i]) * flow[i];
            speed += flow[i] * flow[i];
        }
        const Extended lag = speed > 0 ? along / speed : 0;
        for (std::size_t i = 0; i < n; ++i) {
            across[i] = check[static_cast<Eigen::Index>(i)] - lag * flow[i];
        }
        const bool lagged = std::fabs(lag) <= lagAgreement * (target - static_cast<Extended>(setup.t0) + longest) &&
                            agreeEverywhere(atComparison.data(), across.data(), n, implicitAgreement, setup.relative,
                                            &computed.size);
        if (!lagged &&
            !agreeEverywhere(x.data(), check.data(), n, implicitAgreement, setup.relative, &computed.size)) {
            computed.shortfall = "beyond it, Radau IIA and an extrapolation solution part by more than " +
                                 fmt::format("{:.0e}", static_cast<double>(implicitAgreement)) + " of x";
            computed.parted = true;
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Extended value = x[static_cast<Eigen::Index>(i)];
            computed.distance[i] = std::max(computed.distance[i], std::fabs(value - check[i]));
            computed.size[i] = std::max(computed.size[i], std::fabs(value));
            computed.relative = std::max(computed.relative, relativeDistance(value, check[i]));
        }
        computed.reach = target;
    }
    computed.path = std::make_unique<ImplicitPath>(std::move(solution), &setup);
    return computed;
}

// Whether the distance of two solutions that parted grew exponentially (a
// horizon) rather than like a power of the time elapsed: log distance
// fitted by least squares against the time (an exponential) and against
// log time (a power), over the comparisons where the distance lies well
// above rounding; the better fit tells, and gives the rate or the power.
struct Growth {
    double power = 0;
    double rate = 0;
    bool exponential = false;
};

std::optional<Growth> growthOf(const Computed& computed, Extended t0)
{
    std::vector<std::pair<double, double>> samples;
    for (const auto& [t, distance] : computed.distances) {
        if (distance > 1000 * computed.epsilon && t > t0) {
            samples.emplace_back(static_cast<double>(t - t0), static_cast<double>(std::log(distance)));
        }
    }
    if (samples.size() < 8) {
        return std::nullopt;
    }
    // The slope of the least-squares line and the sum of its squared residuals.
    const auto fit = [&](auto abscissa) {
        double meanX = 0, meanY = 0;
        for (const auto& [x, y] : samples) {
            meanX += abscissa(x);
            meanY += y;
        }
        meanX /= static_cast<double>(samples.size());
        meanY /= static_cast<double>(samples.size());
        double cross = 0, square = 0;
        for (const auto& [x, y] : samples) {
            cross += (abscissa(x) - meanX) * (y - meanY);
            square += (abscissa(x) - meanX) * (abscissa(x) - meanX);
        }
        const double slope = square > 0 ? cross / square : 0.0;
        double residual = 0;
        for (const auto& [x, y] : samples) {
            const double off = y - meanY - slope * (abscissa(x) - meanX);
            residual += off * off;
        }
        return std::pair{slope, residual};
    };
    const auto [rate, exponentialResidual] = fit([](double x) { return x; });
    const auto [power, powerResidual] = fit([](double x) { return std::log(x); });
    return Growth{power, rate, rate > 0 && exponentialResidual < powerResidual};
}

} // namespace

namespace {

// A scalar f as a system of one variable: the same arithmetic.
ExtendedSystem asSystem(ExtendedRightHandSide f)
{
    return [f = std::move(f)](const ExtendedState& x, long double t, ExtendedState& slope) { slope[0] = f(x[0], t); };
}

QuadSystem asSystem(QuadRightHandSide f)
{
    if (!f) {
        return nullptr;
    }
    return [f = std::move(f)](const QuadState& x, Quad t, QuadState& slope) { slope[0] = f(x[0], t); };
}

ExtendedJacobian asJacobian(std::function<long double(long double, long double)> dfdx)
{
    if (!dfdx) {
        return nullptr;
    }
    return [dfdx = std::move(dfdx)](const ExtendedState& x, long double t, ExtendedState& out) {
        out[0] = dfdx(x[0], t);
    };
}

} // namespace

NumericalTruth::NumericalTruth(Setup scalar)
    : NumericalTruth(SystemSetup{asSystem(std::move(scalar.f)), {scalar.x0}, scalar.t0, scalar.tn, scalar.tEnd,
                                 scalar.step, false, asSystem(std::move(scalar.quad)), asJacobian(std::move(scalar.dfdx))})
{
}

NumericalTruth::NumericalTruth(SystemSetup setup)
    : setup(std::move(setup)), cache(std::make_unique<Cache>(this->setup.x0.size()))
{
}

NumericalTruth::~NumericalTruth() = default;

const NumericalTruth::Computed& NumericalTruth::computed() const
{
    std::call_once(once, [this] {
        const std::size_t n = setup.x0.size();
        auto done = std::make_unique<Computed>();
        const auto endAtOnce = [&](const std::string& why) {
            Trajectory<Extended> solution;
            solution.dimension = n;
            const StateOf<Extended> x0 = startState<Extended>(setup);
            solution.add(setup.t0, x0.data());
            done->path = std::make_unique<ExplicitPath<Extended>>(std::move(solution), &setup.f, false);
            done->distance.assign(n, 0);
            done->size.assign(n, 0);
            done->reach = setup.t0;
            done->shortfall = why;
        };
        if (!std::all_of(setup.x0.begin(), setup.x0.end(), [](double x) { return std::isfinite(x); })) {
            endAtOnce("its start value is not finite");
        } else if (!(static_cast<double>(comparisons(setup)) <= static_cast<double>(stepLimit))) {
            endAtOnce("its interval holds more than " + std::to_string(stepLimit) + " of its longest steps");
        } else {
            *done = explicitPass<Extended>(setup, setup.f, Pair::explicitExtended);
            // A stiff problem: the explicit pair's check failed at once, ran
            // out of evaluations, or took steps held far below its accuracy.
            if (done->parted && setup.quad) {
                Computed quad = explicitPass<Quad>(setup, setup.quad, Pair::explicitQuad);
                if (quad.reach > done->reach) {
                    *done = std::move(quad);
                }
            }
            // (Or it failed otherwise on its way: there too the implicit pair
            // is tried, and kept where it reaches further.)
            if (!done->shortfall.empty() && done->why != Failure::none && n > implicitTruthLimit) {
                done->implicitShortfall = "Radau IIA checked by an extrapolation solution, the pair for a stiff "
                                          "problem, is not tried above " +
                                          std::to_string(implicitTruthLimit) + " variables (it solves dense systems)";
            } else if (!done->shortfall.empty() && done->why != Failure::none) {
                Computed implicit = implicitPass(setup);
                if (implicit.reach > done->reach) {
                    *done = std::move(implicit);
                } else {
                    done->implicitShortfall = "Radau IIA checked by an extrapolation solution, tried as for a stiff "
                                              "problem, reaches no further: " +
                                              (implicit.reach > setup.t0
                                                   ? "it agrees only up to t = " +
                                                         roundTripText(static_cast<double>(implicit.reach)) + ", and "
                                                   : std::string()) +
                                              implicit.shortfall;
                }
            }
            if (done->parted && n > 1) {
                // For a system the parting is mostly a horizon, past which no
                // solution in any precision is accurate; its growth tells.
                const std::optional<Growth> growth = growthOf(*done, setup.t0);
                if (growth && growth->exponential) {
                    done->shortfall += fmt::format(
                        " (a horizon: their distance grows exponentially, about e^({:.2g} t), as the system amplifies "
                        "their tiny errors until they part)",
                        growth->rate);
                } else if (growth) {
                    done->shortfall += fmt::format(" (their distance grows like t^{:.1f}: not a horizon; more digits "
                                                   "would reach further)",
                                                   growth->power);
                }
            }
        }
        result = std::move(done);
    });
    return *result;
}

void NumericalTruth::compute(double t, long double* out) const
{
    const Computed& done = computed();
    done.path->at(t, done.reach, out);
}

void NumericalTruth::at(double t, ExtendedState& out) const
{
    const std::size_t n = setup.x0.size();
    out.resize(n);
    const std::size_t slot = cache->slotOf(t);
    {
        const std::lock_guard guard(cache->lock);
        if (!cache->times.empty() && cache->times[slot] == t) {
            std::copy_n(cache->values.begin() + static_cast<std::ptrdiff_t>(slot * n), n, out.begin());
            return;
        }
    }
    compute(t, out.data());
    const std::lock_guard guard(cache->lock);
    if (cache->times.empty()) {
        cache->times.assign(cache->slots, std::numeric_limits<double>::quiet_NaN());
        cache->values.resize(cache->slots * n);
    }
    cache->times[slot] = t;
    std::copy(out.begin(), out.end(), cache->values.begin() + static_cast<std::ptrdiff_t>(slot * n));
}

long double NumericalTruth::at(double t) const
{
    ExtendedState value;
    at(t, value);
    return value[0];
}

std::vector<double> NumericalTruth::at(std::span<const double> times) const
{
    std::vector<double> values;
    values.reserve(times.size());
    ExtendedState value;
    for (const double t : times) {
        at(t, value);
        values.push_back(static_cast<double>(value[0]));
    }
    return values;
}

double NumericalTruth::reach() const
{
    // Rounded down: a double at or before the last time it has a value for.
    const Extended reach = computed().reach;
    const double rounded = static_cast<double>(reach);
    return rounded <= reach ? rounded : std::nextafter(rounded, -std::numeric_limits<double>::infinity());
}

bool NumericalTruth::reachesEnd() const
{
    return computed().shortfall.empty();
}

std::string NumericalTruth::shortfall() const
{
    return computed().shortfall;
}

double NumericalTruth::estimatedError() const
{
    return static_cast<double>(computed().error());
}

std::vector<double> NumericalTruth::estimatedErrors() const
{
    const Computed& done = computed();
    std::vector<double> errors;
    for (std::size_t i = 0; i < done.distance.size(); ++i) {
        errors.push_back(static_cast<double>(statedError(done.distance[i], done.size[i], done.epsilon)));
    }
    return errors;
}

double NumericalTruth::estimatedRelativeError() const
{
    const Computed& done = computed();
    return static_cast<double>(statedRelativeError(done.relative, done.epsilon));
}

double NumericalTruth::size() const
{
    const Computed& done = computed();
    return static_cast<double>(largest(done.size.data(), done.size.size()));
}

NumericalTruth::Pair NumericalTruth::pair() const
{
    return computed().pair;
}

std::string NumericalTruth::description() const
{
    const Computed& done = computed();
    const std::pair interval{timeText(setup.t0), timeText(reach())};
    const std::string spacing = numberText(setup.step / stepsPerStep);
    std::string text;
    if (done.pair == Pair::implicitExtended) {
        text = fmt::format(
            "x_true is a numerical solution of a stiff problem: Radau IIA of order 5 in extended precision at "
            "tolerance {:.0e} ({} steps, none longer than {}), landing on every time asked for; its error on [{}, {}], "
            "estimated by twice its distance from the linearly implicit Euler method extrapolated to order {} in "
            "extended precision at tolerance {:.0e} at every t0 + k * {} plus half a unit in the last place of "
            "double, is at most about {}{}",
            static_cast<double>(radauTolerance), done.path->steps(), spacing, interval.first, interval.second,
            extrapolationRows, static_cast<double>(extrapolationTolerance), spacing, scientificText(estimatedError()),
            dimension() > 1 ? " in every variable" : "");
    } else {
        const bool quad = done.pair == Pair::explicitQuad;
        text = fmt::format(
            "x_true is a numerical solution: Boost.Odeint's Runge-Kutta-Fehlberg 7(8) in {} at tolerance {} ({} steps, "
            "none longer than {}{}), landing on every time asked for; its error on [{}, {}], estimated by twice its "
            "distance from Boost.Odeint's Bulirsch-Stoer extrapolation at every t0 + k * {} plus half a unit in the "
            "last place of double, is at most about {}{}",
            quad ? Precision<Quad>::name : Precision<Extended>::name,
            quad ? toleranceText<Quad>() : toleranceText<Extended>(), done.path->steps(), spacing,
            done.doubling ? ", each checked by step doubling" : "", interval.first, interval.second, spacing,
            scientificText(estimatedError()), dimension() > 1 ? " in every variable" : "");
        if (quad) {
            text += " (in extended precision the two parted before the end)";
        }
    }
    if (!done.shortfall.empty()) {
        text += "; it reaches only t = " + roundTripText(reach()) + ": " + done.shortfall;
    }
    if (!done.implicitShortfall.empty()) {
        text += "; " + done.implicitShortfall;
    }
    return text;
}
