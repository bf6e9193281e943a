// CCoreTimeSyncTask: per-die time synchronisation.
#include "task_core_time_sync.h"

#include <cstring>

#include "profiler.h"
#include "profiler_log.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

// The difference wraps as an unsigned 32-bit value before it is scaled. For example, t0 of core 28
// = 5 and t0 of core 23 = 0xFFFFFFFE give diff 7, so unit_host_ns[4] = host_ns + 700; that array's
// index counts from unit 24.
void DeriveCmcuHostTime(core_time_sync_data_s& rec)
{
    const uint32_t diff = rec.core[28].t0 - rec.core[23].t0;
    rec.unit_host_ns[28 - 24] = rec.host_ns + static_cast<uint64_t>(diff) * 100u;
}

CTask* MakeCoreTimeSyncTask(int hint, int loop)
{
    auto* task = new CCoreTimeSyncTask(hint, nullptr, nullptr);
    task->SetLoop(loop);
    return task;
}

void CCoreTimeSyncTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    try {
        CFirmwareData* data = FirmwareData();
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        // A die whose device entry or SMI is missing is skipped silently, and the other dies are
        // still refreshed.
        for (const T_DIE_INFO* die : data->DieList()) {
            zvtools::CDie* d = tree->GetDiePtrByIndex(static_cast<int>(die->nSysDieIndex));
            zvtools::CSMI* smi = d != nullptr ? d->GetSmi() : nullptr;
            if (smi == nullptr) continue;
            core_time_sync_data_s rec;
            // The record is zeroed so that any field the SMI call leaves unset reads 0 in the
            // derivation and in the stored record.
            std::memset(&rec, 0, sizeof rec);
            smi->CoreTimestampSync(&rec, sizeof rec, 2, 0, 0);
            DeriveCmcuHostTime(rec);
            // The die is looked up by its system index but stored under nDieIndex.
            data->updateCoreTimeSyncData(rec, static_cast<int>(die->nDieIndex));
        }
    } catch (...) {
        PROF_LOG(ERROR, " the function crash !");
    }
    PROF_LOG(TRACE, "  end");
}
