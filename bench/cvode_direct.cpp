/*
 * Solves one problem with CVODE and returns the end state with the solver's counters. CVODE calls
 * back into two small functions, which find the problem through the user data pointer and hand its
 * f and ∂f/∂x the bare arrays behind the library's vectors and matrix. The vector x serves both as
 * the start and as the output, so the end values are read from its array.
 */
#include "cvode_direct.hpp"

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace {

int slope(double, N_Vector x, N_Vector dxdt, void* data)
{
    static_cast<const DirectProblem*>(data)->f(N_VGetArrayPointer(x), N_VGetArrayPointer(dxdt));
    return 0;
}

int jacobian(double, N_Vector x, N_Vector, SUNMatrix dfdx, void* data, N_Vector, N_Vector, N_Vector)
{
    static_cast<const DirectProblem*>(data)->jacobian(N_VGetArrayPointer(x), SUNDenseMatrix_Data(dfdx));
    return 0;
}

} // namespace

DirectRun cvodeDirect(const DirectProblem& problem, double rtol, double atol)
{
    DirectRun run;
    SUNContext context = nullptr;
    if (SUNContext_Create(nullptr, &context) != 0) {
        return run;
    }
    N_Vector x = N_VNew_Serial(problem.size, context);
    double* values = N_VGetArrayPointer(x);
    for (int i = 0; i < problem.size; ++i) {
        values[i] = problem.start[i];
    }
    SUNMatrix matrix = SUNDenseMatrix(problem.size, problem.size, context);
    SUNLinearSolver solver = SUNLinSol_Dense(x, matrix, context);
    void* cvode = CVodeCreate(CV_BDF, context);
    // CV_NORMAL counts its steps against a limit per call (500 by default):
    // lifted, as one call goes all the way.
    const bool ready = CVodeInit(cvode, slope, problem.t0, x) == CV_SUCCESS &&
                       CVodeSetUserData(cvode, const_cast<DirectProblem*>(&problem)) == CV_SUCCESS &&
                       CVodeSStolerances(cvode, rtol, atol) == CV_SUCCESS &&
                       CVodeSetMaxNumSteps(cvode, 100'000'000) == CV_SUCCESS &&
                       CVodeSetStopTime(cvode, problem.tEnd) == CV_SUCCESS &&
                       CVodeSetLinearSolver(cvode, solver, matrix) == CVLS_SUCCESS &&
                       CVodeSetJacFn(cvode, jacobian) == CVLS_SUCCESS;
    // The checks above stop at the first failure; run then keeps its defaults, with succeeded
    // false and end empty.
    if (ready) {
        // Reaching the stop time gives CV_TSTOP_RETURN, which is positive, so a test for
        // CV_SUCCESS alone would report a good run as failed.
        run.succeeded = CVode(cvode, problem.tEnd, x, &run.reached, CV_NORMAL) >= 0;
        CVodeGetNumSteps(cvode, &run.steps);
        CVodeGetNumRhsEvals(cvode, &run.fEvaluations);
        CVodeGetNumJacEvals(cvode, &run.jacobians);
        CVodeGetNumLinSolvSetups(cvode, &run.luDecompositions);
        CVodeGetNumErrTestFails(cvode, &run.errorTestFailures);
        CVodeGetNumNonlinSolvIters(cvode, &run.newtonIterations);
        // Copied now, as values points into x, which is destroyed below.
        run.end.assign(values, values + problem.size);
    }
    // The integrator goes first, as it refers to the solver and matrix, and the context last, as
    // all the others were created in it.
    CVodeFree(&cvode);
    SUNLinSolFree(solver);
    SUNMatDestroy(matrix);
    N_VDestroy(x);
    SUNContext_Free(&context);
    return run;
}
