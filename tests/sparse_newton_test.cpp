#include "steppers/sparse_newton.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <vector>

namespace {

using Complex = std::complex<double>;

// A Jacobian from its dense form, keeping only the entries that are not 0:
// the pattern a problem would give.
SparseRows<double> rows(const Eigen::MatrixXd& dense)
{
    return dense.sparseView(0.0, 0.0);
}

// A nonsymmetric matrix of n rows: a tridiagonal band, a corner entry that
// makes pivoting matter, and rows whose diagonal J lacks (the decomposition
// must add shift there).
Eigen::MatrixXd awkward(Eigen::Index n)
{
    Eigen::MatrixXd j = Eigen::MatrixXd::Zero(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        if (i % 3 != 1) {
            j(i, i) = -2.0 - 0.1 * static_cast<double>(i);
        }
        if (i > 0) {
            j(i, i - 1) = 1.5;
        }
        if (i + 1 < n) {
            j(i, i + 1) = 0.5 + 0.01 * static_cast<double>(i);
        }
    }
    j(n - 1, 0) = 40.0;
    return j;
}

template <class Scalar>
using Dense = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;

// Solves (shift I - scale J) x = b sparsely and by dense LU; the two agree
// to rounding.
template <class Scalar>
void expectSameAsDense(SparseNewton<Scalar>& newton, Scalar shift, double scale, const Eigen::MatrixXd& j)
{
    const Eigen::Index n = j.rows();
    ASSERT_TRUE(newton.factor(shift, scale, rows(j)));
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1> right(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        right[i] = Scalar(1.0 + static_cast<double>(i % 5));
    }
    const Dense<Scalar> matrix = Dense<Scalar>::Identity(n, n) * shift - j.cast<Scalar>() * Scalar(scale);
    const auto expected = matrix.partialPivLu().solve(right).eval();
    const auto solved = newton.solve(right);
    EXPECT_LT((solved - expected).norm(), 1e-12 * expected.norm());
    // The solution solves the system itself, not its transpose.
    EXPECT_LT((matrix * solved - right).norm(), 1e-12 * right.norm());
}

} // namespace

// The real system of backward Euler and Rosenbrock, and the complex one of
// Radau IIA, against dense LU; the pattern may change between decompositions.
TEST(SparseNewton, SolvesTheShiftedSystemAsDenseLuDoes)
{
    SparseNewton<double> real;
    expectSameAsDense(real, 1.0, 0.3, awkward(12));
    expectSameAsDense(real, 2.5, 0.01, awkward(12));
    expectSameAsDense(real, 1.0, 0.3, awkward(31));  // another pattern, another size

    SparseNewton<Complex> complex;
    expectSameAsDense(complex, Complex(2.7, -1.4), 0.2, awkward(12));
    expectSameAsDense(complex, Complex(0.5, 3.0), 1.0, awkward(20));
}

// A singular matrix, or one with an entry that is not finite, is refused
// rather than decomposed into nonsense.
TEST(SparseNewton, RefusesSingularAndNonFiniteMatrices)
{
    struct Case {
        const char* what;
        Eigen::MatrixXd j;
        double shift;
    };
    Eigen::MatrixXd zeroRow = awkward(6);
    zeroRow.row(2).setZero();
    Eigen::MatrixXd repeated = awkward(6);
    repeated.row(4) = repeated.row(3);
    Eigen::MatrixXd infinite = awkward(6);
    infinite(3, 4) = std::numeric_limits<double>::infinity();
    Eigen::MatrixXd notANumber = awkward(6);
    notANumber(0, 0) = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a row of zeros with no shift", zeroRow, 0.0},
        {"two equal rows with no shift", repeated, 0.0},
        {"an infinite entry", infinite, 1.0},
        {"a NaN entry", notANumber, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparseNewton<double> newton;
        EXPECT_FALSE(newton.factor(c.shift, 1.0, rows(c.j)));
        // And a sound matrix afterwards decomposes as ever.
        expectSameAsDense(newton, 1.0, 0.3, awkward(6));
    }
}
