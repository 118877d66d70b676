#pragma once

#include "integration/stepper.hpp"
#include "methods/production_methods.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// What an instance is made with: the classic methods' parameter (a
// tolerance for Fehlberg 4(5) and Newton), a production integrator's tolerances.
struct MethodSettings {
    double parameter = 0;
    Tolerances tolerances;
};

// One method, or one family of production integrators, of the comparison,
// with what the study needs to know about it.
struct RosterEntry {
    // The name --method and the study know it by: its log name for a
    // classic method ("rk45_1e-09"), its family's for a production one ("dopri5").
    const char* name;
    // How it steps, what it needs, its order: its stepper's own (Capabilities).
    Capabilities capabilities;
    // One of the thirteen methods of the plain run.
    bool classic;
    // The classic instance's parameter.
    double parameter;
    // The study's name for a family of adaptive instances, one curve for all.
    const char* family;
    std::function<std::unique_ptr<Stepper>(const MethodSettings&)> make;
    // What the method is, in a line.
    const char* description;

    // Whether it takes tolerances (a production family).
    bool production() const { return !classic; }
    // An instance: the classic one, or the family's at these tolerances.
    std::unique_ptr<Stepper> instance(const Tolerances& tolerances = {}) const
    {
        return make({parameter, tolerances});
    }
    // Its log name ("rk45_1e-09", "dopri5_1e-06").
    std::string logName(const Tolerances& tolerances = {}) const { return instance(tolerances)->name(); }
    Stepping stepping() const { return capabilities.stepping; }
};

// Every method under comparison, in the order of the charts' legends: the
// reference first, the thirteen of the plain run, then the production
// families. The one list of methods: the comparison and the study both take
// theirs from here, and nothing else counts them.
std::span<const RosterEntry> rosterEntries();

// The entries named (classic methods by log name, production families by
// family name), in roster order, the reference always first. With no names:
// the classic thirteen, and the production families as well where asked.
// Names that are not in the roster are for the caller to refuse (see unknownMethods).
std::vector<const RosterEntry*> selectMethods(std::span<const std::string> names, bool withProduction = false);

// The names among these that no method of the roster has.
std::vector<std::string> unknownMethods(std::span<const std::string> names);

// A fresh instance of each entry's method: the classic ones with their own
// parameter, the production families at these tolerances.
using Roster = std::vector<std::unique_ptr<Stepper>>;
Roster makeRoster(std::span<const RosterEntry* const> entries, const Tolerances& tolerances = {});
