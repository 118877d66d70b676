#include "comparison/test.hpp"

#include "charts/gnuplot.hpp"
#include "comparison/plot_script.hpp"
#include "comparison/summary.hpp"

#include <vector>

Test::Test(const ProblemCase& problemCase) : Test(problemCase, selectMethods({}), ChartStyle::plain) {}

Test::Test(const ProblemCase& problemCase, std::vector<const RosterEntry*> chosen, ChartStyle style,
           const Tolerances& tolerances)
    : problemCase(problemCase), entries(std::move(chosen)), style(style), roster(makeRoster(entries, tolerances))
{
}

double Test::partCost(std::size_t part) const
{
    // An adaptive method may take many sub-steps per step.
    const double steps = (problem().tn() - problem().t0()) / problem().dt();
    return entries[part]->stepping == Stepping::adaptive ? 100 * steps : steps;
}

void Test::runPart(std::size_t part, bool buffered)
{
    Integrator& method = *roster[part];
    method.reports = buffered ? Integrator::Reports::buffered : Integrator::Reports::toStandardError;
    method.run(&problem());
}

std::vector<std::string> Test::outputNames() const
{
    const std::string name = problem().name();
    std::vector<std::string> names;
    for (const auto& method : roster) {
        names.push_back(valueLogFile(method->logName(), name));
        names.push_back(errorLogFile(method->logName(), name));
    }
    const ComparisonFiles files = comparisonFiles(name);
    names.insert(names.end(), {files.script, files.valueChart, files.errorChart});
    return names;
}

std::string Test::partReports(std::size_t part) const
{
    return roster[part]->bufferedReports;
}

bool Test::finish(Console& console)
{
    std::string scriptName;
    if (style == ChartStyle::plain) {
        scriptName = writePlotScript(problem(), roster);
    } else {
        std::vector<std::size_t> rosterIndices;
        for (const RosterEntry* entry : entries) {
            rosterIndices.push_back(static_cast<std::size_t>(entry - rosterEntries().data()));
        }
        scriptName = writeReadablePlotScript(problem(), roster, rosterIndices);
    }
    const ComparisonFiles files = comparisonFiles(problem().name());
    const std::vector<std::string> charts = {files.valueChart, files.errorChart};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console.isBuffered());
    for (const Printed& piece : outcome.report()) {
        console.write(piece.onError, piece.text);
    }
    console.output(summaryTable(problem(), roster, {outcome.drawn[0], outcome.drawn[1]},
                                problemCase.truthAsReference.get(), style == ChartStyle::readable));
    // The methods are done with: release them (and their memory) now.
    for (auto& integrator : roster) {
        integrator.reset();
    }
    return outcome.complete();
}
