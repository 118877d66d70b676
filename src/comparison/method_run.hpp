#pragma once

#include "integration/run_summary.hpp"
#include "integration/stepper.hpp"
#include "problems/state.hpp"

#include <string>

// A method's finished run in a comparison, as the table and the charts read
// it: the method, what its run did and where it ended, and its logs.
struct MethodRun {
    std::string name;  // the log name
    Capabilities capabilities;
    RunSummary summary;
    double t = 0;  // its last state's time
    State x;       // and value
    std::string valueLog;
    std::string errorLog;
};
