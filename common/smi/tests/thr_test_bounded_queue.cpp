// The bounded blocking queue: order, blocking at both ends, a refused take
// that leaves the item queued, and closing, which wakes every waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zvtools_bounded_queue.h"

using zvtools::BoundedBlockingQueue;
using zvtools::QueueTake;

namespace {

// True when the future is still pending after a short while (the call blocks).
template <typename T>
bool StillBlocked(std::future<T>& f)
{
    // Waits 50 ms; a timeout is taken to mean the call is still blocked inside the queue.
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

}  // namespace

TEST(BoundedQueue, DeliversInOrderAndTakeAllEmptiesIt)
{
    BoundedBlockingQueue<std::string> q(8);
    for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(q.Put(s));
    std::string out;
    ASSERT_EQ(q.Take(out), QueueTake::Taken);
    EXPECT_EQ(out, "a");
    // TakeAll clears the vector first, so "stale" disappears, and it returns the number of items
    // moved.
    std::vector<std::string> all = {"stale"};
    EXPECT_EQ(q.TakeAll(all), 2);
    EXPECT_EQ(all, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(q.Size(), 0u);
}

TEST(BoundedQueue, RefusedTakeLeavesTheItemQueued)
{
    BoundedBlockingQueue<std::string> q(4);
    ASSERT_TRUE(q.Put("longer"));
    std::string out = "unchanged";
    // The predicate rejects "longer" (six characters), so Take returns Refused, leaves out alone
    // and keeps the item queued.
    EXPECT_EQ(q.Take(out, [](const std::string& s) { return s.size() <= 3; }), QueueTake::Refused);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(q.Size(), 1u);
    EXPECT_EQ(q.Take(out), QueueTake::Taken);
    EXPECT_EQ(out, "longer");
}

TEST(BoundedQueue, PutWaitsWhileFullAndTakeWaitsWhileEmpty)
{
    BoundedBlockingQueue<int> q(2);
    ASSERT_TRUE(q.Put(1));
    ASSERT_TRUE(q.Put(2));
    // With the queue full at capacity 2, this Put blocks until the Take below frees a slot. The
    // size is then back to 2.
    auto put = std::async(std::launch::async, [&] { return q.Put(3); });
    EXPECT_TRUE(StillBlocked(put));
    int out = 0;
    ASSERT_EQ(q.Take(out), QueueTake::Taken);
    EXPECT_TRUE(put.get());
    EXPECT_EQ(q.Size(), 2u);

    BoundedBlockingQueue<int> empty(2);
    auto take = std::async(std::launch::async, [&] {
        int v = 0;
        return empty.Take(v) == QueueTake::Taken ? v : -1;
    });
    EXPECT_TRUE(StillBlocked(take));
    ASSERT_TRUE(empty.Put(42));
    EXPECT_EQ(take.get(), 42);
}

TEST(BoundedQueue, CloseWakesBlockedTakersAndPutters)
{
    BoundedBlockingQueue<int> q(1);
    auto take = std::async(std::launch::async, [&] {
        int v = 0;
        return q.Take(v);
    });
    auto takeAll = std::async(std::launch::async, [&] {
        std::vector<int> v;
        return q.TakeAll(v);
    });
    EXPECT_TRUE(StillBlocked(take));
    // Close wakes both waiters: the blocked Take returns Closed and TakeAll returns -1.
    q.Close();
    EXPECT_EQ(take.get(), QueueTake::Closed);
    EXPECT_EQ(takeAll.get(), -1);

    BoundedBlockingQueue<int> full(1);
    ASSERT_TRUE(full.Put(1));
    auto put = std::async(std::launch::async, [&] { return full.Put(2); });
    EXPECT_TRUE(StillBlocked(put));
    full.Close();
    // A Put woken by Close returns false without adding its item, so the size stays 1.
    EXPECT_FALSE(put.get());
    EXPECT_EQ(full.Size(), 1u);
    // Opened again, it works as before with what it held.
    full.Open();
    int out = 0;
    EXPECT_EQ(full.Take(out), QueueTake::Taken);
    EXPECT_EQ(out, 1);
}

TEST(BoundedQueue, ManyProducersAndConsumersLoseNothing)
{
    BoundedBlockingQueue<int> q(16);
    // Three producers each put 1..2000 and three consumers each take 2000 items. The sum must
    // equal 3 * 2000 * 2001 / 2 = 6,003,000, so no item is lost or duplicated.
    constexpr int kPerProducer = 2000;
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p)
        threads.emplace_back([&] {
            for (int i = 1; i <= kPerProducer; ++i) q.Put(i);
        });
    for (int c = 0; c < 3; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) {
                int v = 0;
                if (q.Take(v) == QueueTake::Taken) sum += v;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}
