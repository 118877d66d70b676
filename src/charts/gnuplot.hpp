#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What gnuplot printed, one piece at a time, in the order the pieces reached us.
struct Printed {
    bool onError;  // standard error, else standard output
    std::string text;
};

// What one gnuplot run gave back.
struct GnuplotRun {
    // The raw wait status, as the C library's system() returns it; a gnuplot
    // that cannot be started gives 32512 (127 << 8), as a shell reports it.
    int status = 0;
    // What it printed, when captured.
    std::vector<Printed> printed;
};

// Runs gnuplot, found on the search path, on the script (its one argument)
// in the current folder, and waits for it. Without capture it shares our
// standard output and error; with capture, what it prints is collected.
GnuplotRun runGnuplot(const std::string& scriptName, bool capture);

// The size every script asks of gnuplot's PNG terminal.
inline constexpr std::uint32_t chartWidth = 1024;
inline constexpr std::uint32_t chartHeight = 768;

// What drawing a problem's charts gave.
struct ChartsOutcome {
    GnuplotRun gnuplot;
    std::vector<std::string> charts;
    std::vector<bool> drawn;  // one for each chart
    // What to pass on, in order: what gnuplot printed, then on standard error
    // a non-zero status and each chart that is missing.
    std::vector<Printed> report() const;
    bool complete() const;
};

// Removes the charts of an earlier run, runs gnuplot on the script, and
// checks that it drew every one as a complete PNG image of the charts' size.
ChartsOutcome drawCharts(const std::string& scriptName, const std::vector<std::string>& charts, bool capture);
