#include "driver/processes.hpp"
#include "driver/test.hpp"
#include "problems/test_problems.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

bool compare(const Problem& problem)
{
    Test test(&problem);
    return test.run();
}

// A table that could not be written (a full disk, a closed pipe) is a failure too.
bool standardOutputWritten(bool outputWasClosed)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !outputWasClosed) {
        return true;
    }
    std::fputs("failed to write standard output\n", stderr);
    std::fflush(stderr);
    return false;
}

} // namespace

// Compares every method on each problem in turn. Arguments are ignored.
// Status 0 means every log, script, chart and table was written.
int main()
{
    const bool outputWasClosed = openClosedStandardStreams();
    installStopHandling();
    bool complete = true;
    try {
        SpiralProblem spiral;
        complete = compare(spiral) && complete;
        SineProblem sine;
        complete = compare(sine) && complete;
        TangentProblem tangent;
        complete = compare(tangent) && complete;
        ExponentProblem exponent;
        complete = compare(exponent) && complete;
        ExponentDecayProblem exponentDecay;
        complete = compare(exponentDecay) && complete;
    } catch (const RunFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::fflush(stderr);
        standardOutputWritten(outputWasClosed);
        return EXIT_FAILURE;
    }
    complete = standardOutputWritten(outputWasClosed) && complete;
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
