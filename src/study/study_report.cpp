/*
 * Writes the plain-text section that standard output shows for one problem: a heading, a table
 * with a row per method, the cheapest runs, and wrapped notes. studyReport drives it, reading the
 * finished study without changing it, and the helpers above it each turn part of the study into a
 * phrase, a table or a note, mostly returning an empty string or nullopt when there is nothing to
 * say. The code takes each method's runs as ordered from coarsest to finest, or loosest to
 * tightest tolerance, and needs at least one run per method.
 */
#include "study/study_output.hpp"

#include "base/number_text.hpp"
#include "base/wrapped_text.hpp"
#include "truth/numerical_truth.hpp"
#include "study/observed_order.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <limits>
#include <sstream>

namespace {


// How a run is told from the method's others: "h = 0.25", "rtol 0.001" or
// "tolerance 1e-09", the number as number writes it.
std::string runSetting(const MethodStudy& method, const StudyRun& run, std::string (*number)(double))
{
    return !run.tolerance       ? "h = " + number(run.h)
           : method.production ? "rtol " + number(*run.tolerance)
                               : "tolerance " + number(*run.tolerance);
}

// What a run's tolerance allows a step's error to be: rtol times the
// solution's largest size (at least 1), and at least atol.
double allowedError(const ProblemStudy& study, const StudyRun& run)
{
    // Both branches dereference run.tolerance, so callers must check that it is set first. The
    // result is the yardstick for the blind-estimate and missed-tolerance notes in studyReport.
    if (study.relative()) {
        // Relative to each variable already: rtol, plus atol relative to the
        // smallest variable (Robertson's y2, about 1e-13, is held by atol alone).
        return run.absoluteTolerance ? *run.tolerance + *run.absoluteTolerance / study.smallestSize
                                     : *run.tolerance / study.smallestSize;
    }
    // With rtol 1e-3, atol 1e-3 and a solution of size 50 this gives 0.05; with size 0.1 the floor
    // of 1 applies and it gives 1e-3. A missing atol counts as 0 and so never raises the result.
    return std::max(*run.tolerance * std::max(1.0, study.solutionSize), run.absoluteTolerance.value_or(0.0));
}

// The runs of a method that match, as "its runs at k = 0, 1" (or "at rtol
// 0.01, ...", "at tolerances 1, 0.1"), or "all its 11 runs (k = 0 to 10)";
// empty if none.
template <class Predicate>
std::string runsWhere(const MethodStudy& method, Predicate matches)
{
    std::string list;
    std::size_t count = 0;
    // A run is labelled by its tolerance if it has one, otherwise by its position k, which is the
    // number of times dt was halved in a fixed-step sweep.
    const auto runText = [&](std::size_t k) {
        const StudyRun& run = method.runs[k];
        return run.tolerance ? numberText(*run.tolerance) : std::to_string(k);
    };
    for (std::size_t k = 0; k < method.runs.size(); ++k) {
        if (matches(method.runs[k])) {
            list += (list.empty() ? "" : ", ") + runText(k);
            ++count;
        }
    }
    // Callers test the returned string for emptiness to decide whether a note is needed, so no
    // match must not produce any wording.
    if (list.empty()) {
        return list;
    }
    // The unit is chosen from the method while each label is chosen from its run, so the two agree
    // only if an adaptive method's runs carry tolerances and a fixed method's do not.
    const std::string kind =
        method.stepping != Stepping::adaptive ? "k = " : method.production ? "rtol " : "tolerances ";
    // Forty-one tolerances in a row say less than "all of them".
    if (count == method.runs.size() && count > 2) {
        // Here count equals the number of runs, so count - 1 is the last position. With 11
        // matching fixed-step runs the text ends "(k = 0 to 10)"; a method with two runs, both
        // matching, is still listed as "its runs at k = 0, 1".
        return "all its " + std::to_string(count) + " runs (" + kind + runText(0) + " to " + runText(count - 1) + ")";
    }
    return "its runs at " + kind + list;
}

// The finest run's error, or why it has none.
std::string finestErrorText(const MethodStudy& method)
{
    // back() needs a non-empty list of runs. The stop is tested first, so a run that ended early
    // shows the name of its stop and not "unmeasured". studyReport calls this both to size the
    // column and to fill it, which keeps the two in agreement.
    const StudyRun& finest = method.runs.back();
    if (finest.stop) {
        return std::string(finest.stop->name());
    }
    if (finest.belowTruth || finest.noStateMeasured) {
        return "unmeasured";
    }
    return scientificText(finest.error);
}

// The cheapest run to each error: lines of a table, with its heading; none
// where no run reaches 1e-1.
std::string cheapestTable(const ProblemStudy& study)
{
    // 6 is the length of the heading "method", the least the column can be; longer method names
    // widen it for the heading and the rows alike.
    std::size_t nameWidth = 6;
    for (const MethodStudy& method : study.methods) {
        nameWidth = std::max(nameWidth, method.name.size());
    }
    std::string table;
    for (const CheapestRun& cheapest : study.cheapest) {
        // CheapestRun holds positions, not pointers, so the methods and runs must still be in the
        // order they had when study.cheapest was filled.
        const MethodStudy& method = study.methods[cheapest.method];
        const StudyRun& run = method.runs[cheapest.run];
        table += fmt::format("  below 1e-{:02d}  {:<{}} {:>9}  {}\n", cheapest.decade, method.name, nameWidth,
                             run.fEvaluations, runSetting(method, run, numberText));
    }
    if (table.empty()) {
        return table;
    }
    // The heading is put in front afterwards, so that an empty table has none. Its first column is
    // 11 wide because "below 1e-03" has 11 characters; changing the row's format means changing
    // this width too.
    return fmt::format("  the run with the fewest evaluations of f to reach each error:\n"
                       "  {:<11}  {:<{}} {:>9}  {}\n",
                       "error", "method", nameWidth, "f evals", "at") +
           table;
}

// An explicit code's work where its step is held by accuracy grows as its
// tolerance tightens, like tol^(-1/(order + 1)); where it grows less than
// this fraction of that, its step is held by something else: stability.
constexpr double heldWorkFraction = 0.5;
// The tolerances must span this many decades for the growth to tell, and
// the error fall at least this many times over them.
constexpr double heldDecades = 4;
constexpr double heldErrorFall = 100;

// The measured run of these methods with the fewest evaluations of f whose
// error is below bound; nothing where none reaches it.
template <class Chosen>
std::optional<std::pair<const MethodStudy*, const StudyRun*>> cheapestBelow(const ProblemStudy& study, double bound,
                                                                           Chosen chosen)
{
    // The pointers in the result point into study, so they hold only while study lives and its
    // vectors are not changed.
    std::optional<std::pair<const MethodStudy*, const StudyRun*>> best;
    for (const MethodStudy& method : study.methods) {
        if (!chosen(method)) {
            continue;
        }
        for (const StudyRun& run : method.runs) {
            // The comparison with the best so far is strict, so on equal work the earlier method,
            // and within it the earlier run, is kept. Runs that never evaluate f are passed over:
            // they would win at every bound and leave nothing to compare.
            if (run.measured() && run.error < bound && run.fEvaluations > 0 &&
                (!best || run.fEvaluations < best->second->fEvaluations)) {
                best.emplace(&method, &run);
            }
        }
    }
    return best;
}

// Whether an explicit production code's work stays flat while its
// tolerance tightens and its error falls (an error that does not fall is an
// estimate blind to it, a flat work with no error an exact run): its runs
// at its loosest and tightest tolerances.
std::optional<std::pair<const StudyRun*, const StudyRun*>> heldByStability(const MethodStudy& method)
{
    // Only explicit production codes with a known order qualify. The test on expectedOrder also
    // keeps the exponent 1 / (order + 1) below meaningful, and stabilityNote relies on it when it
    // computes the same figure again.
    if (!method.production || method.stiff || method.expectedOrder <= 0 || method.exact()) {
        return std::nullopt;
    }
    const StudyRun* loosest = nullptr;
    const StudyRun* tightest = nullptr;
    // The first usable run is taken as the loosest and the last as the tightest; tolerances are
    // not compared, so the result depends on the runs being stored from loose to tight.
    for (const StudyRun& run : method.runs) {
        if (run.measured() && run.tolerance && run.fEvaluations > 0) {
            loosest = loosest == nullptr ? &run : loosest;
            tightest = &run;
        }
    }
    // If loosest is set, so is tightest. A single usable run is both, and a positive tolerance
    // times 1e4 is not at most itself, so it is turned away here. The conditions are written as
    // negated comparisons so that a NaN also leads to nullopt.
    if (loosest == nullptr || !(*tightest->tolerance * std::pow(10.0, heldDecades) <= *loosest->tolerance) ||
        !(tightest->error * heldErrorFall < loosest->error)) {
        return std::nullopt;
    }
    const double growth = static_cast<double>(tightest->fEvaluations) / static_cast<double>(loosest->fEvaluations);
    // For order 5 from rtol 1e-2 to 1e-12 the ratio is 1e10, and 1e10^(1/6) is about 46. With
    // heldWorkFraction 0.5 the code counts as held when its evaluations grow by less than about 23
    // times.
    const double accuracyGrowth = std::pow(*loosest->tolerance / *tightest->tolerance, 1.0 / (method.expectedOrder + 1));
    if (!(growth < heldWorkFraction * accuracyGrowth)) {
        return std::nullopt;
    }
    return std::pair{loosest, tightest};
}

// Where explicit codes' work stays flat while their tolerance tightens: a
// note that their step is held by stability, and which code made for stiff
// problems is cheapest at each error.
std::optional<std::string> stabilityNote(const ProblemStudy& study)
{
    // names and figures are filled together, one entry per held method. names later also serves to
    // pick those same methods out again when they are set against the stiff codes.
    std::vector<std::string> names;
    std::string figures;
    for (const MethodStudy& method : study.methods) {
        if (const auto held = heldByStability(method)) {
            const auto [loosest, tightest] = *held;
            names.push_back(method.name);
            // The last figure is the growth that heldByStability compared with, recomputed from
            // the same two runs: about 46 for order 5 over ten decades. It must follow the same
            // formula, or the note would give a reason other than the one that triggered it.
            figures += fmt::format("{}{}: {} f evaluations at rtol {}, {} at {}, where accuracy alone would ask "
                                   "about {:.0f} times as many",
                                   figures.empty() ? "" : "; ", method.name, loosest->fEvaluations,
                                   numberText(*loosest->tolerance), tightest->fEvaluations,
                                   numberText(*tightest->tolerance),
                                   std::pow(*loosest->tolerance / *tightest->tolerance,
                                            1.0 / (method.expectedOrder + 1)));
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    std::string who = names.front();
    // Joins the names as in a sentence: for three names, i = 1 adds ", " and i = 2, the last, adds
    // " and ", giving "a, b and c".
    for (std::size_t i = 1; i < names.size(); ++i) {
        who += (i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    std::string note = who + (names.size() > 1 ? " spend" : " spends") +
                       " nearly the same work whatever the tolerance (" + figures +
                       "): the step is held by stability, not accuracy, so the problem is stiff for " +
                       (names.size() > 1 ? "them" : "it");

    // The cheapest stiff code per error, consecutive errors with the same code as one range.
    const auto stiff = [](const MethodStudy& method) { return method.stiff; };
    std::string cheapest;
    const MethodStudy* current = nullptr;
    int first = 0;
    long fewest = 0;
    long most = 0;
    // Writes out the range that is open, from first to last; with no range open it does nothing,
    // so it can be called before the first code is known. It reads current, first, fewest and most
    // by reference, so it must run before they are overwritten for the next range.
    const auto close = [&](int last) {
        if (current != nullptr) {
            cheapest += fmt::format("{}{} below {}{} ({}{} f evaluations)", cheapest.empty() ? "" : ", ",
                                    current->name, fmt::format("1e-{:02d}", first),
                                    last > first ? fmt::format(" to 1e-{:02d}", last) : "", fewest,
                                    most > fewest ? fmt::format(" to {}", most) : "");
        }
    };
    // k is declared outside the loop because the closing call after it needs the value at which
    // the loop ended.
    int k = 1;
    for (; k <= cheapestDecades; ++k) {
        const auto best = cheapestBelow(study, std::pow(10.0, -k), stiff);
        // Where no stiff code gets below 10^-k, none gets below a tighter bound either, so the
        // search can end here.
        if (!best) {
            break;
        }
        // A change of code closes the old range one decade back. If A is cheapest for k = 1 to 3,
        // B for 4 to 6 and nothing reaches 7, close(3) writes A as "1e-01 to 1e-03" and the call
        // after the loop, close(6), writes B as "1e-04 to 1e-06".
        if (best->first != current) {
            close(k - 1);
            current = best->first;
            first = k;
            fewest = best->second->fEvaluations;
        }
        // A tighter bound leaves fewer runs to choose from, so the least work cannot fall as k
        // grows. The first count in a range is therefore its smallest and the latest its largest,
        // with no need for min and max.
        most = best->second->fEvaluations;
    }
    close(k - 1);
    // This happens only if the loop ended at k = 1. The note then says so and returns, since the
    // comparison below needs a stiff code that reached some bound.
    if (cheapest.empty()) {
        return note + "; no code made for stiff problems reached an error below 1e-1 here";
    }
    note += "; of the codes made for stiff problems the cheapest at each error is " + cheapest;
    // Both kinds at the tightest error the held codes reach.
    const auto isHeld = [&](const MethodStudy& method) {
        // Methods are matched by name, so names must be unique within a study.
        return std::find(names.begin(), names.end(), method.name) != names.end();
    };
    // Counts down from the tightest bound and stops at the first one that both kinds reach, so at
    // most one comparison is added. If a held code gets to 1e-6 and a stiff one to 1e-9, decade 6
    // is the one used. With no common decade the note ends without a comparison.
    for (int decade = cheapestDecades; decade >= 1; --decade) {
        const double bound = std::pow(10.0, -decade);
        const auto explicitBest = cheapestBelow(study, bound, isHeld);
        const auto stiffBest = cheapestBelow(study, bound, stiff);
        if (explicitBest && stiffBest) {
            note += fmt::format("; below 1e-{:02d} {} takes {} f evaluations where {} takes {}", decade,
                                stiffBest->first->name, stiffBest->second->fEvaluations, explicitBest->first->name,
                                explicitBest->second->fEvaluations);
            break;
        }
    }
    return note;
}

} // namespace

// The heading and the rows go straight to the stream, while the remarks are collected in notes
// along the way and written last, after the cheapest table. The order of the push_back calls is
// therefore the order the reader sees.
std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts)
{
    std::ostringstream out;
    const std::string start = timeText(study.t0);
    const std::string end = timeText(study.tn);
    if (study.variables.size() > 1) {
        // A large system names the variables it shows, and how many it has.
        std::vector<std::size_t> shown = study.shown;
        // An empty study.shown means that all variables are listed. The condition tests
        // study.shown and not the local copy, which grows inside the loop and would end it after
        // one step.
        for (std::size_t i = 0; study.shown.empty() && i < study.variables.size(); ++i) {
            shown.push_back(i);
        }
        std::string names;
        std::string values;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            // shown holds positions that must be valid in both study.variables and study.start, so
            // that each name stands opposite its own start value.
            names += (k == 0 ? "" : ", ") + study.variables[shown[k]];
            values += (k == 0 ? "" : ", ") + numberText(study.start[shown[k]]);
        }
        out << study.name << ": "
            << (study.shown.empty() ? "" : std::to_string(study.variables.size()) + " variables, ") << "(" << names
            << ")(" << start << ") = (" << values << ")";
    } else {
        out << study.name << ": x(" << start << ") = " << numberText(study.x0);
    }
    out << ", t from " << start << " to " << end << ", runs at h = dt/2^k for dt = " << numberText(study.dt) << " and k = 0 to " << studyRefinements << "\n";
    const StudyFiles files = studyFiles(study.name);
    out << "  charts " << (charts.convergence ? files.convergenceChart : "convergence chart missing") << ", "
        << (charts.work ? files.workChart : "work chart missing") << ", ";
    // The time chart is mentioned only for a timed study, so charts.time has no effect otherwise
    // and an untimed study does not report that chart as missing.
    if (study.timed) {
        out << (charts.time ? files.timeChart : "time chart missing") << ", ";
    }
    out << (charts.tolerance ? files.toleranceChart : "tolerance chart missing") << "; every run in " << files.table;
    out << (study.timed ? " (with its time in " + files.timeTable + ")\n" : std::string(" (runs not timed)\n"));

    std::size_t nameWidth = 6;
    std::size_t errorWidth = 9;
    // Widths have to be settled before the first row is written, so this pass visits every method
    // ahead of the one that prints. The error column can hold the name of a stop, which may be
    // longer than a number.
    for (const MethodStudy& method : study.methods) {
        nameWidth = std::max(nameWidth, method.name.size());
        errorWidth = std::max(errorWidth, finestErrorText(method).size());
    }
    // All cells arrive as text, so the heading and the data share one format and stay aligned. The
    // two widths are captured by reference.
    const auto row = [&](const std::string& method, const std::string& expected, const std::string& observed,
                         const std::string& fitted, const std::string& finestRun, const std::string& error,
                         const std::string& fEvaluations, const std::string& unsolved) {
        out << fmt::format("  {:<{}} {:>8} {:>8} {:>8}  {:<20} {:>{}} {:>10} {:>9}\n", method, nameWidth, expected,
                           observed, fitted, finestRun, error, errorWidth, fEvaluations, unsolved);
    };
    row("method", "expected", "observed", "fitted k", "finest run", "error", "f evals", "unsolved");

    // Decides between two wordings: one closing note if every method is exact, or a note for each
    // exact method when only some are.
    const bool allExact = std::all_of(study.methods.begin(), study.methods.end(),
                                      [](const MethodStudy& method) { return method.exact(); });
    std::vector<std::string> notes;
    notes.push_back(study.truth);
    if (study.truthError && !study.endOnly) {
        // Infinity stands for no error found yet and goes through the same drawableOnLogAxis test
        // as the errors themselves before it is used.
        double smallest = std::numeric_limits<double>::infinity();
        for (const MethodStudy& method : study.methods) {
            for (const StudyRun& run : method.runs) {
                if (run.measured() && drawableOnLogAxis(run.error)) {
                    smallest = std::min(smallest, run.error);
                }
            }
        }
        // The estimate must be positive because it is divided by. A smallest error of 2e-10
        // against an estimate of 1e-12 is reported as 200 times that estimate, which tells how far
        // the measurements stay above the uncertainty of the truth.
        if (drawableOnLogAxis(smallest) && *study.truthError > 0) {
            notes.push_back("the smallest error measured, " + scientificText(smallest) + ", is " +
                            scientificText(smallest / *study.truthError) + " times that estimate");
        }
    }
    for (const MethodStudy& method : study.methods) {
        const StudyRun& finest = method.runs.back();
        std::string observed = "-";
        std::string fitted = "-";
        // Exactness is tested before the slope, so an exact method shows "exact" and no fitted
        // range. A method with neither keeps the dashes.
        if (method.exact()) {
            observed = "exact";
        } else if (method.order.slope) {
            observed = fmt::format("{:.2f}", *method.order.slope);
            fitted = std::to_string(method.order.first) + "-" + std::to_string(method.order.last);
        }
        // This column sums over all runs, unlike the error and the evaluations beside it, which
        // belong to the finest run alone. A method that solves no step equations gets a dash in
        // place of a 0.
        long unsolved = 0;
        for (const StudyRun& run : method.runs) {
            unsolved += run.unsolvedSteps;
        }
        row(method.name, method.expectedOrder > 0 ? std::to_string(method.expectedOrder) : "-", observed, fitted,
            runSetting(method, finest, roundTripText), finestErrorText(method),
            std::to_string(finest.fEvaluations), method.solvesStepEquations ? std::to_string(unsolved) : "-");

        struct Stop {
            EarlyStop::Kind kind;
            const char* what;
            std::string why;
        };
        // Each kind of stop is looked for separately, so a method whose runs ended in different
        // ways gets one note per kind. A kind that is not in this list would give no note, so a
        // new value of EarlyStop::Kind needs an entry here.
        for (const Stop& stop :
             {Stop{EarlyStop::Kind::blewUp, "blew up", "a state became infinite or not a number"},
              Stop{EarlyStop::Kind::stalled, "made no progress", "a step did not advance t"},
              Stop{EarlyStop::Kind::tooManySteps, "took too many steps",
                   numberText(stepsPerStepLimit) + " times as many as steps of dt would take"},
              Stop{EarlyStop::Kind::derivativeNotFinite, "stopped",
                   "it met a df/dx or df/dt that is not finite, and its step needs them"},
              Stop{EarlyStop::Kind::gaveUp, "gave up", "the code itself gave up; its reason is in the table's note"}}) {
            const std::string runs =
                runsWhere(method, [&](const StudyRun& run) { return run.stop && run.stop->kind == stop.kind; });
            if (!runs.empty()) {
                notes.push_back(method.name + " " + stop.what + " before t = " + timeText(study.tn) + " (" + stop.why +
                                ") in " + runs + ": they are left out of the fit and the charts");
            }
        }
        const std::string empty = runsWhere(method, [](const StudyRun& run) { return run.noStateMeasured; });
        if (!empty.empty()) {
            // Errors can be measured only up to the earlier of the two times: with an end at 10
            // and a truth that reaches 8, the note names 8.
            notes.push_back(method.name + ": in " + empty + " no state after the first lies at or before t = " +
                            roundTripText(std::min(study.tn, study.truthReach)) +
                            ", so no error is measured: they are left out of the fit and the charts");
        }
        const std::string unmeasured = runsWhere(method, [](const StudyRun& run) { return run.belowTruth; });
        if (!unmeasured.empty()) {
            notes.push_back(method.name + ": in " + unmeasured + " the error lies below " +
                            numberText(NumericalTruth::resolution) + " times x_true's estimated error, too small to be "
                            "measured: they are left out of the fit and the charts");
        }

        const auto zeroErrors = std::count_if(method.runs.begin(), method.runs.end(),
                                              [](const StudyRun& run) { return run.error == 0; });
        // Zero evaluations have no place on a log axis, just as zero errors do not. cheapestBelow
        // skips such runs as well.
        const auto noWork = std::count_if(method.runs.begin(), method.runs.end(),
                                          [](const StudyRun& run) { return run.fEvaluations == 0; });
        if (zeroErrors > 0 && !method.exact()) {
            notes.push_back(method.name + ": " + std::to_string(zeroErrors) +
                            " of its runs have error 0, which the charts' log axes cannot show");
        }
        if (noWork > 0) {
            notes.push_back(method.name + ": " + std::to_string(noWork) +
                            " of its runs evaluate f not once (the problem solves the steps in closed form), so "
                            "the work chart's log axis cannot show them");
        }
        const auto measured = std::count_if(method.runs.begin(), method.runs.end(),
                                            [](const StudyRun& run) { return run.measured(); });
        // Only fixed-step methods are expected to have an order against h. The wording depends on
        // the count because a slope needs two points: with fewer than two measured runs that is
        // the reason, otherwise the errors themselves did not behave.
        if (method.stepping == Stepping::fixed && !method.exact() && !method.order.slope) {
            notes.push_back(method.name + (measured < 2 ? ": fewer than two of its runs have a measured error"
                                                        : ": no two consecutive measured runs lie above rounding "
                                                          "with an error falling at one order") +
                            ", so no order is fitted");
        }
        // last == first + 1 means that the fit rests on exactly two runs, such as k = 8 and 9. The
        // allowed deviation is relative to the expected order, so a method of order 4 may be off
        // by four times as much as one of order 1 before the note appears.
        if (method.order.slope && method.order.last == method.order.first + 1 && method.expectedOrder > 0 &&
            std::fabs(*method.order.slope - method.expectedOrder) > orderSpread * method.expectedOrder) {
            // Two runs always give a slope; only more of them show it settled.
            notes.push_back(method.name + ": its observed order " + fmt::format("{:.2f}", *method.order.slope) +
                            " rests on two runs only (k = " + std::to_string(method.order.first) + "-" +
                            std::to_string(method.order.last) + "), where its error may not yet fall at its order " +
                            std::to_string(method.expectedOrder) + "; finer steps would tell");
        }
        if (method.stepping == Stepping::adaptive && !method.production && !method.exact()) {
            notes.push_back(method.name + " runs at the problem's step with tolerances 1 to 1e-" +
                            std::to_string(studyToleranceExponents) +
                            "; it has no order against h: compare it in the work chart");
        }
        // Set when the note on a blind error estimate is given, so that the check on missed
        // tolerances below does not report the same trouble a second time.
        bool blind = false;
        if (method.stepping == Stepping::adaptive && !method.exact()) {
            // A tolerance that does not move the error: the method's error
            // estimate is blind to this problem's error (Fehlberg 7(8)'s on a
            // quadrature is exactly zero), which the table's row cannot say.
            const StudyRun* loosest = nullptr;
            const StudyRun* tightest = nullptr;
            for (const StudyRun& run : method.runs) {
                if (run.measured() && run.tolerance) {
                    loosest = loosest == nullptr ? &run : loosest;
                    tightest = &run;
                }
            }
            // If no run qualifies both pointers are null, and if one does they are equal; either
            // way this first test stops before anything is dereferenced.
            if (tightest != loosest && tightest->error >= loosest->error / 10) {
                // A flat error matters only if it is far above the tolerance. With errors 2e-3 and
                // then 5e-4, the fall is less than tenfold; if the tightest run allows 1e-12, then
                // 5e-4 is well over 1000 times that and the note is given. An error that is flat
                // but near its allowance is left alone.
                if (tightest->error > 1000 * allowedError(study, *tightest)) {
                    const std::string kind = method.production ? "rtol " : "tolerance ";
                    notes.push_back(method.name + ": its error falls less than tenfold from " + kind +
                                    numberText(*loosest->tolerance) + " (" + scientificText(loosest->error) +
                                    ") to " + numberText(*tightest->tolerance) + " (" +
                                    scientificText(tightest->error) + "; " + files.toleranceChart +
                                    "): its error estimate does not see this problem's error, so the tolerance "
                                    "does not control it here");
                    blind = true;
                }
            }
        }
        if (method.production && !blind) {
            // A tolerance missed by far at most tolerances. A global error
            // sums the steps' errors and may pass the tolerance; past 100
            // times in half the runs, on the built-ins and examples, only
            // bulirsch-stoer on the stiff one (37 of 41; next comes
            // cash-karp54 on exp, 18 of 41).
            long over = 0;
            long swept = 0;
            double worst = 0;
            for (const StudyRun& run : method.runs) {
                if (run.measured() && run.tolerance) {
                    // over counts runs beyond 100 times their own allowance and worst keeps the
                    // largest such ratio. Every run is judged against its own tolerance, so loose
                    // and tight runs weigh the same.
                    const double allowed = allowedError(study, run);
                    ++swept;
                    if (run.error > 100 * allowed) {
                        ++over;
                        worst = std::max(worst, run.error / allowed);
                    }
                }
            }
            // Doubling over keeps the test for half in whole numbers: of 41 runs, 21 are enough
            // (42 >= 41) and 20 are not (40 < 41). Without swept > 0 a method with no measured run
            // would pass as 0 >= 0.
            if (swept > 0 && 2 * over >= swept) {
                notes.push_back(method.name + ": in " + std::to_string(over) + " of its " + std::to_string(swept) +
                                " measured runs its error exceeds 100 times what its tolerance allows a step (up to " +
                                scientificText(worst) + " times; " + files.toleranceChart +
                                "): its error estimate underrates this problem's error, so its tolerance does not "
                                "say what it achieves here");
            }
        }
        if (method.exact() && !allExact) {
            notes.push_back(method.name + " is exact at every state of every run: there is no order to fit");
        }
    }

    if (const std::optional<std::string> held = stabilityNote(study)) {
        notes.push_back(*held);
    }

    std::string production;
    std::optional<double> ratio;
    for (const MethodStudy& method : study.methods) {
        if (method.production) {
            production += (production.empty() ? "" : ", ") + method.name;
            // The note states one atol for all production codes. The ratio comes from the first
            // run of each, and the last one that has both tolerances prevails, so the sentence is
            // right only while the codes share one ratio and it stays the same over the sweep.
            const StudyRun& run = method.runs.front();
            if (run.tolerance && run.absoluteTolerance) {
                ratio = *run.absoluteTolerance / *run.tolerance;
            }
        }
    }
    if (!production.empty()) {
        // The range is fixed wording, not computed: ten decades at four to a decade make 41 runs.
        // It has to be edited whenever the tolerance sweep changes. A ratio of exactly 1, or none,
        // is written as plain "rtol".
        notes.push_back(production + " run at rtol = 1e-2 to 1e-12, four to a decade, with atol = " +
                        (ratio && *ratio != 1 ? numberText(*ratio) + " rtol" : "rtol") +
                        ", from the problem's step on; they have no order against h. A tolerance means something "
                        "different to each code (" + files.toleranceChart + " shows what each achieves): compare "
                        "them at the error they achieve, as the work charts do, not at the tolerance they are given");
    }

    // Evaluations of f are the work axis; the derivatives some methods also
    // evaluate are not on it, and a reader weighing those methods must know.
    std::string withDerivatives;
    for (const MethodStudy& method : study.methods) {
        // A derivative must be used for a method to be listed, which also guarantees that what has
        // a first element for front() below. Decompositions alone do not bring a method in; they
        // are only added to one that is already here.
        if ((method.usesPartialDerivative || method.usesTimeDerivative) && !method.exact()) {
            std::vector<std::string> what;
            for (const auto& [uses, name] : {std::pair{method.usesPartialDerivative, "df/dx"},
                                             std::pair{method.usesTimeDerivative, "df/dt"},
                                             std::pair{method.decomposesMatrices, "LU decompositions"},
                                             std::pair{method.decomposesComplex, "complex LU decompositions"}}) {
                if (uses) {
                    what.emplace_back(name);
                }
            }
            withDerivatives += (withDerivatives.empty() ? "" : ", ") + method.name + "'s " + what.front();
            // Starts at 1 because the first item is already written. Three items read "df/dx,
            // df/dt and LU decompositions", since only the last is joined with " and ".
            for (std::size_t i = 1; i < what.size(); ++i) {
                withDerivatives += (i + 1 == what.size() ? " and " : ", ") + what[i];
            }
        }
    }
    if (!withDerivatives.empty()) {
        notes.push_back("the work chart and the cheapest runs count evaluations of f alone; counted apart in " +
                        files.table + ": " + withDerivatives);
    }

    if (allExact) {
        notes.push_back("every run of every method is exact at every state (x_true stays at " + numberText(study.x0) +
                        " and so does every method): there is no order to fit, and no error to draw on a log axis");
    } else {
        // The fit window, the least order and the spread are inserted from their constants, so
        // this text follows them. The "1000 ulps" is fixed wording and must be kept in step with
        // what roundingFloor returns.
        notes.push_back("observed: the least-squares slope of log error against log h over the finest " +
                        std::to_string(fitWindow) + " consecutive runs (fewer if need be) whose errors were measured, "
                        "lie above " + scientificText(study.roundingFloor()) +
                        (study.relative() ? " (1000 ulps of 1: errors are relative)"
                                          : " (1000 ulps of x_true's largest value)") +
                        " and fall with every halving of h at one order (each "
                        "halving's order at least " + numberText(minimumOrder) + " and within " +
                        numberText(100 * orderSpread) + "% of their median); fitted k: the runs it rests on");
    }
    // An end-only study is left out because the closing note on the error already says that x_true
    // does not reach the end.
    if (study.truthReach < study.tn && !study.endOnly) {
        notes.push_back("x_true reaches only t = " + roundTripText(study.truthReach) +
                        ": errors are measured up to there");
    }
    // The relative measure is tested first and applies whatever the number of variables; the
    // absolute one is worded for a system or for a single variable.
    const std::string measured =
        study.relative() ? "the largest relative error |x_i - x_true,i| / |x_true,i| over the variables (those whose "
                           "true value is not 0)"
        : study.variables.size() > 1 ? "the largest absolute error |x_i - x_true,i| over the variables"
                                     : "the largest |x - x_true|";
    // An end-only study compares a single state and has no samples along the way, so it needs its
    // own wording. Otherwise the sample spacing is printed from measuredPerStep.
    const std::string where =
        study.endOnly ? " in the state at t = " + timeText(study.tn) +
                            " against the values given there (x_true does not reach it): so every error is an end "
                            "error, and no run's error can be told apart from x_true's own"
                      : " over the first state at or after each t0 + i dt/" + std::to_string(measuredPerStep) +
                            " with t <= " + timeText(study.tn);
    // The limits of 100 corrections, 1e-50 and 1000 iterations are fixed wording here, so a change
    // to the solvers' limits has to be carried over by hand.
    notes.push_back("error: " + measured + where + "; unsolved: over all runs, steps whose equation was left unsolved "
                    "(Newton not converged in 100 corrections, which at the tolerance 1e-50 needs an exactly zero "
                    "correction; a fixed-point solver that gave up after 1000 iterations)");
    if (study.relative()) {
        std::string digits;
        for (const MethodStudy& method : study.methods) {
            // The tightest run with a state at tn: the finest step, the smallest tolerance.
            const auto tightest = std::find_if(method.runs.rbegin(), method.runs.rend(), [](const StudyRun& run) {
                return !run.stop && !std::isnan(run.endError);
            });
            // A method with no usable run is left out of the list, and if that holds for every
            // method the whole note is dropped.
            if (tightest != method.runs.rend()) {
                digits += (digits.empty() ? "" : ", ") + method.name + " " +
                          fmt::format("{:.1f}", significantDigits(*tightest)) + " (" +
                          runSetting(method, *tightest, numberText) + ")";
            }
        }
        if (!digits.empty()) {
            notes.push_back("significant correct digits at t = " + timeText(study.tn) +
                            " (-log10 of the relative error there; column scd of " + files.table +
                            ") of each method's tightest run: " + digits);
        }
    }
    // The cheapest table may be empty, in which case the notes follow the rows directly.
    out << cheapestTable(study);
    for (const auto& note : notes) {
        out << wrappedNote(note);
    }
    // The blank line sets this problem's section apart from whatever is printed next.
    out << "\n";
    return out.str();
}
