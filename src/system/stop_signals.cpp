#include "system/stop_signals.hpp"

#include "system/processes.hpp"
#include "system/temporary_files.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

[[noreturn]] void stop(int signal)
{
    stopAllProcesses(signal);
    removeAllTemporaryFiles();
    std::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the program
}

} // namespace

void installStopHandling()
{
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals) {
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Only this thread takes the stop signals, outside any handler, so it may
    // take locks and end the children in order.
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        stop(signal);
    }).detach();
}
