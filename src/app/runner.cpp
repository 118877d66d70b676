/*
 * Runs the parts and the finish of each problem, either in a plain loop or on a pool of workers,
 * with the same text on the streams. In the parallel run each problem collects its output in its
 * own console; its last part to end either settles the problem or queues its finish. The calling
 * thread waits for the problems in order and releases each console in turn. Two atomics, the first
 * failed problem and the first failed part of each, decide which work is still worth doing.
 */
#include "app/runner.hpp"

#include "app/scheduler.hpp"
#include "base/run_failure.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Greater than any index, so "before the first failure" holds for all parts and "after it" for no
// problem until a failure is recorded.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
// Finishing a problem (its gnuplot) goes before any part; earlier problems first.
constexpr long finishPriority = std::numeric_limits<long>::max() / 2;

// A part's cost as a priority below every finish's: a cost beyond what a
// long holds (a huge --max-steps) would not convert.
long priorityOf(double cost)
{
    // Half of finishPriority leaves a wide gap: a finish loses only its problem's index from
    // finishPriority, so it stays above the costliest part.
    constexpr double highest = static_cast<double>(finishPriority / 2);
    return static_cast<long>(std::clamp(cost, 0.0, highest));
}

void lower(std::atomic<std::size_t>& value, std::size_t candidate)
{
    // A failed exchange reloads current, so the loop ends once the candidate is stored or another
    // thread has stored one as low. With 5 stored and 2 and 3 competing, 2 remains in either
    // order.
    std::size_t current = value.load();
    while (candidate < current && !value.compare_exchange_weak(current, candidate)) {
    }
}

struct ProblemState {
    ProblemState(std::size_t parts, Console::Streams streams) : remaining(parts), failures(parts), console(true, streams)
    {
    }
    std::atomic<std::size_t> remaining;
    std::atomic<std::size_t> firstFailedPart{none};
    std::vector<std::string> failures;  // each written only by its part's task
    Console console;
    // Guarded by the run's lock.
    bool settled = false;
    bool failed = false;
    bool complete = false;
};

class ParallelRun {
public:
    ParallelRun(std::span<const std::unique_ptr<ProblemWork>> works, unsigned workers, Console::Streams streams)
        : works(works), progress(streams.progress), scheduler(workers)
    {
        // The workers already run by now, but they find nothing to do until run() submits, so the
        // states can still be filled without a lock.
        for (const auto& work : works) {
            states.push_back(std::make_unique<ProblemState>(work->partCount(), streams));
        }
    }

    RunEnd run()
    {
        for (std::size_t problem = 0; problem < works.size(); ++problem) {
            for (std::size_t part = 0; part < works[problem]->partCount(); ++part) {
                scheduler.submit(priorityOf(works[problem]->partCost(part)),
                                 [this, problem, part] { runPart(problem, part); });
            }
            // A problem without parts is ready for its finish at once.
            if (works[problem]->partCount() == 0) {
                partsDone(problem);
            }
        }
        bool complete = true;
        // Waiting in problem order makes the first failure met here the one the sequence would
        // have hit: a problem is cancelled only when an earlier one failed, and that one is
        // reached first.
        for (std::size_t problem = 0; problem < works.size(); ++problem) {
            ProblemState& state = *states[problem];
            {
                std::unique_lock guard(lock);
                settled.wait(guard, [&] { return state.settled; });
            }
            state.console.release();
            if (state.failed) {
                lower(firstFailedProblem, problem);
                // Queued parts of later problems see that they are cancelled and return at once,
                // so this waits only for work already under way.
                scheduler.drain();
                return RunEnd::failed;
            }
            complete = state.complete && complete;
        }
        return complete ? RunEnd::complete : RunEnd::incomplete;
    }

private:
    // Strictly later problems only: if problem 1 fails, 2 is dropped but 0 goes on, as its output
    // comes first and it may yet fail itself, which lowers the mark to 0.
    bool cancelled(std::size_t problem) const { return problem > firstFailedProblem.load(); }

    void runPart(std::size_t problem, std::size_t part)
    {
        ProblemState& state = *states[problem];
        // After a failure, what the sequence would never reach does not run.
        if (!cancelled(problem) && part < state.firstFailedPart.load()) {
            // Parts before a failed one still run. If part 5 fails and then part 2, part 2 becomes
            // the failure reported, as it would in sequence.
            try {
                works[problem]->runPart(part, true);
            } catch (const std::exception& failure) {
                state.failures[part] = failureText(failure);
                lower(state.firstFailedPart, part);
                lower(firstFailedProblem, problem);
            }
        }
        // Skipped and failed parts count as well.
        if (progress != nullptr) {
            progress->partDone();
        }
        // Only one task sees the count reach zero, and by then the failure texts of all the others
        // are in place to be read.
        if (--state.remaining == 0) {
            partsDone(problem);
        }
    }

    void partsDone(std::size_t problem)
    {
        ProblemState& state = *states[problem];
        const std::size_t failedPart = state.firstFailedPart.load();
        if (failedPart != none) {
            // One past the failed part, so that the reports it made before failing are written
            // too, ahead of its error.
            writeReports(problem, failedPart + 1);
            state.console.error(state.failures[failedPart] + "\n");
            settle(state, false, true);
        } else if (cancelled(problem)) {
            settle(state, false, false);
        } else {
            scheduler.submit(finishPriority - static_cast<long>(problem), [this, problem] { finish(problem); });
        }
    }

    void finish(std::size_t problem)
    {
        ProblemState& state = *states[problem];
        // An earlier problem may have failed while this finish was queued.
        if (cancelled(problem)) {
            settle(state, false, false);
            return;
        }
        writeReports(problem, works[problem]->partCount());
        try {
            const bool complete = works[problem]->finish(state.console);
            if (progress != nullptr) {
                progress->partDone();
            }
            settle(state, complete, false);
        } catch (const std::exception& failure) {
            state.console.error(failureText(failure) + "\n");
            lower(firstFailedProblem, problem);
            settle(state, false, true);
        }
    }

    // The step reports of the problem's first parts, in part order.
    void writeReports(std::size_t problem, std::size_t parts)
    {
        for (std::size_t part = 0; part < parts; ++part) {
            states[problem]->console.error(works[problem]->partReports(part));
        }
    }

    void settle(ProblemState& state, bool complete, bool failed)
    {
        {
            // Has to be a task's last step with the state: once settled is seen, run() releases
            // the console from its own thread.
            const std::lock_guard guard(lock);
            state.complete = complete;
            state.failed = failed;
            state.settled = true;
        }
        settled.notify_all();
    }

    std::span<const std::unique_ptr<ProblemWork>> works;
    ProgressLine* progress;
    std::vector<std::unique_ptr<ProblemState>> states;
    std::atomic<std::size_t> firstFailedProblem{none};
    std::mutex lock;
    std::condition_variable settled;
    // Last, so that its workers end before the state they use goes.
    Scheduler scheduler;
};

} // namespace

RunEnd runInSequence(std::span<const std::unique_ptr<ProblemWork>> works, Console::Streams streams)
{
    // With a progress line, a part's lines come after the part, whole, so that
    // the line can step aside for them; the streams read the same.
    const bool held = streams.progress != nullptr;
    bool complete = true;
    for (const auto& work : works) {
        Console console(held, streams);
        try {
            for (std::size_t part = 0; part < work->partCount(); ++part) {
                work->runPart(part, held);
                if (held) {
                    console.error(work->partReports(part));
                    console.release();
                    streams.progress->partDone();
                }
            }
            // finish() stands first so that it is called even when an earlier problem was
            // incomplete; the other way round, && would skip it.
            complete = work->finish(console) && complete;
            console.release();
        } catch (const std::exception& failure) {
            console.error(failureText(failure) + "\n");
            console.release();
            return RunEnd::failed;
        }
        if (held) {
            streams.progress->partDone();
        }
    }
    return complete ? RunEnd::complete : RunEnd::incomplete;
}

RunEnd runInParallel(std::span<const std::unique_ptr<ProblemWork>> works, unsigned jobs, Console::Streams streams)
{
    // No more workers than there are parts to run at once.
    std::size_t parts = 0;
    for (const auto& work : works) {
        parts += work->partCount();
    }
    // Three parts with eight jobs get three workers; no parts at all still get one, for the
    // finishes. jobs must be at least 1, since clamp needs its bounds in order.
    const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(parts, 1, jobs));
    std::unique_ptr<ParallelRun> run;
    try {
        run = std::make_unique<ParallelRun>(works, workers, streams);
    } catch (const std::exception& failure) {
        Console(false, streams).error(failureText(failure) + "\n");
        return RunEnd::failed;
    }
    return run->run();
}
