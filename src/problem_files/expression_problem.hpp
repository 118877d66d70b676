#pragma once

#include "expressions/derivatives.hpp"
#include "expressions/expression.hpp"
#include "problems/problem.hpp"
#include "problems/problem_case.hpp"
#include "truth/numerical_truth.hpp"

#include <memory>
#include <optional>
#include <string>

// A problem given by expressions, as a problem file writes it. f, ∂f/∂x and
// the solution are evaluated as written; ∂f/∂x, when not given, by automatic
// differentiation of f. Without a solution, the reference x(t) is a numerical
// truth, computed on first use.
class ExpressionProblem final : public Problem {
public:
    struct Definition {
        std::string name;
        Expression f;
        std::optional<Expression> dfdx;
        std::optional<Expression> solution;
        double x0;
        double t0;
        double tn;
        double dt;
        // atol / rtol for the production integrators.
        std::optional<double> toleranceRatio = std::nullopt;
    };

    explicit ExpressionProblem(Definition definition);
    // Its truth and its ProblemCase refer to it: it stays where it was made.
    ExpressionProblem(const ExpressionProblem&) = delete;
    ExpressionProblem& operator=(const ExpressionProblem&) = delete;

    std::string name() const override { return definition.name; }
    double x(double t) const override;
    double dxdt(double x, double t) const override { return definition.f(x, t); }
    double ddx_dxdt(double x, double t) const override;
    // d/dt f(x(t), t) = ∂f/∂t + ∂f/∂x · f
    double ddx_dtt(double x, double t) const override;
    // ∂f/∂t by automatic differentiation of f.
    double dfdt(double x, double t) const override { return partialT(definition.f, x, t); }
    double x0() const override { return definition.x0; }
    double t0() const override { return definition.t0; }
    double tn() const override { return definition.tn; }
    double dt() const override { return definition.dt; }

    long double dxdtExtended(long double x, long double t) const { return definition.f(x, t); }
    bool hasSolution() const { return definition.solution.has_value(); }

    // The problem as a run takes it.
    ProblemCase problemCase() const;

private:
    ExtendedRightHandSide extendedRightHandSide() const;

    Definition definition;
    std::shared_ptr<const NumericalTruth> truth;  // where there is no solution
};
