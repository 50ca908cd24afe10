#include "service/work_pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

using namespace zendra;

TEST(WorkPool, RefusesWorkBeyondItsQueueAndFinishesWhatItTook)
{
    std::latch release(1);
    std::latch started(1);
    std::atomic<int> finished{0};
    {
        WorkPool pool(1, 2);
        ASSERT_TRUE(pool.trySubmit([&] {
            started.count_down();
            release.wait();
            ++finished;
        }));
        started.wait(); // the worker is busy; what follows waits in the queue
        EXPECT_TRUE(pool.trySubmit([&] { ++finished; }));
        EXPECT_TRUE(pool.trySubmit([&] { ++finished; }));
        EXPECT_FALSE(pool.trySubmit([&] { ++finished; }));
        release.count_down();
    } // the pool's end waits for the queued jobs
    EXPECT_EQ(finished, 3);
}

// A caller that comes back the moment a worker finished finds the queue still full: the worker has
// not taken its next job yet. Allowed to wait, it gets the place as soon as the worker does.
TEST(WorkPool, AJobAllowedToWaitGetsThePlaceAWorkerFrees)
{
    std::latch release(1);
    std::latch started(1);
    std::atomic<int> finished{0};
    {
        WorkPool pool(1, 1);
        ASSERT_TRUE(pool.trySubmit([&] {
            started.count_down();
            release.wait();
            ++finished;
        }));
        started.wait();
        ASSERT_TRUE(pool.trySubmit([&] { ++finished; }));
        EXPECT_FALSE(pool.trySubmit([&] { ++finished; }, std::chrono::milliseconds(20)));
        std::thread freeing([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.count_down();
        });
        EXPECT_TRUE(pool.trySubmit([&] { ++finished; }, std::chrono::seconds(30)));
        freeing.join();
    }
    EXPECT_EQ(finished, 3);
}

// A job that throws must not end the process (std::terminate): it is reported, and its thread
// takes the next job.
TEST(WorkPool, JobThatThrowsIsReportedAndItsThreadGoesOn)
{
    std::mutex mutex;
    std::vector<std::string> reports;
    std::atomic<int> finished{0};
    {
        WorkPool pool(1, 8, [&](const std::string& what) {
            const std::lock_guard lock(mutex);
            reports.push_back(what);
        });
        ASSERT_TRUE(pool.trySubmit([] { throw std::runtime_error("engine broke"); }));
        ASSERT_TRUE(pool.trySubmit([] { throw 42; }));
        ASSERT_TRUE(pool.trySubmit([&] { ++finished; }));
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(reports, (std::vector<std::string>{"engine broke", "an exception that is no std::exception"}));
}

// What AwaitOnPool hands back, on the executor, and when.
struct Awaited {
    AwaitedWork work;
    bool workStillRunning = false; // when done was called
};

TEST(WorkPool, AwaitedWorkSaysHowItEnded)
{
    using Status = AwaitedWork::Status;
    // Deadlines count from each await, not from the table: on a loaded machine the earlier rows
    // could use up a deadline set in advance.
    const std::chrono::milliseconds soon(50);
    const std::chrono::milliseconds late(60'000);
    std::atomic<bool> running{false};
    const struct {
        const char* name;
        StoppableWork work;
        std::chrono::milliseconds within;
        Status status;
        std::string result;
        std::string failure;
    } cases[] = {
        {"answers", [](const auto&) { return std::optional<std::string>("reply"); }, late, Status::Done, "reply", ""},
        // Failed, not TimedOut: the waiter hears of it at once, not after a minute.
        {"throws", [](const auto&) -> std::optional<std::string> { throw std::length_error("too long"); }, late,
         Status::Failed, "", "too long"},
        {"gives up", [](const auto&) { return std::optional<std::string>(); }, late, Status::TimedOut, "", ""},
        {"runs past the deadline",
         [&running](const std::function<bool()>& stop) {
             running = true;
             while (!stop()) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             // A second past the deadline: the waiter has been told at the deadline.
             std::this_thread::sleep_for(std::chrono::seconds(1));
             running = false;
             return std::optional<std::string>("late");
         },
         soon, Status::TimedOut, "", ""},
    };
    // The loop outlives the pool: a worker still running hands its late result to it.
    boost::asio::io_context io;
    WorkPool pool(2, 4);
    PoolLine line(pool, io.get_executor());
    for (const auto& c : cases) {
        std::optional<Awaited> awaited;
        AwaitOnPool(line, c.work, std::chrono::steady_clock::now() + c.within, [&](AwaitedWork work) {
            awaited = Awaited{std::move(work), running.load()};
        });
        while (!awaited && io.run_one() > 0) {
        }
        ASSERT_TRUE(awaited) << c.name;
        EXPECT_EQ(awaited->work.status, c.status) << c.name;
        EXPECT_EQ(awaited->work.result, c.result) << c.name;
        EXPECT_EQ(awaited->work.failure, c.failure) << c.name;
        EXPECT_FALSE(awaited->workStillRunning && c.status != Status::TimedOut) << c.name;
    }
    EXPECT_TRUE(running) << "the late work ended before its waiter was told";
}

// A full queue is waited on for a moment: work that finds room within it runs, work that finds none is
// Refused, and neither holds the caller's thread meanwhile.
TEST(WorkPool, FullQueueIsWaitedOnBrieflyThenRefused)
{
    boost::asio::io_context io;
    std::latch release(1);
    WorkPool pool(1, 1);
    PoolLine line(pool, io.get_executor());
    const auto blocking = [&release](const auto&) {
        release.wait();
        return std::optional<std::string>("blocked");
    };
    const auto quick = [](const auto&) { return std::optional<std::string>("quick"); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<AwaitedWork::Status> outcomes;
    const auto record = [&outcomes](const AwaitedWork& work) { outcomes.push_back(work.status); };
    AwaitOnPool(line, blocking, deadline, record); // runs
    AwaitOnPool(line, blocking, deadline, record); // waits in the queue
    // Nothing moves: refused after the wait, while the loop's thread stays free for other work.
    AwaitOnPool(line, quick, deadline, record);
    bool loopFree = false;
    boost::asio::post(io, [&loopFree] { loopFree = true; });
    while (outcomes.empty()) {
        io.run_one();
    }
    EXPECT_TRUE(loopFree);
    EXPECT_EQ(outcomes, std::vector<AwaitedWork::Status>{AwaitedWork::Status::Refused});
    // The queue frees within the wait: taken, not refused.
    AwaitOnPool(line, quick, deadline, record);
    release.count_down();
    while (outcomes.size() < 4) {
        io.run_one();
    }
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), AwaitedWork::Status::Done), 3);
}
