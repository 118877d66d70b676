#pragma once

#include <cstdio>

// Writes value to stream exactly as the conversion "%.40f" writes it: fixed
// notation, 40 digits after the point, nothing before or after. The logs'
// only number writer.
void printFloat(std::FILE* stream, double value);
