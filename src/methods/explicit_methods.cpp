#include "methods/explicit_methods.hpp"

// Every formula below is written in the order of arithmetic that the logs'
// last bits depend on (f · h + x, not x + h · f): keep it as it stands. The
// operations are elementwise, so for one variable each is the scalar formula.

std::string Euler::logName() const { return "euler"; }

void Euler::integrate()
{
    const double h = dt;
    dxdt(x, t, slope);
    x = slope * h + x;
    t = t + h;
}

std::string Heun::logName() const { return "heun"; }

void Heun::integrate()
{
    const double tn = t;
    const double h = dt;
    dxdt(x, tn, slope);
    predictor = x + h * slope;                    // an Euler step
    dxdt(predictor, tn + h, endSlope);
    x = (endSlope + slope) * (h * 0.5) + x;       // mean of both end slopes
    t = tn + h;
}

std::string Midpoint::logName() const { return "midpoint"; }

void Midpoint::integrate()
{
    const double tn = t;
    const double h = dt;
    dxdt(x, tn, k);
    k = k * h;
    middle = x + k * 0.5;
    dxdt(middle, tn + h * 0.5, slope);            // slope at the midpoint
    x = slope * h + x;
    t = tn + h;
}

std::string RungeKutta4::logName() const { return "rk4"; }

void RungeKutta4::integrate()
{
    const double tn = t;
    const double h = dt;
    dxdt(x, tn, k1);
    k1 = k1 * h;
    stage = x + k1 * 0.5;
    dxdt(stage, tn + h * 0.5, k2);
    k2 = k2 * h;
    stage = x + k2 * 0.5;
    dxdt(stage, tn + h * 0.5, k3);
    k3 = k3 * h;
    stage = x + k3;
    dxdt(stage, tn + h, k4);
    k4 = k4 * h;
    // Summed in this grouping and divided last: the rk4 logs' bits depend on it.
    x = x + (((2.0 * k2 + k1) + 2.0 * k3) + k4) / 6.0;
    t = tn + h;
}
