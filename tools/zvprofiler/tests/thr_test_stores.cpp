// The data model under concurrent use: signal statistics updated by a worker
// while the monitor reads and restarts them, and appends to the profile
// buffers while a rollover writes the retired one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "firmware_data.h"
#include "profiler.h"
#include "zv_scratch.h"

namespace {

TEST(ProfilerStoresThreads, MonitorWindowsAndStatisticsUpdatesDoNotRace)
{
    ProfilerApp()->m_nPrint = 1;
    CFirmwareData data;
    ASSERT_EQ(data.Init(*ProfilerApp()), 0);
    T_DIE_INFO die;
    std::memset(&die, 0, sizeof die);
    ASSERT_EQ(data.AppendDie(die), 0);
    ASSERT_EQ(data.SetHardwareSignalList(), 0);
    const int key = SignalKey(0, 0, 1, 3);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (unsigned v = 1; !stop; ++v) data.SetSignalData(key, v % 100 + 1, 0);
    });
    for (int i = 0; i < 50; ++i) EXPECT_EQ(data.RefreshMonitor().size(), 131u);
    stop = true;
    worker.join();
    T_SIGNAL_INFO s{};
    ASSERT_TRUE(data.SignalStats(key, s));
    EXPECT_GE(s.nSamples, 1u);
    EXPECT_LE(s.nMax, 100u);
    ProfilerApp()->m_nPrint = 0;
}

TEST(ProfilerStoresThreads, AppendsDuringRolloversAreAllWritten)
{
    // A fixed number of records, the five rollovers early among them (the
    // appender still running): what is written does not depend on the
    // machine's pace.
    constexpr int kRecords = 20000;
    constexpr int kRecordsPerRollover = 200;
    zvtest::ScratchDir scratch("zvprofiler-roll-");
    const std::string dir = scratch.path();
    gWriteJson = true;
    {
        CFirmwareData data;
        ASSERT_EQ(data.Init(*ProfilerApp()), 0);
        data.SetJsonPath(dir, dir + "/p.json");
        std::atomic<int> appended{0};
        {
            std::thread appender([&] {
                for (int i = 0; i < kRecords; ++i) {
                    zvtools::CZvtoolsJson rec;
                    rec.Clear();
                    rec["cat"] = "__test";
                    data.AppendJsonValue(rec, false);
                    appended += 1;
                }
            });
            // The appender ends by itself, so a failed check below waits for it.
            struct Joined {
                std::thread& t;
                ~Joined() { t.join(); }
            } joined{appender};
            for (int i = 0; i < 5; ++i) {
                while (appended.load() < (i + 1) * kRecordsPerRollover) std::this_thread::yield();
                ASSERT_EQ(data.ChangeJsonFile(), 0);
            }
        }
        ASSERT_EQ(data.WriteJson2File(), 0);
        // Every record landed in exactly one of the six files.
        size_t total = 0;
        for (int k = 0; k <= 5; ++k) {
            zvtools::CZvtoolsJson f;
            ASSERT_TRUE(f.ParseFile((dir + "/p.json_" + std::to_string(k)).c_str())) << k;
            total += f["profilerEvents"].Size();
        }
        EXPECT_EQ(total, static_cast<size_t>(appended.load()));
    }
    gWriteJson = false;
    std::string error;
    EXPECT_TRUE(scratch.Remove(&error)) << error;
}

}  // namespace
