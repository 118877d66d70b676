#pragma once

#include "problems/problem.hpp"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Whether the problem's reference x(t) solves its problem: it meets the start
// value, and its derivative (a central difference) equals f(x(t), t) at 64
// points across [t0, tn]. Decided by numbers alone, never by the name.
bool referenceSolvesProblem(const Problem& problem);

// x_true, against which the study measures errors: the problem's reference
// where it solves the problem, otherwise a numerical solution far more
// accurate than any run measured: classical Runge-Kutta in extended
// precision with a step 4096 times finer than the problem's, landing exactly
// on every time asked for.
class TrueSolution {
public:
    explicit TrueSolution(const Problem& problem);

    bool fromReference() const { return analytic; }
    // The numerical solution's error at tn, estimated by halving its step.
    double estimatedError() const { return errorEstimate; }
    // One line for the output, saying where x_true comes from.
    std::string description() const;

    // x_true at each time, the times ascending within [t0, tn].
    std::vector<double> at(std::span<const double> times) const;
    // x_true at one time; cheap only where it comes from the reference.
    double at(double time) const;

private:
    const Problem& problem;
    bool analytic;
    double errorEstimate = 0.0;
    // The numerical solution is costly, and every fixed-step method of one
    // step size asks for the same times: the answers are kept, by their times.
    struct Answer {
        std::vector<double> times;
        std::vector<double> values;
    };
    mutable std::mutex answersLock;
    mutable std::vector<std::shared_ptr<const Answer>> answers;
};
