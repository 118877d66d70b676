#include "study/study_output.hpp"

#include "base/number_text.hpp"

namespace {

// Why a run's error is not the method's as measured, or "-".
std::string runNote(const StudyRun& run)
{
    if (run.stop) {
        return std::string(run.stop->name()) + " after t = " + roundTripText(run.stop->after);
    }
    if (run.belowTruth) {
        return "below x_true's accuracy";
    }
    if (run.noStateMeasured) {
        return "no state measured";
    }
    return "-";
}

} // namespace

std::string studyTable(const ProblemStudy& study)
{
    std::string text = "method\th\ttolerance\tsteps\tf_evals\tdfdx_evals\tunsolved_steps\terror\tnote\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            text += method.name + "\t" + roundTripText(run.h) + "\t" + (run.tolerance ? roundTripText(*run.tolerance) : "-") + "\t" +
                    std::to_string(run.steps) + "\t" + std::to_string(run.fEvaluations) + "\t" +
                    (method.usesPartialDerivative ? std::to_string(run.dfdxEvaluations) : "-") + "\t" +
                    (method.solvesStepEquations ? std::to_string(run.unsolvedSteps) : "-") + "\t" +
                    roundTripText(run.error) + "\t" + runNote(run) + "\n";
        }
    }
    return text;
}
