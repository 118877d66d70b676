#include "system/processes.hpp"

#include "base/program_end.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The children that run. Starting one and forgetting it happen under the
// lock, so none runs unlisted.
struct Children {
    std::mutex lock;
    std::set<pid_t> running;
    bool stopping = false;
};

// Never destroyed: the stopping thread may use it while the program exits.
Children& children()
{
    static Children& instance = *new Children;
    return instance;
}

// What a child must not inherit from a parent that blocked or ignored them.
constexpr int defaultedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD};

} // namespace

pid_t startProcess(const std::vector<std::string>& arguments, int outputDescriptor, int errorDescriptor)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
    }
    if (errorDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorDescriptor, STDERR_FILENO);
    }
    // The child starts as if from a shell: no signal blocked or ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : defaultedSignals) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    int error = 0;
    {
        Children& all = children();
        const std::lock_guard guard(all.lock);
        if (all.stopping) {
            error = ECANCELED;
        } else {
            error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
            if (error == 0) {
                all.running.insert(child);
            }
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return child;
}

int waitForProcess(pid_t process)
{
    // Wait without reaping first: until it is reaped the process id cannot be
    // reused, so a stop never signals a stranger.
    siginfo_t info;
    while (::waitid(P_PID, process, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    bool stopping = false;
    {
        Children& all = children();
        const std::lock_guard guard(all.lock);
        all.running.erase(process);
        pid_t waited;
        while ((waited = ::waitpid(process, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited < 0) {
            status = -1;  // as system() reports a status it could not read
        }
        stopping = all.stopping;
    }
    if (stopping) {
        awaitProgramEnd();
    }
    return status;
}

void stopAllProcesses(int signal)
{
    Children& all = children();
    const std::lock_guard guard(all.lock);
    all.stopping = true;
    for (pid_t child : all.running) {
        ::kill(child, signal);
    }
}
