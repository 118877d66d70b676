#include "truth/numerical_truth.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <type_traits>

namespace {

namespace odeint = boost::numeric::odeint;
using Extended = long double;
// One variable or many: Odeint's range algebra does each element's
// arithmetic apart, so one variable takes exactly the scalar steps.
using State = std::vector<Extended>;
using Fehlberg = odeint::runge_kutta_fehlberg78<State, Extended, State, Extended>;
using BulirschStoer = odeint::bulirsch_stoer<State, Extended, State, Extended>;
constexpr Extended notANumber = std::numeric_limits<Extended>::quiet_NaN();
// Rejected attempts in a row before a solution is given up where it stands:
// each cuts the step by up to five, so this many leave nothing of it.
constexpr int rejectionLimit = 100;
// Slots of values kept for times asked again (2 MB): each time has one slot,
// where it replaces whatever time was there before. The methods that run at
// once ask for the same times at about the same time.
constexpr std::size_t cacheSlots = 1 << 16;
// Where the two solutions part by more than this, relative to the size of x,
// neither is accurate any more, whatever its tolerance (near a pole, say):
// the truth ends at the last time where they agree.
constexpr Extended agreement = 1e-10L;
// The same for a system (see the header).
constexpr Extended systemAgreement = 1e-13L;
// A floor under the weight of a variable's error where errors are relative:
// a variable that is exactly 0 still lets a step pass.
constexpr Extended relativeFloor = std::numeric_limits<Extended>::min();
// The rounding of a solution in extended precision after its many steps, in
// units of its last place: the least error it can claim.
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

// Whether two values lie within a distance relative to their size (at least 1).
bool agree(Extended a, Extended b, Extended relative)
{
    return std::fabs(a - b) <= relative * std::max<Extended>(1, std::fabs(a));
}

// The same for every variable of two states of n variables; relative to
// each variable's own size alone where errors are relative.
bool agreeEverywhere(const Extended* a, const Extended* b, std::size_t n, Extended relative, bool sizeAlone = false)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (sizeAlone ? !(std::fabs(a[i] - b[i]) <= relative * std::fabs(a[i])) : !agree(a[i], b[i], relative)) {
            return false;
        }
    }
    return true;
}

// The largest |x_i|; NaN where any x_i is NaN.
Extended largest(const Extended* x, std::size_t n)
{
    Extended size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Extended magnitude = std::fabs(x[i]);
        if (std::isnan(magnitude)) {
            return magnitude;
        }
        size = std::max(size, magnitude);
    }
    return size;
}

bool finite(const State& x)
{
    return std::all_of(x.begin(), x.end(), [](Extended v) { return std::isfinite(v); });
}

// The larger of two ratios, NaN where either is: a step with a NaN estimate
// is rejected.
Extended worse(Extended ratio, Extended other)
{
    return std::isnan(ratio) || !(other <= ratio) ? other : ratio;
}

// How far the stated error may grow where the truth reaches past its last
// comparison time.
constexpr Extended extensionGrowth = 10;

// Two solutions of different families err independently, and their
// distance is about the larger error; where their errors happen to lie on
// the same side it is less. The stated error takes this many times it.
constexpr Extended distanceMargin = 2;

// The error stated for two solutions this far apart where x is at most size.
// Where both are as good as rounding lets them be, their distance says
// nothing: the estimate is at least that rounding. The truth is used rounded
// to double, which adds up to half a unit in the last place.
Extended statedError(Extended distance, Extended size)
{
    return std::max(distanceMargin * distance, roundingUlps * std::numeric_limits<Extended>::epsilon() * size) +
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
    return x == 0 ? std::numeric_limits<Extended>::infinity() : std::fabs(x - check) / std::fabs(x);
}

// The relative error stated for two solutions this far apart relative to x.
Extended statedRelativeError(Extended relative)
{
    return std::max(distanceMargin * relative, roundingUlps * std::numeric_limits<Extended>::epsilon()) +
           std::numeric_limits<double>::epsilon() / 2;
}

// f as Odeint calls it, counting its evaluations.
struct System {
    const ExtendedSystem* f;
    std::size_t* evaluations = nullptr;
    void operator()(const State& x, State& slope, Extended t) const
    {
        (*f)(x, t, slope);
        if (evaluations != nullptr) {
            ++*evaluations;
        }
    }
};

// Fehlberg 7(8) steps under control: by the embedded estimate alone, or
// checked by step doubling as well (see the header for why).
class Fehlberg78 {
public:
    // Whether every step is checked by step doubling too: three times the cost.
    bool doubling = false;
    // The longest step it may take.
    Extended longest = 0;
    // Each variable's error weighed against its own size alone.
    bool relative = false;
    // Whether a step of at least half the longest moved a variable with an
    // embedded estimate of exactly 0: the mark of f not depending on x, where
    // the control lets the step grow to the longest at once. (Short steps
    // may have an estimate that rounds to 0.)
    bool blind = false;

    // One attempt from (t, x) of the step dt: on success x and t move on.
    // Either way dt becomes the step to try next.
    bool tryStep(const System& system, State& x, Extended& t, Extended& dt)
    {
        const std::size_t n = x.size();
        // Odeint writes into states of the size it is given.
        for (State* scratch : {&slope, &whole, &estimate, &halfway, &twoHalves}) {
            scratch->resize(n);
        }
        system(x, slope, t);
        stepper.do_step(system, x, slope, t, whole, dt, estimate);
        if (doubling) {
            const Extended half = dt / 2;
            stepper.do_step(system, x, slope, t, halfway, half);
            stepper.do_step(system, halfway, t + half, twoHalves, half);
        }
        // Absolute and relative, as Odeint's own error checker weighs errors:
        // relative alone asks more than rounding allows where x touches 0.
        // Each variable against its own size; the worst decides.
        Extended ratio = 0;
        bool blindHere = false;
        for (std::size_t i = 0; i < n; ++i) {
            Extended error = std::fabs(estimate[i]);
            if (doubling) {
                error = std::max(error, std::fabs(twoHalves[i] - whole[i]) / doublingRatio);
            }
            const Extended scale =
                NumericalTruth::tolerance *
                (relative ? std::max(relativeFloor, std::fabs(x[i]) + std::fabs(dt * slope[i]))
                          : 1 + std::fabs(x[i]) + std::fabs(dt * slope[i]));
            ratio = worse(ratio, error / scale);
            blindHere = blindHere || (error == 0 && (doubling ? twoHalves[i] : whole[i]) != x[i]);
        }
        if (!(ratio <= 1)) {
            // NaN too: a smaller step may avoid where f has no value.
            dt *= std::isnan(ratio) ? largestCut : std::max(largestCut, safety * std::pow(ratio, -1 / 8.0L));
            return false;
        }
        blind = blind || (blindHere && dt >= longest / 2);
        x = doubling ? twoHalves : whole;
        t += dt;
        dt *= ratio == 0 ? largestGrowth : std::min(largestGrowth, safety * std::pow(ratio, -1 / 9.0L));
        return true;
    }

    // The step of dt from (t, x) that the control would take, without the
    // control: for a step no longer than one it accepted from the same point.
    void step(const System& system, State& x, Extended t, Extended dt)
    {
        if (doubling) {
            const Extended half = dt / 2;
            stepper.do_step(system, x, t, half);
            stepper.do_step(system, x, t + half, half);
        } else {
            stepper.do_step(system, x, t, dt);
        }
    }

private:
    Fehlberg stepper;
    // Scratch states, sized once.
    State slope, whole, estimate, halfway, twoHalves;
};

BulirschStoer bulirschStoer(Extended longest, bool relative)
{
    return BulirschStoer(relative ? relativeFloor : NumericalTruth::tolerance, NumericalTruth::tolerance, 1, 1,
                         longest);
}

// One of the two solutions on its way: its state and the step to try next,
// no step longer than longest, landing on every time it is taken to.
template <class Stepper>
struct Solution {
    Solution(Stepper stepper, State x0, Extended t0, Extended dt, Extended longest)
        : stepper(std::move(stepper)), x(std::move(x0)), t(t0), dt(dt), longest(longest)
    {
    }

    Stepper stepper;
    State x;
    Extended t;
    Extended dt;
    Extended longest;
    std::size_t steps = 0;
    std::string failure;
    // Where the largest |x_i| passes this, it stops (with no failure said).
    Extended bound = std::numeric_limits<Extended>::infinity();

    // Steps to target; calls accepted(t, x) after every step. False, with
    // failure said, where it cannot get there.
    template <class Accepted>
    bool advanceTo(const System& system, Extended target, const char* name, Accepted accepted)
    {
        int rejections = 0;
        while (t < target) {
            const Extended remaining = target - t;
            const bool last = dt >= remaining;
            Extended tried = last ? remaining : dt;
            Extended reached = t;
            const Extended before = t;
            const bool success = attempt(system, reached, tried);
            if (success) {
                if (!finite(x)) {
                    failure = std::string(name) + " becomes infinite or not a number after t = " +
                              roundTripText(static_cast<double>(before));
                    return false;
                }
                t = last ? target : reached;
                rejections = 0;
                accepted(t, x);
                if (!(largest(x.data(), x.size()) <= bound)) {
                    return false;
                }
                if (++steps > NumericalTruth::stepLimit) {
                    failure = std::string(name) + " needs more than " + std::to_string(NumericalTruth::stepLimit) +
                              " steps";
                    return false;
                }
                if (system.evaluations != nullptr &&
                    static_cast<double>(*system.evaluations) * static_cast<double>(x.size()) >
                        NumericalTruth::evaluationLimit) {
                    failure = std::string(name) + " needs more than " +
                              fmt::format("{:.1e}", NumericalTruth::evaluationLimit / static_cast<double>(x.size())) +
                              " evaluations of f (a stiff problem holds its steps far below what its accuracy "
                              "needs)";
                    return false;
                }
                // A step cut short to land is no reason to take shorter ones.
                dt = std::min(longest, last ? std::max(tried, dt) : tried);
            } else {
                dt = std::min(longest, tried);
                if (++rejections > rejectionLimit || !(t + dt > t)) {
                    failure = std::string(name) + " cannot meet its tolerance at t = " +
                              roundTripText(static_cast<double>(t));
                    return false;
                }
            }
        }
        return true;
    }

    bool attempt(const System& system, Extended& reached, Extended& tried)
    {
        if constexpr (std::is_same_v<Stepper, Fehlberg78>) {
            return stepper.tryStep(system, x, reached, tried);
        } else {
            return stepper.try_step(system, x, reached, tried) == odeint::success;
        }
    }
};

} // namespace

// The solution's own step sequence: the points where its steps ended, each
// point's variables one after another in values.
struct NumericalTruth::Trajectory {
    std::size_t dimension = 1;
    std::vector<Extended> times;
    std::vector<Extended> values;

    // Whether its steps were checked by step doubling.
    bool doubling = false;

    void add(Extended t, const Extended* x)
    {
        times.push_back(t);
        values.insert(values.end(), x, x + dimension);
    }

    // The solution at t within [times.front(), last], into out: from the
    // last point at or before t, one step to t itself, of the kind it took
    // there. (Two half steps of a step H err as much as one step of H/2: a
    // step no longer than that needs no halves.)
    void at(const ExtendedSystem& f, Extended target, Extended last, Extended* out) const
    {
        if (!(target >= times.front() && target <= last)) {
            std::fill(out, out + dimension, notANumber);
            return;
        }
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), target) -
                                                       times.begin()) - 1;
        const Extended* point = values.data() + i * dimension;
        if (times[i] == target) {
            std::copy(point, point + dimension, out);
            return;
        }
        Fehlberg78 stepper;
        stepper.doubling = doubling && !(i + 1 < times.size() && target - times[i] <= (times[i + 1] - times[i]) / 2);
        State x(point, point + dimension);
        stepper.step(System{&f}, x, times[i], target - times[i]);
        std::copy(x.begin(), x.end(), out);
    }
};

struct NumericalTruth::Computed {
    Trajectory solution;
    Extended reach = 0;
    std::string shortfall;
    // Its largest distance from the Bulirsch-Stoer solution, and its largest
    // |x|, in each variable, where they were compared; and its largest
    // distance relative to the variable's size there.
    std::vector<Extended> distance;
    std::vector<Extended> size;
    Extended relative = 0;
    // Its embedded estimates proved blind: it is to be computed again with
    // step doubling.
    bool blind = false;

    Extended error() const
    {
        Extended stated = 0;
        for (std::size_t i = 0; i < distance.size(); ++i) {
            stated = std::max(stated, statedError(distance[i], size[i]));
        }
        return stated;
    }
};

struct NumericalTruth::Cache {
    explicit Cache(std::size_t dimension) : dimension(dimension), values(cacheSlots * dimension) {}
    std::mutex lock;
    std::size_t dimension;
    std::vector<double> times = std::vector<double>(cacheSlots, std::numeric_limits<double>::quiet_NaN());
    std::vector<Extended> values;

    static std::size_t slotOf(double time) { return std::hash<double>{}(time) % cacheSlots; }
};

namespace {

using SystemSetup = NumericalTruth::SystemSetup;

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

Extended firstStep(const SystemSetup& setup)
{
    return std::min<Extended>(longestStep(setup), static_cast<Extended>(setup.tEnd) - setup.t0) / 16;
}

State startState(const SystemSetup& setup)
{
    return State(setup.x0.begin(), setup.x0.end());
}

// The Bulirsch-Stoer solution at the comparison times, as far as it gets:
// the variables of each time one after another.
struct Check {
    std::vector<Extended> values;
    std::size_t count = 0;
    std::string failure;
};

Check extrapolate(const SystemSetup& setup)
{
    std::size_t evaluations = 0;
    const System system{&setup.f, &evaluations};
    Check check;
    Solution extrapolation(bulirschStoer(longestStep(setup), setup.relative), startState(setup), setup.t0, firstStep(setup),
                           longestStep(setup));
    const std::size_t count = comparisons(setup);
    for (std::size_t i = 1; i <= count; ++i) {
        if (!extrapolation.advanceTo(system, comparisonTime(setup, i), "a Bulirsch-Stoer solution",
                                     [](Extended, const State&) {})) {
            check.failure = extrapolation.failure;
            break;
        }
        check.values.insert(check.values.end(), extrapolation.x.begin(), extrapolation.x.end());
        ++check.count;
        // The truth ends there: going on would cost much and tell nothing.
        if (!(largest(extrapolation.x.data(), extrapolation.x.size()) <= doubleRange)) {
            break;
        }
    }
    return check;
}

} // namespace

// The Fehlberg solution, compared with the check as it goes. Without step
// doubling it stops as soon as its embedded estimate proves blind: a step
// that moved x with an estimate of exactly 0 (f does not depend on x), or a
// distance from the check far beyond what its tolerance lets its steps add up to.
NumericalTruth::Computed NumericalTruth::follow(const SystemSetup& setup, const std::vector<Extended>& check,
                                                bool doubling)
{
    const std::size_t n = setup.x0.size();
    std::size_t evaluations = 0;
    const System system{&setup.f, &evaluations};
    Computed pass;
    pass.solution.dimension = n;
    pass.solution.doubling = doubling;
    const State x0 = startState(setup);
    pass.solution.add(setup.t0, x0.data());
    pass.reach = setup.t0;
    pass.distance.assign(n, 0);
    pass.size.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        pass.size[i] = std::fabs(x0[i]);
    }
    Solution fehlberg(Fehlberg78(), x0, setup.t0, firstStep(setup), longestStep(setup));
    fehlberg.stepper.doubling = doubling;
    fehlberg.stepper.longest = longestStep(setup);
    fehlberg.stepper.relative = setup.relative;
    const auto keep = [&](Extended t, const State& x) { pass.solution.add(t, x.data()); };
    const std::size_t checked = check.size() / n;
    for (std::size_t k = 0; k < checked; ++k) {
        const Extended target = comparisonTime(setup, k + 1);
        if (!fehlberg.advanceTo(system, target, "it", keep)) {
            pass.blind = !doubling;
            pass.shortfall = fehlberg.failure;
            return pass;
        }
        const State& x = fehlberg.x;
        const Extended* against = check.data() + k * n;
        if (!(largest(x.data(), n) <= doubleRange)) {
            pass.shortfall = "x leaves the range of double before t = " + roundTripText(static_cast<double>(target));
            return pass;
        }
        const Extended accumulated = static_cast<Extended>(fehlberg.steps) * NumericalTruth::tolerance;
        if (!doubling && (fehlberg.stepper.blind ||
                          !agreeEverywhere(x.data(), against, n, escalation * accumulated, setup.relative))) {
            pass.blind = true;
            return pass;
        }
        if (!agreeEverywhere(x.data(), against, n, agreementOf(setup), setup.relative)) {
            pass.shortfall = "beyond it, it and a Bulirsch-Stoer solution part by more than " +
                             fmt::format("{:.0e}", static_cast<double>(agreementOf(setup))) + " of x";
            if (n > 1) {
                // For a system this is mostly a horizon, past which no solution
                // in extended precision is accurate.
                pass.shortfall += " (a horizon: the system amplifies their tiny errors until they part)";
            }
            return pass;
        }
        for (std::size_t i = 0; i < n; ++i) {
            pass.distance[i] = std::max(pass.distance[i], std::fabs(x[i] - against[i]));
            pass.size[i] = std::max(pass.size[i], std::fabs(x[i]));
            pass.relative = std::max(pass.relative, relativeDistance(x[i], against[i]));
        }
        pass.reach = target;
    }
    if (checked > 0 && checked < comparisons(setup)) {
        // Where the check ends early, the solution's points up to the next
        // comparison time, as far as it gets and extendReach could take them.
        // (Where it ended before its first comparison, as where f is stiff,
        // a check taken from t0 again would end as soon: none are taken.)
        fehlberg.bound = std::min(doubleRange, extensionGrowth * pass.error() /
                                                   (std::numeric_limits<double>::epsilon() / 2));
        fehlberg.advanceTo(system, comparisonTime(setup, checked + 1), "it", keep);
    }
    return pass;
}

// Past the last comparison time where the two agreed, the Bulirsch-Stoer
// solution is taken from there to each of the Fehlberg solution's own points
// after it, for as long as they agree, x stays within the range of double and
// the stated error grows no more than tenfold: the truth reaches the last of
// those (closer to a pole, say, than a whole step of dt before it).
void NumericalTruth::extendReach(const SystemSetup& setup, const Extended* start, Computed& pass)
{
    const std::size_t n = setup.x0.size();
    std::size_t evaluations = 0;
    const System system{&setup.f, &evaluations};
    const Extended limit = extensionGrowth * pass.error();
    const std::vector<Extended>& times = pass.solution.times;
    const std::vector<Extended>& values = pass.solution.values;
    std::size_t i = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), pass.reach) - times.begin());
    Solution extrapolation(bulirschStoer(longestStep(setup), setup.relative), State(start, start + n), pass.reach, firstStep(setup),
                           longestStep(setup));
    for (++i; i < times.size(); ++i) {
        const Extended* x = values.data() + i * n;
        if (!extrapolation.advanceTo(system, times[i], "", [](Extended, const State&) {}) ||
            !(largest(x, n) <= doubleRange) ||
            !agreeEverywhere(x, extrapolation.x.data(), n, agreementOf(setup), setup.relative)) {
            return;
        }
        Computed extended;
        extended.distance = pass.distance;
        extended.size = pass.size;
        Extended relative = pass.relative;
        for (std::size_t j = 0; j < n; ++j) {
            extended.distance[j] = std::max(extended.distance[j], std::fabs(x[j] - extrapolation.x[j]));
            extended.size[j] = std::max(extended.size[j], std::fabs(x[j]));
            relative = std::max(relative, relativeDistance(x[j], extrapolation.x[j]));
        }
        if (!(extended.error() <= limit)) {
            return;
        }
        pass.distance = std::move(extended.distance);
        pass.size = std::move(extended.size);
        pass.relative = relative;
        pass.reach = times[i];
    }
}

namespace {

// A scalar f as a system of one variable: the same arithmetic.
ExtendedSystem asSystem(ExtendedRightHandSide f)
{
    return [f = std::move(f)](const ExtendedState& x, long double t, ExtendedState& slope) { slope[0] = f(x[0], t); };
}

} // namespace

NumericalTruth::NumericalTruth(Setup scalar)
    : NumericalTruth(SystemSetup{asSystem(std::move(scalar.f)), {scalar.x0}, scalar.t0, scalar.tn, scalar.tEnd,
                                 scalar.step})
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
            done->solution.dimension = n;
            const State x0 = startState(setup);
            done->solution.add(setup.t0, x0.data());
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
            const Check check = extrapolate(setup);
            *done = follow(setup, check.values, false);
            if (done->blind) {
                *done = follow(setup, check.values, true);
            }
            if (done->shortfall.empty() && check.count < comparisons(setup)) {
                done->shortfall = check.failure;
            }
            if (!done->shortfall.empty()) {
                const std::size_t agreed = static_cast<std::size_t>(
                    std::llround((done->reach - static_cast<Extended>(setup.t0)) / longestStep(setup)));
                const State x0 = startState(setup);
                extendReach(setup, agreed == 0 ? x0.data() : check.values.data() + (agreed - 1) * n, *done);
            }
        }
        result = std::move(done);
    });
    return *result;
}

void NumericalTruth::compute(double t, long double* out) const
{
    const Computed& done = computed();
    done.solution.at(setup.f, t, done.reach, out);
}

void NumericalTruth::at(double t, ExtendedState& out) const
{
    const std::size_t n = setup.x0.size();
    out.resize(n);
    const std::size_t slot = Cache::slotOf(t);
    {
        const std::lock_guard guard(cache->lock);
        if (cache->times[slot] == t) {
            std::copy_n(cache->values.begin() + static_cast<std::ptrdiff_t>(slot * n), n, out.begin());
            return;
        }
    }
    compute(t, out.data());
    const std::lock_guard guard(cache->lock);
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
        errors.push_back(static_cast<double>(statedError(done.distance[i], done.size[i])));
    }
    return errors;
}

double NumericalTruth::estimatedRelativeError() const
{
    return static_cast<double>(statedRelativeError(computed().relative));
}

double NumericalTruth::size() const
{
    const Computed& done = computed();
    return static_cast<double>(largest(done.size.data(), done.size.size()));
}

std::string NumericalTruth::description() const
{
    const Computed& done = computed();
    const std::pair interval{timeText(setup.t0), timeText(reach())};
    std::string text = fmt::format(
        "x_true is a numerical solution: Boost.Odeint's Runge-Kutta-Fehlberg 7(8) in extended precision at "
        "tolerance {:.0e} ({} steps, none longer than {}{}), landing on every time asked for; its error on [{}, {}], "
        "estimated by twice its distance from Boost.Odeint's Bulirsch-Stoer extrapolation at every t0 + k * {} plus "
        "half a unit in the last place of double, is at most about {}{}",
        static_cast<double>(tolerance), done.solution.times.size() - 1, numberText(setup.step / stepsPerStep),
        done.solution.doubling ? ", each checked by step doubling" : "", interval.first, interval.second,
        numberText(setup.step / stepsPerStep), scientificText(estimatedError()),
        dimension() > 1 ? " in every variable" : "");
    if (!done.shortfall.empty()) {
        text += "; it reaches only t = " + roundTripText(reach()) + ": " + done.shortfall;
    }
    return text;
}
