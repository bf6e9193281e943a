// Portability wrappers: call-once, threads (and a refused thread), events,
// counters and sleeps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "rt_wrappers.h"

namespace {

// These are globals because the callbacks are capture-less lambdas passed as plain function
// pointers, and such lambdas cannot hold state of their own.
int g_runs_a = 0;
int g_runs_b = 0;

TEST(Wrappers, CallOnceRunsEachSlotsCallbackOnce)
{
    // Both slots start null and are released with rt_free afterwards. The extra rt_free(nullptr)
    // checks that a null pointer is accepted.
    rt_once_t a = nullptr, b = nullptr;
    for (int i = 0; i < 3; i++) {
        // Three rounds on two separate slots must leave a count of 1 for each, so one slot's call
        // does not mark the other as done.
        EXPECT_EQ(0, rt_call_once(&a, [] { g_runs_a++; }));
        EXPECT_EQ(0, rt_call_once(&b, [] { g_runs_b++; }));
    }
    EXPECT_EQ(1, g_runs_a);
    EXPECT_EQ(1, g_runs_b);
    rt_free(a);
    rt_free(b);
    rt_free(nullptr);
}

TEST(Wrappers, ThreadRunsItsFunctionWithTheArgument)
{
    std::atomic<int> seen{0};
    rt_thread_t thread = nullptr;
    // The lambda captures nothing, so it converts to the function pointer the wrapper takes, and
    // the atomic travels through the void* argument. The thread's return value 7 is not what join
    // reports: join returns 0.
    ASSERT_EQ(0, rt_thread_create(
                     &thread,
                     [](void* arg) {
                         static_cast<std::atomic<int>*>(arg)->store(42);
                         return 7;
                     },
                     &seen));
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(0, rt_thread_join(thread));
    rt_thread_free(thread);
    EXPECT_EQ(42, seen.load());
    EXPECT_NE(0u, rt_thread_self_id());
}

TEST(Wrappers, ARefusedThreadIsReported)
{
    // In a child held to a thread limit of 0 (as an unprivileged user: root
    // is not held to it), the system refuses every new thread.
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        rlimit none{0, 0};
        // root ignores RLIMIT_NPROC, so it drops to user and group 65534. setgid must come before
        // setuid, because after setuid the process can no longer change its group. Any setup
        // failure exits with 2, keeping it apart from a test failure (1).
        if (setrlimit(RLIMIT_NPROC, &none) != 0 || (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))) {
            _exit(2);
        }
        // Preset to a non-null value so the check can see that a refused create writes nullptr
        // into the handle.
        rt_thread_t thread = reinterpret_cast<rt_thread_t>(1);
        int rc = rt_thread_create(
            &thread, [](void*) { return 0; }, nullptr);
        // _exit skips the atexit and gtest handlers the child inherited from the parent.
        _exit(rc != 0 && thread == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Wrappers, EventWaitTimesOutWithoutASignal)
{
    rt_event_t event = nullptr;
    rt_event_create(&event);
    ASSERT_NE(nullptr, event);
    auto start = std::chrono::steady_clock::now();
    // With a 0 ms timeout the wait returns at once, taking under 5 ms.
    EXPECT_EQ(RT_WAIT_TIMEOUT, rt_event_wait(event, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RT_WAIT_TIMEOUT, rt_event_wait(event, 10));
    // A 10 ms timeout waits at least the full 10 ms before reporting a timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    rt_event_destroy(event);
}

struct Signaller {
    rt_event_t event;
    std::atomic<bool> waiting{false};
};

TEST(Wrappers, EventWaitWokenBySignal)
{
    Signaller s;
    rt_event_create(&s.event);
    rt_thread_t thread = nullptr;
    // The signaller repeats until the waiter is woken: a signal sent before
    // the wait starts is not remembered.
    std::atomic<bool> woken{false};
    // The thread takes a single void*, so both pointers go in one struct that lives on this stack
    // until join.
    struct Args {
        Signaller* s;
        std::atomic<bool>* woken;
    } args{&s, &woken};
    ASSERT_EQ(0, rt_thread_create(
                     &thread,
                     [](void* raw) {
                         auto* a = static_cast<Args*>(raw);
                         while (!a->woken->load()) {
                             rt_event_signal(a->s->event);
                             rt_sleep_us(200);
                         }
                         return 0;
                     },
                     &args));
    // Ten seconds only bounds a failed run; a return of 0 means a signal woke the wait.
    EXPECT_EQ(0, rt_event_wait(s.event, 10000));
    // Setting woken ends the signaller's loop, and the join comes before the event is destroyed so
    // the thread never signals a destroyed event.
    woken = true;
    rt_thread_join(thread);
    rt_thread_free(thread);
    rt_event_destroy(s.event);
}

TEST(Wrappers, CountersAndMutexes)
{
    rt_atomic_t counter = nullptr;
    rt_atomic_create(&counter, 5);
    rt_atomic_add(counter, 10);
    rt_atomic_sub(counter, 3);
    // The counter starts at 5, then 5 + 10 − 3 = 12.
    EXPECT_EQ(12, rt_atomic_read(counter));
    rt_free(counter);
    rt_mutex_t mutex = nullptr;
    rt_mutex_create(&mutex);
    EXPECT_EQ(0, rt_mutex_lock(mutex));
    EXPECT_EQ(0, rt_mutex_unlock(mutex));
    rt_mutex_destroy(mutex);
    // Destroying a null mutex must be accepted.
    rt_mutex_destroy(nullptr);
}

TEST(Wrappers, SleepsAndTimeMark)
{
    auto start = std::chrono::steady_clock::now();
    rt_sleep_s(0);
    rt_sleep_ms(0);
    rt_sleep_us(0);
    // All three zero-length sleeps together must take under 5 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    rt_sleep_ms(2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
    // The mark starts the interval; rt_time_print then prints "[step]time consum : [N]ns" followed
    // by a newline, and only the start and end of that text are checked.
    rt_time_mark();
    testing::internal::CaptureStdout();
    rt_time_print("step");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("[step]time consum : ["));
    EXPECT_EQ("]ns\n", out.substr(out.size() - 4));
    // Reseeding with the same value gives the same first rt_rand, so it follows std::srand's
    // sequence.
    std::srand(1);
    int first = rt_rand();
    std::srand(1);
    EXPECT_EQ(first, rt_rand());
}

}  // namespace
