// CCoreTimeSyncTask: per-die time synchronisation.
#include "task_core_time_sync.h"

#include <cstring>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

// Example: t0 of 28 = 10 and t0 of 23 = 4 give diff 6, so unit_host_ns[4] = host_ns + 600.
void DeriveCmcuHostTime(core_time_sync_data_s& rec)
{
    const uint32_t diff = rec.core[28].t0 - rec.core[23].t0;
    rec.unit_host_ns[28 - 24] = rec.host_ns + static_cast<uint64_t>(diff) * 100u;
}

CTask* MakeCoreTimeSyncTask(int hint, int loop)
{
    auto* task = new CCoreTimeSyncTask(hint, nullptr, nullptr);
    // The loop number is only kept on the task.
    task->SetLoop(loop);
    return task;
}

void CCoreTimeSyncTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    // The derivation is handed to SynchroniseDies as a function.
    Guarded(guard::kCrash, [&] { SynchroniseDies(DeriveCmcuHostTime); });
    PROF_LOG(TRACE, "  end");
}
