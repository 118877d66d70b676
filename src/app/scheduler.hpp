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
    // Starts a thread that runs body; throws std::system_error if it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
    static std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

    // Starts the workers; if one cannot be started, ends those that were and
    // throws RunFailure saying so.
    explicit Scheduler(unsigned workers, const ThreadStarter& start = startThread);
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
    void stop();

    std::mutex lock;
    std::condition_variable changed;
    std::priority_queue<Queued> queue;
    unsigned long submitted = 0;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};
