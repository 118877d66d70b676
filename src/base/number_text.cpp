/*
 * Writes doubles as text in forms that trade length against exactness: timeText tries the short
 * form first and pays for the exact one only when digits would be lost.
 */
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

std::string timeText(double value)
{
    std::string text = numberText(value);
    double readBack = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), readBack);
    // 0.1 + 0.2 prints as "0.3", which reads back as a different double, so the full form is used;
    // NaN equals nothing and takes that way too.
    return result.ec == std::errc() && readBack == value ? text : roundTripText(value);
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
