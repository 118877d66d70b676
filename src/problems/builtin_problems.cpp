#include "problems/builtin_problems.hpp"

#include "problems/test_problems.hpp"

#include <array>

std::span<const Problem* const> builtinProblems()
{
    static const SpiralProblem spiral;
    static const SineProblem sine;
    static const TangentProblem tangent;
    static const ExponentProblem exponent;
    static const ExponentDecayProblem exponentDecay;
    static const std::array<const Problem*, 5> problems = {&spiral, &sine, &tangent, &exponent, &exponentDecay};
    return problems;
}
