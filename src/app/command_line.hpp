#pragma once

#include <string>

// What the command line asks for.
struct Options {
    bool help = false;
    bool version = false;
    bool convergence = false;
    std::string outputDirectory;  // empty: the current folder
    unsigned jobs = 0;            // 0: one per core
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
