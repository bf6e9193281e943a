// Events, mutexes and condition variables across threads: how many waiters
// one set releases, a set that waits for the earlier set to be consumed, the
// lock-wait-notify pattern on a condition variable (also through the C
// interface), try-lock and unlock from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "zvcm.h"
#include "zvcm_errors.h"
#include "zvcm_event.h"

using namespace tarnwick::zvcm;

namespace {

constexpr uint32_t kLongMs = 10000;  // a limit no passing case reaches

// Polls (bounded) until the condition holds.
template <typename Cond>
bool eventually(Cond cond)
{
    for (int i = 0; i < 20000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return cond();
}

TEST(WrapEventThreads, OneSetReleasesEveryBlockedWaiter)
{
    WrapEvent e(true);
    std::vector<std::future<uint32_t>> waits;
    for (int i = 0; i < 2; ++i) waits.push_back(std::async(std::launch::async, [&] { return e.waitFor(kLongMs); }));
    ASSERT_TRUE(eventually([&] { return e.waiters() == 2; }));
    e.set();
    for (auto& w : waits) EXPECT_EQ(0u, w.get());
    EXPECT_FALSE(e.isSet()) << "consumed by the auto-reset waiters";
}

TEST(NativeEventThreads, OneSetReleasesOneWaiterOfAnAutoResetEvent)
{
    NativeEvent e(true);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            EXPECT_EQ(0u, e.waitFor(kLongMs));
            ++done;
        });
    }
    e.set();
    ASSERT_TRUE(eventually([&] { return done.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1, done.load());
    e.set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(2, done.load());
}

TEST(WrapEventThreads, ASecondSetWaitsUntilTheFirstIsConsumed)
{
    WrapEvent e(true);
    std::promise<void> firstDone;
    auto waiter = std::async(std::launch::async, [&] {
        const uint32_t first = e.waitFor(kLongMs);
        firstDone.set_value();
        return std::make_pair(first, e.waitFor(2000));
    });
    ASSERT_TRUE(eventually([&] { return e.waiters() == 1; }));
    e.set();
    e.set();  // the waiter is about to consume the first: this one waits for it
    firstDone.get_future().wait();
    const auto results = waiter.get();
    EXPECT_EQ(0u, results.first);
    EXPECT_EQ(0u, results.second) << "the second set was not lost";
    EXPECT_FALSE(e.isSet());
}

TEST(WrapEventThreads, ASetFromAnotherThreadWakesAWaitWithoutLimit)
{
    for (bool autoReset : {true, false}) {
        WrapEvent e(autoReset);
        std::thread waiter([&] { e.wait(); });
        ASSERT_TRUE(eventually([&] { return e.waiters() == 1; }));
        e.set();
        waiter.join();
        EXPECT_EQ(!autoReset, e.isSet());
    }
}

TEST(CondVariableThreads, TheCallersMutexIsFreeWhileItWaits)
{
    CondVariable cv;
    Mutex m;
    std::promise<void> locked;
    auto waiter = std::async(std::launch::async, [&] {
        m.lock();
        m.lock();
        locked.set_value();
        const uint32_t rc = cv.waitFor(&m, kLongMs);
        // Held again, at the same depth.
        const bool held = m.unlock() && m.unlock() && !m.unlock();
        return std::make_pair(rc, held);
    });
    locked.get_future().wait();
    // Lock, notify, unlock: possible only while the waiter's wait lets go of m.
    m.lock();
    cv.notifyOne();
    EXPECT_TRUE(m.unlock());
    const auto result = waiter.get();
    EXPECT_EQ(0u, result.first);
    EXPECT_TRUE(result.second);
}

TEST(MutexThreads, TryLockSeesTheOwner)
{
    Mutex m;
    m.lock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.tryLock(); }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.unlock(); }).get()) << "not the owner";
    EXPECT_TRUE(m.tryLock()) << "recursive for the owner";
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(std::async(std::launch::async, [&] { return m.tryLock() && m.unlock(); }).get());
}

// Through the C interface: a waiter holding the mutex lets it go while it
// waits, so a notifier that takes the mutex (the usual pattern) gets in at
// once; the waiter has it back, at its depth, when the wait returns. A thread
// that does not hold the mutex cannot unlock it (101034).
TEST(CondVariableThreads, TheCInterfaceLetsANotifierTakeTheMutex)
{
    zvcmMutex mtx = nullptr;
    zvcmCondVariable cdv = nullptr;
    ASSERT_EQ(0u, zvcmCreateMutex(&mtx));
    ASSERT_EQ(0u, zvcmCreateCondVariable(&cdv));
    std::promise<void> holding;
    auto waiter = std::async(std::launch::async, [&] {
        zvcmLockMutex(mtx);
        zvcmLockMutex(mtx);
        holding.set_value();
        const uint32_t rc = zvcmWaitCondVariable(cdv, mtx, kLongMs);
        const uint32_t first = zvcmUnlockMutex(mtx), second = zvcmUnlockMutex(mtx), third = zvcmUnlockMutex(mtx);
        return std::vector<uint32_t>{rc, first, second, third};
    });
    holding.get_future().wait();
    EXPECT_EQ(101034u, zvcmUnlockMutex(mtx)) << "held by the waiter, not by this thread";
    int32_t locked = 0;
    ASSERT_TRUE(eventually([&] { return zvcmTryLockMutex(mtx, &locked) == 0 && locked == 1; }))
        << "the waiter's wait lets the mutex go";
    EXPECT_EQ(0u, zvcmNotifyCondVariable(cdv));
    EXPECT_EQ(0u, zvcmUnlockMutex(mtx));
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 101034}), waiter.get());
    EXPECT_EQ(0u, zvcmDestroyCondVariable(cdv));
    EXPECT_EQ(0u, zvcmDestroyMutex(mtx));
}

}  // namespace
