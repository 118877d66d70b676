#pragma once

#include "system/output_file.hpp"
#include "problems/problem.hpp"

#include <cstdio>
#include <functional>
#include <string>

// What one run did, gathered as it goes for the results table.
struct RunSummary {
    long steps = 0;
    // Through dxdt below, and inside the problem's own solvers.
    long fEvaluations = 0;
    long dfdxEvaluations = 0;  // through ddx_dxdt below
    // Steps whose equation was left unsolved: a Newton iteration that did not
    // converge, a problem's solver that gave up.
    long unsolvedSteps = 0;
    // Over the logged states after the first; once an error is NaN it stays NaN.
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
    virtual ~Integrator() = default;

    virtual std::string logName() const = 0;
    virtual std::string valueLogFileName() const;
    virtual std::string errorLogFileName() const;
    // Opens both logs; throws RunFailure if one cannot be opened.
    virtual void startLog();
    // Closes both logs and, once both are complete, puts them in place; throws
    // RunFailure if one could not be written, and then neither replaces an
    // earlier run's log.
    virtual void stopLog();
    // One line per log for the current state: "t<TAB>x" and "t<TAB>|x - x(t)|".
    virtual void logState();
    // Runs the method from the problem's start until the first state past its
    // end. Throws RunFailure for a log that fails and for a step that does not
    // advance t (which would otherwise never end); the logs of the states
    // before such a step are kept. A run starts afresh: running an object
    // again gives the same result.
    virtual void run(const Problem* problem);
    // One step: leaves x and t describing a later state.
    virtual void integrate() = 0;

    // What the results table shows as "-" for a method.
    virtual bool usesPartialDerivative() const { return false; }
    virtual bool solvesStepEquations() const { return false; }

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

    // Takes one step report line (with its line end) of a method.
    void report(const std::string& line);

    // The state is public: it is what a method computes, and what a caller
    // (or a test) sets before a single step and reads after it.
    const Problem* problem = nullptr;
    double x = 0.0;
    double t = 0.0;
    double dt = 1.0;
    std::FILE* valueLog = nullptr;
    std::FILE* errorLog = nullptr;
    RunSummary summary;

    // How a run records its states: in both logs (the comparison), or only by
    // handing each state to observeState, first state included (the study).
    bool writesLogs = true;
    std::function<void(double t, double x)> observeState;

    // Where step reports go: standard error, each line flushed as written; a
    // buffer that the caller releases in order; or nowhere.
    enum class Reports { toStandardError, buffered, discarded };
    Reports reports = Reports::toStandardError;
    std::string bufferedReports;  // of the last run

private:
    OutputFile valueFile;
    OutputFile errorFile;
};
