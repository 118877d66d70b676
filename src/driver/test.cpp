#include "driver/test.hpp"

#include "driver/summary.hpp"
#include "integration/target_for_integration.hpp"
#include "methods/adams_bashforth.hpp"
#include "methods/explicit_methods.hpp"
#include "methods/implicit_methods.hpp"
#include "methods/runge_kutta_fehlberg.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Three tolerances show the adaptive method from coarse to fine.
constexpr double coarseTolerance = 1.0;
constexpr double mediumTolerance = 0.0001;
constexpr double fineTolerance = 1e-9;
// Only an exactly vanishing correction passes, so the step reports show how
// many corrections each Newton step really needed.
constexpr double newtonTolerance = 1e-50;

// The reference method is recognised by this exact name and kept out of the error chart.
const std::string referenceLogName = "target";

void appendEntry(std::ostringstream& command, const char*& separator,
                 const std::string& fileName, const std::string& title)
{
    command << separator << "\"" << fileName << "\" title '" << title << "'";
    separator = ", ";
}

[[noreturn]] void failScript(const char* what, const std::string& scriptName)
{
    std::fprintf(stderr, "failed to %s plot script %s\n", what, scriptName.c_str());
    std::exit(EXIT_FAILURE);
}

} // namespace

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

    const std::string scriptName = "plot-" + problem->name() + ".script";
    std::ofstream script(scriptName);
    if (!script.is_open()) {
        failScript("open", scriptName);
    }
    script << "set style data lines" << std::endl;
    script << "set term png size 1024,768" << std::endl;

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

    script << "set output \"plot-" << problem->name() << ".png\"" << std::endl;
    script << "set title \"integration methods: " << problem->name() << "\"" << std::endl;
    script << valueCommand.str() << std::endl;
    script << "set output \"plot-" << problem->name() << "-err.png\"" << std::endl;
    script << "set log y" << std::endl;
    script << "set title \"integration error: " << problem->name() << "\"" << std::endl;
    script << errorCommand.str() << std::endl;
    script << "unset log y" << std::endl;
    script.close();
    if (script.fail()) {
        failScript("write", scriptName);
    }

    const std::string commandLine = "gnuplot " + scriptName;
    const int status = std::system(commandLine.c_str());
    if (status != 0) {
        std::fprintf(stderr, "gnuplot failed with %d\n", status);
        std::fflush(stderr);
    }
    printSummary(stdout, *problem, roster);

    for (auto& integrator : roster) {
        integrator.reset();
    }
    return status == 0;
}
