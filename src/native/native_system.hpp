#pragma once

#include "expressions/expression.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// f of a system written in a problem file, its Jacobian's entries and ∂f/∂t,
// compiled to machine code: C++ generated from the parsed programs, built by
// the system's compiler into a shared library and loaded. The generated code
// performs every operation of the interpreter, in the same order, in the same
// types (the dual numbers' own header is compiled into it), with the same
// floating-point flags, and its numbers are read at run time rather than
// written into the code, so the compiler folds nothing: both give the same
// bits, and the interpreter stays the reference.
//
// Members of a family whose programs differ only by where their variables
// lie relative to their own slot (the interior of a grid) share one loop,
// so the code grows with the number of distinct equations, not with n.
class NativeSystem {
public:
    template <class Scalar>
    using Function = void (*)(const Scalar* x, Scalar t, Scalar* out, const double* numbers);
    // f, the Jacobian's entries and ∂f/∂t, in double and in long double.
    struct Functions {
        Function<double> f, jacobian, dfdt;
        Function<long double> fExtended, jacobianExtended, dfdtExtended;
    };

    NativeSystem(void* library, Functions functions, std::vector<double> numbers);
    NativeSystem(const NativeSystem&) = delete;
    NativeSystem& operator=(const NativeSystem&) = delete;
    ~NativeSystem();

    // out[i] = f_i(x, t).
    void f(const double* x, double t, double* out) const { functions.f(x, t, out, numbers.data()); }
    // ∂f_i/∂x_j for the variables each f_i reads, row by row, each row's in
    // increasing j: the order of Expression::variablesRead.
    void jacobianEntries(const double* x, double t, double* out) const
    {
        functions.jacobian(x, t, out, numbers.data());
    }
    // out[i] = ∂f_i/∂t.
    void dfdt(const double* x, double t, double* out) const { functions.dfdt(x, t, out, numbers.data()); }
    // The same in extended precision, for the numerical truth.
    void f(const long double* x, long double t, long double* out) const
    {
        functions.fExtended(x, t, out, numbers.data());
    }
    void jacobianEntries(const long double* x, long double t, long double* out) const
    {
        functions.jacobianExtended(x, t, out, numbers.data());
    }
    void dfdt(const long double* x, long double t, long double* out) const
    {
        functions.dfdtExtended(x, t, out, numbers.data());
    }

private:
    void* library;
    Functions functions;
    std::vector<double> numbers;
};

// The generated code for f (one expression per variable, in the variables'
// order), and the numbers it reads, in the order it reads them.
struct NativeSource {
    std::string text;
    std::vector<double> numbers;
};
NativeSource nativeSource(const std::vector<Expression>& f);

// Where compiled systems are kept: $XDG_CACHE_HOME/compare-integrators, or
// ~/.cache/compare-integrators; empty where neither is known.
std::string nativeCacheDirectory();

// The compiled system, or why there is none.
struct NativeBuild {
    std::shared_ptr<const NativeSystem> system;
    std::string failure;  // one line, where system is null
};

// Compiles f with the compiler on the search path (c++), or loads what an
// earlier run compiled from the same code, from cacheDirectory (created,
// owner only, where missing; refused where another user could write to it).
// A cached library that another user could write to, or that does not load,
// is compiled again.
// compiling, where given, is called just before the compiler starts (not
// where the cache holds the code).
NativeBuild compileSystem(const std::vector<Expression>& f, const std::string& cacheDirectory,
                          const std::function<void()>& compiling = {});
