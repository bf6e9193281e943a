// Portability wrappers over POSIX threads and the C++ clocks.
#include "rt_wrappers.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

// Heap record passed to pthread_create. ThreadMain reads function and argument from it, so it must
// live until the thread has started. It is freed only by rt_thread_free, or here if creation
// fails.
struct rt_thread_s {
    pthread_t id;
    int (*function)(void*);
    void* argument;
};

struct rt_mutex_s {
    pthread_mutex_t lock;
};

struct rt_event_s {
    pthread_mutex_t lock;
    pthread_cond_t cond;
};

struct rt_atomic_s {
    std::atomic<int> value;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Serialises rt_call_once; recursive, so that a callback may itself run
// call-once on another slot.
std::recursive_mutex& OnceLock()
{
    // A function-local static, built on first use, so rt_call_once works even from other static
    // initialisers.
    static std::recursive_mutex lock;
    return lock;
}

// Steady-clock nanoseconds at the last rt_time_mark, or 0 before any mark.
std::atomic<int64_t> g_time_mark{0};

int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

void SleepNanoseconds(uint64_t ns)
{
    if (ns == 0) {
        return;
    }
    // Splits into seconds and the rest, e.g. 1500000000 ns gives {1, 500000000}.
    timespec left{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    // On a signal, nanosleep writes the time still left into left, so the loop sleeps only the
    // rest. Any other error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void* ThreadMain(void* raw)
{
    auto* thread = static_cast<rt_thread_s*>(raw);
    // The function's int result is discarded, and pthread_join sees nullptr.
    thread->function(thread->argument);
    return nullptr;
}

}  // namespace

// One process-wide lock covers every slot, so callbacks on different slots also run one at a time.
// The slot lazily holds a heap flag that stays set for good.
int rt_call_once(rt_once_t* slot, void (*callback)(void))
{
    std::lock_guard<std::recursive_mutex> guard(OnceLock());
    if (*slot == nullptr) {
        void* flag = std::calloc(1, sizeof(uintptr_t));
        if (flag == nullptr) {
            return 0;  // nothing can be remembered: the callback does not run
        }
        *slot = flag;
    }
    auto* done = static_cast<uintptr_t*>(*slot);
    if (*done == 0) {
        *done = 1;  // set first: a nested call on this slot does not run it again
        callback();
    }
    return 0;
}

void rt_free(void* object) { std::free(object); }

int rt_thread_create(rt_thread_t* slot, int (*function)(void*), void* argument)
{
    *slot = nullptr;
    auto* thread = static_cast<rt_thread_s*>(std::calloc(1, sizeof(rt_thread_s)));
    if (thread == nullptr) {
        return ENOMEM;
    }
    thread->function = function;
    thread->argument = argument;
    // The record itself is the thread argument.
    int rc = pthread_create(&thread->id, nullptr, ThreadMain, thread);
    if (rc != 0) {
        std::free(thread);
        return rc;
    }
    *slot = thread;
    return 0;
}

// Joining does not free the record: rt_thread_free is still needed after join or detach.
int rt_thread_join(rt_thread_t thread) { return thread == nullptr ? EINVAL : pthread_join(thread->id, nullptr); }

int rt_thread_detach(rt_thread_t thread) { return thread == nullptr ? EINVAL : pthread_detach(thread->id); }

void rt_thread_free(rt_thread_t thread) { std::free(thread); }

uint64_t rt_thread_self_id(void)
{
    char text[32];
    // The id is printed in decimal and parsed back, giving pthread_self() as an unsigned 64-bit
    // number.
    std::snprintf(text, sizeof(text), "%" PRIu64, static_cast<uint64_t>(pthread_self()));
    return std::strtoull(text, nullptr, 10);
}

int rt_mutex_create(rt_mutex_t* slot)
{
    // If malloc fails, *slot is null while 0 is still returned, so callers must check the handle.
    auto* mutex = static_cast<rt_mutex_s*>(std::malloc(sizeof(rt_mutex_s)));
    if (mutex != nullptr) {
        pthread_mutex_init(&mutex->lock, nullptr);
    }
    *slot = mutex;
    return 0;
}

void rt_mutex_destroy(rt_mutex_t mutex)
{
    if (mutex != nullptr) {
        pthread_mutex_destroy(&mutex->lock);
        std::free(mutex);
    }
}

int rt_mutex_lock(rt_mutex_t mutex) { return mutex == nullptr ? EINVAL : pthread_mutex_lock(&mutex->lock); }

int rt_mutex_unlock(rt_mutex_t mutex) { return mutex == nullptr ? EINVAL : pthread_mutex_unlock(&mutex->lock); }

int rt_event_create(rt_event_t* slot)
{
    auto* event = static_cast<rt_event_s*>(std::calloc(1, sizeof(rt_event_s)));
    if (event != nullptr) {
        pthread_mutex_init(&event->lock, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // The condition runs on the monotonic clock, so the absolute deadline in rt_event_wait
        // also comes from CLOCK_MONOTONIC and wall-clock changes do not move it.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&event->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    *slot = event;
    return 0;
}

void rt_event_destroy(rt_event_t event)
{
    if (event != nullptr) {
        pthread_cond_destroy(&event->cond);
        pthread_mutex_destroy(&event->lock);
        std::free(event);
    }
}

int rt_event_signal(rt_event_t event)
{
    if (event == nullptr) {
        return EINVAL;
    }
    pthread_mutex_lock(&event->lock);
    // Wakes at most one waiter. A signal sent while no one waits is not remembered.
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->lock);
    return 0;
}

int rt_event_wait(rt_event_t event, uint32_t ms)
{
    // A zero timeout reports a timeout at once without locking.
    if (ms == 0 || event == nullptr) {
        return RT_WAIT_TIMEOUT;
    }
    const int64_t start = SteadyNanoseconds();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // E.g. tv_nsec 900000000 and ms 250 give 1150000000, so the deadline gains 1 second and
    // tv_nsec becomes 150000000.
    int64_t ns = deadline.tv_nsec + static_cast<int64_t>(ms) * 1000000;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    pthread_mutex_lock(&event->lock);
    pthread_cond_timedwait(&event->cond, &event->lock, &deadline);
    pthread_mutex_unlock(&event->lock);
    // The result comes from elapsed time, not from timedwait's return: waking before ms have
    // passed gives 0, otherwise RT_WAIT_TIMEOUT.
    return SteadyNanoseconds() - start < static_cast<int64_t>(ms) * 1000000 ? 0 : RT_WAIT_TIMEOUT;
}

int rt_atomic_create(rt_atomic_t* slot, int value)
{
    void* memory = std::malloc(sizeof(rt_atomic_s));
    *slot = memory == nullptr ? nullptr : new (memory) rt_atomic_s{{value}};
    return 0;
}

// counter is not checked for null here or in add and sub.
int rt_atomic_read(rt_atomic_t counter) { return counter->value.load(std::memory_order_seq_cst); }

int rt_atomic_add(rt_atomic_t counter, int n)
{
    // Returns 0 whatever the value; the new value is not reported.
    counter->value.fetch_add(n, std::memory_order_seq_cst);
    return 0;
}

int rt_atomic_sub(rt_atomic_t counter, int n)
{
    counter->value.fetch_sub(n, std::memory_order_seq_cst);
    return 0;
}

// Widened to 64 bits before multiplying, so even 4294967295 seconds does not overflow.
void rt_sleep_s(uint32_t seconds) { SleepNanoseconds(static_cast<uint64_t>(seconds) * 1000000000ull); }

void rt_sleep_ms(uint32_t ms) { SleepNanoseconds(static_cast<uint64_t>(ms) * 1000000ull); }

void rt_sleep_us(uint32_t us) { SleepNanoseconds(static_cast<uint64_t>(us) * 1000ull); }

void rt_time_mark(void) { g_time_mark.store(SteadyNanoseconds()); }

void rt_time_print(const char* label)
{
    // Elapsed time since the last rt_time_mark, or since steady-clock zero if none was made.
    std::printf("[%s]time consum : [%lld]ns\n", label != nullptr ? label : "",
                static_cast<long long>(SteadyNanoseconds() - g_time_mark.load()));
}

// Shares std::rand's one sequence with every other rand caller in the process.
int rt_rand(void) { return std::rand(); }
