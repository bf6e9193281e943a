// The thread pool: arrival order, queued calls run before destruction, a
// pool without workers, refusal once stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt_thread_pool.h"

namespace {

TEST(ThreadPool, OneWorkerRunsCallsInArrivalOrder)
{
    std::vector<int> order;
    {
        // With one worker, calls run strictly in the order they were queued. Only that worker
        // writes to order, and order is read after the pool's destructor has ended the scope.
        ThreadPool pool(1);
        std::vector<std::future<int>> results;
        for (int i = 0; i < 20; i++) {
            results.push_back(pool.enqueue(
                [&order](int v) {
                    order.push_back(v);
                    return v * 2;
                },
                i));
        }
        // The last call gets i = 19, so its result is 19 * 2 = 38.
        EXPECT_EQ(38, results.back().get());
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; i++) {
        expected[i] = i;
    }
    EXPECT_EQ(expected, order);
}

// Count is a plain function pointer with no state of its own, so the tally is global; each test
// resets it first.
std::atomic<int> g_ran{0};
int Count(void* arg)
{
    g_ran += *static_cast<int*>(arg);
    return 0;
}

TEST(ThreadPool, DestroyRunsEveryQueuedCall)
{
    g_ran = 0;
    rt_thread_pool_t pool = nullptr;
    ASSERT_EQ(0, rt_thread_pool_create(&pool, 2));
    int one = 1;
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(0, rt_thread_pool_enqueue(&pool, Count, &one));
    }
    // Destroy runs all 500 queued calls before it returns, then nulls the handle. Enqueueing
    // through that null handle returns -1.
    rt_thread_pool_destroy(&pool);
    EXPECT_EQ(nullptr, pool);
    EXPECT_EQ(500, g_ran.load());
    EXPECT_EQ(-1, rt_thread_pool_enqueue(&pool, Count, &one));
}

TEST(ThreadPool, WithoutWorkersCallsAreAcceptedButNeverRun)
{
    g_ran = 0;
    rt_thread_pool_t pool = nullptr;
    // A pool with zero workers is accepted, but nothing ever takes calls off its queue.
    ASSERT_EQ(0, rt_thread_pool_create(&pool, 0));
    int one = 1;
    EXPECT_EQ(0, rt_thread_pool_enqueue(&pool, Count, &one));
    rt_thread_pool_destroy(&pool);  // returns at once
    EXPECT_EQ(0, g_ran.load());
}

TEST(ThreadPool, EnqueueOnAStoppedPoolIsRefused)
{
    // A call inside the pool keeps enqueueing while the pool is destroyed.
    std::atomic<bool> refused{false};
    {
        ThreadPool pool(1);
        // The call holds a reference to the pool and keeps enqueueing until the end of the block
        // starts the destructor. After that, enqueue throws runtime_error with this exact message.
        // The loop allows up to 200000 tries with 20 µs sleeps, and the destructor waits for this
        // running call to finish.
        pool.enqueue(
            [&pool, &refused](int) {
                for (int i = 0; i < 200000 && !refused; i++) {
                    try {
                        pool.enqueue([](int) {}, 0);
                    } catch (const std::runtime_error& e) {
                        refused = std::string(e.what()) == "enqueue on stopped ThreadPool";
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            },
            0);
    }
    EXPECT_TRUE(refused.load());
}

}  // namespace
