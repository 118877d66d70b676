/*
 * Sends each report line to the destination chosen at construction.
 */
#include "integration/step_reports.hpp"

#include <cstdio>

void StepReports::write(std::string_view line)
{
    switch (destination) {
    case Destination::standardError:
        // Written by length, since a view need not end in a null.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        break;
    case Destination::buffer:
        lines += line;
        break;
    case Destination::nowhere:
        break;
    }
}
