/*
 * Builds a constant table of integration methods at static initialization and turns method names
 * into stepper instances. Each row pairs its descriptive data with a factory from one of three
 * templates, which differ in the part of MethodSettings they read. Names go to unknownMethods to
 * find those without a row, and to selectMethods, which gives pointers into the table; makeRoster
 * then calls the factory of each selected row. The functions share no state but this table, which
 * does not change once built, so the pointers stay valid as long as it lives.
 */
#include "methods/roster.hpp"

#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"
#include "methods/radau5.hpp"
#include "methods/sundials_methods.hpp"

#include <algorithm>
#include <iterator>

namespace {

// Three tolerances show the adaptive method from coarse to fine.
constexpr double coarseTolerance = 1.0;
// The rk45 rows repeat the three tolerances as text in their names and descriptions, so a change
// here needs the same change there.
constexpr double mediumTolerance = 0.0001;
constexpr double fineTolerance = 1e-9;
// Only an exactly vanishing correction passes, so a step report counts the
// corrections that still changed the value (the vanishing one not included).
constexpr double newtonTolerance = 1e-50;

// Ignores the settings, so the 0 that these rows give as parameter has no effect.
template <class Method>
std::unique_ptr<Stepper> plain(const MethodSettings&)
{
    return std::make_unique<Method>();
}

// Reads the row's parameter and drops the tolerances: rk45_0.0001 keeps 0.0001 whatever tolerances
// makeRoster is given.
template <class Method>
std::unique_ptr<Stepper> withParameter(const MethodSettings& settings)
{
    return std::make_unique<Method>(settings.parameter);
}

// Make is a factory function given as a template argument, so each family gets a function of its
// own to store in its row. Only the tolerances are read, not the row's parameter.
template <auto Make>
std::unique_ptr<Stepper> production(const MethodSettings& settings)
{
    return Make(settings.tolerances);
}

// A production family's capabilities, as its stepper has them.
template <auto Make>
Capabilities capabilitiesOf()
{
    // A temporary stepper with default tolerances is built just to be asked. This happens for each
    // production row while the table is initialized, so an exception from a factory there would
    // end the program.
    return Make({})->capabilities();
}

// The family is null for the classic rows except the three of rk45, so a reader must check it. As
// filling the table runs code, static initializers elsewhere must not rely on it being ready.
const RosterEntry entries[] = {
    {"target", TargetForIntegration::traits, true, 0, nullptr, plain<TargetForIntegration>,
     "the reference: samples x(t) at the fixed steps"},
    {"euler", Euler::traits, true, 0, nullptr, plain<Euler>, "forward Euler: explicit, order 1"},
    {"heun", Heun::traits, true, 0, nullptr, plain<Heun>, "Heun (explicit trapezoid): explicit, order 2"},
    {"midpoint", Midpoint::traits, true, 0, nullptr, plain<Midpoint>, "explicit midpoint: explicit, order 2"},
    {"rk4", RungeKutta4::traits, true, 0, nullptr, plain<RungeKutta4>, "classical Runge-Kutta: explicit, order 4"},
    {"rk45_1", RungeKuttaFehlberg45::traits, true, coarseTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1"},
    {"rk45_0.0001", RungeKuttaFehlberg45::traits, true, mediumTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 0.0001"},
    {"rk45_1e-09", RungeKuttaFehlberg45::traits, true, fineTolerance, "rk45", withParameter<RungeKuttaFehlberg45>,
     "Runge-Kutta-Fehlberg 4(5), halving each step until |x5 - x4| < 1e-09"},
    {"adams-bashforth", AdamsBashforth::traits, true, 0, nullptr, plain<AdamsBashforth>,
     "Adams-Bashforth-Moulton, order rising from 1 to 8: explicit, global order 2"},
    {"backward-euler-newton-1e-50", BackwardEuler_Newton::traits, true, newtonTolerance, nullptr,
     withParameter<BackwardEuler_Newton>, "backward Euler solved by Newton's method: implicit, order 1"},
    {"trapezoid-newton-1e-50", Trapezoid_Newton::traits, true, newtonTolerance, nullptr,
     withParameter<Trapezoid_Newton>, "trapezoidal rule solved by Newton's method: implicit, order 2"},
    {"backward-euler-implicit", BackwardEuler_Implicit::traits, true, 0, nullptr, plain<BackwardEuler_Implicit>,
     "backward Euler solved by the problem's own solver: implicit, order 1"},
    {"trapezoid-implicit", Trapezoid_Implicit::traits, true, 0, nullptr, plain<Trapezoid_Implicit>,
     "trapezoidal rule solved by the problem's own solver: implicit, order 2"},
    {"dopri5", capabilitiesOf<makeDopri5>(), false, 0, "dopri5", production<makeDopri5>,
     "Dormand-Prince 5(4), Boost.Odeint's controlled runge_kutta_dopri5: adaptive, order 5"},
    {"cash-karp54", capabilitiesOf<makeCashKarp54>(), false, 0, "cash-karp54", production<makeCashKarp54>,
     "Cash-Karp 5(4), Boost.Odeint's controlled runge_kutta_cash_karp54: adaptive, order 5"},
    {"fehlberg78", capabilitiesOf<makeFehlberg78>(), false, 0, "fehlberg78", production<makeFehlberg78>,
     "Runge-Kutta-Fehlberg 7(8), Boost.Odeint's controlled runge_kutta_fehlberg78: adaptive, order 8"},
    {"bulirsch-stoer", capabilitiesOf<makeBulirschStoer>(), false, 0, "bulirsch-stoer", production<makeBulirschStoer>,
     "Bulirsch-Stoer extrapolation, Boost.Odeint's bulirsch_stoer: adaptive in step and order"},
    {"rosenbrock4", capabilitiesOf<makeRosenbrock4>(), false, 0, "rosenbrock4", production<makeRosenbrock4>,
     "Rosenbrock's method of order 4, Boost.Odeint's rosenbrock4_controller: adaptive, for stiff problems; "
     "uses df/dx and df/dt"},
    {"radau5", capabilitiesOf<makeRadau5>(), false, 0, "radau5", production<makeRadau5>,
     "Radau IIA of order 5 (three stages, L-stable), Hairer and Wanner's simplified Newton and step-size control: "
     "adaptive, for stiff problems; uses df/dx"},
    {"cvode-bdf", capabilitiesOf<makeCvodeBdf>(), false, 0, "cvode-bdf", production<makeCvodeBdf>,
     "BDF, SUNDIALS' CVODE: adaptive in step and order (1 to 5), for stiff problems; Newton's method on df/dx, "
     "dense LU"},
    {"cvode-adams", capabilitiesOf<makeCvodeAdams>(), false, 0, "cvode-adams", production<makeCvodeAdams>,
     "Adams-Moulton, SUNDIALS' CVODE: adaptive in step and order (1 to 12), for problems that are not stiff; "
     "fixed-point iteration"},
    {"arkode-ark436l2sa", capabilitiesOf<makeArkodeArk436L2SA>(), false, 0, "arkode-ark436l2sa",
     production<makeArkodeArk436L2SA>,
     "ESDIRK of order 4 (3 embedded, L-stable), the implicit part of Kennedy and Carpenter's ARK4(3)6L[2]SA, "
     "SUNDIALS' ARKODE ARKStep: adaptive, for stiff problems; Newton's method on df/dx, dense LU"},
};

// A name --method may give an entry by.
bool named(const RosterEntry& entry, const std::string& name)
{
    // Compares the whole text, case included, with the row's name alone: "rk45" matches no row,
    // being only a family, nor does the log name "dopri5_1e-06".
    return name == entry.name;
}

} // namespace

std::span<const RosterEntry> rosterEntries()
{
    return entries;
}

// Walks the table, not the names, so a name given twice selects its row once: {"dopri5", "rk4",
// "rk4"} gives target, rk4, dopri5.
std::vector<const RosterEntry*> selectMethods(std::span<const std::string> names, bool withProduction)
{
    std::vector<const RosterEntry*> selected;
    for (const RosterEntry& entry : entries) {
        // withProduction counts only when no names are given; otherwise a production family must
        // be named.
        const bool chosen = names.empty() ? entry.classic || withProduction
                                          : std::any_of(names.begin(), names.end(),
                                                        [&](const std::string& name) { return named(entry, name); });
        // One test for both reasons, so naming the reference does not add it twice.
        if (chosen || entry.capabilities.stepping == Stepping::reference) {
            selected.push_back(&entry);
        }
    }
    return selected;
}

// Keeps the order and the repeats of the input: {"rk45", "rk4", "rk45"} gives {"rk45", "rk45"}. No
// names give an empty result.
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

// The stepper at index i belongs to selected[i]. The pointers are used unchecked, so none may be
// null.
Roster makeRoster(std::span<const RosterEntry* const> selected, const Tolerances& tolerances)
{
    Roster roster;
    for (const RosterEntry* entry : selected) {
        roster.push_back(entry->instance(tolerances));
    }
    return roster;
}
