#include "problems/builtin_problems.hpp"

#include "problems/test_problems.hpp"

#include <array>

namespace {

template <class Builtin>
ProblemCase caseOf(const Builtin& problem, const char* equation)
{
    ProblemCase builtin{&problem, equation,
                        [&problem](long double x, long double t) { return problem.dxdtExtended(x, t); }, nullptr};
    builtin.quadRightHandSide = [&problem](Quad x, Quad t) { return problem.dxdtQuad(x, t); };
    return builtin;
}

} // namespace

std::span<const ProblemCase> builtinProblems()
{
    static const SpiralProblem spiral;
    static const SineProblem sine;
    static const TangentProblem tangent;
    static const ExponentProblem exponent;
    static const ExponentDecayProblem exponentDecay;
    static const std::array<ProblemCase, 5> problems = {
        caseOf(spiral, "x' = x * cos(t); reference sin(t) * exp(2t), which is not the solution through x(0) = 0"),
        caseOf(sine, "x' = cos(t); reference sin(t)"),
        caseOf(tangent, "x' = tan(x) + 1; reference -1, which is not a solution"),
        caseOf(exponent, "x' = x; reference exp(t)"),
        caseOf(exponentDecay, "x' = -15 * x; reference exp(-15 t); implicit steps in closed form"),
    };
    return problems;
}
