#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "compare-integrators-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    directory = pattern;
    std::filesystem::current_path(directory);
}

ScratchDirectory::~ScratchDirectory()
{
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(directory, ignored);
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string fixed40(double value)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.40f", value);
    return buffer;
}

LogLine parseLogLine(const std::string& line)
{
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
        throw std::runtime_error("no tab in log line: " + line);
    }
    return {std::strtod(line.substr(0, tab).c_str(), nullptr),
            std::strtod(line.substr(tab + 1).c_str(), nullptr)};
}

ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath)
{
    const std::string command = "cd '" + directory.string() + "' && PATH='" + searchPath + "' '" +
                                COMPARE_INTEGRATORS_EXECUTABLE + "' >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ProgramResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.standardOutput = readFile(directory / "stdout.txt");
    result.standardError = readFile(directory / "stderr.txt");
    std::filesystem::remove(directory / "stdout.txt");
    std::filesystem::remove(directory / "stderr.txt");
    return result;
}

void stepOnce(Integrator& integrator, const Problem& problem, double x, double t, double dt)
{
    integrator.problem = &problem;
    integrator.x = x;
    integrator.t = t;
    integrator.dt = dt;
    integrator.integrate();
}
