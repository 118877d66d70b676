/*
 * Repairs closed standard descriptors at the start and reports at the end whether standard output
 * was kept.
 */
#include "system/standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool openClosedStandardStreams()
{
    bool outputWasClosed = false;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one.
            const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != descriptor) {
                ::dup2(opened, descriptor);
                ::close(opened);
            }
            outputWasClosed = outputWasClosed || descriptor == STDOUT_FILENO;
        }
    }
    return outputWasClosed;
}

bool standardOutputWritten(bool outputWasClosed)
{
    // A write to /dev/null succeeds, so only outputWasClosed reveals that loss; ferror catches
    // writes that failed before this flush.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !outputWasClosed;
}
