/*
 * Sends text straight to the standard streams or, when buffered, gathers it in one string per
 * stream, so release() cannot restore the order in which error and output lines were mixed.
 */
#include "driver/console.hpp"

#include <cstdio>

namespace {

void write(std::FILE* stream, std::string_view text)
{
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
}

} // namespace

void Console::error(std::string_view text)
{
    if (buffered) {
        errors += text;
    } else {
        write(stderr, text);
    }
}

void Console::output(std::string_view text)
{
    if (buffered) {
        outputs += text;
    } else {
        write(stdout, text);
    }
}

void Console::release()
{
    write(stderr, errors);
    write(stdout, outputs);
    errors.clear();
    outputs.clear();
}
