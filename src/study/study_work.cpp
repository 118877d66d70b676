/*
 * Runs one problem's study in two stages: independent parts, one per studied method, then a single
 * finishing step. Each part measures its method against a shared true solution, made once on first
 * use, and stores the result in its own slot. Finishing assembles the slots into a study, writes
 * tables and scripts, draws the charts and prints the report.
 */
#include "study/study_work.hpp"

#include "charts/gnuplot.hpp"
#include "study/study.hpp"
#include "study/study_output.hpp"
#include "system/output_file.hpp"

// The slots are sized from entries, not from studied, which has been moved from by then; this
// relies on entries being declared before methods in the class. With the size fixed here, parts
// can fill separate slots without the vector reallocating.
StudyWork::StudyWork(const ProblemCase& problemCase, std::vector<const RosterEntry*> studied, double toleranceRatio,
                     bool timed)
    : problemCase(problemCase), entries(std::move(studied)), toleranceRatio(toleranceRatio), timed(timed),
      methods(entries.size())
{
    for (const RosterEntry* entry : entries) {
        iterates.push_back(entry->stepping() == Stepping::adaptive || entry->capabilities.solvesStepEquations);
    }
}

// The steps of all eleven runs add up to 1 + 2 + ... + 1024 = 2047 per problem step, rounded to
// 2048. An interval of 10 with dt = 0.1 costs 204800, or 819200 where iterates is set.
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
    if (!timed) {
        return {files.table, files.script, files.convergenceChart, files.workChart, files.toleranceChart};
    }
    return {files.table,     files.timeTable, files.script,    files.timeScript,
            files.convergenceChart, files.workChart, files.timeChart, files.toleranceChart};
}

const TrueSolution& StudyWork::trueSolution()
{
    // Parts may arrive here from several threads. If making the truth throws, the flag stays unset
    // and the next caller tries again.
    std::call_once(truthMade, [this] { truth = std::make_unique<TrueSolution>(problemCase); });
    return *truth;
}

void StudyWork::runPart(std::size_t part, bool)
{
    methods[part] = studyMethod(problem(), trueSolution(), *entries[part], toleranceRatio, timed);
}

bool StudyWork::finish(Console& console)
{
    // This empties methods, so finish must run once, after every part has stored its result.
    ProblemStudy study = assembleStudy(problem(), trueSolution(), std::move(methods));
    study.timed = timed;
    const StudyFiles files = studyFiles(problem().name());
    writeWholeFile(files.table, studyTable(study), "study table");
    if (timed) {
        writeWholeFile(files.timeTable, studyTimeTable(study), "study table");
    }
    writeWholeFile(files.script, studyScript(study), "plot script");
    if (timed) {
        writeWholeFile(files.timeScript, studyTimeScript(study), "plot script");
    }
    // Two scripts: the charts whose every bit is the same on every machine,
    // and the one in time. Each gnuplot's report follows it, as what it
    // printed itself does where the console writes at once.
    const auto draw = [&](const std::string& script, const std::vector<std::string>& charts) {
        ChartsOutcome drawn = drawCharts(script, charts, console.isBuffered());
        for (const Printed& piece : drawn.report()) {
            console.write(piece.onError, piece.text);
        }
        return drawn;
    };
    // The entries of drawn are read in the order of the charts passed in, while the report takes
    // the time chart third, before the tolerance chart.
    const ChartsOutcome outcome = draw(files.script, {files.convergenceChart, files.workChart, files.toleranceChart});
    bool complete = outcome.complete();
    bool timeChart = false;
    if (timed) {
        const ChartsOutcome timedOutcome = draw(files.timeScript, {files.timeChart});
        timeChart = timedOutcome.drawn[0];
        complete = complete && timedOutcome.complete();
    }
    console.output(studyReport(study, {outcome.drawn[0], outcome.drawn[1], timeChart, outcome.drawn[2]}));
    // The study is moved only after the report has read it; from here on result() returns it.
    finished = std::move(study);
    return complete;
}
