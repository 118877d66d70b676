#include "problem_files/expression_problem.hpp"

#include "expressions/derivatives.hpp"

ExpressionProblem::ExpressionProblem(Definition given) : definition(std::move(given))
{
    if (!definition.solution) {
        truth = std::make_shared<const NumericalTruth>(truthSetup(*this, extendedRightHandSide()));
    }
}

double ExpressionProblem::x(double t) const
{
    if (definition.solution) {
        return (*definition.solution)(0.0, t);
    }
    return static_cast<double>(truth->at(t));
}

double ExpressionProblem::ddx_dxdt(double x, double t) const
{
    if (definition.dfdx) {
        return (*definition.dfdx)(x, t);
    }
    return partialX(definition.f, x, t);
}

double ExpressionProblem::ddx_dtt(double x, double t) const
{
    return partialT(definition.f, x, t) + ddx_dxdt(x, t) * dxdt(x, t);
}

ProblemCase ExpressionProblem::problemCase() const
{
    std::string equation = "x' = " + definition.f.text();
    if (definition.solution) {
        equation += "; solution " + definition.solution->text();
    }
    return ProblemCase{this, equation, extendedRightHandSide(), truth, definition.toleranceRatio};
}

ExtendedRightHandSide ExpressionProblem::extendedRightHandSide() const
{
    return [this](long double x, long double t) { return dxdtExtended(x, t); };
}
