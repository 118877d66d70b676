/*
 * Runs the Radau IIA solver behind the driver's stepper interface. begin binds the evaluator,
 * picks the dense or sparse Jacobian callback and resets the solver. Each attempt or fixed step
 * then hands the solver callbacks that lead back to the evaluator, and afterwards books the
 * solver's work into the run's counts. begin has to come first, since the constructor binds no
 * evaluator.
 */
#include "methods/radau5.hpp"

#include "steppers/radau_iia.hpp"

namespace {

class Radau5Stepper final : public Radau5 {
public:
    static constexpr Capabilities traits{.stepping = Stepping::adaptive,
                                         .needs = {.dfdx = true},
                                         .order = 5,
                                         .stiff = true,
                                         .landsOnEnd = true,
                                         .rejectsSteps = true,
                                         .decomposes = Decomposes::always,
                                         .decomposesComplex = true,
                                         .countsNewton = true};

    explicit Radau5Stepper(Tolerances tolerances) : Radau5(traits, "radau5", tolerances), radau(settings(tolerances))
    {
        // The callbacks look up evaluator() at each call, so those built here follow whichever
        // evaluator begin last bound. They hold this, so the object must stay where it was built.
        functions.f = [this](const State& x, double t, State& slope) { evaluator().f(x, t, slope); };
        functions.jacobian = [this](const State& x, double t, Jacobian& dfdx) { evaluator().jacobian(x, t, dfdx); };
    }

    void begin(Evaluator& evaluator, const State&, double, double, double) override
    {
        use(evaluator);
        // Both branches assign, so a stepper begun again on a dense problem keeps no sparse
        // callback from an earlier one.
        if (solvesSparse(evaluator.problem())) {
            functions.sparseJacobian = [this](const State& x, double t, SparseJacobian& dfdx) {
                this->evaluator().sparseJacobian(x, t, dfdx);
            };
        } else {
            functions.sparseJacobian = nullptr;
        }
        radau.reset();
        // tally adds differences, so its baseline must start level with the solver's totals.
        counted = {};
    }

    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next.resize(x.size());
        const auto made = radau.attempt(functions, x, t, h, next);
        // Runs for refused attempts too, as their decompositions and iterations were also spent.
        tally();
        // A Newton failure or a rejection: the driver retries with the step proposed.
        return {made.accepted, t + h, made.nextStep, made.error};
    }

    void fixedStep(const State& x, double t, double h, State& next) override
    {
        next.resize(x.size());
        radau.fixedStep(functions, x, t, h, next);
        tally();
    }

    void denseOutput(double s, State& out) const override { radau.denseOutput(s, out); }

private:
    // Static, because the constructor calls it while the members are still being initialised.
    static RadauIIA5<double>::Settings settings(const Tolerances& tolerances)
    {
        RadauIIA5<double>::Settings settings{};
        settings.relativeTolerance = tolerances.relative;
        settings.absoluteTolerance = tolerances.absolute;
        return settings;
    }

    // The decompositions and Newton's iterations since the last attempt go
    // into the run's counts (f and the Jacobians the evaluator counts itself;
    // a rejection the driver counts).
    void tally()
    {
        const RadauIIA5<double>::Counts& now = radau.counts();
        Counts& counts = evaluator().counts();
        // The solver's totals keep growing: 7 at the last tally and 10 now adds 3.
        counts.luDecompositions += now.realDecompositions - counted.realDecompositions;
        counts.complexDecompositions += now.complexDecompositions - counted.complexDecompositions;
        counts.newtonIterations += now.newtonIterations - counted.newtonIterations;
        counts.newtonFailures += now.newtonFailures - counted.newtonFailures;
        counted = now;
    }

    RadauIIA5<double> radau;
    RadauIIA5<double>::Functions functions;
    RadauIIA5<double>::Counts counted;
};

} // namespace

std::unique_ptr<Radau5> makeRadau5(Tolerances tolerances)
{
    return std::make_unique<Radau5Stepper>(tolerances);
}
