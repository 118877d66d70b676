#include "app/selection.hpp"

#include "problem_files/problem_file.hpp"
#include "problems/builtin_problems.hpp"
#include "study/study.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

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
        names.push_back(entry.logName());
    }
    return names;
}

} // namespace

Selection selectRun(const Options& options)
{
    Selection selection;
    selection.chosen = !options.problems.empty() || !options.methods.empty();

    if (const auto unknown = unknownMethods(options.methods); !unknown.empty()) {
        throw SelectionError("unknown method '" + unknown.front() + "'; the methods are " + joined(methodNames()));
    }
    selection.methods = selectMethods(options.methods);
    if (options.convergence && studiedEntries(selection.methods).empty()) {
        throw SelectionError("the study compares methods, and the reference is none: choose another with --method");
    }

    if (options.problems.empty()) {
        for (const ProblemCase& builtin : builtinProblems()) {
            selection.problems.push_back(builtin);
        }
        return selection;
    }
    const std::vector<std::string> builtins = builtinNames();
    std::set<std::string> taken(builtins.begin(), builtins.end());
    std::set<std::string> chosenBuiltins;
    const StepDemands demands{options.stepLimit > 0 ? options.stepLimit : defaultStepLimit,
                              options.convergence ? studyRefinements : 0};
    for (const std::string& choice : options.problems) {
        if (choice.ends_with(".toml")) {
            try {
                for (LoadedProblem& loaded : readProblemFile(choice, taken, demands)) {
                    selection.problems.push_back(loaded.problem->problemCase());
                    selection.fromFiles.push_back(std::move(loaded.problem));
                    selection.notes.insert(selection.notes.end(), loaded.notes.begin(), loaded.notes.end());
                }
            } catch (const ProblemFileError& error) {
                throw SelectionError(error.what());
            }
            continue;
        }
        const auto builtin = std::find_if(builtinProblems().begin(), builtinProblems().end(),
                                          [&](const ProblemCase& one) { return one.problem->name() == choice; });
        if (builtin == builtinProblems().end()) {
            throw SelectionError("unknown problem '" + printable(choice) + "'; the built-in problems are " +
                                 joined(builtins) + ", and a problem file's name ends in .toml");
        }
        if (!chosenBuiltins.insert(choice).second) {
            throw SelectionError("the problem '" + choice + "' is chosen twice");
        }
        selection.problems.push_back(*builtin);
    }
    return selection;
}

std::string listing()
{
    std::string text = "Built-in problems (--problem NAME):\n";
    for (const ProblemCase& builtin : builtinProblems()) {
        const Problem& problem = *builtin.problem;
        text += fmt::format("  {:<9} {}; x({:g}) = {:g}, t from {:g} to {:g}, step {:g}\n", problem.name(),
                            builtin.equation, problem.t0(), problem.x0(), problem.t0(), problem.tn(), problem.dt());
    }
    text += "Methods (--method NAME):\n";
    for (const RosterEntry& entry : rosterEntries()) {
        text += fmt::format("  {:<28} {}\n", entry.logName(), entry.description);
    }
    return text;
}
