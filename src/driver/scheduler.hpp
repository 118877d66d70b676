#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// A fixed set of worker threads that take tasks by priority, highest first,
// and in order of submission among equals. A task may submit further tasks.
class Scheduler {
public:
    explicit Scheduler(unsigned workers);
    // Finishes every task, then ends the workers.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void submit(long priority, std::function<void()> task);
    // Waits until no task is queued or running.
    void drain();

private:
    struct Queued {
        long priority;
        unsigned long serial;
        std::function<void()> task;
        bool operator<(const Queued& other) const
        {
            return priority != other.priority ? priority < other.priority : serial > other.serial;
        }
    };
    void work();

    std::mutex lock;
    std::condition_variable changed;
    std::priority_queue<Queued> queue;
    unsigned long submitted = 0;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};
