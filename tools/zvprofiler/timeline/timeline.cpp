// Timeline control and the start and end of the collectors.
#include "timeline.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline_cmcu.h"
#include "timeline_pcie.h"
#include "timeline_vdsp.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

namespace {

constexpr unsigned kCtrlBlockBytes = 32;
constexpr int kSwitchSettleMs = 100;
constexpr int kCollectorEndLimitMs = 10000;

// The collector threads that are still running.
struct CollectorThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
CollectorThreads& Collectors()
{
    static auto* c = new CollectorThreads;  // outlives every collector thread
    return *c;
}

int ReadUnitState(zvtools::CDie* die, unsigned int unit)
{
    uint8_t block[kCtrlBlockBytes] = {};
    zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
    if (smi == nullptr) return -1;
    // A block that could not be read shows no state (not "off").
    if (!smi->ControlProflerCheckpoint(block, kCtrlBlockBytes, 5, 0, 0)) return -1;
    return block[unit] & 1;
}

int SwitchUnit(zvtools::CDie* die, unsigned int unit, unsigned kind)
{
    try {
        if (unit >= kCtrlBlockBytes) return -1;
        zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
        if (smi == nullptr) return -1;
        // A refused switch is a failure, whatever the block says.
        if (!smi->ControlProflerCheckpoint(nullptr, 0, kind, unit, 0)) return -1;
        ProfilerPause(kSwitchSettleMs);
        return ReadUnitState(die, unit);
    } catch (...) {
        return -1;
    }
}

}  // namespace

int EnableProfilerTimeline(zvtools::CDie* die, unsigned int unit) { return SwitchUnit(die, unit, 1); }

int DisableProfilerTimeline(zvtools::CDie* die, unsigned int unit) { return SwitchUnit(die, unit, 0); }

int QueryProfilerTimeline(zvtools::CDie* die, unsigned int unit)
{
    try {
        if (unit >= kCtrlBlockBytes) return -1;
        return ReadUnitState(die, unit);
    } catch (...) {
        return -1;
    }
}

int StartPrfilerTimelineThread(CProfilerRun& run)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        tree->Init(nullptr);
        // Without a die (the driver names no card, or its device information
        // could not be read) there is nothing to collect: the run ends saying so.
        if (FirmwareData()->DieCount() == 0) {
            std::printf("No die found: the timeline has nothing to collect\n");
            return -1;
        }
        // The collectors in their order; the first that fails ends the start.
        static int (*const kStarters[])(CProfilerRun&) = {VDSPTimeLine::Start, CMCUTimeLine::Start,
                                                          PCIETimeLine::Start};
        for (int (*start)(CProfilerRun&) : kStarters)
            if (start(run) != 0) return -1;
        ProfilerPause(kSwitchSettleMs);
        SynchroniseDies(DeriveTimelineTimes);
        return 0;
    });
}

void SynchroniseDies(void (*derive)(core_time_sync_data_s&))
{
    CFirmwareData* data = FirmwareData();
    zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
    for (const T_DIE_INFO* rec : data->DieList()) {
        zvtools::CDie* die = tree->GetDiePtrByIndex(static_cast<int>(rec->nSysDieIndex));
        zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
        if (smi == nullptr) continue;
        core_time_sync_data_s sync;
        std::memset(&sync, 0, sizeof sync);
        smi->CoreTimestampSync(&sync, sizeof sync, 2, 0, 0);
        derive(sync);
        data->updateCoreTimeSyncData(sync, static_cast<int>(rec->nDieIndex));
    }
}

void KeepFreedHeapForReuse()
{
    constexpr int kKeepBytes = 1 << 30;
    mallopt(M_TRIM_THRESHOLD, kKeepBytes);
}

void LaunchCollectorThread(std::function<void()> body)
{
    CollectorThreads& c = Collectors();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.running += 1;
    }
    std::thread([body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the body holds goes before the count drops
        CollectorThreads& own = Collectors();
        std::lock_guard<std::mutex> lock(own.mutex);
        own.running -= 1;
        own.ended.notify_all();
    }).detach();
}

int StopPrfilerTimelineThread()
{
    CollectorThreads& c = Collectors();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.ended.wait_for(lock, std::chrono::milliseconds(kCollectorEndLimitMs), [&] { return c.running == 0; }))
        return 0;
    PROF_LOG(ERROR, " %d timeline collector threads did not end", c.running);
    return -1;
}
