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
    const std::string name = problem().name();
    writeWholeFile("convergence-" + name + ".tsv", studyTable(study), "study table");
    const std::string scriptName = "convergence-" + name + ".script";
    writeWholeFile(scriptName, studyScript(study), "plot script");
    const std::string charts[2] = {"convergence-" + name + ".png", "work-" + name + ".png"};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console.isBuffered());
    for (const Printed& piece : outcome.report()) {
        console.write(piece.onError, piece.text);
    }
    console.output(studyReport(study, {outcome.drawn[0], outcome.drawn[1]}));
    return outcome.complete();
}
