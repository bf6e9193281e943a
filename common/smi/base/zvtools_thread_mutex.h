// zvtools::CThreadMutex: a recursive POSIX mutex object.
#pragma once

#include <cstddef>
#include <pthread.h>
#include <type_traits>

namespace zvtools {

// The mutex comes first and its attribute second, so the object itself can be
// handed to pthread_mutex_lock / pthread_mutex_unlock. Recursive: the owning
// thread may lock it again and must unlock it as often.
class CThreadMutex {
public:
    CThreadMutex()
    {
        pthread_mutexattr_init(&m_attr);
        pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &m_attr);
    }
    ~CThreadMutex()
    {
        pthread_mutex_destroy(&m_mutex);
        pthread_mutexattr_destroy(&m_attr);
    }
    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

    int Lock() { return pthread_mutex_lock(&m_mutex); }
    int Unlock() { return pthread_mutex_unlock(&m_mutex); }
    // BasicLockable, for std::lock_guard.
    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    pthread_mutex_t* Native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attr;

    friend struct CThreadMutexLayout;
};

// A pthread condition variable together with the mutex it is used with.
class Condition {
public:
    explicit Condition(CThreadMutex* mutex) : m_pMutex(mutex) { pthread_cond_init(&m_cond, nullptr); }
    ~Condition() { pthread_cond_destroy(&m_cond); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // The caller holds the mutex.
    void Wait() { pthread_cond_wait(&m_cond, m_pMutex->Native()); }
    void Signal() { pthread_cond_signal(&m_cond); }
    void Broadcast() { pthread_cond_broadcast(&m_cond); }

private:
    pthread_cond_t m_cond;
    CThreadMutex* m_pMutex;
};

struct CThreadMutexLayout {
    static_assert(std::is_standard_layout<CThreadMutex>::value, "mutex object is handed to pthread calls");
    static_assert(offsetof(CThreadMutex, m_mutex) == 0, "the POSIX mutex comes first");
};

}  // namespace zvtools
