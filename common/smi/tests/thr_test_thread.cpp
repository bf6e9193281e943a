/*
 * Drives CThread through FnThread, whose Run sets m_ran, calls the supplied body with the thread
 * object, then sets m_finished, so a test can tell whether the body started and whether Run got
 * past it. The tests cover Start (held until Wakeup when created suspended), Join, Detach,
 * Terminate and the priority calls, and check the state and error codes each leaves behind.
 * WaitFor polls a predicate every millisecond up to a limit, so cross-thread checks end instead of
 * hanging. The last tests change process-wide settings: default thread attributes, restored before
 * any assertion, and a death test whose child process is expected to be killed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "zvtools_thread.h"

using namespace std::chrono_literals;

namespace {

// A thread whose body is a function object; it records that the body ran.
class FnThread : public CThread {
public:
    // The suspended and detach flags go straight to CThread. The body is moved in, so the caller's
    // function object is left empty.
    explicit FnThread(std::function<void(FnThread&)> body, bool suspended = false, bool detach = false)
        : CThread(suspended, detach), m_body(std::move(body))
    {}
    void Run() override
    {
        m_ran = true;
        m_body(*this);
        // Reached only when the body returns normally. An exception or Exit skips it, which the
        // exception and Exit cases below depend on.
        m_finished = true;
    }
    // Atomic because Run writes these on the new thread while the test thread reads them.
    std::atomic<bool> m_ran{false};
    std::atomic<bool> m_finished{false};

private:
    std::function<void(FnThread&)> m_body;
};

// Waits (bounded) until pred holds.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms)
{
    // steady_clock keeps the deadline independent of changes to the wall clock.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // Returns false rather than failing, so each caller decides whether a timeout is an EXPECT
        // or an ASSERT.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(Thread, SuspendedStartWaitsForWakeup)
{
    FnThread t([](FnThread&) {}, /*suspended=*/true);
    EXPECT_EQ(t.GetState(), CThread::STATE_CREATED);
    // Start on a suspended thread blocks until Wakeup, so it runs through std::async. A direct
    // call here would never return.
    auto started = std::async(std::launch::async, [&] { return t.Start(); });
    // No result after 100 ms shows that Start is still held.
    EXPECT_EQ(started.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(WaitFor([&] { return t.GetState() == CThread::STATE_SUSPENDED; }));
    EXPECT_FALSE(t.m_ran);
    // Wakeup releases the blocked Start. started.get() then yields its return value.
    ASSERT_TRUE(t.Wakeup());
    EXPECT_TRUE(started.get());
    EXPECT_TRUE(t.Join());
    EXPECT_TRUE(t.m_finished);

    // A Wakeup that comes first is counted: Start then passes at once.
    FnThread early([](FnThread&) {}, /*suspended=*/true);
    // A Wakeup before Start sets RUNNING at once and is kept, so the later Start does not block.
    ASSERT_TRUE(early.Wakeup());
    EXPECT_EQ(early.GetState(), CThread::STATE_RUNNING);
    auto quick = std::async(std::launch::async, [&] { return early.Start(); });
    // The 5 s bound turns a lost wakeup into a failure instead of a hang.
    ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(quick.get());
    EXPECT_TRUE(early.Join());
    EXPECT_TRUE(early.m_ran);
}

TEST(Thread, BodyEndsQuietlyOnExceptionOrExit)
{
    struct Case {
        const char* what;
        std::function<void(FnThread&)> body;
        bool finished;   // the rest of Run after the body ran
        unsigned state;  // state after the thread ended
    } cases[] = {
        {"returns", [](FnThread&) {}, true, CThread::STATE_RUNNING},
        {"std exception", [](FnThread&) { throw std::runtime_error("boom"); }, false, CThread::STATE_RUNNING},
        {"other exception", [](FnThread&) { throw 42; }, false, CThread::STATE_RUNNING},
        {"Exit", [](FnThread& self) { self.Exit(); }, false, CThread::STATE_ENDED},
    };
    // Each case gets a fresh thread. In all four cases the error code stays 0, so a body ending by
    // exception or Exit is not reported as a CThread error. Only Exit moves the state on to
    // STATE_ENDED.
    for (const auto& c : cases) {
        FnThread t(c.body);
        ASSERT_TRUE(t.Start()) << c.what;
        EXPECT_TRUE(t.Join()) << c.what;
        EXPECT_TRUE(t.m_ran) << c.what;
        EXPECT_EQ(t.m_finished, c.finished) << c.what;
        EXPECT_EQ(t.GetState(), c.state) << c.what;
        EXPECT_EQ(t.GetErrorCode(), 0u) << c.what;
    }
}

TEST(Thread, DetachedStartRuns)
{
    std::atomic<bool> done{false};
    // Allocated on the heap because a detached thread cannot be joined and may outlive this scope.
    // It is freed through Destroy.
    auto* t = new FnThread([&](FnThread&) { done = true; }, false, /*detach=*/true);
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    // A second Detach is refused and records ERR_DETACH.
    EXPECT_FALSE(t->Detach());  // already detached
    EXPECT_EQ(t->GetErrorCode(), static_cast<unsigned>(CThread::ERR_DETACH));
    // Nothing touches the object once Run has returned.
    EXPECT_TRUE(WaitFor([&] { return t->m_finished.load(); }));
    // Destroy waits until m_finished is set, so Run never touches a freed object.
    t->Destroy();
}

TEST(Thread, PriorityRangeAndErrors)
{
    std::atomic<bool> stop{false};
    // The body blocks until stop, which keeps the thread alive while its priority is changed.
    FnThread t([&](FnThread&) { WaitFor([&] { return stop.load(); }); });
    ASSERT_TRUE(t.Start());
    struct Case {
        int priority;
        bool ok;
    } cases[] = {{0, true}, {11, false}, {-1, false}, {5, false /* SCHED_OTHER takes 0 only */}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.SetPriority(c.priority), c.ok) << c.priority;
        EXPECT_EQ(t.GetErrorCode(), c.ok ? 0u : static_cast<unsigned>(CThread::ERR_PRIORITY)) << c.priority;
    }
    // The refusals leave the priority at its accepted value of 0.
    EXPECT_EQ(t.GetPriority(), 0);
    EXPECT_TRUE(t.Yield());
    // Called from the test thread, Self returns that calling thread's id, not the id of the
    // object's thread.
    EXPECT_TRUE(pthread_equal(t.Self(), pthread_self()));
    stop = true;
    EXPECT_TRUE(t.Join());
}

TEST(Thread, TerminateSignalsTheThreadOnce)
{
    std::atomic<bool> masked{false};
    std::atomic<bool> stop{false};
    FnThread t([&](FnThread&) {
        int old = -1;
        // Blocking SIGUSR1 first keeps the signal sent by Terminate pending, so it does not end
        // the process; the death test below shows the unmasked case.
        zvtools_thread_setcancelstate(0, &old);
        masked = true;
        WaitFor([&] { return stop.load(); });
    });
    ASSERT_TRUE(t.Start());
    // Terminate must wait until the mask is in place.
    ASSERT_TRUE(WaitFor([&] { return masked.load(); }));
    // The raw handle is saved because Terminate resets it to -1, and the thread still has to be
    // joined afterwards.
    pthread_t handle = t.GetHandle();
    unsigned state = t.GetState();

    EXPECT_TRUE(t.Terminate());
    EXPECT_EQ(t.GetState(), state);
    EXPECT_EQ(t.GetHandle(), static_cast<pthread_t>(-1));

    // The handle now names no thread: a second Terminate fails.
    EXPECT_FALSE(t.Terminate());
    // The failed second call moves the state to STATE_TERMINATE_FAILED, unlike the first call,
    // which left the state unchanged.
    EXPECT_EQ(t.GetState(), static_cast<unsigned>(CThread::STATE_TERMINATE_FAILED));
    EXPECT_EQ(t.GetErrorCode(), static_cast<unsigned>(CThread::ERR_TERMINATE));

    stop = true;
    // Joined through the saved handle, since the object no longer holds it.
    EXPECT_EQ(pthread_join(handle, nullptr), 0);
}

TEST(Thread, CancelStateMasksSigusr1InTheCallingThreadOnly)
{
    std::thread([] {
        int old = -1;
        // A state of 0 blocks SIGUSR1, and old reports 1 for the previous unblocked state.
        EXPECT_EQ(zvtools_thread_setcancelstate(0, &old), 0);
        EXPECT_EQ(old, 1);  // was not blocked
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
        EXPECT_EQ(zvtools_thread_setcancelstate(1, &old), 0);
        EXPECT_EQ(old, 0);  // was blocked
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, SIGUSR1), 0);
        // A null pointer for the old state is accepted.
        EXPECT_EQ(zvtools_thread_setcancelstate(1, nullptr), 0);
    }).join();
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGUSR1), 0);
}

TEST(Thread, FailedCreationSetsStateFive)
{
    // An impossible default stack size makes pthread_create fail.
    pthread_attr_t saved;
    // The process-wide defaults are saved so they can be put back.
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // 1 << 46 bytes is 64 TiB of stack, which makes pthread_create fail.
    pthread_attr_setstacksize(&huge, size_t{1} << 46);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    FnThread t([](FnThread&) {});
    bool started = t.Start();
    // Restored before the ASSERT, so a failure cannot leave later tests with the huge default.
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    ASSERT_FALSE(started);
    // A failed creation sets STATE_START_FAILED but leaves the error code at 0.
    EXPECT_EQ(t.GetState(), static_cast<unsigned>(CThread::STATE_START_FAILED));
    EXPECT_EQ(t.GetErrorCode(), 0u);
    EXPECT_FALSE(t.m_ran);
}

TEST(ThreadDeathTest, TerminateOfAnUnmaskedThreadEndsTheProcess)
{
    // The threadsafe style re-runs the test binary for the child, which suits code that starts
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Terminate on a thread that has not blocked SIGUSR1 delivers it, and the default action ends
    // the whole child. std::exit(0) is reached only if that does not happen.
    EXPECT_EXIT(
        {
            std::atomic<bool> stop{false};
            FnThread t([&](FnThread&) { WaitFor([&] { return stop.load(); }, 10000ms); });
            t.Start();
            t.Terminate();
            std::this_thread::sleep_for(5s);
            stop = true;
            t.Join();
            std::exit(0);
        },
        testing::KilledBySignal(SIGUSR1), "");
}
