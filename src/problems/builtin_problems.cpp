/*
 * Builds one table of cases on first use, each joining a problem's data form, its equation text
 * and right-hand sides in wider precision, and hands out views of that table.
 */
#include "problems/builtin_problems.hpp"

#include "problems/test_problems.hpp"

#include <array>

namespace {

template <class Builtin>
ProblemCase caseOf(const Builtin& problem, const ScalarProblem& asData, const char* equation)
{
    // Holds the address of asData and a reference to problem, so both must outlive the case and
    // its copies.
    ProblemCase builtin{&asData, equation,
                        [&problem](long double x, long double t) { return problem.dxdtExtended(x, t); }, nullptr};
    builtin.quadRightHandSide = [&problem](Quad x, Quad t) { return problem.dxdtQuad(x, t); };
    return builtin;
}

} // namespace

std::span<const ProblemCase> builtinProblems()
{
    // Static, since the cases point into these objects and the returned span into the array, long
    // after the call ends.
    static const SpiralProblem spiral;
    static const SineProblem sine;
    static const TangentProblem tangent;
    static const ExponentProblem exponent;
    static const ExponentDecayProblem exponentDecay;
    static const ScalarProblem spiralAsData(spiral), sineAsData(sine), tangentAsData(tangent),
        exponentAsData(exponent), exponentDecayAsData(exponentDecay);
    static const std::array<ProblemCase, 5> problems = {
        caseOf(spiral, spiralAsData, "x' = x * cos(t); reference sin(t) * exp(2t), which is not the solution through x(0) = 0"),
        caseOf(sine, sineAsData, "x' = cos(t); reference sin(t)"),
        caseOf(tangent, tangentAsData, "x' = tan(x) + 1; reference -1, which is not a solution"),
        caseOf(exponent, exponentAsData, "x' = x; reference exp(t)"),
        caseOf(exponentDecay, exponentDecayAsData, "x' = -15 * x; reference exp(-15 t); implicit steps in closed form"),
    };
    return problems;
}
