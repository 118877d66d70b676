#include "base/number_text.hpp"

#include <charconv>
#include <sstream>

namespace {

// Room for any double in either form below: sign, 17 digits, point, exponent.
constexpr std::size_t numberLength = 32;

} // namespace

std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::pair<std::string, std::string> distinctTexts(double first, double second)
{
    // Beyond 17 significant digits every two doubles differ in text.
    constexpr int mostDigits = 17;
    std::pair<std::string, std::string> texts;
    for (int digits = 6; digits <= mostDigits; ++digits) {
        std::ostringstream a;
        std::ostringstream b;
        a.precision(digits);
        b.precision(digits);
        a << first;
        b << second;
        texts = {a.str(), b.str()};
        if (texts.first != texts.second || first == second) {
            break;
        }
    }
    return texts;
}

std::string scientificText(double value)
{
    char text[numberLength];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 2);
    return std::string(text, result.ptr);
}

std::string roundTripText(double value)
{
    char text[numberLength];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
