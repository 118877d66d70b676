#pragma once

#include <string>

// What a problem's own solver spent on one implicit step, for the counts of
// the results table and the study.
struct SolverEffort {
    long fEvaluations = 0;
    // False when the solver gave up and returned its last iterate.
    bool solved = true;
};

// A test problem of one variable, x' = f(x, t), with everything a comparison
// needs: start value, interval, step, a reference solution and solvers for
// the implicit steps. Methods see it as an InitialValueProblem through
// ScalarProblem. A problem holds no state; every operation is a pure
// function of its arguments.
class Problem {
public:
    virtual std::string name() const = 0;
    // Reference solution against which every method's error is measured.
    virtual double x(double t) const = 0;
    virtual double dxdt(double x, double t) const = 0;
    virtual double ddx_dxdt(double x, double t) const = 0;
    virtual double ddx_dtt(double x, double t) const = 0;
    // ∂f/∂t, for methods that need it (Rosenbrock's); NaN where a problem
    // cannot give it.
    virtual double dfdt(double x, double t) const;
    virtual double x0() const = 0;
    virtual double t0() const = 0;
    virtual double tn() const = 0;
    virtual double dt() const = 0;

    // Value at t + dt of one implicit step from (x, t); effort receives what
    // the step cost. The defaults iterate on the step equation; a problem with
    // a closed form may replace them.
    virtual double implicitBackwardEuler(double x, double t, double dt, SolverEffort& effort) const;
    virtual double implicitTrapezoid(double x, double t, double dt, SolverEffort& effort) const;
    // The same, for a caller that does not keep account.
    double implicitBackwardEuler(double x, double t, double dt) const;
    double implicitTrapezoid(double x, double t, double dt) const;

protected:
    Problem() = default;
    Problem(const Problem&) = default;
    Problem& operator=(const Problem&) = default;
    // Never destroyed through a Problem pointer: problems live on their owner's stack.
    ~Problem() = default;
};
