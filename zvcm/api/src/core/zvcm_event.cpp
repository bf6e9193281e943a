/*
 * Implements the two event kinds, the owner-tracking recursive mutex and the latching condition
 * variable. NativeEvent keeps its POSIX mutex and condition in one heap block with the runtime's
 * 1024-byte record, and tests its flag only under that mutex. WrapEvent counts sets, waiters and
 * blocked setters under one std::mutex, so that each set releases every waiter blocked at that
 * moment. createEvent reads the environment on each call to pick the kind. CondVariable::waitFor
 * empties the caller's Mutex with releaseAll and restores the same depth with reacquire.
 */
#include "zvcm_event.h"

#include <cerrno>

#include "zvcm_errors.h"
#include "zvcm_runtime.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

// -------------------------------------------------------------- NativeEvent

NativeEvent::NativeEvent(bool autoReset) : autoReset_(autoReset), block_(new Block())
{
    int rc = pthread_mutex_init(&block_->mutex, nullptr);
    if (rc != 0) ZVCM_LOG(ZVCM_LOG_ERROR, "NativeEvent", "Failed to initialize mutex object. rc=%d.", rc);
    rc = pthread_cond_init(&block_->cond, nullptr);
    if (rc != 0) ZVCM_LOG(ZVCM_LOG_ERROR, "NativeEvent", "Failed to initialize condition object. rc=%d.", rc);
}

NativeEvent::~NativeEvent()
{
    pthread_mutex_destroy(&block_->mutex);
    pthread_cond_destroy(&block_->cond);
    delete block_;
}

void* NativeEvent::nativeHandle() { return block_->common.native; }
void NativeEvent::markUsed() { block_->common.used.store(1); }
bool NativeEvent::isUsed() { return block_->common.used.load() == 1; }

// Each part is below 10^9, so the sum is below 2*10^9 and one carry is enough: 10 s 700000 us with
// ms 1500 gives 11 s and 1.2e9 ns, carried to 12 s and 200000000 ns.
timespec NativeEvent::deadline(const timeval& now, uint32_t ms)
{
    timespec ts{};
    ts.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    long ns = now.tv_usec * 1000L + static_cast<long>(ms % 1000) * 1000000L;
    if (ns >= 1000000000L) {
        ts.tv_sec += 1;
        ns -= 1000000000L;
    }
    ts.tv_nsec = ns;
    return ts;
}

void NativeEvent::wait()
{
    pthread_mutex_lock(&block_->mutex);
    while (!signalled_.load(std::memory_order_relaxed)) pthread_cond_wait(&block_->cond, &block_->mutex);
    // set broadcasts, and each woken waiter retakes the mutex in turn. The first one clears the
    // flag here, and the rest find it false and wait again.
    if (autoReset_) signalled_.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&block_->mutex);
}

uint32_t NativeEvent::waitFor(uint32_t ms)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const timespec until = deadline(now, ms);
    pthread_mutex_lock(&block_->mutex);
    bool timedOut = false;
    // Any return other than ETIMEDOUT, spurious wake-ups included, loops back to test the flag
    // again.
    while (!signalled_.load(std::memory_order_relaxed)) {
        if (pthread_cond_timedwait(&block_->cond, &block_->mutex, &until) == ETIMEDOUT) {
            // A set that came with the deadline still counts.
            timedOut = !signalled_.load(std::memory_order_relaxed);
            break;
        }
    }
    // A timeout leaves the flag as it was; only a successful wait consumes an auto-reset set.
    if (!timedOut && autoReset_) signalled_.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&block_->mutex);
    return timedOut ? uint32_t{kZvcmWaitTimeout} : 0u;
}

void NativeEvent::set()
{
    pthread_mutex_lock(&block_->mutex);
    signalled_.store(true, std::memory_order_relaxed);
    pthread_cond_broadcast(&block_->cond);
    pthread_mutex_unlock(&block_->mutex);
}

void NativeEvent::reset()
{
    pthread_mutex_lock(&block_->mutex);
    signalled_.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&block_->mutex);
}

bool NativeEvent::isSet() { return signalled_.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- WrapEvent

WrapEvent::WrapEvent(bool autoReset) : block_(new EventBlock()), autoReset_(autoReset) {}

WrapEvent::~WrapEvent() { delete block_; }

void* WrapEvent::nativeHandle() { return block_->native; }
void WrapEvent::markUsed() { block_->used.store(1); }
bool WrapEvent::isUsed() { return block_->used.load() == 1; }

template <typename Wait>
bool WrapEvent::block(std::unique_lock<std::mutex>& lock, Wait wait)
{
    (void)lock;
    // Runs with mutex_ held through the caller's lock, which only the wait callable uses; sets_,
    // waiters_ and setters_ change only under that mutex.
    const uint64_t start = sets_;
    ++waiters_;
    // Only a set ends the wait (not a spurious wake-up), and every waiter
    // blocked when it came returns, even after another one consumed it.
    const bool woken = wait([&] { return fired_.load(std::memory_order_relaxed) || sets_ != start; });
    --waiters_;
    if (setters_ != 0) cond_.notify_all();
    return woken;
}

// Clearing the flag can satisfy a setter blocked in set, hence the notify.
void WrapEvent::consume()
{
    if (autoReset_) fired_.store(false, std::memory_order_relaxed);
    if (setters_ != 0) cond_.notify_all();
}

void WrapEvent::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!fired_.load(std::memory_order_relaxed)) {
        // Without a limit, a wait with a predicate returns only once the predicate holds, so this
        // callable always answers true.
        block(lock, [&](auto until) {
            cond_.wait(lock, until);
            return true;
        });
    }
    consume();
}

uint32_t WrapEvent::waitFor(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!fired_.load(std::memory_order_relaxed)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // wait_until with a predicate returns the predicate's value, which is false only when the
        // deadline passed with no set.
        const bool woken = block(lock, [&](auto until) { return cond_.wait_until(lock, deadline, until); });
        ZVCM_LOG(ZVCM_LOG_DEBUG, "waitFor", "wait_for return %d, fired=%d.", woken ? 0 : 1,
                 fired_.load(std::memory_order_relaxed) ? 1 : 0);
        if (!woken) return kZvcmWaitTimeout;
    }
    consume();
    return 0;
}

void WrapEvent::set()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (fired_.load(std::memory_order_relaxed)) {
        // Still set: wait only while a woken auto-reset waiter is about to
        // consume the earlier set; with none, nothing would ever clear it.
        if (!autoReset_ || waiters_ == 0) return;
        ++setters_;
        cond_.wait(lock, [&] { return !fired_.load(std::memory_order_relaxed) || waiters_ == 0; });
        --setters_;
        // Woken while still set means every waiter left without consuming it, or another setter
        // got in first; either way this set adds nothing.
        if (fired_.load(std::memory_order_relaxed)) return;
    }
    fired_.store(true, std::memory_order_relaxed);
    // Every blocked waiter holds an older snapshot. With auto-reset waiters A and B blocked, sets_
    // becomes 1; A wakes and clears the flag in consume, and B still returns because 1 differs
    // from its start of 0.
    ++sets_;
    cond_.notify_all();
}

void WrapEvent::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    fired_.store(false, std::memory_order_relaxed);
    if (setters_ != 0) cond_.notify_all();
}

bool WrapEvent::isSet() { return fired_.load(std::memory_order_relaxed); }

uint32_t WrapEvent::waiters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}

// ----------------------------------------------------------------- creation

bool useNativeEvent() { return envSwitchOn("ZVCM_USE_NATIVE_EVT"); }

Event* createEvent(bool autoReset)
{
    if (useNativeEvent()) return new NativeEvent(autoReset);
    return new WrapEvent(autoReset);
}

uint32_t waitEvent(Event* event, uint32_t ms)
{
    // Once markUsed has run, the runtime completes the wait and its code is returned unchanged.
    if (event->isUsed()) return zvcmUtilsWaitMemcpyAsync(event, ms);
    return event->waitFor(ms);
}

// -------------------------------------------------------------------- Mutex

void Mutex::lock()
{
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

bool Mutex::tryLock()
{
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id());
    ++depth_;
    return true;
}

bool Mutex::unlock()
{
    // Unlocking a std::recursive_mutex from a thread that does not own it is undefined, so the
    // owner is checked first.
    if (owner_.load() != std::this_thread::get_id()) return false;
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
    return true;
}

uint32_t Mutex::releaseAll()
{
    if (owner_.load() != std::this_thread::get_id()) return 0;
    const uint32_t levels = depth_;
    depth_ = 0;
    owner_.store(std::thread::id());
    for (uint32_t i = 0; i < levels; ++i) mutex_.unlock();
    return levels;
}

void Mutex::reacquire(uint32_t levels)
{
    if (levels == 0) return;
    // depth_ is assigned rather than added to, because releaseAll left it at 0.
    for (uint32_t i = 0; i < levels; ++i) mutex_.lock();
    owner_.store(std::this_thread::get_id());
    depth_ = levels;
}

// ------------------------------------------------------------- CondVariable

uint32_t CondVariable::waitFor(Mutex* callerMutex, uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is never cleared, so after the first notify every wait returns 0 at once and keeps
    // the caller's mutex.
    if (fired_) return 0;
    // Released under our own lock: a notify that needs the caller's mutex
    // can come, and it cannot come between the test above and the wait.
    const uint32_t held = callerMutex != nullptr ? callerMutex->releaseAll() : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const bool woken = cond_.wait_until(lock, deadline, [&] { return fired_; });
    // A notifier holding the caller's mutex blocks on mutex_, so taking the caller's mutex again
    // while still holding mutex_ would deadlock against it.
    lock.unlock();
    ZVCM_LOG(ZVCM_LOG_DEBUG, "waitFor", "wait_for return %d.", woken ? 0 : 1);
    if (callerMutex != nullptr) callerMutex->reacquire(held);
    return woken ? 0u : uint32_t{kZvcmWaitTimeout};
}

void CondVariable::notifyOne()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // notify_one wakes a single blocked waiter. The others wake later or at their deadline, where
    // the predicate, now true, still makes them return 0.
    fired_ = true;
    cond_.notify_one();
}

void CondVariable::notifyAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    fired_ = true;
    cond_.notify_all();
}

}  // namespace zvcm
}  // namespace tarnwick
