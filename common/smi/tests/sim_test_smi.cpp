// The command channel of one die against the simulated driver.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "capture_stdout.h"
#include "sim_trace_lines.h"

using namespace zvtools;

namespace {

// Card 0 has two dies: die 0 answers command 7 with three values and command 152 with two and
// holds the version strings; die 1 answers command 7 with one value.
const char kHost[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR3B", "sn": "SN-A", "pci_bus": "0000:01:00.0",
   "dies": [{"firmware": {"7": [2000, 2100, 2200], "152": [80, 85]},
             "versions": {"ver": "V1.2.3", "smcu_ver": "SMCU-9"}},
            {"firmware": {"7": [4000]}}]}]})";

// Drops the closing brace of kHost and appends a top-level faults key, so "[]" yields {...,
// "faults": []}.
std::string WithFaults(const char* faults)
{
    std::string host = kHost;
    host.pop_back();
    return host + ", \"faults\": " + faults + "}";
}

class SimSmi : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test needs the simulator library preloaded; without it the suite stops here.
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
        SetLogLevel(6);
        // smi talks to die 1 and die0 to die 0 of card 0; zvtools_make_die_index gives the index
        // that appears in each request's trace.
        smi.SetDev(s_device{0, 1}, zvtools_make_die_index(0, 1));
        die0.SetDev(s_device{0, 0}, zvtools_make_die_index(0, 0));
    }
    void TearDown() override { SetLogLevel(6); }

    CSMI die0;
    CSMI smi;  // die 1
};

}  // namespace

TEST_F(SimSmi, GetterReadsTheSelectedUnits)
{
    // unit acts as a bit mask over the die's value slots: 0x5 picks slots 0 and 2 (2000, 2200),
    // 0x0 reads all three, and 0x8 names a slot with no value, which reads 0.
    struct Case {
        int unit;
        unsigned count;
        std::vector<unsigned> want;
    } cases[] = {
        {0x3, 2, {2000, 2100}},
        {0x5, 2, {2000, 2200}},
        {0x0, 3, {2000, 2100, 2200}},
        {0x8, 1, {0}},  // a unit without a value reads 0
    };
    for (const auto& c : cases) {
        zvsim::ClearTrace();
        EXPECT_EQ(die0.GetCmdValues<unsigned>(7, c.unit, c.count), c.want) << "unit " << c.unit;
        EXPECT_EQ(die0.GetLastResult(), 0);
        // Each read is one 0xa116 request with flag 1 and len of 4 bytes per requested value, e.g.
        // 12 for count 3.
        std::vector<std::string> lines = TraceLines("0xa116 ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Field(lines[0], "index"), "0x00000000");
        EXPECT_EQ(Field(lines[0], "cmd"), "7");
        EXPECT_EQ(Field(lines[0], "flag"), "1");
        EXPECT_EQ(Field(lines[0], "len"), std::to_string(4 * c.count));
    }
    // Each channel speaks for its own die.
    EXPECT_EQ(smi.GetCmdValues<unsigned>(7, 0x1, 1), std::vector<unsigned>{4000});
    EXPECT_EQ(Field(TraceLines("0xa116 ").back(), "index"), "0x00000001");
}

TEST_F(SimSmi, FirmwareRefusals)
{
    // Flag 0x84 (132) is treated like an unknown command, -4228 with a message; another error flag
    // gives -(flag | 0x1000), e.g. -4101 for 5, and a driver errno is negated, both silently.
    struct Case {
        const char* what;
        const char* faults;
        int cmd;
        int result;
        const char* printed;  // at threshold ERROR
    } cases[] = {
        {"unknown command", "[]", 99, -4228, "[ERROR:] Failed! The device does not support this option.\n"},
        {"refusal flag 0x84", R"([{"request": "0xa116", "cmd": 7, "reply_flag": 132}])", 7, -4228,
         "[ERROR:] Failed! The device does not support this option.\n"},
        {"other error flag", R"([{"request": "0xa116", "cmd": 7, "reply_flag": 5}])", 7, -(5 | 0x1000), ""},
        {"driver refusal", R"([{"request": "0xa116", "errno": 1}])", 7, -EPERM, ""},
    };
    for (const auto& c : cases) {
        zvsim::LoadHost(WithFaults(c.faults));
        SetLogLevel(ERROR);
        // v starts non-empty so the row proves a failed read clears the result.
        std::vector<unsigned> v{1};
        std::string out = CaptureStdout([&] { v = die0.GetCmdValues<unsigned>(c.cmd, 0x1, 2); });
        SetLogLevel(6);
        EXPECT_TRUE(v.empty()) << c.what;
        EXPECT_EQ(die0.GetLastResult(), c.result) << c.what;
        if (*c.printed != '\0')
            EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << "\n" << out;
        else
            EXPECT_EQ(out.find("Failed!"), std::string::npos) << c.what << "\n" << out;
    }
}

TEST_F(SimSmi, SetterAndPathRules)
{
    const unsigned words[] = {90, 95};
    // The trace shows the words in hex, 5a and 5f, and a later read of command 152 returns them in
    // place of kHost's 80 and 85.
    EXPECT_EQ(die0.SetCmdWords(24, 0x3, 2, words), 0);  // answered with flag 3, no output
    std::vector<std::string> lines = TraceLines("0xa116 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "cmd"), "24");
    EXPECT_NE(lines[0].find("data=0000005a 0000005f"), std::string::npos) << lines[0];
    EXPECT_EQ(die0.GetCmdValues<unsigned>(152, 0x3, 2), (std::vector<unsigned>{90, 95}));

    // The firmware path needs the reply header: without it the command fails
    // even though the firmware answered.
    unsigned out[2] = {};
    // out stays 0, so no reply data is copied on this failure.
    EXPECT_EQ(die0.ProcessCmd(7, 0x3, 1, nullptr, 8, out, false, false), -1);
    EXPECT_EQ(die0.GetLastResult(), -1);
    EXPECT_EQ(out[0], 0u);
    // With the header, the address form carries addr into the request.
    zvsim::ClearTrace();
    // The address overload puts 0x1234 in the request's addr field and copies the values of units
    // 0 and 1.
    EXPECT_EQ(die0.ProcessCmd(7, 0x3, 1, 0x1234ULL, nullptr, 8, out, false, true), 0);
    EXPECT_EQ(Field(TraceLines("0xa116 ")[0], "addr"), "0x1234");
    EXPECT_EQ(out[0], 2000u);
    EXPECT_EQ(out[1], 2100u);
}

TEST_F(SimSmi, ReplyLongerThanTheOutputBufferIsAFailure)
{
    // The caller asks for 12 bytes but its buffer holds 4: nothing is copied
    // and nothing past the 4 bytes is touched.
    std::vector<unsigned char> out(4 + 32, 0xCD);
    SMI_TRANS_DATA_S data{};
    data.cmd = 7;
    data.unit = 0x7;
    data.data_len = 12;
    data.flag = 1;
    data.tResp.tbuf.buf_size = 4;
    data.tResp.tbuf.buf = out.data();
    // The same code is returned and stored in data.result.
    EXPECT_EQ(die0.TransData(data, false, true), kResultReplyTooLong);
    EXPECT_EQ(data.result, kResultReplyTooLong);
    for (unsigned char b : out) EXPECT_EQ(b, 0xCD);
}

TEST_F(SimSmi, PcieServices)
{
    std::vector<char> small(4095);
    // A buffer under 4096 bytes is refused with no 0xa119 request sent.
    EXPECT_EQ(die0.GetFwVersion(small.data(), 4095), -1);
    EXPECT_TRUE(TraceLines("0xa119").empty());

    std::vector<char> block(4096, 'x');
    EXPECT_EQ(die0.GetFwVersion(block.data(), 4096), 0);
    // The version string starts at byte 0 and the SMCU version at byte 64, fetched by sub-request
    // 5.
    EXPECT_STREQ(block.data(), "V1.2.3");
    EXPECT_STREQ(block.data() + 64, "SMCU-9");
    std::vector<std::string> lines = TraceLines("0xa119 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "sub"), "5");

    // The multi-core mask goes out in addr; reading it back via sub-request 12 yields 0 in high
    // and the mask 3 in low.
    EXPECT_EQ(die0.SetVideoMultiCore(0x3), 0);
    EXPECT_EQ(Field(TraceLines("0xa119 ").back(), "addr"), "0x3");
    unsigned high = 9, low = 9;
    EXPECT_EQ(die0.GetVideoMultiCore(high, low), 0);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 3u);
    EXPECT_EQ(Field(TraceLines("0xa119 ").back(), "sub"), "12");

    // PCIe path through the generic exchange without a reply header: the data from byte 0.
    std::vector<char> v(64, 0);
    EXPECT_EQ(die0.ProcessCmd(0, 0, 5, nullptr, 64, v.data(), true, false), 0);
    EXPECT_STREQ(v.data(), "V1.2.3");
    // With a reply header the data starts 16 bytes in: slot 1 (byte 64) lands at 48.
    std::vector<char> w(64, 0);
    EXPECT_EQ(die0.ProcessCmd(0, 0, 5, nullptr, 64, w.data(), true, true), 0);
    EXPECT_STREQ(w.data() + 48, "SMCU-9");
}

TEST_F(SimSmi, ApplicationCategory)
{
    EXPECT_FALSE(smi.IsOpen());
    // Returns 1; on a closed channel it opens the descriptor first and sends category 3 in mode 2
    // with die 1's index.
    EXPECT_EQ(smi.SetAppCategory(3, 0), 1);  // a closed channel opens and sends
    EXPECT_TRUE(smi.IsOpen());
    std::vector<std::string> lines = TraceLines("0xa111 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0], "category"), "3");
    EXPECT_EQ(Field(lines[0], "mode"), "2");
    EXPECT_EQ(Field(lines[0], "index"), "0x00000001");

    // On an open channel an unforced call sends nothing; forcing sends again, this time in mode 0.
    EXPECT_EQ(smi.SetAppCategory(2, 0), 1);  // open, not forced: nothing sent
    EXPECT_EQ(TraceLines("0xa111 ").size(), 1u);
    EXPECT_EQ(smi.SetAppCategory(2, 1), 1);
    ASSERT_EQ(TraceLines("0xa111 ").size(), 2u);
    EXPECT_EQ(Field(TraceLines("0xa111 ")[1], "mode"), "0");

    // Requests on the channel's own descriptor.
    EXPECT_EQ(smi.IoCtl(0xa1ff, nullptr, 0), -ENOTTY);
    EXPECT_EQ(smi.Close(), 1);
    EXPECT_FALSE(smi.IsOpen());
    EXPECT_EQ(smi.GetFid(), -1);
    EXPECT_EQ(smi.DeInit(), 1);
}
