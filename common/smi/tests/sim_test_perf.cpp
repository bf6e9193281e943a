/*
 * Drives the performance-monitor, profiler-checkpoint, core time-sync and debugger-message calls
 * of CSMI against the simulated driver, and checks the exact register writes each call issues.
 * Every test runs on the single-die host in kHost through SimDieTest, and uses m_smi as its
 * channel. Lines() splits the simulator trace by request code, so expected sequences compare as
 * plain strings. Some tests reload the host with a faults list to refuse one request code, then
 * check what each call reports. The parameter checks are shown to fail before any request reaches
 * the trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "sim_die_test.h"

using namespace zvtools;

namespace {

// One card with a single die and no per-die settings. Hosts reloaded with faults repeat this card,
// so the die under test stays the same.
const char* const kHost = R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S",
                                "pci_bus": "0000:01:00.0", "dies": [{}]}]})";

// Trace lines of one request, with the die index field dropped.
std::vector<std::string> Lines(const std::string& request)
{
    std::vector<std::string> out;
    std::istringstream in(zvsim::Trace());
    std::string line;
    // The prefix fixes index=0x00000000, so only die 0's lines match. For example, for "0xa151"
    // the line "0xa151 index=0x00000000 addr=0xa00058 len=4 value=00000001" yields "addr=0xa00058
    // len=4 value=00000001". The whole trace is scanned, so callers clear it first when only later
    // lines should count.
    const std::string prefix = request + " index=0x00000000 ";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

class PerfTest : public SimDieTest {
protected:
    PerfTest() : SimDieTest(kHost) {}
};

}  // namespace

// Inside each family the expected bases step by 0x100000 per index: 0x10000..0x10007 start from
// 0x700058, and 0x20000..0x20003 start from 0x380058. The first index past either range, the
// unknown family 0x30000 and -1 all give 0.
TEST_F(PerfTest, MonitorBaseAddresses)
{
    struct Case {
        int flag;
        unsigned long long base;
    } cases[] = {
        {0, 0xF002D0}, {5, 0x10002D0},      {0x10000, 0x700058}, {0x10003, 0xA00058}, {0x10007, 0xE00058},
        {0x10008, 0},  {0x20000, 0x380058}, {0x20003, 0x680058}, {0x20004, 0},        {0x30000, 0},
        {-1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CSMI::GetPerfMonBaseAddr(c.flag), c.base) << std::hex << c.flag;
}

TEST_F(PerfTest, StartOfAnOakMonitorWritesTheSequence)
{
    uint32_t cfg[7] = {0, 0x22, 3000, 0, 0, 0, 0};
    ASSERT_EQ(m_smi.StartPerfMon(cfg, sizeof cfg, 0x10003, 0), 1);
    std::string trace = zvsim::Trace();
    ASSERT_EQ(trace.compare(0, 6, "0xa111"), 0) << trace;  // the category comes first
    // Flag 0x10003 has base 0xa00058. The 12-byte block is first set to 1,0,0, then the word at
    // the base to 1, then cfg[2] (3000 = 0xbb8) at base + 8 and cfg[1] (0x22) at base + 4, and
    // finally the base word to 3. The order of the lines is part of the check.
    std::vector<std::string> want = {
        "addr=0xa00058 len=12 value=00000001 00000000 00000000",
        "addr=0xa00058 len=4 value=00000001",
        "addr=0xa00060 len=4 value=00000bb8",
        "addr=0xa0005c len=4 value=00000022",
        "addr=0xa00058 len=4 value=00000003",
    };
    EXPECT_EQ(Lines("0xa151"), want);

    zvsim::ClearTrace();
    // Stopping writes 5 to the base word and then zeroes the whole 12-byte block.
    ASSERT_EQ(m_smi.StopPerfMon(0x10003), 1);
    want = {"addr=0xa00058 len=4 value=00000005", "addr=0xa00058 len=12 value=00000000 00000000 00000000"};
    EXPECT_EQ(Lines("0xa151"), want);
}

TEST_F(PerfTest, StartOfAMemoryControllerMonitor)
{
    uint32_t cfg = 0x000FF8FF;
    // Flag 0x20001 has base 0x480058, one step above 0x380058, and its register is at base + 0x14
    // = 0x48006c. The word is written three times and ends with the configuration value itself.
    ASSERT_EQ(m_smi.StartPerfMon(&cfg, 4, 0x20001, 1), 1);
    std::vector<std::string> want = {
        "addr=0x48006c len=4 value=000ff800",
        "addr=0x48006c len=4 value=000fffc0",
        "addr=0x48006c len=4 value=000ff8ff",
    };
    EXPECT_EQ(Lines("0xa151"), want);
    zvsim::ClearTrace();
    // With the last argument 0 instead of 1, only the second of the three writes changes, so only
    // index 1 is checked.
    ASSERT_EQ(m_smi.StartPerfMon(&cfg, 4, 0x20001, 0), 1);
    EXPECT_EQ(Lines("0xa151")[1], "addr=0x48006c len=4 value=000ff800");
    zvsim::ClearTrace();
    ASSERT_EQ(m_smi.StopPerfMon(0x20001), 1);
    EXPECT_EQ(Lines("0xa151"), std::vector<std::string>{"addr=0x48006c len=4 value=00000000"});
}

TEST_F(PerfTest, MonitorRefusals)
{
    uint32_t cfg[3] = {1, 2, 3};
    struct Case {
        const char* name;
        void* config;
        int length;
        int flag;
    } cases[] = {
        {"null configuration", nullptr, 12, 0x10000},
        {"zero length", cfg, 0, 0x10000},
        {"configuration shorter than its words", cfg, 8, 0x10000},
        {"no such monitor", cfg, 12, 0x10008},
        {"no such controller", cfg, 4, 0x20004},
    };
    // Every refusal returns 0. The check after the loop shows none of them wrote through 0xa151.
    for (const auto& c : cases) EXPECT_EQ(m_smi.StartPerfMon(c.config, c.length, c.flag, 0), 0) << c.name;
    EXPECT_EQ(m_smi.StopPerfMon(0x20004), 0);  // nothing is written at 0x14
    EXPECT_EQ(m_smi.ClearPerfMonFlag(0x30000, true), 0);
    EXPECT_TRUE(Lines("0xa151").empty());

    // A refused register write is a failed start.
    zvsim::LoadHost(R"({"faults": [{"request": "0xa151", "errno": 1}], "cards": [{"chip": "kx5",
        "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
    // With every 0xa151 write refused by errno 1, both start and stop report 0 instead of 1.
    EXPECT_EQ(m_smi.StartPerfMon(cfg, 12, 0x10000, 0), 0);
    EXPECT_EQ(m_smi.StopPerfMon(0x10000), 0);
}

TEST_F(PerfTest, SamplesAreReadFromTheChannelDescriptor)
{
    char buf[64];
    EXPECT_EQ(m_smi.GetPerfMon(buf, sizeof buf), -1);  // no descriptor yet
    uint32_t cfg = 1;
    ASSERT_EQ(m_smi.StartPerfMon(&cfg, 4, 0x20000, 0), 1);
    // After a successful start, each call returns a full 64-byte sample, and the trace shows the
    // read going out with category 2.
    EXPECT_EQ(m_smi.GetPerfMon(buf, sizeof buf), 64);
    // The first count of ODMA engine 0 (bytes 12-15): each read is a fresh sample.
    uint32_t first = 0, again = 0;
    std::memcpy(&first, buf + 12, 4);
    EXPECT_EQ(m_smi.GetPerfMon(buf, sizeof buf), 64);
    std::memcpy(&again, buf + 12, 4);
    EXPECT_NE(first, again);
    EXPECT_EQ(m_smi.GetPerfMon(nullptr, 64), -1);
    EXPECT_NE(zvsim::Trace().find("read len=64 category=2"), std::string::npos) << zvsim::Trace();
}

TEST_F(PerfTest, CheckpointControl)
{
    uint8_t ctrl[32];
    // Type 1 sets and type 0 clears bit 0 of a core's byte in the 32-byte control table, which
    // type 5 reads back. Byte 4 stays 0 because core 4 is never touched.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 1, 5, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 1, 29, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(ctrl, sizeof ctrl, 5, 0, 0));
    EXPECT_EQ(ctrl[5] & 1, 1);
    EXPECT_EQ(ctrl[29] & 1, 1);
    EXPECT_EQ(ctrl[4], 0);
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 0, 5, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(ctrl, sizeof ctrl, 5, 0, 0));
    EXPECT_EQ(ctrl[5] & 1, 0);

    // Ring pointers of core 5 written, then the whole table read back.
    uint64_t rp = 0x1122334455667788ULL;
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(&rp, 8, 3, 5, 0));
    std::vector<uint8_t> table(464, 0);
    // Type 2 reads the whole 464-byte table, and a buffer one byte shorter is refused. The eight
    // bytes that type 3 wrote for core 5 appear at 5 * 16 = 80.
    EXPECT_FALSE(m_smi.ControlProflerCheckpoint(table.data(), 463, 2, 0, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(table.data(), 464, 2, 0, 0));
    uint64_t got;
    memcpy(&got, table.data() + 5 * 16, 8);
    EXPECT_EQ(got, rp);

    zvsim::ClearTrace();
    std::vector<uint8_t> ring(64, 0);
    // Type 4 for core 25 at address 0x100 goes out as one 0xa152 request, with 0x100 in the low
    // bits of the address and the length of 64 unchanged.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(ring.data(), 64, 4, 25, 0x100));
    EXPECT_EQ(Lines("0xa152"), std::vector<std::string>{"type=4 addr=0x813d80100 len=64"});
}

TEST_F(PerfTest, CheckpointParameterErrorsNeverReachTheDriver)
{
    SetLogLevel(ERROR);
    uint8_t buf[64];
    struct Case {
        unsigned type, core, length;
        unsigned long long addr;
        const char* log;
    } cases[] = {
        {0, 30, 0, 0, " parameter nCoreIndex[30] larger than [29]\n"},
        {1, 31, 0, 0, " parameter nCoreIndex[31] larger than [29]\n"},
        {3, 1, 4, 0, " parameter nLen[4] != transData.input_buf.buf_size[8]\n"},
        {4, 20, 64, 0, " core not support\n"},
        {4, 25, 64, 0x102, " parameter nAddress[258] not 4 bytes align\n"},
        {4, 25, 62, 0x100, " parameter nLen[62] not 4 bytes align\n"},
        {5, 0, 31, 0, " parameter nLen[31] < transData.output_buf.buf_size[32]\n"},
        {9, 29, 6, 0, " parameter nLen[6] not 4 bytes align\n"},
    };
    // SetAppCategory runs before ClearTrace, so its own request does not spoil the empty-trace
    // check at the end, which proves that no case reached the driver.
    ASSERT_TRUE(m_smi.SetAppCategory(2, 0));
    zvsim::ClearTrace();
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m_smi.ControlProflerCheckpoint(buf, c.length, c.type, c.core, c.addr)) << c.log;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(PerfTest, TimeSyncAndDebuggerMessages)
{
    std::vector<uint8_t> sync(696, 0);
    // Sub-command 2 fills 696 bytes. With no host values, host_ns is nonzero and every core
    // frequency defaults to 1000000000, checked here for core 28.
    EXPECT_EQ(m_smi.CoreTimestampSync(sync.data(), 696, 2, 0, 0), 0);
    core_time_sync_data_s rec;
    memcpy(&rec, sync.data(), sizeof rec);
    EXPECT_NE(rec.host_ns, 0u);
    EXPECT_EQ(rec.core[28].freq, 1000000000u);
    EXPECT_EQ(rec.unit_host_ns[4], 0u);
    EXPECT_EQ(Lines("0xa127"), std::vector<std::string>{"sub=2"});

    // Values of the host description, by core; the rest follows the clock.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
        "dies": [{"time_sync": {"t0": [7, 8], "freq": [0, 5], "host_ns": 123456789012}}]}]})");
    // The host lists two values each for t0 and freq, so cores 0 and 1 take them and core 2 keeps
    // the default frequency.
    EXPECT_EQ(m_smi.CoreTimestampSync(sync.data(), 696, 2, 0, 0), 0);
    memcpy(&rec, sync.data(), sizeof rec);
    EXPECT_EQ(rec.core[0].t0, 7u);
    EXPECT_EQ(rec.core[1].t0, 8u);
    EXPECT_EQ(rec.core[0].freq, 0u);
    EXPECT_EQ(rec.core[1].freq, 5u);
    EXPECT_EQ(rec.core[2].freq, 1000000000u);
    EXPECT_EQ(rec.host_ns, 123456789012u);

    CSMI dbg;
    // A second channel is set up with index 0. A null buffer, a zero length and a message with
    // argument 7 all return 0 on it.
    dbg.SetDev(s_device{0, 0}, 0);
    char msg[16] = {};
    EXPECT_EQ(dbg.SendDebuggerTransMsg(nullptr, 1, 0), 0);
    EXPECT_EQ(dbg.SendDebuggerTransMsg(msg, 0, 0), 0);
    EXPECT_EQ(dbg.SendDebuggerTransMsg(msg, 1, 7), 0);
    EXPECT_EQ(dbg.RecvDebggerTransMsg(msg, 1, 7), 0);

    // A refused request answers 1.
    zvsim::LoadHost(R"({"faults": [{"request": "0xa127", "errno": 5}, {"request": "0xa182", "errno": 5}],
        "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
    EXPECT_EQ(m_smi.CoreTimestampSync(sync.data(), 696, 2, 0, 0), 1);
    EXPECT_EQ(dbg.SendDebuggerTransMsg(msg, 1, 7), 1);
}

TEST_F(PerfTest, CheckpointControlFromSeveralThreads)
{
    // Collector threads share one channel; each switches its own core.
    std::vector<std::thread> threads;
    // Each thread toggles its own core 20 times and then leaves it set only when the core is odd.
    // The final table must show 24 and 26 clear and 25 and 27 set, with no errno in the trace.
    for (unsigned core : {24u, 25u, 26u, 27u}) {
        threads.emplace_back([this, core] {
            for (int i = 0; i < 20; ++i) {
                m_smi.ControlProflerCheckpoint(nullptr, 0, 1, core, 0);
                m_smi.ControlProflerCheckpoint(nullptr, 0, 0, core, 0);
            }
            m_smi.ControlProflerCheckpoint(nullptr, 0, core % 2, core, 0);
        });
    }
    for (auto& t : threads) t.join();
    uint8_t ctrl[32];
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(ctrl, sizeof ctrl, 5, 0, 0));
    EXPECT_EQ(ctrl[24] & 1, 0);
    EXPECT_EQ(ctrl[25] & 1, 1);
    EXPECT_EQ(ctrl[26] & 1, 0);
    EXPECT_EQ(ctrl[27] & 1, 1);
    EXPECT_EQ(zvsim::Trace().find("errno="), std::string::npos);
}
