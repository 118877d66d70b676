#pragma once

#include "integration/evaluator.hpp"
#include "problems/state.hpp"

#include <limits>
#include <string>

// How a method steps, which decides how the driver ends its run and how the
// study varies it.
enum class Stepping {
    reference,  // samples the reference solution; not a method to study
    fixed,      // steps of the problem's dt: the study refines the step
    adaptive,   // chooses its own steps: the study tightens the tolerance
};

// What a method evaluates besides f.
struct Needs {
    bool dfdx = false;
    bool dfdt = false;
};

// Which matrices a method decomposes: none; those of a system only (Newton
// on one variable divides); always.
enum class Decomposes { never, forSystems, always };

// What a method is, as data: how it steps, what it needs and which of a
// run's counts mean something for it (the others show as "-").
struct Capabilities {
    Stepping stepping = Stepping::fixed;
    Needs needs = {};
    // Order of the global error in the step, as theory gives it; 0 for the
    // reference and for codes whose order changes as they go.
    int order = 0;
    // Made for stiff problems.
    bool stiff = false;
    // Its last step lands on the end time exactly (a production code's),
    // rather than going to the first state past it.
    bool landsOnEnd = false;
    // It chooses every step itself (a wrapped code in its one-step mode):
    // the step the driver proposes is only the first one's hint, and the
    // time it reaches is its own, t_end included.
    bool choosesSteps = false;
    bool rejectsSteps = false;
    // It solves step equations and counts those it leaves unsolved.
    bool solvesStepEquations = false;
    Decomposes decomposes = Decomposes::never;
    // It decomposes complex matrices too (Radau IIA's).
    bool decomposesComplex = false;
    // It counts Newton iterations and their failures.
    bool countsNewton = false;
};

// One attempt at a step.
struct Attempt {
    bool accepted = true;
    // The time of the state it reached: t + h as the method forms it (a code
    // that chooses its steps: its own).
    double time = 0;
    // The step to attempt next (after a rejection: the retry's).
    double nextStep = 0;
    // Its error estimate, where it has one (weighted as the method weighs it).
    double error = std::numeric_limits<double>::quiet_NaN();
};

// A method's step, apart from the loop that drives it (the driver) and from
// what watches its states (the observers): given a state, its time and a
// step, it attempts the step and says whether it was accepted, the state
// reached, the error estimate and the step to try next. It reaches the
// problem only through the evaluator, which counts every evaluation.
class Stepper {
public:
    explicit Stepper(const Capabilities& capabilities) : traits(capabilities) {}
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;
    virtual ~Stepper() = default;

    // Its log name: "rk4", "dopri5_1e-06".
    virtual std::string name() const = 0;
    const Capabilities& capabilities() const { return traits; }

    // A new run from (t0, x0) to end, whose first step is firstStep (the
    // problem's dt): whatever the last run left (a history, remembered
    // slopes, a library's memory) is forgotten, so a run repeats the same
    // bits. Keeps the evaluator for the run's attempts.
    virtual void begin(Evaluator& evaluator, const State& x0, double t0, double firstStep, double end)
    {
        (void)x0;
        (void)t0;
        (void)firstStep;
        (void)end;
        use(evaluator);
    }
    // One attempt of the step h from (t, x): where accepted, next holds the
    // state at the returned time. A rejected attempt leaves nothing behind.
    virtual Attempt attempt(const State& x, double t, double h, State& next) = 0;

protected:
    void use(Evaluator& evaluator) { evaluating = &evaluator; }
    Evaluator& evaluator() { return *evaluating; }

private:
    Capabilities traits;
    Evaluator* evaluating = nullptr;
};
