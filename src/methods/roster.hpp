#pragma once

#include "integration/integrator.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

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
};

inline constexpr std::size_t rosterSize = 13;
using Roster = std::array<std::unique_ptr<Integrator>, rosterSize>;

// Every method under comparison, in the order of the charts' legends. The one
// list of methods: the comparison and the study both take theirs from here.
std::span<const RosterEntry, rosterSize> rosterEntries();

// A fresh instance of every method of the roster, with its own parameter.
Roster makeRoster();
