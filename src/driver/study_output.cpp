/*
 * Turns a finished ProblemStudy into three texts and writes no file itself. studyTable gives one
 * tab-separated row per run; studyScript gives the gnuplot commands for two charts, which read
 * that table by column number and method name when gnuplot runs. studyReport gives the summary for
 * people: a row per method, then wrapped notes. The table's column order, separator and file name
 * therefore have to agree with what chart and studyScript write. Values that a log axis cannot
 * show stay in the table, are left out of the charts and are explained in the notes.
 */
#include "driver/convergence.hpp"

#include "problems/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

// What the study writes: its table of runs, its chart script, its report.

std::string studyTable(const ProblemStudy& study)
{
    // The charts address these columns by position: 1 for the method, 2 for h, 5 for f_evals and 8
    // for error. Moving a column means changing chart as well.
    std::string text = "method\th\ttolerance\tsteps\tf_evals\tdfdx_evals\tunsolved_steps\terror\n";
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            text += method.name + "\t" + roundTripText(run.h) + "\t" + (run.tolerance ? roundTripText(*run.tolerance) : "-") + "\t" +
                    std::to_string(run.steps) + "\t" + std::to_string(run.fEvaluations) + "\t" +
                    (method.usesPartialDerivative ? std::to_string(run.dfdxEvaluations) : "-") + "\t" +
                    (method.solvesStepEquations ? std::to_string(run.unsolvedSteps) : "-") + "\t" +
                    roundTripText(run.error) + "\n";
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
// The entry at index i becomes gnuplot line style i + 1, and the method at index i of the study
// uses that style.
constexpr CurveStyle curveStyles[] = {
    {"#000000", 1, 1},  {"#E69F00", 2, 1},  {"#56B4E9", 3, 1}, {"#009E73", 4, 1},  {"#0072B2", 5, 1},
    {"#D55E00", 6, 2},  {"#CC79A7", 7, 2},  {"#8C6D1F", 8, 3}, {"#6A3D9A", 9, 3},  {"#7F7F7F", 10, 4},
    {"#B2182B", 11, 4}, {"#1B7837", 12, 5},
};
// The convergence chart's title spells out these orders as text, so the two must change together.
// The guides use line styles from 21 up, clear of the curves' 1 to 12.
constexpr int guideOrders[] = {1, 2, 4};

// Nothing is escaped, so the text must hold no double quote or backslash of its own.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The smallest and largest values to be drawn on one axis. The starting limits are reversed, so
// the first value added sets both.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = 0;
    void add(double value)
    {
        if (drawableOnLogAxis(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    // Only positive values get in, so a high of 0 means that none was added.
    bool empty() const { return high == 0; }
    // Some room around the data on a log axis.
    std::string text(double fallbackLow, double fallbackHigh) const
    {
        // Halving and doubling add the same distance at both ends of a log axis: data from 0.01 to
        // 0.1 gives 0.005 to 0.2. It also gives a single value a range of some width.
        std::string range = "[";
        range += roundTripText(empty() ? fallbackLow : low / 2);
        range += ":";
        range += roundTripText(empty() ? fallbackHigh : high * 2);
        return range + "]";
    }
};

// Both coordinates must be drawable in the same run: a run with error 0, or in the work chart one
// with no f evaluations, gives no point.
bool hasPoint(const MethodStudy& method, bool againstWork)
{
    return std::any_of(method.runs.begin(), method.runs.end(), [&](const StudyRun& run) {
        return drawableOnLogAxis(run.error) && drawableOnLogAxis(againstWork ? static_cast<double>(run.fEvaluations) : run.h);
    });
}

// One chart: error against step (convergence) or against f evaluations (work).
std::string chart(const ProblemStudy& study, bool againstWork)
{
    const std::string data = quoted("convergence-" + study.name + ".tsv");
    const int xColumn = againstWork ? 5 : 2;
    Range xs;
    Range errors;
    std::vector<std::string> entries;
    // The style number comes from the place in the full list, so a method skipped here does not
    // shift the colours of those after it.
    for (std::size_t i = 0; i < study.methods.size(); ++i) {
        const MethodStudy& method = study.methods[i];
        // Adaptive runs all share the problem's dt, so against h they would stack up in one
        // vertical line. A method without a point is dropped to keep an empty entry out of the
        // legend.
        if ((!againstWork && method.stepping != Stepping::fixed) || !hasPoint(method, againstWork)) {
            continue;
        }
        for (const StudyRun& run : method.runs) {
            const double x = againstWork ? static_cast<double>(run.fEvaluations) : run.h;
            // Only points that will appear widen the axes; a run with a usable error but no usable
            // x must not stretch the y range.
            if (drawableOnLogAxis(x) && drawableOnLogAxis(run.error)) {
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
    const std::string interval = "[" + roundTripText(study.t0) + ", " + roundTripText(study.tn) + "]";
    if (againstWork) {
        text += "set output " + quoted("work-" + study.name + ".png") + "\n";
        text += "set title " + quoted("work-precision: " + study.name + " (every method, rk45 at tolerances 1 to 1e-12)") + "\n";
        text += "set xlabel \"f evaluations (the problem's own solvers included)\" offset 0,0.3\n";
    } else {
        text += "set output " + quoted("convergence-" + study.name + ".png") + "\n";
        text += "set title " + quoted("convergence: " + study.name + " (fixed-step methods; dashed: slopes of order 1, 2, 4)") + "\n";
        text += "set xlabel \"step h\" offset 0,0.3\n";
    }
    text += "set ylabel " + quoted("largest |x - x_true| on " + interval) + "\n";
    // The fallback for h spans the study's own steps, from dt·2^-10 to dt: for dt = 0.1, about
    // 9.77e-5 to 0.1.
    text += "set xrange " + xs.text(againstWork ? 1 : std::ldexp(study.dt, -studyRefinements), againstWork ? 1e6 : study.dt) + "\n";
    text += "set yrange " + errors.text(1e-17, 1) + "\n";
    if (errors.empty()) {
        text += "set label 1 \"every run is exact: its error is 0, which a log axis cannot show\" at graph 0.5, graph 0.5 center\n";
    } else {
        // Settings carry over from one plot to the next. If the convergence chart had the label
        // and the work chart has errors to show, the label must go.
        text += "unset label 1\n";
    }

    if (!againstWork && !errors.empty()) {
        // Guides through the median error of the coarsest runs, at the coarsest step.
        std::vector<double> coarsest;
        for (const MethodStudy& method : study.methods) {
            if (method.stepping == Stepping::fixed && drawableOnLogAxis(method.runs.front().error)) {
                coarsest.push_back(method.runs.front().error);
            }
        }
        std::sort(coarsest.begin(), coarsest.end());
        const double anchor = coarsest[coarsest.size() / 2];
        for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
            // Each guide equals the anchor at x = dt and falls with its order: at dt/2, order 1
            // gives half the anchor, order 2 a quarter and order 4 a sixteenth.
            entries.push_back(roundTripText(anchor) + " * (x / " + roundTripText(study.dt) + ") ** " + std::to_string(guideOrders[g]) +
                              " with lines linestyle " + std::to_string(21 + g) + " title " +
                              quoted("order " + std::to_string(guideOrders[g])));
        }
    }
    // The plot command needs at least one item. An undefined curve still produces the axes and the
    // label, so the image file is drawn even when there is nothing to plot.
    if (entries.empty()) {
        entries.push_back("NaN notitle");
    }
    text += "plot ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A trailing backslash continues a gnuplot command on the next line, so the entries form
        // one plot command.
        text += (i == 0 ? "" : ", \\\n     ") + entries[i];
    }
    return text + "\n";
}

} // namespace

// Settings common to both charts come first; each chart then sets its own output, title, labels
// and ranges over those of the one before.
std::string studyScript(const ProblemStudy& study)
{
    std::string text = "# Convergence and work-precision charts of " + study.name + ", drawn from convergence-" +
                       study.name + ".tsv\n";
    // The size must equal chartWidth × chartHeight, since drawCharts accepts only images of
    // exactly that size. With noenhanced, the underscore in x_true is printed as it is and does
    // not start a subscript.
    text += "set term pngcairo size 1024,768 noenhanced font \"sans,11\"\n";
    text += "set datafile separator \"\\t\"\n";
    text += "set logscale xy\n";
    text += "set format xy \"%.0e\"\n";
    text += "set grid xtics ytics lc \"#D9D9D9\"\n";
    // The legend below the plot, in columns, leaves the data the full width.
    text += "set key outside below center horizontal Left reverse maxcols 4 spacing 1.1 width 1\n";
    // The counterpart of drawableOnLogAxis in gnuplot's language, with 1e308 as the upper limit in
    // place of infinity.
    text += "drawable(c) = column(c) > 0 && column(c) < 1e308\n";
    for (std::size_t i = 0; i < std::size(curveStyles); ++i) {
        const CurveStyle& style = curveStyles[i];
        text += "set style line " + std::to_string(i + 1) + " lc rgb " + quoted(style.colour) + " lw 2 pt " +
                std::to_string(style.pointType) + " ps 1.4 dt " + std::to_string(style.dashType) + "\n";
    }
    for (std::size_t g = 0; g < std::size(guideOrders); ++g) {
        // The guides take dash types 2, 3 and 4 for orders 1, 2 and 4.
        text += "set style line " + std::to_string(21 + g) + " lc rgb \"#999999\" lw 1.5 dt " + std::to_string(g + 2) + "\n";
    }
    text += chart(study, false);
    text += chart(study, true);
    // Closes the work chart's file; the convergence chart's was closed when the second output was
    // set.
    text += "unset output\n";
    return text;
}

namespace {

constexpr std::size_t reportWidth = 100;

// One note, wrapped to the report's width under its dash.
std::string wrappedNote(const std::string& note)
{
    // Words are placed greedily, each with a space before it. At column 95 a four-letter word ends
    // exactly at 100 and stays; a five-letter word would reach 101 and moves to the next line. A
    // word longer than the width is not split.
    std::string text = "  -";
    std::size_t column = text.size();
    std::istringstream words(note);
    for (std::string word; words >> word;) {
        if (column + 1 + word.size() > reportWidth) {
            text += "\n   ";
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

// Builds the heading and the table in a single pass over the methods, gathering notes on the way
// and printing them after the last row so that they do not break up the table. Every method needs
// at least one run, because its last run is read without a check.
std::string studyReport(const ProblemStudy& study, StudyChartsDrawn charts)
{
    std::ostringstream out;
    out << study.name << ": x(" << numberText(study.t0) << ") = " << numberText(study.x0) << ", t from "
        << numberText(study.t0) << " to " << numberText(study.tn) << ", runs at h = dt/2^k for dt = "
        << numberText(study.dt) << " and k = 0 to " << studyRefinements << "\n";
    out << "  charts " << (charts.convergence ? "convergence-" + study.name + ".png" : "convergence chart missing") << ", "
        << (charts.work ? "work-" + study.name + ".png" : "work chart missing") << "; every run in convergence-"
        << study.name << ".tsv\n";

    // Starts at the length of the heading "method", so the column fits both the heading and the
    // longest name.
    int nameWidth = 6;
    for (const MethodStudy& method : study.methods) {
        nameWidth = std::max(nameWidth, static_cast<int>(method.name.size()));
    }
    char line[256];
    // The heading and the rows share this format, which keeps them aligned. Every column is a
    // string, so a dash or "exact" can stand where a number would; the star takes its width from
    // nameWidth.
    const char* const row = "  %-*s %8s %8s %8s  %-20s %9s %10s %9s\n";
    std::snprintf(line, sizeof line, row, nameWidth, "method", "expected", "observed", "fitted k", "finest run",
                  "error", "f evals", "unsolved");
    out << line;

    const bool allExact = std::all_of(study.methods.begin(), study.methods.end(),
                                      [](const MethodStudy& method) { return method.exact(); });
    std::vector<std::string> notes;
    notes.push_back(study.truth);
    if (study.truthError) {
        // Stays infinite if no run has a drawable error, and the test after the loops then drops
        // the note. That test also rules out a division by an estimate of 0. A smallest error of
        // 1e-12 against an estimate of 1e-15 is reported as 1000 times.
        double smallest = std::numeric_limits<double>::infinity();
        for (const MethodStudy& method : study.methods) {
            for (const StudyRun& run : method.runs) {
                if (drawableOnLogAxis(run.error)) {
                    smallest = std::min(smallest, run.error);
                }
            }
        }
        if (drawableOnLogAxis(smallest) && *study.truthError > 0) {
            notes.push_back("the smallest error measured, " + scientificText(smallest) + ", is " +
                            scientificText(smallest / *study.truthError) + " times that estimate");
        }
    }
    for (const MethodStudy& method : study.methods) {
        // Runs are stored coarsest first, so the last has the smallest step or, for an adaptive
        // family, the tightest tolerance.
        const StudyRun& finest = method.runs.back();
        std::string observed = "-";
        std::string fitted = "-";
        // Exactness is tested before the slope, as errors that are all 0 have no logarithm to fit.
        if (method.exact()) {
            observed = "exact";
        } else if (method.order.slope) {
            observed = fixed(*method.order.slope, 2);
            // A fit over the runs k = 7 to 10 is shown as "7-10".
            fitted = std::to_string(method.order.first) + "-" + std::to_string(method.order.last);
        }
        // Unlike the error and the f evaluations, which come from the finest run, this count is
        // summed over all the runs.
        long unsolved = 0;
        for (const StudyRun& run : method.runs) {
            unsolved += run.unsolvedSteps;
        }
        const std::string finestRun = finest.tolerance ? "tolerance " + roundTripText(*finest.tolerance) : "h = " + roundTripText(finest.h);
        // The temporary strings live until the end of this statement, so their c_str() pointers
        // stay valid for the whole call.
        std::snprintf(line, sizeof line, row, nameWidth, method.name.c_str(), std::to_string(method.expectedOrder).c_str(),
                      observed.c_str(), fitted.c_str(), finestRun.c_str(), scientificText(finest.error).c_str(),
                      std::to_string(finest.fEvaluations).c_str(),
                      method.solvesStepEquations ? std::to_string(unsolved).c_str() : "-");
        out << line;

        const auto zeroErrors = std::count_if(method.runs.begin(), method.runs.end(),
                                              [](const StudyRun& run) { return run.error == 0; });
        const auto noWork = std::count_if(method.runs.begin(), method.runs.end(),
                                          [](const StudyRun& run) { return run.fEvaluations == 0; });
        // A method exact in every run is left out here, because it gets a note of its own below.
        if (zeroErrors > 0 && !method.exact()) {
            notes.push_back(method.name + ": " + std::to_string(zeroErrors) +
                            " of its runs have error 0, which the charts' log axes cannot show");
        }
        if (noWork > 0) {
            notes.push_back(method.name + ": " + std::to_string(noWork) +
                            " of its runs evaluate f not once (the problem solves the steps in closed form), so "
                            "the work chart's log axis cannot show them");
        }
        if (method.stepping == Stepping::fixed && !method.exact() && !method.order.slope) {
            notes.push_back(method.name + ": no two consecutive runs lie above rounding with a falling error, so no "
                                          "order is fitted");
        }
        if (method.stepping == Stepping::adaptive && !method.exact()) {
            notes.push_back(method.name + " runs at the problem's step with tolerances 1 to 1e-" +
                            std::to_string(studyToleranceExponents) +
                            "; it has no order against h: compare it in the work chart");
        }
        // When all methods are exact, one note after the loop says so for the whole study in place
        // of one per method.
        if (method.exact() && !allExact) {
            notes.push_back(method.name + " is exact at every state of every run: there is no order to fit");
        }
    }

    if (allExact) {
        notes.push_back("every run of every method is exact at every state (x_true stays at " + numberText(study.x0) +
                        " and so does every method): there is no order to fit, and no error to draw on a log axis");
    } else {
        notes.push_back("observed: the least-squares slope of log error against log h over the finest " +
                        std::to_string(fitWindow) + " consecutive runs (fewer if need be) whose errors lie above " +
                        scientificText(study.roundingFloor) + " (1000 ulps of x_true's largest value) and fall with "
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

