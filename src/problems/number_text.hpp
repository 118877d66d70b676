#pragma once

#include <string>

// A double written as a default-state output stream writes it: six significant
// digits in general notation ("1", "0.0001", "1e-09", "-15"). Problem and method
// names carry numbers in this form, so the file names depend on it.
std::string numberText(double value);
