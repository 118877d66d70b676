#include "methods/roster.hpp"

#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"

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
    {Stepping::reference, 0, 0, nullptr, plain<TargetForIntegration>},
    {Stepping::fixed, 1, 0, nullptr, plain<Euler>},
    {Stepping::fixed, 2, 0, nullptr, plain<Heun>},
    {Stepping::fixed, 2, 0, nullptr, plain<Midpoint>},
    {Stepping::fixed, 4, 0, nullptr, plain<RungeKutta4>},
    {Stepping::adaptive, 5, coarseTolerance, "rk45", withParameter<RungeKuttaFehlberg45>},
    {Stepping::adaptive, 5, mediumTolerance, "rk45", withParameter<RungeKuttaFehlberg45>},
    {Stepping::adaptive, 5, fineTolerance, "rk45", withParameter<RungeKuttaFehlberg45>},
    {Stepping::fixed, 2, 0, nullptr, plain<AdamsBashforth>},
    {Stepping::fixed, 1, newtonTolerance, nullptr, withParameter<BackwardEuler_Newton>},
    {Stepping::fixed, 2, newtonTolerance, nullptr, withParameter<Trapezoid_Newton>},
    {Stepping::fixed, 1, 0, nullptr, plain<BackwardEuler_Implicit>},
    {Stepping::fixed, 2, 0, nullptr, plain<Trapezoid_Implicit>},
}};

} // namespace

std::span<const RosterEntry, rosterSize> rosterEntries()
{
    return entries;
}

Roster makeRoster()
{
    Roster roster;
    for (std::size_t i = 0; i < rosterSize; ++i) {
        roster[i] = entries[i].make(entries[i].parameter);
    }
    return roster;
}
