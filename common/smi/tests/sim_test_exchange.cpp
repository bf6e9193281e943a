// The firmware exchange and the control-node services against the simulated
// driver: block splitting, reply splicing, refusals and bounds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "capture_stdout.h"
#include "sim_trace_lines.h"

using namespace zvtools;

namespace {

// Card SN-A's die 0 answers command 7 with the values 2000, 2100 and 2200, which the header-only
// test reads back; the two cards make the device count 2.
const char kHost[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR3B", "sn": "SN-A", "pci_bus": "0000:01:00.0",
   "dies": [{"firmware": {"7": [2000, 2100, 2200]}}]},
  {"chip": "kx5", "card_type": "KR3B", "sn": "SN-B", "pci_bus": "0000:02:00.0",
   "dies": [{"firmware": {"7": [3000]}}]}]})";

constexpr uint8_t kEchoCmd = 16;  // answered with the payload it carries

// A firmware request message and a reply buffer with guard bytes behind it.
struct Exchange {
    // Request message: the header struct followed directly by the payload bytes.
    std::vector<unsigned char> in;
    // Holds outCapacity usable bytes plus 64 guard bytes, all filled with 0xCD.
    std::vector<unsigned char> out;
    unsigned outCap;
    SMI_IOCTL_TRANS_DATA_s record{};

    Exchange(uint8_t cmd, uint32_t unit, uint16_t dataLen, uint64_t addr, const std::vector<unsigned char>& payload,
             unsigned outCapacity)
        : outCap(outCapacity)
    {
        // Header values are given in member order: unit, data length, 1, command, address.
        s_SIM_CMD_REQ head{unit, dataLen, 1, cmd, addr};
        in.resize(sizeof(head) + payload.size());
        memcpy(in.data(), &head, sizeof(head));
        if (!payload.empty()) memcpy(in.data() + sizeof(head), payload.data(), payload.size());
        // read_buf.buf_size advertises only outCapacity, so the extra 64 bytes act as a guard that
        // the exchange must never write.
        out.assign(outCapacity + 64, 0xCD);
        record.die_index = 0;
        record.write_buf.buf_size = static_cast<uint32_t>(in.size());
        record.write_buf.buf = reinterpret_cast<uintptr_t>(in.data());
        record.read_buf.buf_size = outCapacity;
        record.read_buf.buf = reinterpret_cast<uintptr_t>(out.data());
    }
    s_SIM_CMD_REQ Reply() const
    {
        s_SIM_CMD_REQ h;
        // Copying into a local struct avoids reading the header in place from a byte buffer that
        // may not be suitably aligned.
        memcpy(&h, out.data(), sizeof(h));
        return h;
    }
    bool GuardIntact() const
    {
        for (size_t i = outCap; i < out.size(); ++i)
            if (out[i] != 0xCD) return false;
        return true;
    }
};

std::vector<unsigned char> Pattern(size_t n)
{
    std::vector<unsigned char> p(n);
    // Byte i is 7*i + i/256 truncated to 8 bits, so successive 256-byte stretches differ by one.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + i / 256);
    return p;
}

class SimExchange : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test needs the preloaded simulator; failing the assertion in SetUp skips the test
        // body.
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
        // TearDown restores the same level, so a test that raises verbosity to DEBUG does not
        // affect the next test.
        SetLogLevel(6);
    }
    void TearDown() override { SetLogLevel(6); }
};

}  // namespace

TEST_F(SimExchange, LongRequestGoesOutInThreeBlocksAndRepliesAreSpliced)
{
    const std::vector<unsigned char> payload = Pattern(2500);
    // The output capacity of 2516 is the 16-byte reply header plus the full 2500-byte echo.
    Exchange x(kEchoCmd, 0x3, 2500, 0x40000, payload, 2516);
    EXPECT_EQ(zvtools_smi_fetch_buf_once(&x.record), 0);

    std::vector<std::string> blocks = TraceLines("0xa116 ");
    ASSERT_EQ(blocks.size(), 3u) << zvsim::Trace();
    const struct {
        const char* len;
        const char* addr;
        size_t offset;
    } want[] = {{"1000", "0x40000", 0}, {"1000", "0x403e8", 1000}, {"500", "0x407d0", 2000}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Field(blocks[k], "len"), want[k].len) << blocks[k];
        EXPECT_EQ(Field(blocks[k], "addr"), want[k].addr) << blocks[k];
        EXPECT_EQ(Field(blocks[k], "cmd"), "16");
        EXPECT_EQ(Field(blocks[k], "unit"), "0x00000003");
        // The block carries the payload from its own offset on.
        uint32_t first;
        memcpy(&first, payload.data() + want[k].offset, 4);
        char hex[16];
        // The block's first payload word, in host byte order and printed as eight lowercase hex
        // digits, must lead the traced data field.
        snprintf(hex, sizeof(hex), "%08x", first);
        EXPECT_EQ(Field(blocks[k], "data"), hex) << blocks[k];
    }
    s_SIM_CMD_REQ reply = x.Reply();
    // The spliced header has flag 3 and a data_len equal to the sum of the three replies, and the
    // echoed payload follows at offset 16.
    EXPECT_EQ(reply.flag, 3);
    EXPECT_EQ(reply.data_len, 2500);
    EXPECT_EQ(reply.unit, 0x3u);
    EXPECT_EQ(reply.cmd, kEchoCmd);
    EXPECT_EQ(reply.addr, 0x40000u);
    EXPECT_EQ(memcmp(x.out.data() + 16, payload.data(), 2500), 0);
    EXPECT_TRUE(x.GuardIntact());
    EXPECT_EQ(x.record.device_id, 0u);
    EXPECT_EQ(x.record.die_id, 0u);
}

TEST_F(SimExchange, EdgeCases)
{
    struct Case {
        const char* what;
        const char* faults;  // extra host faults, or ""
        uint16_t dataLen;
        size_t payload;
        // outCap includes the 16-byte header, so 1016 leaves room for exactly one 1000-byte block
        // of a 2000-byte reply.
        unsigned outCap;
        int ret;
        size_t blocksSent;
        // A flag of 0xCD, the guard fill value, means no reply header was written at all.
        uint8_t flag;
        uint16_t delivered;
    } cases[] = {
        {"payload not a multiple of 4", "", 6, 8, 64, -14, 0, 0xCD, 0},
        {"empty payload", "", 0, 0, 64, 0, 0, 0, 0},
        // The second block does not fit the caller's buffer: it is dropped,
        // the header tells what arrived and the exchange reports the loss.
        {"reply longer than the buffer", "", 2000, 2000, 1016, -EMSGSIZE, 2, 3, 1000},
        {"refused by the firmware", R"([{"request": "0xa116", "cmd": 16, "reply_flag": 132}])", 2500, 2500, 2516, 0, 1,
         0x84, 0},
        {"driver error", R"([{"request": "0xa116", "errno": 5}])", 8, 8, 64, -EIO, 1, 0xCD, 0},
    };
    for (const auto& c : cases) {
        std::string host = kHost;
        // Faults are added by dropping kHost's closing brace and appending a faults array before
        // closing it again.
        if (*c.faults != '\0') {
            host.pop_back();
            host += std::string(", \"faults\": ") + c.faults + "}";
        }
        zvsim::LoadHost(host);
        zvsim::ClearTrace();
        Exchange x(kEchoCmd, 0x1, c.dataLen, 0, Pattern(c.payload), c.outCap);
        // Only the empty-payload case expects flag 0, so the header is preset to 0x55 to prove
        // that the exchange wrote zeros rather than left the bytes alone.
        if (c.flag == 0) memset(x.out.data(), 0x55, 16);  // the assembled header must overwrite this
        EXPECT_EQ(zvtools_smi_fetch_buf_once(&x.record), c.ret) << c.what;
        // Errors must come back through the return value alone; errno stays 0 even for the failing
        // cases.
        EXPECT_EQ(errno, 0) << c.what;
        EXPECT_EQ(TraceLines("0xa116 ").size(), c.blocksSent) << c.what << "\n" << zvsim::Trace();
        EXPECT_EQ(x.Reply().flag, c.flag) << c.what;
        // data_len, and for flag 0 the unit, are checked only when a header was written.
        if (c.flag != 0xCD) {
            EXPECT_EQ(x.Reply().data_len, c.delivered) << c.what;
            if (c.flag == 0) {
                EXPECT_EQ(x.Reply().unit, 0u) << c.what;
            }
        }
        if (c.delivered > 0) {
            EXPECT_EQ(memcmp(x.out.data() + 16, Pattern(c.payload).data(), c.delivered), 0) << c.what;
        }
        EXPECT_TRUE(x.GuardIntact()) << c.what;
    }
}

TEST_F(SimExchange, HeaderOnlyRequestSendsZerosNotTheBytesBehindIt)
{
    // data_len describes the reply (3 sensors) while the message is the header alone.
    std::vector<unsigned char> msg(16 + 64, 0xAB);  // bytes behind the header that must not travel
    // data_len 12 asks for three 4-byte values from command 7, while the write buffer is declared
    // as only the 16-byte header.
    s_SIM_CMD_REQ head{0x7, 12, 1, 7, 0};
    memcpy(msg.data(), &head, 16);
    std::vector<unsigned char> out(28, 0);
    SMI_IOCTL_TRANS_DATA_s rec{};
    rec.write_buf.buf_size = 16;
    rec.write_buf.buf = reinterpret_cast<uintptr_t>(msg.data());
    rec.read_buf.buf_size = 28;
    rec.read_buf.buf = reinterpret_cast<uintptr_t>(out.data());
    EXPECT_EQ(zvtools_smi_fetch_buf_once(&rec), 0);
    std::vector<std::string> blocks = TraceLines("0xa116 ");
    ASSERT_EQ(blocks.size(), 1u);
    // In place of the 0xAB bytes behind the header, the block must carry three zero words.
    EXPECT_NE(blocks[0].find("data=00000000 00000000 00000000"), std::string::npos) << blocks[0];
    uint32_t values[3];
    // The three firmware values follow the 16-byte header in the order of the host's list for
    // command 7.
    memcpy(values, out.data() + 16, 12);
    EXPECT_EQ(values[0], 2000u);
    EXPECT_EQ(values[1], 2100u);
    EXPECT_EQ(values[2], 2200u);
}

TEST_F(SimExchange, DumpsOnlyBelowTheSilentThreshold)
{
    Exchange quiet(7, 0x1, 4, 0, {0, 0, 0, 0}, 20);
    // At the fixture's level, a successful exchange prints nothing.
    EXPECT_EQ(CaptureStdout([&] { EXPECT_EQ(zvtools_smi_fetch_buf_once(&quiet.record), 0); }), "");

    SetLogLevel(DEBUG);
    Exchange loud(7, 0x1, 4, 0, {0, 0, 0, 0}, 20);
    std::string out = CaptureStdout([&] { EXPECT_EQ(zvtools_smi_fetch_buf_once(&loud.record), 0); });
    EXPECT_NE(out.find("[INFO:] ~~~~~~~~ before call zvtools_ioctl_fetch_once data=0x"), std::string::npos);
    EXPECT_NE(out.find("[INFO:] die_index=0x00000000 dev_id=0x0 die_id=0\n"), std::string::npos);
    EXPECT_NE(out.find("[DEBUG:] \nBlock[0] Before ioctl, iputbuf buf_addr="), std::string::npos);
    // A 4-byte echo spliced into a 20-byte buffer reports pos=4, recv_data_len=4 and firmware flag
    // 3.
    EXPECT_NE(
        out.find("[DEBUG:] \nBlock[0] splice output data, outputbuf buf_size=20 pos=4 recv_data_len=4 fw_flag=0x3 \n"),
        std::string::npos);
    EXPECT_NE(out.find("[INFO:] ******** after call zvtools_ioctl_fetch_once ret=0 ********  \n"), std::string::npos);
    EXPECT_NE(out.find("[INFO:] } } } } } } dump\n"), std::string::npos);
}

TEST_F(SimExchange, PcieExchangeAndRefusals)
{
    std::vector<unsigned char> block(4096, 0);
    SMI_IOCTL_TRANS_DATA_s rec{};
    rec.die_index = 0x100;  // card 1, die 0
    rec.flag = 5;
    rec.read_buf.buf_size = 4096;
    rec.read_buf.buf = reinterpret_cast<uintptr_t>(block.data());
    EXPECT_EQ(zvtools_pcie_fetch_buf_once(&rec), 0);
    // The call fills device_id and die_id from die_index 0x100, giving card 1 and die 0.
    EXPECT_EQ(rec.device_id, 1u);
    EXPECT_EQ(rec.die_id, 0u);
    std::vector<std::string> lines = TraceLines("0xa119 ");
    ASSERT_EQ(lines.size(), 1u);
    // Only the first 37 characters are compared, because the buffer address that follows differs
    // from run to run.
    EXPECT_EQ(lines[0].compare(0, 37, "0xa119 index=0x00000100 sub=5 addr=0x"), 0) << lines[0];

    struct Case {
        const char* faults;
        int ret;
    } cases[] = {
        {R"([{"request": "0xa119", "errno": 1}])", -EPERM},  // a refusal never reads as done
        {R"([{"request": "0xa119", "errno": 22}])", -EINVAL},
        {R"([{"request": "0xa119", "sub": 5, "errcode": -7}])", -7},
    };
    for (const auto& c : cases) {
        std::string host = kHost;
        host.pop_back();
        host += std::string(", \"faults\": ") + c.faults + "}";
        zvsim::LoadHost(host);
        // errcode is cleared before each case; the third case expects the -7 injected for sub 5 to
        // become the return value.
        rec.errcode = 0;
        EXPECT_EQ(zvtools_pcie_fetch_buf_once(&rec), c.ret) << c.faults;
        EXPECT_EQ(errno, 0);
    }
}

TEST_F(SimExchange, DeviceNumber)
{
    // The fixture host has two cards; the 0xa112 trace line reports the same count.
    EXPECT_EQ(zvtools_get_device_number(), 2u);
    EXPECT_EQ(Field(TraceLines("0xa112")[0], "count"), "2");
    struct Case {
        const char* host;
        unsigned count;
    } cases[] = {
        {R"({"cards": []})", 0},
        {R"({"cards": [{"chip": "kx5", "dies": [{}]}], "faults": [{"request": "0xa112", "errno": 1}]})", 0},
        {R"({"cards": [{"chip": "kx5", "dies": [{}]}], "faults": [{"request": "0xa112", "errno": 5}]})", 0},
    };
    for (const auto& c : cases) {
        zvsim::LoadHost(c.host);
        std::string out = CaptureStdout([&] { EXPECT_EQ(zvtools_get_device_number(), c.count) << c.host; });
        // An empty card list and both driver failures must yield 0, with no output and errno left
        // at 0.
        EXPECT_EQ(out, "");
        EXPECT_EQ(errno, 0);
    }
}

TEST_F(SimExchange, EventPollWithFilter)
{
    auto events = std::make_unique<event_data_s>();
    events->count = 0;
    // Whatever the poll returns, the trace must hold exactly one 0xa111 request with category 7
    // and mode 0, and one 0xa130 request.
    int r = zvtools_poll_device_event_once_select(events.get(), 1);
    std::vector<std::string> cat = TraceLines("0xa111 ");
    ASSERT_EQ(cat.size(), 1u) << zvsim::Trace();
    EXPECT_EQ(Field(cat[0], "category"), "7");
    EXPECT_EQ(Field(cat[0], "mode"), "0");
    EXPECT_EQ(TraceLines("0xa130").size(), 1u);
    (void)r;  // the answer depends on the simulated event queue
}
