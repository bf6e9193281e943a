// Thread base class: one object per POSIX thread, whose body is Run().
#pragma once

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

// Sends SIGUSR1 to the thread (the signal Terminate uses); the result of
// pthread_kill, or ESRCH for a handle that names no thread (0 or all ones).
int zvtools_thread_cancel(pthread_t thread);
// Blocks SIGUSR1 in the calling thread for state 0 and unblocks it for any
// other state. oldState (when not null) receives 1 if SIGUSR1 was not blocked
// before, else 0. The result is pthread_sigmask's.
int zvtools_thread_setcancelstate(int state, int* oldState);

class CThread {
public:
    // Error codes left by failed operations.
    enum : unsigned int {
        ERR_TERMINATE = 10005,
        ERR_PRIORITY = 10007,
        ERR_WAKEUP = 10008,
        ERR_YIELD = 10009,
        ERR_DETACH = 10010,
        ERR_JOIN = 10011,
        ERR_EXCEPTION = 10100,
    };
    // States: created, running, waiting for Wakeup, termination failed, ended, start failed.
    enum : unsigned int {
        STATE_CREATED = 0,
        STATE_RUNNING = 1,
        STATE_SUSPENDED = 2,
        STATE_TERMINATE_FAILED = 3,
        STATE_ENDED = 4,
        STATE_START_FAILED = 5,
    };

    CThread();
    // suspended: Start waits for Wakeup before it creates the thread.
    // detach: Start detaches the new thread.
    CThread(bool suspended, bool detach);
    // Sets the state to ended and destroys the start semaphore; the thread is
    // neither joined nor signalled.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The thread's body.
    virtual void Run() = 0;
    // Deletes the object through its virtual destructor.
    virtual void Destroy();

    // Creates the thread (after Wakeup, for a suspended object). False with
    // state 5 when the thread cannot be created.
    bool Start();
    // Releases a suspended Start; counted when it comes first.
    bool Wakeup();
    // Delivers SIGUSR1 to the thread. Nothing here handles that signal: under
    // the default disposition it ends the whole process, so a thread that may
    // be terminated blocks it (zvtools_thread_setcancelstate(0, ...)) or its
    // owner installs a handler.
    bool Terminate();
    // Ends the calling thread (from within Run: the object's own thread).
    [[noreturn]] void Exit();
    bool Join();
    bool Detach();
    bool Yield();
    // Priority 0 to 10 under SCHED_OTHER.
    bool SetPriority(int priority);
    int GetPriority();
    pthread_t Self();
    int SetConcurrency(int level);
    int GetConcurrency();

    unsigned int GetErrorCode() const { return m_nErrorCode.load(std::memory_order_relaxed); }
    unsigned int GetState() const { return m_nState.load(std::memory_order_relaxed); }
    pthread_t GetHandle() const { return m_hThread; }

    // pthread_create entry: runs the object's Run and discards its exceptions.
    static void* ThreadCallBack(void* object);

private:
    void SetError(unsigned int code) { m_nErrorCode.store(code, std::memory_order_relaxed); }
    void SetState(unsigned int state) { m_nState.store(state, std::memory_order_relaxed); }

    std::atomic<unsigned int> m_nErrorCode{0};
    sem_t m_semStart;
    pthread_t m_hThread{};
    bool m_bDetach = false;
    bool m_bSuspended = false;
    std::atomic<unsigned int> m_nState{STATE_CREATED};
};
