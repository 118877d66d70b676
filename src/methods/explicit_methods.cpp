#include "methods/explicit_methods.hpp"

// Every formula below is written in the order of arithmetic that the logs'
// last bits depend on (f · h + x, not x + h · f): keep it as it stands.

std::string Euler::logName() const { return "euler"; }

void Euler::integrate()
{
    const double xn = x;
    const double tn = t;
    const double h = dt;
    x = dxdt(xn, tn) * h + xn;
    t = tn + h;
}

std::string Heun::logName() const { return "heun"; }

void Heun::integrate()
{
    const double xn = x;
    const double tn = t;
    const double h = dt;
    const double slope = dxdt(xn, tn);
    const double predictor = xn + h * slope;                    // an Euler step
    x = (dxdt(predictor, tn + h) + slope) * (h * 0.5) + xn;     // mean of both end slopes
    t = tn + h;
}

std::string Midpoint::logName() const { return "midpoint"; }

void Midpoint::integrate()
{
    const double xn = x;
    const double tn = t;
    const double h = dt;
    const double k = dxdt(xn, tn) * h;
    x = dxdt(xn + k * 0.5, tn + h * 0.5) * h + xn;              // slope at the midpoint
    t = tn + h;
}

std::string RungeKutta4::logName() const { return "rk4"; }

void RungeKutta4::integrate()
{
    const double xn = x;
    const double tn = t;
    const double h = dt;
    const double k1 = dxdt(xn, tn) * h;
    const double k2 = dxdt(xn + k1 * 0.5, tn + h * 0.5) * h;
    const double k3 = dxdt(xn + k2 * 0.5, tn + h * 0.5) * h;
    const double k4 = dxdt(xn + k3, tn + h) * h;
    // Summed in this grouping and divided last: the rk4 logs' bits depend on it.
    x = xn + (((2.0 * k2 + k1) + 2.0 * k3) + k4) / 6.0;
    t = tn + h;
}
