// Compiled as C++17 (see the header).
#include "methods/rosenbrock_stepper.hpp"

#include <boost/numeric/odeint.hpp>

#include <algorithm>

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

// f and its Jacobian as the stepper calls them. uBLAS keeps both row by row
// in one array.
struct Functions {
    const RosenbrockStepper::Derivatives* derivatives;
    void operator()(const Vector& x, Vector& slope, double t) const
    {
        derivatives->f(&x.data()[0], t, &slope.data()[0]);
    }
};
struct Jacobian {
    const RosenbrockStepper::Derivatives* derivatives;
    void operator()(const Vector& x, Matrix& dfdx, double t, Vector& dfdt) const
    {
        derivatives->jacobian(&x.data()[0], t, &dfdx.data()[0], &dfdt.data()[0]);
    }
};

} // namespace

struct RosenbrockStepper::Impl {
    Controller controller;
    Stepper stepper;
    Vector state;
    Vector error;

    void load(const double* x, std::size_t n)
    {
        if (state.size() != n) {
            state.resize(n);
            error.resize(n);
        }
        std::copy(x, x + n, state.begin());
    }
};

RosenbrockStepper::RosenbrockStepper(double absoluteTolerance, double relativeTolerance)
    : impl(new Impl{Controller(absoluteTolerance, relativeTolerance), Stepper(), Vector(), Vector()})
{
}

RosenbrockStepper::~RosenbrockStepper() = default;

bool RosenbrockStepper::tryStep(const Derivatives& derivatives, double* x, std::size_t n, double& t, double& dt)
{
    impl->load(x, n);
    const bool success = impl->controller.try_step(std::make_pair(Functions{&derivatives}, Jacobian{&derivatives}),
                                                   impl->state, t, dt) == odeint::success;
    if (success) {
        std::copy(impl->state.begin(), impl->state.end(), x);
    }
    return success;
}

void RosenbrockStepper::step(const Derivatives& derivatives, double* x, std::size_t n, double t, double h)
{
    impl->load(x, n);
    impl->stepper.do_step(std::make_pair(Functions{&derivatives}, Jacobian{&derivatives}), impl->state, t, h,
                          impl->error);
    std::copy(impl->state.begin(), impl->state.end(), x);
}
