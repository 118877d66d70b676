#include "study/study_output.hpp"

#include "base/number_text.hpp"

std::string studyTable(const ProblemStudy& study)
{
    std::string text = "method\th\ttolerance\tsteps\tf_evals\tdfdx_evals\tunsolved_steps\terror\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            text += method.name + "\t" + roundTripText(run.h) + "\t" + (run.tolerance ? roundTripText(*run.tolerance) : "-") + "\t" +
                    std::to_string(run.steps) + "\t" + std::to_string(run.fEvaluations) + "\t" +
                    (method.usesPartialDerivative ? std::to_string(run.dfdxEvaluations) : "-") + "\t" +
                    (method.solvesStepEquations ? std::to_string(run.unsolvedSteps) : "-") + "\t" +
                    roundTripText(run.error) + "\n";
        }
    }
    return text;
}
