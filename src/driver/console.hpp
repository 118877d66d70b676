#pragma once

#include <string>
#include <string_view>

// Where one problem's lines go: straight to the standard streams, each write
// flushed (one thing at a time), or into buffers that are released later, in
// problem order (several things at once).
class Console {
public:
    explicit Console(bool buffered) : buffered(buffered) {}

    void error(std::string_view text);   // standard error
    void output(std::string_view text);  // standard output
    bool isBuffered() const { return buffered; }

    // Writes what was buffered, standard error first, and empties the buffers.
    void release();

private:
    bool buffered;
    std::string errors;
    std::string outputs;
};
