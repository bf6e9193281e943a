// A bounded FIFO between two threads: push waits for room, popFront for an
// item, each for a time-out (negative: without limit, 0: not at all). A
// pop that times out answers the queue's default item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "gfx_log.h"

namespace zvgfx {

template <typename T>
class SyncQueue {
public:
    explicit SyncQueue(unsigned capacity) : m_capacity(capacity) {}
    ~SyncQueue()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    void setDefault(const T& item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_default = item;
    }

    // Without wake, the waiting consumer is left asleep until wake() (or its
    // own time-out).
    bool push(const T& item, int timeoutMs, bool wake = true)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!waitForRoom(lock, timeoutMs)) return false;
            m_items.push_back(item);
        }
        // Woken after the lock is free, the consumer does not wait for it again.
        if (wake) m_notEmpty.notify_all();
        return true;
    }

    void wake() { m_notEmpty.notify_all(); }

    // Waits until the queue has room for one more item; false after the
    // time-out. With a single producer the room stays until it pushes.
    bool waitNotFull(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return waitForRoom(lock, timeoutMs);
    }

    T popFront(int timeoutMs)
    {
        bool popped = false;
        T item = take(timeoutMs, &popped);
        if (popped) m_notFull.notify_all();
        return item;
    }

    // Calls f with each item in order; the queue ends as it began.
    template <typename F>
    void traversal(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t n = m_items.size(); n > 0; --n) {
            T item = m_items.front();
            m_items.pop_front();
            f(item);
            m_items.push_back(item);
        }
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    unsigned capacity() const { return m_capacity; }

private:
    // popFront without waking a producer that waits for room (done once the
    // lock is free).
    T take(int timeoutMs, bool* popped)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_items.empty()) {
            if (timeoutMs == 0) return m_default;
            if (timeoutMs < 0) {
                m_notEmpty.wait(lock);
            } else if (m_notEmpty.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (m_items.empty()) return m_default;
                break;
            }
            if (m_items.empty()) {
                ZVGFX_LOGW(kTagScreenRelay, "%s(%d): unexpected wakeup! queue size: %d", __func__, __LINE__,
                           static_cast<int>(m_items.size()));
            }
        }
        T item = m_items.front();
        m_items.pop_front();
        *popped = true;
        return item;
    }

    bool waitForRoom(std::unique_lock<std::mutex>& lock, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_items.size() >= m_capacity) {
            if (timeoutMs == 0) return false;
            if (timeoutMs < 0) {
                m_notFull.wait(lock);
            } else if (m_notFull.wait_until(lock, deadline) == std::cv_status::timeout) {
                return m_items.size() < m_capacity;
            }
        }
        return true;
    }

    const unsigned m_capacity;
    T m_default{};
    std::deque<T> m_items;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
};

}  // namespace zvgfx
