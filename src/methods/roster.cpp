#include "methods/roster.hpp"

#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"

#include <algorithm>

namespace {

// Three tolerances show the adaptive method from coarse to fine.
constexpr double coarseTolerance = 1.0;
constexpr double mediumTolerance = 0.0001;
constexpr double fineTolerance = 1e-9;
// Only an exactly vanishing correction passes, so a step report counts the
// corrections that still changed the value (the vanishing one not included).
constexpr double newtonTolerance = 1e-50;

template <class Method>
std::unique_ptr<Integrator> plain(double)
{
    return std::make_unique<Method>();
}

template <class Method>
std::unique_ptr<Integrator> withParameter(double parameter)
{
    return std::make_unique<Method>(parameter);
}

// The adams-bashforth global order is 2, not 8: its order-1 first step
// dominates a whole run.
const std::array<RosterEntry, rosterSize> entries = {{
    {Stepping::reference, 0, 0, nullptr, plain<TargetForIntegration>,
     "the reference: samples x(t) at the fixed steps"},
    {Stepping::fixed, 1, 0, nullptr, plain<Euler>, "forward Euler: explicit, order 1"},
    {Stepping::fixed, 2, 0, nullptr, plain<Heun>, "Heun (explicit trapezoid): explicit, order 2"},
    {Stepping::fixed, 2, 0, nullptr, plain<Midpoint>, "explicit midpoint: explicit, order 2"},
    {Stepping::fixed, 4, 0, nullptr, plain<RungeKutta4>, "classical Runge-Kutta: explicit, order 4"},
    {Stepping::adaptive, 5, coarseTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1"},
    {Stepping::adaptive, 5, mediumTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 0.0001"},
    {Stepping::adaptive, 5, fineTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1e-09"},
    {Stepping::fixed, 2, 0, nullptr, plain<AdamsBashforth>,
     "Adams-Bashforth-Moulton, order rising from 1 to 8: explicit, global order 2"},
    {Stepping::fixed, 1, newtonTolerance, nullptr, withParameter<BackwardEuler_Newton>,
     "backward Euler solved by Newton's method: implicit, order 1"},
    {Stepping::fixed, 2, newtonTolerance, nullptr, withParameter<Trapezoid_Newton>,
     "trapezoidal rule solved by Newton's method: implicit, order 2"},
    {Stepping::fixed, 1, 0, nullptr, plain<BackwardEuler_Implicit>,
     "backward Euler solved by the problem's own solver: implicit, order 1"},
    {Stepping::fixed, 2, 0, nullptr, plain<Trapezoid_Implicit>,
     "trapezoidal rule solved by the problem's own solver: implicit, order 2"},
}};
} // namespace

std::span<const RosterEntry, rosterSize> rosterEntries()
{
    return entries;
}

std::vector<const RosterEntry*> selectMethods(std::span<const std::string> names)
{
    std::vector<const RosterEntry*> selected;
    for (const RosterEntry& entry : entries) {
        if (names.empty() || entry.stepping == Stepping::reference ||
            std::find(names.begin(), names.end(), entry.logName()) != names.end()) {
            selected.push_back(&entry);
        }
    }
    return selected;
}

std::vector<std::string> unknownMethods(std::span<const std::string> names)
{
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        if (std::none_of(entries.begin(), entries.end(), [&](const RosterEntry& entry) { return entry.logName() == name; })) {
            unknown.push_back(name);
        }
    }
    return unknown;
}

Roster makeRoster(std::span<const RosterEntry* const> selected)
{
    Roster roster;
    for (const RosterEntry* entry : selected) {
        roster.push_back(entry->make(entry->parameter));
    }
    return roster;
}
