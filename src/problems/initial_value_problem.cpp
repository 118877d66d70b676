/*
 * Derives a sparse Jacobian from the dense one and decides when a problem is solved sparsely.
 */
#include "problems/initial_value_problem.hpp"

#include <cmath>

void InitialValueProblem::sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const
{
    const auto n = static_cast<Eigen::Index>(dimension());
    Jacobian dense(n, n);
    jacobian(x, t, dense);
    // Drops only exact zeros, so the stored pattern can change with x and t.
    dfdx = dense.sparseView(0.0, 0.0);
}

void InitialValueProblem::timeDerivative(const State&, double, State& out) const
{
    out.setConstant(std::nan(""));
}

bool solvesSparse(const InitialValueProblem& problem)
{
    return problem.jacobianPattern() != nullptr && problem.dimension() > sparseAbove;
}
