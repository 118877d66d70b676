#pragma once

// CVODE's BDF driven directly, as a program that uses the library alone
// would: no part of our library, f and ∂f/∂x the compiled functions of
// right_sides.hpp written straight into the library's vectors and matrix.
// Against it, stiff_bench measures what our driver around cvode-bdf adds.

#include <vector>

struct DirectProblem {
    int size;
    const double* start;
    double t0, tEnd;
    void (*f)(const double*, double*);
    void (*jacobian)(const double*, double*);
};

struct DirectRun {
    bool succeeded = false;
    double reached = 0;
    long steps = 0, fEvaluations = 0, jacobians = 0, luDecompositions = 0, errorTestFailures = 0,
         newtonIterations = 0;
    std::vector<double> end;
};

// One solve from t0 to tEnd: a fresh context, vector, dense matrix and
// solver and integrator memory (as our cvode-bdf makes them for each run),
// BDF of orders 1 to 5, rtol and atol scalars, Newton's method on the
// analytic ∂f/∂x with the dense direct solver, and one call of CVode in
// CV_NORMAL mode to tEnd with the stop time at tEnd, so that it lands there
// as our one-step driving does.
DirectRun cvodeDirect(const DirectProblem& problem, double rtol, double atol);
