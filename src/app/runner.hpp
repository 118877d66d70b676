#pragma once

#include "work/console.hpp"
#include "work/problem_work.hpp"

#include <memory>
#include <span>

// How a run over every problem ended.
enum class RunEnd {
    complete,    // every file, chart and table written
    incomplete,  // a gnuplot failed or a chart is missing (already reported)
    failed,      // a failure ended the run (already reported)
};

// One problem after another, one part after another, every line written as
// it comes: the program's sequence with --jobs 1.
RunEnd runInSequence(std::span<const std::unique_ptr<ProblemWork>> works, Console::Streams streams = {stdout, stderr});

// Up to jobs things at once: the parts of every problem, longest first, and
// each problem's finish as soon as its parts are done. What a problem writes
// is held back and released in problem order, as soon as the problem and
// those before it are done, so the streams read exactly as with one job. A
// failure is written after the output of the problems before it and stops
// the later ones; the parts already running finish first. A worker thread
// that cannot be started ends the run before anything runs.
RunEnd runInParallel(std::span<const std::unique_ptr<ProblemWork>> works, unsigned jobs,
                     Console::Streams streams = {stdout, stderr});
