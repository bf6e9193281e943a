// The profiler's timers. Each expiry creates one task for the tick and hands
// it to the worker pool; the sampling itself happens on a worker. The
// counting timers number their ticks (after 9,999,999 the count goes back
// to 100; the frequency timer's never wraps); a tick whose previous round of
// the same timer is still waiting or running queues nothing, except that a
// round which must not be lost (the hardware monitors' programming round)
// runs late: the next round queued carries its loop number. A timer is armed
// at the end of its own constructor, once the object is complete, so that no
// expiry can reach a half-built object.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "task.h"
#include "zvtools_timer.h"

// Timers a mode starts, in creation order (each names its class and period).
enum class TimerKind { Hardware, Util, Freq, BandWidth, Lib, WriteJson };

// Makers of the sampling tasks that the timers create, one per kind: the
// task classes register theirs; a kind without a maker queues nothing.
using SamplingTaskMaker = CTask* (*)(int hint, int loop);
struct T_SAMPLING_TASKS {
    SamplingTaskMaker hardware = nullptr;
    SamplingTaskMaker util = nullptr;
    SamplingTaskMaker freq = nullptr;
    SamplingTaskMaker bandwidth = nullptr;
    SamplingTaskMaker json = nullptr;  // the JSON timer's (hint -1)
};
extern T_SAMPLING_TASKS gSamplingTasks;

// The JSON rollover task (CJsonTask) of a tick.
CTask* MakeJsonTask(int hint, int loop);

// A timer whose ticks carry a loop number.
class CCountingTimer : public zvtools::CTimer {
public:
    int GetLoop();
    void SetLoop(int loop);

protected:
    explicit CCountingTimer(bool wraps);
    // Queues one task of the maker with the core-list hint and the tick's number.
    void QueueTick(SamplingTaskMaker maker, const char* line);
    // Whether the round of a tick must run even when the tick comes while
    // the previous round still waits or runs (then it runs late).
    virtual bool MustRun(int loop) const;

private:
    // The number of the next tick; expiries may overlap, so it is taken under a lock.
    int NextLoop();
    // Set while this timer's last round waits or runs: a tick meanwhile is
    // dropped, so a slow card builds no backlog.
    std::shared_ptr<std::atomic<bool>> m_pPending = std::make_shared<std::atomic<bool>>(false);
    std::mutex m_loopMutex;
    int m_nLoop = 0;
    int m_nOwedLoop = -1;  // a round that must run and was not queued yet
    bool m_bWraps;
};

class CHardwareTimer : public CCountingTimer {
public:
    explicit CHardwareTimer(long periodMs) : CCountingTimer(true) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
    ~CHardwareTimer() override { StopTimer(); }
    void TimerEvent() override;

protected:
    // Every programming round (a loop number that is a multiple of 20).
    bool MustRun(int loop) const override;
};

class CUtilTimer : public CCountingTimer {
public:
    explicit CUtilTimer(long periodMs) : CCountingTimer(true) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
    ~CUtilTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CFreqTimer : public CCountingTimer {
public:
    explicit CFreqTimer(long periodMs) : CCountingTimer(false) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
    ~CFreqTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CBandWidthTimer : public CCountingTimer {
public:
    explicit CBandWidthTimer(long periodMs) : CCountingTimer(true) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
    ~CBandWidthTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CCoreTimeSyncTimer : public CCountingTimer {
public:
    explicit CCoreTimeSyncTimer(long periodMs) : CCountingTimer(true) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
    ~CCoreTimeSyncTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CWriteJsonTimer : public zvtools::CTimer {
public:
    explicit CWriteJsonTimer(long periodMs);
    ~CWriteJsonTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CLibTimer : public zvtools::CTimer {
public:
    explicit CLibTimer(long periodMs);
    ~CLibTimer() override { StopTimer(); }
    void TimerEvent() override;
};

class CModelTimer : public zvtools::CTimer {
public:
    explicit CModelTimer(long periodMs);
    ~CModelTimer() override { StopTimer(); }
    void TimerEvent() override;
};

// Creates the timer of a kind with its period (armed at once). The
// application creates its timers through a factory of this shape.
using TimerFactory = std::shared_ptr<zvtools::CTimer> (*)(TimerKind kind, long periodMs);
std::shared_ptr<zvtools::CTimer> MakeProfilerTimer(TimerKind kind, long periodMs);
