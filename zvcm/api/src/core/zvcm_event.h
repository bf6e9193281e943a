// Synchronisation objects of the library: events of two kinds behind one
// interface (each also the completion record of an asynchronous copy that
// the accelerator runtime fills), recursive mutexes and condition variables.
// Waits take a limit in milliseconds and answer 101033 when it passes.
#ifndef ZVCM_EVENT_H
#define ZVCM_EVENT_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace zvcm {

// The block an event hands to the runtime: 1024 bytes the runtime uses as
// the completion record of an asynchronous copy, then the used word (1 once
// the event was given to the runtime; nothing clears it).
struct EventBlock {
    unsigned char native[1024];
    std::atomic<int32_t> used;
};

class Event {
public:
    virtual ~Event() = default;
    virtual void* nativeHandle() = 0;
    virtual void markUsed() = 0;
    virtual bool isUsed() = 0;
    virtual void wait() = 0;
    virtual uint32_t waitFor(uint32_t ms) = 0;
    virtual void set() = 0;
    virtual void reset() = 0;
    virtual bool isSet() = 0;
};

// An event on a POSIX mutex and condition variable; waits measure their
// limit on the wall clock. One set releases one waiter of an auto-reset event.
class NativeEvent : public Event {
public:
    explicit NativeEvent(bool autoReset);
    ~NativeEvent() override;
    NativeEvent(const NativeEvent&) = delete;
    NativeEvent& operator=(const NativeEvent&) = delete;

    void* nativeHandle() override;
    void markUsed() override;
    bool isUsed() override;
    void wait() override;
    uint32_t waitFor(uint32_t ms) override;
    void set() override;
    void reset() override;
    bool isSet() override;

    // The absolute deadline ms milliseconds after `now`, nanoseconds carried
    // into the seconds when they reach one second.
    static timespec deadline(const timeval& now, uint32_t ms);

private:
    struct Block {
        EventBlock common;
        pthread_mutex_t mutex;
        pthread_cond_t cond;
    };
    const bool autoReset_;
    std::atomic<bool> signalled_{false};
    Block* block_;
};

// An event on a mutex and a condition variable with a monotonic limit. One
// set releases every waiter blocked at that moment. A set of an event still
// set waits while a waiter is about to consume the earlier set (an auto-reset
// waiter already woken); otherwise it returns at once, the event staying set.
class WrapEvent : public Event {
public:
    explicit WrapEvent(bool autoReset);
    ~WrapEvent() override;
    WrapEvent(const WrapEvent&) = delete;
    WrapEvent& operator=(const WrapEvent&) = delete;

    void* nativeHandle() override;
    void markUsed() override;
    bool isUsed() override;
    void wait() override;
    uint32_t waitFor(uint32_t ms) override;
    void set() override;
    void reset() override;
    bool isSet() override;

    // Threads inside wait or waitFor now (for tests).
    uint32_t waiters();

private:
    // Blocks until a set or the deadline; false at the deadline.
    template <typename Wait>
    bool block(std::unique_lock<std::mutex>& lock, Wait wait);
    void consume();

    EventBlock* block_;
    const bool autoReset_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<bool> fired_{false};
    uint64_t sets_ = 0;     // sets so far: a waiter returns once one follows its start
    uint32_t waiters_ = 0;  // threads inside wait or waitFor
    uint32_t setters_ = 0;  // sets waiting for an earlier set to be consumed
};

// Reads ZVCM_USE_NATIVE_EVT: set to "1" or "y" (case ignored) asks for
// NativeEvent. Read at every creation.
bool useNativeEvent();
// A NativeEvent or a WrapEvent, as useNativeEvent says.
Event* createEvent(bool autoReset);
// Waits for an event: through the runtime once the event was given to an
// asynchronous copy (its code unchanged), else the event's own waitFor.
uint32_t waitEvent(Event* event, uint32_t ms);

// A recursive mutex that knows its owner, so that a condition variable can
// release it fully while it waits. Unlocking a mutex the caller does not
// hold is refused.
class Mutex {
public:
    void lock();
    bool tryLock();
    bool unlock();

    // Releases every level the calling thread holds; the number released
    // (0 when the caller does not hold it).
    uint32_t releaseAll();
    // Takes the mutex again that many levels.
    void reacquire(uint32_t levels);

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    uint32_t depth_ = 0;  // written only by the owner
};

// A condition variable that remembers its first notification: from then on
// every wait returns at once. The caller's mutex is released while a wait
// blocks and taken again before it returns.
class CondVariable {
public:
    uint32_t waitFor(Mutex* callerMutex, uint32_t ms);
    void notifyOne();
    void notifyAll();

private:
    std::condition_variable cond_;
    std::mutex mutex_;
    bool fired_ = false;
};

}  // namespace zvcm
}  // namespace tarnwick

#endif
