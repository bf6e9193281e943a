// Sampling pieces against the card simulator: the time-sync task refreshes
// every die's record from the firmware and derives the CMCU's host time; the
// frequency task asks each watched die for its chip's clocks; the
// utilisation task stores raw first samples and increments, and skips a die
// whose read failed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "task_core_time_sync.h"
#include "task_freq.h"
#include "task_util.h"
#include "zv_scratch.h"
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
    const zvtest::ScratchWorkDir work("zvprofiler-sampling-");  // the run's profile folder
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
    EXPECT_EQ(d0.unit_host_ns[0], 0u);  // only the CMCU is derived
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
    const zvtest::ScratchWorkDir work("zvprofiler-sampling-");  // the run's profile folder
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

namespace {

// The trace lines of a request that contain every one of `parts`.
std::vector<std::string> TraceLines(const std::vector<std::string>& parts)
{
    std::vector<std::string> out;
    std::istringstream in(zvsim::Trace());
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) out.push_back(line.substr(0, line.find(" addr=")));
    }
    return out;
}

void RunTask(CTask* task)
{
    task->Run();
    task->Destroy();
}

TEST(ProfilerSampling, WatchedDiesAreAskedForTheirChipsClocksAndCounters)
{
    ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
    const zvtest::ScratchWorkDir work("zvprofiler-sampling-");  // the run's profile folder
    // A kx5 card and a kx9 card of three dies each; dies 0 and 2 selected.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S5", "pci_bus": "0000:01:00.0",
        "dies": [{}, {}, {}]}, {"chip": "kx9", "sn": "S9", "pci_bus": "0000:02:00.0", "dies": [{}, {}, {}]}]})");
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    rec->nDieFlag = 1;
    rec->vecDieIds = {0, 2};
    ASSERT_EQ(init_profiler(rec.get()), 0);

    zvsim::ClearTrace();
    RunTask(MakeFreqTask(0, 0));
    // kx5: every selected die, 12 clocks of 8 bytes; kx9: the first die only, 25 clocks.
    EXPECT_EQ(TraceLines({"0xa116", " cmd=8 "}),
              (std::vector<std::string>{"0xa116 index=0x00000000 cmd=8 unit=0x00000fff flag=1 len=96",
                                        "0xa116 index=0x00000002 cmd=8 unit=0x00000fff flag=1 len=96",
                                        "0xa116 index=0x00000100 cmd=8 unit=0x01ffffff flag=1 len=200"}));
    zvsim::ClearTrace();
    RunTask(MakeUtilTask(0, 0));
    for (const char* sub : {"sub=8", "sub=9"})
        EXPECT_EQ(TraceLines({"0xa119", sub}),
                  (std::vector<std::string>{std::string("0xa119 index=0x00000000 ") + sub,
                                            std::string("0xa119 index=0x00000002 ") + sub,
                                            std::string("0xa119 index=0x00000100 ") + sub}));

    // An unknown chip kind and a kx5 card without selected dies ask nothing.
    const auto saved = FirmwareData()->DevInfoList();
    auto odd = std::make_shared<T_DEV_INFO>(*saved[0]);
    odd->nType = 2;
    auto empty = std::make_shared<T_DEV_INFO>(*saved[0]);
    empty->vecDies.clear();
    FirmwareData()->SetDevInfoList({odd, empty});
    zvsim::ClearTrace();
    RunTask(MakeFreqTask(0, 0));
    RunTask(MakeUtilTask(0, 0));
    EXPECT_EQ(zvsim::Trace(), "");
    FirmwareData()->SetDevInfoList(saved);
    deinit_profiler();
    zvsim::Reset();
}

TEST(ProfilerSampling, FailedReadsStoreNothingForTheirRound)
{
    ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
    const zvtest::ScratchWorkDir work("zvprofiler-sampling-");  // the run's profile folder
    for (int sub : {8, 9}) {
        SCOPED_TRACE(sub);
        // Ring word 0 steps by 3, CSRAM word 0 by 5 per read; the second read
        // of the sub-command fails.
        zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
            "dies": [{"ring_counters": [100], "ring_step": [3], "csram": [1000], "csram_step": [5]}]}],
            "faults": [{"request": "0xa119", "sub": )" +
                        std::to_string(sub) + R"(, "errno": 5, "skip": 1, "count": 1}]})");
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nUtilize = 1;
        ASSERT_EQ(init_profiler(rec.get()), 0);
        for (int round = 0; round < 3; ++round) RunTask(MakeUtilTask(0, round));
        const std::deque<T_PERF_DATA> q = FirmwareData()->PerfQueue(0);
        ASSERT_EQ(q.size(), 2u);
        uint32_t csram0 = 0, csram1 = 0;
        std::memcpy(&csram0, q[0].sample.ai, 4);
        std::memcpy(&csram1, q[1].sample.ai, 4);
        // The first record: raw counters after one read, no interval.
        EXPECT_EQ(q[0].sample.ring[0], 103u);
        EXPECT_EQ(csram0, 1005u);
        EXPECT_EQ(q[0].nInterval, 0);
        // The third round over the first (a refused read advances nothing):
        // the CSRAM was read once more either way, the ring counters twice
        // more when the CSRAM read failed.
        EXPECT_EQ(q[1].sample.ring[0], sub == 8 ? 3u : 6u);
        EXPECT_EQ(csram1, 5u);
        EXPECT_GE(q[1].nInterval, 0);
        deinit_profiler();
        zvsim::Reset();
    }
}

}  // namespace
