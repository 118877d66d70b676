#pragma once

#include <boost/multiprecision/float128.hpp>

#include <cmath>

// Quad precision: GCC's __float128 through Boost.Multiprecision, its
// functions from GCC's libquadmath. For numerical truths that need more
// digits than extended precision holds.
using Quad = boost::multiprecision::float128;

// The real cube root in any number type. Boost 1.74's float128 cbrt does not
// compile (it returns libquadmath's __float128 where a number is due).
template <class T>
T cubeRoot(const T& x)
{
    using std::cbrt;
    return cbrt(x);
}
inline Quad cubeRoot(const Quad& x)
{
    return Quad(cbrtq(x.backend().value()));
}
