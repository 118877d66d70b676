// Compiled as C++17 (see the header).
#include "steppers/rosenbrock_stepper.hpp"

#include <boost/numeric/odeint.hpp>

#include <algorithm>

namespace {

namespace odeint = boost::numeric::odeint;

// Boost 1.74's coefficients give d4, the weight of ∂f/∂t in the fourth stage,
// the wrong sign (+0.0362): where f depends on t the method is then of order
// 1 (a test shows it). With -0.0362 it has its order 4.
template <class T>
struct Coefficients : odeint::default_rosenbrock_coefficients<T> {
    const T d4 = static_cast<T>(-0.3620000000000023e-01);
};

template <class T>
struct Types {
    using Vector = boost::numeric::ublas::vector<T>;
    using Matrix = boost::numeric::ublas::matrix<T>;
    using Stepper = odeint::rosenbrock4<T, Coefficients<T>>;
    using Controller = odeint::rosenbrock4_controller<Stepper>;
};

// f and its Jacobian as the stepper calls them. uBLAS keeps both row by row
// in one array.
template <class T>
struct Functions {
    const typename RosenbrockStepper<T>::Derivatives* derivatives;
    void operator()(const typename Types<T>::Vector& x, typename Types<T>::Vector& slope, T t) const
    {
        derivatives->f(&x.data()[0], t, &slope.data()[0]);
    }
};
template <class T>
struct Jacobian {
    const typename RosenbrockStepper<T>::Derivatives* derivatives;
    void operator()(const typename Types<T>::Vector& x, typename Types<T>::Matrix& dfdx, T t,
                    typename Types<T>::Vector& dfdt) const
    {
        derivatives->jacobian(&x.data()[0], t, &dfdx.data()[0], &dfdt.data()[0]);
    }
};

} // namespace

template <class T>
struct RosenbrockStepper<T>::Impl {
    typename Types<T>::Controller controller;
    typename Types<T>::Stepper stepper;
    typename Types<T>::Vector state;
    typename Types<T>::Vector error;

    void load(const T* x, std::size_t n)
    {
        if (state.size() != n) {
            state.resize(n);
            error.resize(n);
        }
        std::copy(x, x + n, state.begin());
    }
};

template <class T>
RosenbrockStepper<T>::RosenbrockStepper(T absoluteTolerance, T relativeTolerance)
    : impl(new Impl{typename Types<T>::Controller(absoluteTolerance, relativeTolerance), typename Types<T>::Stepper(),
                    typename Types<T>::Vector(), typename Types<T>::Vector()})
{
}

template <class T>
RosenbrockStepper<T>::~RosenbrockStepper() = default;

template <class T>
bool RosenbrockStepper<T>::tryStep(const Derivatives& derivatives, T* x, std::size_t n, T& t, T& dt)
{
    impl->load(x, n);
    const bool success =
        impl->controller.try_step(std::make_pair(Functions<T>{&derivatives}, Jacobian<T>{&derivatives}), impl->state,
                                  t, dt) == odeint::success;
    if (success) {
        std::copy(impl->state.begin(), impl->state.end(), x);
    }
    return success;
}

template <class T>
void RosenbrockStepper<T>::step(const Derivatives& derivatives, T* x, std::size_t n, T t, T h)
{
    impl->load(x, n);
    impl->stepper.do_step(std::make_pair(Functions<T>{&derivatives}, Jacobian<T>{&derivatives}), impl->state, t, h,
                          impl->error);
    std::copy(impl->state.begin(), impl->state.end(), x);
}

template class RosenbrockStepper<double>;
template class RosenbrockStepper<long double>;
