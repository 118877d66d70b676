/*
 * Parks the calling thread for good, in sleeps of an hour.
 */
#include "base/program_end.hpp"

#include <chrono>
#include <thread>

void awaitProgramEnd()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
