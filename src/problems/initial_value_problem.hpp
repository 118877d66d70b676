#pragma once

#include "problems/problem.hpp"
#include "problems/state.hpp"

#include <cstddef>
#include <string>
#include <vector>

// An initial-value problem x' = f(x, t) as data, the way every method,
// driver and truth sees it: f, ∂f/∂x with its pattern where known, ∂f/∂t
// where known, the start, the interval, the step a comparison takes on it,
// the reference and how errors are measured. The state x is one variable or
// many. The step a run actually takes and the tolerances are run settings,
// and the solvers of the implicit steps belong to the methods, except a test
// problem's own (scalarProblem). It holds no state; every operation is a
// pure function of its arguments and writes into out, sized by the caller.
class InitialValueProblem {
public:
    virtual std::string name() const = 0;
    virtual std::size_t dimension() const = 0;
    // Declared with named variables (a system from a file, even of one
    // variable): its logs are written in the system form. A test problem of
    // one variable is not.
    virtual bool isSystem() const { return true; }
    virtual std::vector<std::string> variableNames() const = 0;
    virtual State start() const = 0;
    virtual double t0() const = 0;
    virtual double tn() const = 0;
    // The step a comparison takes unless a run is told another.
    virtual double dt() const = 0;
    virtual void f(const State& x, double t, State& slope) const = 0;
    // False for a problem given by f alone: then jacobian is not called, and
    // whoever needs ∂f/∂x does without (a truth differences f).
    virtual bool hasJacobian() const { return true; }
    virtual void jacobian(const State& x, double t, Jacobian& dfdx) const = 0;
    // The entries of ∂f/∂x that can be other than 0, where the problem knows
    // them; nullptr: any entry can.
    virtual const JacobianPattern* jacobianPattern() const { return nullptr; }
    // ∂f/∂x with the pattern's entries alone (without a pattern, the dense
    // one's entries that are not 0). Sized by the callee.
    virtual void sparseJacobian(const State& x, double t, SparseJacobian& dfdx) const;
    // ∂f/∂t; NaN in every variable where the problem cannot give it.
    virtual void timeDerivative(const State& x, double t, State& out) const;
    // The reference at t; NaN in every variable where it has no value.
    virtual void reference(double t, State& out) const = 0;
    virtual ErrorMeasure errorMeasure() const { return ErrorMeasure::absolute; }
    // The variables the logs and the value chart show, by their places in
    // the state, in increasing order; empty: every variable. Errors are
    // measured over all of them.
    virtual std::vector<std::size_t> shownVariables() const { return {}; }
    // The test problem of one variable behind this one, whose own solvers of
    // the implicit steps (a closed form among them) the problem-solver
    // methods call; nullptr for any other problem, whose steps the methods
    // solve themselves.
    virtual const Problem* scalarProblem() const { return nullptr; }

protected:
    InitialValueProblem() = default;
    InitialValueProblem(const InitialValueProblem&) = default;
    InitialValueProblem& operator=(const InitialValueProblem&) = default;
    // Never destroyed through this pointer: problems live on their owner's stack.
    ~InitialValueProblem() = default;
};

// Whether a method solves this problem's Newton systems by sparse LU: a
// system above sparseAbove variables whose Jacobian's pattern is known.
bool solvesSparse(const InitialValueProblem& problem);

// A test problem of one variable as an initial-value problem: its f, ∂f/∂x
// and ∂f/∂t on a state of one variable, its reference x(t). It refers to
// the problem, which must outlive it.
class ScalarProblem final : public InitialValueProblem {
public:
    explicit ScalarProblem(const Problem& problem) : problem(problem) {}

    std::string name() const override { return problem.name(); }
    std::size_t dimension() const override { return 1; }
    bool isSystem() const override { return false; }
    std::vector<std::string> variableNames() const override { return {"x"}; }
    State start() const override { return scalarState(problem.x0()); }
    double t0() const override { return problem.t0(); }
    double tn() const override { return problem.tn(); }
    double dt() const override { return problem.dt(); }
    void f(const State& x, double t, State& slope) const override { slope[0] = problem.dxdt(x[0], t); }
    void jacobian(const State& x, double t, Jacobian& dfdx) const override { dfdx(0, 0) = problem.ddx_dxdt(x[0], t); }
    void timeDerivative(const State& x, double t, State& out) const override { out[0] = problem.dfdt(x[0], t); }
    void reference(double t, State& out) const override { out[0] = problem.x(t); }
    const Problem* scalarProblem() const override { return &problem; }

private:
    const Problem& problem;
};
