#include "service/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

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
