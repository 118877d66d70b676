#include "test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "compare-integrators-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    directory = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(directory, ignored);
}

ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path())
{
    std::filesystem::current_path(path());
}

ScratchDirectory::~ScratchDirectory()
{
    std::filesystem::current_path(previous);
}

std::string installFakeGnuplot(const std::filesystem::path& home, const FakeGnuplot& behaviour)
{
    const std::filesystem::path bin = home / "bin";
    std::filesystem::create_directories(bin);
    const std::string blank = std::string(COMPARE_INTEGRATORS_FIXTURES) + "/blank-1024x768.png";
    std::string script = "#!/bin/sh\n"
                         "echo \"$*\" >> '" + (home / "calls.txt").string() + "'\n"
                         "cp \"$1\" '" + (home / "seen").string() + "'-\"$1\"\n";
    if (!behaviour.printsOnOutput.empty()) {
        script += "echo '" + behaviour.printsOnOutput + "'\n";
    }
    if (!behaviour.printsOnError.empty()) {
        script += "echo '" + behaviour.printsOnError + "' >&2\n";
    }
    if (behaviour.charts != FakeGnuplot::Charts::none) {
        const std::string draw = behaviour.charts == FakeGnuplot::Charts::drawn
                                     ? "cp '" + blank + "' \"$chart\""
                                     : "head -c 200 '" + blank + "' > \"$chart\"";
        script += "for chart in $(sed -n 's/^set output \"\\(.*\\)\"$/\\1/p' \"$1\"); do " + draw + "; done\n";
    }
    script += "exit " + std::to_string(behaviour.status) + "\n";
    writeFile(bin / "gnuplot", script);
    std::filesystem::permissions(bin / "gnuplot", std::filesystem::perms::owner_all);
    return bin.string() + ":/usr/bin:/bin";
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

namespace {

constexpr rlim_t fileSizeLimit = rlim_t{64} << 20;
constexpr auto runTimeLimit = std::chrono::seconds(120);

// Where the child's descriptor comes from; -1 closes it.
int openStream(Stream stream, const std::filesystem::path& capture)
{
    switch (stream) {
    case Stream::captured:
        return ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    case Stream::full:
        return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stream::brokenPipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return -1;
        }
        ::close(ends[0]);
        return ends[1];
    }
    case Stream::closed:
        break;
    }
    return -1;
}

} // namespace

ProgramResult runProgram(const std::filesystem::path& directory, const Invocation& invocation)
{
    std::string captureDirectory = (std::filesystem::temp_directory_path() / "compare-integrators-io-XXXXXX").string();
    if (mkdtemp(captureDirectory.data()) == nullptr) {
        throw std::runtime_error("cannot create a capture directory");
    }
    const std::filesystem::path outputFile = std::filesystem::path(captureDirectory) / "stdout";
    const std::filesystem::path errorFile = std::filesystem::path(captureDirectory) / "stderr";
    const int outputDescriptor = openStream(invocation.standardOutput, outputFile);
    const int errorDescriptor = openStream(invocation.standardError, errorFile);

    std::vector<std::string> arguments = {COMPARE_INTEGRATORS_EXECUTABLE};
    arguments.insert(arguments.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).substr(0, 5) != "PATH=") {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("PATH=" + invocation.searchPath);
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        const auto place = [](int descriptor, int target) {
            if (descriptor < 0) {
                ::close(target);
            } else {
                ::dup2(descriptor, target);
            }
        };
        place(outputDescriptor, STDOUT_FILENO);
        place(errorDescriptor, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    for (int descriptor : {outputDescriptor, errorDescriptor}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (child < 0) {
        throw std::runtime_error("cannot start the program");
    }
    if (invocation.whileRunning) {
        invocation.whileRunning(child);
    }

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + runTimeLimit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever the program left running in its group (a stray gnuplot) goes too.
    ::kill(-child, SIGKILL);
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (invocation.standardOutput == Stream::captured) {
        result.standardOutput = readFile(outputFile);
    }
    if (invocation.standardError == Stream::captured) {
        result.standardError = readFile(errorFile);
    }
    std::filesystem::remove_all(captureDirectory);
    return result;
}

ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath)
{
    Invocation invocation;
    invocation.searchPath = searchPath;
    return runProgram(directory, invocation);
}

void stepOnce(Integrator& integrator, const Problem& problem, double x, double t, double dt)
{
    integrator.problem = &problem;
    integrator.x = x;
    integrator.t = t;
    integrator.dt = dt;
    integrator.integrate();
}
