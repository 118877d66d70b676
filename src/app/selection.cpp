/*
 * Turns the parsed options into the methods, tolerances and problems of a run, and writes the text
 * that lists what can be chosen. selectRun settles the methods first, because whether a tolerance
 * option makes sense depends on them, then gathers the problems from the built-in set and from
 * files, and last tries the derivatives that named methods need. A choice it refuses ends in a
 * SelectionError with a message for the user. Absolute tolerances stay open in the selection and
 * are worked out for one problem at a time by tolerancesFor.
 */
#include "app/selection.hpp"

#include "native/native_system.hpp"
#include "problem_files/problem_file.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"

#include "base/number_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <unistd.h>

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::vector<std::string> builtinNames()
{
    std::vector<std::string> names;
    for (const ProblemCase& builtin : builtinProblems()) {
        names.push_back(builtin.problem->name());
    }
    return names;
}

std::vector<std::string> methodNames()
{
    std::vector<std::string> names;
    for (const RosterEntry& entry : rosterEntries()) {
        names.emplace_back(entry.name);
    }
    return names;
}

// "x = 0.5", or "y = 1, v = 0" for a system.
std::string stateText(const InitialValueProblem& problem, const State& state)
{
    // A component without a name is called by its place counted from one, so the third would be
    // x3.
    const std::vector<std::string> names = problem.variableNames();
    std::string text;
    for (Eigen::Index i = 0; i < state.size(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        text += (i > 0 ? ", " : "") + (index < names.size() ? names[index] : "x" + std::to_string(i + 1)) + " = " +
                roundTripText(state[i]);
    }
    return text;
}

// The first value that is not finite, or NaN's absence: 0.
template <class Values>
std::optional<double> firstNotFinite(const Values& values)
{
    // The bad value itself is returned, for the message. All finite, or no values at all, gives an
    // empty optional, which cannot be confused with a NaN that was found.
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values(i))) {
            return values(i);
        }
    }
    return std::nullopt;
}

// Where a production code that needs ∂f/∂x (Rosenbrock's method ∂f/∂t as
// well) is named, each problem must give them, finite at its start (for a
// system, the whole Jacobian and every variable's ∂f/∂t): the code needs
// them from its first step on.
void checkDerivatives(const Selection& selection)
{
    for (const RosterEntry* entry : selection.methods) {
        const Needs needs = entry->capabilities.needs;
        // Fixed-step methods and the reference pass unchecked here unless they count as
        // production, and so do production codes that work from f alone.
        if (!entry->production() || !needs.dfdx) {
            continue;
        }
        for (const ProblemCase& problemCase : selection.problems) {
            const InitialValueProblem& problem = *problemCase.problem;
            const State x = problem.start();
            const double t = problem.t0();
            std::optional<double> badDfdx;
            // The matrix is asked for in the form that suits the problem. One that is neither
            // solved sparse nor within denseLimit is not evaluated, which avoids a full n by n
            // matrix; its ∂f/∂t is still checked below.
            if (solvesSparse(problem)) {
                SparseJacobian dfdx;
                problem.sparseJacobian(x, t, dfdx);
                // Looks at the stored entries only, as one flat array. That view covers them
                // exactly when the matrix is compressed; otherwise Eigen leaves gaps between the
                // columns.
                badDfdx = firstNotFinite(Eigen::Map<const State>(dfdx.valuePtr(), dfdx.nonZeros()));
            } else if (static_cast<std::size_t>(x.size()) <= denseLimit) {
                Jacobian dfdx(x.size(), x.size());
                problem.jacobian(x, t, dfdx);
                badDfdx = firstNotFinite(dfdx.reshaped());
            }
            std::optional<double> badDfdt;
            if (needs.dfdt) {
                State dfdt(x.size());
                problem.timeDerivative(x, t, dfdt);
                badDfdt = firstNotFinite(dfdt);
            }
            // When both are bad, the message names ∂f/∂x and shows its value.
            if (badDfdx || badDfdt) {
                const char* what = needs.dfdt ? " needs df/dx and df/dt" : " needs df/dx";
                throw SelectionError(std::string(entry->name) + what + ", and problem '" + problem.name() + "' gives " +
                                     (badDfdx ? "df/dx" : "df/dt") + " = " +
                                     roundTripText(badDfdx ? *badDfdx : *badDfdt) + " at its start (" +
                                     stateText(problem, x) + ", t = " + roundTripText(t) + ")");
            }
        }
    }
}

// A system's f compiled to machine code, or a note that the interpreter
// computes it (the same bits, slower).
void compile(ExpressionProblem& problem, std::vector<std::string>& notes)
{
    // The first run of a large system compiles for seconds: a terminal is
    // told, and the line cleared after (a file or a pipe is not, so the
    // streams stay the same whether the code was cached or not).
    bool told = false;
    // given().system is used without a test, so this may be called only for a problem whose
    // isSystem() holds, as selectRun does.
    NativeBuild build = compileSystem(problem.given().system->f, nativeCacheDirectory(), [&] {
        if (::isatty(STDERR_FILENO) == 1) {
            std::fprintf(stderr, "compiling f of %s ...", problem.name().c_str());
            std::fflush(stderr);
            told = true;
        }
    });
    if (told) {
        std::fputs("\r\033[K", stderr);
    }
    if (build.system) {
        problem.useNative(std::move(build.system));
        return;
    }
    // A failed build is a note and not an error: the problem keeps its interpreted f and the run
    // goes on.
    notes.push_back("f of " + problem.name() + " is interpreted (the same results, slower): " + build.failure);
}

} // namespace

Selection selectRun(const Options& options)
{
    Selection selection;
    // Naming either a problem or a method counts as a choice, and this widens the set of methods
    // below.
    selection.chosen = !options.problems.empty() || !options.methods.empty();

    if (const auto unknown = unknownMethods(options.methods); !unknown.empty()) {
        throw SelectionError("unknown method '" + unknown.front() + "'; the methods are " + joined(methodNames()));
    }
    // The plain run compares the classic thirteen; a run with a choice, and
    // the study, the production families too.
    selection.methods = selectMethods(options.methods, selection.chosen || options.convergence);
    // Zero or less means the option was not given. Only rtol gets its default here; atol and the
    // ratio stay empty so that a problem's own ratio can still apply.
    selection.relativeTolerance = options.relativeTolerance > 0 ? options.relativeTolerance : defaultTolerance;
    if (options.absoluteTolerance > 0) {
        selection.absoluteTolerance = options.absoluteTolerance;
    }
    if (options.toleranceRatio > 0) {
        selection.toleranceRatio = options.toleranceRatio;
    }
    // A tolerance that nothing would use is refused rather than ignored.
    const char* given = options.relativeTolerance > 0   ? "--rtol"
                        : options.absoluteTolerance > 0 ? "--atol"
                        : options.toleranceRatio > 0    ? "--atol-ratio"
                                                        : nullptr;
    if (given != nullptr && std::none_of(selection.methods.begin(), selection.methods.end(),
                                         [](const RosterEntry* entry) { return entry->production(); })) {
        // The advice depends on what was typed: with no method named, choosing a problem is enough
        // to bring the production integrators in, but with methods named only another --method
        // helps.
        throw SelectionError(std::string(given) + " sets the production integrators' tolerances, and none runs: " +
                             (options.methods.empty() ? "choose a problem with --problem, or one of them with --method"
                                                      : "choose one of them with --method"));
    }
    // --atol-ratio is let through, because the study uses it to scale atol along with the rtol it
    // sweeps.
    if (options.convergence && (options.relativeTolerance > 0 || options.absoluteTolerance > 0)) {
        throw SelectionError(std::string(options.relativeTolerance > 0 ? "--rtol" : "--atol") +
                             " sets a comparison's tolerance; the study sweeps rtol from 1e-2 to 1e-12, with atol "
                             "= rtol times --atol-ratio");
    }
    if (options.absoluteTolerance > 0 && options.toleranceRatio > 0) {
        throw SelectionError("--atol-ratio sets atol as a multiple of rtol, and --atol sets atol itself: give one of "
                             "them");
    }
    if (options.convergence && studiedEntries(selection.methods).empty()) {
        throw SelectionError("the study compares methods, and the reference is none: choose another with --method");
    }

    if (options.problems.empty()) {
        for (const ProblemCase& builtin : builtinProblems()) {
            selection.problems.push_back(builtin);
        }
        if (!options.methods.empty()) {
            checkDerivatives(selection);
        }
        return selection;
    }
    const std::vector<std::string> builtins = builtinNames();
    // All built-in names are reserved from the start, chosen or not, and the same set is passed on
    // for each file.
    std::set<std::string> taken(builtins.begin(), builtins.end());
    // Kept apart from taken, which already holds every built-in name and so could not tell a first
    // choice from a second.
    std::set<std::string> chosenBuiltins;
    // Refinements are demanded only for the study; a comparison passes 0.
    const StepDemands demands{options.stepLimit > 0 ? options.stepLimit : defaultStepLimit,
                              options.convergence ? studyRefinements : 0};
    for (const std::string& choice : options.problems) {
        // The ending alone decides: a choice ending in .toml is read as a file and is not looked
        // up among the built-in names.
        if (choice.ends_with(".toml")) {
            try {
                for (LoadedProblem& loaded : readProblemFile(choice, taken, demands)) {
                    if (loaded.problem->isSystem() && !options.interpret) {
                        compile(*loaded.problem, selection.notes);
                    }
                    // The case is taken before the pointer is moved away on the next line. The
                    // loaded problem then stays in the selection, next to the case made from it.
                    selection.problems.push_back(loaded.problem->problemCase());
                    selection.fromFiles.push_back(std::move(loaded.problem));
                    selection.notes.insert(selection.notes.end(), loaded.notes.begin(), loaded.notes.end());
                }
            } catch (const ProblemFileError& error) {
                // Rethrown as a SelectionError, so that a bad file reaches the caller in the same
                // way as a bad option.
                throw SelectionError(error.what());
            }
            continue;
        }
        // begin() and end() come from separate calls, so builtinProblems() has to return the same
        // container each time.
        const auto builtin = std::find_if(builtinProblems().begin(), builtinProblems().end(),
                                          [&](const ProblemCase& one) { return one.problem->name() == choice; });
        if (builtin == builtinProblems().end()) {
            throw SelectionError("unknown problem '" + printable(choice) + "'; the built-in problems are " +
                                 joined(builtins) + ", and a problem file's name ends in .toml");
        }
        // insert() reports false for a name already there. The same name given twice is refused,
        // not run twice or merged.
        if (!chosenBuiltins.insert(choice).second) {
            throw SelectionError("the problem '" + choice + "' is chosen twice");
        }
        selection.problems.push_back(*builtin);
    }
    // Only methods asked for by name are held to this. Where a chosen problem alone brought the
    // production codes in, a missing derivative does not stop the run here.
    if (!options.methods.empty()) {
        checkDerivatives(selection);
    }
    return selection;
}

double Selection::ratioFor(const ProblemCase& problem) const
{
    // The command line wins over the problem's own ratio, and 1 applies when neither is set. With
    // a ratio of 0.1 in the problem and --atol-ratio 10, the result is 10.
    return toleranceRatio.value_or(problem.toleranceRatio.value_or(1.0));
}

Tolerances Selection::tolerancesFor(const ProblemCase& problem) const
{
    // An absolute tolerance from the command line is used as it is for every problem, whatever its
    // ratio. Without one, rtol 1e-6 and a ratio of 0.1 give atol 1e-7.
    return {relativeTolerance, absoluteTolerance.value_or(ratioFor(problem) * relativeTolerance)};
}

std::string listing()
{
    std::string text = "Built-in problems (--problem NAME):\n";
    for (const ProblemCase& builtin : builtinProblems()) {
        const InitialValueProblem& problem = *builtin.problem;
        // A system's start is its state at t0.
        const State start = problem.start();
        // A single equation has one component, so start[0] is all of its state; a system lists
        // each variable by name.
        const std::string startText = problem.isSystem()
                                          ? fmt::format("{} at t = {:g}", stateText(problem, start), problem.t0())
                                          : fmt::format("x({:g}) = {:g}", problem.t0(), start[0]);
        text += fmt::format("  {:<9} {}; {}, t from {:g} to {:g}, step {:g}\n", problem.name(), builtin.equation,
                            startText, problem.t0(), problem.tn(), problem.dt());
    }
    const auto kind = [](const RosterEntry& entry) {
        // Adaptive methods leave the switch to be told apart by their stiff flag, so the flag has
        // no effect on the label of a fixed-step method or the reference.
        switch (entry.capabilities.stepping) {
        case Stepping::reference:
            return "reference";
        case Stepping::fixed:
            return "fixed step";
        case Stepping::adaptive:
            break;
        }
        return entry.capabilities.stiff ? "stiff" : "adaptive";
    };
    const auto needs = [](const RosterEntry& entry) {
        return std::string("f") + (entry.capabilities.needs.dfdx ? ", df/dx" : "") + (entry.capabilities.needs.dfdt ? ", df/dt" : "");
    };
    std::size_t nameWidth = 0;
    std::size_t needsWidth = 0;
    // Both widths are measured over the whole roster before a line is written, so the columns of
    // the two sections below line up with each other.
    for (const RosterEntry& entry : rosterEntries()) {
        nameWidth = std::max(nameWidth, std::string_view(entry.name).size());
        needsWidth = std::max(needsWidth, needs(entry).size());
    }
    const auto line = [&](const RosterEntry& entry) {
        // Each inner {} takes its width from the argument right after the text it pads, so the two
        // must stay together in this order.
        return fmt::format("  {:<{}} {:<10} needs {:<{}}  {}\n", entry.name, nameWidth, kind(entry), needs(entry),
                           needsWidth, entry.description);
    };
    text += "Methods of the plain run (--method NAME):\n";
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.classic) {
            text += line(entry);
        }
    }
    text += fmt::format("Production integrators (--method NAME), with the settings rtol (--rtol, default {}) and "
                        "atol (--atol, default rtol times --atol-ratio, else the problem file's atol_ratio, else 1):\n",
                        numberText(defaultTolerance));
    // An entry is listed by its flags: one that is neither classic nor production appears in
    // neither section.
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.production()) {
            text += line(entry);
        }
    }
    return text;
}
