/*
 * Runs the chosen methods on one problem, a part for each entry, then turns the finished runs into
 * a plot script, charts and a table. The entries, steppers, runs, reports and ranges are parallel
 * vectors that share the part as index. runPart fills the slots of its part, and referenceRanges
 * if it is the reference; finish reads them all, so it has to come after the parts. finish also
 * releases the steppers, which runPart and outputNames dereference, so neither may be called after
 * it.
 */
#include "comparison/test.hpp"

#include "charts/gnuplot.hpp"
#include "comparison/plot_script.hpp"
#include "base/number_text.hpp"
#include "comparison/summary.hpp"
#include "integration/driver.hpp"
#include "integration/run_logs.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A run that ends this close to the values given at t_end (in the problem's
// error measure) followed the solution closely enough to set the value axes.
constexpr double trustedEndError = 0.1;

} // namespace

Test::Test(const ProblemCase& problemCase) : Test(problemCase, selectMethods({}), ChartStyle::plain) {}

// Members are initialised in the order of their declaration, whatever the order here: entries and
// tolerances must be declared before roster, and roster before the vectors sized by it. roster
// reads entries because chosen has been moved from.
Test::Test(const ProblemCase& problemCase, std::vector<const RosterEntry*> chosen, ChartStyle style,
           const Tolerances& tolerances)
    : problemCase(problemCase), entries(std::move(chosen)), style(style), tolerances(tolerances),
      roster(makeRoster(entries, tolerances)),
      runs(roster.size()), reports(roster.size()),
      runRanges(roster.size(), ValueRanges(problemCase.problem->dimension()))
{
}

// Counts steps of dt over the interval, weighted by 100 for adaptive methods: from 0 to 10 with dt
// = 0.1, a fixed-step method gets 100 and an adaptive one 10000.
double Test::partCost(std::size_t part) const
{
    // An adaptive method may take many sub-steps per step.
    const double steps = (problem().tn() - problem().t0()) / problem().dt();
    return entries[part]->stepping() == Stepping::adaptive ? 100 * steps : steps;
}

void Test::runPart(std::size_t part, bool buffered)
{
    Stepper& stepper = *roster[part];
    MethodRun& run = runs[part];
    // The name is set first, as both log names are built from it.
    run.name = stepper.name();
    run.capabilities = stepper.capabilities();
    run.valueLog = valueLogFile(run.name, problem().name());
    run.errorLog = errorLogFile(run.name, problem().name());
    reports[part] = StepReports(buffered ? StepReports::Destination::buffer : StepReports::Destination::standardError);
    // The meter and drive both write into run.summary, which lives in runs, so that vector must
    // not be resized during a run. The log writer takes the meter and is therefore declared after
    // it.
    ErrorMeter meter(problem(), run.summary);
    LogWriter logs(problem(), run.name, meter);
    // A system's value panels span the reference's values, variable by variable.
    const bool reference = entries[part]->stepping() == Stepping::reference;
    if (reference && problem().isSystem()) {
        referenceRanges = ValueRanges(problem().dimension());
    }
    // Dereferencing referenceRanges relies on the block above: this observer joins the list for
    // systems alone, and there the reference has just been given fresh ranges.
    ObserverFunction ranges([this, part, reference](double, const State& x) {
        runRanges[part].include(x);
        if (reference) {
            referenceRanges->include(x);
        }
    });
    std::vector<RunObserver*> observers = {&meter, &logs};
    if (problem().isSystem()) {
        observers.push_back(&ranges);
    }
    FinalState end = drive(stepper, problem(), run.summary, observers, &reports[part]);
    // The logs are closed before the part ends, so that they are complete when the charts are
    // drawn from them.
    logs.close();
    run.t = end.t;
    run.x = std::move(end.x);
}

std::optional<ValueRanges> Test::trustedRanges() const
{
    // Without values at t_end nothing tells a run that diverged quietly from
    // one that did not: gnuplot's own ranges then.
    if (!problemCase.endReference) {
        return std::nullopt;
    }
    std::optional<ValueRanges> ranges;
    for (std::size_t part = 0; part < runs.size(); ++part) {
        const MethodRun& method = runs[part];
        // The negated comparison also turns away a NaN error, which "> trustedEndError" would let
        // through. An error of 0.05 passes and 0.2 does not. The time must equal the end exactly,
        // since the given values hold there.
        if (method.summary.stop || method.summary.steps == 0 || method.t != problem().tn() ||
            !(stateError(method.x, *problemCase.endReference, problem().errorMeasure()) <= trustedEndError)) {
            continue;
        }
        if (!ranges) {
            ranges = ValueRanges(problem().dimension());
            ranges->source = "the runs that end within " + numberText(trustedEndError) + " of the values given at t_end";
        }
        // Including both corners merges the ranges: runs spanning -1 to 2 and 0 to 3 give -1 to 3.
        ranges->include(runRanges[part].lowest);
        ranges->include(runRanges[part].highest);
    }
    return ranges;
}

std::vector<std::string> Test::outputNames() const
{
    const std::string name = problem().name();
    std::vector<std::string> names;
    for (const auto& method : roster) {
        names.push_back(valueLogFile(method->name(), name));
        names.push_back(errorLogFile(method->name(), name));
    }
    names.push_back(comparisonFiles(name).script);
    for (const std::string& chart : comparisonCharts(problem())) {
        names.push_back(chart);
    }
    return names;
}

std::string Test::partReports(std::size_t part) const
{
    return reports[part].buffered();
}

bool Test::finish(Console& console)
{
    std::vector<std::size_t> rosterIndices;
    for (const RosterEntry* entry : entries) {
        // The distance from the start of the full roster is the index, so the entries must point
        // into that array and not to copies.
        rosterIndices.push_back(static_cast<std::size_t>(entry - rosterEntries().data()));
    }
    std::string scriptName;
    // The plain script is the built-ins' fixed one, of one variable: a
    // system's charts are always the readable ones.
    if (problem().isSystem()) {
        // A reference that ends early (a truth with no value there) spans too little.
        const bool spans = referenceRanges && !runs.empty() && !runs.front().summary.stop;
        // The reference's ranges come first, then those of the trusted runs, then none. The test
        // of runs.front() counts on the reference being the first entry.
        const std::optional<ValueRanges> trusted = spans ? std::nullopt : trustedRanges();
        const ValueRanges* ranges = spans ? &*referenceRanges : trusted ? &*trusted : nullptr;
        scriptName = writeSystemPlotScript(problem(), runs, rosterIndices, ranges,
                                           problemCase.phase.value_or(std::array<std::size_t, 2>{0, 1}),
                                           problemCase.logTime);
    } else if (style == ChartStyle::plain) {
        scriptName = writePlotScript(problem(), runs);
    } else {
        scriptName = writeReadablePlotScript(problem(), runs, rosterIndices);
    }
    const std::vector<std::string> charts = comparisonCharts(problem());
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console.isBuffered());
    for (const Printed& piece : outcome.report()) {
        console.write(piece.onError, piece.text);
    }
    // The flags follow the order of comparisonCharts; without a third chart, phase is false.
    const ChartsDrawn drawn{outcome.drawn[0], outcome.drawn[1], outcome.drawn.size() > 2 && outcome.drawn[2]};
    ComparisonResult result = compareRuns(problem(), runs, problemCase.truthAsReference.get(),
                                          problemCase.endReference ? &*problemCase.endReference : nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->production()) {
            result.runs[i].rtol = tolerances.relative;
            result.runs[i].atol = tolerances.absolute;
        }
    }
    console.output(summaryTable(result, drawn, style == ChartStyle::readable));
    // Moved only after the table has been printed from it.
    finished = std::move(result);
    // The methods are done with: release them (and their memory) now.
    for (auto& stepper : roster) {
        stepper.reset();
    }
    return outcome.complete();
}
