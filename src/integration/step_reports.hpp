#pragma once

#include <string>
#include <string_view>

// Where a run's step reports (the Newton methods' one line per step) go:
// standard error, each line flushed as written; a buffer that the caller
// releases in order; or nowhere.
class StepReports {
public:
    enum class Destination { standardError, buffer, nowhere };

    explicit StepReports(Destination destination = Destination::standardError) : destination(destination) {}

    // Whether a line written here is kept: a report nobody reads is not even
    // formed, so that a step allocates nothing.
    bool wanted() const { return destination != Destination::nowhere; }
    // One line, with its line end.
    void write(std::string_view line);
    // What went to the buffer.
    const std::string& buffered() const { return lines; }

private:
    Destination destination;
    std::string lines;
};
