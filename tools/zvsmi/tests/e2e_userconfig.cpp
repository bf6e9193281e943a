// Whole-process tests of the user-configuration commands and of topo and
// getfanmode on simulated hosts: the rows printed from the firmware's reply
// words, the requests sent (checked in the trace) and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::LinesStarting;
using physical::RunTraced;
using physical::Scratch;
using physical::Traced;

namespace {

// Firmware values of the user configuration (command 48), indexed by field bit.
std::string Kx9Host(const std::string& config)
{
    return R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "ZVCFG9", "dies": [{"firmware": {"48": )" +
           config + "}}]}]}";
}
// Builds one kx5 card of the given type with `dies` identical dies, each answering command 48 with
// the same values. `faults` becomes the host's top-level fault list and defaults to empty. For
// example, Kx5Host("KR3K", 2, "[]") yields two dies, each {"firmware": {"48": []}}.
std::string Kx5Host(const std::string& type, int dies, const std::string& config, const std::string& faults = "[]")
{
    std::string list;
    // A comma goes before every die after the first, so the list stays valid JSON.
    for (int i = 0; i < dies; ++i) list += std::string(i ? "," : "") + R"({"firmware": {"48": )" + config + "}}";
    return R"({"cards": [{"chip": "kx5", "card_type": ")" + type + R"(", "sn": "ZVCFG5", "dies": [)" + list +
           "]}], \"faults\": " + faults + "}";
}

Traced RunOn(const Scratch& scratch, const std::string& host, const std::vector<std::string>& args)
{
    return RunTraced(args, scratch.Write("host.json", host));
}

// "unit=..." and the data words of the firmware requests with code `cmd`.
std::vector<std::string> Requests(const Traced& t, int cmd)
{
    // The trailing space in the key keeps "cmd=4 " from matching "cmd=48". Each kept line is
    // reduced to its unit token, plus everything from "data=" to the end when present, e.g.
    // "unit=0x00000001 data=00000001 00000000 00000000 00000000".
    std::vector<std::string> out;
    const std::string key = "cmd=" + std::to_string(cmd) + " ";
    for (const std::string& line : t.firmware) {
        if (line.find(key) == std::string::npos) continue;
        const size_t unit = line.find("unit=");
        const size_t data = line.find("data=");
        // The unit token ends at the next space after "unit=". Lines without data words, such as
        // reads, keep only the unit.
        out.push_back(line.substr(unit, line.find(' ', unit) - unit) +
                      (data == std::string::npos ? "" : " " + line.substr(data)));
    }
    return out;
}

const char kKx9Header[] =
    "Field              Current Value       Setting Value       \n"
    "----------------------------------------------------------\n";
// The kx5 layout has a wider Field column and one more dash than the kx9 layout, so each chip's
// rows are matched against its own header.
const char kKx5Header[] =
    "Field                     Current Value       Setting Value       \n"
    "-----------------------------------------------------------\n";

struct GetCase : zvtest::NamedCase<GetCase> {
    bool kx9;
    const char* config;  // reply words by field bit
    std::vector<std::string> args;
    const char* unit;  // the single request's unit
    const char* rows;  // printed after the header
};

class GetConfig : public testing::TestWithParam<GetCase> {};

// Each case runs getconfig on one die, a kx9 or a KR3B kx5. It expects the case's rows right after
// the header and exactly one command-48 read.
TEST_P(GetConfig, PrintsTheFieldFromItsReplyWords)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const GetCase& c = GetParam();
    Scratch scratch;
    std::vector<std::string> args = {"getconfig"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Traced t = RunOn(scratch, c.kx9 ? Kx9Host(c.config) : Kx5Host("KR3B", 1, c.config), args);
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_NE(t.run.out.find(std::string(c.kx9 ? kKx9Header : kKx5Header) + c.rows), std::string::npos) << t.run.out;
    const std::vector<std::string> reads = Requests(t, 48);
    ASSERT_EQ(reads.size(), 1u) << t.trace;
    // Only the unit token is compared; reads carry no data words.
    EXPECT_EQ(reads[0].substr(0, reads[0].find(' ')), c.unit);
}

// The unit is the field's bit, 1 shifted left by the index of its reply word. GFX_Mode's word sits
// at index 10, giving 0x400, and DPM_Util's at index 12, giving 0x1000. A word past a field's list
// of values prints as Unknown, and a lower-case field name still matches.
const GetCase kGetCases[] = {
    {"kx9_ecc",
     true,
     "[1]",
     {"ECC"},
     "unit=0x00000001",
     "ECC                off                 on                  \n"},
    {"kx9_ecc_lower_case",
     true,
     "[1]",
     {"ecc"},
     "unit=0x00000001",
     "ECC                off                 on                  \n"},
    {"kx9_word_past_the_list",
     true,
     "[0,0,0,0,0,0,0,0,0,0,9]",
     {"GFX_Mode"},
     "unit=0x00000400",
     "GFX_Mode           Unknown(            9)4X_1_0              \n"},
    {"kx9_version_as_number",
     true,
     "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,12]",
     {"Major_version"},
     "unit=0x00040000",
     "Major_version      12                  0                   \n"},
    {"kx5_ecc",
     false,
     "[0,0,0,0,0,0,0,1]",
     {"ECC"},
     "unit=0x00000080",
     "ECC:                            disable                 N/A\n"},
    {"kx5_word_past_the_list",
     false,
     "[7]",
     {"AI_power"},
     "unit=0x00000001",
     "AI_power:                Unknown index(7)                 N/A\n"},
    {"kx5_dpm_util_min_and_max",
     false,
     "[0,0,0,0,0,0,0,0,0,0,0,0,35]",
     {"DPM_Util"},
     "unit=0x00001000",
     "DPM_Util min:                        35                 N/A\n"
     "DPM_Util max:                         0                 N/A\n"},
};

INSTANTIATE_TEST_SUITE_P(Fields, GetConfig, testing::ValuesIn(kGetCases), zvtest::CaseName());

// A kx9 listing reads 15 fields and prints 15 rows. A kx5 listing reads 12 fields but prints 13
// rows, consistent with DPM_Util printing a min and a max row from a single read.
TEST(GetConfigListing, ReadsEveryListedFieldOnce)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        bool kx9;
        size_t reads;
        int rows;  // table rows after the header
    } cases[] = {{true, 15, 15}, {false, 12, 13}};
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, c.kx9 ? Kx9Host("[]") : Kx5Host("KR3B", 1, "[]"), {"getconfig"});
        EXPECT_EQ(t.run.status, 0) << t.run.out;
        const std::vector<std::string> reads = Requests(t, 48);
        EXPECT_EQ(reads.size(), c.reads) << t.trace;
        // kx9 leaves out GFX_Power, Video_Power, bl0_addr and pmcu_addr.
        if (c.kx9) {
            // These unit masks are bits 5, 6, 14 and 16. The whole trace is searched, so no
            // command-48 line of any kind may carry them.
            for (const char* unit : {"unit=0x00000020", "unit=0x00000040", "unit=0x00004000", "unit=0x00010000"})
                EXPECT_EQ(CountOf(t.trace, std::string("cmd=48 ") + unit), 0) << unit;
        }
        const std::string header = c.kx9 ? kKx9Header : kKx5Header;
        const size_t at = t.run.out.find(header);
        ASSERT_NE(at, std::string::npos) << t.run.out;
        // Every newline after the header counts, so any extra line printed after the table also
        // changes the count.
        EXPECT_EQ(CountOf(t.run.out.substr(at + header.size()), "\n"), c.rows) << t.run.out;
    }
}

// An unknown field is rejected only after the header is printed, and it sends no read.
TEST(GetConfigListing, UnknownFieldFailsAfterTheHeader)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx9Host("[]"), {"getconfig", "Bogus"});
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find(std::string(kKx9Header) + "[Function Error] Input parameter error.\n"), std::string::npos)
        << t.run.out;
    EXPECT_TRUE(Requests(t, 48).empty());
}

// ECC=disable is a single command-49 write with unit bit 0. Its first data word is 1 and the other
// three are 0, and no warning is printed.
TEST(SetConfig, WritesTheCheckedFieldAndReportsPerCard)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx9Host("[]"), {"setconfig", "ECC=disable"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_EQ(Requests(t, 49), std::vector<std::string>{"unit=0x00000001 data=00000001 00000000 00000000 00000000"});
    EXPECT_NE(t.run.out.find("Success!\n"), std::string::npos) << t.run.out;
    EXPECT_EQ(t.run.out.find("[WARNING]"), std::string::npos);
}

// KR3N cards refuse DPM before anything is written.
TEST(SetConfig, DpmRefusedOnKr3nCards)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx5Host("KR3N", 1, "[]"), {"setconfig", "DPM=disable"});
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] Card type KR3N not support to set dpm option.\n"), std::string::npos)
        << t.run.out;
    EXPECT_TRUE(Requests(t, 49).empty()) << t.trace;
}

// The fault makes the driver reply with flag 132 only to die 1's command-49 request. Both dies are
// still written, and die 0's success is printed before the failure naming die 1.
TEST(SetConfig, FailedWriteOnALaterDieNamesTheDie)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const std::string faults = R"([{"request": "0xa116", "cmd": 49, "die_index": 1, "reply_flag": 132}])";
    const Traced t = RunOn(scratch, Kx5Host("KR3K", 2, "[]", faults), {"setconfig", "ECC=disable"});
    EXPECT_NE(t.run.status, 0);
    EXPECT_EQ(Requests(t, 49).size(), 2u) << t.trace;
    EXPECT_NE(t.run.out.find("Success!\n\nDevice 0 Die 1:\nFailed! The device does not support this option!\n"),
              std::string::npos)
        << t.run.out;
}

// Host_Pcie_Speed is unit bit 8, and GEN3 is written as data word 1. The warning comes directly
// before Success.
TEST(SetConfig, PcieSpeedWarnsThatTheSettingIsLostOnRestart)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx9Host("[]"), {"setconfig", "Host_Pcie_Speed=GEN3"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_NE(t.run.out.find("[WARNING] The configuration will be reset after the system restart.\nSuccess!\n"),
              std::string::npos)
        << t.run.out;
    EXPECT_EQ(Requests(t, 49), std::vector<std::string>{"unit=0x00000100 data=00000001 00000000 00000000 00000000"});
}

// Unlike setconfig's writes, which carry four data words, these four writes carry two data words
// each.
const std::vector<std::string> kWinSriovWrites = {
    "unit=0x00008000 data=00000001 00000000", "unit=0x00000008 data=00000000 00000000",
    "unit=0x00002000 data=00000007 00000000", "unit=0x00001000 data=00000001 00000000"};

// Each pass of --loop 2 repeats all four writes in the same order and prints its own Success.
TEST(SetWinSriovOn, WritesTheFourSettingsOnEveryPass)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx9Host("[]"), {"setwinsriovon", "--loop", "2"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    std::vector<std::string> twice = kWinSriovWrites;
    twice.insert(twice.end(), kWinSriovWrites.begin(), kWinSriovWrites.end());
    EXPECT_EQ(Requests(t, 49), twice);
    EXPECT_EQ(CountOf(t.run.out, "Success!\n"), 2) << t.run.out;
}

// The fault has a count of 1, so only one reply fails. The remaining writes are still sent, four
// in all, and the run ends with Failed and a nonzero status.
TEST(SetWinSriovOn, FailedWriteIsReported)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const std::string host = R"({"cards": [{"chip": "kx9", "dies": [{}]}], "faults": [
        {"request": "0xa116", "cmd": 49, "reply_flag": 132, "count": 1}]})";
    const Traced t = RunOn(scratch, host, {"setwinsriovon"});
    EXPECT_NE(t.run.status, 0);
    EXPECT_EQ(Requests(t, 49).size(), 4u);
    EXPECT_NE(t.run.out.find("Failed!\n"), std::string::npos) << t.run.out;
}

// A positional argument and the -n option are both refused before any write.
TEST(SetWinSriovOn, Refusals)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"setwinsriovon", "x"}, "[Function Error] Input parameter of 'setwinsriovon' should be empty.\n"},
        {{"setwinsriovon", "-n", "0"}, "[Function Error] This command not support '-n' parameter\n"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, Kx9Host("[]"), c.args);
        EXPECT_NE(t.run.status, 0) << c.args.back();
        EXPECT_NE(t.run.out.find(c.text), std::string::npos) << t.run.out;
        EXPECT_TRUE(Requests(t, 49).empty());
    }
}

TEST(Topology, FramedTableOfTheSelectedCards)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    // Two functions of one board (same AIC index) and a standalone board; a
    // record naming no card is not shown.
    const std::string host = R"({"topology":
        "pci_name:[0000:01:00.0]*numa_node:[0]*node_cpus:[0-7];pci_name:[0000:01:00.1]*numa_node:[0]*node_cpus:[0-7];pci_name:[0000:81:00.0]*numa_node:[1]*node_cpus:[8-15];pci_name:[0000:99:00.0]*numa_node:[2]*node_cpus:[16-23];",
        "cards": [
        {"chip": "kx9", "sn": "ZVTOPO1", "pci_bus": "0000:01:00.0", "aic_id": 0, "pfn": 0, "total_pf_per_card": 2},
        {"chip": "kx9", "sn": "ZVTOPO1", "pci_bus": "0000:01:00.1", "aic_id": 0, "pfn": 1, "total_pf_per_card": 2},
        {"chip": "kx9", "sn": "ZVTOPO2", "pci_bus": "0000:81:00.0", "aic_id": 1}]})";
    const Traced t = RunOn(scratch, host, {"topo"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // The frame lines are 77 characters wide: '=' lines open and close the table, and '-' lines go
    // under the heading and between boards.
    const std::string eq(77, '='), dash(77, '-');
    const std::string expected =
        "Card and cpu topology get result of\n" + eq + "\n" +
        "  AIC  DevId        CardType              SN   CPU_Affinity     NUMA_Affinity\n" + dash + "\n" +
        "    0      0          KP3888         ZVTOPO1            0-7                 0\n" + "       " +
        std::string(70, '-') + "\n" +
        "           1          KP3888         ZVTOPO1            0-7                 0\n" + dash + "\n" +
        "    1      2          KP3888         ZVTOPO2           8-15                 1\n" + eq + "\n";
    EXPECT_NE(t.run.out.find(expected), std::string::npos) << t.run.out;
}

// Request 0xa119 with sub 25 fails with errno 5. No rows are printed; the failure message sits
// between the dash rule and the closing '=' line, and the exit status is 1.
TEST(Topology, FailedReadIsReportedInsideTheFrame)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const std::string host =
        R"({"cards": [{"chip": "kx9"}], "faults": [{"request": "0xa119", "sub": 25, "errno": 5}]})";
    const Traced t = RunOn(scratch, host, {"topo"});
    EXPECT_EQ(t.run.status, 1) << t.run.out;  // a failure the tool reports
    const std::string eq(77, '='), dash(77, '-');
    EXPECT_NE(t.run.out.find(eq + "\n" + dash + "\nGet topology information failed\n" + eq + "\n"), std::string::npos)
        << t.run.out;
}

// Command-26 replies of 1 and 2 print as manual and unknown. Both reads are sent with unit 0,
// while a KR3B device and a positional argument are refused.
TEST(FanMode, ModesOfFanCardsAndTheRefusalOfOthers)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const std::string host = R"({"cards": [
        {"chip": "kx5", "card_type": "KT3", "dies": [{"firmware": {"26": [1]}}]},
        {"chip": "kx5", "card_type": "KT3", "dies": [{"firmware": {"26": [2]}}]},
        {"chip": "kx5", "card_type": "KR3B", "dies": [{}]}]})";
    const Traced fan = RunOn(scratch, host, {"getfanmode", "-d", "0,1", "--outputformat", "json"});
    EXPECT_EQ(fan.run.status, 0) << fan.run.out;
    EXPECT_NE(fan.run.out.find(R"("FanspeedModel":"manual")"), std::string::npos) << fan.run.out;
    EXPECT_NE(fan.run.out.find(R"("FanspeedModel":"unknown")"), std::string::npos) << fan.run.out;
    // One document for both dies, each entry with its own pairs only.
    EXPECT_EQ(CountOf(fan.run.out, "{\"data\":["), 1) << fan.run.out;
    EXPECT_EQ(CountOf(fan.run.out, "FanspeedModel"), 2) << fan.run.out;
    const std::vector<std::string> reads = Requests(fan, 26);
    ASSERT_EQ(reads.size(), 2u) << fan.trace;
    // rfind with a start position of 0 returns 0 only when the request begins with
    // "unit=0x00000000".
    for (const std::string& r : reads) EXPECT_EQ(r.rfind("unit=0x00000000", 0), 0u) << r;

    const Traced other = RunOn(scratch, host, {"getfanmode", "-d", "2"});
    EXPECT_NE(other.run.out.find("[Function Error] Current cardType is: KR3B in device 2. Only KT3/KT3Y/KT3K/KT3M "
                                 "card support this command.\n"),
              std::string::npos)
        << other.run.out;
    EXPECT_EQ(other.run.out.find("FanspeedModel"), std::string::npos);

    const Traced args = RunOn(scratch, host, {"getfanmode", "x"});
    EXPECT_NE(args.run.status, 0);
    EXPECT_NE(args.run.out.find("[Function Error] Input parameter should be empty.\n\n"), std::string::npos)
        << args.run.out;
}

}  // namespace
