#pragma once

#include <new>
#include <stdexcept>
#include <string>

// A failure that ends the program: a file that cannot be opened or written,
// a run that cannot go on. The text is the one line the program reports.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one line to report for anything thrown that ends the program: a
// RunFailure's own text, or what else went wrong (memory ran out, say).
inline std::string failureText(const std::exception& failure)
{
    if (dynamic_cast<const RunFailure*>(&failure) != nullptr) {
        return failure.what();
    }
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return "out of memory";
    }
    return std::string("unexpected failure: ") + failure.what();
}
