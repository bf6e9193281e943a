// The profiler's timers: each tick queues one task on the worker pool.
#include "profiler_timer.h"

#include <csignal>
#include <climits>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "task_bandwidth.h"
#include "task_core_time_sync.h"
#include "task_freq.h"
#include "task_hardware.h"
#include "task_json.h"
#include "task_util.h"
#include "thread_pool.h"

// The order follows the struct's fields: hardware, util, freq, bandwidth, json. The time-sync
// timer is not in this table; it passes its maker directly.
T_SAMPLING_TASKS gSamplingTasks{MakeHardwareTask, MakeUtilTask, MakeFreqTask, MakeBandWidthTask, MakeJsonTask};

CTask* MakeJsonTask(int hint, int) { return new CJsonTask(hint, nullptr, nullptr); }

namespace {

// With wrapping, ...9999980 (a multiple of 20), 9999981..9999999, then 100 is the twentieth tick
// after it. A restart at 100 therefore keeps the hardware timer's every-20 programming rounds
// evenly spaced.
constexpr int kLoopWrapAbove = 9999999;
constexpr int kLoopRestart = 100;

template <typename F>
void GuardedEvent(F&& body)
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] { body(); });
    PROF_LOG(TRACE, "  end");
}

}  // namespace

CCountingTimer::CCountingTimer(bool wraps) : zvtools::CTimer(0, SIGRTMIN), m_bWraps(wraps) {}

int CCountingTimer::GetLoop()
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_nLoop;
}

void CCountingTimer::SetLoop(int loop)
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_nLoop = loop;
}

// The current number is returned and then incremented. On a non-wrapping timer the count stops at
// INT_MAX instead of overflowing, so from then on every tick returns INT_MAX.
int CCountingTimer::NextLoop()
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    if (m_bWraps && m_nLoop > kLoopWrapAbove) m_nLoop = kLoopRestart;
    const int loop = m_nLoop;
    if (m_nLoop < INT_MAX) m_nLoop += 1;
    return loop;
}

// With this default, every tick that arrives while a round is pending is dropped.
bool CCountingTimer::MustRun(int) const { return false; }

void CCountingTimer::QueueTick(SamplingTaskMaker maker, const char* line)
{
    GuardedEvent([&] {
        // A number is consumed even when the tick is dropped, so loop numbers count ticks, not
        // rounds run.
        int loop = NextLoop();
        if (maker == nullptr) return;
        // exchange(true) checks and claims the pending flag in one atomic step, so two overlapping
        // expiries cannot both queue a round.
        if (m_pPending->exchange(true)) {
            if (MustRun(loop)) {
                // Not lost: the next round queued runs it.
                std::lock_guard<std::mutex> lock(m_loopMutex);
                // Only one owed round is remembered; a second owed tick before any round is queued
                // replaces the first.
                m_nOwedLoop = loop;
                PROF_LOG(DEBUG, "  the previous round is still waiting: tick %d runs late", loop);
            } else {
                PROF_LOG(DEBUG, "  the previous round is still waiting: tick %d dropped", loop);
            }
            return;
        }
        {
            // A round owed from an earlier tick runs now, unless this tick's
            // own round must run too (it then takes the owed one's place).
            std::lock_guard<std::mutex> lock(m_loopMutex);
            // Example: owed 40, this tick 45, so the round runs as 40. If this tick is 60, which
            // must itself run, it keeps 60 and owed 40 is discarded by the reset below.
            if (m_nOwedLoop >= 0 && !MustRun(loop)) loop = m_nOwedLoop;
            m_nOwedLoop = -1;
        }
        // The hint is the core count, so by CTask's rule the pool places the task on worker (core
        // count mod worker count).
        CTask* task = maker(FirmwareData()->CoreCount(), loop);
        PROF_LOG(INFO, line, static_cast<void*>(task), loop);
        // No task exists to clear the flag on destruction, so it is cleared here; otherwise every
        // later tick of this timer would be dropped.
        if (task == nullptr) {
            m_pPending->store(false);
            return;
        }
        // The flag is attached before queuing, because a worker may run and destroy the task as
        // soon as it is queued.
        task->SetPendingFlag(m_pPending);
        ThreadManage()->AddQueue(task);
    });
}

void CHardwareTimer::TimerEvent() { QueueTick(gSamplingTasks.hardware, "  ptrTask = %p m_nLoop = %d"); }
bool CHardwareTimer::MustRun(int loop) const { return loop % kProgramEvery == 0; }
void CUtilTimer::TimerEvent() { QueueTick(gSamplingTasks.util, "  ptrTask = %p m_nLoop = %d"); }
void CFreqTimer::TimerEvent() { QueueTick(gSamplingTasks.freq, "  ptrTask = %p "); }
void CBandWidthTimer::TimerEvent() { QueueTick(gSamplingTasks.bandwidth, "  ptrTask = %p"); }
void CCoreTimeSyncTimer::TimerEvent() { QueueTick(MakeCoreTimeSyncTask, "  ptrTask = %p"); }

CWriteJsonTimer::CWriteJsonTimer(long periodMs) : zvtools::CTimer(0, SIGRTMIN)
{
    StartMs(periodMs, zvtools::TIMER_PERIODIC);
}
void CWriteJsonTimer::TimerEvent()
{
    GuardedEvent([] {
        // No pending flag is attached to the JSON task, so each tick queues a task even while an
        // earlier one still waits.
        CTask* task = gSamplingTasks.json != nullptr ? gSamplingTasks.json(-1, 0) : nullptr;
        if (task != nullptr) ThreadManage()->AddQueue(task);
    });
}

CLibTimer::CLibTimer(long periodMs) : zvtools::CTimer(0, SIGRTMIN) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
void CLibTimer::TimerEvent()
{
    // This tick only produces the begin and end trace lines.
    GuardedEvent([] {});
}

CModelTimer::CModelTimer(long periodMs) : zvtools::CTimer(0, SIGRTMIN) { StartMs(periodMs, zvtools::TIMER_PERIODIC); }
void CModelTimer::TimerEvent()
{
    GuardedEvent([] { (void)FirmwareData(); });
}

// Kinds without a case, and any other value, return nullptr; the core time-sync and model timers
// are not made here.
std::shared_ptr<zvtools::CTimer> MakeProfilerTimer(TimerKind kind, long periodMs)
{
    switch (kind) {
        case TimerKind::Hardware:
            return std::make_shared<CHardwareTimer>(periodMs);
        case TimerKind::Util:
            return std::make_shared<CUtilTimer>(periodMs);
        case TimerKind::Freq:
            return std::make_shared<CFreqTimer>(periodMs);
        case TimerKind::BandWidth:
            return std::make_shared<CBandWidthTimer>(periodMs);
        case TimerKind::Lib:
            return std::make_shared<CLibTimer>(periodMs);
        case TimerKind::WriteJson:
            return std::make_shared<CWriteJsonTimer>(periodMs);
    }
    return nullptr;
}
