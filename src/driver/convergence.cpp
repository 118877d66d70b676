/*
 * Measures how a method's error shrinks as its step is halved or its tolerance tightened, and
 * turns the results into a table, a gnuplot script and a text report. The runs are compared with
 * one shared TrueSolution. assembleStudy then derives the rounding floor from it, below which
 * fitOrder ignores errors, so it needs the measured runs first. The table, script and report only
 * read the finished ProblemStudy. studyProblem measures the methods one after another, while
 * StudyWork makes each a part of its own and leaves assembly, files and charts to finish(), which
 * must come after the parts.
 */
#include "driver/convergence.hpp"

#include "driver/gnuplot.hpp"
#include "integration/output_file.hpp"
#include "problems/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <sstream>

namespace {

// The adaptive method's tolerances, as written (each the double nearest its decimal).
constexpr double studyTolerances[studyToleranceExponents + 1] = {
    1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12,
};

// Rounding, seen from the solution's size: a thousand ulps.
constexpr double roundingUlps = 1000;

// The problem with another step; everything else, its solvers included, is the problem's own.
class WithStep final : public Problem {
public:
    // Keeps only a reference to the problem, which must therefore outlive this wrapper.
    WithStep(const Problem& problem, double step) : problem(problem), step(step) {}
    std::string name() const override { return problem.name(); }
    double x(double t) const override { return problem.x(t); }
    double dxdt(double x, double t) const override { return problem.dxdt(x, t); }
    double ddx_dxdt(double x, double t) const override { return problem.ddx_dxdt(x, t); }
    double ddx_dtt(double x, double t) const override { return problem.ddx_dtt(x, t); }
    double x0() const override { return problem.x0(); }
    double t0() const override { return problem.t0(); }
    double tn() const override { return problem.tn(); }
    double dt() const override { return step; }
    // Forwards the dt it is given, not the stored step, so the problem's own solver works with
    // whatever step the method asks for.
    double implicitBackwardEuler(double x, double t, double dt, SolverEffort& effort) const override
    {
        return problem.implicitBackwardEuler(x, t, dt, effort);
    }
    double implicitTrapezoid(double x, double t, double dt, SolverEffort& effort) const override
    {
        return problem.implicitTrapezoid(x, t, dt, effort);
    }

private:
    const Problem& problem;
    double step;
};

// Runs method on problem without logs or step reports and measures its largest
// error against x_true over the states after the first with t <= tn.
StudyRun runOnce(Integrator& method, const Problem& problem, const TrueSolution& truth)
{
    std::vector<double> times;
    std::vector<double> values;
    const double tn = problem.tn();
    // The first observed state is left out of the measurement, and so are states beyond tn, which
    // a last step may overshoot.
    bool first = true;
    method.writesLogs = false;
    method.reports = Integrator::Reports::discarded;
    method.observeState = [&](double t, double x) {
        if (first) {
            first = false;
        } else if (t <= tn) {
            times.push_back(t);
            values.push_back(x);
        }
    };
    method.run(&problem);
    // The callback captures this function's locals by reference, while the method lives on and may
    // be run again, so it must not stay attached after the return.
    method.observeState = nullptr;

    // The true values come in one call for the whole list, in the same order as times, so index i
    // means the same state in values and expected.
    const std::vector<double> expected = truth.at(times);
    double error = 0;
    // A NaN has to end the loop: std::max(error, NaN) returns error, and on a later pass a stored
    // NaN could be mixed with ordinary differences. Assigning it directly and stopping makes a run
    // that broke down report NaN instead of a harmless-looking number.
    for (std::size_t i = 0; i < times.size() && !std::isnan(error); ++i) {
        const double difference = std::fabs(values[i] - expected[i]);
        error = std::isnan(difference) ? difference : std::max(error, difference);
    }
    const RunSummary& summary = method.summary;
    // The tolerance stays empty here because only studyMethod knows it; h is the step of the
    // problem passed in, so a WithStep reports its refined step.
    return StudyRun{problem.dt(), std::nullopt, summary.steps, summary.fEvaluations, summary.dfdxEvaluations,
                    summary.unsolvedSteps, error};
}

std::string number(double value)
{
    return roundTripText(value);
}

std::string scientific(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", value);
    return text;
}

// Tells whether a log axis can show the value. Zero, negative numbers and infinity fail, and so
// does NaN, since its comparisons are false.
bool drawable(double value)
{
    return value > 0 && value < std::numeric_limits<double>::infinity();
}

} // namespace

// Takes every fixed-step entry but just the first adaptive entry of a family, because studyMethod
// replaces an adaptive entry's own parameter with the study's tolerances and further entries would
// repeat the same runs. The pointers refer to the roster's entries, which must outlive them.
std::vector<const RosterEntry*> studiedEntries()
{
    std::vector<const RosterEntry*> studied;
    std::vector<std::string> families;
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.stepping == Stepping::fixed) {
            studied.push_back(&entry);
        } else if (entry.stepping == Stepping::adaptive &&
                   std::find(families.begin(), families.end(), entry.family) == families.end()) {
            families.emplace_back(entry.family);
            studied.push_back(&entry);
        }
    }
    return studied;
}

MethodStudy studyMethod(const Problem& problem, const TrueSolution& truth, const RosterEntry& entry)
{
    MethodStudy study;
    study.stepping = entry.stepping;
    study.expectedOrder = entry.expectedOrder;
    if (entry.stepping == Stepping::adaptive) {
        for (const double tolerance : studyTolerances) {
            // The tolerance is given when the method is made, so a new object is needed for each
            // one.
            const auto method = entry.make(tolerance);
            StudyRun run = runOnce(*method, problem, truth);
            run.tolerance = tolerance;
            study.runs.push_back(run);
            study.usesPartialDerivative = method->usesPartialDerivative();
            study.solvesStepEquations = method->solvesStepEquations();
        }
        // The family serves as the name because the study covers the whole range of tolerances,
        // not one method object.
        study.name = entry.family;
    } else {
        // One object for every step size: a run starts afresh.
        const auto method = entry.make(entry.parameter);
        // Runs go from coarsest to finest, an order that fitOrder, the chart's guides and the
        // report's "finest run" rely on. ldexp divides by a power of two without rounding error:
        // dt = 0.1 with k = 3 gives h = 0.0125.
        for (int k = 0; k <= studyRefinements; ++k) {
            const WithStep refined(problem, std::ldexp(problem.dt(), -k));
            study.runs.push_back(runOnce(*method, refined, truth));
        }
        study.name = method->logName();
        study.usesPartialDerivative = method->usesPartialDerivative();
        study.solvesStepEquations = method->solvesStepEquations();
    }
    // Exact means an error of precisely 0 in all the runs; one tiny or NaN error is enough to make
    // it false.
    study.exact = std::all_of(study.runs.begin(), study.runs.end(), [](const StudyRun& run) { return run.error == 0; });
    return study;
}

// Looks for the longest stretch of consecutive good runs, up to fitWindow, and among equally long
// ones takes the finest. With h = 0.1, 0.05, 0.025 and errors 4e-3, 1e-3, 9e-4 above the floor,
// the last pair fails, as 1e-3 is less than 1.41 * 9e-4. The first pair passes and gives log 4 /
// log 2, so slope 2 over runs 0 to 1.
ObservedOrder fitOrder(const std::vector<StudyRun>& runs, double roundingFloor)
{
    // A run counts where its error is the method's: above rounding, and
    // falling with the step (by at least √2 for each halving) from the run
    // before it.
    const auto usable = [&](std::size_t i) { return drawable(runs[i].error) && runs[i].error > roundingFloor; };
    // Reads the run before i, so it must not be called with i = 0; the loop below starts at first
    // + 1.
    const auto falls = [&](std::size_t i) { return runs[i - 1].error >= std::sqrt(2.0) * runs[i].error; };
    for (int window = fitWindow; window >= 2; --window) {
        // finest is one past the window's last run. The condition keeps the unsigned subtraction
        // for first from wrapping, and skips windows longer than the list of runs.
        for (std::size_t finest = runs.size(); finest >= static_cast<std::size_t>(window); --finest) {
            const std::size_t first = finest - static_cast<std::size_t>(window);
            // The window's first run only has to be above rounding, since the run before it takes
            // no part in the fit.
            bool consistent = usable(first);
            for (std::size_t i = first + 1; i < finest && consistent; ++i) {
                consistent = usable(i) && falls(i);
            }
            if (!consistent) {
                continue;
            }
            double meanX = 0;
            double meanY = 0;
            for (std::size_t i = first; i < finest; ++i) {
                meanX += std::log(runs[i].h);
                meanY += std::log(runs[i].error);
            }
            meanX /= window;
            meanY /= window;
            double covariance = 0;
            double variance = 0;
            for (std::size_t i = first; i < finest; ++i) {
                covariance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].error) - meanY);
                variance += (std::log(runs[i].h) - meanX) * (std::log(runs[i].h) - meanX);
            }
            // The slope of the least-squares line. The sums need no division by the window, as
            // that factor cancels, and the variance is not zero because the window holds at least
            // two different steps. The last index is stored inclusive, hence the - 1.
            return ObservedOrder{covariance / variance, static_cast<int>(first), static_cast<int>(finest) - 1};
        }
    }
    // Without two usable neighbouring runs the order stays unset, which studyReport tests through
    // slope before reading the indices.
    return ObservedOrder{};
}

// Takes the methods by value so that callers can move them in. The floor has to be computed before
// the fits, and it is the same for all methods of the problem.
ProblemStudy assembleStudy(const Problem& problem, const TrueSolution& truth, std::vector<MethodStudy> methods)
{
    ProblemStudy study;
    study.name = problem.name();
    study.t0 = problem.t0();
    study.tn = problem.tn();
    study.dt = problem.dt();
    study.x0 = problem.x0();
    study.truth = truth.description();
    // An estimated error is recorded only when the truth does not come from the problem's
    // reference; studyReport leaves out its comparison with the estimate when this is empty.
    if (!truth.fromReference()) {
        study.truthError = truth.estimatedError();
    }

    // The solution's size over the interval, sampled as finely as the finest run.
    double size = std::fabs(problem.x0());
    // The smallest step of the fixed-step runs, used here so that a narrow peak those runs can
    // meet also counts towards the size.
    const double finest = std::ldexp(problem.dt(), -studyRefinements);
    std::vector<double> times;
    for (double t = problem.t0() + finest; t <= problem.tn(); t = t + finest) {
        times.push_back(t);
    }
    for (const double value : truth.at(times)) {
        size = std::max(size, std::fabs(value));
    }
    // Scales with the solution: a largest value of 2 gives 1000 * 2 * 2.2e-16, about 4.4e-13, and
    // errors at or below that are not used in a fit.
    study.roundingFloor = roundingUlps * size * std::numeric_limits<double>::epsilon();

    for (MethodStudy& method : methods) {
        // Adaptive studies vary the tolerance and not h, so a slope against h has no meaning for
        // them; exact ones have no logarithm to fit.
        if (method.stepping == Stepping::fixed && !method.exact) {
            method.order = fitOrder(method.runs, study.roundingFloor);
        }
    }
    study.methods = std::move(methods);
    return study;
}

ProblemStudy studyProblem(const Problem& problem)
{
    const TrueSolution truth(problem);
    std::vector<MethodStudy> methods;
    for (const RosterEntry* entry : studiedEntries()) {
        methods.push_back(studyMethod(problem, truth, *entry));
    }
    return assembleStudy(problem, truth, std::move(methods));
}

// The column order is a contract with chart(), which reads the method from column 1, h from 2, f
// evaluations from 5 and the error from 8. A dash marks a figure that does not apply to the
// method, as opposed to a count of 0.
std::string studyTable(const ProblemStudy& study)
{
    std::string text = "method\th\ttolerance\tsteps\tf_evals\tdfdx_evals\tunsolved_steps\terror\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            text += method.name + "\t" + number(run.h) + "\t" + (run.tolerance ? number(*run.tolerance) : "-") + "\t" +
                    std::to_string(run.steps) + "\t" + std::to_string(run.fEvaluations) + "\t" +
                    (method.usesPartialDerivative ? std::to_string(run.dfdxEvaluations) : "-") + "\t" +
                    (method.solvesStepEquations ? std::to_string(run.unsolvedSteps) : "-") + "\t" +
                    number(run.error) + "\n";
        }
    }
    return text;
}

namespace {

// Each curve its own colour and point type, the same in both charts;
// colour-blind-safe colours first.
struct CurveStyle {
    const char* colour;
    int pointType;
    int dashType;
};
// chart() gives method i the line style i + 1 and the guides start at style 21, so this table must
// not grow beyond twenty entries or the guides would overwrite its styles.
constexpr CurveStyle curveStyles[] = {
    {"#000000", 1, 1},  {"#E69F00", 2, 1},  {"#56B4E9", 3, 1}, {"#009E73", 4, 1},  {"#0072B2", 5, 1},
    {"#D55E00", 6, 2},  {"#CC79A7", 7, 2},  {"#8C6D1F", 8, 3}, {"#6A3D9A", 9, 3},  {"#7F7F7F", 10, 4},
    {"#B2182B", 11, 4}, {"#1B7837", 12, 5},
};
// The convergence chart's title also spells these orders out as text, so a change here needs one
// there.
constexpr int guideOrders[] = {1, 2, 4};

// Adds the quotes without escaping anything: the text must hold no double quote, and gnuplot
// interprets backslashes between double quotes.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Starts with low at infinity and high at 0, so the first drawable value sets both. As drawable
// values are above 0, a high of 0 can only mean that none was added.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = 0;
    void add(double value)
    {
        if (drawable(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    bool empty() const { return high == 0; }
    // Some room around the data on a log axis.
    std::string text(double fallbackLow, double fallbackHigh) const
    {
        // Halving and doubling leave equal room at both ends of a log axis: data from 0.001 to 0.1
        // gives a range from 0.0005 to 0.2. The fallbacks are used as they are.
        return "[" + number(empty() ? fallbackLow : low / 2) + ":" + number(empty() ? fallbackHigh : high * 2) + "]";
    }
};

// Both coordinates must be drawable in the same run. A method whose runs never evaluate f thus has
// no curve in the work chart but can still have one in the convergence chart.
bool hasPoint(const MethodStudy& method, bool againstWork)
{
    return std::any_of(method.runs.begin(), method.runs.end(), [&](const StudyRun& run) {
        return drawable(run.error) && drawable(againstWork ? static_cast<double>(run.fEvaluations) : run.h);
    });
}

// One chart: error against step (convergence) or against f evaluations (work).
std::string chart(const ProblemStudy& study, bool againstWork)
{
    // A relative name that must match the table written by StudyWork::finish, so gnuplot has to
    // run where that file is.
    const std::string data = quoted("convergence-" + study.name + ".tsv");
    const int xColumn = againstWork ? 5 : 2;
    Range xs;
    Range errors;
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < study.methods.size(); ++i) {
        const MethodStudy& method = study.methods[i];
        // Skipped methods keep their index, which is why the style below comes from i and not from
        // the number of entries: a curve looks the same in both charts.
        if ((!againstWork && method.stepping != Stepping::fixed) || !hasPoint(method, againstWork)) {
            continue;
        }
        for (const StudyRun& run : method.runs) {
            const double x = againstWork ? static_cast<double>(run.fEvaluations) : run.h;
            // The same test as in the plotted expression, so the ranges cover just the points that
            // gnuplot will show.
            if (drawable(x) && drawable(run.error)) {
                xs.add(x);
                errors.add(run.error);
            }
        }
        // Rows of other methods, and points a log axis cannot show, are undefined here.
        entries.push_back(data + " using (strcol(1) eq " + quoted(method.name) + " && drawable(" +
                          std::to_string(xColumn) + ") ? $" + std::to_string(xColumn) + " : NaN):(drawable(8) ? $8 : NaN)" +
                          " with linespoints linestyle " + std::to_string(i + 1) + " title " + quoted(method.name));
    }

    std::string text;
    const std::string interval = "[" + number(study.t0) + ", " + number(study.tn) + "]";
    if (againstWork) {
        text += "set output " + quoted("work-" + study.name + ".png") + "\n";
        // The tolerances in this title are fixed text, so it must be changed together with
        // studyTolerances.
        text += "set title " + quoted("work-precision: " + study.name + " (every method, rk45 at tolerances 1 to 1e-12)") + "\n";
        text += "set xlabel \"f evaluations (the problem's own solvers included)\" offset 0,0.3\n";
    } else {
        text += "set output " + quoted("convergence-" + study.name + ".png") + "\n";
        text += "set title " + quoted("convergence: " + study.name + " (fixed-step methods; dashed: slopes of order 1, 2, 4)") + "\n";
        text += "set xlabel \"step h\" offset 0,0.3\n";
    }
    text += "set ylabel " + quoted("largest |x - x_true| on " + interval) + "\n";
    // The fallbacks apply when no point can be drawn: gnuplot still needs a valid positive range
    // for a log axis.
    text += "set xrange " + xs.text(againstWork ? 1 : std::ldexp(study.dt, -studyRefinements), againstWork ? 1e6 : study.dt) + "\n";
    text += "set yrange " + errors.text(1e-17, 1) + "\n";
    if (errors.empty()) {
        text += "set label 1 \"every run is exact: its error is 0, which a log axis cannot show\" at graph 0.5, graph 0.5 center\n";
    } else {
        // Both charts share one gnuplot session, in which a label stays until it is removed, so
        // the first chart's message would otherwise appear in the second.
        text += "unset label 1\n";
    }

    if (!againstWork && !errors.empty()) {
        // Guides through the median error of the coarsest runs, at the coarsest step.
        std::vector<double> coarsest;
        for (const MethodStudy& method : study.methods) {
            if (method.stepping == Stepping::fixed && drawable(method.runs.front().error)) {
                coarsest.push_back(method.runs.front().error);
            }
        }
        std::sort(coarsest.begin(), coarsest.end());
        const double anchor = coarsest[coarsest.size() / 2];
        for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
            // The guide passes through the anchor at x = dt and falls with the order's slope: at
            // dt / 2, order 2 gives a quarter of the anchor. The style numbers must agree with
            // those defined in studyScript.
            entries.push_back(number(anchor) + " * (x / " + number(study.dt) + ") ** " + std::to_string(guideOrders[g]) +
                              " with lines linestyle " + std::to_string(21 + g) + " title " +
                              quoted("order " + std::to_string(guideOrders[g])));
        }
    }
    // A plot command needs at least one item; plotting NaN still draws the axes and the label.
    if (entries.empty()) {
        entries.push_back("NaN notitle");
    }
    text += "plot ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i == 0 ? "" : ", \\\n     ") + entries[i];
    }
    return text + "\n";
}

} // namespace

// Settings, the drawable function and the line styles come first because both charts use them and
// gnuplot runs the script from top to bottom.
std::string studyScript(const ProblemStudy& study)
{
    std::string text = "# Convergence and work-precision charts of " + study.name + ", drawn from convergence-" +
                       study.name + ".tsv\n";
    text += "set term pngcairo size 1024,768 noenhanced font \"sans,11\"\n";
    text += "set datafile separator \"\\t\"\n";
    text += "set logscale xy\n";
    text += "set format xy \"%.0e\"\n";
    text += "set grid xtics ytics lc \"#D9D9D9\"\n";
    // The legend below the plot, in columns, leaves the data the full width.
    text += "set key outside below center horizontal Left reverse maxcols 4 spacing 1.1 width 1\n";
    // The script's counterpart of the C++ drawable(), taking a column number instead of a value;
    // the two should agree so that ranges and points match.
    text += "drawable(c) = column(c) > 0 && column(c) < 1e308\n";
    for (std::size_t i = 0; i < std::size(curveStyles); ++i) {
        const CurveStyle& style = curveStyles[i];
        text += "set style line " + std::to_string(i + 1) + " lc rgb " + quoted(style.colour) + " lw 2 pt " +
                std::to_string(style.pointType) + " ps 1.4 dt " + std::to_string(style.dashType) + "\n";
    }
    for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
        text += "set style line " + std::to_string(21 + g) + " lc rgb \"#999999\" lw 1.5 dt " + std::to_string(g + 2) + "\n";
    }
    text += chart(study, false);
    text += chart(study, true);
    // Closes the work chart's file, so that gnuplot finishes writing it; the convergence chart's
    // file was closed by the second "set output".
    text += "unset output\n";
    return text;
}

namespace {

constexpr std::size_t reportWidth = 100;

// One note, wrapped to the report's width under its dash.
std::string wrappedNote(const std::string& note)
{
    std::string text = "  -";
    std::size_t column = text.size();
    std::istringstream words(note);
    for (std::string word; words >> word;) {
        // The extra 1 is the space before the word. A word is never split, so one longer than the
        // width stands on its own line and runs past it.
        if (column + 1 + word.size() > reportWidth) {
            text += "\n   ";
            // The width of the three-space indent just written, which lines up with the dash.
            column = 3;
        }
        text += " " + word;
        column += 1 + word.size();
    }
    return text + "\n";
}

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts)
{
    std::ostringstream out;
    out << study.name << ": x(" << numberText(study.t0) << ") = " << numberText(study.x0) << ", t from "
        << numberText(study.t0) << " to " << numberText(study.tn) << ", runs at h = dt/2^k for dt = "
        << numberText(study.dt) << " and k = 0 to " << studyRefinements << "\n";
    out << "  charts " << (charts.convergence ? "convergence-" + study.name + ".png" : "convergence chart missing") << ", "
        << (charts.work ? "work-" + study.name + ".png" : "work chart missing") << "; every run in convergence-"
        << study.name << ".tsv\n";

    // Starts at the length of the heading "method", so the column fits the heading as well as the
    // longest name.
    int nameWidth = 6;
    for (const MethodStudy& method : study.methods) {
        nameWidth = std::max(nameWidth, static_cast<int>(method.name.size()));
    }
    char line[256];
    // One format serves the heading and the rows, which keeps them aligned; its arguments are
    // therefore strings, and the * takes nameWidth.
    const char* const row = "  %-*s %8s %8s %8s  %-20s %9s %10s %9s\n";
    std::snprintf(line, sizeof line, row, nameWidth, "method", "expected", "observed", "fitted k", "finest run",
                  "error", "f evals", "unsolved");
    out << line;

    // Notes are gathered while the rows are written and printed afterwards, so they do not break
    // up the table.
    std::vector<std::string> notes;
    notes.push_back(study.truth);
    if (study.truthError) {
        double smallest = std::numeric_limits<double>::infinity();
        for (const MethodStudy& method : study.methods) {
            for (const StudyRun& run : method.runs) {
                if (drawable(run.error)) {
                    smallest = std::min(smallest, run.error);
                }
            }
        }
        // smallest is still infinite if no error was drawable, which fails this test; the second
        // condition avoids dividing by zero. An error of 2e-12 against an estimate of 1e-14 is
        // reported as 2.00e+02 times that estimate.
        if (drawable(smallest) && *study.truthError > 0) {
            notes.push_back("the smallest error measured, " + scientific(smallest) + ", is " +
                            scientific(smallest / *study.truthError) + " times that estimate");
        }
    }
    for (const MethodStudy& method : study.methods) {
        // The last run has the smallest step or the tightest tolerance. The row's error and f
        // evaluations come from it alone, while unsolved steps are summed over all the runs.
        const StudyRun& finest = method.runs.back();
        std::string observed = "-";
        std::string fitted = "-";
        if (method.exact) {
            observed = "exact";
        } else if (method.order.slope) {
            observed = fixed(*method.order.slope, 2);
            fitted = std::to_string(method.order.first) + "-" + std::to_string(method.order.last);
        }
        long unsolved = 0;
        for (const StudyRun& run : method.runs) {
            unsolved += run.unsolvedSteps;
        }
        const std::string finestRun = finest.tolerance ? "tolerance " + number(*finest.tolerance) : "h = " + number(finest.h);
        // The temporary strings behind these c_str() pointers live until the end of the full
        // expression, so they are valid while snprintf copies them; storing the pointers
        // beforehand would leave them dangling.
        std::snprintf(line, sizeof line, row, nameWidth, method.name.c_str(), std::to_string(method.expectedOrder).c_str(),
                      observed.c_str(), fitted.c_str(), finestRun.c_str(), scientific(finest.error).c_str(),
                      std::to_string(finest.fEvaluations).c_str(),
                      method.solvesStepEquations ? std::to_string(unsolved).c_str() : "-");
        out << line;

        const auto zeroErrors = std::count_if(method.runs.begin(), method.runs.end(),
                                              [](const StudyRun& run) { return run.error == 0; });
        const auto noWork = std::count_if(method.runs.begin(), method.runs.end(),
                                          [](const StudyRun& run) { return run.fEvaluations == 0; });
        // Partly exact methods only: one that is exact throughout gets its own note further down.
        if (zeroErrors > 0 && !method.exact) {
            notes.push_back(method.name + ": " + std::to_string(zeroErrors) +
                            " of its runs have error 0, which the charts' log axes cannot show");
        }
        if (noWork > 0) {
            notes.push_back(method.name + ": " + std::to_string(noWork) +
                            " of its runs evaluate f not once (the problem solves the steps in closed form), so "
                            "the work chart's log axis cannot show them");
        }
        if (method.stepping == Stepping::fixed && !method.exact && !method.order.slope) {
            notes.push_back(method.name + ": no two consecutive runs lie above rounding with a falling error, so no "
                                          "order is fitted");
        }
        if (method.stepping == Stepping::adaptive && !method.exact) {
            notes.push_back(method.name + " runs at the problem's step with tolerances 1 to 1e-" +
                            std::to_string(studyToleranceExponents) +
                            "; it has no order against h: compare it in the work chart");
        }
        // When all methods are exact, the single note after the loop replaces these, so the same
        // statement is not repeated for each method.
        if (method.exact && !std::all_of(study.methods.begin(), study.methods.end(),
                                         [](const MethodStudy& other) { return other.exact; })) {
            notes.push_back(method.name + " is exact at every state of every run: there is no order to fit");
        }
    }

    if (std::all_of(study.methods.begin(), study.methods.end(), [](const MethodStudy& method) { return method.exact; })) {
        notes.push_back("every run of every method is exact at every state (x_true stays at " + numberText(study.x0) +
                        " and so does every method): there is no order to fit, and no error to draw on a log axis");
    } else {
        notes.push_back("observed: the least-squares slope of log error against log h over the finest " +
                        std::to_string(fitWindow) + " consecutive runs (fewer if need be) whose errors lie above " +
                        scientific(study.roundingFloor) + " (1000 ulps of x_true's largest value) and fall with "
                        "every halving of h; fitted k: the runs it rests on");
    }
    notes.push_back("error: the largest |x - x_true| over the states after the first with t <= " +
                    numberText(study.tn) + "; unsolved: over all runs, steps whose equation was left unsolved "
                    "(Newton not converged in 100 corrections, which at the tolerance 1e-50 needs an exactly zero "
                    "correction; a fixed-point solver that gave up after 1000 iterations)");
    for (const auto& note : notes) {
        out << wrappedNote(note);
    }
    out << "\n";
    return out.str();
}

// Gives methods its full size at once, so parts can fill their own slots without the vector
// moving. This relies on entries being declared before methods, as members are initialised in
// declaration order.
StudyWork::StudyWork(const Problem& problem) : problem(problem), entries(studiedEntries()), methods(entries.size()) {}

double StudyWork::partCost(std::size_t part) const
{
    // Eleven runs, the finest with 1024 steps per step of the problem; Newton
    // iterates within each step.
    const double steps = 2048 * (problem.tn() - problem.t0()) / problem.dt();
    // The factor 2048 rounds up 1 + 2 + 4 + ... + 1024 = 2047. An interval of 10 with dt = 0.1 has
    // 100 steps, hence a cost of 204800, or 819200 for an adaptive method or one with a nonzero
    // parameter.
    return entries[part]->stepping == Stepping::adaptive || entries[part]->parameter != 0 ? 4 * steps : steps;
}

void StudyWork::runPart(std::size_t part, bool)
{
    // Parts may run at the same time: the first to arrive builds the truth while others wait here,
    // and later ones go straight on.
    std::call_once(truthMade, [this] { truth = std::make_unique<TrueSolution>(problem); });
    // Writes only this part's slot, so no lock is needed and the methods keep the roster's order
    // whichever part ends first.
    methods[part] = studyMethod(problem, *truth, *entries[part]);
}

bool StudyWork::finish(Console& console)
{
    // Builds the truth if no part has done so; otherwise this does nothing.
    std::call_once(truthMade, [this] { truth = std::make_unique<TrueSolution>(problem); });
    // Moves the measured methods out, so finish() can be used only once, after the last part has
    // ended.
    const ProblemStudy study = assembleStudy(problem, *truth, std::move(methods));
    const std::string name = problem.name();
    // The table must be written before gnuplot starts, because the script reads its points from
    // it.
    writeWholeFile("convergence-" + name + ".tsv", studyTable(study), "study table");
    const std::string scriptName = "convergence-" + name + ".script";
    writeWholeFile(scriptName, studyScript(study), "plot script");
    // This order fixes the meaning of outcome.drawn below: index 0 is the convergence chart and
    // index 1 the work chart.
    const std::string charts[2] = {"convergence-" + name + ".png", "work-" + name + ".png"};
    const ChartsOutcome outcome = drawCharts(scriptName, charts, console.isBuffered());
    console.output(outcome.gnuplot.output);
    console.error(outcome.gnuplot.errors);
    console.error(outcome.failureLines());
    // Printed even if charts failed, with a missing one named as such; the failure itself reaches
    // the caller through the return value.
    console.output(studyReport(study, {outcome.drawn[0], outcome.drawn[1]}));
    return outcome.complete();
}
