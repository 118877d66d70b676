/*
 * Writes doubles as text in three forms: default stream notation, two decimals with an exponent,
 * and the shortest digits that read back exactly.
 */
#include "problems/number_text.hpp"

#include <charconv>
#include <cstdio>
#include <sstream>

std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string scientificText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", value);
    return text;
}

std::string roundTripText(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so result.ptr marks the end.
    return std::string(text, result.ptr);
}
