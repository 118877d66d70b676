#pragma once

#include "work/console.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

// One line of progress on standard error for a person at a terminal: the
// parts done of all, and the time so far. It appears once the run has taken
// about a second, is drawn again as parts finish, and is cleared when the run
// ends. Only for a terminal: where standard error is a file or a pipe, the
// streams stay exactly as without it.
class Progress final : public ProgressLine {
public:
    explicit Progress(std::size_t parts);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether standard error is a terminal, where a progress line belongs.
    static bool wanted();

    void write(std::FILE* stream, std::string_view text) override;
    void partDone() override;

private:
    void tick();
    void draw();   // with the lock held
    void clear();  // with the lock held

    using Clock = std::chrono::steady_clock;
    const std::size_t parts;
    const Clock::time_point start = Clock::now();
    std::mutex lock;
    std::condition_variable changed;
    std::size_t done = 0;
    bool shown = false;
    bool stopping = false;
    std::thread ticker;
};
