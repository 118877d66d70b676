#pragma once

// f and ∂f/∂x of Van der Pol at mu = 1000 and of HIRES, and f of Lorenz's
// system, compiled, on plain arrays: shared by our problem classes
// (compiled_problems.hpp) and by the program that drives CVODE directly
// (cvode_direct.cpp), so that both compute the very same f. Each is written
// as its example file writes it, the same operations in the same order, so
// that the compiled f gives the file's bits. ∂f/∂x is written column by
// column with leading dimension n (dfdx[i + n j] = ∂f_i/∂x_j), as Eigen and
// SUNDIALS' dense matrix both keep it, every entry set.
namespace right_sides {

// examples/van-der-pol.toml
inline constexpr double mu = 1000;

inline void vanDerPol(const double* x, double* slope)
{
    const double y = x[0], v = x[1];
    slope[0] = v;
    slope[1] = mu * (1 - y * y) * v - y;
}

inline void vanDerPolJacobian(const double* x, double* dfdx)
{
    const double y = x[0], v = x[1];
    dfdx[0] = 0;
    dfdx[1] = -2 * mu * y * v - 1;
    dfdx[2] = 1;
    dfdx[3] = mu * (1 - y * y);
}

// examples/hires.toml
inline void hires(const double* y, double* slope)
{
    slope[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
    slope[1] = 1.71 * y[0] - 8.75 * y[1];
    slope[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
    slope[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
    slope[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
    slope[5] = -280 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
    slope[6] = 280 * y[5] * y[7] - 1.81 * y[6];
    slope[7] = -280 * y[5] * y[7] + 1.81 * y[6];
}

inline void hiresJacobian(const double* y, double* dfdx)
{
    constexpr int n = 8;
    for (int k = 0; k < n * n; ++k) {
        dfdx[k] = 0;
    }
    const auto at = [dfdx](int i, int j) -> double& { return dfdx[i + n * j]; };
    at(0, 0) = -1.71;
    at(0, 1) = 0.43;
    at(0, 2) = 8.32;
    at(1, 0) = 1.71;
    at(1, 1) = -8.75;
    at(2, 2) = -10.03;
    at(2, 3) = 0.43;
    at(2, 4) = 0.035;
    at(3, 1) = 8.32;
    at(3, 2) = 1.71;
    at(3, 3) = -1.12;
    at(4, 4) = -1.745;
    at(4, 5) = 0.43;
    at(4, 6) = 0.43;
    at(5, 3) = 0.69;
    at(5, 4) = 1.71;
    at(5, 5) = -280 * y[7] - 0.43;
    at(5, 6) = 0.69;
    at(5, 7) = -280 * y[5];
    at(6, 5) = 280 * y[7];
    at(6, 6) = -1.81;
    at(6, 7) = 280 * y[5];
    at(7, 5) = -280 * y[7];
    at(7, 6) = 1.81;
    at(7, 7) = -280 * y[5];
}

// examples/lorenz.toml
inline void lorenz(const double* x, double* slope)
{
    constexpr double sigma = 10, r = 28, b = 2.6666666666666665;
    slope[0] = sigma * (x[1] - x[0]);
    slope[1] = x[0] * (r - x[2]) - x[1];
    slope[2] = x[0] * x[1] - b * x[2];
}

} // namespace right_sides
