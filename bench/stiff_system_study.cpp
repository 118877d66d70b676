// The whole study of a stiff system of three variables, Robertson's
// reaction (y1' = -0.04 y1 + 1e4 y2 y3, y2' = 0.04 y1 - 1e4 y2 y3 - 3e7 y2^2,
// y3' = 3e7 y2^2 from (1, 0, 0) on [0, 1e11]), with every method of the
// roster, one after another on one core: its time and, under /usr/bin/time -v,
// its peak memory. Its truth is the implicit one (Radau IIA in extended
// precision, from f and df/dx given here in extended precision), checked
// against the values published for it at t = 1e11.
// Usage: stiff_system_study [dt [METHOD...]] (dt by default 1e9, a smaller
// dt, more steps; every method of the roster unless some are named).
#include "methods/roster.hpp"
#include "problems/initial_value_problem.hpp"
#include "problems/problem_case.hpp"
#include "study/study.hpp"
#include "study/study_output.hpp"
#include "study/true_solution.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

class Robertson final : public InitialValueProblem {
public:
    explicit Robertson(double step) : step(step) {}
    std::string name() const override { return "robertson"; }
    std::size_t dimension() const override { return 3; }
    std::vector<std::string> variableNames() const override { return {"y1", "y2", "y3"}; }
    State start() const override
    {
        State x(3);
        x << 1.0, 0.0, 0.0;
        return x;
    }
    void f(const State& y, double, State& slope) const override
    {
        slope[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
        slope[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
        slope[2] = 3e7 * y[1] * y[1];
    }
    void jacobian(const State& y, double, Jacobian& dfdx) const override
    {
        dfdx << -0.04, 1e4 * y[2], 1e4 * y[1],  //
            0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1],  //
            0.0, 6e7 * y[1], 0.0;
    }
    void timeDerivative(const State&, double, State& out) const override { out.setZero(); }
    void reference(double, State& out) const override { out.setConstant(std::numeric_limits<double>::quiet_NaN()); }
    ErrorMeasure errorMeasure() const override { return ErrorMeasure::relative; }
    double t0() const override { return 0; }
    double tn() const override { return 1e11; }
    double dt() const override { return step; }

private:
    double step;
};

} // namespace

int main(int argc, char** argv)
{
    const double step = argc > 1 ? std::atof(argv[1]) : 1e9;
    const Robertson robertson(step);
    ProblemCase problemCase;
    problemCase.problem = &robertson;
    // The test set for IVP solvers (Mazzia, Magherini), Robertson at t = 1e11.
    State end(3);
    end << 0.2083340149701255e-7, 0.8333360770334713e-13, 0.9999999791665050;
    problemCase.endReference = end;
    // f and df/dx in extended precision: the truth's implicit solution needs
    // them (from the problem's double, widened, it ends at t0).
    problemCase.extendedSystem = [](const ExtendedState& y, long double, ExtendedState& slope) {
        slope[0] = -0.04L * y[0] + 1e4L * y[1] * y[2];
        slope[1] = 0.04L * y[0] - 1e4L * y[1] * y[2] - 3e7L * y[1] * y[1];
        slope[2] = 3e7L * y[1] * y[1];
    };
    problemCase.extendedJacobian = [](const ExtendedState& y, long double, ExtendedState& dfdx) {
        dfdx = {-0.04L, 1e4L * y[2], 1e4L * y[1],  //
                0.04L, -1e4L * y[2] - 6e7L * y[1], -1e4L * y[1],  //
                0.0L, 6e7L * y[1], 0.0L};
    };
    auto start = std::chrono::steady_clock::now();
    {
        const TrueSolution truth(problemCase);
        std::printf("x_true alone: %.1f s, reach %g\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), truth.reach());
    }
    start = std::chrono::steady_clock::now();
    const std::vector<std::string> named(argv + std::min(argc, 2), argv + argc);
    const ProblemStudy study = studyProblem(problemCase, studiedEntries(selectMethods(named, true)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << studyReport(study);
    long steps = 0;
    for (const MethodStudy& method : study.methods) {
        for (const StudyRun& run : method.runs) {
            steps += run.steps;
        }
    }
    std::printf("study of robertson at dt = %g: %zu methods, %ld steps in all, %.1f s\n", step, study.methods.size(),
                steps, seconds);
}
