// The VDSP collector on a fake channel: the producer's parts over the card
// area (first poll, wraps, the area's end, an offset beyond it, lap and
// sequence reports, a full ring), the host times of the sections, and the
// message and operator records the worker emits.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_vdsp.h"
#include "timeline_test_records.h"
#include "zv_test_case.h"
#include "zvtools_log.h"

namespace {

// The tests lay sections 80 bytes apart, and an 80-byte part puts exactly one section in the ring,
// so kRec is 80 here; every expected part is a whole number of records.
constexpr uint32_t kRec = ZVTOOLS_VDSP_RECORD_BYTES;
// The wrap cases put the area's end 320 bytes past 523920. A write offset of 0 stands for the last
// slot, one record below that end.
constexpr uint32_t kAreaEnd = ZVTOOLS_VDSP_AREA_BYTES;
// The fake copies the table entry to byte 16 * kCore and fails the test for any other core; the
// records fixture syncs this core through unit_host_ns[kCore - 24].
constexpr unsigned kCore = 26;

// One area read the collector asked of the card, as offset and byte count, compared by value
// against the expected lists.
struct Part {
    unsigned long long offset;
    unsigned length;
    bool operator==(const Part& o) const { return offset == o.offset && length == o.length; }
};
void PrintTo(const Part& p, std::ostream* os) { *os << "(" << p.offset << ", " << p.length << ")"; }

// The card side of one VDSP core: pointer-table entries served one per read
// (the last repeats), the area's bytes, every part read and switch asked for.
class FakeVdsp : public CCheckpointChannel {
public:
    // One core's pointer-table entry: the lap count, then the write offset, the two 64-bit words
    // the fake copies out.
    struct Entry {
        uint64_t lap, wp;
    };
    // Served front first; the last entry is never popped, so polls past the list see the writer
    // unmoved.
    std::deque<Entry> tables;
    std::vector<uint8_t> area = std::vector<uint8_t>(kAreaEnd, 0);
    // Every area read in call order, including a read beyond the area, which leaves the caller's
    // buffer untouched.
    std::vector<Part> parts;

    // Lays a kind 4 section with sequence number sn at an area offset; the producer's sequence
    // check compares these numbers across passes.
    void Put(uint32_t offset, uint32_t sn)
    {
        s_profiler_vdsp_section s{};
        s.kind = 4;
        s.sn = sn;
        std::memcpy(area.data() + offset, &s, sizeof s);
    }
    // Kind 2 is a pointer-table read and kind 4 an area read; kinds 0 and 1 succeed with no
    // effect, and any other kind returns false.
    bool Control(void* buf, unsigned len, unsigned kind, unsigned core, unsigned long long addr) override
    {
        EXPECT_EQ(core, kCore);
        if (kind == 2) {
            const Entry e = tables.front();
            if (tables.size() > 1) tables.pop_front();
            const uint64_t words[2] = {e.lap, e.wp};
            // Writes only this core's 16-byte slot of the table buffer; the other slots keep what
            // the caller's buffer held.
            std::memcpy(static_cast<uint8_t*>(buf) + 16 * kCore, words, sizeof words);
            return true;
        }
        if (kind == 4) {
            parts.push_back({addr, len});
            // An out-of-area read is still recorded but copies nothing.
            if (addr + len <= area.size()) std::memcpy(buf, area.data() + addr, len);
            return true;
        }
        return kind < 2;
    }
};

class VdspProducer : public testing::Test {
protected:
    void SetUp() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
    // Tests that raise logging to WARN to capture output get it turned off again here.
    void TearDown() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
    // The raw pointer is taken before the fake is moved into the collector, which owns it from
    // then on. 0x100 is the die index, and the default ring is large enough for every part read
    // here.
    void Make(std::vector<FakeVdsp::Entry> entries, unsigned long ringBytes = 1100000)
    {
        auto fake = std::make_unique<FakeVdsp>();
        m_fake = fake.get();
        m_fake->tables.assign(entries.begin(), entries.end());
        m_signal = std::make_shared<CConditionVariable>();
        m_collector =
            std::make_unique<VDSPTimeLine>(*ProfilerApp(), std::move(fake), 0, 0x100, m_signal, kCore, ringBytes);
    }
    // Drains the collector's ring one section at a time, stopping at the first read shorter than a
    // whole record, and keeps each sequence number.
    std::vector<uint32_t> RingSns()
    {
        std::vector<uint32_t> sns;
        s_profiler_vdsp_section s;
        while (m_collector->Ring().read(&s, kRec) == kRec) sns.push_back(s.sn);
        return sns;
    }
    FakeVdsp* m_fake = nullptr;
    std::shared_ptr<CConditionVariable> m_signal;
    std::unique_ptr<VDSPTimeLine> m_collector;
};

TEST_F(VdspProducer, FirstPollStartsAtTheWriteOffsetAndTheNewestSectionStaysOnTheCard)
{
    // The polls see write offsets 800, 960 and 960. The first sets the reader at 800 and reads
    // nothing; the second reads 800 up to 960 - 80 = 880, one section, leaving sn 8 at 880; the
    // third sees no movement.
    Make({{0, 800}, {0, 960}, {0, 960}});
    m_fake->Put(800, 7);
    m_fake->Put(880, 8);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_TRUE(m_fake->parts.empty()) << "sections written before the start are not read";
    EXPECT_EQ(m_signal->wait(0), 0) << "the first poll releases the starter";
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->parts, (std::vector<Part>{{800, 80}}));
    EXPECT_EQ(RingSns(), (std::vector<uint32_t>{7}));
}

struct WrapCase : zvtest::NamedCase<WrapCase> {
    uint64_t startWp, nextWp;
    std::vector<Part> parts;
};
WrapCase Wrap(const char* name, uint64_t a, uint64_t b, std::vector<Part> parts)
{
    WrapCase c;
    c.name = name;
    c.startWp = a;
    c.nextWp = b;
    c.parts = std::move(parts);
    return c;
}
class VdspWraps : public VdspProducer, public testing::WithParamInterface<WrapCase> {};

TEST_P(VdspWraps, PartsAreReadInAreaOrder)
{
    const WrapCase& c = GetParam();
    // The lap goes from 0 to 1 with the writer behind the reader, an ordinary wrap, so the parts
    // are read as a normal pass.
    Make({{0, c.startWp}, {1, c.nextWp}});
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->parts, c.parts);
}

// With the last slot 80 bytes below the area end, offset 0 reads 523920 up to that slot (240
// bytes); 400 reads the 320-byte tail, then 0 to 320; a reader left at the area end reads only 0
// to 160.
INSTANTIATE_TEST_SUITE_P(
    Producer, VdspWraps,
    testing::Values(Wrap("write_offset_0_leaves_the_last_section", 523920, 0, {{523920, 240}}),
                    Wrap("wrap_reads_to_the_end_then_from_the_start", 523920, 400, {{523920, 320}, {0, 320}}),
                    Wrap("reader_at_the_area_end_reads_only_from_the_start", kAreaEnd, 240, {{0, 160}})),
    zvtest::CaseName());

TEST_F(VdspProducer, AWriteOffsetBeyondTheAreaSkipsThePass)
{
    // The second poll's offset is 80 bytes past the area, so nothing is read and the reader stays
    // at 160. The third, at 400, reads 160 to 320, so sn 3 stays on the card.
    Make({{0, 160}, {0, kAreaEnd + 80}, {0, 400}});
    m_fake->Put(160, 1);
    m_fake->Put(240, 2);
    m_fake->Put(320, 3);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_TRUE(m_fake->parts.empty());
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->parts, (std::vector<Part>{{160, 160}}));
    EXPECT_EQ(RingSns(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(VdspProducer, LapAndSequenceReportsLeaveTheDataFlowing)
{
    // The lap jumps from 0 to 3 at the second poll and stays at 3 on the third, so the overwrite
    // is reported once. The second poll reads 0 to 80 (sn 1) and the third reads 80 to 240 (sn 5
    // and 6). Head sn 5 is not last tail 1 plus 1, so the sequence line prints this_wp 0xf0 (320 -
    // 80), last_rp 0x50 and the raw offset 0x140 as WWP.
    Make({{0, 0}, {3, 160}, {3, 320}});
    m_fake->Put(0, 1);
    m_fake->Put(80, 5);  // the firmware skipped numbers
    m_fake->Put(160, 6);
    m_fake->Put(240, 7);
    zvtools::SetLogLevel(zvtools::WARN);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m_collector->PollOnce(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_fake->parts, (std::vector<Part>{{0, 80}, {80, 160}}));
    EXPECT_NE(out.find(" [FAIL] vdsp_buffer_loop_check: overwrite 3 times. data lost."), std::string::npos) << out;
    EXPECT_EQ(out.find("overwrite", out.find("overwrite") + 1), std::string::npos) << "reported once: " << out;
    EXPECT_NE(out.find(" [FAIL] last_tail+1 != curr_head. 1(rp<wp) wp=0xf0 last_rp=0x50  this_wp=0xf0 head->sn=0x5 "
                       "tail->sn=0x6 check_sn_last_tail=0x1 RRP=0x3 WWP=0x140 "),
              std::string::npos)
        << out;
    // Neither report drops data: every section read stays in the ring, skipped numbers included.
    EXPECT_EQ(RingSns(), (std::vector<uint32_t>{1, 5, 6}));
}

TEST_F(VdspProducer, ARingThatCannotTakeAPartEndsTheRun)
{
    // The first poll sets the reader at 0. The second would put 0 to 320 into a 200-byte ring, so
    // PollOnce returns a negative code instead of 0.
    Make({{0, 0}, {0, 400}}, 200);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_collector->PollOnce(), -12) << "the 200-byte ring takes 200 of 320 bytes";
}

// ---- host times and records ------------------------------------------------------

class VdspRecords : public testing::Test {
protected:
    // The sync is set before ConsumerBegin. As the anchors below show, packed_time keeps seconds
    // in its high 16 bits and milliseconds in its low 16, and unit_host_ns is the host time of
    // that sync. gWriteJson is set so records reach BufferedTimelineRecords; TearDown clears it.
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        ASSERT_EQ(FirmwareData()->Init(*ProfilerApp()), 0);
        gWriteJson = true;
        core_time_sync_data_s sync{};
        sync.core[kCore].freq = 500000000;  // 2 ns per tick
        sync.core[kCore].packed_time = 10u << 16 | 500;
        sync.unit_host_ns[kCore - 24] = 5000000000ull;
        ASSERT_EQ(FirmwareData()->updateCoreTimeSyncData(sync, 0), 0);
        // 0x102 appears as die_index 258 in every record's head.
        m_collector = std::make_unique<VDSPTimeLine>(*ProfilerApp(), std::make_unique<FakeVdsp>(), 0, 0x102,
                                                     std::make_shared<CConditionVariable>(), kCore, 1000);
        m_collector->ConsumerBegin();
    }
    void TearDown() override
    {
        gWriteJson = false;
        FirmwareData()->DeInit();
    }
    std::vector<std::string> Records() { return BufferedTimelineRecords(); }
    // A section with every detail field set. word32 and word36 show up under different JSON names
    // by kind, and loop_index with total_msg_index appear in the cmcu kinds and, packed together,
    // in the opcode end.
    static s_profiler_vdsp_section Section(uint8_t kind, uint32_t sn, uint32_t counter, uint32_t packed = 0)
    {
        s_profiler_vdsp_section s{};
        s.kind = kind;
        s.sn = sn;
        s.counter = counter;
        s.packed_time = packed;
        s.pid = 42;
        s.data_id = 9;
        s.stream_id = 3;
        s.word32 = 11;
        s.word36 = 12;
        s.loop_index = 2;
        s.total_msg_index = 1;
        return s;
    }
    std::unique_ptr<VDSPTimeLine> m_collector;
};

// The first section anchors on the wall time (1.75 s after the sync), the
// next ones count ticks, also across the 32-bit wrap.
TEST_F(VdspRecords, MessageRecordsTimedFromTheAnchorAndTickDifferences)
{
    const std::string head = R"({"cat":"__checkpointtimelinedata","die_index":258,"core_id":)";
    ASSERT_EQ(m_collector->TakeSection(Section(4, 1, 0xFFFFFF00u, 12u << 16 | 250)), 0);
    ASSERT_EQ(m_collector->TakeSection(Section(5, 2, 0x100)), 0);
    ASSERT_EQ(m_collector->TakeSection(Section(8, 3, 0x200)), 0);
    ASSERT_EQ(m_collector->TakeSection(Section(9, 4, 0x200)), 0);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 4u);
    // The anchor is 12 s 250 ms against the sync's 10 s 500 ms: 1.75 s past 5 s. Counter 0x100
    // after 0xFFFFFF00 is 0x200 ticks across the wrap, 1024 ns at 2 ns a tick. The third section
    // adds 0x100 ticks (512 ns), and the fourth repeats the counter, so it keeps the same time.
    const uint64_t t0 = 5000000000ull + 1750000000ull, t1 = t0 + 0x200 * 2, t2 = t1 + 0x100 * 2;
    // Message records end a fixed 100000 ns after they begin.
    auto times = [](uint64_t t) {
        return "\"begin_ts\":" + std::to_string(t) + ",\"end_ts\":" + std::to_string(t + 100000);
    };
    const std::string detail89 =
        R"j(,"detail":{"data_id":9,"stream_id":3,"context_id":11,"msg_ringbuf_index":12,"loop_index":2,"total_msg_index":1}})j";
    const std::string want[] = {
        R"j("pid":42,"type":4,"sn":1,"name":"host2vdsp(9)",)j" + times(t0) +
            R"j(,"detail":{"data_id":9,"stream_id":3,"msg_ringbuf_index":11}})j",
        R"j("pid":42,"type":5,"sn":2,"name":"vdsp2host(9)",)j" + times(t1) +
            R"j(,"detail":{"data_id":9,"stream_id":3,"context_id":11,"msg_ringbuf_index":12}})j",
        R"j("pid":42,"type":8,"sn":3,"name":"vdsp2cmcu(9)",)j" + times(t2) + detail89,
        R"j("pid":42,"type":9,"sn":4,"name":"cmcu2vdsp(9)",)j" + times(t2) + detail89,
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recs[i].rfind(head, 0), 0u) << recs[i];
        EXPECT_NE(recs[i].find(want[i]), std::string::npos) << recs[i] << "\n" << want[i];
    }
}

TEST_F(VdspRecords, WrappedSecondsCount65535More)
{
    // Sync at 65534 s and section at 3 s: the wrapped seconds give 3 + 65535 - 65534 = 4 s past
    // the sync's 1000 s host time.
    core_time_sync_data_s sync{};
    sync.core[kCore].freq = 0;
    sync.core[kCore].packed_time = 65534u << 16;
    sync.unit_host_ns[kCore - 24] = 1000000000000ull;
    ASSERT_EQ(FirmwareData()->updateCoreTimeSyncData(sync, 0), 0);
    // ConsumerBegin follows the new sync here, as it does in SetUp.
    m_collector->ConsumerBegin();
    ASSERT_EQ(m_collector->TakeSection(Section(4, 1, 50, 3u << 16)), 0);
    ASSERT_EQ(m_collector->TakeSection(Section(4, 2, 5000)), 0);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 2u);
    const std::string t = R"("begin_ts":)" + std::to_string(1000000000000ull + 4000000000ull) + ",";
    EXPECT_NE(recs[0].find(t), std::string::npos) << recs[0];
    EXPECT_NE(recs[1].find(t), std::string::npos) << "frequency 0 adds nothing: " << recs[1];
}

TEST_F(VdspRecords, OpcodeSpansFromItsStartAndAnUnmatchedEndEmitsNothing)
{
    // The start anchors at 6.75 s, the same 1.75 s past the 5 s sync. The end's 500 ticks set
    // end_ts 1000 ns later, and loop_count packs total_msg_index above loop_index: 0x12345678 is
    // 305419896.
    s_profiler_vdsp_section start = Section(6, 1, 1000, 12u << 16 | 250);
    s_profiler_vdsp_section end = Section(7, 2, 1500);
    end.loop_index = 0x5678;
    end.total_msg_index = 0x1234;
    ASSERT_EQ(m_collector->TakeSection(start), 0);
    EXPECT_TRUE(Records().empty()) << "an opcode start emits nothing";
    ASSERT_EQ(m_collector->TakeSection(end), 0);
    // An end whose data_id matches no start returns -1 and adds no record.
    s_profiler_vdsp_section stray = Section(7, 3, 1600);
    stray.data_id = 10;
    EXPECT_EQ(m_collector->TakeSection(stray), -1);
    // Kind 0x20 gives the bare record checked below, with no times, name or detail.
    ASSERT_EQ(m_collector->TakeSection(Section(0x20, 4, 1700)), 0);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 2u);
    const uint64_t t0 = 6750000000ull;
    const std::string want =
        R"j("type":7,"sn":2,"name":"opcode(9)","begin_ts":)j" + std::to_string(t0) + R"j(,"end_ts":)j" +
        std::to_string(t0 + 1000) +
        R"j(,"detail":{"data_id":9,"stream_id":3,"context_id":11,"op_id":12,"loop_count":305419896}})j";
    EXPECT_NE(recs[0].find(want), std::string::npos) << recs[0];
    const std::string bare = R"j("pid":42,"type":32,"sn":4})j";
    EXPECT_NE(recs[1].find(bare), std::string::npos) << "other kinds: six members only: " << recs[1];
}

}  // namespace
