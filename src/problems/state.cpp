/*
 * Names an error measure for output; the string is a literal, never freed.
 */
#include "problems/state.hpp"

const char* errorMeasureName(ErrorMeasure measure)
{
    return measure == ErrorMeasure::relative ? "relative" : "absolute";
}
