#include "methods/sundials_methods.hpp"

#include <arkode/arkode_arkstep.h>
#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// The library's objects, each freed by its own function.
struct FreeContext {
    void operator()(SUNContext context) const { SUNContext_Free(&context); }
};
struct FreeVector {
    void operator()(N_Vector vector) const { N_VDestroy(vector); }
};
struct FreeMatrix {
    void operator()(SUNMatrix matrix) const { SUNMatDestroy(matrix); }
};
struct FreeLinearSolver {
    void operator()(SUNLinearSolver solver) const { SUNLinSolFree(solver); }
};
struct FreeNonlinearSolver {
    void operator()(SUNNonlinearSolver solver) const { SUNNonlinSolFree(solver); }
};
void freeCvode(void* memory)
{
    CVodeFree(&memory);
}
void freeArkStep(void* memory)
{
    ARKStepFree(&memory);
}
template <class Handle, class Free>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Free>;

// CVODE's and ARKODE's code of a warning, as their error handlers receive it.
constexpr int warning = 99;
static_assert(CV_WARNING == warning && ARK_WARNING == warning);

// A call that fails only for want of memory or for a wrong argument of ours.
void check(bool succeeded, const char* what)
{
    if (!succeeded) {
        throw std::runtime_error(std::string("SUNDIALS: ") + what + " failed");
    }
}

// What CVODE and ARKStep share: a run's context, state vector, dense
// matrix and solvers, the callbacks through the evaluator, the captured
// message, and the statistics carried into the run's counts.
class LibraryStepper : public SundialsStepper {
public:
    using SundialsStepper::SundialsStepper;

    void begin(Evaluator& evaluator, const State& x0, double t0, double, double end) override
    {
        use(evaluator);
        // Whatever the last run left goes, the integrator's memory first.
        memory.reset();
        nonlinearSolver.reset();
        linearSolver.reset();
        matrix.reset();
        vector.reset();
        context.reset();

        size = x0.size();
        stopTime = end;
        message.clear();
        failure = nullptr;
        setupAbandoned = false;
        carried = {};
        in.resize(size);
        out.resize(size);
        sparse = solvesSparse(evaluator.problem());
        dfdx.resize(sparse ? 0 : size, sparse ? 0 : size);

        SUNContext made = nullptr;
        check(SUNContext_Create(nullptr, &made) == 0, "SUNContext_Create");
        context.reset(made);
        vector.reset(N_VNew_Serial(static_cast<sunindextype>(size), context.get()));
        check(vector != nullptr, "N_VNew_Serial");
        values() = x0;
        create(t0);
    }

    Attempt attempt(const State&, double t, double, State& next) override
    {
        double reached = t;
        const int flag = step(reached);
        carry();
        if (failure) {
            std::rethrow_exception(std::exchange(failure, nullptr));
        }
        if (flag < 0) {
            // Where a callback halted the evaluator, its reason stands.
            if (!evaluator().halted) {
                evaluator().halted =
                    EarlyStop{.kind = EarlyStop::Kind::gaveUp, .after = t, .nextTime = reached, .reason = reason(flag)};
            }
            return {false, t, 0.0};
        }
        next = values();
        return {true, reached, currentStep()};
    }

    Counts libraryStatistics() const override { return memory ? statistics() : Counts{}; }

protected:
    // Makes the integrator's memory on the context and vector of begin.
    virtual void create(double t0) = 0;
    // One step of the library in its one-step mode; its status.
    virtual int step(double& reached) = 0;
    virtual double currentStep() const = 0;
    virtual Counts statistics() const = 0;
    // "CV_ERR_FAILURE", say.
    virtual std::string flagName(int flag) const = 0;
    virtual const char* library() const = 0;

    // A matrix and solver for Newton's linear systems: dense, or for a
    // large sparse system compressed by rows and solved by KLU, with room
    // for the Jacobian's entries and the diagonal the library adds to them.
    void linearSystemSolver()
    {
        if (!sparse) {
            matrix.reset(
                SUNDenseMatrix(static_cast<sunindextype>(size), static_cast<sunindextype>(size), context.get()));
            check(matrix != nullptr, "SUNDenseMatrix");
            linearSolver.reset(SUNLinSol_Dense(vector.get(), matrix.get(), context.get()));
            check(linearSolver != nullptr, "SUNLinSol_Dense");
            return;
        }
        const JacobianPattern& pattern = *evaluator().problem().jacobianPattern();
        sunindextype entries = 0;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const auto& row = pattern[i];
            entries += static_cast<sunindextype>(row.size()) +
                       (std::binary_search(row.begin(), row.end(), static_cast<std::uint32_t>(i)) ? 0 : 1);
        }
        matrix.reset(SUNSparseMatrix(static_cast<sunindextype>(size), static_cast<sunindextype>(size), entries,
                                     CSR_MAT, context.get()));
        check(matrix != nullptr, "SUNSparseMatrix");
        linearSolver.reset(SUNLinSol_KLU(vector.get(), matrix.get(), context.get()));
        check(linearSolver != nullptr, "SUNLinSol_KLU");
    }

    Eigen::Map<State> values() { return {N_VGetArrayPointer(vector.get()), size}; }

    static int slope(double t, N_Vector x, N_Vector dxdt, void* data)
    {
        auto& self = *static_cast<LibraryStepper*>(data);
        if (self.evaluator().halted) {
            return -1;
        }
        try {
            self.in = Eigen::Map<const State>(N_VGetArrayPointer(x), self.size);
            self.evaluator().f(self.in, t, self.out);
            Eigen::Map<State>(N_VGetArrayPointer(dxdt), self.size) = self.out;
        } catch (...) {
            self.failure = std::current_exception();
            return -1;
        }
        // A slope that is not finite is most often a trial state past a
        // pole or out of f's domain: a recoverable failure, on which the
        // library retries the step shorter (and gives up where it cannot).
        return self.out.allFinite() ? 0 : 1;
    }

    static int jacobian(double t, N_Vector x, N_Vector, SUNMatrix result, void* data, N_Vector, N_Vector, N_Vector)
    {
        auto& self = *static_cast<LibraryStepper*>(data);
        try {
            self.in = Eigen::Map<const State>(N_VGetArrayPointer(x), self.size);
            if (self.sparse) {
                self.evaluator().sparseJacobian(self.in, t, self.sparseDfdx);
            } else {
                self.evaluator().jacobian(self.in, t, self.dfdx);
            }
        } catch (...) {
            self.failure = std::current_exception();
            return -1;
        }
        if (self.evaluator().halted) {
            // Not finite: stop the library at once, with no LU of it.
            self.setupAbandoned = true;
            return -1;
        }
        if (self.sparse) {
            self.copySparse(result);
            return 0;
        }
        // Column by column, as both keep it.
        Eigen::Map<Jacobian>(SUNDenseMatrix_Data(result), self.size, self.size) = self.dfdx;
        return 0;
    }

    // The library's message of a failure, kept for the run's reason; its
    // warnings (t + h = t, say) are its own business and dropped.
    static void capture(int code, const char*, const char*, char* text, void* data)
    {
        if (code == warning) {
            return;
        }
        try {
            static_cast<LibraryStepper*>(data)->message = text;
        } catch (...) {
            // Without the text the reason is the flag's name alone.
        }
    }

    Owned<SUNContext, FreeContext> context;
    Owned<N_Vector, FreeVector> vector;
    Owned<SUNMatrix, FreeMatrix> matrix;
    Owned<SUNLinearSolver, FreeLinearSolver> linearSolver;
    Owned<SUNNonlinearSolver, FreeNonlinearSolver> nonlinearSolver;
    // Declared after what it refers to, so freed before it.
    std::unique_ptr<void, void (*)(void*)> memory{nullptr, nullptr};
    double stopTime = 0;

private:
    // The library's statistics since the last step into the run's counts:
    // f and ∂f/∂x are the evaluator's already.
    void carry()
    {
        const Counts now = statistics();
        Counts& counts = evaluator().counts();
        counts.rejectedSteps += now.rejectedSteps - carried.rejectedSteps;
        // A setup whose Jacobian halted the run factored nothing.
        counts.luDecompositions +=
            now.luDecompositions - carried.luDecompositions - (std::exchange(setupAbandoned, false) ? 1 : 0);
        if (capabilities().countsNewton) {
            counts.newtonIterations += now.newtonIterations - carried.newtonIterations;
            counts.newtonFailures += now.newtonFailures - carried.newtonFailures;
        }
        carried = now;
    }

    std::string reason(int flag) const
    {
        const std::string name = flagName(flag);
        return std::string(library()) + ": " + (message.empty() ? name : message + " (" + name + ")");
    }

    // The sparse Jacobian into the library's matrix, row by row, each row
    // with its diagonal entry (0 where the pattern has none): the library
    // may have changed the structure since, so it is written whole.
    void copySparse(SUNMatrix result) const
    {
        sunindextype* rowStarts = SUNSparseMatrix_IndexPointers(result);
        sunindextype* columns = SUNSparseMatrix_IndexValues(result);
        double* data = SUNSparseMatrix_Data(result);
        sunindextype at = 0;
        for (Eigen::Index i = 0; i < size; ++i) {
            rowStarts[i] = at;
            bool diagonal = false;
            for (SparseJacobian::InnerIterator entry(sparseDfdx, i); entry; ++entry) {
                if (!diagonal && entry.col() > i) {
                    columns[at] = static_cast<sunindextype>(i);
                    data[at++] = 0.0;
                    diagonal = true;
                }
                diagonal = diagonal || entry.col() == i;
                columns[at] = static_cast<sunindextype>(entry.col());
                data[at++] = entry.value();
            }
            if (!diagonal) {
                columns[at] = static_cast<sunindextype>(i);
                data[at++] = 0.0;
            }
        }
        rowStarts[size] = at;
    }

    Eigen::Index size = 0;
    State in, out;
    Jacobian dfdx;
    bool sparse = false;
    SparseJacobian sparseDfdx;
    std::string message;
    std::exception_ptr failure;
    bool setupAbandoned = false;
    Counts carried;
};

// CVODE, BDF or Adams-Moulton.
class Cvode final : public LibraryStepper {
public:
    enum class Iteration { newton, fixedPoint };

    Cvode(const Capabilities& capabilities, std::string family, Tolerances tolerances, int multistep, int order,
          Iteration iteration)
        : LibraryStepper(capabilities, std::move(family), tolerances),
          multistep(multistep),
          order(order),
          iteration(iteration)
    {
    }

    // Its order changes from step to step: it has no fixed-step form.
    void fixedStep(const State&, double, double, State&) override
    {
        throw std::logic_error(family + " has no fixed-step form");
    }

private:
    void create(double t0) override
    {
        memory = {CVodeCreate(multistep, context.get()), freeCvode};
        check(memory != nullptr, "CVodeCreate");
        void* cvode = memory.get();
        check(CVodeSetErrHandlerFn(cvode, capture, this) == CV_SUCCESS, "CVodeSetErrHandlerFn");
        check(CVodeInit(cvode, slope, t0, vector.get()) == CV_SUCCESS, "CVodeInit");
        check(CVodeSetUserData(cvode, this) == CV_SUCCESS, "CVodeSetUserData");
        check(CVodeSStolerances(cvode, tolerances.relative, tolerances.absolute) == CV_SUCCESS, "CVodeSStolerances");
        check(CVodeSetMaxOrd(cvode, order) == CV_SUCCESS, "CVodeSetMaxOrd");
        check(CVodeSetStopTime(cvode, stopTime) == CV_SUCCESS, "CVodeSetStopTime");
        if (iteration == Iteration::newton) {
            linearSystemSolver();
            check(CVodeSetLinearSolver(cvode, linearSolver.get(), matrix.get()) == CVLS_SUCCESS,
                  "CVodeSetLinearSolver");
            check(CVodeSetJacFn(cvode, jacobian) == CVLS_SUCCESS, "CVodeSetJacFn");
        } else {
            // Plain fixed-point iteration, without Anderson's acceleration.
            nonlinearSolver.reset(SUNNonlinSol_FixedPoint(vector.get(), 0, context.get()));
            check(nonlinearSolver != nullptr, "SUNNonlinSol_FixedPoint");
            check(CVodeSetNonlinearSolver(cvode, nonlinearSolver.get()) == CV_SUCCESS, "CVodeSetNonlinearSolver");
        }
    }

    int step(double& reached) override { return CVode(memory.get(), stopTime, vector.get(), &reached, CV_ONE_STEP); }

    double currentStep() const override
    {
        double h = 0;
        CVodeGetCurrentStep(memory.get(), &h);
        return h;
    }

    Counts statistics() const override
    {
        void* cvode = memory.get();
        long f = 0, jacobians = 0, setups = 0, iterations = 0, failures = 0, errorTests = 0;
        CVodeGetNumRhsEvals(cvode, &f);
        if (iteration == Iteration::newton) {
            CVodeGetNumJacEvals(cvode, &jacobians);
        }
        CVodeGetNumLinSolvSetups(cvode, &setups);
        CVodeGetNumNonlinSolvIters(cvode, &iterations);
        CVodeGetNumNonlinSolvConvFails(cvode, &failures);
        CVodeGetNumErrTestFails(cvode, &errorTests);
        return {.fEvaluations = f,
                .dfdxEvaluations = jacobians,
                .rejectedSteps = errorTests,
                .luDecompositions = setups,
                .newtonIterations = iterations,
                .newtonFailures = failures};
    }

    std::string flagName(int flag) const override
    {
        char* name = CVodeGetReturnFlagName(flag);
        std::string text = name != nullptr ? name : "CVODE failure " + std::to_string(flag);
        std::free(name);
        return text;
    }

    const char* library() const override { return "CVODE"; }

    const int multistep;
    const int order;
    const Iteration iteration;
};

// ARKODE's ARKStep with an implicit table alone.
class ArkodeDirk final : public LibraryStepper {
public:
    ArkodeDirk(const Capabilities& capabilities, std::string family, Tolerances tolerances, ARKODE_DIRKTableID table)
        : LibraryStepper(capabilities, std::move(family), tolerances), table(table)
    {
    }

    // One step of h without control, from (t, x): the library restarted
    // there with its step fixed (to measure the table's order), after begin.
    void fixedStep(const State& x, double t, double h, State& next) override
    {
        void* arkode = memory.get();
        values() = x;
        check(ARKStepReset(arkode, t, vector.get()) == ARK_SUCCESS, "ARKStepReset");
        check(ARKStepSetFixedStep(arkode, h) == ARK_SUCCESS, "ARKStepSetFixedStep");
        double reached = t;
        check(ARKStepEvolve(arkode, t + h, vector.get(), &reached, ARK_ONE_STEP) >= 0, "ARKStepEvolve");
        next = values();
    }

private:
    void create(double t0) override
    {
        // Implicit only: no explicit part of f.
        memory = {ARKStepCreate(nullptr, slope, t0, vector.get(), context.get()), freeArkStep};
        check(memory != nullptr, "ARKStepCreate");
        void* arkode = memory.get();
        check(ARKStepSetErrHandlerFn(arkode, capture, this) == ARK_SUCCESS, "ARKStepSetErrHandlerFn");
        check(ARKStepSetUserData(arkode, this) == ARK_SUCCESS, "ARKStepSetUserData");
        check(ARKStepSStolerances(arkode, tolerances.relative, tolerances.absolute) == ARK_SUCCESS,
              "ARKStepSStolerances");
        // Named, not left to a default that may change between versions.
        check(ARKStepSetTableNum(arkode, table, ARKODE_ERK_NONE) == ARK_SUCCESS, "ARKStepSetTableNum");
        check(ARKStepSetStopTime(arkode, stopTime) == ARK_SUCCESS, "ARKStepSetStopTime");
        // By default ARKODE keeps its Newton matrix I - h a_ii J until h a_ii
        // changes by a fifth, and its convergence test weighs a stage's first
        // correction by the rate at which the iteration before converged,
        // which on a problem linear in x is rounding: a first correction made
        // with a stale matrix (off by the change of h a_ii times J) then
        // passes as converged, and the error estimate, which shares the
        // stages, cannot see it (on x' = 3 cos 3t - (x - sin 3t) at rtol =
        // atol = 1e-8 the error reached 2.9e-4, at 1e-10 5.8e-5; a tighter
        // convergence test changed nothing). A matrix made afresh whenever
        // h a_ii changes (its Jacobian still kept) makes the corrections
        // Newton's: 5.5e-8 and 7.0e-10 there.
        check(ARKStepSetDeltaGammaMax(arkode, std::numeric_limits<double>::epsilon()) == ARK_SUCCESS,
              "ARKStepSetDeltaGammaMax");
        linearSystemSolver();
        check(ARKStepSetLinearSolver(arkode, linearSolver.get(), matrix.get()) == ARKLS_SUCCESS,
              "ARKStepSetLinearSolver");
        check(ARKStepSetJacFn(arkode, jacobian) == ARKLS_SUCCESS, "ARKStepSetJacFn");
    }

    int step(double& reached) override
    {
        return ARKStepEvolve(memory.get(), stopTime, vector.get(), &reached, ARK_ONE_STEP);
    }

    double currentStep() const override
    {
        double h = 0;
        ARKStepGetCurrentStep(memory.get(), &h);
        return h;
    }

    Counts statistics() const override
    {
        void* arkode = memory.get();
        long explicitF = 0, implicitF = 0, jacobians = 0, setups = 0, iterations = 0, failures = 0, errorTests = 0;
        ARKStepGetNumRhsEvals(arkode, &explicitF, &implicitF);
        ARKStepGetNumJacEvals(arkode, &jacobians);
        ARKStepGetNumLinSolvSetups(arkode, &setups);
        ARKStepGetNumNonlinSolvIters(arkode, &iterations);
        ARKStepGetNumNonlinSolvConvFails(arkode, &failures);
        ARKStepGetNumErrTestFails(arkode, &errorTests);
        return {.fEvaluations = explicitF + implicitF,
                .dfdxEvaluations = jacobians,
                .rejectedSteps = errorTests,
                .luDecompositions = setups,
                .newtonIterations = iterations,
                .newtonFailures = failures};
    }

    std::string flagName(int flag) const override
    {
        char* name = ARKStepGetReturnFlagName(flag);
        std::string text = name != nullptr ? name : "ARKODE failure " + std::to_string(flag);
        std::free(name);
        return text;
    }

    const char* library() const override { return "ARKODE"; }

    const ARKODE_DIRKTableID table;
};

constexpr Capabilities newtonCode(int order)
{
    return {.stepping = Stepping::adaptive,
            .needs = {.dfdx = true},
            .order = order,
            .stiff = true,
            .landsOnEnd = true,
            .choosesSteps = true,
            .rejectsSteps = true,
            .decomposes = Decomposes::always,
            .countsNewton = true};
}

} // namespace

std::unique_ptr<SundialsStepper> makeCvodeBdf(Tolerances tolerances)
{
    // Its order changes as it goes: no one order for the study.
    return std::make_unique<Cvode>(newtonCode(0), "cvode-bdf", tolerances, CV_BDF, 5, Cvode::Iteration::newton);
}

std::unique_ptr<SundialsStepper> makeCvodeAdams(Tolerances tolerances)
{
    // Adams-Moulton is for problems that are not stiff, and there its
    // step is set by accuracy, where the fixed-point iteration converges
    // in a pass or two: Newton would add a Jacobian and an LU for nothing,
    // and would not make it a stiff code either (beyond order 2 its
    // stability region is bounded). So CVODE's guide pairs Adams with
    // fixed-point iteration, as people use it (LSODE's method flag 10 before
    // it), and it needs f alone, whatever the problem gives.
    constexpr Capabilities traits{.stepping = Stepping::adaptive,
                                  .order = 0,
                                  .landsOnEnd = true,
                                  .choosesSteps = true,
                                  .rejectsSteps = true};
    return std::make_unique<Cvode>(traits, "cvode-adams", tolerances, CV_ADAMS, 12, Cvode::Iteration::fixedPoint);
}

std::unique_ptr<SundialsStepper> makeArkodeArk436L2SA(Tolerances tolerances)
{
    // Not ARKODE's own default of order 4, ARKODE_SDIRK_5_3_4: its embedded
    // estimate of a stiff variable's error is poor, and on x' = -10^4
    // (x - sin t) + cos t at rtol = atol = 1e-6 it took 1 290 steps of about
    // 0.002, where this table takes 66 (cvode-bdf 49).
    return std::make_unique<ArkodeDirk>(newtonCode(4), "arkode-ark436l2sa", tolerances,
                                        ARKODE_ARK436L2SA_DIRK_6_3_4);
}
