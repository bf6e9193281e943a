#include "zvtools_timer.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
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
            std::lock_guard<std::mutex> lock(m_mutex);
            AddWaiter();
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
        alive = !m_bDeleted || !m_waiters.empty();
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
                m_bDeleted = true;  // no waiting thread starts a further expiry
            }
        }
        // Delete: end the waiting threads (joined, or left to end by
        // themselves when this is their own expiry stopping the timer), then
        // close the timer.
        std::vector<std::thread> waiters;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            waiters.swap(m_waiters);
        }
        if (!waiters.empty()) {
            uint64_t one = 1;
            while (write(m_nWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
            for (std::thread& t : waiters) {
                if (t.get_id() == std::this_thread::get_id())
                    t.detach();
                else
                    t.join();
            }
            close(static_cast<int>(m_nTimerId));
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

bool CTimer::AddWaiter()
{
    if (m_bDeleted) return false;
    try {
        m_waiters.emplace_back(&CTimer::WaitLoop, this);
        m_nWaiting += 1;
        return true;
    } catch (...) {
        return false;
    }
}

void CTimer::WaitLoop()
{
    const int timerFd = static_cast<int>(m_nTimerId);
    // An epoll set of this thread's own: every waiting thread's set holds the
    // timer exclusively, so an expiry wakes one of them; the stop descriptor
    // wakes them all.
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event onTimer{};
    onTimer.events = EPOLLIN | EPOLLEXCLUSIVE;
    onTimer.data.u32 = 0;
    epoll_event onStop{};
    onStop.events = EPOLLIN;
    onStop.data.u32 = 1;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, timerFd, &onTimer) != 0 ||
        epoll_ctl(ep, EPOLL_CTL_ADD, m_nWakeFd, &onStop) != 0) {
        ZV_TRACE(ERROR, " timer wait set error !");
        if (ep >= 0) close(ep);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nWaiting -= 1;
        return;
    }
    for (;;) {
        epoll_event got[2];
        const int n = epoll_wait(ep, got, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool stop = false;
        for (int i = 0; i < n; ++i) stop = stop || got[i].data.u32 == 1;
        if (stop) break;
        uint64_t expirations = 0;
        // Non-blocking: another thread may have taken the expiry, or the
        // timer was disarmed since the wake-up.
        if (read(timerFd, &expirations, sizeof expirations) != sizeof expirations) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bDeleted) break;
            ++m_nInFlight;
            m_nWaiting -= 1;
            // The next expiry must find a thread waiting while this one runs.
            if (m_nWaiting == 0) AddWaiter();
        }
        // Overruns collapse into one call, as with a signal that is pending.
        tl_pRunning = this;
        try {
            handler(m_sigEvent.sigev_value);
        } catch (...) {
            ZV_CRASH();
        }
        tl_pRunning = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nWaiting += 1;
        --m_nInFlight;
        // A timer deleted meanwhile (perhaps by this very expiry, which then
        // left this thread detached) is not waited on again: the object may
        // go as soon as the lock is released.
        const bool deleted = m_bDeleted;
        m_cvIdle.notify_all();  // under the lock: the owner may destroy the object right after
        if (deleted) break;
    }
    close(ep);
}

}  // namespace zvtools
