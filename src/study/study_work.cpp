#include "study/study_work.hpp"

#include "charts/gnuplot.hpp"
#include "study/study.hpp"
#include "study/study_output.hpp"
#include "system/output_file.hpp"

StudyWork::StudyWork(const ProblemCase& problemCase, std::vector<const RosterEntry*> studied)
    : problemCase(problemCase), entries(std::move(studied)), methods(entries.size())
{
    for (const RosterEntry* entry : entries) {
        iterates.push_back(entry->stepping == Stepping::adaptive ||
                           entry->make(entry->parameter)->solvesStepEquations());
    }
}

double StudyWork::partCost(std::size_t part) const
{
    // Eleven runs, the finest with 1024 steps per step of the problem; an
    // adaptive method or an equation solver repeats work within each step.
    const double steps = 2048 * (problem().tn() - problem().t0()) / problem().dt();
    return iterates[part] ? 4 * steps : steps;
}

std::vector<std::string> StudyWork::outputNames() const
{
    const StudyFiles files = studyFiles(problem().name());
    return {files.table, files.script, files.convergenceChart, files.workChart};
}

const TrueSolution& StudyWork::trueSolution()
{
    std::call_once(truthMade, [this] { truth = std::make_unique<TrueSolution>(problemCase); });
    return *truth;
}

void StudyWork::runPart(std::size_t part, bool)
{
    methods[part] = studyMethod(problem(), trueSolution(), *entries[part]);
}

bool StudyWork::finish(Console& console)
{
    const ProblemStudy study = assembleStudy(problem(), trueSolution(), std::move(methods));
    const StudyFiles files = studyFiles(problem().name());
    writeWholeFile(files.table, studyTable(study), "study table");
    writeWholeFile(files.script, studyScript(study), "plot script");
    const std::string charts[2] = {files.convergenceChart, files.workChart};
    const ChartsOutcome outcome = drawCharts(files.script, charts, console.isBuffered());
    for (const Printed& piece : outcome.report()) {
        console.write(piece.onError, piece.text);
    }
    console.output(studyReport(study, {outcome.drawn[0], outcome.drawn[1]}));
    return outcome.complete();
}
