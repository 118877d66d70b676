#include "study/study_output.hpp"

StudyFiles studyFiles(const std::string& problemName)
{
    return {"convergence-" + problemName + ".tsv", "convergence-" + problemName + ".script",
            "convergence-" + problemName + ".png", "work-" + problemName + ".png"};
}
