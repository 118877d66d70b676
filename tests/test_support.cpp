/*
 * Gives the tests scratch directories, file helpers, a scripted gnuplot, and ways to run the
 * program or a stepper under control. A typical whole-program test makes a temporary directory,
 * installs the fake gnuplot, passes the returned search path to runProgram and checks the files
 * left behind, by name or by SHA-256 sum. runProgram forks and executes the real binary, whereas
 * runBounded forks and runs a function of the test itself. The last part drives steppers
 * in-process, either through a whole run or one step at a time. Working directory, file size limit
 * and signal dispositions belong to the whole process, so the objects that change them restore
 * them on destruction and must be nested.
 */
#include "test_support.hpp"

#include "integration/run_logs.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a modifiable
    // string and holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "compare-integrators-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    directory = pattern;
}

// Owner permissions are added back first, since a directory that a test made read-only could not
// be emptied. Both calls report through an error code because an exception must not leave a
// destructor.
TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(directory, ignored);
}

// The base class is constructed first, so path() already exists here, and the old working
// directory is noted before it changes.
ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path())
{
    std::filesystem::current_path(path());
}

// Runs before the base class destructor, so the process has left the directory by the time it is
// removed.
ScratchDirectory::~ScratchDirectory()
{
    std::filesystem::current_path(previous);
}

// Builds a shell script piece by piece from the requested behaviour. The order matters: the call
// is recorded first, then come the hang, the printing, the charts and last the exit status, so
// even a hanging or failing call leaves its records.
std::string installFakeGnuplot(const std::filesystem::path& home, const FakeGnuplot& behaviour)
{
    const std::filesystem::path bin = home / "bin";
    std::filesystem::create_directories(bin);
    const std::string blank = std::string(COMPARE_INTEGRATORS_FIXTURES) + "/blank-1024x768.png";
    // The quoted prefix and "$1" join into one word, so a script plot-x.script is copied to
    // seen-plot-x.script in home. This relies on gnuplot's first argument being a bare file name.
    std::string script = "#!/bin/sh\n"
                         "echo \"$*\" >> '" + (home / "calls.txt").string() + "'\n"
                         "pwd >> '" + (home / "folders.txt").string() + "'\n"
                         "cp \"$1\" '" + (home / "seen").string() + "'-\"$1\"\n";
    // exec keeps the process id that was just written, so the recorded id is that of the sleep
    // itself. Nothing appended to the script below runs in this case.
    if (behaviour.hangs) {
        script += "echo $$ >> '" + (home / "started.txt").string() + "'\nexec sleep 60\n";
    }
    if (!behaviour.printsOnOutput.empty()) {
        script += "echo '" + behaviour.printsOnOutput + "'\n";
    }
    if (!behaviour.printsOnError.empty()) {
        script += "echo '" + behaviour.printsOnError + "' >&2\n";
    }
    if (behaviour.charts != FakeGnuplot::Charts::none) {
        // The cut-short chart is the first 200 bytes of the blank image: a file that exists and
        // starts like a PNG but is incomplete.
        const std::string draw = behaviour.charts == FakeGnuplot::Charts::drawn
                                     ? "cp '" + blank + "' \"$chart\""
                                     : "head -c 200 '" + blank + "' > \"$chart\"";
        // sed prints the name out of each line of the form set output "name", so set output
        // "a.png" yields a.png. The shell splits the result at blanks, so chart names must not
        // contain any.
        script += "for chart in $(sed -n 's/^set output \"\\(.*\\)\"$/\\1/p' \"$1\"); do " + draw + "; done\n";
    }
    script += "exit " + std::to_string(behaviour.status) + "\n";
    writeFile(bin / "gnuplot", script);
    // writeFile creates an ordinary file; without the execute permission the search path would not
    // yield a runnable gnuplot.
    std::filesystem::permissions(bin / "gnuplot", std::filesystem::perms::owner_all);
    // The system folders stay on the path because the script itself needs cp, sed, head and sleep.
    return bin.string() + ":/usr/bin:/bin";
}

// Returns the bytes unchanged, and an empty string for an empty file; only a file that cannot be
// opened throws.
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

// A final line end adds no empty entry, but blank lines inside count: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> linesOf(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Line ends become blanks and a blank after a blank is dropped, so "a\n  b\n" becomes "a b ". One
// leading or trailing blank survives.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const char next = c == '\n' ? ' ' : c;
        if (next != ' ' || line.empty() || line.back() != ' ') {
            line += next;
        }
    }
    return line;
}

std::vector<std::string> readLines(const std::filesystem::path& file)
{
    return linesOf(readFile(file));
}

void writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string fixed40(double value)
{
    // The largest double has 309 digits before the point; with sign, point and 40 decimals that
    // makes 351 characters, so 512 is enough for every value.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.40f", value);
    return buffer;
}

// Splits at the first tab, so "0.5\t1.25" gives 0.5 and 1.25. strtod reports no error here: text
// that is not a number reads as 0.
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

using Sums = std::map<std::string, std::string>;  // file name -> SHA-256

// sha256sum's format: per line the sum, two blanks, the name.
Sums parseSums(const std::string& text)
{
    Sums sums;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The sum fills positions 0 to 63 and the name starts at 66. Taking the name by position
        // keeps blanks in it, as in "(standard error)". A line shorter than 66 characters throws
        // std::out_of_range.
        sums[line.substr(66)] = line.substr(0, 64);
    }
    return sums;
}

// Sums of the given files, by sha256sum from coreutils.
Sums sumsOf(const std::filesystem::path& directory, const std::vector<std::string>& names)
{
    // Changing into the directory first makes sha256sum print bare file names, which are the keys
    // that the fixture's sums use.
    std::string command = "cd '" + directory.string() + "' && sha256sum";
    for (const auto& name : names) {
        command += " '" + name + "'";
    }
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // With no sums at all, unverifiedOutputs reports every expected file as missing, so the
        // failure still shows.
        return {};
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    pclose(pipe);
    return parseSums(text);
}


// The sanitizers slow the study several times over (a full study with one
// job: 20 s under ASan, 37 s under TSan, on two idle cores); the limit is
// there to end loops, not to time the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto runTimeLimit = std::chrono::seconds(360);
#else
constexpr auto runTimeLimit = std::chrono::seconds(120);
#endif

// Where the child's descriptor comes from; -1 closes it.
int openStream(Stream stream, const std::filesystem::path& capture)
{
    switch (stream) {
    case Stream::captured:
        // The descriptors opened here close themselves at exec; the program gets only the copies
        // that dup2 makes on its standard streams, which do not inherit that flag.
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
    // runProgram handles merged and terminal itself for standard error, so they need no descriptor
    // from here.
    case Stream::closed:
    case Stream::merged:
    case Stream::terminal:
        break;
    }
    return -1;
}

} // namespace

// Prepares streams, arguments and environment in the parent, forks, then polls the child until it
// ends or the time limit passes. Everything that allocates memory is done before the fork, since
// another thread could hold the allocator's lock at that moment and the child would wait for it
// forever.
ProgramResult runProgram(const std::filesystem::path& directory, const Invocation& invocation)
{
    // The captures live outside the run's directory so that they do not appear among the files a
    // test lists there.
    std::string captureDirectory = (std::filesystem::temp_directory_path() / "compare-integrators-io-XXXXXX").string();
    if (mkdtemp(captureDirectory.data()) == nullptr) {
        throw std::runtime_error("cannot create a capture directory");
    }
    const std::filesystem::path outputFile = std::filesystem::path(captureDirectory) / "stdout";
    const std::filesystem::path errorFile = std::filesystem::path(captureDirectory) / "stderr";
    const int outputDescriptor = openStream(invocation.standardOutput, outputFile);
    int terminal = -1;
    int errorDescriptor = -1;
    if (invocation.standardError == Stream::merged) {
        // A duplicate shares the file offset, so the two streams follow each other in one file
        // instead of overwriting each other. The text is returned as standardOutput, and
        // standardError stays empty.
        errorDescriptor = ::fcntl(outputDescriptor, F_DUPFD_CLOEXEC, 0);
    } else if (invocation.standardError == Stream::terminal) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        errorDescriptor = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        errorDescriptor = openStream(invocation.standardError, errorFile);
    }

    std::vector<std::string> arguments = {COMPARE_INTEGRATORS_EXECUTABLE};
    // The prefixes cover forms such as -j4, --jobs 4 and --jobs=4.
    const bool namesJobs = std::any_of(invocation.arguments.begin(), invocation.arguments.end(), [](const auto& a) {
        return a.starts_with("-j") || a.starts_with("--j");
    });
    if (const char* jobs = std::getenv("COMPARE_INTEGRATORS_TEST_JOBS"); jobs != nullptr && !namesJobs) {
        arguments.insert(arguments.end(), {"--jobs", jobs});
    }
    arguments.insert(arguments.end(), invocation.arguments.begin(), invocation.arguments.end());
    // argv and envp hold pointers into the strings of arguments and environment, so neither vector
    // may change between here and the exec.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // The inherited PATH is dropped so that the one appended below is the only one. Comparing
        // five characters, with the equals sign, keeps other variables whose names merely begin
        // with PATH.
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
    // The child becomes leader of its own process group, so that killing the group later also
    // reaches processes the program has started.
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        const rlim_t size = static_cast<rlim_t>(invocation.fileSizeLimit);
        // Soft and hard limit are both set, so the program cannot simply raise its own limit
        // again.
        const rlimit limit{size, size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const rlimit noCore{0, 0};  // a test that sends SIGQUIT wants no core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        // An ignored signal stays ignored across exec. At the default of 64 MiB the signal keeps
        // its usual effect, so a run that writes without end is killed by it.
        if (invocation.fileSizeLimit < (64L << 20) && invocation.fileSizeSignalIgnored) {
            ::signal(SIGXFSZ, SIG_IGN);
        }
        if (invocation.addressSpaceLimit > 0) {
            const rlim_t bytes = static_cast<rlim_t>(invocation.addressSpaceLimit);
            const rlimit addressSpace{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &addressSpace);
        }
        if (invocation.childSignalIgnored) {
            ::signal(SIGCHLD, SIG_IGN);
        }
        // Status 126 means the directory could not be entered and 127 that the program could not
        // be executed. _exit is used so that the child does not run the test process's exit
        // handlers or flush its buffers a second time.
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
    // The callback returns before the deadline is set and before the terminal is read, so the time
    // it takes is not bounded here.
    if (invocation.whileRunning) {
        invocation.whileRunning(child);
    }

    ProgramResult result;
    // The steady clock is not affected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + runTimeLimit;
    int status = 0;
    // A terminal is read as the program writes, so that it never fills.
    const auto readTerminal = [&] {
        char buffer[4096];
        // Stops when nothing is waiting, at the end of the data or on an error, and does nothing
        // when there is no terminal.
        for (ssize_t n; terminal >= 0 && (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
            result.standardError.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // A blocking read would hold up the loop below, and neither the child's end nor the deadline
    // would be noticed.
    if (terminal >= 0) {
        ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    }
    while (::waitpid(child, &status, WNOHANG) == 0) {
        readTerminal();
        // The group is killed and then the child itself, in case it does not yet lead a group. The
        // wait that follows collects its status, so a timed-out run also reports SIGKILL as its
        // signal.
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
    if (terminal >= 0) {
        // Picks up what the program wrote between the last poll and its end.
        readTerminal();
        ::close(terminal);
    }
    std::filesystem::remove_all(captureDirectory);
    return result;
}

ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath)
{
    return runProgram(directory, searchPath, {});
}

ProgramResult runProgram(const std::filesystem::path& directory, const std::string& searchPath,
                         const std::vector<std::string>& arguments)
{
    Invocation invocation;
    invocation.searchPath = searchPath;
    invocation.arguments = arguments;
    return runProgram(directory, invocation);
}

// The child reports through a pipe: "finished", or "failure:" and the message. The parent reads to
// the end of the pipe before it waits, so a long message cannot block the child. A child stopped
// by the alarm shows up as signal SIGALRM.
BoundedOutcome runBounded(const std::function<void()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(10);
        const rlimit limit{rlim_t{16} << 20, rlim_t{16} << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "finished";
        try {
            work();
        } catch (const RunFailure& failure) {
            message = std::string("failure:") + failure.what();
        }
        const ssize_t written = ::write(channel[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    BoundedOutcome outcome;
    // The signal is checked first; a child killed during the work has sent no message, so finished
    // stays false and failure empty.
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    } else if (message == "finished") {
        outcome.finished = true;
    } else if (message.starts_with("failure:")) {
        // Drops the eight characters of the prefix: "failure:disk full" gives "disk full".
        outcome.failure = message.substr(8);
    }
    return outcome;
}

// Only the soft limit is lowered. The hard limit is left as it was, because an unprivileged
// process could not raise it again in the destructor.
FileSizeLimit::FileSizeLimit(long bytes)
{
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // An unlimited size has all bits set, so on 64-bit Linux it is stored as -1 and turns back
    // into the same value when restored.
    previousLimit = static_cast<long>(limit.rlim_cur);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previousLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previousHandler);
}

std::vector<std::string> unverifiedOutputs(const std::filesystem::path& directory,
                                           const std::optional<std::string>& standardError)
{
    const std::string standardErrorEntry = "(standard error)";
    Sums expected = parseSums(readFile(std::filesystem::path(COMPARE_INTEGRATORS_FIXTURES) / "plain-run.sha256"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // Other files, charts among them, are not compared and are not reported as unexpected.
        if (entry.path().extension() == ".log" || entry.path().extension() == ".script") {
            names.push_back(entry.path().filename().string());
        }
    }
    Sums actual = sumsOf(directory, names);
    if (standardError) {
        TemporaryDirectory scratch;
        writeFile(scratch.path() / "standard-error", *standardError);
        // sumsOf works on files, so the text goes through a scratch file, and its sum is stored
        // under the entry name that the fixture uses.
        actual[standardErrorEntry] = sumsOf(scratch.path(), {"standard-error"})["standard-error"];
    } else {
        // Without this the entry would be reported as missing whenever the caller passes no
        // standard error.
        expected.erase(standardErrorEntry);
    }
    std::vector<std::string> mismatches;
    for (const auto& [name, sum] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            mismatches.push_back(name + " (missing)");
        } else if (found->second != sum) {
            mismatches.push_back(name + " (differs)");
        }
    }
    for (const auto& [name, sum] : actual) {
        if (!expected.contains(name)) {
            mismatches.push_back(name + " (unexpected)");
        }
    }
    return mismatches;
}

std::vector<std::string> filesIn(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare the result with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace cases {
double decline(double x, double t) { return t - 2 * x; }
// The derivative of decline with respect to x, as minusOne is that of negate.
double minusTwo(double, double) { return -2; }
// At t = 0 this is -0.25 + 1.25 = 1. Its derivative, 0.5 - 2.5 exp(-2t), equals t - 2x with this x
// put in.
double declineSolution(double t) { return (t / 2 - 0.25) + 1.25 * std::exp(-2 * t); }
double negate(double x, double) { return -x; }
double minusOne(double, double) { return -1; }
double zero(double) { return 0; }
} // namespace cases

namespace {

// Shared by the runs with and without logs. The meter is created with ran.summary and the log
// writer with the meter, so the declarations have to stay in this order.
Ran runLogged(Stepper& stepper, const InitialValueProblem& problem, StepReports::Destination destination, bool logged)
{
    Ran ran;
    StepReports reports(destination);
    ErrorMeter meter(problem, ran.summary);
    std::optional<LogWriter> logs;
    if (logged) {
        logs.emplace(problem, stepper.name(), meter);
    }
    FinalState end = logged ? drive(stepper, problem, ran.summary, {&meter, &*logs}, &reports)
                        : drive(stepper, problem, ran.summary, {&meter}, &reports);
    if (logs) {
        // Closing here rather than in a destructor lets a failure to finish the logs reach the
        // caller as an exception.
        logs->close();
    }
    ran.t = end.t;
    ran.x = std::move(end.x);
    ran.reports = reports.buffered();
    return ran;
}

} // namespace

Ran runWithoutLogs(Stepper& stepper, const InitialValueProblem& problem, StepReports::Destination reports)
{
    return runLogged(stepper, problem, reports, false);
}

Ran runWithLogs(Stepper& stepper, const InitialValueProblem& problem, StepReports::Destination reports)
{
    return runLogged(stepper, problem, reports, true);
}

// The result carries the names of the log files, not their contents, so whoever reads them must
// still be in the same working directory.
MethodRun comparedRun(Stepper& stepper, const InitialValueProblem& problem)
{
    Ran ran = runWithLogs(stepper, problem, StepReports::Destination::standardError);
    return MethodRun{stepper.name(),
                     stepper.capabilities(),
                     ran.summary,
                     ran.t,
                     std::move(ran.x),
                     valueLogFile(stepper.name(), problem.name()),
                     errorLogFile(stepper.name(), problem.name())};
}

Attempt attemptOnce(Stepper& stepper, const InitialValueProblem& problem, const State& x, double t, double h, State& next,
                    RunSummary& counts)
{
    Evaluator evaluator(problem, counts);
    // A stepper must be told where it starts before its first attempt; repeating this on every
    // call makes each attempt independent of earlier ones.
    stepper.begin(evaluator, x, t, h, problem.tn());
    return stepper.attempt(x, t, h, next);
}

// The evaluator is given summary and reports, which the class declares before it and which are
// therefore constructed first. In the body x is the member; the parameter start has been moved
// from by then. The stepper is kept by reference and must outlive this object.
SingleSteps::SingleSteps(Stepper& stepper, const InitialValueProblem& problem, State start, double t0, double step,
                         StepReports::Destination destination)
    : x(std::move(start)), t(t0), h(step), stepper(stepper), reports(destination), evaluator(problem, summary, &reports)
{
    stepper.begin(evaluator, x, t, h, problem.tn());
}

// The view of the problem is built inside this object and declared ahead of the evaluator that
// uses it, so it lives as long as the evaluator does.
SingleSteps::SingleSteps(Stepper& stepper, const Problem& problem, State start, double t0, double step,
                         StepReports::Destination destination)
    : x(std::move(start)), t(t0), h(step), stepper(stepper), reports(destination), scalar(std::in_place, problem),
      evaluator(*scalar, summary, &reports)
{
    stepper.begin(evaluator, x, t, h, problem.tn());
}

bool SingleSteps::step()
{
    const Capabilities& can = stepper.capabilities();
    // The end time is passed only for a stepper that lands on the end with steps it does not
    // choose itself. Otherwise NaN is passed, which compares false with every time.
    const double end = can.landsOnEnd && !can.choosesSteps ? evaluator.problem().tn() : std::nan("");
    const StepTaken taken = takeStep(stepper, evaluator, summary, x, t, h, end, next);
    // Returning before the swap leaves x, t and the count of steps as they were.
    if (!taken.accepted) {
        return false;
    }
    // Swapping avoids a copy: next now holds the old state and serves as the output buffer of the
    // following step.
    std::swap(x, next);
    t = taken.time;
    ++summary.steps;
    return true;
}
