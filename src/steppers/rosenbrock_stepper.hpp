#pragma once

// Included by the C++17 translation unit that holds Boost.Odeint's Rosenbrock
// stepper: no project header, nothing of C++20.

#include <cstddef>
#include <functional>
#include <memory>

// Boost.Odeint's rosenbrock4 stepper under its rosenbrock4_controller, for
// any number of variables, in double (a production family) or long double
// (the second solution of a stiff numerical truth). Its translation unit is
// compiled as C++17: Boost 1.74's uBLAS, which the stepper uses for its
// matrices, calls std::allocator::construct, which C++20 removed.
template <class T>
class RosenbrockStepper {
public:
    // Each reads and writes as many numbers as the state has variables
    // (∂f/∂x: that many squared, row by row).
    struct Derivatives {
        std::function<void(const T* x, T t, T* slope)> f;
        // ∂f/∂x and ∂f/∂t at (x, t).
        std::function<void(const T* x, T t, T* dfdx, T* dfdt)> jacobian;
    };

    RosenbrockStepper(T absoluteTolerance, T relativeTolerance);
    ~RosenbrockStepper();
    RosenbrockStepper(const RosenbrockStepper&) = delete;
    RosenbrockStepper& operator=(const RosenbrockStepper&) = delete;

    // One attempt of the step dt from (t, x), as the controller's try_step:
    // on success x and t move on; either way dt becomes the step to try next.
    bool tryStep(const Derivatives& derivatives, T* x, std::size_t n, T& t, T& dt);
    // One step of h from (t, x) without control: x moves on.
    void step(const Derivatives& derivatives, T* x, std::size_t n, T t, T h);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

extern template class RosenbrockStepper<double>;
extern template class RosenbrockStepper<long double>;
