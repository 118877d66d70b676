#pragma once

#include "study/study_results.hpp"

#include <string>

// What the study writes for a problem.

struct StudyFiles {
    std::string table;             // "convergence-sine.tsv"
    std::string script;            // "convergence-sine.script"
    std::string convergenceChart;  // "convergence-sine.png"
    std::string workChart;         // "work-sine.png"
};
StudyFiles studyFiles(const std::string& problemName);

// convergence-<problem>.tsv: one tab-separated line per run.
std::string studyTable(const ProblemStudy& study);

// convergence-<problem>.script: the convergence and work-precision charts.
std::string studyScript(const ProblemStudy& study);

// Which of the study's two charts were drawn.
struct StudyChartsDrawn {
    bool convergence = true;
    bool work = true;
};

// The problem's section of standard output: orders, finest runs, notes.
std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts = {});
