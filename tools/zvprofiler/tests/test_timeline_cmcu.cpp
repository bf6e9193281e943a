// The CMCU collector on a fake channel: the producer's spans over the card
// ring (first poll, one record, both wraps, the ring's end, lap and sequence
// reports, skipped and fatal passes), the host timestamps, and the records
// the consumer's workers emit for a model run.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_cmcu.h"
#include "timeline_test_records.h"
#include "zv_test_case.h"
#include "zvtools_log.h"

namespace {

// Record size of one CMCU section on the card. The first producer test reads exactly one record in
// a 220-byte span, and the wrap cases step through slots 220 bytes apart.
constexpr uint32_t kRec = ZVTOOLS_CMCU_RECORD_BYTES;
// End of the card ring. The wrap cases take 524260 as this offset: 523820 plus the 440 bytes read
// before the read position restarts at 0.
constexpr uint32_t kRingEnd = ZVTOOLS_CMCU_RING_BYTES;

// One read the collector asked the card for, as a card offset and a byte length. operator== and
// PrintTo let gtest compare whole vectors of spans and print the difference.
struct Span {
    unsigned long long offset;
    unsigned length;
    bool operator==(const Span& o) const { return offset == o.offset && length == o.length; }
};
void PrintTo(const Span& s, std::ostream* os) { *os << "(" << s.offset << ", " << s.length << ")"; }

// The card side: pointer-table entries served one per table read (the last
// one repeats), the ring's bytes, and every span read and switch asked for.
class FakeChannel : public CCheckpointChannel {
public:
    // One pointer-table answer: the lap count, the write offset, and fail, which makes that table
    // read return false instead of filling the buffer.
    struct Entry {
        uint64_t lap, wp;
        bool fail = false;
    };
    // Each table read takes the front entry but pops it only while others remain, so the last
    // entry answers every later read.
    std::deque<Entry> tables;
    // The card ring, zero-filled to kRingEnd bytes. Put plants records in it and kind-4 reads copy
    // from it.
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRingEnd, 0);
    std::vector<Span> spans;
    std::vector<unsigned> switches;

    // Writes a zeroed section that carries only the given kind and sequence number at offset.
    // Other fields stay 0, so timestamps and payloads play no part in the producer tests.
    void Put(uint32_t offset, uint32_t sn, uint8_t kind = 0x74)
    {
        s_profiler_cmcu_section s;
        std::memset(&s, 0, sizeof s);
        s.kind = kind;
        s.sn = sn;
        std::memcpy(ring.data() + offset, &s, sizeof s);
    }
    // Kinds 0 and 1 are logged as switches, kind 2 serves the pointer table and kind 4 reads the
    // ring. Any other kind fails. Every call must address core 28.
    bool Control(void* buf, unsigned len, unsigned kind, unsigned core, unsigned long long addr) override
    {
        EXPECT_EQ(core, 28u);
        if (kind == 0 || kind == 1) {
            switches.push_back(kind);
            return true;
        }
        if (kind == 2) {
            // The entry is copied before the pop, so the repeated last entry stays readable.
            Entry e = tables.front();
            if (tables.size() > 1) tables.pop_front();
            if (e.fail) return false;
            const uint64_t words[2] = {e.lap, e.wp};
            // The two words land at byte 16 * 28 = 448, the 16-byte slot for core 28. The lap word
            // comes before the write offset.
            std::memcpy(static_cast<uint8_t*>(buf) + 16 * 28, words, sizeof words);
            return true;
        }
        if (kind == 4) {
            spans.push_back({addr, len});
            // An out-of-range span is still logged, so the tests can see it, but it leaves the
            // buffer untouched.
            if (addr + len <= ring.size()) std::memcpy(buf, ring.data() + addr, len);
            return true;
        }
        return false;
    }
};

class CmcuProducer : public testing::Test {
protected:
    void SetUp() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
    // Resetting to LOG_OFF undoes the WARN level that one test raises, so later tests stay quiet.
    void TearDown() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }

    // A collector over the fake with the pointer-table entries given.
    void Make(std::vector<FakeChannel::Entry> entries, unsigned long ringBytes = 1000000)
    {
        auto fake = std::make_unique<FakeChannel>();
        // The raw pointer stays valid only while m_collector, which takes ownership of the fake,
        // is alive.
        m_fake = fake.get();
        m_fake->tables.assign(entries.begin(), entries.end());
        m_signal = std::make_shared<CConditionVariable>();
        m_collector = std::make_unique<CMCUTimeLine>(*ProfilerApp(), std::move(fake), 0, 0x100, m_signal, ringBytes);
    }
    std::vector<uint32_t> RingSns()
    {
        // Drains the host ring one record at a time until a short read. The ring is consumed, so a
        // second call returns only records added since.
        std::vector<uint32_t> sns;
        s_profiler_cmcu_section s;
        while (m_collector->Ring().read(&s, kRec) == kRec) sns.push_back(s.sn);
        return sns;
    }

    FakeChannel* m_fake = nullptr;
    std::shared_ptr<CConditionVariable> m_signal;
    std::unique_ptr<CMCUTimeLine> m_collector;
};

TEST_F(CmcuProducer, FirstPollStartsAtTheWriteOffsetAndTheNewestRecordStaysOnTheCard)
{
    // The first poll only learns the write offset 8800. The second sees 9240 = 8800 + 2 * 220 but
    // reads up to 9020, holding back record 8 in the newest slot. The third sees the same offset
    // and reads nothing.
    Make({{0, 8800}, {0, 9240}, {0, 9240}});
    m_fake->Put(8800, 7);
    m_fake->Put(9020, 8);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_TRUE(m_fake->spans.empty()) << "records on the card before the start are not read";
    // A zero timeout returning 0 shows the signal was already raised by the first poll.
    EXPECT_EQ(m_signal->wait(0), 0) << "the first poll releases the starter";
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->spans, (std::vector<Span>{{8800, 220}}));
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->spans.size(), 1u) << "no new record, nothing read";
    EXPECT_EQ(RingSns(), (std::vector<uint32_t>{7}));
}

TEST_F(CmcuProducer, ACollectorWhoseStarterGaveUpStopsAtItsFirstPoll)
{
    Make({{0, 8800}});
    // The zero-timeout wait runs out before any poll, which this test treats as the starter giving
    // up. The next poll then returns 1 without reading the card.
    EXPECT_EQ(m_signal->wait(0), -1) << "no first poll yet";
    EXPECT_EQ(m_collector->PollOnce(), 1);
    EXPECT_TRUE(m_fake->spans.empty());
}

struct WrapCase : zvtest::NamedCase<WrapCase> {
    // startWp answers the first table read at lap 0 and nextWp the second at lap 1. spans are the
    // reads expected in order.
    uint64_t startWp, nextWp;
    std::vector<Span> spans;
};
class CmcuWraps : public CmcuProducer, public testing::WithParamInterface<WrapCase> {};

// Records numbered by slot in the order the firmware wrote them: the ring
// receives the spans' records in that order.
TEST_P(CmcuWraps, SpansAreReadInRingOrder)
{
    const WrapCase& c = GetParam();
    Make({{0, c.startWp}, {1, c.nextWp}});
    uint32_t sn = 100;
    // Plants ascending sequence numbers from 100 in every record slot of the expected spans, in
    // span order. The host ring must then hold 100, 101, ... with no gap or reordering.
    for (const Span& s : c.spans)
        for (uint32_t o = 0; o < s.length; o += kRec) m_fake->Put(static_cast<uint32_t>(s.offset) + o, sn++);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->spans, c.spans);
    std::vector<uint32_t> want;
    for (uint32_t i = 100; i < sn; ++i) want.push_back(i);
    EXPECT_EQ(RingSns(), want);
}

WrapCase Wrap(const char* name, uint64_t start, uint64_t next, std::vector<Span> spans)
{
    WrapCase c;
    c.name = name;
    c.startWp = start;
    c.nextWp = next;
    c.spans = std::move(spans);
    return c;
}

// Traced cases. A write offset of 0 after 523600 reads 523600..524040, since the newest record
// sits in the ring's last slot. Start 523820 with next offset 1100 reads to the end (440) and then
// 0..880, holding back 880..1100. Start at the ring end with next offset 660 reads only 0..440.
INSTANTIATE_TEST_SUITE_P(
    Producer, CmcuWraps,
    testing::Values(Wrap("write_offset_0_leaves_the_last_slot", 523600, 0, {{523600, 440}}),
                    Wrap("wrap_reads_to_the_end_then_from_the_start", 523820, 1100, {{523820, 440}, {0, 880}}),
                    Wrap("reader_at_the_ring_end_reads_only_from_the_start", 524260, 660, {{0, 440}})),
    zvtest::CaseName());

TEST_F(CmcuProducer, LapAndSequenceReportsLeaveTheDataFlowing)
{
    // Lap goes from 0 to 3 at the second poll, which reads record 1 at 0..220 (0xdc). At the third
    // poll the lap is still 3 and the offset is 880 (0x370), so it reads 220..660 (0x294) with
    // records 5 and 6.
    Make({{0, 0}, {3, 440}, {3, 880}});
    m_fake->Put(0, 1);
    m_fake->Put(220, 5);  // the firmware skipped numbers
    m_fake->Put(440, 6);
    m_fake->Put(660, 7);
    // WARN lets the overwrite and sequence reports reach the captured stdout. TearDown turns
    // logging off again.
    zvtools::SetLogLevel(zvtools::WARN);
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_fake->spans, (std::vector<Span>{{0, 220}, {220, 440}}));
    EXPECT_NE(out.find("[FAIL] cmcu_buffer_loop_check: overwrite 3 times. wp=0xdc rp=0x0. data lost."),
              std::string::npos)
        << out;
    // The lap stays 3 at the third poll, and no second overwrite report appears.
    EXPECT_EQ(out.find("overwrite", out.find("overwrite") + 1), std::string::npos) << "reported once: " << out;
    EXPECT_NE(out.find("[FAIL] last_tail+1 != curr_head. 1(rp<wp) wp=0x294 last_rp=0xdc  this_wp=0x294 head->sn=0x5 "
                       "tail->sn=0x6 check_sn_last_tail=0x1 RRP=0x3 WWP=0x370 "),
              std::string::npos)
        << out;
    EXPECT_EQ(RingSns(), (std::vector<uint32_t>{1, 5, 6})) << "reports only: the records still go on";
}

TEST_F(CmcuProducer, AFailedTableReadSkipsThePassAndAFullRingEndsTheRun)
{
    FakeChannel::Entry failed{0, 0, true};
    // Poll 1 starts at 0. Poll 2 hits the failed read and reads nothing. Poll 3 sees 660 and reads
    // 0..440. Poll 4 sees 1320 and wants 440..1100, but the 500-byte host ring already holds 440
    // bytes, so only 60 are free and the poll returns -2.
    Make({{0, 0}, failed, {0, 660}, {0, 1320}}, 500);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_TRUE(m_fake->spans.empty()) << "a failed read is no write offset 0";
    ASSERT_EQ(m_collector->PollOnce(), 0);
    EXPECT_EQ(m_fake->spans, (std::vector<Span>{{0, 440}}));
    EXPECT_EQ(m_collector->PollOnce(), -2) << "the 500-byte ring takes 60 of the next 660 bytes";
}

// ---- host timestamps ------------------------------------------------------------

core_time_sync_data_s Sync(uint32_t packed, uint32_t counter, uint32_t freq, uint64_t unitHost)
{
    // Fills only core 28's sync slot and host anchor slot 4. The tests show the packed time as
    // seconds in the upper 16 bits and milliseconds in the lower 16: from 10 s 500 ms to 12 s 250
    // ms is 1.75 s.
    core_time_sync_data_s s;
    std::memset(&s, 0, sizeof s);
    s.core[28].packed_time = packed;
    s.core[28].counter = counter;
    s.core[28].freq = freq;
    s.unit_host_ns[4] = unitHost;
    return s;
}

CProfilerCmcuSectionWrapper Record(uint32_t packed, uint32_t counter, uint32_t after, unsigned position = 3)
{
    s_profiler_cmcu_section s;
    std::memset(&s, 0, sizeof s);
    s.packed_time = packed;
    s.counter = counter;
    s.counter_after = after;
    return CProfilerCmcuSectionWrapper(s, position, 0x100, 28);
}

TEST(CmcuTimestamps, TheFirstRecordAnchorsOnTheSyncAndTheNextCountCycles)
{
    core_time_sync_data_s sync = Sync(10u << 16 | 500, 1000, 500000000, 5000000000ull);  // 2 ns per cycle
    CProfilerCmcuSectionWrapper::init_timestamp(sync, 3);
    CProfilerCmcuSectionWrapper a = Record(12u << 16 | 250, 4000, 4100);
    // 1.75 s after the sync; the checkpoint's own cycles past the sync counter.
    EXPECT_EQ(a.setRealTimestamp(sync), 5000000000ull + 1750000000ull);
    // 6.75e9 plus (4100 - 1000) cycles at 2 ns each = 6200 ns past the anchored time.
    EXPECT_EQ(a.getRealTimestampAferCheckpoint(), 6750000000ull + (4100 - 1000) * 2);
    // The counter wraps at 32 bits: 0xFFFFFF00 -> 0x100 is 0x200 cycles.
    CProfilerCmcuSectionWrapper b = Record(0, 0xFFFFFF00u, 0);
    b.setRealTimestamp(sync);
    // From 0xFFFFFF00 to 0x100 modulo 2^32 is 0x200 cycles, so 1024 ns. The counter_after of 0x180
    // makes 0x280 cycles, so 1280 ns.
    CProfilerCmcuSectionWrapper c = Record(0, 0x100, 0x180);
    EXPECT_EQ(c.setRealTimestamp(sync), b.getRealTimestamp() + 0x200 * 2);
    EXPECT_EQ(c.getRealTimestampAferCheckpoint(), b.getRealTimestamp() + 0x280 * 2);
    EXPECT_EQ(b.getRealTimestampAferCheckpoint(), a.getRealTimestamp())
        << "counter after 0: the previous record's time";
}

TEST(CmcuTimestamps, SecondsThatWrappedCountAs65535MoreAndFrequencyZeroAddsNothing)
{
    // The anchor is at second 65534. A record at second 3 counts 3 + 65535 - 65534 = 4 s.
    // Frequency 0 makes any counter change add 0 ns.
    core_time_sync_data_s sync = Sync(65534u << 16, 0, 0, 1000000000000ull);
    CProfilerCmcuSectionWrapper::init_timestamp(sync, 4);
    CProfilerCmcuSectionWrapper a = Record(3u << 16, 50, 80, 4);
    EXPECT_EQ(a.setRealTimestamp(sync), 1000000000000ull + 4000000000ull);
    CProfilerCmcuSectionWrapper b = Record(0, 5000, 6000, 4);
    EXPECT_EQ(b.setRealTimestamp(sync), a.getRealTimestamp());
    CProfilerCmcuSectionWrapper::init_timestamp(sync, 4);
    CProfilerCmcuSectionWrapper again = Record(65534u << 16 | 1, 0, 0, 4);
    // Re-anchoring with init_timestamp restarts the count, so one millisecond past the sync's own
    // time gives just 1e6 ns.
    EXPECT_EQ(again.setRealTimestamp(sync), 1000000000000ull + 1000000ull) << "re-anchored after init_timestamp";
}

// ---- records ------------------------------------------------------------------------

s_profiler_cmcu_section Section(uint8_t kind, uint32_t sn, uint32_t counter, uint32_t after)
{
    // Every section shares pid 42, which shows up as the pid of each emitted record.
    s_profiler_cmcu_section s;
    std::memset(&s, 0, sizeof s);
    s.kind = kind;
    s.sn = sn;
    s.counter = counter;
    s.counter_after = after;
    s.pid = 42;
    return s;
}

class CmcuRecords : public testing::Test {
protected:
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        ASSERT_EQ(FirmwareData()->Init(*ProfilerApp()), 0);
        gWriteJson = true;
        // At 1 GHz one cycle is 1 ns, so every counter value reads directly as nanoseconds past
        // host time 1e12.
        core_time_sync_data_s sync = Sync(0, 0, 1000000000, 1000000000000ull);
        ASSERT_EQ(FirmwareData()->updateCoreTimeSyncData(sync, 0), 0);
        // The opcode map is static and must be filled before records name their opcodes. The
        // collector's die 0x102 appears as die_index 258, and ConsumerBegin must run before
        // TakeRecord.
        CMCUTimeLine::SetOpcodeMap();
        m_collector = std::make_unique<CMCUTimeLine>(*ProfilerApp(), std::make_unique<FakeChannel>(), 0, 0x102,
                                                     std::make_shared<CConditionVariable>(), 1000);
        m_collector->ConsumerBegin();
    }
    void TearDown() override
    {
        // gWriteJson and FirmwareData are global. Both are reset so each test starts from its own
        // SetUp.
        gWriteJson = false;
        FirmwareData()->DeInit();
    }
    std::vector<std::string> Records() { return BufferedTimelineRecords(); }
    std::unique_ptr<CMCUTimeLine> m_collector;
};

// Model start, layer start, opcode record, layer end, model end at 1 GHz,
// anchored at host time 1e12: one model record, one layer record with the
// opcode's operations, three duty records, members in order.
TEST_F(CmcuRecords, AModelRunGivesModelLayerAndDutyRecords)
{
    s_profiler_cmcu_section ms = Section(0x70, 1, 1000, 1100);
    ms.model.model_name = 7;
    const uint32_t id[4] = {1, 2, 3, 0xabcdef};
    std::memcpy(ms.model.model_id, id, sizeof id);
    ms.model.layer_count = 1;
    ms.model.batch_size = 2;
    ms.model.req_src = 5;
    ms.model.vdsp_total_msg_index = 3;
    // The name field is filled with no terminating zero, and the model record carries 164 of its
    // characters.
    std::memset(ms.model.name_text, 'm', sizeof ms.model.name_text);  // no terminating zero
    s_profiler_cmcu_section ls = Section(0x72, 2, 2000, 2100);
    ls.layer.model_name = 7;
    std::memcpy(ls.layer.model_id, id, sizeof id);
    ls.layer.real_layer_id = 3;
    ls.layer.pipeline_id = 4;
    ls.layer.group_id = 5;
    ls.layer.group_flag = 1;
    ls.layer.batch_id = 6;
    s_profiler_cmcu_section op = Section(0x77, 3, 3000, 3100);
    op.op.cycles = 50;
    // Twelve bytes give only four opcode entries: 30, 20, 99 and 5. Bytes 1 to 8 after 30 get no
    // entry of their own. Codes missing from the map print as unknown with two decimal digits.
    const uint8_t codes[] = {30, 1, 2, 3, 4, 5, 6, 7, 8, 20, 99, 5};
    std::memcpy(op.op.bytes, codes, sizeof codes);
    op.op.count = sizeof codes;
    s_profiler_cmcu_section le = Section(0x73, 4, 4000, 4100);
    le.layer.real_layer_id = 3;
    s_profiler_cmcu_section me = Section(0x71, 5, 5000, 5100);
    me.model.model_name = 8;
    // A sixth, plain record follows the model end. TakeRecord must return 0 for each section.
    for (const s_profiler_cmcu_section& s : {ms, ls, op, le, me, Section(0x74, 6, 6000, 0)})
        ASSERT_EQ(m_collector->TakeRecord(s), 0);

    // Traced times: the model spans from the start record's after-checkpoint (1100) to 4000. The
    // layer begins at its own after-checkpoint (2100) and ends at 3000 - 1150 = 1850. The model
    // name in "model-ping(8)" comes from the end record, while the detail keeps the start's 7.
    const std::string text(164, 'm');
    // The opcode record costs 50 ns of cycles + (layer end's checkpoint - its own time) = 1,150 ns.
    const std::vector<std::string> want = {
        "{\"name\":\"model-ping(8)\",\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001100,"
        "\"end_ts\":1000000004000,\"die_index\":258,\"core_id\":0,\"pid\":42,\"type\":113,\"sn\":1,\"detail\":{"
        "\"model_id\":\"00000001000000020000000300abcdef\",\"model_name\":7,\"layer_count\":1,\"batch_size\":2,"
        "\"req_int_src\":\"src_vdsp3\",\"vdsp_total_msg_index\":3,\"model_name_str\":\"" +
            text + "\"}}",
        "{\"begin_ts\":1000000002100,\"end_ts\":1000000001850,\"cat\":\"__checkpointtimelinedata\","
        "\"name\":\"layer-ping(3)\",\"die_index\":258,\"core_id\":0,\"pid\":42,\"type\":115,\"sn\":2,\"detail\":{"
        "\"model_id\":\"00000001000000020000000300abcdef\",\"model_name\":7,\"real_layer_id\":3,\"opcode\":["
        "{\"poll(30)\":\"\"},{\"send_message(20)\":\"\"},{\"unknown(99)\":\"\"},{\"unknown(05)\":\"\"}],"
        "\"pipeline_id\":4,\"group_id\":5,\"group_flag\":1,\"batch_id\":6}}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000000000,\"end_ts\":1000000001100,\"die_index\":258,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(model-ping)\",\"type\":117,\"sn\":2}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001000,\"end_ts\":1000000002100,\"die_index\":258,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(layer-ping)\",\"type\":118,\"sn\":3}",
        "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":1000000001850,\"end_ts\":1000000004100,\"die_index\":258,"
        "\"core_id\":0,\"pid\":42,\"name\":\"duty(layer-ping)\",\"type\":118,\"sn\":5}",
    };
    EXPECT_EQ(Records(), want);
}

TEST_F(CmcuRecords, PongRunsGroupApartAndAGapEndsTheConsumer)
{
    // A bare pong run: one model record whose begin is the end record's checkpoint.
    ASSERT_EQ(m_collector->TakeRecord(Section(0xF0, 0xFFFFFFFFu, 1000, 0)), 0);
    // 0xFFFFFFFF followed by 0 counts as consecutive because sequence numbers wrap. The model
    // record prints the start's number as the signed -1.
    ASSERT_EQ(m_collector->TakeRecord(Section(0xF1, 0, 2000, 2500)), 0) << "sequence numbers wrap at 32 bits";
    const std::vector<std::string> got = Records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("\"name\":\"model-pong(0)\""), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\"begin_ts\":1000000001500,\"end_ts\":1000000001000"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\"type\":241,\"sn\":-1"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("\"name\":\"duty(model-pong)\",\"type\":245,\"sn\":0"), std::string::npos) << got[1];
    // After sn 0 the expected next number is 1. A jump to 2 is a gap, so TakeRecord returns -3.
    EXPECT_EQ(m_collector->TakeRecord(Section(0xF0, 2, 3000, 0)), -3);
}

TEST(CmcuNames, RequestSourcesAndOpcodes)
{
    // Source 0 has no name, 1 is the host, and 2 to 5 map to vdsp0 to vdsp3. Opcodes print as
    // two-digit decimal inside the parentheses.
    EXPECT_EQ(CMCUTimeLine::GetReqSrc(0), "");
    EXPECT_EQ(CMCUTimeLine::GetReqSrc(1), "src_host");
    EXPECT_EQ(CMCUTimeLine::GetReqSrc(2), "src_vdsp0");
    EXPECT_EQ(CMCUTimeLine::GetReqSrc(5), "src_vdsp3");
    CMCUTimeLine::SetOpcodeMap();
    EXPECT_EQ(CMCUTimeLine::opcodeMap.size(), 17u);
    EXPECT_EQ(CMCUTimeLine::GetOpcodeStr(61), "suggest_jump_to_handle_another_picture(61)");
    EXPECT_EQ(CMCUTimeLine::GetOpcodeStr(0), "configure_csr(00)");
}

}  // namespace
