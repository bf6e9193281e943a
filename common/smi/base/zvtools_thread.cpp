/*
 * Implements CThread, an object that runs its Run on one POSIX thread, plus SIGUSR1 helpers used
 * for termination. Start creates the thread with ThreadCallBack as its entry, and ThreadCallBack
 * marks the object running and calls Run. A suspended object first blocks the caller of Start on
 * m_semStart until Wakeup posts it. Failures store a code in m_nErrorCode, and some also store one
 * in m_nState; both are atomics read without a lock.
 */
#include "zvtools_thread.h"

#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <sched.h>

#include "zvtools_flavour.h"

namespace {
// pthread_t{} is a handle never set by pthread_create, and all ones is what Terminate stores.
bool NamesNoThread(pthread_t thread) { return thread == pthread_t{} || thread == static_cast<pthread_t>(-1); }
}  // namespace

int zvtools_thread_cancel(pthread_t thread)
{
    if (NamesNoThread(thread)) return ESRCH;
    return pthread_kill(thread, SIGUSR1);
}

int zvtools_thread_setcancelstate(int state, int* oldState)
{
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigemptyset(&old);
    // Only the calling thread's signal mask changes.
    int ret = pthread_sigmask(state == 0 ? SIG_BLOCK : SIG_UNBLOCK, &set, &old);
    if (oldState != nullptr) *oldState = sigismember(&old, SIGUSR1) == 1 ? 0 : 1;
    return ret;
}

CThread::CThread() : CThread(false, false) {}

CThread::CThread(bool suspended, bool detach) : m_bDetach(detach), m_bSuspended(suspended)
{
    // The semaphore is process-private and starts at zero. A Wakeup before Start leaves a count of
    // 1, so Start passes at once.
    sem_init(&m_semStart, 0, 0);
}

CThread::~CThread()
{
    SetState(STATE_ENDED);
    sem_destroy(&m_semStart);
}

void CThread::Destroy() { delete this; }

bool CThread::Start()
{
    try {
        if (m_bSuspended) {
            SetState(STATE_SUSPENDED);
            // A signal interrupting the wait is retried. Any other error leaves the loop, and the
            // thread is created anyway.
            while (sem_wait(&m_semStart) != 0 && errno == EINTR) {
            }
        }
        // The object is handed to the new thread and must outlive it.
        if (pthread_create(&m_hThread, nullptr, &CThread::ThreadCallBack, this) != 0) {
            SetState(STATE_START_FAILED);
            return false;
        }
        // A detached thread cannot be joined later.
        if (m_bDetach) pthread_detach(m_hThread);
        return true;
    } catch (...) {
        SetError(ERR_EXCEPTION);
        return false;
    }
}

bool CThread::Wakeup()
{
    if (sem_post(&m_semStart) != 0) {
        SetError(ERR_WAKEUP);
        return false;
    }
    // The state reads running before Start has created the thread; ThreadCallBack sets it again.
    SetState(STATE_RUNNING);
    return true;
}

bool CThread::Terminate()
{
    try {
        if (zvtools_thread_cancel(m_hThread) != 0) {
            SetState(STATE_TERMINATE_FAILED);
            SetError(ERR_TERMINATE);
            return false;
        }
        // A second Terminate then gets ESRCH and fails with state 3 and error 10005.
        m_hThread = static_cast<pthread_t>(-1);
        return true;
    } catch (...) {
        SetError(ERR_EXCEPTION);
        return false;
    }
}

void CThread::Exit()
{
    SetState(STATE_ENDED);
    // The state is set first because nothing after pthread_exit runs.
    pthread_exit(nullptr);
}

bool CThread::Join()
{
    try {
        if (pthread_join(m_hThread, nullptr) != 0) {
            SetError(ERR_JOIN);
            return false;
        }
        return true;
    } catch (...) {
        SetError(ERR_EXCEPTION);
        return false;
    }
}

bool CThread::Detach()
{
    if (pthread_detach(m_hThread) != 0) {
        SetError(ERR_DETACH);
        return false;
    }
    return true;
}

bool CThread::Yield()
{
    if (sched_yield() != 0) {
        SetError(ERR_YIELD);
        return false;
    }
    return true;
}

bool CThread::SetPriority(int priority)
{
    // The unsigned cast rejects negatives in the same test: -1 becomes 4294967295, above 10.
    if (static_cast<unsigned int>(priority) > 10) {
        SetError(ERR_PRIORITY);
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(m_hThread, SCHED_OTHER, &param) != 0) {
        SetError(ERR_PRIORITY);
        return false;
    }
    return true;
}

int CThread::GetPriority()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(m_hThread, &policy, &param) != 0) {
        SetError(ERR_PRIORITY);
        return -1;
    }
    return param.sched_priority;
}

pthread_t CThread::Self() { return pthread_self(); }

int CThread::SetConcurrency(int level)
{
    // For the ZVML flavour these calls are skipped and return 0.
    if (zvtools::kIsZvml) return 0;
    return pthread_setconcurrency(level);
}

int CThread::GetConcurrency()
{
    if (zvtools::kIsZvml) return 0;
    return pthread_getconcurrency();
}

void* CThread::ThreadCallBack(void* object)
{
    auto* self = static_cast<CThread*>(object);
    if (self == nullptr) return nullptr;
    // This runs on the new thread before Run and overwrites any state Start or Wakeup left.
    self->SetState(STATE_RUNNING);
    try {
        self->Run();
    } catch (...) {
        // An exception from the body ends the thread quietly. A thread exit
        // by unwinding (Exit, pthread_exit) is no C++ exception and goes on.
        if (abi::__cxa_current_exception_type() == nullptr) throw;
    }
    return nullptr;
}
