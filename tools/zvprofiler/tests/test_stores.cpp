// The sample stores of the data model and the hardware signal tables: queue
// cap, clock defaults, time-sync copies and bounds, the bandwidth baseline,
// the maximum table, signal names and keys, statistics windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "task_core_time_sync.h"
#include "zvtools_log.h"

namespace {

// Packed fields are compared by value: a reference to one may be misaligned.
template <typename T>
T V(T value)
{
    return value;
}

// Builds a zeroed die record whose system index packs the device number above bit 8 and the die id
// below it, e.g. Die(0, 2, 1) gives (2 << 8) | 1 = 513, the value the tests pass as `die`; the
// memset leaves every other field 0.
T_DIE_INFO Die(uint32_t chip, uint32_t devNo, uint32_t dieId)
{
    T_DIE_INFO d;
    std::memset(&d, 0, sizeof d);
    d.nChipType = chip;
    d.nDevNo = devNo;
    d.nDieId = dieId;
    d.nSysDieIndex = (devNo << 8) | dieId;
    return d;
}

// Each test gets a fresh CFirmwareData initialised from the shared ProfilerApp(). TearDown turns
// logging off again because some tests raise it to ERROR to capture a line.
class ProfilerStores : public testing::Test {
protected:
    void SetUp() override
    {
        m_data = std::make_unique<CFirmwareData>();
        // An ASSERT in SetUp ends the test at once if Init returns nonzero.
        ASSERT_EQ(m_data->Init(*ProfilerApp()), 0);
    }
    void TearDown() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
    std::unique_ptr<CFirmwareData> m_data;
};

TEST_F(ProfilerStores, PerformanceQueueKeepsTheNewest1201Samples)
{
    ASSERT_EQ(m_data->AppendDie(Die(0, 0, 0)), 0);
    // SetPerfList runs after AppendDie so that die 0 has a queue; die 1 was never appended, so its
    // update is refused with -1.
    ASSERT_EQ(m_data->SetPerfList(), 0);
    // 1202 pushes into a cap of 1201 drop exactly one sample, the oldest (ring[0] == 1), so the
    // front is 2 and the back is 1202.
    for (uint32_t i = 1; i <= 1202; ++i) {
        T_PERF_DATA s{};
        s.sample.ring[0] = i;
        ASSERT_EQ(m_data->UpdatePerfList(0, s), 0);
    }
    const std::deque<T_PERF_DATA> q = m_data->PerfQueue(0);
    ASSERT_EQ(q.size(), 1201u);
    uint32_t first = 0, last = 0;
    first = q.front().sample.ring[0];
    last = q.back().sample.ring[0];
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(last, 1202u);
    T_PERF_DATA s{};
    EXPECT_EQ(m_data->UpdatePerfList(1, s), -1);  // no such die
}

// The chip-7 die yields no entry, so f holds the chip-0 die at 0 and the chip-1 die at 1. The kx5
// and kx9 columns give the freqData slot of each clock for those two dies, and the same clock sits
// in different slots.
TEST_F(ProfilerStores, ClocksReadAsZeroTakeTheirDefaults)
{
    // Dies without a channel read no clocks: every value is 0.
    ASSERT_EQ(m_data->AppendDie(Die(0, 0, 0)), 0);
    ASSERT_EQ(m_data->AppendDie(Die(1, 1, 0)), 0);
    ASSERT_EQ(m_data->AppendDie(Die(7, 2, 0)), 0);  // unknown chip: skipped
    ASSERT_EQ(m_data->SetFreqList(), 0);
    const std::vector<T_FREQ_INFO> f = m_data->FreqList();
    ASSERT_EQ(f.size(), 2u);
    struct Row {
        const char* clock;
        int kx5, kx9;
        int64_t hz;
    } rows[] = {{"VCLK", 2, 0, 1000000000},
                {"CCLK/LCCLK", 8, 1, 1000000000},
                {"VDSPCLK", 5, 2, 900000000},
                {"DCLK", 4, 4, 650000000},
                {"ECLK", 3, 7, 850000000}};
    for (const Row& r : rows) {
        EXPECT_EQ(V(f[0].freqData[r.kx5]), r.hz) << r.clock;
        EXPECT_EQ(V(f[1].freqData[r.kx9]), r.hz) << r.clock;
    }
    EXPECT_EQ(V(f[0].freqData[0]), 0);  // OCLK has no default
    EXPECT_EQ(V(f[1].nIndex), 1);
    EXPECT_EQ(V(f[1].nDevNo), 1);
    // An update with DCLK read as 0 shows the default; a read value stays.
    T_FREQ_INFO u = f[1];
    // Slot 4 (DCLK) and slot 7 (ECLK) of the chip-1 layout: a 0 is replaced by the 650000000
    // default, and 123 is kept as read.
    u.freqData[4] = 0;
    u.freqData[7] = 123;
    ASSERT_EQ(m_data->UpdateFreqData(1, &u, 1), 0);
    EXPECT_EQ(V(m_data->FreqList()[1].freqData[4]), 650000000);
    EXPECT_EQ(V(m_data->FreqList()[1].freqData[7]), 123);
    // The perf info reads the updated list: freq[0] comes from the defaulted slot 1 and freq[3]
    // from the 123 written to slot 7.
    const T_PERF_LIST_INFO info = m_data->GetPerfListInfo(1, 1);
    EXPECT_EQ(info.freq[0], 1000000000u);  // LCCLK
    EXPECT_EQ(info.freq[3], 123u);         // ECLK
}

// The slots are indexed 0 to 511; 512 and -1 are refused with -1 and store nothing. The memcmp
// shows that the whole record comes back, not just host_ns and one core.
TEST_F(ProfilerStores, TimeSyncSlotsAreCopiedWholeAndBounded)
{
    core_time_sync_data_s rec{};
    rec.host_ns = 42;
    rec.core[28].freq = 7;
    ASSERT_EQ(m_data->updateCoreTimeSyncData(rec, 511), 0);
    EXPECT_EQ(m_data->updateCoreTimeSyncData(rec, 512), -1);
    EXPECT_EQ(m_data->updateCoreTimeSyncData(rec, -1), -1);
    core_time_sync_data_s back{};
    ASSERT_EQ(m_data->getCoreTimeSyncByIndex(back, 511), 0);
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    EXPECT_EQ(m_data->getCoreTimeSyncByIndex(back, 512), -1);

    std::vector<core_time_sync_data_s> all(512);
    // At ERROR the refusal prints its line to stdout; the fflush pushes buffered text into the
    // capture before it is read.
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    // A length one byte short of 356352 is refused and leaves the buffer untouched
    // (all[511].host_ns stays 0). The exact length copies slot 511 with the values stored above.
    EXPECT_EQ(m_data->getPcieTimeSync(all.data(), 356351), -1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " invalid length for get pcie time sync data\n");
    EXPECT_EQ(all[511].host_ns, 0u);
    EXPECT_EQ(m_data->getPcieTimeSync(all.data(), 356352), 0);
    EXPECT_EQ(all[511].host_ns, 42u);
    EXPECT_EQ(all[511].core[28].freq, 7u);
}

// unit_host_ns[4] = host_ns + (uint32_t)(t0 of core 28 - t0 of core 23) * 100. For "ahead", 1010 -
// 1000 = 10 gives 5000000 + 1000. For "behind", 5 - 10 wraps to 0xFFFFFFFB before the multiply, so
// it is never negative.
TEST(ProfilerTimeSync, CmcuHostTimeUsesTheThirtyTwoBitDifference)
{
    struct Case {
        const char* name;
        uint32_t t0_23, t0_28;
        uint64_t expected;
    } cases[] = {
        {"ahead", 1000, 1010, 5000000 + 1000},
        {"equal", 77, 77, 5000000},
        {"behind: wraps", 10, 5, 5000000 + (0xFFFFFFFBull * 100)},
    };
    for (const Case& c : cases) {
        core_time_sync_data_s rec{};
        rec.host_ns = 5000000;
        rec.core[23].t0 = c.t0_23;
        rec.core[28].t0 = c.t0_28;
        DeriveCmcuHostTime(rec);
        EXPECT_EQ(rec.unit_host_ns[4], c.expected) << c.name;
        EXPECT_EQ(rec.unit_host_ns[0], 0u) << c.name;  // only the CMCU is derived
    }
}

TEST_F(ProfilerStores, BandwidthBaselineAndElapsedTime)
{
    // gWriteJson makes the bandwidth updates also append JSON text to the current buffer; it is
    // cleared at the end so other tests do not write it.
    gWriteJson = true;
    ASSERT_EQ(m_data->AppendDie(Die(0, 0, 0)), 0);
    ASSERT_EQ(m_data->SetBandWidthList(), 0);
    T_BANDWIDTH s{};
    s.sampleTime = 1000;
    // Before SetBandWidthInitFlag an update only records the sample time as the baseline. The last
    // one, 1500, is what elapsed is measured from, and no record or list entry is made.
    ASSERT_EQ(m_data->UpdateBandWidth(0, 5, s), 0);
    s.sampleTime = 1500;
    ASSERT_EQ(m_data->UpdateBandWidth(0, 5, s), 0);  // before the flag: only the baseline moves
    EXPECT_EQ(m_data->CurrentRecordCount(), 0u);
    EXPECT_TRUE(m_data->BandWidthList(0).empty());

    ASSERT_EQ(m_data->SetBandWidthInitFlag(), 0);
    T_BANDWIDTH t{};
    t.sampleTime = 3500;
    for (int c = 0; c < 8; ++c) t.counters[8 + c] = 1;  // port 1: 8
    t.counters[32] = 4;                                 // port 4: 4
    // elapsed = 3500 - 1500 = 2000. Each port is 8 counters, and the shown value is their sum
    // times 8: port 1 gets 8 * 1 * 8 = 64 and port 4 gets 4 * 8 = 32. end_ts = begin 3500 + 2000.
    ASSERT_EQ(m_data->UpdateBandWidth(0, 5, t), 0);
    ASSERT_EQ(m_data->BandWidthList(0).size(), 1u);
    EXPECT_EQ(m_data->BandWidthList(0)[0].elapsed, 2000u);
    // Same time again: elapsed 0 writes ports 0 with begin = end.
    ASSERT_EQ(m_data->UpdateBandWidth(0, 5, t), 0);
    // The zero-elapsed sample still writes a JSON record, with all ports 0 and end_ts equal to
    // begin_ts, but it adds no entry to the list.
    EXPECT_EQ(m_data->BandWidthList(0).size(), 1u);
    EXPECT_EQ(m_data->CurrentBufferText(),
              R"([{"cat":"__ddrbandwidthdata","port0":0,"port1":64,"port2":0,"port3":0,"port4":32,)"
              R"("die_index":5,"begin_ts":3500,"end_ts":5500},)"
              R"({"cat":"__ddrbandwidthdata","port0":0,"port1":0,"port2":0,"port3":0,"port4":0,)"
              R"("die_index":5,"begin_ts":3500,"end_ts":3500}])");
    // Die position 512 is beyond the table and is refused.
    EXPECT_EQ(m_data->UpdateBandWidth(512, 0, t), -1);
    gWriteJson = false;
}

TEST_F(ProfilerStores, MaximumTableKeepsTheLargestAndRefusesCellsOutside)
{
    ASSERT_EQ(m_data->AppendDie(Die(0, 2, 1)), 0);
    const int die = (2 << 8) | 1;
    // Each cell keeps the largest value set: 10 stays after 5. 0xFFFFFFF0 then replaces it, which
    // only an unsigned comparison allows.
    EXPECT_EQ(m_data->SetMaxAiPerfData(3, 10, die), 0);
    EXPECT_EQ(m_data->SetMaxAiPerfData(3, 5, die), 0);
    EXPECT_EQ(m_data->MaxAiPerfCell(2, 1, 3), 10u);
    EXPECT_EQ(m_data->SetMaxAiPerfData(3, 0xFFFFFFF0u, die), 0);  // unsigned comparison
    EXPECT_EQ(m_data->MaxAiPerfCell(2, 1, 3), 0xFFFFFFF0u);
    EXPECT_EQ(m_data->SetMaxAiPerfData(7, 1, die), 0);
    // DLC columns run 0 to 7, so 8 is refused. A card of 32 and a die id of 16 in the packed die
    // index are also refused.
    EXPECT_EQ(m_data->SetMaxAiPerfData(8, 1, die), -1);
    EXPECT_EQ(m_data->SetMaxAiPerfData(0, 1, 32 << 8), -1);
    EXPECT_EQ(m_data->SetMaxAiPerfData(0, 1, 16), -1);
    testing::internal::CaptureStdout();
    // The total is the row sum in a type wide enough for 0xFFFFFFF0 + 1 = 4294967281 not to wrap.
    // The table ends with a rule of 110 dashes.
    EXPECT_EQ(m_data->PrintfMaxSignal(), 0);
    std::fflush(stdout);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Max-AiPerf:\n"
        " D:D        DLC0       DLC1       DLC2       DLC3       DLC4       DLC5       DLC6       DLC7      total\n"
        " 2:1           0          0          0 4294967280          0          0          0          1 4294967281\n" +
            std::string(110, '-') + "\n");
}

TEST_F(ProfilerStores, SignalSetsOfOneDie)
{
    ASSERT_EQ(m_data->AppendDie(Die(0, 2, 1)), 0);
    ASSERT_EQ(m_data->SetHardwareSignalList(), 0);
    ASSERT_EQ(m_data->HWSignalList().size(), 1u);
    const T_HWSIGNAL_INFO& set = *m_data->HWSignalList()[0];
    // The groups fill consecutive positions, and each End is one past the group's last: odma 0 to
    // 15, oak 16 to 34, mc 35 to 104, encode 105 to 114, decode 115 to 130.
    EXPECT_EQ(set.nCount, 131);
    EXPECT_EQ(set.nOdmaEnd, 16);
    EXPECT_EQ(set.nOakEnd, 35);
    EXPECT_EQ(set.nMCEnd, 105);
    EXPECT_EQ(set.nEncodeEnd, 115);
    EXPECT_EQ(set.nDecodeEnd, 131);
    EXPECT_EQ(set.nSysDieIndex, (2 << 8) | 1);
    struct Row {
        int position;
        uint32_t type, index;
        const char* group;
        const char* name;
    } rows[] = {
        {0, 0, 0, "odma", "raddr_txd"},
        {15, 0, 15, "odma", "waddr_txd&(axi_awid[1:0]==2d3)"},
        {16, 1, 0, "oak", "perfmon_wdbuf_rd_ctrl_conv_8x8x4_start_i"},
        {34, 1, 18, "oak", "perfmon_cg_en_wdbuf_rd_ctrl_conv_mode_i"},
        {35, 2, 0, "mc", "AXI0_w_r_ostd r"},
        {37, 2, 2, "mc", "AXI0_axi_aw_ar_band ar"},
        {38, 2, 3, "mc", "AXI0_axi_ar_id0_latency_rp"},
        {42, 2, 16, "mc", "AXI0_w_r_ostd w"},
        {43, 2, 17, "mc", "AXI0_aw_ar_cmd aw"},
        {52, 2, 515, "mc", "AXI1_axi_ar_id0_latency_rp"},
        {104, 2, 2070, "mc", "AXI4_axi_ar_id3_latency_rp"},
        {105, 3, 0, "encode", "swreg215"},
        {114, 3, 9, "encode", "swreg82"},
        {115, 4, 0, "decode", "swreg300"},
        {130, 4, 15, "decode", "cache_swreg102"},
    };
    for (const Row& r : rows) {
        const T_SIGNAL_INFO& s = *set.ptSignal[r.position];
        EXPECT_EQ(s.nType, r.type) << r.position;
        EXPECT_EQ(s.nSignalIndex, r.index) << r.position;
        EXPECT_STREQ(s.szTypeName, r.group) << r.position;
        EXPECT_STREQ(s.szSignalName, r.name) << r.position;
        // The key packs the device from bit 26, the die from bit 22, the type from bit 16 and the
        // index below. For position 52: (2 << 26) | (1 << 22) | (2 << 16) | 515 = 138543619.
        const int key = static_cast<int>((2u << 26) | (1u << 22) | (r.type << 16) | r.index);
        EXPECT_EQ(SignalKey(2, 1, r.type, r.index), key);
        EXPECT_EQ(m_data->FindSignal(key), &s) << r.name;
    }
    // Every record has its own key: 131 keys for the die.
    for (int i = 0; i < set.nCount; ++i)
        EXPECT_EQ(m_data->FindSignal(SignalKey(2, 1, set.ptSignal[i]->nType, set.ptSignal[i]->nSignalIndex)),
                  set.ptSignal[i]);
    // The lookup is by nSysDieIndex; index 0 belongs to no appended die here, so it gives nullptr.
    EXPECT_EQ(m_data->GetHWSignalByDieIndex((2 << 8) | 1), &set);
    EXPECT_EQ(m_data->GetHWSignalByDieIndex(0), nullptr);
}

TEST_F(ProfilerStores, RepeatedCardAndDieKeepsTheFirstRecordInTheMap)
{
    ASSERT_EQ(m_data->AppendDie(Die(0, 0, 0)), 0);
    // Two records with the same device and die build two signal sets, and both produce the same
    // keys.
    ASSERT_EQ(m_data->AppendDie(Die(0, 0, 0)), 0);
    ASSERT_EQ(m_data->SetHardwareSignalList(), 0);
    ASSERT_EQ(m_data->HWSignalList().size(), 2u);
    const T_HWSIGNAL_INFO& first = *m_data->HWSignalList()[0];
    const T_HWSIGNAL_INFO& second = *m_data->HWSignalList()[1];
    EXPECT_EQ(second.nCount, 131);
    EXPECT_EQ(second.nDieVecIndex, 1);
    // For every one of the 131 keys, the map still points into the first set, so the second set's
    // records are not reachable by key.
    for (int i = 0; i < 131; ++i) {
        const int key = SignalKey(0, 0, first.ptSignal[i]->nType, first.ptSignal[i]->nSignalIndex);
        EXPECT_EQ(m_data->FindSignal(key), first.ptSignal[i]) << i;
    }
    // A null set gets nothing and changes no key.
    m_data->SetODMASignal(nullptr, 5, 5);
    EXPECT_EQ(m_data->FindSignal(SignalKey(5, 5, 0, 0)), nullptr);
}

TEST_F(ProfilerStores, MonitorRowsShowTheWindowAndRestartAtItsAverage)
{
    // m_nPrint and the filter fields are shared application state; each one set here is reset
    // before the test ends.
    ProfilerApp()->m_nPrint = 1;
    ASSERT_EQ(m_data->AppendDie(Die(0, 2, 1)), 0);
    ASSERT_EQ(m_data->SetHardwareSignalList(), 0);
    const int key = SignalKey(2, 1, 1, 7);
    // The window 10, 0, 50 gives max 50, min 10 (the zero does not lower it) and average 60 / 3 =
    // 20.
    m_data->SetSignalData(key, 10, 0);
    m_data->SetSignalData(key, 0, 0);
    m_data->SetSignalData(key, 50, 0);
    // With the type and signal filters on, only type 1 (oak), index 7 is shown: one row.
    ProfilerApp()->m_nTypeFlag = 1;
    ProfilerApp()->m_nSignalType = 1;
    ProfilerApp()->m_nSignalFlag = 1;
    ProfilerApp()->m_vecSignalIds = {7};
    std::vector<std::string> rows = m_data->RefreshMonitor();
    ASSERT_EQ(rows.size(), 1u);
    char want[256];
    std::snprintf(want, sizeof want, "%5s %10s  %-45s  %10u  %10u  %10u |", " 2:1 ", "oak",
                  "perfmon_ctrans_output_inc_i", 50u, 10u, 20u);
    EXPECT_EQ(rows[0], want);
    T_SIGNAL_INFO s{};
    // After the refresh the window restarts at its average, so samples = 1 and total = min = max =
    // 20.
    ASSERT_TRUE(m_data->SignalStats(key, s));
    EXPECT_EQ(s.nSamples, 1u);
    EXPECT_EQ(s.nTotal, 20u);
    EXPECT_EQ(s.nMin, 20u);
    EXPECT_EQ(s.nMax, 20u);
    ProfilerApp()->m_nTypeFlag = 0;
    // With the type filter off, every signal of the die gets a row: 131.
    EXPECT_EQ(m_data->RefreshMonitor().size(), 131u);
    ProfilerApp()->m_nPrint = 0;
}

// The first value of a window (a signal's first, or the average a refresh
// restarts it at) sets total, minimum and maximum; a nonzero value then
// lowers the minimum and raises the maximum, a zero value leaves both. A
// minimum of 0 stays: a row never shows a minimum above its average.
TEST_F(ProfilerStores, SignalMinimumAndMaximumFollowTheFirstValueOfTheWindow)
{
    // reset = 1 restarts the window with that value as its first. For "restarted at 0", 9 is
    // forgotten and 0 then 5 give max 5, min 0 and average 5 / 2 = 2 in integer division.
    struct Step {
        unsigned value;
        int reset;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        unsigned max, min, avg;
    } cases[] = {
        {"one value", {{5, 0}}, 5, 5, 5},
        {"a zero between values", {{10, 0}, {0, 0}, {50, 0}}, 50, 10, 20},
        {"a first value of 0", {{0, 0}, {5, 0}, {7, 0}}, 7, 0, 4},
        {"restarted at 0", {{9, 0}, {0, 1}, {5, 0}}, 5, 0, 2},
        {"restarted at 0, zeros only", {{0, 1}, {0, 0}}, 0, 0, 0},
        {"restarted at the average, then lower", {{20, 1}, {10, 0}}, 20, 10, 15},
        {"restarted at the average, then higher", {{20, 1}, {30, 0}}, 30, 20, 25},
        {"restarted at the average, then 0", {{20, 1}, {0, 0}}, 20, 20, 10},
        {"a restart forgets the old window", {{1, 0}, {99, 0}, {40, 1}, {50, 0}}, 50, 40, 45},
    };
    ProfilerApp()->m_nPrint = 1;
    ASSERT_EQ(m_data->AppendDie(Die(0, 2, 1)), 0);
    ASSERT_EQ(m_data->SetHardwareSignalList(), 0);
    const T_HWSIGNAL_INFO& set = *m_data->HWSignalList()[0];
    // Each case uses its own signal, so the die must hold at least one signal per case (9).
    ASSERT_GE(set.nCount, static_cast<int>(std::size(cases)));
    ProfilerApp()->m_nTypeFlag = 1;
    ProfilerApp()->m_nSignalFlag = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case on a signal of its own, shown alone.
        const T_SIGNAL_INFO& signal = *set.ptSignal[i];
        const int key = SignalKey(2, 1, signal.nType, signal.nSignalIndex);
        for (const Step& step : c.steps) ASSERT_EQ(m_data->SetSignalData(key, step.value, step.reset), 0);
        ProfilerApp()->m_nSignalType = signal.nType;
        ProfilerApp()->m_vecSignalIds = {signal.nSignalIndex};
        const std::vector<std::string> rows = m_data->RefreshMonitor();
        ASSERT_EQ(rows.size(), 1u);
        char want[256];
        std::snprintf(want, sizeof want, "%5s %10s  %-45s  %10u  %10u  %10u |", " 2:1 ", signal.szTypeName,
                      signal.szSignalName, c.max, c.min, c.avg);
        EXPECT_EQ(rows[0], want);
    }
    // The filters are cleared so that later tests see every row again.
    ProfilerApp()->m_nTypeFlag = 0;
    ProfilerApp()->m_nSignalFlag = 0;
    ProfilerApp()->m_vecSignalIds.clear();
    ProfilerApp()->m_nPrint = 0;
}

}  // namespace

namespace {

TEST(ProfilerVideoVersion, HeaderMarkersDecideTheVersion)
{
    CFirmwareData data;
    struct Case {
        const char* name;
        uint32_t at12, at16;
        int version;
    } cases[] = {
        {"v2", 0x55AA55AA, 0x55AA55AA, 2},
        {"v1", 0x55AA55AB, 0x55AA55AB, 1},
        {"mixed", 0x55AA55AB, 0x55AA55AA, 0},
        {"none", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t block[32] = {};
        // memcpy puts each 32-bit word at offsets 12 and 16 in native byte order, without a
        // misaligned store. A version is returned only when both words carry the same marker;
        // mixed or zero words give 0.
        std::memcpy(block + 12, &c.at12, 4);
        std::memcpy(block + 16, &c.at16, 4);
        EXPECT_EQ(data.CheckVideoVersion(block, sizeof block), c.version) << c.name;
    }
    // A null block or a zero length gives 0.
    EXPECT_EQ(data.CheckVideoVersion(nullptr, 32), 0);
    uint8_t block[32] = {};
    EXPECT_EQ(data.CheckVideoVersion(block, 0), 0);
}

}  // namespace
