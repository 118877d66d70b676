#include "study/study.hpp"

#include "integration/driver.hpp"
#include "study/observed_order.hpp"
#include "truth/numerical_truth.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// The adaptive method's tolerances, as written (each the double nearest its decimal).
constexpr double studyTolerances[studyToleranceExponents + 1] = {
    1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12,
};


// The problem with another step; everything else, its solvers included, is the problem's own.
// The step of the grid where runs are measured: an eighth of the problem's
// step, fine enough to catch a run's largest error between its steps of dt,
// and so that the truth is asked at no more than 8 times per step of dt in
// each run, however fine the run.
double measuredGrid(const InitialValueProblem& problem)
{
    return problem.dt() / measuredPerStep;
}

// Far below any step of a run, far above the rounding of its time.
constexpr double timeSlack = 1e-6;

// Runs method on problem without logs or step reports and measures its
// error against x_true as it goes, at the first state at or after each time
// t0 + i·grid with t <= tn, within x_true's reach: a run at any step is
// measured at no more states than the run at that grid's step, and nothing
// of it is kept. Its state at tn (one that lands there) is measured apart,
// for the end error; where x_true ends early and values at tn are given,
// that alone is its error. A run that stops within [t0, tn] has an infinite
// error. Where measuring is given, it receives the seconds spent measuring
// errors, which are not the method's.
StudyRun runOnce(Stepper& method, const InitialValueProblem& problem, double h, double grid, const TrueSolution& truth,
                 bool fixedStep, double* measuring = nullptr)
{
    using Clock = std::chrono::steady_clock;
    const double t0 = problem.t0();
    long states = 0;  // after the first
    const double tn = problem.tn();
    const double reach = truth.reach();
    const ErrorMeasure measure = truth.measure();
    const bool endOnly = truth.endOnly();
    // A run's time is a sum of steps and drifts by their rounding: a state
    // this close to a time of the grid, or to tn, counts as at it.
    const double slack = grid * timeSlack;
    double error = 0;
    double endError = std::numeric_limits<double>::quiet_NaN();
    long measured = 0;
    long index = 1;
    double next = t0 + grid;
    bool first = true;
    State truthState(static_cast<Eigen::Index>(problem.dimension()));
    // The error of the state x at time t: at tn, the end error; on the grid, the largest.
    const auto measureAt = [&](double t, bool atEnd, const State& x) {
        if (atEnd) {
            if (endOnly) {
                endError = stateError(x, *truth.endReference(), measure);
            } else if (t <= reach) {
                truth.at(t, truthState);
                endError = stateError(x, truthState, measure);
            }
        }
        if (endOnly || !(t >= next - slack) || t > tn + slack || t > reach) {
            return;
        }
        truth.at(t, truthState);
        const double difference = stateError(x, truthState, measure);
        // Once an error is NaN it stays NaN.
        if (!std::isnan(error)) {
            error = std::isnan(difference) ? difference : std::max(error, difference);
        }
        ++measured;
        // The next time of the grid after this state: a run's states lie at
        // most dt apart, so this takes at most measuredPerStep turns.
        while (next - slack <= t) {
            next = t0 + static_cast<double>(++index) * grid;
        }
    };
    ObserverFunction measurement([&](double loggedTime, const State& x) {
        if (first) {
            first = false;
            return;
        }
        ++states;
        // A fixed-step run's n-th state belongs to t0 + n·h: every step
        // advanced it by h. Its logged time is a sum of n steps that drifts
        // from there by rounding (1.7e-11 after 200 000 steps of 0.0001), and
        // x' times that drift would be measured as its error.
        const double t = fixedStep ? t0 + static_cast<double>(states) * h : loggedTime;
        const bool atEnd = std::fabs(t - tn) <= slack;
        if (!atEnd && (endOnly || !(t >= next - slack) || t > tn + slack || t > reach)) {
            return;
        }
        if (measuring == nullptr) {
            measureAt(t, atEnd, x);
            return;
        }
        const auto since = Clock::now();
        measureAt(t, atEnd, x);
        *measuring += std::chrono::duration<double>(Clock::now() - since).count();
    });
    RunSummary summary;
    StepReports none(StepReports::Destination::nowhere);
    drive(method, problem, RunSettings{h}, summary, {&measurement}, &none);
    if (endOnly) {
        error = endError;
        measured = std::isnan(endError) ? 0 : 1;
    }

    StudyRun run{h, std::nullopt, summary.steps, summary.fEvaluations, summary.dfdxEvaluations,
                 summary.unsolvedSteps, error};
    run.dfdtEvaluations = summary.dfdtEvaluations;
    run.rejectedSteps = summary.rejectedSteps;
    run.luDecompositions = summary.luDecompositions;
    run.complexDecompositions = summary.complexDecompositions;
    run.newtonIterations = summary.newtonIterations;
    run.newtonFailures = summary.newtonFailures;
    run.endError = endError;
    if (summary.stop && summary.stop->within(tn)) {
        run.stop = summary.stop;
        run.error = std::numeric_limits<double>::infinity();
        run.endError = std::numeric_limits<double>::quiet_NaN();
    } else if (measured == 0) {
        run.noStateMeasured = true;
        run.error = std::numeric_limits<double>::quiet_NaN();
    }
    return run;
}

// A run's time: the least of its measured run's own time (less the time
// spent measuring its error) and of runs repeated without logs or
// measurement until all have taken timingBudget (at most timingRepeats
// runs). The least is the one least disturbed by the rest of the machine; a
// run that alone takes the budget is not repeated, so that timing a study
// costs at most the budget per run beyond the study itself.
// 1 ms: at 5 ms the time axis made the built-ins' study 3.3 times as long as
// without it, at 1 ms 1.4 times, and the times of two studies differed no
// more (the machine's own drift, 25 % at times, dominates either way).
constexpr double timingBudget = 1e-3;
constexpr int timingRepeats = 1000;

// Under a sanitizer a time measures the sanitizer's checks more than the
// method: the measured run's own time stands in for the repeats, which would
// double the study's cost (and that of the tests that run it) for nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool timesMeasuredRuns = true;
#else
constexpr bool timesMeasuredRuns = false;
#endif

double timeOf(Stepper& method, const InitialValueProblem& problem, double h, double measuredRun)
{
    using Clock = std::chrono::steady_clock;
    StepReports none(StepReports::Destination::nowhere);
    RunSummary summary;
    double least = measuredRun;
    double total = measuredRun;
    for (int repeat = 0; repeat < timingRepeats && total < timingBudget; ++repeat) {
        const auto start = Clock::now();
        drive(method, problem, RunSettings{h}, summary, {}, &none);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        least = std::min(least, seconds);
        total += seconds;
    }
    return least;
}

} // namespace

std::vector<CheapestRun> cheapestRuns(const std::vector<MethodStudy>& methods)
{
    std::vector<CheapestRun> cheapest;
    for (int k = 1; k <= cheapestDecades; ++k) {
        const double bound = std::pow(10.0, -k);
        std::optional<CheapestRun> best;
        long fewest = 0;
        for (std::size_t m = 0; m < methods.size(); ++m) {
            for (std::size_t r = 0; r < methods[m].runs.size(); ++r) {
                const StudyRun& run = methods[m].runs[r];
                if (run.measured() && run.error < bound && run.fEvaluations > 0 &&
                    (!best || run.fEvaluations < fewest)) {
                    best = CheapestRun{k, m, r};
                    fewest = run.fEvaluations;
                }
            }
        }
        if (!best) {
            break;
        }
        cheapest.push_back(*best);
    }
    return cheapest;
}

double sweepTolerance(int m)
{
    return std::pow(10.0, -2 - m / 4.0);
}

std::vector<const RosterEntry*> studiedEntries(std::span<const RosterEntry* const> selected)
{
    const auto chosen = [&](const RosterEntry& entry) {
        return std::any_of(selected.begin(), selected.end(), [&](const RosterEntry* one) {
            return one == &entry || (entry.family != nullptr && one->family != nullptr &&
                                     std::string_view(one->family) == entry.family);
        });
    };
    std::vector<const RosterEntry*> studied;
    std::vector<std::string> families;
    for (const RosterEntry& entry : rosterEntries()) {
        if (entry.stepping() == Stepping::fixed && chosen(entry)) {
            studied.push_back(&entry);
        } else if (entry.stepping() == Stepping::adaptive && chosen(entry) &&
                   std::find(families.begin(), families.end(), entry.family) == families.end()) {
            families.emplace_back(entry.family);
            studied.push_back(&entry);
        }
    }
    return studied;
}

MethodStudy studyMethod(const InitialValueProblem& problem, const TrueSolution& truth, const RosterEntry& entry,
                        double toleranceRatio, bool timed)
{
    // One object for every step size (a run starts afresh); a new one per tolerance.
    const auto method = entry.instance();
    MethodStudy study;
    const Capabilities& can = method->capabilities();
    study.name = can.stepping == Stepping::adaptive ? entry.family : method->name();
    study.rosterIndex = static_cast<std::size_t>(&entry - rosterEntries().data());
    study.stepping = can.stepping;
    study.expectedOrder = can.order;
    study.usesPartialDerivative = can.needs.dfdx;
    study.solvesStepEquations = can.solvesStepEquations;
    study.production = entry.production();
    study.usesTimeDerivative = can.needs.dfdt;
    study.rejectsSteps = can.rejectsSteps;
    study.decomposesMatrices = can.decomposes == Decomposes::always ||
                               (can.decomposes == Decomposes::forSystems && problem.dimension() > 1);
    study.decomposesComplex = can.decomposesComplex;
    study.countsNewton = can.countsNewton;
    study.stiff = can.stiff;
    const auto measure = [&](Stepper& instance, double h) {
        double measuring = 0;
        const auto start = std::chrono::steady_clock::now();
        StudyRun run = runOnce(instance, problem, h, measuredGrid(problem), truth, can.stepping == Stepping::fixed,
                               timed ? &measuring : nullptr);
        if (timed) {
            const double own =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - measuring;
            run.seconds = timesMeasuredRuns ? own : timeOf(instance, problem, h, own);
        }
        return run;
    };
    if (entry.production()) {
        for (int m = 0; m < sweepPoints; ++m) {
            const Tolerances tolerances{sweepTolerance(m), toleranceRatio * sweepTolerance(m)};
            StudyRun run = measure(*entry.instance(tolerances), problem.dt());
            run.tolerance = tolerances.relative;
            run.absoluteTolerance = tolerances.absolute;
            study.runs.push_back(run);
        }
    } else if (can.stepping == Stepping::adaptive) {
        for (const double tolerance : studyTolerances) {
            StudyRun run = measure(*entry.make({tolerance, {}}), problem.dt());
            run.tolerance = tolerance;
            study.runs.push_back(run);
        }
    } else {
        for (int k = 0; k <= studyRefinements; ++k) {
            study.runs.push_back(measure(*method, std::ldexp(problem.dt(), -k)));
        }
    }
    return study;
}

ProblemStudy assembleStudy(const InitialValueProblem& problem, const TrueSolution& truth, std::vector<MethodStudy> methods)
{
    ProblemStudy study;
    study.name = problem.name();
    study.t0 = problem.t0();
    study.tn = problem.tn();
    study.dt = problem.dt();
    const State start = problem.start();
    study.x0 = start[0];
    study.start.assign(start.begin(), start.end());
    study.variables = problem.variableNames();
    study.shown = problem.shownVariables();
    study.measure = truth.measure();
    study.endOnly = truth.endOnly();
    study.endReferenceDistance = truth.endReferenceDistance();
    study.truth = truth.description();
    if (!truth.fromReference()) {
        study.truthError = truth.estimatedError();
        study.truthReach = truth.reach();
    }

    // The solution's size over the interval (its largest variable), at the
    // times where runs are measured.
    double size = largestMagnitude(start);
    // And its smallest variable that is not 0: what an absolute tolerance
    // means relative to it.
    double smallest = std::numeric_limits<double>::infinity();
    const auto takeSmallest = [&smallest](const State& state) {
        for (const double entry : state) {
            if (entry != 0 && std::isfinite(entry)) {
                smallest = std::min(smallest, std::fabs(entry));
            }
        }
    };
    takeSmallest(start);
    const double grid = measuredGrid(problem);
    State value(start.size());
    for (long i = 1; problem.t0() + static_cast<double>(i) * grid <= problem.tn(); ++i) {
        truth.at(problem.t0() + static_cast<double>(i) * grid, value);
        const double largest = largestMagnitude(value);
        if (!std::isnan(largest)) {
            size = std::max(size, largest);
        }
        takeSmallest(value);
    }
    if (study.endOnly) {
        size = std::max(size, largestMagnitude(*truth.endReference()));
        takeSmallest(*truth.endReference());
    }
    study.solutionSize = size;
    study.smallestSize = std::isfinite(smallest) ? smallest : 1.0;

    for (MethodStudy& method : methods) {
        if (study.truthError && !study.endOnly) {
            for (StudyRun& run : method.runs) {
                // Compares as false for a NaN estimate: then nothing is measured.
                run.belowTruth = !run.stop && !run.noStateMeasured &&
                                 !(run.error >= NumericalTruth::resolution * *study.truthError);
            }
        }
        if (method.stepping == Stepping::fixed && !method.exact()) {
            method.order = fitOrder(method.runs, study.roundingFloor());
        }
    }
    study.methods = std::move(methods);
    study.cheapest = cheapestRuns(study.methods);
    return study;
}

ProblemStudy studyProblem(const ProblemCase& problemCase, std::span<const RosterEntry* const> entries,
                          double toleranceRatio, bool timed)
{
    const TrueSolution truth(problemCase);
    std::vector<MethodStudy> methods;
    for (const RosterEntry* entry : entries) {
        methods.push_back(studyMethod(*problemCase.problem, truth, *entry, toleranceRatio, timed));
    }
    ProblemStudy study = assembleStudy(*problemCase.problem, truth, std::move(methods));
    study.timed = timed;
    return study;
}
