#include "methods/roster.hpp"

#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"

#include <algorithm>
#include <iterator>

namespace {

// Three tolerances show the adaptive method from coarse to fine.
constexpr double coarseTolerance = 1.0;
constexpr double mediumTolerance = 0.0001;
constexpr double fineTolerance = 1e-9;
// Only an exactly vanishing correction passes, so a step report counts the
// corrections that still changed the value (the vanishing one not included).
constexpr double newtonTolerance = 1e-50;

template <class Method>
std::unique_ptr<Integrator> plain(const MethodSettings&)
{
    return std::make_unique<Method>();
}

template <class Method>
std::unique_ptr<Integrator> withParameter(const MethodSettings& settings)
{
    return std::make_unique<Method>(settings.parameter);
}

template <std::unique_ptr<ProductionIntegrator> (*Make)(Tolerances)>
std::unique_ptr<Integrator> production(const MethodSettings& settings)
{
    return Make(settings.tolerances);
}

constexpr Needs onlyF{};
constexpr Needs withDfdx{true, false};
constexpr Needs withDfdxAndDfdt{true, true};

// The adams-bashforth global order is 2, not 8: its order-1 first step
// dominates a whole run.
const RosterEntry entries[] = {
    {"target", Stepping::reference, true, false, onlyF, 0, 0, nullptr, plain<TargetForIntegration>,
     "the reference: samples x(t) at the fixed steps"},
    {"euler", Stepping::fixed, true, false, onlyF, 1, 0, nullptr, plain<Euler>, "forward Euler: explicit, order 1"},
    {"heun", Stepping::fixed, true, false, onlyF, 2, 0, nullptr, plain<Heun>,
     "Heun (explicit trapezoid): explicit, order 2"},
    {"midpoint", Stepping::fixed, true, false, onlyF, 2, 0, nullptr, plain<Midpoint>,
     "explicit midpoint: explicit, order 2"},
    {"rk4", Stepping::fixed, true, false, onlyF, 4, 0, nullptr, plain<RungeKutta4>,
     "classical Runge-Kutta: explicit, order 4"},
    {"rk45_1", Stepping::adaptive, true, false, onlyF, 5, coarseTolerance, "rk45",
     withParameter<RungeKuttaFehlberg45>, "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1"},
    {"rk45_0.0001", Stepping::adaptive, true, false, onlyF, 5, mediumTolerance, "rk45",
     withParameter<RungeKuttaFehlberg45>, "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 0.0001"},
    {"rk45_1e-09", Stepping::adaptive, true, false, onlyF, 5, fineTolerance, "rk45",
     withParameter<RungeKuttaFehlberg45>, "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1e-09"},
    {"adams-bashforth", Stepping::fixed, true, false, onlyF, 2, 0, nullptr, plain<AdamsBashforth>,
     "Adams-Bashforth-Moulton, order rising from 1 to 8: explicit, global order 2"},
    {"backward-euler-newton-1e-50", Stepping::fixed, true, false, withDfdx, 1, newtonTolerance, nullptr,
     withParameter<BackwardEuler_Newton>, "backward Euler solved by Newton's method: implicit, order 1"},
    {"trapezoid-newton-1e-50", Stepping::fixed, true, false, withDfdx, 2, newtonTolerance, nullptr,
     withParameter<Trapezoid_Newton>, "trapezoidal rule solved by Newton's method: implicit, order 2"},
    {"backward-euler-implicit", Stepping::fixed, true, false, onlyF, 1, 0, nullptr, plain<BackwardEuler_Implicit>,
     "backward Euler solved by the problem's own solver: implicit, order 1"},
    {"trapezoid-implicit", Stepping::fixed, true, false, onlyF, 2, 0, nullptr, plain<Trapezoid_Implicit>,
     "trapezoidal rule solved by the problem's own solver: implicit, order 2"},
    {"dopri5", Stepping::adaptive, false, false, onlyF, 5, 0, "dopri5", production<makeDopri5>,
     "Dormand-Prince 5(4), Boost.Odeint's controlled runge_kutta_dopri5: adaptive, order 5"},
    {"cash-karp54", Stepping::adaptive, false, false, onlyF, 5, 0, "cash-karp54", production<makeCashKarp54>,
     "Cash-Karp 5(4), Boost.Odeint's controlled runge_kutta_cash_karp54: adaptive, order 5"},
    {"fehlberg78", Stepping::adaptive, false, false, onlyF, 8, 0, "fehlberg78", production<makeFehlberg78>,
     "Runge-Kutta-Fehlberg 7(8), Boost.Odeint's controlled runge_kutta_fehlberg78: adaptive, order 8"},
    {"bulirsch-stoer", Stepping::adaptive, false, false, onlyF, 0, 0, "bulirsch-stoer",
     production<makeBulirschStoer>,
     "Bulirsch-Stoer extrapolation, Boost.Odeint's bulirsch_stoer: adaptive in step and order"},
    {"rosenbrock4", Stepping::adaptive, false, true, withDfdxAndDfdt, 4, 0, "rosenbrock4",
     production<makeRosenbrock4>,
     "Rosenbrock's method of order 4, Boost.Odeint's rosenbrock4_controller: adaptive, for stiff problems; "
     "uses df/dx and df/dt"},
};

// A name --method may give an entry by.
bool named(const RosterEntry& entry, const std::string& name)
{
    return name == entry.name;
}

} // namespace

std::span<const RosterEntry> rosterEntries()
{
    return entries;
}

std::vector<const RosterEntry*> selectMethods(std::span<const std::string> names, bool withProduction)
{
    std::vector<const RosterEntry*> selected;
    for (const RosterEntry& entry : entries) {
        const bool chosen = names.empty() ? entry.classic || withProduction
                                          : std::any_of(names.begin(), names.end(),
                                                        [&](const std::string& name) { return named(entry, name); });
        if (chosen || entry.stepping == Stepping::reference) {
            selected.push_back(&entry);
        }
    }
    return selected;
}

std::vector<std::string> unknownMethods(std::span<const std::string> names)
{
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        if (std::none_of(std::begin(entries), std::end(entries),
                         [&](const RosterEntry& entry) { return named(entry, name); })) {
            unknown.push_back(name);
        }
    }
    return unknown;
}

Roster makeRoster(std::span<const RosterEntry* const> selected, const Tolerances& tolerances)
{
    Roster roster;
    for (const RosterEntry* entry : selected) {
        roster.push_back(entry->instance(tolerances));
    }
    return roster;
}
