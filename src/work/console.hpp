#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A line that something draws on the terminal between the program's own
// lines (the progress of a long run): every write goes through it, so that
// it can clear itself before and draw itself again after.
class ProgressLine {
public:
    virtual void write(std::FILE* stream, std::string_view text) = 0;
    virtual void partDone() = 0;

protected:
    ~ProgressLine() = default;
};

// Where one problem's lines go: straight to the standard streams, each write
// flushed (one thing at a time), or into one ordered sequence of writes to
// either stream that is released later, in problem order (several things at
// once). Kept as one sequence, a problem's lines read the same either way,
// also where both streams go to one file.
struct ConsoleStreams {
    std::FILE* output;
    std::FILE* error;
    ProgressLine* progress = nullptr;  // on the terminal, if any
};

class Console {
public:
    using Streams = ConsoleStreams;

    explicit Console(bool buffered, Streams streams = {stdout, stderr}) : buffered(buffered), streams(streams) {}

    void error(std::string_view text);   // standard error
    void output(std::string_view text);  // standard output
    void write(bool toError, std::string_view text);
    bool isBuffered() const { return buffered; }

    // Writes what was held, in the order it came, and forgets it.
    void release();

private:
    struct Held {
        bool toError;
        std::string text;
    };
    bool buffered;
    Streams streams;
    std::vector<Held> held;  // consecutive writes to one stream joined
};
