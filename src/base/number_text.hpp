#pragma once

#include <string>
#include <utility>

// A double written as a default-state output stream writes it: six significant
// digits in general notation ("1", "0.0001", "1e-09", "-15"). Problem and method
// names carry numbers in this form, so the file names depend on it.
std::string numberText(double value);

// Two numbers in the same form, with as many significant digits (six at
// least) as it takes to tell them apart: an interval from 1e6 to 1e6 + 1 is
// written "1000000" to "1000001", not "1e+06" to "1e+06".
std::pair<std::string, std::string> distinctTexts(double first, double second);

// Two decimals in scientific notation ("1.23e-05"), as error columns show
// them; infinities and NaN spelled out.
std::string scientificText(double value);

// The shortest text that reads back as the same double (std::to_chars'
// default): "100.00032552083333", "0.1", "1e-12".
std::string roundTripText(double value);
