#include "study/true_solution.hpp"

#include "problems/reference_check.hpp"

#include <limits>

TrueSolution::TrueSolution(const ProblemCase& problemCase) : problem(*problemCase.problem)
{
    if (problemCase.truthAsReference) {
        numerical = problemCase.truthAsReference;
        return;
    }
    referenceFailure = referenceMismatch(problem);
    if (referenceFailure) {
        numerical = std::make_shared<const NumericalTruth>(truthSetup(problem, problemCase.extendedRightHandSide));
    }
}

double TrueSolution::estimatedError() const
{
    return numerical ? numerical->estimatedError() : 0.0;
}

double TrueSolution::reach() const
{
    return numerical ? numerical->reach() : std::numeric_limits<double>::infinity();
}

std::string TrueSolution::description() const
{
    if (!numerical) {
        return "x_true is the problem's reference x(t), which solves it";
    }
    if (referenceFailure) {
        return "the problem's reference x(t) does not solve it (" + *referenceFailure + "), so " +
               numerical->description();
    }
    return "the problem has no solution given, so " + numerical->description();
}

std::vector<double> TrueSolution::at(std::span<const double> times) const
{
    if (numerical) {
        return numerical->at(times);
    }
    std::vector<double> values;
    values.reserve(times.size());
    for (const double time : times) {
        values.push_back(problem.x(time));
    }
    return values;
}

double TrueSolution::at(double time) const
{
    return numerical ? static_cast<double>(numerical->at(time)) : problem.x(time);
}
