/*
 * A problem here is plain data: a Definition holds the names, start values, interval, function
 * pointers and end values, and CompiledSystem's overrides of InitialValueProblem read them back.
 * Three accessor functions build one such problem each, in a local static at the first call, and
 * return a reference to it, so a caller may keep its address. The t passed to f and to jacobian is
 * dropped, so only systems whose slope doesn't depend on time fit. Reference values exist at tEnd
 * alone, and errorAtEnd gets them through reference.
 */
#pragma once

// Van der Pol (mu = 1000), HIRES and Lorenz's system as problems with f and
// ∂f/∂x compiled (right_sides.hpp), on the intervals, steps and start values
// of their example files, with the published values at t_end as their
// reference there.
#include "problems/initial_value_problem.hpp"
#include "right_sides.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

class CompiledSystem final : public InitialValueProblem {
public:
    using Function = void (*)(const double*, double*);

    struct Definition {
        std::string name;
        // Their number is the system's dimension. start, and atEnd unless it is empty, must hold
        // as many values, as both are read through Eigen maps of this length.
        std::vector<std::string> variables;
        std::vector<double> start;
        double t0, tEnd, dt;
        Function f;
        Function jacobian;  // nullptr where none is written
        std::vector<double> atEnd;  // the published values at tEnd; empty where none
        ErrorMeasure measure;
    };

    explicit CompiledSystem(Definition definition) : definition(std::move(definition)) {}

    std::string name() const override { return definition.name; }
    std::size_t dimension() const override { return definition.variables.size(); }
    std::vector<std::string> variableNames() const override { return definition.variables; }
    State start() const override { return Eigen::Map<const State>(definition.start.data(), size()); }
    // The compiled f writes through a bare pointer, so slope must already have the system's size.
    void f(const State& x, double, State& slope) const override { definition.f(x.data(), slope.data()); }
    bool hasJacobian() const override { return definition.jacobian != nullptr; }
    // Ask hasJacobian first: with a null pointer, as in lorenzCompiled, there is nothing to call.
    // dfdx must already be n by n, as its storage is filled directly.
    void jacobian(const State& x, double, Jacobian& dfdx) const override { definition.jacobian(x.data(), dfdx.data()); }
    void reference(double t, State& out) const override
    {
        // The comparison is exact: a t one rounding error off tEnd gets NaN, not the end values.
        if (t == definition.tEnd && !definition.atEnd.empty()) {
            out = Eigen::Map<const State>(definition.atEnd.data(), size());
        } else {
            // NaN says that no reference is known at t. out keeps its size here, so the caller
            // must have sized it.
            out.setConstant(std::nan(""));
        }
    }
    ErrorMeasure errorMeasure() const override { return definition.measure; }
    double t0() const override { return definition.t0; }
    double tn() const override { return definition.tEnd; }
    double dt() const override { return definition.dt; }

    // The error of x at t_end against the published values, measured as the file says.
    double errorAtEnd(const State& x) const
    {
        // Passing definition.tEnd itself makes reference's exact comparison hold. With atEnd
        // empty, truth is all NaN.
        State truth(size());
        reference(definition.tEnd, truth);
        return stateError(x, truth, definition.measure);
    }

    // Public so that a benchmark can take the bare f and the start vector without the virtual
    // calls.
    const Definition definition;

private:
    Eigen::Index size() const { return static_cast<Eigen::Index>(definition.variables.size()); }
};

inline const CompiledSystem& vanDerPolCompiled()
{
    // At the start ∂v'/∂v is 1000 * (1 - 2 * 2) = -3000, against a first step of 1.
    static const CompiledSystem problem({.name = "van-der-pol",
                                         .variables = {"y", "v"},
                                         .start = {2, 0},
                                         .t0 = 0,
                                         .tEnd = 2000,
                                         .dt = 1,
                                         .f = right_sides::vanDerPol,
                                         .jacobian = right_sides::vanDerPolJacobian,
                                         .atEnd = {1.706167732170469, -8.928097010248125e-4},
                                         .measure = ErrorMeasure::relative});
    return problem;
}

inline const CompiledSystem& hiresCompiled()
{
    // The slopes of y7 and y8 cancel, so y7 + y8 keeps its start value of 0.0057; the last two end
    // values add up to it too.
    static const CompiledSystem problem(
        {.name = "hires",
         .variables = {"y1", "y2", "y3", "y4", "y5", "y6", "y7", "y8"},
         .start = {1, 0, 0, 0, 0, 0, 0, 0.0057},
         .t0 = 0,
         .tEnd = 321.8122,
         .dt = 0.3218122,
         .f = right_sides::hires,
         .jacobian = right_sides::hiresJacobian,
         .atEnd = {7.371312573325668e-4, 1.442485726316185e-4, 5.888729740967575e-5, 1.175651343283149e-3,
                   2.386356198831331e-3, 6.238968252742796e-3, 2.849998395185769e-3, 2.850001604814231e-3},
         .measure = ErrorMeasure::relative});
    return problem;
}

inline const CompiledSystem& lorenzCompiled()
{
    static const CompiledSystem problem({.name = "lorenz",
                                         .variables = {"x", "y", "z"},
                                         .start = {-8, 8, 27},
                                         .t0 = 0,
                                         .tEnd = 10,
                                         .dt = 0.01,
                                         .f = right_sides::lorenz,
                                         .jacobian = nullptr,
                                         .atEnd = {8.176101755353762, 12.182215597348763, 19.891261624094284},
                                         .measure = ErrorMeasure::absolute});
    return problem;
}
