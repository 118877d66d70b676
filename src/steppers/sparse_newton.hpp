#pragma once

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>
#include <complex>
#include <vector>

// ∂f/∂x of a large system, row by row, with only the entries that can be
// other than 0.
template <class T>
using SparseRows = Eigen::SparseMatrix<T, Eigen::RowMajor, int>;

// The matrix of a Newton iteration on a large sparse system,
// shift·I - scale·J, decomposed by sparse LU (Eigen's SparseLU, with the
// columns ordered by COLAMD to keep the factors sparse) and then solved
// against any number of right-hand sides. Scalar is the matrix's type: the
// real one of J, or its complex type for Radau's complex system. The
// ordering is computed again only where J's pattern changes.
template <class Scalar>
class SparseNewton {
public:
    using Real = typename Eigen::NumTraits<Scalar>::Real;
    using Matrix = Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int>;
    using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

    // False where the matrix is not finite or the decomposition fails
    // (a singular matrix).
    bool factor(Scalar shift, Real scale, const SparseRows<Real>& jacobian)
    {
        const Eigen::Index n = jacobian.rows();
        entries.clear();
        entries.reserve(static_cast<std::size_t>(jacobian.nonZeros() + n));
        for (Eigen::Index i = 0; i < n; ++i) {
            bool diagonal = false;
            for (typename SparseRows<Real>::InnerIterator entry(jacobian, i); entry; ++entry) {
                const Scalar scaled = Scalar(scale * entry.value());
                if (entry.col() == i) {
                    entries.emplace_back(static_cast<int>(i), static_cast<int>(i), shift - scaled);
                    diagonal = true;
                } else {
                    entries.emplace_back(static_cast<int>(i), static_cast<int>(entry.col()), -scaled);
                }
            }
            if (!diagonal) {
                entries.emplace_back(static_cast<int>(i), static_cast<int>(i), shift);
            }
        }
        for (const auto& entry : entries) {
            if (!finite(entry.value())) {
                return false;
            }
        }
        matrix.resize(n, n);
        matrix.setFromTriplets(entries.begin(), entries.end());
        matrix.makeCompressed();
        if (!analysed || !samePattern()) {
            lu.analyzePattern(matrix);
            analysed = true;
            outer.assign(matrix.outerIndexPtr(), matrix.outerIndexPtr() + n + 1);
            inner.assign(matrix.innerIndexPtr(), matrix.innerIndexPtr() + matrix.nonZeros());
        }
        lu.factorize(matrix);
        return lu.info() == Eigen::Success;
    }

    template <class Right>
    Vector solve(const Right& right)
    {
        return lu.solve(right);
    }

private:
    static bool finite(Real value) { return std::isfinite(value); }
    static bool finite(const std::complex<Real>& value)
    {
        return std::isfinite(value.real()) && std::isfinite(value.imag());
    }

    bool samePattern() const
    {
        const Eigen::Index n = matrix.cols();
        return static_cast<Eigen::Index>(outer.size()) == n + 1 &&
               std::equal(outer.begin(), outer.end(), matrix.outerIndexPtr()) &&
               static_cast<Eigen::Index>(inner.size()) == matrix.nonZeros() &&
               std::equal(inner.begin(), inner.end(), matrix.innerIndexPtr());
    }

    std::vector<Eigen::Triplet<Scalar, int>> entries;
    Matrix matrix;
    Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu;
    bool analysed = false;
    std::vector<int> outer, inner;
};
