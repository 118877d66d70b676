/*
 * Builds a problem's output file names from its name; the initializer is positional, so its order
 * must match StudyFiles.
 */
#include "study/study_output.hpp"

StudyFiles studyFiles(const std::string& problemName)
{
    return {"convergence-" + problemName + ".tsv", "time-" + problemName + ".tsv",
            "convergence-" + problemName + ".script", "time-" + problemName + ".script",
            "convergence-" + problemName + ".png", "work-" + problemName + ".png",
            "time-" + problemName + ".png", "tolerance-" + problemName + ".png"};
}
