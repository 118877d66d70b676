#pragma once

#include <stdexcept>

// A failure that ends the program: a file that cannot be opened or written,
// a run that cannot go on. The text is the one line the program reports.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
