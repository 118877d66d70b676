#include "expressions/derivatives.hpp"

#include "expressions/dual.hpp"

double partialX(const Expression& expression, double x, double t)
{
    return expression(Dual(x, 1.0), Dual(t)).slope;
}

double partialT(const Expression& expression, double x, double t)
{
    return expression(Dual(x), Dual(t, 1.0)).slope;
}
