// Compiled as C++17 (see the header).
#include "methods/rosenbrock_stepper.hpp"

#include <boost/numeric/odeint.hpp>

namespace {

namespace odeint = boost::numeric::odeint;
using Vector = boost::numeric::ublas::vector<double>;
using Matrix = boost::numeric::ublas::matrix<double>;

// Boost 1.74's coefficients give d4, the weight of ∂f/∂t in the fourth stage,
// the wrong sign (+0.0362): where f depends on t the method is then of order
// 1 (a test shows it). With -0.0362 it has its order 4.
struct Coefficients : odeint::default_rosenbrock_coefficients<double> {
    const double d4 = -0.3620000000000023e-01;
};

using Stepper = odeint::rosenbrock4<double, Coefficients>;
using Controller = odeint::rosenbrock4_controller<Stepper>;

// f and its Jacobian as the stepper calls them.
struct Functions {
    const RosenbrockStepper::Derivatives* derivatives;
    void operator()(const Vector& x, Vector& slope, double t) const { slope[0] = derivatives->f(x[0], t); }
};
struct Jacobian {
    const RosenbrockStepper::Derivatives* derivatives;
    void operator()(const Vector& x, Matrix& dfdx, double t, Vector& dfdt) const
    {
        derivatives->jacobian(x[0], t, dfdx(0, 0), dfdt[0]);
    }
};

} // namespace

struct RosenbrockStepper::Impl {
    Controller controller;
    Stepper stepper;
    Vector state = Vector(1);
};

RosenbrockStepper::RosenbrockStepper(double absoluteTolerance, double relativeTolerance)
    : impl(new Impl{Controller(absoluteTolerance, relativeTolerance), Stepper(), Vector(1)})
{
}

RosenbrockStepper::~RosenbrockStepper() = default;

bool RosenbrockStepper::tryStep(const Derivatives& derivatives, double& x, double& t, double& dt)
{
    impl->state[0] = x;
    const bool success = impl->controller.try_step(std::make_pair(Functions{&derivatives}, Jacobian{&derivatives}),
                                                   impl->state, t, dt) == odeint::success;
    if (success) {
        x = impl->state[0];
    }
    return success;
}

double RosenbrockStepper::step(const Derivatives& derivatives, double x, double t, double h)
{
    impl->state[0] = x;
    Vector error(1);
    impl->stepper.do_step(std::make_pair(Functions{&derivatives}, Jacobian{&derivatives}), impl->state, t, h, error);
    return impl->state[0];
}
