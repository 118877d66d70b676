#include "methods/explicit_methods.hpp"

// Every formula below is written in the order of arithmetic that the logs'
// last bits depend on (f · h + x, not x + h · f): keep it as it stands. The
// operations are elementwise, so for one variable each is the scalar formula.

std::string Euler::name() const { return "euler"; }

Attempt Euler::attempt(const State& x, double t, double h, State& next)
{
    evaluator().f(x, t, slope);
    next = slope * h + x;
    return {true, t + h, h};
}

std::string Heun::name() const { return "heun"; }

Attempt Heun::attempt(const State& x, double t, double h, State& next)
{
    evaluator().f(x, t, slope);
    predictor = x + h * slope;                    // an Euler step
    evaluator().f(predictor, t + h, endSlope);
    next = (endSlope + slope) * (h * 0.5) + x;    // mean of both end slopes
    return {true, t + h, h};
}

std::string Midpoint::name() const { return "midpoint"; }

Attempt Midpoint::attempt(const State& x, double t, double h, State& next)
{
    evaluator().f(x, t, k);
    k = k * h;
    middle = x + k * 0.5;
    evaluator().f(middle, t + h * 0.5, slope);    // slope at the midpoint
    next = slope * h + x;
    return {true, t + h, h};
}

std::string RungeKutta4::name() const { return "rk4"; }

Attempt RungeKutta4::attempt(const State& x, double t, double h, State& next)
{
    evaluator().f(x, t, k1);
    k1 = k1 * h;
    stage = x + k1 * 0.5;
    evaluator().f(stage, t + h * 0.5, k2);
    k2 = k2 * h;
    stage = x + k2 * 0.5;
    evaluator().f(stage, t + h * 0.5, k3);
    k3 = k3 * h;
    stage = x + k3;
    evaluator().f(stage, t + h, k4);
    k4 = k4 * h;
    // Summed in this grouping and divided last: the rk4 logs' bits depend on it.
    next = x + (((2.0 * k2 + k1) + 2.0 * k3) + k4) / 6.0;
    return {true, t + h, h};
}
