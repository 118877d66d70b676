#pragma once

#include <string>

// A double written as a default-state output stream writes it: six significant
// digits in general notation ("1", "0.0001", "1e-09", "-15"). Problem and method
// names carry numbers in this form, so the file names depend on it.
std::string numberText(double value);

// A time as numberText writes it where that reads back as the same double
// ("0", "100", "1.1"), and otherwise in full (roundTripText): 1e6 + 0.5 is
// "1000000.5", not "1e+06", so that two different times never read the same.
std::string timeText(double value);

// Two decimals in scientific notation ("1.23e-05"), as error columns show
// them; infinities and NaN spelled out.
std::string scientificText(double value);

// The shortest text that reads back as the same double (std::to_chars'
// default): "100.00032552083333", "0.1", "1e-12".
std::string roundTripText(double value);
