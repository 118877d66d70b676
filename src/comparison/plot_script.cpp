#include "comparison/plot_script.hpp"

#include "system/output_file.hpp"

#include <sstream>

namespace {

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
