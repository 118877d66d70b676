#pragma once

#include "study/study_results.hpp"

#include <string>

// What the study writes for a problem.

struct StudyFiles {
    std::string table;             // "convergence-sine.tsv"
    std::string timeTable;         // "time-sine.tsv"
    std::string script;            // "convergence-sine.script"
    std::string timeScript;        // "time-sine.script"
    std::string convergenceChart;  // "convergence-sine.png"
    std::string workChart;         // "work-sine.png"
    std::string timeChart;         // "time-sine.png"
    std::string toleranceChart;    // "tolerance-sine.png"
};
StudyFiles studyFiles(const std::string& problemName);

// convergence-<problem>.tsv: one tab-separated line per run, the same bits on
// every machine and with any number of jobs.
std::string studyTable(const ProblemStudy& study);

// A run's significant correct digits at tn: -log10 of its relative error there.
double significantDigits(const StudyRun& run);

// time-<problem>.tsv: each run's error and time, which depends on the machine
// and changes from run to run.
std::string studyTimeTable(const ProblemStudy& study);

// convergence-<problem>.script: the convergence, work-precision and
// tolerance charts, the same bits on every machine.
std::string studyScript(const ProblemStudy& study);

// time-<problem>.script: the work-precision chart against time, which
// depends on the machine (as do time-<problem>.tsv and its chart).
std::string studyTimeScript(const ProblemStudy& study);

// Which of the study's charts were drawn.
struct StudyChartsDrawn {
    bool convergence = true;
    bool work = true;
    bool time = true;
    bool tolerance = true;
};

// The problem's section of standard output: orders, finest runs, notes.
std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts = {});
