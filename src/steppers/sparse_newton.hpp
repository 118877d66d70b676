#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <complex>
#include <memory>

// ∂f/∂x of a large system, row by row, with only the entries that can be
// other than 0.
template <class T>
using SparseRows = Eigen::SparseMatrix<T, Eigen::RowMajor, int>;

// The matrix of a Newton iteration on a large sparse system,
// shift·I - scale·J, decomposed by sparse LU (SuiteSparse's KLU, the one
// SUNDIALS uses: its cost per variable stays flat as n grows, where Eigen's
// SparseLU cost 3 to 10 times as much on the heat problem's tridiagonal
// matrix, and grew 4.6-fold per variable from n = 1 000 to 10 000) and then
// solved against any number of right-hand sides. Scalar is the matrix's
// type: the real one of J, or its complex type for Radau's complex system.
// The ordering is computed again only where J's pattern changes; the
// pivots are chosen afresh at every decomposition.
template <class Scalar>
class SparseNewton {
public:
    using Real = typename Eigen::NumTraits<Scalar>::Real;
    using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

    SparseNewton();
    ~SparseNewton();
    SparseNewton(SparseNewton&&) noexcept;
    SparseNewton& operator=(SparseNewton&&) noexcept;

    // False where the matrix is not finite or the decomposition fails
    // (a singular matrix).
    bool factor(Scalar shift, Real scale, const SparseRows<Real>& jacobian);
    // The solution of the decomposed matrix times it = right.
    Vector solve(const Vector& right);

private:
    struct Decomposition;
    std::unique_ptr<Decomposition> decomposition;
};

extern template class SparseNewton<double>;
extern template class SparseNewton<std::complex<double>>;
