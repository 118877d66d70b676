// The scheduler and the parallel run, driven by stand-in work: what a person
// reads on the streams is what one job at a time would have written, whatever
// part fails and whenever.
#include "app/runner.hpp"
#include "app/scheduler.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A scheduler with one worker runs the tasks queued behind a busy one
// highest priority first, and in order of submission among equals; a task's
// own submissions join the queue by their priority.
TEST(Scheduler, TakesTasksByPriorityThenInOrder)
{
    std::vector<std::string> order;
    std::mutex orderLock;
    const auto record = [&](const std::string& name) {
        const std::lock_guard guard(orderLock);
        order.push_back(name);
    };
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        Scheduler scheduler(1);
        // The one worker is held busy before anything else is queued.
        scheduler.submit(0, [&] {
            busy.set_value();
            released.wait();
        });
        busy.get_future().wait();
        scheduler.submit(1, [&] { record("low"); });
        scheduler.submit(5, [&] { record("high, first"); });
        scheduler.submit(5, [&] {
            record("high, second");
            scheduler.submit(4, [&] { record("submitted by high, second"); });
        });
        scheduler.submit(3, [&] { record("middle"); });
        release.set_value();
        scheduler.drain();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"high, first", "high, second", "submitted by high, second", "middle",
                                               "low"}));
}

// A worker that cannot be started ends nothing abruptly: the workers already
// started are ended, and the failure says which one could not start.
TEST(Scheduler, AWorkerThatCannotStartIsAFailureWithAMessage)
{
    int started = 0;
    const auto starter = [&](std::function<void()> body) {
        if (++started == 3) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    try {
        Scheduler scheduler(4, starter);
        ADD_FAILURE() << "the scheduler started";
    } catch (const RunFailure& failure) {
        EXPECT_STREQ(failure.what(), "failed to start thread 3 of 4: Resource temporarily unavailable");
    }
}

// Stand-in work: each part writes one report line, sleeps a little if told
// to, and may fail; the finish writes to both streams and may fail.
class FakeWork final : public ProblemWork {
public:
    FakeWork(std::string name, std::size_t parts, std::FILE* direct) : name(std::move(name)), reports(parts), direct(direct) {}

    std::string name;
    std::vector<std::string> reports;
    std::FILE* direct;  // where reports go when nothing is held back
    long failingPart = -1;
    bool runsOutOfMemory = false;  // the failing part's failure
    bool finishFails = false;
    bool finishComplete = true;
    std::chrono::milliseconds partTime{0};
    double cost = 1;

    std::size_t partCount() const override { return reports.size(); }
    double partCost(std::size_t) const override { return cost; }
    void runPart(std::size_t part, bool buffered) override
    {
        std::this_thread::sleep_for(partTime);
        const std::string report = name + " part " + std::to_string(part) + " reports\n";
        if (buffered) {
            reports[part] = report;
        } else {
            std::fputs(report.c_str(), direct);
        }
        if (static_cast<long>(part) == failingPart) {
            if (runsOutOfMemory) {
                throw std::bad_alloc();
            }
            throw RunFailure(name + " part " + std::to_string(part) + " failed");
        }
    }
    std::string partReports(std::size_t part) const override { return reports[part]; }
    std::vector<std::string> outputNames() const override { return {}; }
    bool finish(Console& console) override
    {
        console.output(name + " gnuplot output\n");
        console.error(name + " gnuplot error\n");
        if (finishFails) {
            throw RunFailure(name + " finish failed");
        }
        console.output(name + " table\n");
        return finishComplete;
    }
};

struct Outcome {
    RunEnd end;
    std::string text;  // both streams, as one file
};

// Runs four stand-in problems of three parts each, with one job or several,
// both streams into one file; shape sets each problem up.
Outcome runFakes(unsigned jobs, const std::function<void(std::size_t, FakeWork&)>& shape, std::size_t parts = 3)
{
    std::FILE* merged = std::tmpfile();
    std::vector<std::unique_ptr<ProblemWork>> works;
    for (std::size_t problem = 0; problem < 4; ++problem) {
        std::string name = "p";
        name += std::to_string(problem);
        auto work = std::make_unique<FakeWork>(name, parts, merged);
        shape(problem, *work);
        works.push_back(std::move(work));
    }
    const Console::Streams streams{merged, merged};
    const RunEnd end = jobs == 1 ? runInSequence(works, streams) : runInParallel(works, jobs, streams);
    std::fflush(merged);
    std::rewind(merged);
    std::string text;
    for (int c; (c = std::fgetc(merged)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(merged);
    return {end, text};
}

std::string problemText(const std::string& name)
{
    return name + " part 0 reports\n" + name + " part 1 reports\n" + name + " part 2 reports\n" + name +
           " gnuplot output\n" + name + " gnuplot error\n" + name + " table\n";
}

TEST(ParallelRun, ReadsAsOneJobWhateverFailsAndWhen)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::function<void(std::size_t, FakeWork&)> shape;
        RunEnd end;
        std::string text;  // with one job
    };
    const std::string p0 = problemText("p0");
    const std::string p1 = problemText("p1");
    const Case cases[] = {
        {"every problem complete, earlier ones slower", [](std::size_t problem, FakeWork& work) {
             work.partTime = std::chrono::milliseconds(30 * (3 - static_cast<long>(problem)));
         }, RunEnd::complete, p0 + p1 + problemText("p2") + problemText("p3")},
        {"a chart missing in one problem", [](std::size_t problem, FakeWork& work) {
             work.finishComplete = problem != 1;
         }, RunEnd::incomplete, p0 + p1 + problemText("p2") + problemText("p3")},
        {"a part fails", [](std::size_t problem, FakeWork& work) {
             if (problem == 1) {
                 work.failingPart = 1;
             }
         }, RunEnd::failed, p0 + "p1 part 0 reports\np1 part 1 reports\np1 part 1 failed\n"},
        {"a part runs out of memory", [](std::size_t problem, FakeWork& work) {
             if (problem == 1) {
                 work.failingPart = 1;
                 work.runsOutOfMemory = true;
             }
         }, RunEnd::failed, p0 + "p1 part 0 reports\np1 part 1 reports\nout of memory\n"},
        {"a part's cost beyond what a long holds", [](std::size_t problem, FakeWork& work) {
             work.cost = problem == 2 ? 1e300 : 1;
         }, RunEnd::complete, p0 + p1 + problemText("p2") + problemText("p3")},
        {"a later problem fails first", [](std::size_t problem, FakeWork& work) {
             work.partTime = problem < 2 ? 40ms : 0ms;
             if (problem == 2) {
                 work.failingPart = 0;
                 work.cost = 100;  // started first
             }
         }, RunEnd::failed, p0 + p1 + "p2 part 0 reports\np2 part 0 failed\n"},
        {"two problems fail, the later one first", [](std::size_t problem, FakeWork& work) {
             work.partTime = problem == 1 ? 40ms : 0ms;
             if (problem == 1 || problem == 3) {
                 work.failingPart = 2;
             }
             if (problem == 3) {
                 work.cost = 100;
             }
         }, RunEnd::failed, p0 + "p1 part 0 reports\np1 part 1 reports\np1 part 2 reports\np1 part 2 failed\n"},
        {"a finish fails", [](std::size_t problem, FakeWork& work) {
             work.finishFails = problem == 2;
         }, RunEnd::failed, p0 + p1 + "p2 part 0 reports\np2 part 1 reports\np2 part 2 reports\np2 gnuplot output\n"
                                      "p2 gnuplot error\np2 finish failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = runFakes(1, c.shape);
        EXPECT_EQ(one.end, c.end);
        EXPECT_EQ(one.text, c.text);
        for (const unsigned jobs : {2u, 3u, 8u}) {
            SCOPED_TRACE(jobs);
            const Outcome many = runFakes(jobs, c.shape);
            EXPECT_EQ(many.end, c.end);
            EXPECT_EQ(many.text, c.text);
        }
    }
}

// Problems with nothing to run in parts still finish, in order.
TEST(ParallelRun, ProblemsWithoutPartsFinishInOrder)
{
    const auto none = [](std::size_t, FakeWork&) {};
    const std::string expected = "p0 gnuplot output\np0 gnuplot error\np0 table\np1 gnuplot output\np1 gnuplot error\n"
                                 "p1 table\np2 gnuplot output\np2 gnuplot error\np2 table\np3 gnuplot output\n"
                                 "p3 gnuplot error\np3 table\n";
    for (const unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(jobs);
        const Outcome outcome = runFakes(jobs, none, 0);
        EXPECT_EQ(outcome.end, RunEnd::complete);
        EXPECT_EQ(outcome.text, expected);
    }
}

} // namespace
