/*
 * Sends text to one of two streams at once, or queues it in arrival order until release() replays
 * it.
 */
#include "work/console.hpp"

namespace {

void put(const Console::Streams& streams, bool toError, std::string_view text)
{
    std::FILE* stream = toError ? streams.error : streams.output;
    if (streams.progress != nullptr) {
        streams.progress->write(stream, text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
}

} // namespace

void Console::error(std::string_view text)
{
    write(true, text);
}

void Console::output(std::string_view text)
{
    write(false, text);
}

void Console::write(bool toError, std::string_view text)
{
    if (text.empty()) {
        return;
    }
    if (!buffered) {
        put(streams, toError, text);
    } else if (!held.empty() && held.back().toError == toError) {
        // Only the last piece may grow: output, output, error, output becomes three pieces, so the
        // order survives.
        held.back().text += text;
    } else {
        held.push_back(Held{toError, std::string(text)});
    }
}

void Console::release()
{
    for (const Held& piece : held) {
        put(streams, piece.toError, piece.text);
    }
    // Without this a second release() would write the same pieces again.
    held.clear();
}
