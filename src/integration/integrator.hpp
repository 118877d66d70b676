#pragma once

#include "problems/problem.hpp"

#include <cstdio>
#include <memory>
#include <string>

// What one run did, gathered as it goes for the comparison's results table.
struct RunSummary {
    long steps = 0;
    long fEvaluations = 0;     // through dxdt below
    long dfdxEvaluations = 0;  // through ddx_dxdt below
    // Set by a method that hands its steps to the problem's own solver, whose
    // evaluations of f this count cannot see.
    bool evaluationsHidden = false;
    // Over the states after the first; once an error is NaN it stays NaN.
    double largestError = 0.0;
};

// One integration method. The base drives the method over a problem from its
// start time until the first state past its end time and logs every state;
// a method supplies only its name and its step.
class Integrator {
public:
    Integrator() = default;
    Integrator(const Integrator&) = delete;
    Integrator& operator=(const Integrator&) = delete;
    virtual ~Integrator();

    virtual std::string logName() const = 0;
    virtual std::string valueLogFileName() const;
    virtual std::string errorLogFileName() const;
    // Open both logs; a log that cannot be opened ends the program with status 1.
    virtual void startLog();
    // Close both logs; a failed write or close ends the program with status 1.
    virtual void stopLog();
    // One line per log for the current state: "t<TAB>x" and "t<TAB>|x - x(t)|".
    virtual void logState();
    virtual void run(const Problem* problem);
    // One step: leaves x and t describing a later state.
    virtual void integrate() = 0;

    // The only way a method reaches f and ∂f/∂x.
    double dxdt(double x, double t)
    {
        ++summary.fEvaluations;
        return problem->dxdt(x, t);
    }
    double ddx_dxdt(double x, double t)
    {
        ++summary.dfdxEvaluations;
        return problem->ddx_dxdt(x, t);
    }

    // The state is public: it is what a method computes, and what a caller
    // (or a test) sets before a single step and reads after it.
    const Problem* problem = nullptr;
    double x = 0.0;
    double t = 0.0;
    double dt = 1.0;
    std::FILE* valueLog = nullptr;
    std::FILE* errorLog = nullptr;
    RunSummary summary;

private:
    // The logs' stream buffers, larger than the C library's default; each
    // lives from its log's opening to its closing.
    std::unique_ptr<char[]> valueLogBuffer;
    std::unique_ptr<char[]> errorLogBuffer;
};
