#include "steppers/sparse_newton.hpp"

#include <suitesparse/klu.h>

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

// KLU's real and complex entry points; a complex value is two doubles, real
// then imaginary, as std::complex lays them out.
klu_numeric* factorWith(int* rows, int* columns, double* values, klu_symbolic* symbolic, klu_common* common)
{
    return klu_factor(rows, columns, values, symbolic, common);
}

klu_numeric* factorWith(int* rows, int* columns, std::complex<double>* values, klu_symbolic* symbolic,
                        klu_common* common)
{
    return klu_z_factor(rows, columns, reinterpret_cast<double*>(values), symbolic, common);
}

// The matrix is handed to KLU row by row, which KLU reads as its transpose
// column by column: the transposed solve then solves the matrix itself.
void solveWith(klu_symbolic* symbolic, klu_numeric* numeric, int n, double* right, klu_common* common)
{
    klu_tsolve(symbolic, numeric, n, 1, right, common);
}

void solveWith(klu_symbolic* symbolic, klu_numeric* numeric, int n, std::complex<double>* right, klu_common* common)
{
    klu_z_tsolve(symbolic, numeric, n, 1, reinterpret_cast<double*>(right), 0, common);
}

} // namespace

template <class Scalar>
struct SparseNewton<Scalar>::Decomposition {
    Decomposition() { klu_defaults(&common); }
    ~Decomposition() { release(); }
    Decomposition(const Decomposition&) = delete;
    Decomposition& operator=(const Decomposition&) = delete;

    void release()
    {
        if (numeric != nullptr) {
            klu_free_numeric(&numeric, &common);
        }
        if (symbolic != nullptr) {
            klu_free_symbolic(&symbolic, &common);
        }
    }

    bool samePattern(const SparseRows<Real>& jacobian) const
    {
        const Eigen::Index n = jacobian.rows();
        return static_cast<Eigen::Index>(jacobianOuter.size()) == n + 1 &&
               std::equal(jacobianOuter.begin(), jacobianOuter.end(), jacobian.outerIndexPtr()) &&
               static_cast<Eigen::Index>(jacobianInner.size()) == jacobian.nonZeros() &&
               std::equal(jacobianInner.begin(), jacobianInner.end(), jacobian.innerIndexPtr());
    }

    // The matrix's rows: J's pattern with every diagonal entry, where each of
    // J's entries goes, and where each row's diagonal lies. Then the
    // ordering, computed once per pattern.
    bool analyse(const SparseRows<Real>& jacobian)
    {
        release();
        const Eigen::Index n = jacobian.rows();
        jacobianOuter.assign(jacobian.outerIndexPtr(), jacobian.outerIndexPtr() + n + 1);
        jacobianInner.assign(jacobian.innerIndexPtr(), jacobian.innerIndexPtr() + jacobian.nonZeros());
        rowStart.assign(1, 0);
        columns.clear();
        destination.clear();
        onDiagonal.clear();
        diagonal.clear();
        for (Eigen::Index i = 0; i < n; ++i) {
            bool placed = false;
            for (typename SparseRows<Real>::InnerIterator entry(jacobian, i); entry; ++entry) {
                if (!placed && entry.col() >= i) {
                    if (entry.col() > i) {
                        diagonal.push_back(static_cast<int>(columns.size()));
                        columns.push_back(static_cast<int>(i));
                    }
                    placed = true;
                }
                if (entry.col() == i) {
                    diagonal.push_back(static_cast<int>(columns.size()));
                }
                onDiagonal.push_back(entry.col() == i);
                destination.push_back(static_cast<int>(columns.size()));
                columns.push_back(static_cast<int>(entry.col()));
            }
            if (!placed) {
                diagonal.push_back(static_cast<int>(columns.size()));
                columns.push_back(static_cast<int>(i));
            }
            rowStart.push_back(static_cast<int>(columns.size()));
        }
        values.assign(columns.size(), Scalar(0));
        symbolic = klu_analyze(static_cast<int>(n), rowStart.data(), columns.data(), &common);
        return symbolic != nullptr;
    }

    klu_common common;
    klu_symbolic* symbolic = nullptr;
    klu_numeric* numeric = nullptr;
    std::vector<int> jacobianOuter, jacobianInner;
    std::vector<int> rowStart, columns, destination, diagonal;
    std::vector<char> onDiagonal;  // per entry of J
    std::vector<Scalar> values;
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
    if ((d.symbolic == nullptr || !d.samePattern(jacobian)) && !d.analyse(jacobian)) {
        return false;
    }
    // Every entry -scale·J_ij, the diagonal's shift - scale·J_ii (shift alone
    // where J has none).
    for (const int at : d.diagonal) {
        d.values[static_cast<std::size_t>(at)] = shift;
    }
    const Real* entry = jacobian.valuePtr();
    for (std::size_t k = 0; k < d.destination.size(); ++k) {
        const Scalar scaled = Scalar(scale * entry[k]);
        d.values[static_cast<std::size_t>(d.destination[k])] = d.onDiagonal[k] ? shift - scaled : -scaled;
    }
    for (const Scalar& value : d.values) {
        if (!finite(value)) {
            return false;
        }
    }
    if (d.numeric != nullptr) {
        klu_free_numeric(&d.numeric, &d.common);
    }
    // Pivoting afresh at every decomposition: the matrix's values change
    // from one to the next, and a pivot order kept from an earlier one
    // could be unstable.
    d.numeric = factorWith(d.rowStart.data(), d.columns.data(), d.values.data(), d.symbolic, &d.common);
    return d.numeric != nullptr;
}

template <class Scalar>
typename SparseNewton<Scalar>::Vector SparseNewton<Scalar>::solve(const Vector& right)
{
    Decomposition& d = *decomposition;
    Vector solution = right;
    solveWith(d.symbolic, d.numeric, static_cast<int>(solution.size()), solution.data(), &d.common);
    return solution;
}

template class SparseNewton<double>;
template class SparseNewton<std::complex<double>>;
