// A bounded blocking queue: producers wait while it is full, consumers while
// it is empty. Closing it wakes every waiter: a blocked put or take then comes
// back with a refusal instead of waiting for a peer that has gone away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace zvtools {

// Outcome of a take.
enum class QueueTake {
    Taken,    // the front item was removed and handed over
    Refused,  // the front item did not fit the caller's check: it stays queued
    Closed,   // the queue was closed (or closed while waiting): nothing taken
};

template <typename T>
class BoundedBlockingQueue {
public:
    explicit BoundedBlockingQueue(uint32_t capacity) : m_nCapacity(capacity == 0 ? 1 : capacity) {}
    BoundedBlockingQueue(const BoundedBlockingQueue&) = delete;
    BoundedBlockingQueue& operator=(const BoundedBlockingQueue&) = delete;

    // Appends an item, waiting while the queue is full. False when the queue
    // is closed (also when it is closed during the wait): nothing is queued.
    bool Put(T item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_bClosed || m_items.size() < m_nCapacity; });
        if (m_bClosed) return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    // Waits for an item; when `fits(front)` holds, moves it into `out` and
    // removes it, else leaves it queued.
    template <typename Fits>
    QueueTake Take(T& out, Fits fits)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_bClosed || !m_items.empty(); });
        if (m_bClosed) return QueueTake::Closed;
        if (!fits(m_items.front())) return QueueTake::Refused;
        out = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return QueueTake::Taken;
    }
    QueueTake Take(T& out)
    {
        return Take(out, [](const T&) { return true; });
    }

    // Waits for at least one item, then moves every queued item into `out`
    // (whose previous content is dropped), oldest first. The number moved, or
    // -1 when the queue is closed.
    long TakeAll(std::vector<T>& out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_bClosed || !m_items.empty(); });
        if (m_bClosed) return -1;
        out.clear();
        out.reserve(m_items.size());
        for (T& item : m_items) out.push_back(std::move(item));
        m_items.clear();
        m_notFull.notify_all();
        return static_cast<long>(out.size());
    }

    // Drops every queued item without waking anybody (a waiting producer
    // finds room at its next wake-up).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

    // Closes the queue and wakes every waiting producer and consumer.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }
    // Opens the queue again (empty or not, as it was left).
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = false;
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    uint32_t Capacity() const { return m_nCapacity; }

private:
    const uint32_t m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<T> m_items;
    bool m_bClosed = false;
};

}  // namespace zvtools
