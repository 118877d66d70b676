/*
 * Runs prioritised tasks on workers that share one queue, one mutex and one condition variable. A
 * worker sleeps until there is a task or a stop, runs the task with the lock released so that it
 * can submit more, then wakes those waiting. Destruction drains first and stops after.
 */
#include "app/scheduler.hpp"

#include "base/run_failure.hpp"

#include <string>
#include <system_error>

Scheduler::Scheduler(unsigned count, const ThreadStarter& start)
{
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers.push_back(start([this] { work(); }));
        } catch (const std::system_error& error) {
            stop();
            throw RunFailure("failed to start thread " + std::to_string(i + 1) + " of " + std::to_string(count) +
                             ": " + error.code().message());
        }
    }
}

Scheduler::~Scheduler()
{
    drain();
    stop();
}

void Scheduler::stop()
{
    {
        const std::lock_guard guard(lock);
        stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
    workers.clear();
}

void Scheduler::submit(long priority, std::function<void()> task)
{
    {
        const std::lock_guard guard(lock);
        queue.push(Queued{priority, submitted++, std::move(task)});
    }
    changed.notify_one();
}

void Scheduler::drain()
{
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return queue.empty() && running == 0; });
}

void Scheduler::work()
{
    std::unique_lock guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || !queue.empty(); });
        // Reached only when stopping, so tasks still queued at a stop are run first.
        if (queue.empty()) {
            return;
        }
        // top() is const, hence the cast; the move leaves priority and serial, which order the
        // heap, intact for pop().
        std::function<void()> task = std::move(const_cast<Queued&>(queue.top()).task);
        queue.pop();
        ++running;
        guard.unlock();
        task();
        guard.lock();
        --running;
        // Someone may drain, or wait for a task this one submitted.
        changed.notify_all();
    }
}
