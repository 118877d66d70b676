#include "integration/print_float.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr int decimals = 40;

std::size_t copyText(const char* text, char* out)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
}

} // namespace

// std::to_chars writes the same exact, correctly rounded digits as the C
// library's conversion, several times faster; only the texts of NaN and
// infinity are spelled out here, as the C library writes them.
std::size_t formatFixed40(double value, char* out)
{
    if (std::isnan(value)) {
        return copyText(std::signbit(value) ? "-nan" : "nan", out);
    }
    if (std::isinf(value)) {
        return copyText(value < 0 ? "-inf" : "inf", out);
    }
    const auto result = std::to_chars(out, out + maxFixed40Length, value, std::chars_format::fixed, decimals);
    return static_cast<std::size_t>(result.ptr - out);
}

void printFloat(std::FILE* stream, double value)
{
    char text[maxFixed40Length];
    std::fwrite(text, 1, formatFixed40(value, text), stream);
}
