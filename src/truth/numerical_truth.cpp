#include "truth/numerical_truth.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <array>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <type_traits>

namespace {

namespace odeint = boost::numeric::odeint;
using Extended = long double;
using State = std::array<Extended, 1>;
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

// f as Odeint calls it.
struct System {
    const ExtendedRightHandSide* f;
    void operator()(const State& x, State& slope, Extended t) const { slope[0] = (*f)(x[0], t); }
};

// Fehlberg 7(8) steps under control: by the embedded estimate alone, or
// checked by step doubling as well (see the header for why).
class Fehlberg78 {
public:
    // Whether every step is checked by step doubling too: three times the cost.
    bool doubling = false;
    // The longest step it may take.
    Extended longest = 0;
    // Whether a step of at least half the longest moved x with an embedded
    // estimate of exactly 0: the mark of f not depending on x, where the
    // control lets the step grow to the longest at once. (Short steps may
    // have an estimate that rounds to 0.)
    bool blind = false;

    // One attempt from (t, x) of the step dt: on success x and t move on.
    // Either way dt becomes the step to try next.
    bool tryStep(const System& system, State& x, Extended& t, Extended& dt)
    {
        State slope;
        system(x, slope, t);
        State whole;
        State estimate;
        stepper.do_step(system, x, slope, t, whole, dt, estimate);
        Extended error = std::fabs(estimate[0]);
        if (doubling) {
            const Extended half = dt / 2;
            State halfway;
            stepper.do_step(system, x, slope, t, halfway, half);
            State twoHalves;
            stepper.do_step(system, halfway, t + half, twoHalves, half);
            error = std::max(error, std::fabs(twoHalves[0] - whole[0]) / doublingRatio);
            whole = twoHalves;
        }
        // Absolute and relative, as Odeint's own error checker weighs errors:
        // relative alone asks more than rounding allows where x touches 0.
        const Extended scale =
            NumericalTruth::tolerance * (1 + std::fabs(x[0]) + std::fabs(dt * slope[0]));
        const Extended ratio = error / scale;
        if (!(ratio <= 1)) {
            // NaN too: a smaller step may avoid where f has no value.
            dt *= std::isnan(ratio) ? largestCut : std::max(largestCut, safety * std::pow(ratio, -1 / 8.0L));
            return false;
        }
        blind = blind || (error == 0 && whole[0] != x[0] && dt >= longest / 2);
        x = whole;
        t += dt;
        dt *= ratio == 0 ? largestGrowth : std::min(largestGrowth, safety * std::pow(ratio, -1 / 9.0L));
        return true;
    }

    // The step of dt from (t, x) that the control would take, without the
    // control: for a step no longer than one it accepted from the same point.
    Extended step(const System& system, State x, Extended t, Extended dt)
    {
        if (doubling) {
            const Extended half = dt / 2;
            stepper.do_step(system, x, t, half);
            stepper.do_step(system, x, t + half, half);
        } else {
            stepper.do_step(system, x, t, dt);
        }
        return x[0];
    }

private:
    Fehlberg stepper;
};

BulirschStoer bulirschStoer(Extended longest)
{
    return BulirschStoer(NumericalTruth::tolerance, NumericalTruth::tolerance, 1, 1, longest);
}

// One of the two solutions on its way: its state and the step to try next,
// no step longer than longest, landing on every time it is taken to.
template <class Stepper>
struct Solution {
    Solution(Stepper stepper, Extended x0, Extended t0, Extended dt, Extended longest)
        : stepper(std::move(stepper)), x{x0}, t(t0), dt(dt), longest(longest)
    {
    }

    Stepper stepper;
    State x;
    Extended t;
    Extended dt;
    Extended longest;
    std::size_t steps = 0;
    std::string failure;
    // Where |x| passes this, it stops (with no failure said).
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
                if (!std::isfinite(x[0])) {
                    failure = std::string(name) + " becomes infinite or not a number after t = " +
                              roundTripText(static_cast<double>(before));
                    return false;
                }
                t = last ? target : reached;
                rejections = 0;
                accepted(t, x[0]);
                if (!(std::fabs(x[0]) <= bound)) {
                    return false;
                }
                if (++steps > NumericalTruth::stepLimit) {
                    failure = std::string(name) + " needs more than " + std::to_string(NumericalTruth::stepLimit) +
                              " steps";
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

// The solution's own step sequence: the points where its steps ended.
struct NumericalTruth::Trajectory {
    std::vector<Extended> times;
    std::vector<Extended> values;

    // Whether its steps were checked by step doubling.
    bool doubling = false;

    // The solution at t within [times.front(), last]: from the last point at
    // or before t, one step to t itself, of the kind it took there. (Two
    // half steps of a step H err as much as one step of H/2: a step no
    // longer than that needs no halves.)
    Extended at(const ExtendedRightHandSide& f, Extended target, Extended last) const
    {
        if (!(target >= times.front() && target <= last)) {
            return notANumber;
        }
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), target) -
                                                       times.begin()) - 1;
        if (times[i] == target) {
            return values[i];
        }
        Fehlberg78 stepper;
        stepper.doubling = doubling && !(i + 1 < times.size() && target - times[i] <= (times[i + 1] - times[i]) / 2);
        return stepper.step(System{&f}, State{values[i]}, times[i], target - times[i]);
    }
};

struct NumericalTruth::Computed {
    Trajectory solution;
    Extended reach = 0;
    std::string shortfall;
    // Its largest distance from the Bulirsch-Stoer solution, and its largest
    // |x|, where they were compared.
    Extended distance = 0;
    Extended size = 0;
    // Its embedded estimates proved blind: it is to be computed again with
    // step doubling.
    bool blind = false;
};

struct NumericalTruth::Cache {
    struct Slot {
        double time = std::numeric_limits<double>::quiet_NaN();  // equal to no time
        Extended value = 0;
    };
    std::mutex lock;
    std::vector<Slot> slots = std::vector<Slot>(cacheSlots);

    static std::size_t slotOf(double time) { return std::hash<double>{}(time) % cacheSlots; }
};

namespace {

using Setup = NumericalTruth::Setup;

// The longest step either solution takes, and the spacing of the times
// where they are compared: t0 + i·step/8 for i = 1, 2, ..., and tEnd last.
Extended longestStep(const Setup& setup)
{
    return static_cast<Extended>(setup.step) / NumericalTruth::stepsPerStep;
}

std::size_t comparisons(const Setup& setup)
{
    return static_cast<std::size_t>(std::ceil((setup.tEnd - setup.t0) / longestStep(setup)));
}

Extended comparisonTime(const Setup& setup, std::size_t i)
{
    return std::min<Extended>(static_cast<Extended>(setup.t0) + static_cast<Extended>(i) * longestStep(setup),
                              setup.tEnd);
}

Extended firstStep(const Setup& setup)
{
    return std::min<Extended>(longestStep(setup), static_cast<Extended>(setup.tEnd) - setup.t0) / 16;
}

// The Bulirsch-Stoer solution at the comparison times, as far as it gets.
struct Check {
    std::vector<Extended> values;
    std::string failure;
};

Check extrapolate(const Setup& setup, const System& system)
{
    Check check;
    Solution extrapolation(bulirschStoer(longestStep(setup)), setup.x0, setup.t0, firstStep(setup),
                           longestStep(setup));
    const std::size_t count = comparisons(setup);
    for (std::size_t i = 1; i <= count; ++i) {
        if (!extrapolation.advanceTo(system, comparisonTime(setup, i), "a Bulirsch-Stoer solution",
                                     [](Extended, Extended) {})) {
            check.failure = extrapolation.failure;
            break;
        }
        check.values.push_back(extrapolation.x[0]);
        // The truth ends there: going on would cost much and tell nothing.
        if (!(std::fabs(extrapolation.x[0]) <= doubleRange)) {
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
NumericalTruth::Computed NumericalTruth::follow(const Setup& setup, const std::vector<Extended>& check, bool doubling)
{
    const System system{&setup.f};
    Computed pass;
    pass.solution.doubling = doubling;
    pass.solution.times.push_back(setup.t0);
    pass.solution.values.push_back(setup.x0);
    pass.reach = setup.t0;
    pass.size = std::fabs(static_cast<Extended>(setup.x0));
    Solution fehlberg(Fehlberg78(), setup.x0, setup.t0, firstStep(setup), longestStep(setup));
    fehlberg.stepper.doubling = doubling;
    fehlberg.stepper.longest = longestStep(setup);
    const auto keep = [&](Extended t, Extended x) {
        pass.solution.times.push_back(t);
        pass.solution.values.push_back(x);
    };
    for (std::size_t i = 0; i < check.size(); ++i) {
        const Extended target = comparisonTime(setup, i + 1);
        if (!fehlberg.advanceTo(system, target, "it", keep)) {
            pass.blind = !doubling;
            pass.shortfall = fehlberg.failure;
            return pass;
        }
        const Extended x = fehlberg.x[0];
        if (!(std::fabs(x) <= doubleRange)) {
            pass.shortfall = "x leaves the range of double before t = " + roundTripText(static_cast<double>(target));
            return pass;
        }
        const Extended distance = std::fabs(x - check[i]);
        const Extended accumulated = static_cast<Extended>(fehlberg.steps) * NumericalTruth::tolerance;
        if (!doubling && (fehlberg.stepper.blind || !agree(x, check[i], escalation * accumulated))) {
            pass.blind = true;
            return pass;
        }
        if (!agree(x, check[i], agreement)) {
            pass.shortfall = "beyond it, it and a Bulirsch-Stoer solution part by more than " +
                             fmt::format("{:.0e}", static_cast<double>(agreement)) + " of x";
            return pass;
        }
        pass.distance = std::max(pass.distance, distance);
        pass.size = std::max(pass.size, std::fabs(x));
        pass.reach = target;
    }
    if (check.size() < comparisons(setup)) {
        // Where the check ends early, the solution's points up to the next
        // comparison time, as far as it gets and extendReach could take them.
        fehlberg.bound = std::min(doubleRange, extensionGrowth * statedError(pass.distance, pass.size) /
                                                   (std::numeric_limits<double>::epsilon() / 2));
        fehlberg.advanceTo(system, comparisonTime(setup, check.size() + 1), "it", keep);
    }
    return pass;
}

// Past the last comparison time where the two agreed, the Bulirsch-Stoer
// solution is taken from there to each of the Fehlberg solution's own points
// after it, for as long as they agree, x stays within the range of double and
// the stated error grows no more than tenfold: the truth reaches the last of
// those (closer to a pole, say, than a whole step of dt before it).
void NumericalTruth::extendReach(const Setup& setup, Extended start, Computed& pass)
{
    const System system{&setup.f};
    const Extended limit = extensionGrowth * statedError(pass.distance, pass.size);
    const std::vector<Extended>& times = pass.solution.times;
    const std::vector<Extended>& values = pass.solution.values;
    std::size_t i = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), pass.reach) - times.begin());
    Solution extrapolation(bulirschStoer(longestStep(setup)), start, pass.reach, firstStep(setup),
                           longestStep(setup));
    for (++i; i < times.size(); ++i) {
        if (!extrapolation.advanceTo(system, times[i], "", [](Extended, Extended) {}) ||
            !(std::fabs(values[i]) <= doubleRange) || !agree(values[i], extrapolation.x[0], agreement)) {
            return;
        }
        const Extended distance = std::max(pass.distance, std::fabs(values[i] - extrapolation.x[0]));
        const Extended size = std::max(pass.size, std::fabs(values[i]));
        if (!(statedError(distance, size) <= limit)) {
            return;
        }
        pass.distance = distance;
        pass.size = size;
        pass.reach = times[i];
    }
}

NumericalTruth::NumericalTruth(Setup setup) : setup(std::move(setup)), cache(std::make_unique<Cache>()) {}

NumericalTruth::~NumericalTruth() = default;

const NumericalTruth::Computed& NumericalTruth::computed() const
{
    std::call_once(once, [this] {
        const System system{&setup.f};
        auto done = std::make_unique<Computed>();
        if (!std::isfinite(setup.x0)) {
            done->solution.times.push_back(setup.t0);
            done->solution.values.push_back(setup.x0);
            done->reach = setup.t0;
            done->shortfall = "its start value is not finite";
        } else if (!(static_cast<double>(comparisons(setup)) <= static_cast<double>(stepLimit))) {
            done->solution.times.push_back(setup.t0);
            done->solution.values.push_back(setup.x0);
            done->reach = setup.t0;
            done->shortfall = "its interval holds more than " + std::to_string(stepLimit) + " of its longest steps";
        } else {
            const Check check = extrapolate(setup, system);
            *done = follow(setup, check.values, false);
            if (done->blind) {
                *done = follow(setup, check.values, true);
            }
            if (done->shortfall.empty() && check.values.size() < comparisons(setup)) {
                done->shortfall = check.failure;
            }
            if (!done->shortfall.empty()) {
                const std::size_t agreed = static_cast<std::size_t>(
                    std::llround((done->reach - static_cast<Extended>(setup.t0)) / longestStep(setup)));
                extendReach(setup, agreed == 0 ? static_cast<Extended>(setup.x0) : check.values[agreed - 1], *done);
            }
        }
        result = std::move(done);
    });
    return *result;
}

long double NumericalTruth::compute(double t) const
{
    const Computed& done = computed();
    return done.solution.at(setup.f, t, done.reach);
}

long double NumericalTruth::at(double t) const
{
    Cache::Slot& slot = cache->slots[Cache::slotOf(t)];
    {
        const std::lock_guard guard(cache->lock);
        if (slot.time == t) {
            return slot.value;
        }
    }
    const long double value = compute(t);
    const std::lock_guard guard(cache->lock);
    slot = {t, value};
    return value;
}

std::vector<double> NumericalTruth::at(std::span<const double> times) const
{
    std::vector<double> values;
    values.reserve(times.size());
    for (const double t : times) {
        values.push_back(static_cast<double>(at(t)));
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
    const Computed& done = computed();
    return static_cast<double>(statedError(done.distance, done.size));
}

double NumericalTruth::size() const
{
    return static_cast<double>(computed().size);
}

std::string NumericalTruth::description() const
{
    const Computed& done = computed();
    const std::pair interval{timeText(setup.t0), timeText(reach())};
    std::string text = fmt::format(
        "x_true is a numerical solution: Boost.Odeint's Runge-Kutta-Fehlberg 7(8) in extended precision at "
        "tolerance {:.0e} ({} steps, none longer than {}{}), landing on every time asked for; its error on [{}, {}], "
        "estimated by twice its distance from Boost.Odeint's Bulirsch-Stoer extrapolation at every t0 + k * {} plus "
        "half a unit in the last place of double, is at most about {}",
        static_cast<double>(tolerance), done.solution.times.size() - 1, numberText(setup.step / stepsPerStep),
        done.solution.doubling ? ", each checked by step doubling" : "", interval.first, interval.second,
        numberText(setup.step / stepsPerStep), scientificText(estimatedError()));
    if (!done.shortfall.empty()) {
        text += "; it reaches only t = " + roundTripText(reach()) + ": " + done.shortfall;
    }
    return text;
}
