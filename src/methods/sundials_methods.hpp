#pragma once

#include "integration/run_summary.hpp"
#include "methods/production_methods.hpp"

#include <memory>

// SUNDIALS' integrators (Debian's libsundials-dev, BSD-3-Clause): CVODE's
// variable-order BDF and Adams-Moulton multistep codes, and ARKODE's ARKStep
// with a diagonally implicit Runge-Kutta table of order 4. Each runs in
// the library's one-step mode with its stop time at t_end, so that an
// attempt is one step the library accepted and the driver keeps its rules
// (every state logged, blow-ups, stalls, the step limit); the library
// chooses every step itself, the first one included, and lands on t_end.
// f and ∂f/∂x reach it only through the evaluator. Each run has a context
// and an integrator memory of its own, made in begin: nothing of SUNDIALS is
// shared between runs or threads, and the same run twice gives the same bits.
//
// A derivative the evaluator halts on stops the library at once (the
// callback reports an unrecoverable failure) and the run ends with the
// evaluator's reason; where the library gives up on its own (its error test
// or its iteration failed repeatedly, its step became too small), the run
// ends "gave up" with the library's own message. Nothing of the library
// reaches standard error: its messages are captured, its warnings dropped.
//
// After each step the library's own statistics go into the run's counts:
// error test failures as refused attempts, linear solver setups as LU
// decompositions (each one factors the dense Newton matrix), and Newton's
// iterations and convergence failures. f and ∂f/∂x are counted by the
// evaluator as they happen, and the library's counts of them must agree.
class SundialsStepper : public ProductionStepper {
public:
    using ProductionStepper::ProductionStepper;

    // The library's own cumulative statistics of the run so far, read back
    // from it as it reports them: f evaluations, Jacobian evaluations, linear
    // solver setups, nonlinear iterations and their convergence failures
    // (fixed-point ones for cvode-adams), error test failures (as
    // rejectedSteps). Zero before the first run.
    virtual Counts libraryStatistics() const = 0;
};

// CVODE with BDF, orders 1 to 5, Newton's method on our exact ∂f/∂x with
// the dense direct solver: for stiff problems.
std::unique_ptr<SundialsStepper> makeCvodeBdf(Tolerances tolerances);
// CVODE with Adams-Moulton, orders 1 to 12, fixed-point iteration: for
// problems that are not stiff; needs f alone.
std::unique_ptr<SundialsStepper> makeCvodeAdams(Tolerances tolerances);
// ARKODE's ARKStep, implicit only, with ARKODE_ARK436L2SA_DIRK_6_3_4: the
// ESDIRK of Kennedy and Carpenter's ARK4(3)6L[2]SA (order 4, 3 embedded, six
// stages, the first explicit; L-stable and stiffly accurate), Newton's
// method on our exact ∂f/∂x with the dense direct solver: for stiff problems.
std::unique_ptr<SundialsStepper> makeArkodeArk436L2SA(Tolerances tolerances);
