#pragma once

#include "integration/run_summary.hpp"
#include "integration/step_reports.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/state.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

// The only way a method reaches its problem during a run: f, ∂f/∂x and ∂f/∂t,
// the problem's reference, each call counted, and the step
// reports. Every call of f is one evaluation of every variable's f, of
// jacobian one whole Jacobian; each sizes its result.
class Evaluator {
public:
    Evaluator(const InitialValueProblem& problem, Counts& counts, StepReports* reports = nullptr)
        : counted(counts), reports(reports), problem_(&problem)
    {
    }
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    const InitialValueProblem& problem() const { return *problem_; }

    void f(const State& state, double time, State& slope)
    {
        ++counted.fEvaluations;
        slope.resize(state.size());
        problem_->f(state, time, slope);
    }
    // A derivative that is not finite at a finite state halts the run (see
    // halted): with an infinite ∂f/∂x, Newton's correction and Rosenbrock's
    // stages and error estimate are all 0, and the step would pass, wrong.
    void jacobian(const State& state, double time, Jacobian& dfdx)
    {
        ++counted.dfdxEvaluations;
        dfdx.resize(state.size(), state.size());
        problem_->jacobian(state, time, dfdx);
        haltUnlessFinite(dfdx.allFinite(), dfdx.reshaped(), "df/dx", state, time);
    }
    // The same as a sparse matrix, for a problem that solvesSparse.
    void sparseJacobian(const State& state, double time, SparseJacobian& dfdx)
    {
        ++counted.dfdxEvaluations;
        problem_->sparseJacobian(state, time, dfdx);
        const Eigen::Map<const State> values(dfdx.valuePtr(), dfdx.nonZeros());
        haltUnlessFinite(values.allFinite(), values, "df/dx", state, time);
    }
    void dfdt(const State& state, double time, State& partial)
    {
        ++counted.dfdtEvaluations;
        partial.resize(state.size());
        problem_->timeDerivative(state, time, partial);
        haltUnlessFinite(partial.allFinite(), partial, "df/dt", state, time);
    }
    // The problem's reference at t.
    void reference(double t, State& out) const
    {
        out.resize(static_cast<Eigen::Index>(problem_->dimension()));
        problem_->reference(t, out);
    }

    Counts& counts() { return counted; }
    // Whether step reports are read: a report nobody reads is not formed.
    bool reporting() const { return reports != nullptr && reports->wanted(); }
    void report(std::string_view line)
    {
        if (reports != nullptr) {
            reports->write(line);
        }
    }

    // Set where a step cannot be taken from the current state (a step that
    // finds it leaves the state as it was): the run ends there, for this
    // reason (the driver fills in the time of the run's last state). The
    // first reason found stands.
    std::optional<EarlyStop> halted;

private:
    template <class Values>
    void haltUnlessFinite(bool finite, const Values& values, std::string_view name, const State& state, double time)
    {
        if (!halted && !finite && state.allFinite()) {
            double value = 0.0;
            for (Eigen::Index i = 0; i < values.size(); ++i) {
                if (!std::isfinite(values(i))) {
                    value = values(i);
                    break;
                }
            }
            halted = EarlyStop{EarlyStop::Kind::derivativeNotFinite, 0.0, time, value, "x", name, stateText(state)};
        }
    }
    // "x = 0.5", or "y = 1, v = 2" for a system.
    std::string stateText(const State& state) const;

    Counts& counted;
    StepReports* reports;
    const InitialValueProblem* problem_;
};
