// The utilisation figures: the counter increments of a sample (delta sets of
// both chips, the wrap rule, first and later records), the windows over a
// die's performance list (lengths, fallbacks on zero totals, the 100 % cap),
// the two-snapshot video utilisation, and the console views built from the
// data model: the count view, the signal table and the bandwidth samples.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "task_util.h"
#include "zvtools_catalogue.h"
#include "zvtools_log.h"

namespace {

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void PutWord(uint8_t* area, unsigned offset, uint32_t v) { std::memcpy(area + offset, &v, 4); }
uint32_t GetWord(const uint8_t* area, unsigned offset)
{
    uint32_t v = 0;
    std::memcpy(&v, area + offset, 4);
    return v;
}

// Byte offsets from..to in steps of 4.
void Range(std::set<unsigned>& s, unsigned from, unsigned to)
{
    for (unsigned o = from; o <= to; o += 4) s.insert(o);
}

TEST(UtilisationSample, OnlyTheChipsDeltaSetBecomesIncrements)
{
    struct Case {
        const char* name;
        int chip;
        std::set<unsigned> ring;   // ring word indexes
        std::set<unsigned> csram;  // CSRAM byte offsets
    } cases[2] = {{"kx5", 0, {0, 1, 2, 3, 4, 5, 6, 7}, {}}, {"kx9", 1, {0, 1, 4, 5}, {}}};
    cases[0].csram = {0, 4};
    Range(cases[0].csram, 136, 236);
    Range(cases[0].csram, 256, 272);
    cases[1].csram = {0, 4, 160, 164, 168};
    Range(cases[1].csram, 24, 84);
    Range(cases[1].csram, 104, 124);
    Range(cases[1].csram, 188, 200);
    ASSERT_EQ(cases[0].csram.size(), 2u + 26u + 5u);
    ASSERT_EQ(cases[1].csram.size(), 2u + 16u + 6u + 3u + 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvtools_performance_info base{}, sample{};
        for (int i = 0; i < 8; ++i) {
            base.ring[i] = 100;
            sample.ring[i] = 150;
        }
        for (unsigned o = 0; o < 512; o += 4) {
            PutWord(base.ai, o, 1000);
            PutWord(sample.ai, o, 1700);
        }
        ApplyDeltaSet(sample, base, c.chip);
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(sample.ring[i], c.ring.count(i) != 0 ? 50u : 150u) << "ring " << i;
        for (unsigned o = 0; o < 512; o += 4)
            EXPECT_EQ(GetWord(sample.ai, o), c.csram.count(o) != 0 ? 700u : 1700u) << "csram byte " << o;
    }
}

TEST(UtilisationSample, CountersThatWentBackwardsWrappedOnce)
{
    struct Case {
        uint32_t base, current, increment;
    } cases[] = {
        {4294967290u, 5u, 10u}, {7u, 7u, 0u}, {1u, 0u, 4294967294u}, {0u, 4294967295u, 4294967295u}, {3u, 10u, 7u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CounterIncrement(c.current, c.base), c.increment) << c.base << " -> " << c.current;
}

TEST(UtilisationSample, FirstRecordIsRawAndLaterOnesCarryIncrementsAndInterval)
{
    zvtools_performance_info raw{};
    raw.ring[0] = 40;
    raw.ring[2] = 9;
    PutWord(raw.ai, 0, 500);
    PutWord(raw.ai, 8, 77);  // outside the delta set
    T_PERF_LIST_INFO info;
    std::memset(&info, 0, sizeof info);
    info.freq[0] = 1000000000;
    info.freq[1] = 900000000;
    info.freq[2] = 650000999;
    info.freq[3] = 850000000;
    T_PERF_DATA record{}, base{};
    MakePerfRecord(raw, info, 5000, 0, record, base);
    EXPECT_EQ(record.sample.ring[0], 40u);
    EXPECT_EQ(record.nInterval, 0);
    EXPECT_EQ(record.nTimeStamp, 5000u);
    EXPECT_EQ(record.clocks[0], 1000000u);
    EXPECT_EQ(record.clocks[2], 650000u);  // kHz, truncated
    EXPECT_EQ(std::memcmp(&record, &base, sizeof record), 0);

    // The second sample: increments over the base, the real interval; the
    // new base keeps the raw counters.
    info.nCount = 1;
    std::memcpy(&info.base, &base, sizeof base);
    zvtools_performance_info next = raw;
    next.ring[0] = 45;
    next.ring[2] = 9;
    PutWord(next.ai, 0, 900);
    MakePerfRecord(next, info, 5050, 0, record, base);
    EXPECT_EQ(record.sample.ring[0], 5u);
    EXPECT_EQ(record.sample.ring[2], 0u);
    EXPECT_EQ(GetWord(record.sample.ai, 0), 400u);
    EXPECT_EQ(GetWord(record.sample.ai, 8), 77u);
    EXPECT_EQ(record.nInterval, 50);
    EXPECT_EQ(base.sample.ring[0], 45u);
    EXPECT_EQ(GetWord(base.sample.ai, 0), 900u);
    EXPECT_EQ(base.nTimeStamp, 5050u);
    EXPECT_EQ(base.nInterval, 50);
}

// ---- windows ---------------------------------------------------------------------

// A kx5 record: AI busy/count/total, VDSP 0 busy/total, host->VDSP 0 at the
// host, decoder 0 and encoder 0 busy/total, clocks (kHz) and interval (ms).
struct Rec {
    uint32_t aiBusy = 0, aiCount = 0, aiTotal = 0;
    uint32_t vdspBusy = 0, vdspTotal = 0, host2Vdsp = 0;
    uint32_t decBusy = 0, decTotal = 0, encBusy = 0, encTotal = 0;
    uint32_t clock = 1000;  // every clock word
    int64_t dt = 50;
};

T_PERF_DATA Kx5Record(const Rec& r)
{
    T_PERF_DATA d{};
    PutWord(d.sample.ai, 0, r.aiBusy);
    PutWord(d.sample.ai, 4, r.aiCount);
    PutWord(d.sample.ai, 256, r.aiTotal);
    PutWord(d.sample.ai, 144, r.vdspBusy);
    PutWord(d.sample.ai, 260, r.vdspTotal);
    d.sample.ring[0] = r.host2Vdsp;
    PutWord(d.sample.ai, 184, r.decBusy);
    PutWord(d.sample.ai, 188, r.decTotal);
    PutWord(d.sample.ai, 208, r.encBusy);
    PutWord(d.sample.ai, 212, r.encTotal);
    for (uint32_t& c : d.clocks) c = r.clock;
    d.nInterval = r.dt;
    return d;
}

// A frequency record with every clock the chip uses at `hz`.
T_FREQ_INFO Clocks(int64_t ai, int64_t vdsp, int64_t vclk, int64_t dclk, int64_t eclk)
{
    T_FREQ_INFO f{};
    f.freqData[8] = ai;
    f.freqData[5] = vdsp;
    f.freqData[2] = vclk;
    f.freqData[4] = dclk;
    f.freqData[3] = eclk;
    return f;
}

struct Windows {
    T_AI_PERF w[4];
};
Windows Compute(const std::vector<T_PERF_DATA>& list, const T_FREQ_INFO& f)
{
    Windows out;
    ComputeAiPerfWindows(list, kAiPerfWindows, 4, f, 0, out.w);
    return out;
}

TEST(UtilisationWindows, WindowsTakeTheNewestRecordsButNeverTheOldest)
{
    // AI clock 1 MHz = 1000 kHz, total per record 1000 x 50: a window's count
    // is the sum of its records' counts. The oldest record's huge count would
    // show if it were used.
    const T_FREQ_INFO f = Clocks(1000000, 1000000, 1000000, 1000000, 1000000);
    struct Case {
        size_t length;
        uint64_t counts[4];
    } cases[] = {{1, {0, 0, 0, 0}}, {2, {1, 1, 1, 1}}, {21, {1, 20, 20, 20}}, {1201, {1, 20, 100, 1200}}};
    for (const Case& c : cases) {
        std::vector<T_PERF_DATA> list;
        list.push_back(Kx5Record({0, 1000000, 50000}));
        list.resize(c.length, Kx5Record({0, 1, 50000}));
        const Windows w = Compute(list, f);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(w.w[i].nVdsp2Ai, c.counts[i]) << "length " << c.length << " window " << kAiPerfWindows[i];
    }
    // A count of 0 or less gives an all-zero result.
    std::vector<T_PERF_DATA> list(5, Kx5Record({10, 1, 50000}));
    for (int count : {0, -3}) {
        T_AI_PERF out;
        std::memset(&out, 0xAB, sizeof out);
        ComputeAiPerfWindows(list, &count, 1, f, 0, &out);
        const T_AI_PERF zero{};
        EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0) << count;
    }
}

TEST(UtilisationWindows, UtilisationTotalsFallbacksAndCap)
{
    const T_FREQ_INFO f = Clocks(1000000, 2000000, 1000000, 500000, 1000000);
    struct Case {
        const char* name;
        Rec rec;
        uint64_t ai, vdsp0, host2Vdsp0, dec0, enc0;
    } cases[] = {
        // Own totals: busy / total; counts scaled by the current clock (kHz).
        // Video cores: busy / total x VCLK / DCLK (or ECLK).
        {"totals", {250, 3, 1000, 100, 400, 2, 25, 100, 10, 100}, 2500, 2500, 2000 * 50 * 20 * 40 / 8000, 5000, 1000},
        // Busy at or above total: exactly 100 %; a video figure above 100 %
        // (0.6 x 2) is capped.
        {"busy over total", {1000, 0, 1000, 500, 400, 0, 60, 100, 0, 100}, 10000, 10000, 0, 10000, 0},
        // Totals 0: against clock x interval (1000 kHz x 50 ms per record),
        // counts per interval.
        {"zero totals", {25000, 3, 0, 5000, 0, 2, 12500, 0, 50000, 0}, 5000, 1000, 50 * 20 * 40 / 1000, 5000, 10000},
        // Totals 0 and no interval: the fields stay 0.
        {"nothing to measure", {25000, 3, 0, 5000, 0, 2, 12500, 0, 50000, 0, 1000, 0}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<T_PERF_DATA> list(21, Kx5Record(c.rec));
        const T_AI_PERF& w = Compute(list, f).w[1];  // 20 samples
        EXPECT_EQ(w.nAiUtil, c.ai) << c.name;
        EXPECT_EQ(w.vdsp[0].nUtil, c.vdsp0) << c.name;
        EXPECT_EQ(w.nHost2Vdsp[0], c.host2Vdsp0) << c.name;
        EXPECT_EQ(w.nDecUtil[0], c.dec0) << c.name;
        EXPECT_EQ(w.nEncUtil[0], c.enc0) << c.name;
    }
}

// ---- two snapshots -------------------------------------------------------------

TEST(VideoUtilisation, TwoSnapshotsWithDefaultClocks)
{
    // kx5: decoder 0 busy 65 of 1000 at DCLK 650 MHz, encoder 0 busy 85 of 1000
    // at ECLK 850 MHz, both against VCLK 1000 MHz: 10.00 %. Decoder 1 has no
    // total: busy against 100 ms of VCLK cycles. Encoder 3 busy twice its
    // total is capped.
    zvtools_csramInfo_s first{}, second{};
    const auto set = [&](unsigned off, uint32_t a, uint32_t b) {
        first.data[off / 4] = a;
        second.data[off / 4] = b;
    };
    set(184, 10, 75);            // decoder 0 busy
    set(188, 4294966796u, 500);  // decoder 0 total, wrapped: 1000 by the wrap rule minus one
    set(192, 0, 10000000);       // decoder 1 busy
    set(232, 0, 2000);           // encoder 3 busy
    set(236, 0, 1000);
    set(208, 0, 85);
    set(212, 0, 1000);
    set(100, 5, 9);  // not a video word: left alone
    EXPECT_EQ(__CalcCsramDeviation(&first, &second), 0);
    EXPECT_EQ(second.data[184 / 4], 65u);
    EXPECT_EQ(second.data[188 / 4], 999u);
    EXPECT_EQ(second.data[100 / 4], 9u);
    second.data[188 / 4] = 1000;
    zvmlDieUtilize_struct out;
    for (int32_t& v : out.value) v = -7;
    VideoUtilisationFromSnapshots(second.data, 0, 100 * 1000000LL + 999, 0, -1, 0, &out);
    EXPECT_EQ(out.value[0], 1000);
    EXPECT_EQ(out.value[1], 1000);
    EXPECT_EQ(out.value[2], 0);
    EXPECT_EQ(out.value[3], -7);  // no core writes the fourth slot
    EXPECT_EQ(out.value[4], 1000);
    EXPECT_EQ(out.value[7], 10000);
    EXPECT_EQ(__CalcCsramDeviation(static_cast<const zvtools_csramInfo_s*>(nullptr), &second), -1);
    EXPECT_EQ(__GetAIUtilize(nullptr, nullptr, 0, 0, 0), -1);

    // kx9: decoders at 188/192 and 196/200, encoders from 56.
    zvtools_kx9_csramInfo_s a9{}, b9{};
    b9.data[188 / 4] = 130;
    b9.data[192 / 4] = 1000;
    b9.data[56 / 4] = 170;
    b9.data[60 / 4] = 1000;
    EXPECT_EQ(__CalcCsramDeviation(&a9, &b9), 0);
    zvmlDieUtilize_struct out9{};
    VideoUtilisationFromSnapshots(b9.data, 1, 100000000, 1000, 650, 850, &out9);
    EXPECT_EQ(out9.value[0], 2000);
    EXPECT_EQ(out9.value[4], 2000);
}

// ---- console views ---------------------------------------------------------------

T_CARD_FACTS Kx5Facts(const T_DIE_INFO&)
{
    T_CARD_FACTS f;
    f.nType = 0;
    return f;
}

class ConsoleViews : public testing::Test {
protected:
    void SetUp() override
    {
        m_data = std::make_unique<CFirmwareData>();
        ASSERT_EQ(m_data->Init(*ProfilerApp()), 0);
        m_app = ProfilerApp();
        m_app->m_nPrint = 1;
    }
    void TearDown() override
    {
        m_app->m_nPrint = 0;
        m_app->m_nDieFlag = 0;
        m_app->m_nTypeFlag = m_app->m_nSignalFlag = m_app->m_nSignalType = 0;
        m_app->m_vecSignalIds.clear();
        zvtools::SetLogLevel(zvtools::LOG_OFF);
    }
    // Dies (card number, die id) of kx5 cards, all selected.
    void AddDies(const std::vector<std::pair<uint32_t, uint32_t>>& ids)
    {
        for (const auto& id : ids) {
            T_DIE_INFO d;
            std::memset(&d, 0, sizeof d);
            d.nDevId = d.nDevNo = id.first;
            d.nDieId = id.second;
            d.nSysDieIndex = (id.first << 8) | id.second;
            d.bUserSelected = 1;
            ASSERT_EQ(m_data->AppendDie(d), 0);
            ASSERT_EQ(m_data->setUserDieInfo(static_cast<int>(id.first), static_cast<int>(id.second), true), 0);
        }
        m_data->SetDevInfoList(BuildDevInfo(m_data->DieList(), Kx5Facts));
        ASSERT_EQ(m_data->SetFreqList(), 0);  // no channels: the default clocks
        ASSERT_EQ(m_data->SetPerfList(), 0);
        ASSERT_EQ(m_data->SetAIPerfDataTab(), 0);
        ASSERT_EQ(m_data->SetBandWidthList(), 0);
    }
    // 21 records of `count` AI messages each over totals of one 50 ms period
    // at the default 1 GHz: the 20-sample window counts 20 x count.
    void FillCounts(int die, uint32_t count)
    {
        for (int i = 0; i < 21; ++i) {
            T_PERF_DATA r = Kx5Record({0, count, 50000000});
            ASSERT_EQ(m_data->UpdatePerfList(die, r), 0);
        }
    }
    std::unique_ptr<CFirmwareData> m_data;
    CProfilerApp* m_app = nullptr;
};

TEST_F(ConsoleViews, CountViewSumsPerDeviceOrShowsEachDie)
{
    AddDies({{0, 0}, {0, 1}, {1, 0}, {40, 0}});
    FillCounts(0, 1);
    FillCounts(1, 2);
    FillCounts(2, 5);
    FillCounts(3, 7);
    const std::string dashes = std::string(38, '-') + "\n";
    testing::internal::CaptureStdout();
    m_data->PrintResnet50();
    // Card 40 lies beyond the 32 per-device sums: left out of that view.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  Device           Count\n"
              "       0              60\n"
              "       1             100\n" +
                  dashes);
    m_app->m_nDieFlag = 1;
    testing::internal::CaptureStdout();
    m_data->PrintResnet50();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Device:Die           Count\n"
              "    0:0                  20\n"
              "    0:1                  40\n"
              "    1:0                 100\n"
              "   40:0                 140\n" +
                  dashes);
}

TEST_F(ConsoleViews, UtilisationColumnsWhoseCountersWentUnreadShowNotAvailable)
{
    // Records stored for the die (25 % busy each), then rounds in a row whose
    // read failed; which columns (1s, 5s) show N/A instead of a figure.
    const struct Case {
        int records;
        int failed;
        bool unread1s, unread5s;
    } cases[] = {
        {21, 0, false, false},                       // read throughout
        {21, 19, false, false},                      // the 1s window still holds read rounds
        {21, 20, true, false},                       // a whole second of failed reads
        {21, 100, true, true},  {0, 1, true, true},  // never read
        {1, 5, true, true},                          // only the raw first sample: no increment was read
        {1, 0, false, false},                        // the first pass of a run: zeros, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.failed) + " failed rounds");
        m_data = std::make_unique<CFirmwareData>();
        ASSERT_EQ(m_data->Init(*ProfilerApp()), 0);
        AddDies({{0, 0}});
        for (int i = 0; i < c.records; ++i) {
            T_PERF_DATA r = Kx5Record({250, 0, 1000});
            ASSERT_EQ(m_data->UpdatePerfList(0, r), 0);
        }
        for (int i = 0; i < c.failed; ++i) m_data->NotePerfReadFailed(0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(m_data->PrintAiPerformance(), 0);
        const std::string screen = testing::internal::GetCapturedStdout();
        const std::vector<std::string> lines = [&] {
            std::vector<std::string> out;
            size_t at = 0;
            for (size_t nl = screen.find('\n'); nl != std::string::npos; at = nl + 1, nl = screen.find('\n', at))
                out.push_back(screen.substr(at, nl - at));
            return out;
        }();
        ASSERT_EQ(lines.size(), 25u) << screen;
        const std::string na = "       N/A";
        const std::string oneSecond = c.unread1s ? na : (c.records >= 2 ? "    25.00%" : "     0.00%");
        const std::string fiveSeconds = c.unread5s ? na : (c.records >= 2 ? "    25.00%" : "     0.00%");
        EXPECT_EQ(lines[1], "ai_util         : " + oneSecond + " " + fiveSeconds);
        // Every figure of a column goes alike: 5 utilisation and 17 count lines.
        EXPECT_EQ(CountOf(screen, na), (c.unread1s ? 22u : 0u) + (c.unread5s ? 22u : 0u)) << screen;
        EXPECT_EQ(lines[7].substr(0, 18), "vdsp->ai@ai     : ");
    }
    // A stored sample ends the run of failures.
    T_PERF_DATA r = Kx5Record({250, 0, 1000});
    ASSERT_EQ(m_data->UpdatePerfList(0, r), 0);
    EXPECT_EQ(m_data->PerfFailedRounds(0), 0u);
}

TEST_F(ConsoleViews, SignalTableHeadsEachGroupOnceAndTruncatesIntoTheCallersBuffer)
{
    const std::string dashes(117, '-');
    const std::string closing = dashes + "\n \n\n\n";
    // No signals: only the closing lines.
    char buf[512];
    ASSERT_EQ(m_data->PrintfMonitor(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), closing);

    AddDies({{0, 0}, {0, 1}});
    ASSERT_EQ(m_data->SetCoreListInfo(true), 0);
    const std::vector<T_HWSIGNAL_INFO*>& sets = m_data->HWSignalList();
    ASSERT_EQ(sets.size(), 2u);
    // The first two signals of die 0:0 and the first of die 0:1 (group 0),
    // and the first of die 0:1's second group.
    const auto key = [](const T_HWSIGNAL_INFO* set, int i) {
        return SignalKey(set->nDevNo, set->nDieId, set->ptSignal[i]->nType, set->ptSignal[i]->nSignalIndex);
    };
    ASSERT_EQ(sets[0]->ptSignal[1]->nType, 0u);
    ASSERT_EQ(sets[1]->ptSignal[sets[1]->nOdmaEnd]->nType, 1u);
    const int a = key(sets[0], 0), b = key(sets[0], 1), c = key(sets[1], 0), d = key(sets[1], sets[1]->nOdmaEnd);
    for (unsigned v : {10u, 30u}) ASSERT_EQ(m_data->SetSignalData(a, v, 0), 0);
    ASSERT_EQ(m_data->SetSignalData(c, 7, 0), 0);
    ASSERT_EQ(m_data->SetSignalData(d, 5, 0), 0);
    T_SIGNAL_INFO sa{}, sb{}, sc{}, sd{};
    ASSERT_TRUE(m_data->SignalStats(a, sa) && m_data->SignalStats(b, sb) && m_data->SignalStats(c, sc) &&
                m_data->SignalStats(d, sd));
    m_app->m_nTypeFlag = 1;  // group 0 only
    m_app->m_nSignalType = 0;
    auto row = [](const T_SIGNAL_INFO& s, unsigned max, unsigned min, unsigned avg) {
        char line[256];
        std::snprintf(line, sizeof line, "%-64s:MAX:%10u  MIN:%10u  AVG:%10u\n", s.szSignalName, max, min, avg);
        return std::string(line);
    };
    std::vector<char> big(1 << 16);
    ASSERT_EQ(m_data->PrintfMonitor(big.data(), static_cast<int>(big.size())), 0);
    std::string text(big.data());
    // Keys in order: group 0 of die 0:0 (a, b ...), then die 0:1; one header
    // for the run of group 0 across both dies.
    EXPECT_EQ(text.rfind(dashes + "\n" + sa.szTypeName + "[D:D- 0:0 ]:\n" + row(sa, 30, 10, 20) + row(sb, 0, 0, 0), 0),
              0u)
        << text;
    EXPECT_EQ(CountOf(text, "[D:D-"), 1u) << text;
    EXPECT_NE(text.find(row(sc, 7, 7, 7)), std::string::npos);
    EXPECT_EQ(text.find(sd.szSignalName), std::string::npos);  // the DLC group is filtered out
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
    // Each table restarts the statistics from the average.
    ASSERT_TRUE(m_data->SignalStats(a, sa));
    EXPECT_EQ(sa.nTotal, 20u);
    EXPECT_EQ(sa.nSamples, 1u);

    // A buffer shorter than the text: its length minus one, terminated.
    std::vector<char> small(40, 'x');
    ASSERT_EQ(m_data->PrintfMonitor(small.data(), static_cast<int>(small.size())), 0);
    EXPECT_EQ(std::string(small.data()), text.substr(0, 39));
}

TEST_F(ConsoleViews, BandwidthSamplesViewSumsPortsPerController)
{
    AddDies({{0, 0}, {0, 1}});
    ASSERT_EQ(m_data->SetBandWidthInitFlag(), 0);
    T_BANDWIDTH s{};
    // Counters j and j + 4 of port 0 meet in controller j; port 1 from 8.
    s.counters[0] = 65536;
    s.counters[4] = 65536;
    s.counters[9] = 131072;
    s.sampleTime = 1000;
    ASSERT_EQ(m_data->UpdateBandWidth(1, 1, s), 0);
    s.sampleTime = 3000;  // 2,000 ms after the baseline
    ASSERT_EQ(m_data->UpdateBandWidth(1, 1, s), 0);
    m_app->m_nDetail = 1;
    testing::internal::CaptureStdout();
    m_data->PrintBandWidth();  // the detail setting shows the samples view
    const std::string out = testing::internal::GetCapturedStdout();
    m_app->m_nDetail = 0;
    // 131072 x 1000 x 16 / 2000 / 1024 / 1024 = 1 MB/s.
    char mc0[128], mc1[128];
    std::snprintf(mc0, sizeof mc0, "MC%d  %15.2f %15.2f %15.2f %15.2f %15.2f %15.2f MB/s \n", 0, 1.0, 0.0, 0.0, 0.0,
                  0.0, 1.0);
    std::snprintf(mc1, sizeof mc1, "MC%d  %15.2f %15.2f %15.2f %15.2f %15.2f %15.2f MB/s \n", 1, 0.0, 1.0, 0.0, 0.0,
                  0.0, 1.0);
    char head[128];
    std::snprintf(head, sizeof head, "%3s  %15s %15s %15s %15s %15s %15s\n", "MC", "Port0", "Port1", "Port2", "Port3",
                  "Port4", "Total");
    EXPECT_EQ(out.rfind(std::string("[D:D  0:1 ]\n") + head + mc0 + mc1, 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 106), std::string(105, '-') + "\n");
    EXPECT_EQ(out.find("0:0"), std::string::npos);  // a die without samples prints nothing
}

}  // namespace
