// Periodic timer base class: expiries call the virtual TimerEvent, each on a
// thread of its own. A runner thread kept for the timer takes an expiry
// while it is idle; an expiry that arrives while the previous one still runs
// gets a new thread, so expiries may overlap as with SIGEV_THREAD
// notification, without a thread being created for every expiry.
#pragma once

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>

namespace zvtools {

// 0: periodic (first expiry and interval equal to the period); 1: one expiry.
// Any other value re-arms with the setting stored last.
enum TimerType { TIMER_PERIODIC = 0, TIMER_ONESHOT = 1 };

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
    void Dispatch();
    void RunExpiry();
    void RunnerLoop();
    // Hands an expiry (already counted in flight) to the runner or a new thread.
    void StartExpiry();

    long m_nTimerId = -1;     // descriptor of the timer, -1 when there is none
    struct sigevent m_sigEvent;
    itimerspec m_timerSetting{};

    mutable std::mutex m_mutex;
    std::condition_variable m_cvIdle;
    int m_nInFlight = 0;      // expiries started and not yet finished
    bool m_bDeleted = false;
    int m_nWakeFd = -1;       // ends the dispatcher
    std::thread m_dispatcher; // waits for expiries and starts their threads
    std::thread m_runner;     // runs expiries one at a time while idle
    std::condition_variable m_cvRunner;
    bool m_bRunnerQueued = false;  // an expiry waits for the runner
    bool m_bRunnerBusy = false;
    bool m_bRunnerQuit = false;
};

}  // namespace zvtools
