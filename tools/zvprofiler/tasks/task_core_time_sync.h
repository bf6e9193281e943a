// CCoreTimeSyncTask: refreshes every die's time-synchronisation record and
// derives the CMCU's host time in it.
#pragma once

#include <mutex>

#include "task.h"
#include "zvtools_uapi.h"

class CCoreTimeSyncTask : public CTask {
public:
    CCoreTimeSyncTask(int nThreadId, void* pData, char* pTaskName) : CTask(nThreadId, pData, pTaskName) {}
    ~CCoreTimeSyncTask() override = default;
    void Run() override;
    void SetLoop(int loop) { m_nLoop = loop; }

private:
    int m_nLoop = 0;
    std::mutex m_mutex;
};

// Host time of unit 28 (the CMCU): host time + (t0 of core 28 - t0 of core 23)
// x 100, the difference taken as an unsigned 32-bit value.
void DeriveCmcuHostTime(core_time_sync_data_s& rec);

// The maker the time-sync timer uses.
CTask* MakeCoreTimeSyncTask(int hint, int loop);
