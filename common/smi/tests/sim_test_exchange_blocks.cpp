// The multi-block firmware exchange when a later block goes wrong: what the
// caller gets back (flag, delivered length, data) and what must not be
// spliced into its buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

constexpr uint8_t kEchoCmd = 16;     // answered with the payload it carries
constexpr unsigned kPayload = 2500;  // three blocks: 1000, 1000, 500
constexpr uint64_t kAddr = 0x40000;

std::string HostWith(const std::string& faults)
{
    return R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-A", "pci_bus": "0000:01:00.0"}],
               "faults": )" +
           faults + "}";
}

size_t BlocksSent()
{
    size_t n = 0;
    std::istringstream in(zvsim::Trace());
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "0xa116 ") == 0) ++n;
    return n;
}

std::vector<unsigned char> Pattern(size_t n)
{
    std::vector<unsigned char> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 13 + 5);
    return p;
}

class SimExchangeBlocks : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        SetLogLevel(LOG_OFF);
    }
    void TearDown() override
    {
        zvsim::Reset();
        SetLogLevel(6);
    }
};

}  // namespace

TEST_F(SimExchangeBlocks, LaterBlockGoingWrongKeepsOnlyTheBlocksBeforeIt)
{
    constexpr uint8_t kNoHeader = 0xCD;  // the guard byte: no reply header assembled
    struct Case {
        const char* what;
        const char* faults;
        int ret;
        size_t blocksSent;
        uint8_t flag;      // of the assembled header, or kNoHeader
        uint16_t spliced;  // bytes written after the header
        uint16_t inOrder;  // leading bytes equal to the payload (the blocks before the fault)
    } cases[] = {
        {"second block refused (skip)", R"([{"request": "0xa116", "cmd": 16, "skip": 1, "reply_flag": 132}])", 0, 2,
         0x84, 1000, 1000},
        {"second block refused (addr)", R"([{"request": "0xa116", "addr": 263144, "reply_flag": 132}])", 0, 2, 0x84,
         1000, 1000},
        {"third block refused", R"([{"request": "0xa116", "cmd": 16, "skip": 2, "reply_flag": 132}])", 0, 3, 0x84, 2000,
         2000},
        // The driver failing mid-way ends the exchange with its error; what
        // was spliced before stays, no header claims it.
        {"second block fails in the driver", R"([{"request": "0xa116", "cmd": 16, "skip": 1, "errno": 5}])", -EIO, 2,
         kNoHeader, 1000, 1000},
        // A block whose reply claims more than its own buffer holds is not
        // spliced; the exchange goes on and reports the loss.
        {"second block over-long", R"([{"request": "0xa116", "cmd": 16, "skip": 1, "count": 1, "reply": "long"}])",
         -EMSGSIZE, 3, 3, 1500, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(HostWith(c.faults));
        zvsim::ClearTrace();
        const std::vector<unsigned char> payload = Pattern(kPayload);
        std::vector<unsigned char> in(16 + kPayload);
        s_SIM_CMD_REQ head{0x3, static_cast<uint16_t>(kPayload), 1, kEchoCmd, kAddr};
        memcpy(in.data(), &head, 16);
        memcpy(in.data() + 16, payload.data(), kPayload);
        std::vector<unsigned char> out(16 + kPayload + 64, 0xCD);
        SMI_IOCTL_TRANS_DATA_s rec{};
        rec.write_buf.buf_size = static_cast<uint32_t>(in.size());
        rec.write_buf.buf = reinterpret_cast<uintptr_t>(in.data());
        rec.read_buf.buf_size = 16 + kPayload;
        rec.read_buf.buf = reinterpret_cast<uintptr_t>(out.data());

        EXPECT_EQ(zvtools_smi_fetch_buf_once(&rec), c.ret);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(BlocksSent(), c.blocksSent) << zvsim::Trace();
        s_SIM_CMD_REQ reply;
        memcpy(&reply, out.data(), 16);
        EXPECT_EQ(reply.flag, c.flag);
        if (c.flag != kNoHeader) {
            EXPECT_EQ(reply.data_len, c.spliced);
            EXPECT_EQ(reply.cmd, kEchoCmd);
            EXPECT_EQ(reply.addr, kAddr);
        }
        EXPECT_EQ(memcmp(out.data() + 16, payload.data(), c.inOrder), 0);
        // A dropped block leaves no gap: the third block's data follows the first's.
        if (c.spliced > c.inOrder) {
            EXPECT_EQ(memcmp(out.data() + 16 + c.inOrder, payload.data() + 2000, c.spliced - c.inOrder), 0);
        }
        // Nothing of the refused, failed or dropped blocks reaches the caller.
        bool untouched = true;
        for (size_t i = 16u + c.spliced; i < out.size(); ++i) untouched = untouched && out[i] == 0xCD;
        EXPECT_TRUE(untouched) << "bytes written past the delivered data";
    }
}

TEST_F(SimExchangeBlocks, ChannelReportsTheRefusalAndDeliversNothing)
{
    zvsim::LoadHost(HostWith(R"([{"request": "0xa116", "cmd": 16, "skip": 1, "reply_flag": 132}])"));
    CSMI smi;
    smi.SetDev(s_device{0, 0}, zvtools_make_die_index(0, 0));
    const std::vector<unsigned char> payload = Pattern(kPayload);
    std::vector<char> out(kPayload, 0x11);
    // The firmware's refusal of any block fails the whole command.
    EXPECT_EQ(
        smi.ProcessCmd(kEchoCmd, 0, 1, const_cast<unsigned char*>(payload.data()), kPayload, out.data(), false, true),
        -(0x84 | 0x1000));
    EXPECT_EQ(std::vector<char>(kPayload, 0x11), out);
}
