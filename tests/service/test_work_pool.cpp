#include "service/work_pool.h"

#include <gtest/gtest.h>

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

TEST(WorkPool, AwaitedWorkSaysHowItEnded)
{
    using Status = AwaitedWork::Status;
    // Deadlines count from each await, not from the table: on a loaded machine the earlier rows
    // could use up a deadline set in advance.
    const std::chrono::milliseconds soon(50);
    const std::chrono::milliseconds late(60'000);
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
         [](const std::function<bool()>& stop) {
             while (!stop()) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             // A second past the deadline: the waiter, woken at the deadline, has given up by then.
             std::this_thread::sleep_for(std::chrono::seconds(1));
             return std::optional<std::string>("late");
         },
         soon, Status::TimedOut, "", ""},
    };
    WorkPool pool(2, 4);
    for (const auto& c : cases) {
        const AwaitedWork awaited = AwaitOnPool(pool, c.work, std::chrono::steady_clock::now() + c.within);
        EXPECT_EQ(awaited.status, c.status) << c.name;
        EXPECT_EQ(awaited.result, c.result) << c.name;
        EXPECT_EQ(awaited.failure, c.failure) << c.name;
    }
}
