// Sampling pieces against the card simulator: the time-sync task refreshes
// every die's record from the firmware and derives the CMCU's host time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "task_core_time_sync.h"
#include "zvsim_client.h"

namespace {

// Packed fields are compared by value: a reference to one may be misaligned.
template <typename T>
T V(T value)
{
    return value;
}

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

namespace {

TEST(ProfilerSampling, ClockListAndCountersAreReadFromEachDie)
{
    ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
    // Clock 4 (DCLK) reads 0 and takes its default; CSRAM words 1, 2, 3.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
        "dies": [{"firmware": {"8": [11, 12, 13, 14, 0, 16, 17, 18, 19, 20, 21, 22]}, "csram": [1, 2, 3]}]}]})");
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    rec->vecLoop = {1};
    rec->nLoopInterval = 10;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    const std::vector<T_FREQ_INFO> freq = FirmwareData()->FreqList();
    ASSERT_EQ(freq.size(), 1u);
    EXPECT_EQ(V(freq[0].freqData[0]), 11);
    EXPECT_EQ(V(freq[0].freqData[4]), 650000000);
    EXPECT_EQ(V(freq[0].freqData[11]), 22);
    EXPECT_EQ(V(freq[0].freqData[12]), 0);

    zvtools_performance_info perf{};
    const int die = static_cast<int>(FirmwareData()->DieList()[0]->nSysDieIndex);
    ASSERT_EQ(FirmwareData()->GetPerformanceData(die, &perf, 0), 0);
    uint32_t words[3];
    std::memcpy(words, perf.ai, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(FirmwareData()->GetPerformanceData(0x7F00, &perf, 0), -1);  // no such die
    deinit_profiler();
    zvsim::Reset();
}

}  // namespace
