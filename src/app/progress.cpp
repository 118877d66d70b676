/*
 * Keeps one status line on standard error current from two sides: a ticker thread redraws it as
 * time passes, and callers redraw it by reporting a part or printing other text. One mutex covers
 * both, so foreign text goes out between erasing the line and drawing it again. The destructor
 * erases it under that same lock, then joins the ticker.
 */
#include "app/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace {

// A run shorter than this shows no progress at all.
constexpr auto quietTime = std::chrono::seconds(1);
// How often the time shown moves on.
constexpr auto tickTime = std::chrono::milliseconds(250);

} // namespace

// The ticker is the last member, so the lock, the start time and the flags exist before its thread
// reads them.
Progress::Progress(std::size_t parts) : parts(parts), ticker([this] { tick(); }) {}

Progress::~Progress()
{
    {
        const std::lock_guard guard(lock);
        stopping = true;
        clear();
    }
    changed.notify_all();
    ticker.join();
}

bool Progress::wanted()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void Progress::write(std::FILE* stream, std::string_view text)
{
    const std::lock_guard guard(lock);
    const bool wasShown = shown;
    clear();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    if (wasShown) {
        draw();
    }
}

void Progress::partDone()
{
    const std::lock_guard guard(lock);
    ++done;
    if (shown) {
        draw();
    }
}

void Progress::tick()
{
    std::unique_lock guard(lock);
    while (!stopping) {
        if (Clock::now() - start >= quietTime) {
            draw();
        }
        // The predicate catches a stop set before the wait began, so the destructor need not sit
        // out a tick.
        changed.wait_for(guard, tickTime, [this] { return stopping; });
    }
}

void Progress::draw()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string line = fmt::format("\r{} of {} parts done, {:.1f} s\033[K", done, parts, seconds);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown = true;
}

void Progress::clear()
{
    if (shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
    }
}
