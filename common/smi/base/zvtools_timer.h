// Periodic timer base class: expiries call the virtual TimerEvent, each on a
// thread of its own. The timer keeps waiting threads; the kernel wakes one
// of them per expiry, which runs TimerEvent itself. A thread that takes an
// expiry while no other one is left waiting starts another first, so an
// expiry that arrives while the previous one still runs gets a thread of its
// own and expiries may overlap as with SIGEV_THREAD notification, without a
// thread being created (or a second thread woken) for every expiry.
#pragma once

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace zvtools {

// 0: periodic (first expiry and interval equal to the period); 1: one expiry.
// Any other value re-arms with the setting stored last (the fixed underlying
// type makes every int a value of the type).
enum TimerType : int { TIMER_PERIODIC = 0, TIMER_ONESHOT = 1 };

class CTimer {
public:
    // Creates a monotonic timer and arms it periodic with the period; a
    // period of 0 leaves it disarmed. The signal number is kept for StopTimer.
    CTimer(long lMilliSecs, int nSigNo);
    virtual void StartNs(long lNanoSecs, TimerType eType);
    virtual void StartMs(long lMilliSecs, TimerType eType);
    // Disarms the timer (the last setting is saved), deletes it, and waits for
    // expiries whose TimerEvent is still running (but not for the caller's
    // own, when called from TimerEvent). Call it before destroying the object.
    virtual void StopTimer();
    // A timer still alive here is deleted, and running expiries are waited
    // for, so no expiry can reach a dead object.
    virtual ~CTimer();
    // The periodic work; nothing in the base class.
    virtual void TimerEvent();

    // Entry of every expiry: calls TimerEvent on the object in the value.
    static void handler(union sigval value);

    long GetTimerId() const { return m_nTimerId; }
    // The setting last given to the timer (or saved from it by StopTimer).
    itimerspec GetTimerSetting() const;

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

private:
    bool Arm(long period, TimerType eType, long perSecond);
    void WaitIdle();
    // The body of a waiting thread: takes expiries and runs them until the
    // timer is deleted.
    void WaitLoop();
    // Starts one more waiting thread (under m_mutex); false when none started.
    bool AddWaiter();

    long m_nTimerId = -1;  // descriptor of the timer, -1 when there is none
    struct sigevent m_sigEvent;
    itimerspec m_timerSetting{};

    mutable std::mutex m_mutex;
    std::condition_variable m_cvIdle;
    int m_nInFlight = 0;  // expiries started and not yet finished
    bool m_bDeleted = false;
    int m_nWakeFd = -1;                  // ends the waiting threads
    std::vector<std::thread> m_waiters;  // the threads that wait for expiries
    int m_nWaiting = 0;                  // of them, those waiting now
};

}  // namespace zvtools
