/*
 * Runs gnuplot as a child process and judges it by the chart files it leaves as well as by its
 * status. drawCharts deletes the old charts, has runGnuplot start the child and wait for it, then
 * checks each file and records one flag per chart, which report and complete read. With capture,
 * both pipes are drained before the wait, since a child blocked on a full pipe would never exit.
 */
#include "charts/gnuplot.hpp"

#include "charts/png_check.hpp"
#include "system/processes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// What a shell reports for a command it cannot find or cannot run.
constexpr int notFoundStatus = 127 << 8;
// A wait status keeps the exit code in bits 8 to 15, so 126 becomes 32256.
constexpr int notRunnableStatus = 126 << 8;

// Reads both pipes to their ends, whichever has data, so that gnuplot never
// blocks on a full pipe; the pieces keep the order in which they arrived.
void drain(int outputPipe, int errorPipe, std::vector<Printed>& printed)
{
    std::array<pollfd, 2> pipes = {{{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(pipes.data(), pipes.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            // A pipe that poll has not reported is left alone: reading it could block while the
            // other one fills up.
            if (pipes[i].fd < 0 || pipes[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(pipes[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                const bool onError = i == 1;
                // Consecutive reads from one stream join into one piece; a new piece starts only
                // when the stream changes.
                if (printed.empty() || printed.back().onError != onError) {
                    printed.push_back(Printed{onError, {}});
                }
                printed.back().text.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // End of file or a lasting error retires the pipe. poll ignores negative
                // descriptors, and the loop ends once both are retired.
                pipes[i].fd = -1;
                --open;
            }
        }
    }
}

void closeAll(std::initializer_list<int> descriptors)
{
    for (int descriptor : descriptors) {
        // A descriptor is still -1 where its pipe was never made.
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

} // namespace

GnuplotRun runGnuplot(const std::string& scriptName, bool capture)
{
    GnuplotRun run;
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if (capture && (::pipe2(outputPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0)) {
        run.status = notRunnableStatus;
        run.printed.push_back(Printed{true, "cannot capture what gnuplot prints\n"});
        closeAll({outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]});
        return run;
    }
    const pid_t gnuplot = startProcess({"gnuplot", scriptName}, outputPipe[1], errorPipe[1]);
    // Saved at once, because the calls below may overwrite errno before it is read.
    const int startError = errno;
    if (capture) {
        // Our copies of the write ends must go before draining: while one is open, its pipe never
        // reports end of file and drain would not return.
        closeAll({outputPipe[1], errorPipe[1]});
        if (gnuplot >= 0) {
            drain(outputPipe[0], errorPipe[0], run.printed);
        }
        closeAll({outputPipe[0], errorPipe[0]});
    }
    if (gnuplot < 0) {
        run.status = startError == ENOENT ? notFoundStatus : notRunnableStatus;
        return run;
    }
    run.status = waitForProcess(gnuplot);
    return run;
}

std::vector<Printed> ChartsOutcome::report() const
{
    std::vector<Printed> pieces = gnuplot.printed;
    std::string lines;
    if (gnuplot.status != 0) {
        lines += "gnuplot failed with " + std::to_string(gnuplot.status) + "\n";
    }
    // Relies on drawn holding one entry for each chart, in the same order.
    for (std::size_t i = 0; i < charts.size(); ++i) {
        if (!drawn[i]) {
            lines += "gnuplot did not draw " + charts[i] + "\n";
        }
    }
    if (!lines.empty()) {
        pieces.push_back(Printed{true, lines});
    }
    return pieces;
}

bool ChartsOutcome::complete() const
{
    // With no charts, all_of is true and the status alone decides.
    return gnuplot.status == 0 && std::all_of(drawn.begin(), drawn.end(), [](bool chart) { return chart; });
}

ChartsOutcome drawCharts(const std::string& scriptName, const std::vector<std::string>& charts, bool capture)
{
    // Old charts go first, so that only charts of this run can pass the check.
    for (const auto& chart : charts) {
        ::unlink(chart.c_str());
    }
    ChartsOutcome outcome;
    outcome.gnuplot = runGnuplot(scriptName, capture);
    outcome.charts = charts;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        outcome.drawn.push_back(isCompletePng(charts[i], chartWidth, chartHeight));
        // Half a chart (gnuplot stopped, a full disk) is no chart.
        if (!outcome.drawn[i]) {
            ::unlink(charts[i].c_str());
        }
    }
    return outcome;
}
