/*
 * Runs gnuplot as a child process and judges the result by the image files it leaves, not by its
 * exit status alone. drawCharts is the way in: it deletes both charts, calls runGnuplot, tests
 * each file with isCompletePng and passes the collected text to the console. With capture, the
 * order in runGnuplot matters: start the child, close the parent's write ends, drain both pipes,
 * then wait.
 */
#include "driver/gnuplot.hpp"

#include "driver/processes.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace {

// What a shell reports for a command it cannot find or cannot run.
constexpr int notFoundStatus = 127 << 8;
constexpr int notRunnableStatus = 126 << 8;

// Reads both pipes to their ends, whichever has data, so that gnuplot never
// blocks on a full pipe.
void drain(int outputPipe, int errorPipe, std::string& output, std::string& errors)
{
    std::array<pollfd, 2> pipes = {{{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}}};
    std::string* texts[] = {&output, &errors};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // poll skips entries whose descriptor is negative, so a finished pipe can stay in the
        // array.
        if (::poll(pipes.data(), pipes.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i].fd < 0 || pipes[i].revents == 0) {
                continue;
            }
            // A hang-up without data also gets here; read then returns 0, which marks the end of
            // that pipe.
            const ssize_t count = ::read(pipes[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                pipes[i].fd = -1;
                --open;
            }
        }
    }
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // higher bits. Bytes 0, 0, 4, 0 give 1024.
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

} // namespace

GnuplotRun runGnuplot(const std::string& scriptName, bool capture)
{
    GnuplotRun run;
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children; an inherited write end would hold the
    // pipe open and drain would go on waiting.
    if (capture && (::pipe2(outputPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0)) {
        run.status = notRunnableStatus;
        run.errors = "cannot capture what gnuplot prints\n";
        // Descriptors still at -1 were not opened, so a failure of either pipe2 call closes just
        // what exists.
        for (int descriptor : {outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        return run;
    }
    const pid_t gnuplot = startProcess({"gnuplot", scriptName}, outputPipe[1], errorPipe[1]);
    // Saved at once, because the close calls below may overwrite errno.
    const int startError = errno;
    // The parent's write ends must be closed before draining, or the pipes would not reach their
    // end.
    if (capture) {
        ::close(outputPipe[1]);
        ::close(errorPipe[1]);
        if (gnuplot >= 0) {
            drain(outputPipe[0], errorPipe[0], run.output, run.errors);
        }
        ::close(outputPipe[0]);
        ::close(errorPipe[0]);
    }
    if (gnuplot < 0) {
        run.status = startError == ENOENT ? notFoundStatus : notRunnableStatus;
        return run;
    }
    // Waiting comes after draining: a child blocked on a full pipe would not exit.
    run.status = waitForProcess(gnuplot);
    return run;
}

bool isCompletePng(const std::string& file, std::uint32_t width, std::uint32_t height)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    // Signature 8, chunk length and type 8, header data 13, checksum 4: 33 bytes, so the reads at
    // 16 and 20 stay in bounds.
    constexpr std::size_t headerEnd = 8 + 8 + 13 + 4;
    if (bytes.size() < headerEnd || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0 ||
        bigEndian(bytes, 16) != width || bigEndian(bytes, 20) != height) {
        return false;
    }
    // Each chunk: length, type, data, checksum.
    std::size_t at = 8;
    // A chunk with no data takes 12 bytes. The header chunk at 8 has length 13, so the next starts
    // at 8 + 12 + 13 = 33.
    while (at + 12 <= bytes.size()) {
        const std::size_t length = bigEndian(bytes, at);
        const std::size_t next = at + 12 + length;
        if (next > bytes.size()) {
            return false;
        }
        if (bytes.compare(at + 4, 4, "IEND") == 0) {
            return next == bytes.size();
        }
        at = next;
    }
    return false;
}

std::string ChartsOutcome::failureLines() const
{
    std::string lines;
    if (gnuplot.status != 0) {
        // This is the raw wait status, so an exit code of 1 is printed as 256.
        lines += "gnuplot failed with " + std::to_string(gnuplot.status) + "\n";
    }
    for (int i = 0; i < 2; ++i) {
        if (!drawn[i]) {
            lines += "gnuplot did not draw " + charts[i] + "\n";
        }
    }
    return lines;
}

ChartsOutcome drawCharts(const std::string& scriptName, const std::string (&charts)[2], Console& console)
{
    // Old charts go first, so that only charts of this run can pass the check.
    for (const auto& chart : charts) {
        ::unlink(chart.c_str());
    }
    ChartsOutcome outcome;
    outcome.gnuplot = runGnuplot(scriptName, console.isBuffered());
    for (int i = 0; i < 2; ++i) {
        outcome.charts[i] = charts[i];
        outcome.drawn[i] = isCompletePng(charts[i], chartWidth, chartHeight);
    }
    console.output(outcome.gnuplot.output);
    console.error(outcome.gnuplot.errors);
    console.error(outcome.failureLines());
    return outcome;
}
