#include "methods/production_methods.hpp"

#include "steppers/rosenbrock_stepper.hpp"

#include <charconv>
#include <cmath>
// GCC 12 sees the steppers' scratch state copied before its first use
// (runge_kutta_cash_karp54's m_x_tmp, when a controlled stepper is built)
// and warns, inlined, in Odeint's header; the copy is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/numeric/odeint.hpp>
#include <boost/numeric/odeint/external/eigen/eigen_resize.hpp>
#pragma GCC diagnostic pop
#include <optional>
#include <stdexcept>

namespace {

// The most variables rosenbrock4 takes: Odeint's stepper factors dense
// matrices (see Rosenbrock4::attempt).
constexpr std::size_t rosenbrockLimit = 512;

namespace odeint = boost::numeric::odeint;
// Odeint works on our state itself, element by element through its range
// algebra: for one variable the arithmetic of a one-element array, and no
// state is copied between Odeint and the driver.
using Algebra = odeint::range_algebra;

// f for Odeint, through the counting forwarder.
struct CountedSystem {
    Evaluator* evaluator;
    void operator()(const State& state, State& slope, double time) const { evaluator->f(state, time, slope); }
};

constexpr Capabilities explicitPair(int order)
{
    return {.stepping = Stepping::adaptive, .order = order, .landsOnEnd = true, .rejectsSteps = true};
}

// An embedded Runge-Kutta pair under Odeint's step-size control.
template <class OdeintStepper>
class ControlledRungeKutta final : public ProductionStepper {
public:
    using Controlled = odeint::controlled_runge_kutta<OdeintStepper>;
    static constexpr bool firstSameAsLast =
        std::is_same_v<typename OdeintStepper::stepper_category, odeint::explicit_error_stepper_fsal_tag>;

    ControlledRungeKutta(const Capabilities& capabilities, std::string family, Tolerances tolerances)
        : ProductionStepper(capabilities, std::move(family), tolerances)
    {
    }

    void begin(Evaluator& evaluator, const State& x0, double t0, double, double) override
    {
        use(evaluator);
        system.evaluator = &evaluator;
        // Odeint's checker takes the absolute tolerance first.
        controlled.emplace(typename Controlled::error_checker_type(tolerances.absolute, tolerances.relative));
        stepper = OdeintStepper();
        if constexpr (firstSameAsLast) {
            // The slope at the start, which each accepted step carries on (its last stage).
            system(x0, slope, t0);
        }
    }

    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        // Odeint writes into a state of the size it is given.
        next.resize(x.size());
        double time = t;
        double tried = h;
        bool accepted;
        if constexpr (firstSameAsLast) {
            accepted = controlled->try_step(system, x, slope, time, next, nextSlope, tried) == odeint::success;
            if (accepted) {
                std::swap(slope, nextSlope);
            }
        } else {
            accepted = controlled->try_step(system, x, time, next, tried) == odeint::success;
        }
        return {accepted, time, tried};
    }

    void fixedStep(const State& x, double t, double h, State& next) override
    {
        next.resize(x.size());
        stepper.do_step(system, x, t, next, h);
    }

private:
    std::optional<Controlled> controlled;
    OdeintStepper stepper;
    CountedSystem system{nullptr};
    State slope, nextSlope;
};

// Bulirsch-Stoer extrapolation with its own control of step and order.
class BulirschStoer final : public ProductionStepper {
public:
    explicit BulirschStoer(Tolerances tolerances)
        : ProductionStepper(explicitPair(0), "bulirsch-stoer", tolerances)
    {
    }

    void begin(Evaluator& evaluator, const State&, double, double, double) override
    {
        use(evaluator);
        system.evaluator = &evaluator;
        stepper.emplace(tolerances.absolute, tolerances.relative);
    }

    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        next.resize(x.size());
        double time = t;
        double tried = h;
        const bool accepted = stepper->try_step(system, x, time, next, tried) == odeint::success;
        return {accepted, time, tried};
    }

    // Its order changes from step to step: it has no fixed-step form.
    void fixedStep(const State&, double, double, State&) override
    {
        throw std::logic_error("bulirsch-stoer has no fixed-step form");
    }

private:
    std::optional<odeint::bulirsch_stoer<State, double, State, double, Algebra>> stepper;
    CountedSystem system{nullptr};
};

// Rosenbrock's method of order 4 with its control, for stiff problems: each
// attempt evaluates ∂f/∂x and ∂f/∂t once and decomposes one matrix.
class Rosenbrock4 final : public ProductionStepper {
public:
    static constexpr Capabilities traits{.stepping = Stepping::adaptive,
                                         .needs = {.dfdx = true, .dfdt = true},
                                         .order = 4,
                                         .stiff = true,
                                         .landsOnEnd = true,
                                         .rejectsSteps = true,
                                         .decomposes = Decomposes::always};

    explicit Rosenbrock4(Tolerances tolerances) : ProductionStepper(traits, "rosenbrock4", tolerances)
    {
        derivatives.f = [this](const double* value, double time, double* slope) {
            copyIn(value);
            evaluator().f(in, time, out);
            Eigen::Map<State>(slope, out.size()) = out;
        };
        // Either not finite halts the run (see Evaluator::jacobian), after the attempt.
        derivatives.jacobian = [this](const double* value, double time, double* dfdx, double* dfdtValue) {
            copyIn(value);
            evaluator().jacobian(in, time, matrix);
            // Row by row, as the stepper's matrix keeps it.
            Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(dfdx, in.size(),
                                                                                               in.size()) = matrix;
            evaluator().dfdt(in, time, out);
            Eigen::Map<State>(dfdtValue, out.size()) = out;
        };
    }

    void begin(Evaluator& evaluator, const State& x0, double, double, double) override
    {
        use(evaluator);
        size = x0.size();
        stepper = std::make_unique<RosenbrockStepper<double>>(tolerances.absolute, tolerances.relative);
    }

    Attempt attempt(const State& x, double t, double h, State& next) override
    {
        // Odeint's stepper factors a dense matrix: n x n doubles, and n^3 / 3
        // operations an attempt, unblocked. At 2 048 variables one
        // decomposition takes seconds (the 32 x 32 Brusselator ran for over
        // ten minutes); at 512, about 0.1 s.
        if (static_cast<std::size_t>(x.size()) > rosenbrockLimit) {
            evaluator().halted = EarlyStop{.kind = EarlyStop::Kind::gaveUp,
                                           .after = t,
                                           .nextTime = t,
                                           .reason = "it factors dense matrices, for up to " +
                                                     std::to_string(rosenbrockLimit) + " variables, not " +
                                                     std::to_string(x.size())};
            return {false, t, 0.0};
        }
        ++evaluator().counts().luDecompositions;
        next = x;
        double time = t;
        double tried = h;
        const bool accepted =
            stepper->tryStep(derivatives, next.data(), static_cast<std::size_t>(next.size()), time, tried);
        return {accepted, time, tried};
    }

    void fixedStep(const State& x, double t, double h, State& next) override
    {
        ++evaluator().counts().luDecompositions;
        next = x;
        stepper->step(derivatives, next.data(), static_cast<std::size_t>(next.size()), t, h);
    }

private:
    void copyIn(const double* value) { in = Eigen::Map<const State>(value, size); }

    Eigen::Index size = 0;
    RosenbrockStepper<double>::Derivatives derivatives;
    std::unique_ptr<RosenbrockStepper<double>> stepper;
    State in, out;
    Jacobian matrix;
};

template <class OdeintStepper>
std::unique_ptr<ProductionStepper> controlled(int order, const char* family, Tolerances tolerances)
{
    return std::make_unique<ControlledRungeKutta<OdeintStepper>>(explicitPair(order), family, tolerances);
}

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

std::unique_ptr<ProductionStepper> makeDopri5(Tolerances tolerances)
{
    return controlled<odeint::runge_kutta_dopri5<State, double, State, double, Algebra>>(5, "dopri5", tolerances);
}

std::unique_ptr<ProductionStepper> makeCashKarp54(Tolerances tolerances)
{
    return controlled<odeint::runge_kutta_cash_karp54<State, double, State, double, Algebra>>(5, "cash-karp54",
                                                                                              tolerances);
}

std::unique_ptr<ProductionStepper> makeFehlberg78(Tolerances tolerances)
{
    return controlled<odeint::runge_kutta_fehlberg78<State, double, State, double, Algebra>>(8, "fehlberg78",
                                                                                             tolerances);
}

std::unique_ptr<ProductionStepper> makeBulirschStoer(Tolerances tolerances)
{
    return std::make_unique<BulirschStoer>(tolerances);
}

std::unique_ptr<ProductionStepper> makeRosenbrock4(Tolerances tolerances)
{
    return std::make_unique<Rosenbrock4>(tolerances);
}
