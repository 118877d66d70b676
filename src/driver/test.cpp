/*
 * Runs one problem through the roster of methods and turns their logs into charts and a table.
 * Each part is an index into the roster: runPart fills that method's logs and summary, and
 * partReports gives the messages it held back. finish comes last, once the parts have run, because
 * it reads the methods and then releases them.
 */
#include "driver/test.hpp"

#include "driver/gnuplot.hpp"
#include "driver/summary.hpp"

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// The reference method is recognised by this exact name and kept out of the error chart.
const std::string referenceLogName = "target";

// The separator starts empty and becomes a comma after the first entry, so gnuplot's list has none
// at its front or end.
void appendEntry(std::ostringstream& command, const char*& separator,
                 const std::string& fileName, const std::string& title)
{
    command << separator << "\"" << fileName << "\" title '" << title << "'";
    separator = ", ";
}

} // namespace

// One pass over the roster builds both plot commands, so the curves stand in roster order in each
// chart.
std::string writePlotScript(const Problem& problem, const Roster& roster)
{
    std::ostringstream valueCommand;
    std::ostringstream errorCommand;
    valueCommand << "plot ";
    errorCommand << "plot ";
    const char* valueSeparator = "";
    const char* errorSeparator = "";
    for (const auto& integrator : roster) {
        const std::string title = integrator->logName();
        appendEntry(valueCommand, valueSeparator, integrator->valueLogFileName(), title);
        if (title != referenceLogName) {
            appendEntry(errorCommand, errorSeparator, integrator->errorLogFileName(), title);
        }
    }

    const std::string name = problem.name();
    std::ostringstream script;
    script << "set style data lines\n"
           << "set term png size 1024,768\n"
           << "set output \"plot-" << name << ".png\"\n"
           << "set title \"integration methods: " << name << "\"\n"
           << valueCommand.str() << "\n"
           << "set output \"plot-" << name << "-err.png\"\n"
           << "set log y\n"
           << "set title \"integration error: " << name << "\"\n"
           << errorCommand.str() << "\n"
           << "unset log y\n";

    const std::string scriptName = "plot-" + name + ".script";
    writeWholeFile(scriptName, script.str(), "plot script");
    return scriptName;
}

Test::Test(const Problem& problem) : problem(problem), roster(makeRoster()) {}

double Test::partCost(std::size_t part) const
{
    // An adaptive method may take many sub-steps per step.
    const double steps = (problem.tn() - problem.t0()) / problem.dt();
    // The cost is an estimate for comparing parts: t from 0 to 10 with step 0.1 gives 100, or
    // 10000 for an adaptive method. rosterEntries() must list the methods in the roster's order.
    return rosterEntries()[part].stepping == Stepping::adaptive ? 100 * steps : steps;
}

void Test::runPart(std::size_t part, bool buffered)
{
    Integrator& method = *roster[part];
    // The report mode is set before the run, so that it holds for the run's messages.
    method.reports = buffered ? Integrator::Reports::buffered : Integrator::Reports::toStandardError;
    method.run(&problem);
}

std::string Test::partReports(std::size_t part) const
{
    return roster[part]->bufferedReports;
}

bool Test::finish(Console& console)
{
    const std::string scriptName = writePlotScript(problem, roster);
    const std::string name = problem.name();
    // These names must match the script's two "set output" lines, values first: drawn[0] and
    // drawn[1] are read in that order below.
    const std::string charts[2] = {"plot-" + name + ".png", "plot-" + name + "-err.png"};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console);
    console.output(summaryTable(problem, roster, {outcome.drawn[0], outcome.drawn[1]}));
    // The methods are done with: release them (and their memory) now.
    for (auto& integrator : roster) {
        // The pointers are null from here on, so no part may be run or read after finish.
        integrator.reset();
    }
    return outcome.complete();
}
