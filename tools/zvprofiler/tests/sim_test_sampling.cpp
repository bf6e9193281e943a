// Sampling pieces against the card simulator: the time-sync task refreshes
// every die's record from the firmware and derives the CMCU's host time.
#include <gtest/gtest.h>

#include <memory>

#include "profiler.h"
#include "profiler_lib.h"
#include "task_core_time_sync.h"
#include "zvsim_client.h"

namespace {

TEST(ProfilerSampling, TimeSyncTaskStoresEachDiesRecordWithTheCmcuHostTime)
{
    ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
    // Die 1's CMCU reads behind the SMCU: the 32-bit difference wraps.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
        "dies": [{"time_sync": {"t0": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1000,0,0,0,0,1010],
                                "freq": [3], "host_ns": 5000000}},
                 {"time_sync": {"t0": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,10,0,0,0,0,5],
                                "host_ns": 7}}]}]})");
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    rec->vecLoop = {1};
    rec->nLoopInterval = 10;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    ASSERT_EQ(FirmwareData()->DieCount(), 2);

    CTask* task = MakeCoreTimeSyncTask(FirmwareData()->CoreCount(), 0);
    task->Run();
    task->Destroy();

    core_time_sync_data_s d0{}, d1{};
    ASSERT_EQ(FirmwareData()->getCoreTimeSyncByIndex(d0, 0), 0);
    ASSERT_EQ(FirmwareData()->getCoreTimeSyncByIndex(d1, 1), 0);
    EXPECT_EQ(d0.host_ns, 5000000u);
    EXPECT_EQ(d0.unit_host_ns[4], 5000000u + 10u * 100u);
    EXPECT_EQ(d0.unit_host_ns[0], 0u);      // only the CMCU is derived
    EXPECT_EQ(d0.core[0].freq, 3u);
    EXPECT_EQ(d0.core[28].freq, 1000000000u);
    EXPECT_EQ(d1.unit_host_ns[4], 7u + 0xFFFFFFFBull * 100u);
    deinit_profiler();
    zvsim::Reset();
}

}  // namespace
