#pragma once

#include "expressions/derivatives.hpp"
#include "expressions/expression.hpp"
#include "native/native_system.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/problem_case.hpp"
#include "problems/state.hpp"
#include "truth/numerical_truth.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A problem given by expressions, as a problem file writes it. f, ∂f/∂x and
// the solution are evaluated as written; ∂f/∂x, when not given, by automatic
// differentiation of f. Without a solution, the reference x(t) is a numerical
// truth, computed on first use.
//
// A system (a file that names its variables) has one f, start value and
// solution per variable and a Jacobian of n rows of n expressions, the
// written one or, where none is written, f's by automatic differentiation
// (entry i, j in one pass of dual numbers over f_i, for the variables f_i
// reads; every other entry is 0).
class ExpressionProblem final : public InitialValueProblem {
public:
    struct System {
        std::vector<std::string> variables;
        // One per variable, in the variables' order.
        std::vector<Expression> f;
        State x0;
        // Row i, column j at i * n + j: ∂f_i/∂x_j.
        std::optional<std::vector<Expression>> jacobian = std::nullopt;
        std::optional<std::vector<Expression>> solution = std::nullopt;
        std::optional<State> endReference = std::nullopt;
        ErrorMeasure errorMeasure = ErrorMeasure::absolute;
        std::optional<std::array<std::size_t, 2>> phase = std::nullopt;
        // The charts' time axis as the file asks: log (true) or linear.
        std::optional<bool> logTime = std::nullopt;
        // The variables the logs and the value chart show, by slot; empty:
        // every variable.
        std::vector<std::size_t> shown = {};
        // The equations as the file writes them (a family's once, in i);
        // empty: each variable's, from f.
        std::vector<std::string> equations = {};
    };

    struct Definition {
        std::string name;
        // A problem of one variable x; for a system, unused.
        Expression f;
        std::optional<Expression> dfdx;
        std::optional<Expression> solution;
        double x0;
        double t0;
        double tn;
        double dt;
        // atol / rtol for the production integrators.
        std::optional<double> toleranceRatio = std::nullopt;
        // A system: then f, dfdx, solution and x0 above are unused.
        std::optional<System> system = std::nullopt;
    };

    explicit ExpressionProblem(Definition definition);
    // Its truth and its ProblemCase refer to it: it stays where it was made.
    ExpressionProblem(const ExpressionProblem&) = delete;
    ExpressionProblem& operator=(const ExpressionProblem&) = delete;

    std::string name() const override { return definition.name; }
    double t0() const override { return definition.t0; }
    double tn() const override { return definition.tn; }
    double dt() const override { return definition.dt; }

    std::size_t dimension() const override { return system ? system->variables.size() : 1; }
    bool isSystem() const override { return system != nullptr; }
    std::vector<std::string> variableNames() const override;
    State start() const override;
    void f(const State& x, double t, State& slope) const override;
    void jacobian(const State& x, double t, Jacobian& dfdx) const override;
    // Derived from f, where no Jacobian is written: the variables each f_i reads.
    const JacobianPattern* jacobianPattern() const override;
    void sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const override;
    void timeDerivative(const State& x, double t, State& out) const override;
    // The closed form where the file gives one; else, for a problem of one
    // variable, the numerical truth, and for a system NaN (its truth is not
    // computed here).
    void reference(double t, State& out) const override;
    ErrorMeasure errorMeasure() const override;
    std::vector<std::size_t> shownVariables() const override { return system ? system->shown : std::vector<std::size_t>{}; }

    // f of a problem of one variable written without naming it, in extended
    // and (below) quad precision.
    long double dxdtExtended(long double x, long double t) const;
    // f of a system in extended precision.
    void fExtended(const ExtendedState& x, long double t, ExtendedState& slope) const;
    // ∂f/∂x (row by row) and ∂f/∂t of a system in extended precision: the
    // written Jacobian, or f's by dual numbers in long double.
    void jacobianExtended(const ExtendedState& x, long double t, ExtendedState& dfdx) const;
    void timeDerivativeExtended(const ExtendedState& x, long double t, ExtendedState& out) const;
    Quad dxdtQuad(Quad x, Quad t) const;
    // f of a system in quad precision.
    void fQuad(const QuadState& x, Quad t, QuadState& slope) const;
    bool hasSolution() const { return system ? system->solution.has_value() : definition.solution.has_value(); }
    const Definition& given() const { return definition; }

    // The problem as a run takes it.
    ProblemCase problemCase() const;

    // From now on f, the Jacobian's entries and ∂f/∂t of a system in double
    // are computed by code compiled from them: the same bits, faster. Not
    // while a run uses the problem.
    void useNative(std::shared_ptr<const NativeSystem> code) { native = std::move(code); }
    bool usesNative() const { return native != nullptr; }

private:
    ExtendedRightHandSide extendedRightHandSide() const;

    Definition definition;
    const System* system = nullptr;               // definition's, for a system
    Expression systemF;                           // its f, every variable's in one pass
    // Per f_i, the variables it reads: the only columns of row i of the
    // Jacobian that can be other than 0.
    JacobianPattern pattern;
    long entries = 0;  // in the pattern
    std::shared_ptr<const NumericalTruth> truth;  // where there is no solution
    std::shared_ptr<const NativeSystem> native;
};
