/*
 * Turns a finished ProblemStudy into tab-separated text: a header line, then one line per run,
 * grouped by method in the order the study holds them. Small helpers build the cells, and a value
 * that does not apply becomes "-", so each row keeps as many columns as its header. Counts and
 * errors go into one table and measured seconds into another, because timings change from machine
 * to machine. The functions only read the study and return strings.
 */
#include "study/study_output.hpp"

#include "base/number_text.hpp"

#include <cmath>

namespace {

// Why a run's error is not the method's as measured, or "-".
std::string runNote(const StudyRun& run)
{
    // The order of these checks decides the note: a stop outranks the other flags, so a run that
    // ended early says so even if nothing was measured. The result is "-" exactly when
    // run.measured() is true.
    if (run.stop) {
        const bool at = run.stop->kind == EarlyStop::Kind::derivativeNotFinite;
        if (run.stop->kind == EarlyStop::Kind::gaveUp) {
            return "gave up after t = " + roundTripText(run.stop->after) + ": " + run.stop->reason;
        }
        return std::string(run.stop->name()) + (at ? " at t = " + roundTripText(run.stop->nextTime)
                                                   : " after t = " + roundTripText(run.stop->after));
    }
    if (run.belowTruth) {
        return "below x_true's accuracy";
    }
    if (run.noStateMeasured) {
        return "no state measured";
    }
    return "-";
}

std::string countOr(bool applies, long count)
{
    // A 0 means counted and none happened, so a method to which the count does not apply shows "-"
    // instead.
    return applies ? std::to_string(count) : "-";
}

std::string toleranceText(const std::optional<double>& tolerance)
{
    return tolerance ? roundTripText(*tolerance) : "-";
}

} // namespace

double significantDigits(const StudyRun& run)
{
    // An endError of 1e-5 gives 5; an error of 0 gives infinity, and NaN stays NaN, which
    // digitsText turns into "-" before calling this.
    return -std::log10(run.endError);
}

namespace {

// Significant correct digits at tn, where errors are relative and the run
// has a state there.
std::string digitsText(const ProblemStudy& study, const StudyRun& run)
{
    return study.relative() && !run.stop && !std::isnan(run.endError) ? roundTripText(significantDigits(run)) : "-";
}

} // namespace

std::string studyTable(const ProblemStudy& study)
{
    // The columns of the production integrators come last, so that the first
    // nine stay where they were; scd, significant correct digits at tn
    // (relative errors only), after them.
    std::string text = "method\th\ttolerance\tsteps\tf_evals\tdfdx_evals\tunsolved_steps\terror\tnote\t"
                       "rejected_steps\tdfdt_evals\tlu_decompositions\tatol\tscd\tcomplex_lu_decompositions\t"
                       "newton_iterations\tnewton_failures\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            // The 17 cells must follow the header's order; a column added there needs its cell at
            // the same position here.
            text += method.name + "\t" + roundTripText(run.h) + "\t" + toleranceText(run.tolerance) + "\t" +
                    std::to_string(run.steps) + "\t" + std::to_string(run.fEvaluations) + "\t" +
                    countOr(method.usesPartialDerivative, run.dfdxEvaluations) + "\t" +
                    countOr(method.solvesStepEquations, run.unsolvedSteps) + "\t" + roundTripText(run.error) + "\t" +
                    runNote(run) + "\t" + countOr(method.rejectsSteps, run.rejectedSteps) + "\t" +
                    countOr(method.usesTimeDerivative, run.dfdtEvaluations) + "\t" +
                    countOr(method.decomposesMatrices, run.luDecompositions) + "\t" +
                    toleranceText(run.absoluteTolerance) + "\t" + digitsText(study, run) + "\t" +
                    countOr(method.decomposesComplex, run.complexDecompositions) + "\t" +
                    countOr(method.countsNewton, run.newtonIterations) + "\t" +
                    countOr(method.countsNewton, run.newtonFailures) + "\n";
        }
    }
    return text;
}

std::string studyTimeTable(const ProblemStudy& study)
{
    std::string text = "method\th\ttolerance\terror\tseconds\tnote\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            text += method.name + "\t" + roundTripText(run.h) + "\t" + toleranceText(run.tolerance) + "\t" +
                    roundTripText(run.error) + "\t" + roundTripText(run.seconds) + "\t" + runNote(run) + "\n";
        }
    }
    return text;
}
