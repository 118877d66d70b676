#include "methods/production_methods.hpp"

#include "methods/rosenbrock_stepper.hpp"

#include <array>
#include <vector>
#include <charconv>
#include <cmath>
// GCC 12 sees the steppers' scratch state copied before its first use
// (runge_kutta_cash_karp54's m_x_tmp, when a controlled stepper is built)
// and warns, inlined, in Odeint's header; the copy is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/numeric/odeint.hpp>
#pragma GCC diagnostic pop
#include <optional>
#include <stdexcept>

namespace {

namespace odeint = boost::numeric::odeint;
// Odeint's state: a std::vector, with Odeint's range algebra, which for one
// variable does the arithmetic a one-element array did. A run's state and
// Odeint's own temporaries are sized once per run.
using OdeintState = std::vector<double>;

// Refused attempts in a row before a run is given up where it stands (it
// then stalls, as a run whose step does not advance t): each cuts the step
// by up to five, so this many leave nothing of it.
constexpr int rejectionLimit = 100;

// Copies between Odeint's state and ours, which allocate nothing once sized.
void copyState(const State& from, OdeintState& to)
{
    to.resize(static_cast<std::size_t>(from.size()));
    Eigen::Map<State>(to.data(), from.size()) = from;
}
void copyState(const OdeintState& from, State& to)
{
    to = Eigen::Map<const State>(from.data(), static_cast<Eigen::Index>(from.size()));
}

// f for Odeint, through the method's counting forwarder; in and out are the
// forwarder's scratch.
struct CountedSystem {
    Integrator* method;
    State* in;
    State* out;
    void operator()(const OdeintState& state, OdeintState& slope, double time) const
    {
        copyState(state, *in);
        method->dxdt(*in, time, *out);
        copyState(*out, slope);
    }
};

// One attempt of Odeint's try_step from (time, value): on success value and
// time move on; either way tried becomes the step to try next.
template <class Controlled>
bool tryStep(Controlled& controlled, const CountedSystem& system, OdeintState& state, State& value, double& time,
             double& tried)
{
    copyState(value, state);
    const bool success = controlled.try_step(system, state, time, tried) == odeint::success;
    if (success) {
        copyState(state, value);
    }
    return success;
}

// An embedded Runge-Kutta pair under Odeint's step-size control.
template <class Stepper>
class ControlledRungeKutta final : public ProductionIntegrator {
public:
    using Controlled = odeint::controlled_runge_kutta<Stepper>;

    ControlledRungeKutta(std::string family, Tolerances tolerances)
        : ProductionIntegrator(std::move(family), tolerances)
    {
        reset();
    }

    void fixedStep(double h) override
    {
        copyState(x, state);
        stepper.do_step(system, state, t, h);
        copyState(state, x);
        t = t + h;
    }

protected:
    bool attempt(State& value, double& time, double& tried) override
    {
        return tryStep(*controlled, system, state, value, time, tried);
    }

    void reset() override
    {
        controlled.emplace(typename Controlled::error_checker_type(tolerances.absolute, tolerances.relative));
        stepper = Stepper();
    }

private:
    std::optional<Controlled> controlled;
    Stepper stepper;
    OdeintState state;
    State in, out;
    CountedSystem system{this, &in, &out};
};

// Bulirsch-Stoer extrapolation with its own control of step and order.
class BulirschStoer final : public ProductionIntegrator {
public:
    explicit BulirschStoer(Tolerances tolerances) : ProductionIntegrator("bulirsch-stoer", tolerances) { reset(); }

    // Its order changes from step to step: it has no fixed-step form.
    void fixedStep(double) override { throw std::logic_error("bulirsch-stoer has no fixed-step form"); }

protected:
    bool attempt(State& value, double& time, double& tried) override
    {
        return tryStep(*stepper, system, state, value, time, tried);
    }

    void reset() override { stepper.emplace(tolerances.absolute, tolerances.relative); }

private:
    std::optional<odeint::bulirsch_stoer<OdeintState>> stepper;
    OdeintState state;
    State in, out;
    CountedSystem system{this, &in, &out};
};

// Rosenbrock's method of order 4 with its control, for stiff problems: each
// attempt evaluates ∂f/∂x and ∂f/∂t once and decomposes one matrix.
class Rosenbrock4 final : public ProductionIntegrator {
public:
    explicit Rosenbrock4(Tolerances tolerances) : ProductionIntegrator("rosenbrock4", tolerances)
    {
        derivatives.f = [this](const double* value, double time, double* slope) {
            copyIn(value);
            dxdt(in, time, out);
            Eigen::Map<State>(slope, out.size()) = out;
        };
        // Either not finite halts the run (see jacobian), after the attempt.
        derivatives.jacobian = [this](const double* value, double time, double* dfdx, double* dfdtValue) {
            copyIn(value);
            jacobian(in, time, matrix);
            // Row by row, as the stepper's matrix keeps it.
            Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(dfdx, in.size(),
                                                                                               in.size()) = matrix;
            dfdt(in, time, out);
            Eigen::Map<State>(dfdtValue, out.size()) = out;
        };
        reset();
    }

    bool usesPartialDerivative() const override { return true; }
    bool usesTimeDerivative() const override { return true; }
    bool decomposesMatrices() const override { return true; }

    void fixedStep(double h) override
    {
        ++summary.luDecompositions;
        stepper->step(derivatives, x.data(), static_cast<std::size_t>(x.size()), t, h);
        t = t + h;
    }

protected:
    bool attempt(State& value, double& time, double& tried) override
    {
        ++summary.luDecompositions;
        return stepper->tryStep(derivatives, value.data(), static_cast<std::size_t>(value.size()), time, tried);
    }

    void reset() override { stepper = std::make_unique<RosenbrockStepper>(tolerances.absolute, tolerances.relative); }

private:
    void copyIn(const double* value) { in = Eigen::Map<const State>(value, x.size()); }

    RosenbrockStepper::Derivatives derivatives;
    std::unique_ptr<RosenbrockStepper> stepper;
    State in, out;
    Jacobian matrix;
};

} // namespace

std::string toleranceName(const Tolerances& tolerances)
{
    // Up to twelve significant digits: a tolerance typed with more than six
    // keeps them ("1.0000001e-06" never reads as 1e-06), while a product such
    // as 1e-4 times 1e-3, a last bit off 1e-07, still reads "1e-07".
    const auto text = [](double value) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 12);
        return std::string(buffer, result.ptr);
    };
    if (tolerances.relative == tolerances.absolute) {
        return "_" + text(tolerances.relative);
    }
    return "_r" + text(tolerances.relative) + "_a" + text(tolerances.absolute);
}

ProductionIntegrator::ProductionIntegrator(std::string family, Tolerances tolerances)
    : family(std::move(family)), tolerances(tolerances)
{
}

void ProductionIntegrator::run(const Problem* problemToRun)
{
    reset();
    next = 0;
    Integrator::run(problemToRun);
}

void ProductionIntegrator::integrate()
{
    const double end = problem->tn();
    if (next == 0) {
        next = dt;  // the first attempt: the problem's step
    }
    for (int rejections = 0; rejections <= rejectionLimit; ++rejections) {
        const double remaining = end - t;
        const bool last = next >= remaining;
        double tried = last ? remaining : next;
        value = x;
        double time = t;
        const bool accepted = attempt(value, time, tried);
        if (halted) {
            return;
        }
        if (accepted) {
            x = value;
            // The last step lands on the end itself, not on its rounded sum.
            t = last ? end : time;
            next = tried;
            return;
        }
        ++summary.rejectedSteps;
        next = tried;
        // A step too short to advance t: the run stalls here.
        if (!(t + next > t)) {
            return;
        }
    }
}

std::unique_ptr<ProductionIntegrator> makeDopri5(Tolerances tolerances)
{
    return std::make_unique<ControlledRungeKutta<odeint::runge_kutta_dopri5<OdeintState>>>("dopri5", tolerances);
}

std::unique_ptr<ProductionIntegrator> makeCashKarp54(Tolerances tolerances)
{
    return std::make_unique<ControlledRungeKutta<odeint::runge_kutta_cash_karp54<OdeintState>>>("cash-karp54", tolerances);
}

std::unique_ptr<ProductionIntegrator> makeFehlberg78(Tolerances tolerances)
{
    return std::make_unique<ControlledRungeKutta<odeint::runge_kutta_fehlberg78<OdeintState>>>("fehlberg78", tolerances);
}

std::unique_ptr<ProductionIntegrator> makeBulirschStoer(Tolerances tolerances)
{
    return std::make_unique<BulirschStoer>(tolerances);
}

std::unique_ptr<ProductionIntegrator> makeRosenbrock4(Tolerances tolerances)
{
    return std::make_unique<Rosenbrock4>(tolerances);
}
