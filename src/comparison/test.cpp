#include "comparison/test.hpp"

#include "charts/gnuplot.hpp"
#include "comparison/plot_script.hpp"
#include "comparison/summary.hpp"

Test::Test(const Problem& problem) : problem(problem), roster(makeRoster()) {}

double Test::partCost(std::size_t part) const
{
    // An adaptive method may take many sub-steps per step.
    const double steps = (problem.tn() - problem.t0()) / problem.dt();
    return rosterEntries()[part].stepping == Stepping::adaptive ? 100 * steps : steps;
}

void Test::runPart(std::size_t part, bool buffered)
{
    Integrator& method = *roster[part];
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
    const std::string charts[2] = {"plot-" + name + ".png", "plot-" + name + "-err.png"};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console.isBuffered());
    for (const Printed& piece : outcome.report()) {
        console.write(piece.onError, piece.text);
    }
    console.output(summaryTable(problem, roster, {outcome.drawn[0], outcome.drawn[1]}));
    // The methods are done with: release them (and their memory) now.
    for (auto& integrator : roster) {
        integrator.reset();
    }
    return outcome.complete();
}
