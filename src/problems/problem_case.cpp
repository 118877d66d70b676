/*
 * Turns a problem into the setup of a numerical truth, for one variable or for a system, and
 * measures how far given end values lie from that truth or from the problem's reference. Where the
 * caller gives no extended-precision f or Jacobian, a lambda narrows the arguments to double,
 * calls the problem and widens the result. These lambdas hold the problem by reference, so it must
 * outlive the setup and every copy of its functions.
 */
#include "problems/problem_case.hpp"

// For a problem of dimension 1: only the first start value is read, and the slope and Jacobian
// buffers hold a single entry. Systems go through systemTruthSetup.
NumericalTruth::Setup truthSetup(const InitialValueProblem& problem, ExtendedRightHandSide extendedRightHandSide,
                                 QuadRightHandSide quad)
{
    if (!extendedRightHandSide) {
        // Without f in extended precision, f in double, widened.
        extendedRightHandSide = [&problem](long double x, long double t) {
            State slope(1);
            problem.f(scalarState(static_cast<double>(x)), static_cast<double>(t), slope);
            return static_cast<long double>(slope[0]);
        };
    }
    NumericalTruth::Setup setup{std::move(extendedRightHandSide), problem.start()[0], problem.t0(), problem.tn(),
                                problem.tn() + 2 * problem.dt(), problem.dt()};
    setup.quad = std::move(quad);
    // ∂f/∂x in double, widened: enough for Newton's iterations. (A problem
    // without one leaves the truth to difference f.)
    if (problem.hasJacobian()) {
        setup.dfdx = [&problem](long double x, long double t) {
            Jacobian dfdx(1, 1);
            problem.jacobian(scalarState(static_cast<double>(x)), static_cast<double>(t), dfdx);
            return static_cast<long double>(dfdx(0, 0));
        };
    }
    return setup;
}

NumericalTruth::SystemSetup systemTruthSetup(const InitialValueProblem& problem, ExtendedSystem extendedSystem, QuadSystem quad,
                                             ExtendedJacobian jacobian)
{
    const std::size_t n = problem.dimension();
    if (!extendedSystem) {
        // n is captured by value because the lambda outlives this call, while problem refers to
        // the caller's object.
        extendedSystem = [&problem, n](const ExtendedState& x, long double t, ExtendedState& slope) {
            State narrow(static_cast<Eigen::Index>(n));
            State narrowSlope(static_cast<Eigen::Index>(n));
            for (std::size_t i = 0; i < n; ++i) {
                narrow[static_cast<Eigen::Index>(i)] = static_cast<double>(x[i]);
            }
            problem.f(narrow, static_cast<double>(t), narrowSlope);
            for (std::size_t i = 0; i < n; ++i) {
                slope[i] = narrowSlope[static_cast<Eigen::Index>(i)];
            }
        };
    }
    // A problem given by f alone (one that cannot answer for its Jacobian)
    // leaves the truth to difference f.
    // (Above denseLimit variables no dense Jacobian is built at all.)
    const bool hasJacobian = n <= denseLimit && problem.hasJacobian();
    // A Jacobian passed by the caller is kept whatever n is; denseLimit holds back only the one
    // built here, which needs an n x n matrix at each call. n = 2048 still gets it, 2049 does not.
    if (!jacobian && hasJacobian) {
        jacobian = [&problem, n](const ExtendedState& x, long double t, ExtendedState& dfdx) {
            State narrow(static_cast<Eigen::Index>(n));
            for (std::size_t i = 0; i < n; ++i) {
                narrow[static_cast<Eigen::Index>(i)] = static_cast<double>(x[i]);
            }
            Jacobian matrix(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
            problem.jacobian(narrow, static_cast<double>(t), matrix);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    // The truth's matrix is a flat array, row by row: for n = 3, row 1, column 2
                    // lands in dfdx[5]. Eigen stores this matrix by columns, so copying its memory
                    // as a block would transpose it.
                    dfdx[i * n + j] = matrix(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
                }
            }
        };
    }
    const State start = problem.start();
    // The members are filled by position, so the order here must follow SystemSetup's declaration.
    // With tn = 10 and dt = 0.1 the last time is 10.2.
    return NumericalTruth::SystemSetup{std::move(extendedSystem),
                                       std::vector<double>(start.begin(), start.end()),
                                       problem.t0(),
                                       problem.tn(),
                                       problem.tn() + 2 * problem.dt(),
                                       problem.dt(),
                                       problem.errorMeasure() == ErrorMeasure::relative,
                                       std::move(quad),
                                       std::move(jacobian)};
}

std::optional<double> endReferenceDistance(const ProblemCase& problemCase)
{
    if (!problemCase.endReference) {
        return std::nullopt;
    }
    const InitialValueProblem& problem = *problemCase.problem;
    const double tn = problem.tn();
    State atEnd(static_cast<Eigen::Index>(problem.dimension()));
    if (problemCase.truthAsReference) {
        // A truth that stops short of tn gives no distance; the problem's own reference is not
        // tried in its place.
        if (problemCase.truthAsReference->reach() < tn) {
            return std::nullopt;
        }
        ExtendedState value;
        problemCase.truthAsReference->at(tn, value);
        for (Eigen::Index i = 0; i < atEnd.size(); ++i) {
            atEnd[i] = static_cast<double>(value[static_cast<std::size_t>(i)]);
        }
    } else {
        problem.reference(tn, atEnd);
    }
    // One variable without a value at tn is enough to give up the whole distance, since a maximum
    // over the others would pass for the full error.
    if (atEnd.array().isNaN().any()) {
        return std::nullopt;
    }
    // The given values take the place of the truth, so the order of the arguments matters for a
    // relative measure: 2.2 against a given 2.0 is 0.1, while swapped it would be about 0.091.
    return stateError(atEnd, *problemCase.endReference, problem.errorMeasure());
}
