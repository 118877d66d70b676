#pragma once

#include "problems/state.hpp"

#include <cstddef>
#include <string>
#include <vector>

// What a problem's own solver spent on one implicit step, for the counts of
// the results table and the study.
struct SolverEffort {
    long fEvaluations = 0;
    // False when the solver gave up and returned its last iterate.
    bool solved = true;
};

// An initial-value problem x' = f(x, t) with everything a comparison needs:
// start value, interval, step, a reference solution and solvers for implicit
// steps. The state x is one variable or many: the scalar functions serve a
// problem of one variable (the built-ins), and the state functions below,
// which methods call, default to them; a system overrides the state
// functions. A problem holds no state; every operation is a pure function of
// its arguments.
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

    // The state functions. Every one writes into out, sized by the caller.
    virtual std::size_t dimension() const { return 1; }
    // Declared with named variables (a system from a file, even of one
    // variable): its logs are written in the system form.
    virtual bool isSystem() const { return false; }
    // "x" for a scalar problem.
    virtual std::vector<std::string> variableNames() const { return {"x"}; }
    virtual State start() const { return scalarState(x0()); }
    virtual void f(const State& x, double t, State& slope) const { slope[0] = dxdt(x[0], t); }
    virtual void jacobian(const State& x, double t, Jacobian& dfdx) const { dfdx(0, 0) = ddx_dxdt(x[0], t); }
    // The entries of ∂f/∂x that can be other than 0, where the problem knows
    // them; nullptr: any entry can.
    virtual const JacobianPattern* jacobianPattern() const { return nullptr; }
    // ∂f/∂x with the pattern's entries alone (without a pattern, the dense
    // one's entries that are not 0). Sized by the callee.
    virtual void sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const;
    virtual void timeDerivative(const State& x, double t, State& dfdtOut) const { dfdtOut[0] = dfdt(x[0], t); }
    // The reference at t; NaN in every variable where it has no value.
    virtual void reference(double t, State& out) const { out[0] = x(t); }
    virtual ErrorMeasure errorMeasure() const { return ErrorMeasure::absolute; }
    // The variables the logs and the value chart show, by their places in
    // the state, in increasing order; empty: every variable. Errors are
    // measured over all of them.
    virtual std::vector<std::size_t> shownVariables() const { return {}; }
    // The implicit steps on a state: for a problem that is no system the
    // scalar solvers above (a built-in's closed form among them); for a
    // system, of one variable too, the same fixed-point iteration on every
    // variable at once.
    virtual void solveBackwardEuler(const State& x, double t, double dt, State& out, SolverEffort& effort) const;
    virtual void solveTrapezoid(const State& x, double t, double dt, State& out, SolverEffort& effort) const;

protected:
    Problem() = default;
    Problem(const Problem&) = default;
    Problem& operator=(const Problem&) = default;
    // Never destroyed through a Problem pointer: problems live on their owner's stack.
    ~Problem() = default;
};

// Whether a method solves this problem's Newton systems by sparse LU: a
// system above sparseAbove variables whose Jacobian's pattern is known.
bool solvesSparse(const Problem& problem);

// A problem of several variables given by its state functions alone: the
// scalar functions, which only a problem of one variable can answer, throw
// std::logic_error.
class SystemProblem : public Problem {
public:
    bool isSystem() const override { return true; }
    double x(double t) const override;
    double dxdt(double x, double t) const override;
    double ddx_dxdt(double x, double t) const override;
    double ddx_dtt(double x, double t) const override;
    double dfdt(double x, double t) const override;
    double x0() const override;
    // NaN in every variable, as dfdt where a problem cannot give it.
    void timeDerivative(const State& x, double t, State& out) const override;

protected:
    SystemProblem() = default;
    SystemProblem(const SystemProblem&) = default;
    SystemProblem& operator=(const SystemProblem&) = default;
    ~SystemProblem() = default;
};
