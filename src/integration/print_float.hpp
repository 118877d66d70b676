#pragma once

#include <cstddef>
#include <cstdio>

// The smallest value "%.40f" writes as anything but 0: 40 decimals end at
// 1e-40, and half of that rounds away.
inline constexpr double smallestFixed40Positive = 5e-41;

// Longest text of "%.40f" for a double: sign, 309 integer digits, point, 40 decimals.
inline constexpr std::size_t maxFixed40Length = 1 + 309 + 1 + 40;

// Writes value into out exactly as the conversion "%.40f" writes it and returns
// the number of characters (no terminating null). out holds maxFixed40Length.
std::size_t formatFixed40(double value, char* out);

// Writes value to stream exactly as the conversion "%.40f" writes it: fixed
// notation, 40 digits after the point, nothing before or after. The logs
// format whole lines with formatFixed40 instead; this writes one number.
void printFloat(std::FILE* stream, double value);
