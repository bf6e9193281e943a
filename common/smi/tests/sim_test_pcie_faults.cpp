// Malformed driver replies on the PCIe path: short, over-long and with a
// header that does not echo the request. The exchange never writes past the
// caller's buffer, and the channel's readers report such replies as failures
// instead of handing out bytes that never arrived.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_catalogue.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

using namespace zvtools;
using zvtools::catalogue::kToolBandwidth;
using zvtools::catalogue::kToolPerformance;

namespace {

std::string HostWith(const std::string& faults)
{
    return R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-P", "pci_bus": "0000:01:00.0",
                "dies": [{"pcie_bandwidth": [111, 222]}]}], "faults": )" +
           faults + "}";
}

std::string Fault(int sub, const char* reply)
{
    return R"([{"request": "0xa119", "sub": )" + std::to_string(sub) + R"(, "reply": ")" + reply + "\"}]";
}

const char* const kReplies[] = {"short", "long", "bad_header"};

class SimPcieFaults : public testing::Test {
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

struct Channel {
    CSMI smi;
    Channel()
    {
        smi.SetDev(s_device{0, 0}, zvtools_make_die_index(0, 0));
        smi.m_nChipType = 0;
    }
};

}  // namespace

TEST_F(SimPcieFaults, ExchangeStaysInsideTheCallersBuffer)
{
    struct Sub {
        const char* what;
        uint32_t sub;
        bool toolHeader;  // sends a 241 command header
        unsigned readSize;
    } subs[] = {
        {"firmware version block", 5, false, 4096},
        {"CSRAM snapshot", 9, false, 512},
        {"bandwidth (tool command)", kToolBandwidth, true, 32},
        {"performance counters (tool command)", kToolPerformance, true, 64},
    };
    for (const auto& s : subs) {
        for (const char* reply : kReplies) {
            SCOPED_TRACE(std::string(s.what) + ", reply " + reply);
            zvsim::LoadHost(HostWith(Fault(static_cast<int>(s.sub), reply)));
            zvsim::ClearTrace();
            std::vector<unsigned char> msg(16 + s.readSize - 16, 0);
            s_SIM_CMD_REQ head{0, static_cast<uint16_t>(s.readSize - 16), static_cast<uint8_t>(s.sub), 241, 0};
            memcpy(msg.data(), &head, 16);
            std::vector<unsigned char> out(s.readSize + 64, 0xCD);
            SMI_IOCTL_TRANS_DATA_s rec{};
            rec.flag = s.sub;
            rec.read_buf.buf_size = s.readSize;
            rec.read_buf.buf = reinterpret_cast<uintptr_t>(out.data());
            if (s.toolHeader) {
                rec.write_buf.buf_size = static_cast<uint32_t>(msg.size());
                rec.write_buf.buf = reinterpret_cast<uintptr_t>(msg.data());
            }
            EXPECT_GE(zvtools_pcie_fetch_buf_once(&rec), 0);
            EXPECT_EQ(errno, 0);
            // The fault took effect (a reply without a header can only come short).
            if (s.toolHeader || std::string(reply) == "short") {
                EXPECT_NE(zvsim::Trace().find("reply="), std::string::npos) << zvsim::Trace();
            }
            bool guard = true;
            for (size_t i = s.readSize; i < out.size(); ++i) guard = guard && out[i] == 0xCD;
            EXPECT_TRUE(guard) << "written past the read buffer";
        }
    }
}

// Tool-command replies behind a header that is not an answer to the request
// (refused, foreign, or claiming more bytes than asked for) are failures, and
// nothing is handed out as a value.
TEST_F(SimPcieFaults, MalformedToolRepliesAreFailures)
{
    // Without a fault the readers deliver what the driver sent.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{"pcie_bandwidth": [111, 222]}]}]})");
    {
        Channel ch;
        EXPECT_EQ(ch.smi.GetPcieBandWidth(0), (std::vector<unsigned long long>{111, 222}));
        EXPECT_EQ(ch.smi.GetPerformanceCnt(0, 64).size(), 64u);
    }
    for (const char* reply : {"long", "bad_header"}) {
        SCOPED_TRACE(reply);
        {
            zvsim::LoadHost(HostWith(Fault(kToolBandwidth, reply)));
            Channel ch;
            EXPECT_TRUE(ch.smi.GetPcieBandWidth(0).empty());
        }
        {
            zvsim::LoadHost(HostWith(Fault(kToolPerformance, reply)));
            Channel ch;
            testing::internal::CaptureStdout();
            std::vector<unsigned char> v = ch.smi.GetPerformanceCnt(0, 64);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(v.empty());
        }
    }
}

// A shorter answer is how variable-length lists (the ECC lists) come back,
// so the exchange accepts it; fixed-size readers compare the delivered
// length with what they asked for.
TEST_F(SimPcieFaults, ShortToolRepliesOfFixedSizeReadersAreFailures)
{
    zvsim::LoadHost(HostWith(Fault(kToolBandwidth, "short")));
    Channel ch;
    EXPECT_TRUE(ch.smi.GetPcieBandWidth(0).empty());
}

TEST_F(SimPcieFaults, SkipAndAddressSelectTheFaultingRequest)
{
    // The first bandwidth read passes, the second gets the short reply; the
    // video multi-core set with argument 7 is refused, with 8 it passes.
    zvsim::LoadHost(HostWith(R"([
        {"request": "0xa119", "sub": 1, "skip": 1, "reply": "short"},
        {"request": "0xa119", "sub": 11, "addr": 7, "errno": 5}])"));
    zvsim::ClearTrace();
    Channel ch;
    EXPECT_EQ(ch.smi.GetPcieBandWidth(0), (std::vector<unsigned long long>{111, 222}));
    EXPECT_EQ(zvsim::Trace().find("reply=short"), std::string::npos);
    ch.smi.GetPcieBandWidth(0);
    EXPECT_NE(zvsim::Trace().find("reply=short"), std::string::npos);
    EXPECT_EQ(ch.smi.SetVideoMultiCore(7), -EIO);
    EXPECT_EQ(ch.smi.SetVideoMultiCore(8), 0);
    EXPECT_EQ(errno, 0);
}
