#include "integration/print_float.hpp"

void printFloat(std::FILE* stream, double value)
{
    std::fprintf(stream, "%.40f", value);
}
