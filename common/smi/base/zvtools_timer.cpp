#include "zvtools_timer.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "zvtools_log.h"

namespace zvtools {

namespace {
// The timer whose TimerEvent the current thread is running, if any.
thread_local const CTimer* tl_pRunning = nullptr;

constexpr long kMsPerSecond = 1000;
constexpr long kNsPerSecond = 1000000000;
}  // namespace

CTimer::CTimer(long lMilliSecs, int nSigNo)
{
    try {
        m_sigEvent = {};
        m_sigEvent.sigev_notify = SIGEV_THREAD;
        m_sigEvent.sigev_signo = nSigNo;
        m_sigEvent.sigev_value.sival_ptr = this;
        m_sigEvent.sigev_notify_function = &CTimer::handler;
        m_sigEvent.sigev_notify_attributes = nullptr;
        m_nTimerId = -1;

        int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        m_nWakeFd = fd < 0 ? -1 : eventfd(0, EFD_CLOEXEC);
        if (fd < 0 || m_nWakeFd < 0) {
            if (fd >= 0) close(fd);
            m_bDeleted = true;
            ZV_TRACE(ERROR, " timer_create error !");
        } else {
            m_nTimerId = fd;
            m_dispatcher = std::thread(&CTimer::Dispatch, this);
        }
        Arm(lMilliSecs, TIMER_PERIODIC, kMsPerSecond);
    } catch (...) {
        ZV_CRASH();
    }
}

CTimer::~CTimer()
{
    ZV_TRACE(INFO, " ~CTimer end");
    bool alive;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        alive = !m_bDeleted || m_dispatcher.joinable();
    }
    if (alive) StopTimer();
    WaitIdle();
    if (m_nWakeFd >= 0) close(m_nWakeFd);
}

void CTimer::TimerEvent() {}

void CTimer::handler(union sigval value)
{
    auto* timer = static_cast<CTimer*>(value.sival_ptr);
    if (timer != nullptr) timer->TimerEvent();
}

itimerspec CTimer::GetTimerSetting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timerSetting;
}

// One re-arming, with its begin, error and end lines. perSecond is 1000 for
// milliseconds and 1,000,000,000 for nanoseconds.
bool CTimer::Arm(long period, TimerType eType, long perSecond)
{
    const bool ns = perSecond == kNsPerSecond;
    if (ns)
        ZV_TRACE(TRACE, "  StartNs begin lNanoSecs = %ld,eType = %d,m_nTimerId = %ld ", period, eType, m_nTimerId);
    else
        ZV_TRACE(TRACE, "  StartMs begin lMilliSecs = %ld,eType = %d,m_nTimerId = %ld ", period, eType, m_nTimerId);

    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timespec span{period / perSecond, (period % perSecond) * (kNsPerSecond / perSecond)};
        if (eType == TIMER_PERIODIC) {
            m_timerSetting.it_value = span;
            m_timerSetting.it_interval = span;
        } else if (eType == TIMER_ONESHOT) {
            m_timerSetting.it_value = span;
            m_timerSetting.it_interval = timespec{0, 0};
        }
        // A deleted timer is never re-armed: its old descriptor number may
        // belong to something else by now.
        ok = !m_bDeleted && timerfd_settime(static_cast<int>(m_nTimerId), 0, &m_timerSetting, nullptr) == 0;
    }
    if (!ok) {
        if (ns)
            ZV_TRACE(ERROR, " timer_settime error m_nTimerId = %ld !", m_nTimerId);
        else
            ZV_TRACE(ERROR, " timer_settime error m_nTimerId = %ld!", m_nTimerId);
        return false;
    }
    if (ns)
        ZV_TRACE(TRACE, "  StartNs end lNanoSecs = %ld,eType = %d,m_nTimerId = %ld ", period, eType, m_nTimerId);
    else
        ZV_TRACE(TRACE, "  StartMs end lMilliSecs = %ld,eType = %d,m_nTimerId = %ld ", period, eType, m_nTimerId);
    return true;
}

void CTimer::StartNs(long lNanoSecs, TimerType eType)
{
    try {
        Arm(lNanoSecs, eType, kNsPerSecond);
    } catch (...) {
        ZV_CRASH();
    }
}

void CTimer::StartMs(long lMilliSecs, TimerType eType)
{
    try {
        Arm(lMilliSecs, eType, kMsPerSecond);
    } catch (...) {
        ZV_CRASH();
    }
}

void CTimer::StopTimer()
{
    try {
        ZV_TRACE(TRACE, "  begin m_nTimerId = %ld", m_nTimerId);
        signal(m_sigEvent.sigev_signo, SIG_IGN);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bDeleted) {
                itimerspec off{};
                timerfd_settime(static_cast<int>(m_nTimerId), 0, &off, &m_timerSetting);
                m_bDeleted = true;  // the dispatcher starts no further expiry
            }
        }
        // Delete: end the dispatcher, then close the timer.
        if (m_dispatcher.joinable() && m_dispatcher.get_id() != std::this_thread::get_id()) {
            uint64_t one = 1;
            while (write(m_nWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
            m_dispatcher.join();
            close(static_cast<int>(m_nTimerId));
        }
        // End the runner: joined, or left to end by itself when this is its
        // own expiry stopping the timer.
        std::thread runner;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bRunnerQuit = true;
            runner = std::move(m_runner);
        }
        m_cvRunner.notify_all();
        if (runner.joinable()) {
            if (runner.get_id() == std::this_thread::get_id())
                runner.detach();
            else
                runner.join();
        }
        WaitIdle();
        ZV_TRACE(TRACE, "  end m_nTimerId = %ld", m_nTimerId);
    } catch (...) {
        ZV_CRASH();
    }
}

// Waits until no expiry runs TimerEvent any more, the caller's own excepted.
void CTimer::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int own = tl_pRunning == this ? 1 : 0;
    m_cvIdle.wait(lock, [&] { return m_nInFlight <= own; });
}

void CTimer::Dispatch()
{
    const int timerFd = static_cast<int>(m_nTimerId);
    for (;;) {
        pollfd fds[2] = {{timerFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        uint64_t expirations = 0;
        // Non-blocking: a timer disarmed since poll leaves nothing to read.
        if (read(timerFd, &expirations, sizeof expirations) != sizeof expirations) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bDeleted) return;
            ++m_nInFlight;
        }
        // Overruns collapse into one call, as with a signal that is pending.
        StartExpiry();
    }
}

void CTimer::StartExpiry()
{
    try {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bRunnerQuit && !m_bRunnerBusy && !m_bRunnerQueued) {
                if (!m_runner.joinable()) m_runner = std::thread(&CTimer::RunnerLoop, this);
                m_bRunnerQueued = true;
                m_cvRunner.notify_one();
                return;
            }
        }
        std::thread(&CTimer::RunExpiry, this).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_nInFlight;
        m_cvIdle.notify_all();
    }
}

void CTimer::RunnerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvRunner.wait(lock, [&] { return m_bRunnerQueued || m_bRunnerQuit; });
        // A queued expiry runs even after a stop: it is counted in flight.
        if (!m_bRunnerQueued) return;
        m_bRunnerQueued = false;
        m_bRunnerBusy = true;
        lock.unlock();
        tl_pRunning = this;
        try {
            handler(m_sigEvent.sigev_value);
        } catch (...) {
            ZV_CRASH();
        }
        tl_pRunning = nullptr;
        lock.lock();
        m_bRunnerBusy = false;
        --m_nInFlight;
        m_cvIdle.notify_all();  // under the lock: the owner may destroy the object right after
    }
}

void CTimer::RunExpiry()
{
    tl_pRunning = this;
    try {
        handler(m_sigEvent.sigev_value);
    } catch (...) {
        ZV_CRASH();
    }
    tl_pRunning = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nInFlight;
    m_cvIdle.notify_all();  // under the lock: the owner may destroy the object right after
}

}  // namespace zvtools
