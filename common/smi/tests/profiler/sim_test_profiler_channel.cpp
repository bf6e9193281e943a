// The profiler's command channel against the simulated driver: delivery
// reported as a boolean, no last result kept by ProcessCmd, the register
// fetch family answering 1 or 0, the flat C API testing that convention, and
// the GPU figures asked for the channel's own function.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zvtools_smi_api.h"

using namespace zvtools;

// The file compiles only in the profiler's build, so a wrong carrier fails at compile time instead
// of at test time.
static_assert(kIsProfiler, "these tests run against the profiler's carrier");

namespace {

// One kx5 card with one die; the firmware answers for commands 7 and 8 are the values the tests
// below read back, such as 2000 and 2100 for command 7.
const char kHost[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR3B", "sn": "SN-A", "pci_bus": "0000:01:00.0",
   "dies": [{"firmware": {"7": [2000, 2100, 2200], "8": [11, 12, 13]}}]}]})";

// Drops the final closing brace of kHost and appends a "faults" member plus a new brace, so the
// result is still one JSON object; "[]" yields the host with "faults": [].
std::string WithFaults(const char* faults)
{
    std::string host = kHost;
    host.pop_back();
    return host + ", \"faults\": " + faults + "}";
}

// Sentinel stored into m_nLastResult so a test can show that ProcessCmd and the getters never
// write it.
constexpr int kUntouched = 0x5EED;

class ProfilerChannel : public testing::Test {
protected:
    // Each test starts with the plain host, an empty trace and the channel bound to card 0, die 0;
    // a missing simulator stops the test at the assertion.
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        SetLogLevel(LOG_OFF);
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
        smi.SetDev(s_device{0, 0}, zvtools_make_die_index(0, 0));
    }
    // Clears the simulator's state and restores log level 6, which SetUp had turned off.
    void TearDown() override
    {
        zvsim::Reset();
        SetLogLevel(6);
    }

    // The channel under test, bound by SetUp to card 0, die 0.
    CSMI smi;
};

}  // namespace

TEST_F(ProfilerChannel, TransDataReportsDeliveryAsABoolean)
{
    // One TransData call per row: the request shape, the faults the simulator injects, and the
    // delivery flag and result field the call must leave.
    struct Case {
        const char* what;
        const char* faults;
        int cmd, flag;
        unsigned len;      // payload length asked for
        // A zero here makes the call pass a null output buffer, as the setter and empty-command
        // rows do.
        unsigned out_len;  // room of the output buffer (0: no output buffer)
        bool pcie, head;
        bool delivered;
        int result;  // the data's result field afterwards
    } cases[] = {
        {"reply delivered", "[]", 7, 1, 8, 8, false, true, true, 0},
        {"setter answered", "[]", 24, 1, 8, 0, false, true, true, 0},
        {"empty command (nothing reaches the firmware)", "[]", 24, 1, 0, 0, false, true, false, -1},
        {"PCIe path", "[]", 241, 1, 16, 16, true, true, true, 0},
        // A refusal is not turned into -(flag | 0x1000) here, and it is never
        // reported as success.
        {"unsupported command", "[]", 99, 1, 8, 8, false, true, false, -1},
        {"error flag", R"([{"request": "0xa116", "cmd": 7, "reply_flag": 5}])", 7, 1, 8, 8, false, true, false, -1},
        {"no reply header on the firmware path", "[]", 7, 1, 8, 8, false, false, false, -1},
        {"reply longer than the buffer", "[]", 7, 1, 12, 4, false, true, false, kResultReplyTooLong},
        {"driver failure", R"([{"request": "0xa116", "errno": 5}])", 7, 1, 8, 8, false, true, false, -EIO},
    };
    // Each row reloads the host with its own faults so a fault from one row never reaches the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(WithFaults(c.faults));
        // Sixteen extra 0xCD bytes past out_len expose any write beyond the stated room, and any
        // write at all on a failed call.
        std::vector<unsigned char> out(c.out_len + 16, 0xCD);
        SMI_TRANS_DATA_S data{};
        data.cmd = static_cast<uint32_t>(c.cmd);
        data.unit = 0x3;
        data.flag = static_cast<uint32_t>(c.flag);
        data.data_len = c.len;
        data.tReq.tbuf.buf_size = c.len;
        data.tResp.tbuf.buf_size = c.out_len;
        data.tResp.tbuf.buf = c.out_len != 0 ? out.data() : nullptr;
        // TransData reports delivery only; the result field is checked on its own line because a
        // refusal can still set it, for example to kResultReplyTooLong.
        EXPECT_EQ(smi.TransData(data, c.pcie, c.head), c.delivered);
        EXPECT_EQ(data.result, c.result);
        // Only command 7 has a reply defined by the host, whose first two words are 2000 and 2100.
        if (c.delivered && c.cmd == 7) {
            unsigned words[2];
            memcpy(words, out.data(), sizeof words);
            EXPECT_EQ(words[0], 2000u);
            EXPECT_EQ(words[1], 2100u);
        }
        // A failed call must leave every byte untouched, including the row where a 12-byte reply
        // would not fit the 4 bytes of room.
        if (!c.delivered) {
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "byte " << i;
        }
    }
}

TEST_F(ProfilerChannel, ProcessCmdReturnsTheResultFieldAndKeepsNoLastResult)
{
    unsigned out[2] = {};
    smi.m_nLastResult = kUntouched;
    // ProcessCmd returns the result field: 0 for delivered command 7, and -1 for unsupported
    // command 99, for a call without a reply header and for an empty setter.
    EXPECT_EQ(smi.ProcessCmd(7, 0x3, 1, 0ULL, nullptr, 8, out, false, true), 0);
    EXPECT_EQ(out[0], 2000u);
    EXPECT_EQ(smi.ProcessCmd(99, 0x1, 1, 0ULL, nullptr, 8, out, false, true), -1);
    EXPECT_EQ(smi.ProcessCmd(7, 0x1, 1, 0ULL, nullptr, 8, out, false, false), -1);
    EXPECT_EQ(smi.ProcessCmd(24, 0x1, 1, 0ULL, nullptr, 0, nullptr, false, true), -1);
    // None of the four calls touched the stored last result, so the sentinel survives.
    EXPECT_EQ(smi.GetLastResult(), kUntouched);

    // The catalogue's getters and setters run on the same convention.
    EXPECT_EQ(smi.GetCmdValues<unsigned>(7, 0x5, 2), (std::vector<unsigned>{2000, 2200}));
    // A refused command gives an empty vector, not an error value.
    EXPECT_TRUE(smi.GetCmdValues<unsigned>(99, 0x1, 2).empty());
    const unsigned words[] = {90, 95};
    // The two words written through command 24 are read back through command 152, so the simulator
    // keeps what the setter sent.
    EXPECT_EQ(smi.SetCmdWords(24, 0x3, 2, words), 0);
    EXPECT_EQ(smi.GetCmdValues<unsigned>(152, 0x3, 2), (std::vector<unsigned>{90, 95}));
    EXPECT_EQ(smi.GetLastResult(), kUntouched);
}

TEST_F(ProfilerChannel, FetchFamilyAnswersOneOrZero)
{
    using Method = int (CSMI::*)(uint64_t, char*, unsigned, unsigned);
    // Each row calls one member of the fetch family through a pointer to member, under the given
    // faults and with or without a buffer.
    struct Case {
        const char* what;
        Method fn;
        const char* faults;
        bool null_buffer;
        int want;
    } cases[] = {
        {"PLL clocks", &CSMI::GetPllClocks, "[]", false, 1},
        {"SPI read", &CSMI::SpiRegRead, "[]", false, 1},
        {"SPI write", &CSMI::SpiRegWrite, "[]", false, 1},
        {"SPI write, written status", &CSMI::SpiRegWrite, R"([{"request": "0xa116", "cmd": 161, "errcode": 4099}])",
         false, 1},
        {"PLL clocks refused", &CSMI::GetPllClocks, R"([{"request": "0xa116", "reply_flag": 132}])", false, 0},
        {"SPI read refused", &CSMI::SpiRegRead, R"([{"request": "0xa116", "reply_flag": 132}])", false, 0},
        {"SPI write, driver failure", &CSMI::SpiRegWrite, R"([{"request": "0xa116", "errno": 5}])", false, 0},
        {"SPI read, negative errcode", &CSMI::SpiRegRead, R"([{"request": "0xa116", "errcode": -22}])", false, 0},
        {"PLL clocks, null buffer", &CSMI::GetPllClocks, "[]", true, 0},
        {"SPI read, null buffer", &CSMI::SpiRegRead, "[]", true, 0},
        {"SPI write, null buffer", &CSMI::SpiRegWrite, "[]", true, 0},
        {"EEPROM-ROM read, null buffer", &CSMI::ERomRegRead, "[]", true, 0},
        {"EEPROM-ROM write, null buffer", &CSMI::ERomRegWrite, "[]", true, 0},
        {"peripheral access, null buffer", &CSMI::PeriRegAccess, "[]", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(WithFaults(c.faults));
        std::vector<char> buf(96, 0);
        // Each call uses address 0, length 16 and a final argument of 1; success is 1 and failure
        // 0, and a null buffer always gives 0 in these rows.
        EXPECT_EQ((smi.*c.fn)(0, c.null_buffer ? nullptr : buf.data(), 16, 1), c.want);
    }
}

TEST_F(ProfilerChannel, FlatApiTestsTheProfilerConvention)
{
    // The flat API's init and count calls report 1 for one card and one die, while its per-die
    // calls below use 0 for success.
    ASSERT_EQ(zvsmiInit(), 1);
    ASSERT_EQ(zvsmiDevNum(), 1);
    ASSERT_EQ(zvsmiGetDieNumByDevID(0), 1);
    const int die = zvsmiFindDieIndex(0, 0);
    ASSERT_EQ(die, 0);

    // Eight bytes ahead of 96 bytes of room for the data the record carries.
    std::vector<uint8_t> storage(8 + 96, 0);
    auto* record = reinterpret_cast<zvsmi_data_record_s*>(storage.data());
    record->address = 0;
    record->length = 96;
    // The flat call turns the channel's 1 into 0 and copies the clock words into record->data; the
    // first word is 11.
    EXPECT_EQ(zvsmiGetPllClocks(die, record), 0);
    uint64_t first = 0;
    memcpy(&first, record->data, sizeof first);
    EXPECT_EQ(first, 11u);
    // The SPI calls are asked for 16 bytes, not the full 96.
    record->length = 16;
    EXPECT_EQ(zvsmiSpiRead(die, record, 1), 0);
    EXPECT_EQ(zvsmiSpiWrite(die, record, 1), 0);

    // With the refusing reply flag, the flat calls return -6 where the channel's fetch methods
    // returned 0.
    zvsim::LoadHost(WithFaults(R"([{"request": "0xa116", "reply_flag": 132}])"));
    EXPECT_EQ(zvsmiGetPllClocks(die, record), -6);
    EXPECT_EQ(zvsmiSpiRead(die, record, 1), -6);
    zvsmiDeInit();
}

TEST_F(ProfilerChannel, GpuFiguresAreAskedForTheChannelsOwnFunction)
{
    // Three kx9 functions; the channel of device 2 asks for PF 2, and the
    // simulated driver answers for the PFs it is asked for.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}, {"chip": "kx9"},
        {"chip": "kx9", "dies": [{"gfx_utilization": 37, "gfx_memory_total": 1000, "gfx_memory_used": 250}]}]})");
    // A separate channel bound to card 2, die 0, so its requests name that card's function.
    CSMI dev2;
    dev2.SetDev(s_device{2, 0}, zvtools_make_die_index(2, 0));
    unsigned util = 0;
    EXPECT_EQ(dev2.GetGfxUtilization(util), 0);
    EXPECT_EQ(util, 37u);
    memory_usage_info_s mem;
    float heap = -1.0f, unused = -1.0f;
    EXPECT_EQ(dev2.GetGfxMemory(&mem, heap, unused), 0);
    EXPECT_EQ(mem.entry[0].pf_index, 2u);
    // 250 used of 1000 total gives 25 percent.
    EXPECT_FLOAT_EQ(heap, 25.0f);

    // An answer for another function is refused.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}, {"chip": "kx9"}, {"chip": "kx9", "dies": [{"gfx_pf_index": 0}]}]})");
    // A value unlike the simulated 37 shows that a refused answer leaves the output unchanged.
    util = 99;
    EXPECT_EQ(dev2.GetGfxUtilization(util), -1);
    EXPECT_EQ(util, 99u);
}
