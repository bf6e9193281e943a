// The PCIe collector on a fake host channel: polls into the rings (count at
// byte 4, whole records only, an oversized count, a full ring, only the head
// cleared), the message, application and DMA records, the DMA finish time
// across a tick wrap, and the 1 ms bandwidth windows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_pcie.h"
#include "timeline_test_records.h"
#include "zv_test_case.h"
#include "zvtools_log.h"

namespace {

// Poll buffers are this length plus a per-kind extra: 128 for DMA, 136 for messages and 488 for
// application records. The first 8 bytes are the head.
constexpr unsigned long kPollBase = 4096;

// The driver's side of the host queues: each poll answers the next payload
// given for its kind (a count and bytes), or nothing.
class FakeHost : public CCheckpointChannel {
public:
    // count is written at byte 4 of the buffer and bytes from byte 8. The two are independent, so
    // a count can claim more than the bytes supplied.
    struct Answer {
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    // Queues indexed by poll kind. lengths logs every buffer length polled, and poisonChecked
    // turns false if a poll found the marker byte cleared.
    std::vector<Answer> answers[10];
    std::vector<unsigned> lengths;
    bool poisonChecked = true;

    bool Control(void* buf, unsigned len, unsigned kind, unsigned core, unsigned long long addr) override
    {
        EXPECT_EQ(core, 29u);
        EXPECT_EQ(addr, 0u);
        // Kinds 0 and 1 succeed without touching the buffer or being logged.
        if (kind <= 1) return true;
        lengths.push_back(len);
        uint8_t* out = static_cast<uint8_t*>(buf);
        // The previous poll left this byte: a collector that clears more
        // than the head would have zeroed it.
        if (m_poisoned && out[len - 1] != 0xA5) poisonChecked = false;
        // Re-marks the buffer's last byte each poll, so the next poll can see whether the
        // collector cleared it.
        out[len - 1] = 0xA5;
        m_poisoned = true;
        std::vector<Answer>& queue = answers[kind];
        uint32_t count = 0;
        if (!queue.empty()) {
            count = queue.front().count;
            if (!queue.front().bytes.empty())
                std::memcpy(out + 8, queue.front().bytes.data(), queue.front().bytes.size());
            queue.erase(queue.begin());
        }
        // The count is written last, so an empty queue still reports 0 records.
        std::memcpy(out + 4, &count, 4);
        return true;
    }

private:
    bool m_poisoned = false;
};

// Copies the records' raw bytes. An empty list skips the memcpy and gives an empty vector.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& records)
{
    std::vector<uint8_t> out(records.size() * sizeof(T));
    if (!records.empty()) std::memcpy(out.data(), records.data(), out.size());
    return out;
}

// The defaults are core bit 1 and command CMD_RUN_MODEL. A message record is 64 bytes, as the poll
// counts below assume.
s_profiler_msg_checkpoint Msg(uint32_t die, uint64_t send, uint64_t recv, uint32_t bits = 1, uint32_t cmd = 0x40185602)
{
    s_profiler_msg_checkpoint m{};
    m.pid = 42;
    m.dev_id = 1;
    m.die_id = 2;
    m.die_index = die;
    m.send_ns = send;
    m.recv_ns = recv;
    m.core_bits = bits;
    m.cmd = cmd;
    return m;
}

class PcieTimeline : public testing::Test {
protected:
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        ASSERT_EQ(FirmwareData()->Init(*ProfilerApp()), 0);
        gWriteJson = true;
        // The die sets are static. DMA records are kept for dies 0x100 and 2, messages and
        // application records only for 0x100. TearDown clears them for other tests.
        PCIETimeLine::dma_dieset = {0x100, 2};
        PCIETimeLine::msg_dieset = {0x100};
        PCIETimeLine::app_dieset = {0x100};
        auto fake = std::make_unique<FakeHost>();
        m_fake = fake.get();
        m_collector = std::make_unique<PCIETimeLine>(*ProfilerApp(), std::move(fake),
                                                     std::make_shared<CConditionVariable>(), 1000, kPollBase);
    }
    void TearDown() override
    {
        gWriteJson = false;
        FirmwareData()->DeInit();
        PCIETimeLine::dma_dieset.clear();
        PCIETimeLine::msg_dieset.clear();
        PCIETimeLine::app_dieset.clear();
    }
    std::vector<std::string> Records() { return BufferedTimelineRecords(); }
    FakeHost* m_fake = nullptr;
    std::unique_ptr<PCIETimeLine> m_collector;
};

// ---- polls ------------------------------------------------------------------------------

TEST_F(PcieTimeline, PollsMoveWholeRecordsAndClearOnlyTheHead)
{
    const std::vector<s_profiler_msg_checkpoint> three = {Msg(1, 1, 2), Msg(2, 3, 4), Msg(3, 5, 6)};
    // Poll 1 moves 3 records (192 bytes). Poll 2's count of 138 covers 2 whole records (128) and
    // drops 10 bytes. Poll 3's count of kPollBase + 129 exceeds the kPollBase + 128 bytes past the
    // head, so it moves nothing. Poll 4 finds 320 bytes used and 680 free, enough for 10 of the 12
    // records.
    m_fake->answers[7].push_back({3 * 64, Bytes(three)});
    // A count that is no multiple of the record: the partial tail is dropped.
    m_fake->answers[7].push_back(
        {2 * 64 + 10, Bytes(std::vector<s_profiler_msg_checkpoint>{Msg(4, 7, 8), Msg(5, 9, 10)})});
    // A count beyond the buffer: the poll is skipped.
    m_fake->answers[7].push_back({static_cast<uint32_t>(kPollBase + 136 - 7), {}});
    // More than the 1000-byte ring can take (15 records = 960 bytes): only
    // whole records enter, the rest is dropped.
    std::vector<s_profiler_msg_checkpoint> many;
    for (uint32_t i = 0; i < 12; ++i) many.push_back(Msg(10 + i, 1, 1));
    m_fake->answers[7].push_back({12 * 64, Bytes(many)});

    EXPECT_EQ(m_collector->PollOnce(PCIETimeLine::kMsg), 192u);
    EXPECT_EQ(m_collector->PollOnce(PCIETimeLine::kMsg), 128u);
    EXPECT_EQ(m_collector->PollOnce(PCIETimeLine::kMsg), 0u);
    EXPECT_EQ(m_collector->PollOnce(PCIETimeLine::kMsg), 640u) << "5 + 10 records fill 960 of the 1000 bytes";
    EXPECT_EQ(m_collector->PollOnce(PCIETimeLine::kMsg), 0u) << "an empty queue";
    std::vector<uint32_t> dies;
    // Reads back die indexes 1 to 5, then 10 to 19. Records 20 and 21 never entered the ring.
    s_profiler_msg_checkpoint m;
    while (m_collector->Ring(PCIETimeLine::kMsg).read(&m, sizeof m) == sizeof m) dies.push_back(m.die_index);
    EXPECT_EQ(dies, (std::vector<uint32_t>{1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(m_fake->lengths, (std::vector<unsigned>(5, kPollBase + 136)));
    EXPECT_TRUE(m_fake->poisonChecked) << "only the 8-byte head is cleared before a poll";
}

TEST_F(PcieTimeline, EachSourcePollsItsOwnKindWithItsOwnBufferLength)
{
    m_collector->PollOnce(PCIETimeLine::kDma);
    m_collector->PollOnce(PCIETimeLine::kMsg);
    m_collector->PollOnce(PCIETimeLine::kApp);
    // DMA, message and application polls use buffer lengths of kPollBase plus 128, 136 and 488.
    EXPECT_EQ(m_fake->lengths, (std::vector<unsigned>{kPollBase + 128, kPollBase + 136, kPollBase + 488}));
}

// ---- message and application records ----------------------------------------------------

struct CoreBitsCase : zvtest::NamedCase<CoreBitsCase> {
    uint32_t bits;
    unsigned core;
};
CoreBitsCase Bits(const char* name, uint32_t bits, unsigned core)
{
    CoreBitsCase c;
    c.name = name;
    c.bits = bits;
    c.core = core;
    return c;
}
class PcieCoreBits : public testing::TestWithParam<CoreBitsCase> {};
TEST_P(PcieCoreBits, FirstMatchingBitNamesTheCore)
{
    // Bit 0 names core 28 and bits 8 to 11 name cores 24 to 27. The lowest matching bit wins, so
    // 0x101 gives 28 and 0xE00 gives 25. No matching bit gives 0.
    EXPECT_EQ(PCIETimeLine::MsgCoreIndex(GetParam().bits), GetParam().core);
}
INSTANTIATE_TEST_SUITE_P(Messages, PcieCoreBits,
                         testing::Values(Bits("cmcu_wins_over_vdsp0", 0x101, 28), Bits("vdsp0", 0x100, 24),
                                         Bits("vdsp1", 0x200, 25), Bits("vdsp2", 0x400, 26), Bits("vdsp3", 0x800, 27),
                                         Bits("vdsp1_before_vdsp2_and_3", 0xE00, 25), Bits("no_bit", 0x1000, 0)),
                         zvtest::CaseName());

TEST(PcieCommandTexts, KnownCodesByNameOthersInDecimal)
{
    // Codes 0x40185602 to 0x40185607 have names. Anything else prints in decimal, including
    // 0x40185608 as 1075336712.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x40185602, "CMD_RUN_MODEL"},
        {0x40185603, "CMD_RUN_STREAM"},
        {0x40185604, "CMD_LOAD_MODEL"},
        {0x40185605, "CMD_DESTROY_MODEL"},
        {0x40185606, "CMD_LOAD_VDSP_OPERATOR"},
        {0x40185607, "CMD_LOAD_ODSP_OPERATOR"},
        {0x40185608, "1075336712"},
        {0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(PCIETimeLine::MsgCmdString(c.first), c.second) << c.first;
}

TEST_F(PcieTimeline, MessageRecordsInOrderAndAZeroTimeSpendsItsSequenceNumber)
{
    // Each call advances sn, even when it returns -1 for a zero send or receive time. Four calls
    // leave sn at 4, and the second stored record carries sn 3.
    unsigned sn = 0;
    EXPECT_EQ(m_collector->profiler_worker_msg(Msg(0x100, 1000, 2000, 0x101, 0x40185604), sn), 0);
    EXPECT_EQ(m_collector->profiler_worker_msg(Msg(0x100, 3000, 0), sn), -1);
    EXPECT_EQ(m_collector->profiler_worker_msg(Msg(0x100, 0, 4000), sn), -1);
    EXPECT_EQ(m_collector->profiler_worker_msg(Msg(0x100, 5000, 6000, 0x200, 0x40185608), sn), 0);
    EXPECT_EQ(sn, 4u);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0],
              R"({"name":"pcie_msg","cat":"__checkpointtimelinedata","begin_ts":1000,"end_ts":2000,"die_index":256,)"
              R"("dev_id":1,"die_id":2,"type":17,"sn":0,"pid":42,"core_id":0,"detail":{"time1_of_host_send_msg":1000,)"
              R"("time2_of_fw_recv_msg":2000,"msg_cmd":1075336708,"msg_cmd_string":"CMD_LOAD_MODEL"}})");
    EXPECT_NE(recs[1].find(R"("sn":3,)"), std::string::npos) << recs[1];
    EXPECT_NE(recs[1].find(R"("msg_cmd_string":"1075336712")"), std::string::npos) << recs[1];
}

TEST_F(PcieTimeline, ApplicationRecordSpansOneMillisecondAndCarriesItsPayloadTwice)
{
    s_profiler_app_checkpoint a{};
    // The 64-bit pid prints in full as 4294967303, and the record ends 1 ms (1e6 ns) after
    // time_ns.
    a.pid = 0x100000007ull;
    a.tid = 8;
    a.ns = 9;
    a.level = 3;
    a.time_ns = 5000000000ull;
    a.sn = 77;
    a.die_index = 0x100;
    a.file_node_id = 4;
    a.subtype = 2;
    a.json_str_len = 300;                           // as the driver declared it
    std::memset(a.payload, 'x', sizeof a.payload);  // no zero byte
    EXPECT_EQ(m_collector->profiler_worker_app(a), 0);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    std::string words;
    for (int i = 0; i < 64; ++i) words += (i == 0 ? "" : ",") + std::to_string(0x78787878u);
    // json_str carries 256 characters although 300 were declared and no zero byte exists.
    // data_array reads the payload as 64 words, each four 'x' bytes, 0x78787878.
    EXPECT_EQ(recs[0], R"({"name":"pcie_app","cat":"__checkpointtimelinedata","begin_ts":5000000000,)"
                       R"("end_ts":5001000000,"die_index":256,"type":22,"subtype":2,"sn":77,"pid":4294967303,)"
                       R"("ns":9,"tid":8,"level":3,"file_node_id":4,"detail":{"json_str_len":300,"json_str":")" +
                           std::string(256, 'x') + R"(","data_array":[)" + words + "]}}");
}

// ---- DMA records and bandwidth ----------------------------------------------------------

struct FinishCase : zvtest::NamedCase<FinishCase> {
    // Finish time is trigger_ns plus the tick difference times 1e9 / freq nanoseconds. added is
    // that increment.
    uint32_t start, end, freq;
    uint64_t added;
};
FinishCase Finish(const char* name, uint32_t start, uint32_t end, uint32_t freq, uint64_t added)
{
    FinishCase c;
    c.name = name;
    c.start = start;
    c.end = end;
    c.freq = freq;
    c.added = added;
    return c;
}
class PcieDmaFinish : public testing::TestWithParam<FinishCase> {};
TEST_P(PcieDmaFinish, TriggerTimePlusTheTicksAtTheirFrequency)
{
    const FinishCase& c = GetParam();
    s_profiler_dma_checkpoint d{};
    d.trigger_ns = 1000000;
    d.tick_start = c.start;
    d.tick_end = c.end;
    EXPECT_EQ(PCIETimeLine::DmaFinishTime(d, c.freq), 1000000 + c.added);
}
// 0xFFFFFFFE to 5 adds 6 ns, one less than the modular difference of 7. 500 ticks at 500 MHz is
// 1000 ns. Frequency 0 adds nothing.
INSTANTIATE_TEST_SUITE_P(Dma, PcieDmaFinish,
                         testing::Values(Finish("wrap_counts_one_tick_less", 0xFFFFFFFE, 5, 1000000000, 6),
                                         Finish("no_ticks", 100, 100, 1000000000, 0),
                                         Finish("two_ns_per_tick", 100, 600, 500000000, 1000),
                                         Finish("frequency_zero_adds_nothing", 1, 900, 0, 0)),
                         zvtest::CaseName());

// Times are set relative to the notify time end: receive 500 ns earlier, trigger 400 ns earlier,
// with 10 ticks between. direction and size feed the bandwidth records.
s_profiler_dma_checkpoint Dma(uint32_t die, uint64_t end, uint32_t direction, uint32_t size = 4096, int32_t pid = 7)
{
    s_profiler_dma_checkpoint d{};
    d.pid = pid;
    d.dev_id = 1;
    d.die_id = 0;
    d.die_index = die;
    d.recv_ns = end - 500;
    d.trigger_ns = end - 400;
    d.tick_start = 10;
    d.tick_end = 20;
    d.notify_ns = end;
    d.axi_addr = 0x1000;
    d.direction = direction;
    d.data_size = size;
    return d;
}

TEST_F(PcieTimeline, DmaRecordMembersInOrderAndADieOutsideTheSetSpendsNoSequenceNumber)
{
    // Null arguments restart the sequence, so the first kept record gets sn 0.
    ASSERT_EQ(m_collector->profiler_work_pcie_dma(nullptr, nullptr), 0);  // restarts the sequence
    // Die 9 is outside the DMA die set, so it yields no record, uses no sequence number and is not
    // kept. Die 2 therefore gets sn 1, and only a and c remain pending.
    s_profiler_dma_checkpoint a = Dma(0x100, 10000, 0), b = Dma(9, 20000, 1), c = Dma(2, 30000, 2);
    EXPECT_EQ(m_collector->profiler_work_pcie_dma(&a, nullptr), 0);
    EXPECT_EQ(m_collector->profiler_work_pcie_dma(&b, nullptr), 0);
    EXPECT_EQ(m_collector->profiler_work_pcie_dma(&c, nullptr), 0);
    const std::vector<std::string> recs = Records();
    ASSERT_EQ(recs.size(), 2u);
    // Direction 0 prints as type 18 and direction 2 as type 19. Both run and finish times equal
    // the trigger time in this setup.
    EXPECT_EQ(recs[0],
              R"({"name":"pcie_dma","cat":"__checkpointtimelinedata","begin_ts":9500,"end_ts":10000,)"
              R"("die_index":256,"dev_id":1,"die_id":0,"sn":0,"type":18,"pid":7,"detail":{)"
              R"("time1_of_driver_recv_dma_req":9500,"time2_of_host_trigger_dma":9600,"time3_of_dma_run":9600,)"
              R"("time4_of_dma_finish":9600,"time5_of_driver_notify_host_dma_done":10000,)"
              R"("dma_axi_addr":4096,"dma_data_size":4096}})");
    EXPECT_NE(recs[1].find(R"("die_index":2,"dev_id":1,"die_id":0,"sn":1,"type":19,)"), std::string::npos) << recs[1];
    EXPECT_EQ(m_collector->PendingSections(), 2u);
}

TEST_F(PcieTimeline, BandwidthWindowTakesOneMillisecondFromItsFirstTransfer)
{
    const uint64_t t = 1000000000;
    // The window runs from t to t + 1 ms inclusive, so t + 1000000 falls inside and t + 1000001
    // stays pending. Die 2 moves 2 * 4096 bytes in 1 ms, giving 8192000 per second. Die 0x100
    // moves 100 bytes, giving 100000.
    s_profiler_dma_checkpoint recs[] = {Dma(2, t, 0), Dma(2, t + 400000, 0), Dma(0x100, t + 1000000, 2, 100),
                                        Dma(2, t + 1000001, 0)};
    for (s_profiler_dma_checkpoint& r : recs) ASSERT_EQ(m_collector->profiler_work_pcie_dma(&r, nullptr), 0);
    const size_t before = Records().size();
    ASSERT_EQ(m_collector->profiler_work_pcie_dma_bandwidth(), 0);
    EXPECT_EQ(m_collector->PendingSections(), 1u) << "the fourth transfer opens the next window";
    std::vector<std::string> all = Records();
    const std::vector<std::string> pass(all.begin() + static_cast<long>(before), all.end());
    const std::string window = R"("begin_ts":1000000000,"end_ts":1001000000,)";
    ASSERT_EQ(pass.size(), 2u);
    EXPECT_EQ(pass[0], R"({"name":"pcie_dma_h2d_bandwidth","cat":"__checkpointtimelinedata",)" + window +
                           R"("die_index":2,"pid":7,"type":20,"sn":0,"detail":{"bandwidth":8192000}})");
    EXPECT_EQ(pass[1], R"({"name":"pcie_dma_d2h_bandwidth","cat":"__checkpointtimelinedata",)" + window +
                           R"("die_index":256,"pid":7,"type":21,"sn":1,"detail":{"bandwidth":100000}})");

    // The second pass opens a window at the leftover transfer's time. The third pass finds nothing
    // pending and writes no record.
    ASSERT_EQ(m_collector->profiler_work_pcie_dma_bandwidth(), 0);
    all = Records();
    ASSERT_EQ(all.size(), before + 3);
    EXPECT_NE(all.back().find(R"("begin_ts":1001000001,"end_ts":1002000001,)"), std::string::npos) << all.back();
    EXPECT_EQ(m_collector->PendingSections(), 0u);
    ASSERT_EQ(m_collector->profiler_work_pcie_dma_bandwidth(), 0);
    EXPECT_EQ(Records().size(), before + 3) << "an empty list gives no window";
}

TEST_F(PcieTimeline, BandwidthRecordsByProcessThenDieAscending)
{
    const uint64_t t = 5000000;
    // Three transfers within one window, from processes 9 and 3. The records come out sorted by
    // pid, then die index.
    s_profiler_dma_checkpoint recs[] = {Dma(0x100, t, 0, 10, 9), Dma(2, t + 1, 0, 10, 9), Dma(0x100, t + 2, 0, 10, 3)};
    for (s_profiler_dma_checkpoint& r : recs) ASSERT_EQ(m_collector->profiler_work_pcie_dma(&r, nullptr), 0);
    const size_t before = Records().size();
    ASSERT_EQ(m_collector->profiler_work_pcie_dma_bandwidth(), 0);
    const std::vector<std::string> all = Records();
    std::vector<std::string> keys;
    for (size_t i = before; i < all.size(); ++i) {
        rapidjson::Document d;
        d.Parse(all[i].c_str());
        keys.push_back(std::to_string(d["pid"].GetInt()) + "/" + std::to_string(d["die_index"].GetInt()));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"3/256", "9/2", "9/256"}));
}

}  // namespace
