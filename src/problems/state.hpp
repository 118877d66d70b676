#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// One state type for one variable or many. Every method is written once on
// it; its operations are elementwise, each element in the order the formula
// gives, so for one variable a step does exactly the scalar arithmetic, bit
// for bit. Scratch states are kept by the methods and resized only when the
// number of variables changes: a step allocates nothing.
using State = Eigen::VectorXd;
// ∂f_i/∂x_j in row i, column j.
using Jacobian = Eigen::MatrixXd;
// The same for a large system, row by row, with only the entries that can
// be other than 0.
using SparseJacobian = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
// Which entries of ∂f/∂x can be other than 0: per row, its columns in
// increasing order.
using JacobianPattern = std::vector<std::vector<std::uint32_t>>;
// Above this many variables, a problem that knows its Jacobian's pattern
// has its Newton systems solved by sparse LU rather than dense (at 100
// variables the heat problem's tridiagonal Jacobian is 3 % full).
inline constexpr std::size_t sparseAbove = 64;
// The most variables for which a method builds dense n x n matrices: beyond
// it (32 MB a matrix here), the codes that can only solve dense systems are
// left out.
inline constexpr std::size_t denseLimit = 2048;

// How a state's error against the truth is measured: the largest absolute
// difference over the variables, or the largest relative one over the
// variables whose true value is not 0 (for components that differ by many
// orders of magnitude).
enum class ErrorMeasure { absolute, relative };

// "absolute" or "relative".
const char* errorMeasureName(ErrorMeasure measure);

// The largest |v_i|; NaN where any v_i is NaN (a comparison would skip it).
template <class Derived>
double largestMagnitude(const Eigen::MatrixBase<Derived>& v)
{
    double largest = 0.0;
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        const double size = std::fabs(v[i]);
        if (std::isnan(size)) {
            return size;
        }
        largest = size > largest ? size : largest;
    }
    return largest;
}

// The error of state x against the truth: for one variable measured
// absolutely, exactly |x - truth|. NaN where any difference is NaN (a truth
// with no value there included); relative with every true value 0, 0.
inline double stateError(const State& x, const State& truth, ErrorMeasure measure)
{
    if (x.size() == 1 && measure == ErrorMeasure::absolute) {
        return std::fabs(x[0] - truth[0]);
    }
    double largest = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        double error = std::fabs(x[i] - truth[i]);
        if (measure == ErrorMeasure::relative) {
            if (truth[i] == 0.0) {
                continue;
            }
            error = error / std::fabs(truth[i]);
        }
        if (std::isnan(error)) {
            return error;
        }
        largest = error > largest ? error : largest;
    }
    return largest;
}

// A state of one variable.
inline State scalarState(double x) { return State::Constant(1, x); }
