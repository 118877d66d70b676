#pragma once

#include "driver/console.hpp"

#include <cstdint>
#include <string>

// What one gnuplot run gave back.
struct GnuplotRun {
    // The raw wait status, as the C library's system() returns it; a gnuplot
    // that cannot be started gives 32512 (127 << 8), as a shell reports it.
    int status = 0;
    // What it printed, when captured.
    std::string output;
    std::string errors;
};

// Runs gnuplot, found on the search path, on the script (its one argument)
// in the current folder, and waits for it. Without capture it shares our
// standard output and error; with capture, what it prints is collected.
GnuplotRun runGnuplot(const std::string& scriptName, bool capture);

// Whether file is a complete PNG image of width × height: the signature, the
// header, and a chunk structure that ends with the image-end chunk exactly at
// the end of the file, so a chart cut short or left empty does not pass.
bool isCompletePng(const std::string& file, std::uint32_t width, std::uint32_t height);

// What drawing a problem's two charts gave.
struct ChartsOutcome {
    GnuplotRun gnuplot;
    std::string charts[2];
    bool drawn[2] = {false, false};
    // The lines to report on standard error: a non-zero status, then each
    // chart that is missing.
    std::string failureLines() const;
    bool complete() const { return gnuplot.status == 0 && drawn[0] && drawn[1]; }
};

// The size every script asks of gnuplot's PNG terminal.
inline constexpr std::uint32_t chartWidth = 1024;
inline constexpr std::uint32_t chartHeight = 768;

// Removes the two charts of an earlier run, runs gnuplot on the script, and
// checks that it drew both as complete PNG images of the charts' size. What
// gnuplot printed (captured where the console buffers) and the failure lines
// go to the console.
ChartsOutcome drawCharts(const std::string& scriptName, const std::string (&charts)[2], Console& console);
