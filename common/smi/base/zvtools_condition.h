// zvtools::CCondition, a condition variable with a timed wait, and
// zvtools::T_CONTAIN_CMP, the order of a priority queue of task pointers in
// which the smallest priority value comes out first.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <ctime>

namespace zvtools {

class CCondition {
public:
    CCondition() { pthread_cond_init(&m_cond, nullptr); }
    ~CCondition() { pthread_cond_destroy(&m_cond); }
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    // The caller holds `mutex` (locked once). Waits until signalled or until
    // the time of day passes now + ms; ms of 0 or less waits without a
    // deadline. Returns pthread's result (ETIMEDOUT after the deadline).
    int Wait(pthread_mutex_t* mutex, int ms)
    {
        if (ms <= 0) return pthread_cond_wait(&m_cond, mutex);
        struct timeval now {};
        gettimeofday(&now, nullptr);
        long usec = now.tv_usec + static_cast<long>(ms % 1000) * 1000;
        struct timespec deadline {};
        deadline.tv_sec = now.tv_sec + ms / 1000 + usec / 1000000;
        deadline.tv_nsec = (usec % 1000000) * 1000;
        return pthread_cond_timedwait(&m_cond, mutex, &deadline);
    }
    // Wakes one waiter.
    int Signal() { return pthread_cond_signal(&m_cond); }

private:
    pthread_cond_t m_cond;
};

// a is ordered before b when a's priority is greater: with a max-heap the
// smallest priority is on top.
template <typename T>
struct T_CONTAIN_CMP {
    bool operator()(const T* a, const T* b) const { return a->GetPriority() > b->GetPriority(); }
};

}  // namespace zvtools
