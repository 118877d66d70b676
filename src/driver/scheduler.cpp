/*
 * Worker threads share one queue, one mutex and one condition variable, which signals new tasks,
 * finished tasks and shutdown alike.
 */
#include "driver/scheduler.hpp"

Scheduler::Scheduler(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        workers.emplace_back([this] { work(); });
    }
}

Scheduler::~Scheduler()
{
    drain();
    {
        const std::lock_guard guard(lock);
        stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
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
        // Reached with an empty queue only when stopping, so tasks still queued are run first.
        if (queue.empty()) {
            return;
        }
        // top() is const, but moving the task out leaves priority and serial, which order the
        // queue, untouched.
        std::function<void()> task = std::move(const_cast<Queued&>(queue.top()).task);
        queue.pop();
        ++running;
        // Unlocked while the task runs, so that it can call submit itself.
        guard.unlock();
        task();
        guard.lock();
        --running;
        // Someone may drain, or wait for a task this one submitted.
        changed.notify_all();
    }
}
