#include "driver/test.hpp"
#include "problems/test_problems.hpp"

#include <cstdlib>

namespace {

bool compare(const Problem& problem)
{
    Test test(&problem);
    return test.run();
}

} // namespace

// Compares every method on each problem in turn. Arguments are ignored.
// Status 0 means every log, script and chart was written.
int main()
{
    bool allCharted = true;
    SpiralProblem spiral;
    allCharted = compare(spiral) && allCharted;
    SineProblem sine;
    allCharted = compare(sine) && allCharted;
    TangentProblem tangent;
    allCharted = compare(tangent) && allCharted;
    ExponentProblem exponent;
    allCharted = compare(exponent) && allCharted;
    ExponentDecayProblem exponentDecay;
    allCharted = compare(exponentDecay) && allCharted;
    return allCharted ? EXIT_SUCCESS : EXIT_FAILURE;
}
