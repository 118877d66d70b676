#include "truth/numerical_truth.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <array>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unordered_map>

namespace {

namespace odeint = boost::numeric::odeint;
using Extended = long double;
using State = std::array<Extended, 1>;
using Stepper = odeint::runge_kutta_fehlberg78<State, Extended, State, Extended>;
using Controlled = odeint::controlled_runge_kutta<Stepper>;

constexpr Extended notANumber = std::numeric_limits<Extended>::quiet_NaN();
// Rejected attempts in a row before the solution is given up where it stands:
// each cuts the step by up to five, so this many leave nothing of it.
constexpr int rejectionLimit = 100;
// Times at which the two solutions are compared for the estimate.
constexpr std::size_t estimatePoints = 2000;
// Values kept for times asked again; beyond this many, computed afresh.
constexpr std::size_t cacheLimit = 4'000'000;
// Where the solution and the looser one part by more than this, relative to
// the size of x, neither is accurate any more, whatever its tolerance (near a
// pole, say): the truth ends at the last point where they agree.
constexpr Extended agreement = 1e-10L;
// The rounding of a solution in extended precision after its many steps, in
// units of its last place: the least error it can claim.
constexpr Extended roundingUlps = 64;

// Odeint copies a default-made stepper into the controlled one, with scratch
// arrays it writes before it reads; GCC 12 takes that copy, once inlined,
// for a read of values never set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::noinline]] Controlled controlled(Extended tolerance)
{
    return Controlled(Controlled::error_checker_type(tolerance, tolerance));
}
#pragma GCC diagnostic pop

// One attempt of the controlled stepper from (t, x) towards end, landing on
// end exactly when the step reaches it. On success x and t move on; either
// way dt becomes the step to try next.
bool attemptTowards(Controlled& stepper, const ExtendedRightHandSide& f, State& x, Extended& t, Extended& dt,
                    Extended end)
{
    const auto system = [&f](const State& state, State& slope, Extended time) { slope[0] = f(state[0], time); };
    const Extended remaining = end - t;
    const bool last = dt >= remaining;
    Extended tried = t;
    Extended next = last ? remaining : dt;
    const bool success = stepper.try_step(system, x, tried, next) == odeint::success;
    if (success) {
        t = last ? end : tried;
    }
    dt = next;
    return success;
}

} // namespace

// A solution's own step sequence: the points where its steps ended.
struct NumericalTruth::Trajectory {
    std::vector<Extended> times;
    std::vector<Extended> values;
    Extended tolerance = 0;
    std::string shortfall;

    Extended reach() const { return times.back(); }

    static Trajectory integrate(const Setup& setup, Extended tolerance, double end)
    {
        Trajectory trajectory;
        trajectory.tolerance = tolerance;
        Controlled stepper = controlled(tolerance);
        State x{static_cast<Extended>(setup.x0)};
        Extended t = setup.t0;
        const Extended tEnd = end;
        Extended dt = std::min<Extended>(setup.step, tEnd - t) / 16;
        trajectory.times.push_back(t);
        trajectory.values.push_back(x[0]);
        if (!std::isfinite(x[0])) {
            trajectory.shortfall = "its start value is not finite";
            return trajectory;
        }
        int rejections = 0;
        while (t < tEnd) {
            const Extended before = t;
            if (attemptTowards(stepper, setup.f, x, t, dt, tEnd)) {
                if (!std::isfinite(x[0])) {
                    trajectory.shortfall = "it becomes infinite or not a number after t = " +
                                           roundTripText(static_cast<double>(before));
                    break;
                }
                rejections = 0;
                trajectory.times.push_back(t);
                trajectory.values.push_back(x[0]);
                if (trajectory.times.size() > stepLimit) {
                    trajectory.shortfall = "it needs more than " + std::to_string(stepLimit) + " steps";
                    break;
                }
            } else {
                if (++rejections > rejectionLimit || !(t + dt > t)) {
                    trajectory.shortfall = "it cannot meet its tolerance at t = " +
                                           roundTripText(static_cast<double>(t));
                    break;
                }
            }
        }
        return trajectory;
    }

    // The solution at t within its reach: from the last point at or before t,
    // steps of the same control to t itself.
    Extended at(const Setup& setup, Extended target) const
    {
        if (!(target >= times.front() && target <= reach())) {
            return notANumber;
        }
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), target) -
                                                       times.begin()) - 1;
        if (times[i] == target) {
            return values[i];
        }
        Controlled stepper = controlled(tolerance);
        State x{values[i]};
        Extended t = times[i];
        Extended dt = target - t;
        for (int attempt = 0; attempt < rejectionLimit * 10; ++attempt) {
            if (attemptTowards(stepper, setup.f, x, t, dt, target) && t == target) {
                return x[0];
            }
        }
        return notANumber;
    }
};

struct NumericalTruth::Computed {
    Trajectory solution;
    Extended reach = 0;
    std::string shortfall;
    double estimatedError = 0;
};

struct NumericalTruth::Cache {
    std::mutex lock;
    std::unordered_map<double, Extended> values;
};

NumericalTruth::NumericalTruth(Setup setup) : setup(std::move(setup)), cache(std::make_unique<Cache>()) {}

NumericalTruth::~NumericalTruth() = default;

const NumericalTruth::Computed& NumericalTruth::computed() const
{
    std::call_once(once, [this] {
        auto done = std::make_unique<Computed>();
        done->solution = Trajectory::integrate(setup, tolerance, setup.tEnd);
        done->reach = done->solution.reach();
        done->shortfall = done->solution.shortfall;
        const Trajectory looser = Trajectory::integrate(setup, estimateTolerance, setup.tn);
        // Compared at points of the solution's own steps spread over
        // [t0, min(tn, reach)], and at the end of that interval.
        const Extended end = std::min({static_cast<Extended>(setup.tn), done->solution.reach(), looser.reach()});
        const std::vector<Extended>& times = done->solution.times;
        const std::size_t within =
            static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), end) - times.begin());
        const std::size_t stride = std::max<std::size_t>(1, within / estimatePoints);
        Extended largest = 0;
        Extended agreed = times.front();
        const auto agrees = [&](Extended value, Extended t) {
            const Extended distance = std::fabs(value - looser.at(setup, t));
            if (!(distance <= agreement * std::max<Extended>(1, std::fabs(value)))) {
                done->reach = agreed;
                done->shortfall = "beyond it, it and the same at tolerance " +
                                  fmt::format("{:.0e}", static_cast<double>(estimateTolerance)) +
                                  " part by more than " + fmt::format("{:.0e}", static_cast<double>(agreement)) +
                                  " of x";
                return false;
            }
            largest = std::max(largest, distance);
            agreed = t;
            return true;
        };
        bool agreeing = true;
        for (std::size_t i = 0; i < within && agreeing; i += stride) {
            agreeing = agrees(done->solution.values[i], times[i]);
        }
        if (agreeing) {
            agrees(done->solution.at(setup, end), end);
        }
        // Where both solutions are as good as rounding lets them be, their
        // distance says nothing: the estimate is at least that rounding.
        Extended size = 0;
        for (std::size_t i = 0; i < within && times[i] <= done->reach; ++i) {
            size = std::max(size, std::fabs(done->solution.values[i]));
        }
        largest = std::max(largest, roundingUlps * std::numeric_limits<Extended>::epsilon() * size);
        done->estimatedError = static_cast<double>(largest);
        result = std::move(done);
    });
    return *result;
}

long double NumericalTruth::compute(double t) const
{
    const Computed& done = computed();
    return t <= done.reach ? done.solution.at(setup, t) : notANumber;
}

long double NumericalTruth::at(double t) const
{
    {
        const std::lock_guard guard(cache->lock);
        if (const auto found = cache->values.find(t); found != cache->values.end()) {
            return found->second;
        }
    }
    const long double value = compute(t);
    const std::lock_guard guard(cache->lock);
    if (cache->values.size() < cacheLimit) {
        cache->values.emplace(t, value);
    }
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
    return computed().estimatedError;
}

std::string NumericalTruth::description() const
{
    const Computed& done = computed();
    std::string text = fmt::format(
        "x_true is a numerical solution: Boost.Odeint's Runge-Kutta-Fehlberg 7(8) in extended precision at "
        "tolerance {:.0e} ({} steps), landing on every time asked for; its error on [{}, {}], estimated by the same "
        "at tolerance {:.0e}, is at most about {}",
        static_cast<double>(tolerance), done.solution.times.size() - 1, numberText(setup.t0),
        numberText(std::min(setup.tn, reach())), static_cast<double>(estimateTolerance),
        scientificText(done.estimatedError));
    if (!done.shortfall.empty()) {
        text += "; it reaches only t = " + roundTripText(reach()) + ": " + done.shortfall;
    }
    return text;
}
