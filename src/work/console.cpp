#include "work/console.hpp"

namespace {

void put(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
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
        put(toError ? streams.error : streams.output, text);
    } else if (!held.empty() && held.back().toError == toError) {
        held.back().text += text;
    } else {
        held.push_back(Held{toError, std::string(text)});
    }
}

void Console::release()
{
    for (const Held& piece : held) {
        put(piece.toError ? streams.error : streams.output, piece.text);
    }
    held.clear();
}
