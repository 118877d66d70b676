/*
 * Decides what a study's errors are measured against, and answers queries for it. The constructor
 * settles the source once: a numerical truth handed in with the problem, the problem's own
 * reference if it passes the check, or else a numerical truth made here. Afterwards a null
 * numerical means the reference is in use, and the other methods branch on that. The object keeps
 * a reference to the problem, which must outlive it.
 */
#include "study/true_solution.hpp"

#include "base/number_text.hpp"
#include "problems/reference_check.hpp"

#include <cmath>
#include <limits>

namespace {

bool isSystem(const InitialValueProblem& problem)
{
    // A problem of one variable that declares itself a system also takes the system route.
    return problem.isSystem() || problem.dimension() > 1;
}

} // namespace

TrueSolution::TrueSolution(const ProblemCase& problemCase)
    : problem(*problemCase.problem), errorMeasure(problem.errorMeasure()), endValues(problemCase.endReference)
{
    // A truth handed in is taken as it is, without the check below; referenceFailure stays empty,
    // so description() reports that no solution was given.
    if (problemCase.truthAsReference) {
        numerical = problemCase.truthAsReference;
        return;
    }
    if (isSystem(problem)) {
        // A reference that is NaN at t0 is no reference: the problem gives none.
        State start(static_cast<Eigen::Index>(problem.dimension()));
        problem.reference(problem.t0(), start);
        // All variables must be NaN for this; a reference with even one number at t0 still goes to
        // the check.
        noReference = start.array().isNaN().all();
    }
    // Holding a string, whatever its text, means the reference is not used, and holding none means
    // it passed. A missing reference is thus marked as failed without being checked.
    referenceFailure = noReference ? std::optional<std::string>("") : referenceMismatch(problem);
    if (referenceFailure) {
        numerical = isSystem(problem)
                        ? std::make_shared<const NumericalTruth>(systemTruthSetup(
                              problem, problemCase.extendedSystem, problemCase.quadSystem, problemCase.extendedJacobian))
                        : std::make_shared<const NumericalTruth>(
                              truthSetup(problem, problemCase.extendedRightHandSide, problemCase.quadRightHandSide));
    }
}

double TrueSolution::estimatedError() const
{
    if (!numerical) {
        return 0.0;
    }
    return errorMeasure == ErrorMeasure::relative ? numerical->estimatedRelativeError() : numerical->estimatedError();
}

double TrueSolution::reach() const
{
    return numerical ? numerical->reach() : std::numeric_limits<double>::infinity();
}

bool TrueSolution::endOnly() const
{
    // The comparison is strict: with tn = 10, a reach of 7 measures at the end alone, while a
    // reach of 10 measures along the way and leaves endReferenceDistance() to compare the two at
    // tn.
    return endValues && numerical && numerical->reach() < problem.tn();
}

std::optional<double> TrueSolution::endReferenceDistance() const
{
    if (!endValues || reach() < problem.tn()) {
        return std::nullopt;
    }
    State atEnd(static_cast<Eigen::Index>(problem.dimension()));
    at(problem.tn(), atEnd);
    return stateError(atEnd, *endValues, errorMeasure);
}

std::string TrueSolution::description() const
{
    std::string text;
    if (!numerical) {
        text = "x_true is the problem's reference x(t), which solves it";
    } else if (referenceFailure && !noReference) {
        // Only a reference that exists and failed has a reason worth quoting, hence the test of
        // noReference.
        text = "the problem's reference x(t) does not solve it (" + *referenceFailure + "), so " +
               numerical->description();
    } else {
        text = "the problem has no solution given, so " + numerical->description();
    }
    if (endOnly()) {
        text += "; so each run's error is measured at t = " + roundTripText(problem.tn()) +
                " alone, against the values given there";
    } else if (const auto distance = endReferenceDistance()) {
        text += "; at t = " + roundTripText(problem.tn()) + " it lies " + scientificText(*distance) + " (" +
                errorMeasureName(errorMeasure) + ") from the values given there";
    }
    return text;
}

std::vector<double> TrueSolution::at(std::span<const double> times) const
{
    if (numerical) {
        return numerical->at(times);
    }
    std::vector<double> values;
    values.reserve(times.size());
    for (const double time : times) {
        values.push_back(at(time));
    }
    return values;
}

double TrueSolution::at(double time) const
{
    if (numerical) {
        return static_cast<double>(numerical->at(time));
    }
    // There is room for one variable only, so without a numerical truth this overload is for
    // problems of dimension 1; systems use the one that fills a State.
    State value(1);
    problem.reference(time, value);
    return value[0];
}

void TrueSolution::at(double time, State& out) const
{
    if (!numerical) {
        problem.reference(time, out);
        return;
    }
    // Each thread measuring runs keeps its own.
    thread_local ExtendedState value;
    // The buffer is shared by all TrueSolution objects on a thread, which is fine because each
    // call fills it before reading. The size of out sets how many variables are copied, so it must
    // not exceed the truth's own.
    numerical->at(time, value);
    for (Eigen::Index i = 0; i < out.size(); ++i) {
        out[i] = static_cast<double>(value[static_cast<std::size_t>(i)]);
    }
}
