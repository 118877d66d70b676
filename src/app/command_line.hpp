#pragma once

#include <string>
#include <vector>

// What the command line asks for.
struct Options {
    bool help = false;
    bool version = false;
    bool list = false;
    bool convergence = false;
    // f of a system from a problem file evaluated by the interpreter rather
    // than compiled: the same results, slower, and no compiler needed.
    bool interpret = false;
    // The study times its runs (for its time chart) unless told not to.
    bool timing = true;
    std::string outputDirectory;  // empty: the current folder
    unsigned jobs = 0;            // 0: one per core
    // Built-in problems by name and problem files (ending in .toml), in the
    // order given; empty: the built-in problems.
    std::vector<std::string> problems;
    // Methods by their log names; empty: the whole roster.
    std::vector<std::string> methods;
    // The most steps of dt a problem from a file may have; 0: the default.
    double stepLimit = 0;
    // The production integrators' tolerances in a comparison; 0: not given
    // (1e-6 each, or atol = ratio · rtol).
    double relativeTolerance = 0;
    double absoluteTolerance = 0;
    // atol / rtol for the study's sweep (and a comparison without --atol); 0: not given.
    double toleranceRatio = 0;
};

// The parsed command line, or the one line that says what is wrong with it.
struct CommandLine {
    Options options;
    std::string error;  // empty when the command line is sound
};

// Parses the arguments with getopt_long: GNU conventions, "--name value" or
// "--name=value", "-o DIR" or "-oDIR", "--" ending the options.
CommandLine parseCommandLine(int argc, char* argv[]);

// The text of --help.
std::string usage();

// The text of --version.
std::string versionText();
