#include "steppers/sparse_newton.hpp"

#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

template <class Real>
bool finite(Real value)
{
    return std::isfinite(value);
}

template <class Real>
bool finite(const std::complex<Real>& value)
{
    return std::isfinite(value.real()) && std::isfinite(value.imag());
}

} // namespace

template <class Scalar>
struct SparseNewton<Scalar>::Decomposition {
    using Matrix = Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int>;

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

template <class Scalar>
SparseNewton<Scalar>::SparseNewton() : decomposition(std::make_unique<Decomposition>())
{
}

template <class Scalar>
SparseNewton<Scalar>::~SparseNewton() = default;

template <class Scalar>
SparseNewton<Scalar>::SparseNewton(SparseNewton&&) noexcept = default;

template <class Scalar>
SparseNewton<Scalar>& SparseNewton<Scalar>::operator=(SparseNewton&&) noexcept = default;

template <class Scalar>
bool SparseNewton<Scalar>::factor(Scalar shift, Real scale, const SparseRows<Real>& jacobian)
{
    Decomposition& d = *decomposition;
    const Eigen::Index n = jacobian.rows();
    d.entries.clear();
    d.entries.reserve(static_cast<std::size_t>(jacobian.nonZeros() + n));
    for (Eigen::Index i = 0; i < n; ++i) {
        bool diagonal = false;
        for (typename SparseRows<Real>::InnerIterator entry(jacobian, i); entry; ++entry) {
            const Scalar scaled = Scalar(scale * entry.value());
            if (entry.col() == i) {
                d.entries.emplace_back(static_cast<int>(i), static_cast<int>(i), shift - scaled);
                diagonal = true;
            } else {
                d.entries.emplace_back(static_cast<int>(i), static_cast<int>(entry.col()), -scaled);
            }
        }
        if (!diagonal) {
            d.entries.emplace_back(static_cast<int>(i), static_cast<int>(i), shift);
        }
    }
    for (const auto& entry : d.entries) {
        if (!finite(entry.value())) {
            return false;
        }
    }
    d.matrix.resize(n, n);
    d.matrix.setFromTriplets(d.entries.begin(), d.entries.end());
    d.matrix.makeCompressed();
    if (!d.analysed || !d.samePattern()) {
        d.lu.analyzePattern(d.matrix);
        d.analysed = true;
        d.outer.assign(d.matrix.outerIndexPtr(), d.matrix.outerIndexPtr() + n + 1);
        d.inner.assign(d.matrix.innerIndexPtr(), d.matrix.innerIndexPtr() + d.matrix.nonZeros());
    }
    d.lu.factorize(d.matrix);
    return d.lu.info() == Eigen::Success;
}

template <class Scalar>
typename SparseNewton<Scalar>::Vector SparseNewton<Scalar>::solve(const Vector& right)
{
    return decomposition->lu.solve(right);
}

template class SparseNewton<double>;
template class SparseNewton<std::complex<double>>;
