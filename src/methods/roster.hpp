#pragma once

#include "integration/integrator.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How a method of the roster steps, which decides how the study varies it.
enum class Stepping {
    reference,  // samples the reference solution; not a method to study
    fixed,      // steps of the problem's dt: the study refines the step
    adaptive,   // chooses its own sub-steps: the study tightens the tolerance
};

// One method of the comparison, with what the study needs to know about it.
struct RosterEntry {
    Stepping stepping;
    // Order of the global error in the step, as theory gives it; 0 for the reference.
    int expectedOrder;
    // The roster's parameter: a tolerance for Fehlberg and Newton, unused otherwise.
    double parameter;
    // The study's name for a family of adaptive instances, one curve for all.
    const char* family;
    // A new instance with the given parameter.
    std::function<std::unique_ptr<Integrator>(double parameter)> make;
    // What the method is, in a line.
    const char* description;

    // The log name of the roster's instance ("rk45_1e-09").
    std::string logName() const { return make(parameter)->logName(); }
};

inline constexpr std::size_t rosterSize = 13;

// Every method under comparison, in the order of the charts' legends, the
// reference first. The one list of methods: the comparison and the study
// both take theirs from here.
std::span<const RosterEntry, rosterSize> rosterEntries();

// The entries with these log names, in roster order, the reference always
// first; every entry when names is empty. Names that are not in the roster
// are for the caller to refuse (see unknownMethods).
std::vector<const RosterEntry*> selectMethods(std::span<const std::string> names);

// The names among these that no method of the roster has.
std::vector<std::string> unknownMethods(std::span<const std::string> names);

// A fresh instance of each entry's method, with its own parameter.
using Roster = std::vector<std::unique_ptr<Integrator>>;
Roster makeRoster(std::span<const RosterEntry* const> entries);
