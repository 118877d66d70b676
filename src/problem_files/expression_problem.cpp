/*
 * Turns a parsed problem definition, one scalar equation or a system, into the functions the
 * integrators and the numerical truth call: f, ∂f/∂x, ∂f/∂t and the reference x(t). The
 * constructor settles which of the two shapes it is, and the methods then branch on whether system
 * is null. For a system a written Jacobian comes first, then the compiled code where native is
 * set, then the interpreted expressions with automatic differentiation. The callbacks handed to
 * the truth and to problemCase capture this, so the object must stay at its address and outlive
 * them.
 */
#include "problem_files/expression_problem.hpp"

#include "expressions/derivatives.hpp"
#include "expressions/dual.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

ExpressionProblem::ExpressionProblem(Definition given) : definition(std::move(given))
{
    if (definition.system) {
        // Points into this object's own definition, so it holds just as long as that member stays
        // in place; null marks a scalar problem in the methods below.
        system = &*definition.system;
        systemF = Expression::sequence(system->f);
        for (const Expression& f : system->f) {
            // Row i lists the variables f_i reads, and entries sums the row lengths. For y' = v,
            // v' = -y - v the rows are {1} and {0, 1}, so entries is 3, the length of the array
            // native->jacobianEntries fills.
            pattern.push_back(f.variablesRead());
            entries += static_cast<long>(pattern.back().size());
        }
        // Without a closed form, the reference is a numerical truth in
        // extended precision, computed on first use.
        if (!system->solution) {
            // Made after systemF, pattern and entries are filled, since these callbacks read them.
            // They test native at each call, so the double and extended paths follow it alike.
            NumericalTruth::SystemSetup setup = systemTruthSetup(
                *this, [this](const ExtendedState& x, long double t, ExtendedState& slope) { fExtended(x, t, slope); },
                [this](const QuadState& x, Quad t, QuadState& slope) { fQuad(x, t, slope); },
                [this](const ExtendedState& x, long double t, ExtendedState& dfdx) { jacobianExtended(x, t, dfdx); });
            setup.dfdt = [this](const ExtendedState& x, long double t, ExtendedState& out) {
                timeDerivativeExtended(x, t, out);
            };
            truth = std::make_shared<const NumericalTruth>(std::move(setup));
        }
    } else if (!definition.solution) {
        NumericalTruth::Setup setup =
            truthSetup(*this, extendedRightHandSide(), [this](Quad x, Quad t) { return dxdtQuad(x, t); });
        // The truth differentiates with the written dfdx where there is one, evaluated in long
        // double, and otherwise with automatic differentiation of f.
        setup.dfdx = [this](long double x, long double t) {
            return definition.dfdx ? (*definition.dfdx)(x, t) : partialX(definition.f, x, t);
        };
        truth = std::make_shared<const NumericalTruth>(std::move(setup));
    }
}

std::vector<std::string> ExpressionProblem::variableNames() const
{
    return system ? system->variables : std::vector<std::string>{"x"};
}

State ExpressionProblem::start() const
{
    return system ? system->x0 : scalarState(definition.x0);
}

void ExpressionProblem::f(const State& x, double t, State& slope) const
{
    if (!system) {
        slope[0] = definition.f(x[0], t);
        return;
    }
    if (native) {
        native->f(x.data(), t, slope.data());
        return;
    }
    systemF(x.data(), t, slope.data());
}

// Fills the dense n by n matrix, which the caller has already sized. A written Jacobian is stored
// row by row, entry (i, j) at i * n + j: with n = 3, row 1, column 2 is element 5.
void ExpressionProblem::jacobian(const State& x, double t, Jacobian& dfdx) const
{
    if (!system) {
        dfdx(0, 0) = definition.dfdx ? (*definition.dfdx)(x[0], t) : partialX(definition.f, x[0], t);
        return;
    }
    const std::size_t n = system->f.size();
    const double* values = x.data();
    if (system->jacobian) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                dfdx(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                    (*system->jacobian)[i * n + j](values, t);
            }
        }
        return;
    }
    // The loops below write just the entries in pattern; without this, the others would keep what
    // the matrix held before.
    dfdx.setZero();
    if (native) {
        // One buffer per thread spares an allocation per call and keeps concurrent calls apart. It
        // is shared by all problems on the thread, hence the resize each time.
        thread_local std::vector<double> computed;
        computed.resize(static_cast<std::size_t>(entries));
        native->jacobianEntries(values, t, computed.data());
        // The compiled code writes its entries row by row in increasing column, the order of
        // pattern, so one running pointer matches them up.
        const double* entry = computed.data();
        for (std::size_t i = 0; i < n; ++i) {
            for (const std::uint32_t column : pattern[i]) {
                dfdx(static_cast<Eigen::Index>(i), column) = *entry++;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (const std::uint32_t column : pattern[i]) {
            dfdx(static_cast<Eigen::Index>(i), column) = partialVariable(system->f[i], values, column, t);
        }
    }
}

// Null for a scalar problem, and for a written Jacobian, whose n * n entries are all evaluated and
// need not follow what f reads. sparseJacobian relies on this to fall back to the base class.
const JacobianPattern* ExpressionProblem::jacobianPattern() const
{
    return system != nullptr && !system->jacobian ? &pattern : nullptr;
}

void ExpressionProblem::sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const
{
    if (jacobianPattern() == nullptr) {
        InitialValueProblem::sparseJacobian(x, t, dfdx);
        return;
    }
    const auto n = static_cast<Eigen::Index>(pattern.size());
    // The structure once, then the values in place, row by row.
    if (dfdx.rows() != n || dfdx.cols() != n || !dfdx.isCompressed() || dfdx.nonZeros() != entries) {
        // Reached when size, compression or entry count differ. The columns themselves are not
        // compared, so a matrix kept between calls must go back to the problem that structured it.
        dfdx.resize(n, n);
        dfdx.setZero();
        Eigen::VectorXi perRow(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            perRow[i] = static_cast<int>(pattern[static_cast<std::size_t>(i)].size());
        }
        dfdx.reserve(perRow);
        for (Eigen::Index i = 0; i < n; ++i) {
            for (const std::uint32_t column : pattern[static_cast<std::size_t>(i)]) {
                // Explicit zeros are stored so that each entry of pattern has its slot, even where
                // the derivative happens to be 0 at this x and t.
                dfdx.insert(i, column) = 0.0;
            }
        }
        dfdx.makeCompressed();
    }
    // The values lie in the same row by row order as pattern, so the compiled code can write
    // straight into the matrix.
    double* value = dfdx.valuePtr();
    if (native) {
        native->jacobianEntries(x.data(), t, value);
        return;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        for (const std::uint32_t column : pattern[i]) {
            *value++ = partialVariable(system->f[i], x.data(), column, t);
        }
    }
}

void ExpressionProblem::timeDerivative(const State& x, double t, State& out) const
{
    if (!system) {
        out[0] = partialT(definition.f, x[0], t);
        return;
    }
    if (native) {
        native->dfdt(x.data(), t, out.data());
        return;
    }
    for (std::size_t i = 0; i < system->f.size(); ++i) {
        out[static_cast<Eigen::Index>(i)] = partialT(system->f[i], x.data(), t);
    }
}

void ExpressionProblem::reference(double t, State& out) const
{
    // A closed form depends on t alone, which is why x is passed as 0.0 here and as a null pointer
    // for systems. Without one, truth was made in the constructor, and its value is rounded to
    // double.
    if (!system) {
        out[0] = definition.solution ? (*definition.solution)(0.0, t) : static_cast<double>(truth->at(t));
        return;
    }
    if (!system->solution) {
        ExtendedState value(system->variables.size());
        truth->at(t, value);
        for (std::size_t i = 0; i < value.size(); ++i) {
            out[static_cast<Eigen::Index>(i)] = static_cast<double>(value[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < system->solution->size(); ++i) {
        out[static_cast<Eigen::Index>(i)] = (*system->solution)[i](static_cast<const double*>(nullptr), t);
    }
}

ErrorMeasure ExpressionProblem::errorMeasure() const
{
    return system ? system->errorMeasure : ErrorMeasure::absolute;
}

long double ExpressionProblem::dxdtExtended(long double x, long double t) const
{
    return definition.f(x, t);
}

void ExpressionProblem::fExtended(const ExtendedState& x, long double t, ExtendedState& slope) const
{
    if (!system) {
        slope[0] = definition.f(x[0], t);
        return;
    }
    if (native) {
        native->f(x.data(), t, slope.data());
        return;
    }
    systemF(x.data(), t, slope.data());
}

// For systems alone: system is read without a test. dfdx is a flat array of n * n elements, row by
// row, sized by the caller, since fill covers just what is there.
void ExpressionProblem::jacobianExtended(const ExtendedState& x, long double t, ExtendedState& dfdx) const
{
    const std::size_t n = system->f.size();
    if (system->jacobian) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                dfdx[i * n + j] = (*system->jacobian)[i * n + j](x.data(), t);
            }
        }
        return;
    }
    std::fill(dfdx.begin(), dfdx.end(), 0.0L);
    if (native) {
        thread_local ExtendedState computed;
        computed.resize(static_cast<std::size_t>(entries));
        native->jacobianEntries(x.data(), t, computed.data());
        const long double* entry = computed.data();
        for (std::size_t i = 0; i < n; ++i) {
            for (const std::uint32_t column : pattern[i]) {
                dfdx[i * n + column] = *entry++;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (const std::uint32_t column : pattern[i]) {
            dfdx[i * n + column] = partialVariable(system->f[i], x.data(), column, t);
        }
    }
}

// Also for systems alone; the constructor hands it to the truth in that case.
void ExpressionProblem::timeDerivativeExtended(const ExtendedState& x, long double t, ExtendedState& out) const
{
    if (native) {
        native->dfdt(x.data(), t, out.data());
        return;
    }
    for (std::size_t i = 0; i < system->f.size(); ++i) {
        out[i] = partialT(system->f[i], x.data(), t);
    }
}

Quad ExpressionProblem::dxdtQuad(Quad x, Quad t) const
{
    return definition.f(x, t);
}

// Always interpreted: the compiled system offers double and long double, not Quad.
void ExpressionProblem::fQuad(const QuadState& x, Quad t, QuadState& slope) const
{
    if (!system) {
        slope[0] = definition.f(x[0], t);
        return;
    }
    systemF(x.data(), t, slope.data());
}

// The case carries this and callbacks on it, so it must not outlive the problem. Its truth is null
// where a closed form exists.
ProblemCase ExpressionProblem::problemCase() const
{
    if (!system) {
        std::string equation = "x' = " + definition.f.text();
        if (definition.solution) {
            equation += "; solution " + definition.solution->text();
        }
        ProblemCase problem{this, equation, extendedRightHandSide(), truth, definition.toleranceRatio};
        problem.quadRightHandSide = [this](Quad x, Quad t) { return dxdtQuad(x, t); };
        return problem;
    }
    std::string equation;
    for (std::size_t i = 0; i < system->equations.size(); ++i) {
        equation += (i == 0 ? "" : "; ") + system->equations[i];
    }
    // Used when no equation texts were given: variables y and v with right-hand sides A and B give
    // "y' = A; v' = B". The solution is appended to this built text, never to given equations.
    for (std::size_t i = 0; system->equations.empty() && i < system->variables.size(); ++i) {
        equation += (i == 0 ? "" : "; ") + system->variables[i] + "' = " + system->f[i].text();
    }
    if (system->solution && system->equations.empty()) {
        for (std::size_t i = 0; i < system->variables.size(); ++i) {
            equation += (i == 0 ? "; solution " : ", ") + system->variables[i] + " = " + (*system->solution)[i].text();
        }
    }
    // The scalar right-hand side stays null for a system; extendedSystem and quadSystem take its
    // place.
    ProblemCase problem{this, equation, nullptr, truth, definition.toleranceRatio};
    problem.extendedSystem = [this](const ExtendedState& x, long double t, ExtendedState& slope) {
        fExtended(x, t, slope);
    };
    problem.quadSystem = [this](const QuadState& x, Quad t, QuadState& slope) { fQuad(x, t, slope); };
    problem.extendedJacobian = [this](const ExtendedState& x, long double t, ExtendedState& dfdx) {
        jacobianExtended(x, t, dfdx);
    };
    problem.endReference = system->endReference;
    problem.phase = system->phase;
    problem.logTime = system->logTime;
    return problem;
}

ExtendedRightHandSide ExpressionProblem::extendedRightHandSide() const
{
    return [this](long double x, long double t) { return dxdtExtended(x, t); };
}
