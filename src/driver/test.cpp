#include "driver/test.hpp"

#include "driver/summary.hpp"
#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"

#include "driver/gnuplot.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Three tolerances show the adaptive method from coarse to fine.
constexpr double coarseTolerance = 1.0;
constexpr double mediumTolerance = 0.0001;
constexpr double fineTolerance = 1e-9;
// Only an exactly vanishing correction passes, so the step reports show how
// many corrections each Newton step really needed.
constexpr double newtonTolerance = 1e-50;

// The size the plot script asks of gnuplot's PNG terminal.
constexpr std::uint32_t chartWidth = 1024;
constexpr std::uint32_t chartHeight = 768;

// The reference method is recognised by this exact name and kept out of the error chart.
const std::string referenceLogName = "target";

void appendEntry(std::ostringstream& command, const char*& separator,
                 const std::string& fileName, const std::string& title)
{
    command << separator << "\"" << fileName << "\" title '" << title << "'";
    separator = ", ";
}

} // namespace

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

void writeWholeFile(const std::string& fileName, const std::string& text, const std::string& what)
{
    OutputFile file;
    if (!file.open(fileName, text.size() + 1)) {
        throw RunFailure("failed to open " + what + " " + fileName);
    }
    std::fwrite(text.data(), 1, text.size(), file.stream());
    if (!file.commit()) {
        throw RunFailure("failed to write " + what + " " + fileName);
    }
}

Roster makeRoster()
{
    return Roster{
        std::make_unique<TargetForIntegration>(),
        std::make_unique<Euler>(),
        std::make_unique<Heun>(),
        std::make_unique<Midpoint>(),
        std::make_unique<RungeKutta4>(),
        std::make_unique<RungeKuttaFehlberg45>(coarseTolerance),
        std::make_unique<RungeKuttaFehlberg45>(mediumTolerance),
        std::make_unique<RungeKuttaFehlberg45>(fineTolerance),
        std::make_unique<AdamsBashforth>(),
        std::make_unique<BackwardEuler_Newton>(newtonTolerance),
        std::make_unique<Trapezoid_Newton>(newtonTolerance),
        std::make_unique<BackwardEuler_Implicit>(),
        std::make_unique<Trapezoid_Implicit>(),
    };
}


bool Test::run()
{
    Roster roster = makeRoster();
    for (auto& integrator : roster) {
        integrator->run(problem);
    }
    const std::string scriptName = writePlotScript(*problem, roster);

    // Old charts go first, so that only charts of this run can pass the check.
    const std::string name = problem->name();
    const std::string charts[] = {"plot-" + name + ".png", "plot-" + name + "-err.png"};
    for (const auto& chart : charts) {
        ::unlink(chart.c_str());
    }
    const int status = runGnuplot(scriptName, false).status;
    if (status != 0) {
        std::fprintf(stderr, "gnuplot failed with %d\n", status);
        std::fflush(stderr);
    }
    const ChartsDrawn drawn{isCompletePng(charts[0], chartWidth, chartHeight),
                            isCompletePng(charts[1], chartWidth, chartHeight)};
    for (int i = 0; i < 2; ++i) {
        if (!(i == 0 ? drawn.values : drawn.errors)) {
            std::fprintf(stderr, "gnuplot did not draw %s\n", charts[i].c_str());
            std::fflush(stderr);
        }
    }
    printSummary(stdout, *problem, roster, drawn);

    for (auto& integrator : roster) {
        integrator.reset();
    }
    return status == 0 && drawn.values && drawn.errors;
}
