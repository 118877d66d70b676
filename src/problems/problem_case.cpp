#include "problems/problem_case.hpp"

NumericalTruth::Setup truthSetup(const Problem& problem, ExtendedRightHandSide extendedRightHandSide)
{
    if (!extendedRightHandSide) {
        // Without f in extended precision, f in double, widened.
        extendedRightHandSide = [&problem](long double x, long double t) {
            return static_cast<long double>(problem.dxdt(static_cast<double>(x), static_cast<double>(t)));
        };
    }
    return NumericalTruth::Setup{std::move(extendedRightHandSide), problem.x0(), problem.t0(), problem.tn(),
                                 problem.tn() + 2 * problem.dt(), problem.dt()};
}
