// Whole-process tests of the sensor reading commands on simulated hosts:
// what each word asks the firmware for, what it records, and its refusals.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <sstream>
#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// This is the exact output the six parameterless words print when they receive an argument.
const char kEmptyArgs[] = "[Function Error] Input parameter should be empty.\n";

// A kx5 die and a kx9 die whose temperatures exercise the conversions.
const char kTwoChipHost[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR3B", "sn": "ZVT5", "dies": [
    {"firmware": {"7": [4523, 4294966796, 4294967295, 15001]}}]},
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZVT9", "dies": [
    {"firmware": {"7": [4523], "21": [35000000, 7, 7, 7, 7, 7, 7, 7, 7]}}]}
]})";

// One die of each chip kind on its own, for word-by-word checks.
std::string Kx5() { return SampleHost("kx5-1card-1die.json"); }
// Both single-chip hosts come from the sample files; RequestCase.kx9 picks which one a case runs
// on.
std::string Kx9() { return SampleHost("kx9-kp3888.json"); }

struct RequestCase : zvtest::NamedCase<RequestCase> {
    bool kx9;
    // These are the command words only; the test adds "--outputformat json".
    std::vector<std::string> args;
    std::vector<std::string> requests;  // expected "cmd=.. unit=.." of the firmware requests, in order
    int names;                          // named values in the recorded entry
    int lines = 1;                      // output lines in JSON mode; 0: not checked
};

class SensorRequests : public testing::TestWithParam<RequestCase> {};

// Cuts the span from "cmd=" up to " flag=" out of a firmware trace line, so "... cmd=7
// unit=0x0003ffff flag=..." becomes "cmd=7 unit=0x0003ffff". A line missing either marker is
// returned whole so it shows in the mismatch.
std::string CmdUnit(const std::string& line)
{
    const size_t at = line.find("cmd=");
    const size_t end = line.find(" flag=");
    return at == std::string::npos || end == std::string::npos ? line : line.substr(at, end - at);
}

TEST_P(SensorRequests, ReadsTheWholeListAndRecordsTheNamedValues)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RequestCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--outputformat");
    args.push_back("json");
    const Traced t = RunTraced(args, c.kx9 ? Kx9() : Kx5());
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    std::vector<std::string> sent;
    // The whole list is compared in order, so an extra, missing or reordered request fails the
    // test.
    for (const std::string& line : t.firmware) sent.push_back(CmdUnit(line));
    EXPECT_EQ(sent, c.requests);

    // The last line is {"data":{"data":[entry]}} with the die's identity and
    // values; the kx9 prints of some words write the die's entry before it.
    if (c.lines != 0) {
        // The line count defaults to 1; the kx9 gettemp and getpwrcur cases expect 2 because of
        // the extra per-die line.
        EXPECT_EQ(CountOf(t.run.out, "\n"), c.lines) << t.run.out;
    }
    rapidjson::Document doc;
    // Parsing starts at the last document opener, which skips the per-die line that some kx9
    // prints write first.
    doc.Parse(t.run.out.substr(t.run.out.rfind("{\"data\":{")).c_str());
    ASSERT_FALSE(doc.HasParseError()) << t.run.out;
    const rapidjson::Value& entries = doc["data"]["data"];
    ASSERT_TRUE(entries.IsArray());
    ASSERT_EQ(entries.Size(), 1u);
    const rapidjson::Value& e = entries[0];
    // The entry's cmd repeats the command word, and board_type is "1" on the kx9 host and "0" on
    // the kx5 one.
    EXPECT_STREQ(e["cmd"].GetString(), c.args[0].c_str());
    EXPECT_STREQ(e["devId"].GetString(), "0");
    EXPECT_STREQ(e["board_type"].GetString(), c.kx9 ? "1" : "0");
    // Only the named values of the die are counted, not their contents, so a renamed or dropped
    // name changes the count.
    EXPECT_EQ(static_cast<int>(e["data"].MemberCount()), c.names);
}

// Each case is name, chip, words, expected requests, named-value count and, where given, JSON line
// count. "ToTaL" shows the position name matches in any case and narrows the request to one unit
// value.
INSTANTIATE_TEST_SUITE_P(
    Words, SensorRequests,
    testing::Values(
        RequestCase{"gettemp_kx5", false, {"gettemp"}, {"cmd=7 unit=0x0003ffff"}, 18},
        RequestCase{"gettemp_kx9", true, {"gettemp"}, {"cmd=7 unit=0x01ffffff"}, 25, 2},
        RequestCase{"gettempth_kx5", false, {"gettempth"}, {"cmd=152 unit=0x00000007"}, 3},
        RequestCase{"gettempth_kx9", true, {"gettempth"}, {"cmd=152 unit=0x00000007"}, 3},
        RequestCase{"getfreq_kx5", false, {"getfreq"}, {"cmd=8 unit=0x00000fff"}, 12},
        RequestCase{"getfreq_kx9", true, {"getfreq"}, {"cmd=8 unit=0x01ffffff"}, 25},
        // getpwr reads the nine kx9 positions on both chips; kx9 shows only TOTAL.
        RequestCase{"getpwr_kx5", false, {"getpwr"}, {"cmd=21 unit=0x000001ff"}, 6},
        RequestCase{"getpwr_kx9", true, {"getpwr"}, {"cmd=21 unit=0x000001ff"}, 1},
        RequestCase{"getpwr_total_any_case", true, {"getpwr", "ToTaL"}, {"cmd=21 unit=0x00000001"}, 1},
        RequestCase{"getpwrcur_kx5", false, {"getpwrcur"}, {"cmd=20 unit=0x0000001f"}, 5},
        RequestCase{"getpwrcur_kx9", true, {"getpwrcur"}, {"cmd=20 unit=0x000003ff"}, 10, 2},
        RequestCase{"getpwrcurth_kx5", false, {"getpwrcurth"}, {"cmd=38 unit=0x00000003"}, 2},
        RequestCase{"getpwrcurth_kx9", true, {"getpwrcurth"}, {"cmd=38 unit=0x00000003"}, 2},
        // kx5 adds the pin voltages (26 positions, 13 named) after the five power voltages.
        RequestCase{"getpwrvolt_kx5", false, {"getpwrvolt"}, {"cmd=19 unit=0x0000001f", "cmd=17 unit=0x03ffffff"}, 18},
        RequestCase{"getpwrvolt_kx9", true, {"getpwrvolt"}, {"cmd=19 unit=0x3fffffff"}, 30}),
    zvtest::CaseName());

// In JSON mode a pass prints one document, whatever the number of cards and
// dies: the chip printers of these words write nothing per die.
TEST(JsonOutput, OneDocumentForAllCardsAndDies)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* chip;
        const char* word;
        rapidjson::SizeType entries;  // thresholds are read per card, board information per die
    } cases[] = {
        {"kx9", "gettempth", 2}, {"kx9", "getpwrcurth", 2}, {"kx9", "getboardinfo", 4},
        {"kx5", "gettempth", 2}, {"kx5", "getpwrcurth", 2}, {"kx5", "getboardinfo", 4},
    };
    for (const Case& c : cases) {
        Scratch s;
        // Two cards of two empty dies each, so thresholds read per card give 2 entries and board
        // information read per die gives 4.
        const std::string card = std::string(R"({"chip": ")") + c.chip + R"(", "dies": [{}, {}]})";
        const Traced t = RunTraced({c.word, "--outputformat", "json"},
                                   s.Write("host.json", R"({"cards": [)" + card + ", " + card + "]}"));
        EXPECT_EQ(t.run.status, 0) << c.chip << " " << c.word << "\n" << t.run.out;
        // Exactly one newline, and it is the last character: the output is one document with
        // nothing before it.
        EXPECT_EQ(CountOf(t.run.out, "\n"), 1) << c.chip << " " << c.word << "\n" << t.run.out;
        ASSERT_FALSE(t.run.out.empty()) << c.chip << " " << c.word;
        EXPECT_EQ(t.run.out.back(), '\n') << c.chip << " " << c.word;
        rapidjson::Document doc;
        doc.Parse(t.run.out.c_str());  // the whole output, not its last line
        ASSERT_FALSE(doc.HasParseError()) << c.chip << " " << c.word << "\n" << t.run.out;
        ASSERT_TRUE(doc["data"]["data"].IsArray()) << c.chip << " " << c.word;
        EXPECT_EQ(doc["data"]["data"].Size(), c.entries) << c.chip << " " << c.word;
    }
}

// Here out is the whole expected standard output, compared exactly rather than searched.
struct RefusalCase : zvtest::NamedCase<RefusalCase> {
    std::vector<std::string> args;
    std::string out;
};

class SensorRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(SensorRefusals, FailWithoutAskingTheFirmware)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RefusalCase& c = GetParam();
    // The refusal text must be the same in plain and JSON formats.
    for (const char* format : {"plain", "json"}) {
        std::vector<std::string> args = c.args;
        args.push_back("--outputformat");
        args.push_back(format);
        const Traced t = RunTraced(args, Kx5());
        EXPECT_NE(t.run.status, 0) << format;
        EXPECT_EQ(t.run.out, c.out) << format;
        // No firmware line may appear, so the refusal comes before any read.
        EXPECT_TRUE(t.firmware.empty()) << format << ": " << t.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, SensorRefusals,
    testing::Values(RefusalCase{"gettemp_arg", {"gettemp", "x"}, kEmptyArgs},
                    RefusalCase{"gettempth_arg", {"gettempth", "1"}, kEmptyArgs},
                    RefusalCase{"getfreq_arg", {"getfreq", "OCLK"}, kEmptyArgs},
                    RefusalCase{"getpwrcur_arg", {"getpwrcur", "a"}, kEmptyArgs},
                    RefusalCase{"getpwrcurth_arg", {"getpwrcurth", "a"}, kEmptyArgs},
                    RefusalCase{"getpwrvolt_arg", {"getpwrvolt", "a"}, kEmptyArgs},
                    // only the kx9 list names power positions: Ddr names none
                    RefusalCase{"getpwr_unknown_name", {"getpwr", "Ddr"}, "[Function Error] Input param error!\n\n"},
                    RefusalCase{
                        "getaicpinvolt", {"getaicpinvolt"}, "[Function Error] Do not support to run this command.\n"}),
    zvtest::CaseName());

TEST(SensorOutput, PlainRunPrintsTheTitleOnce)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // A plain run limited to card 0 and die 0 still prints its title, and prints it once.
    const Traced t = RunTraced({"gettemp", "-d", "0", "-i", "0"}, Kx5());
    EXPECT_EQ(t.run.status, 0);
    EXPECT_EQ(CountOf(t.run.out, "Temperature get results of \n"), 1) << t.run.out;
    EXPECT_NE(t.run.out.find("Sysc"), std::string::npos) << t.run.out;
}

TEST(SensorOutput, JsonRunOverTwoDiesHoldsBothEntriesInChannelOrder)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunTraced({"gettemp", "--outputformat", "json"}, SampleHost("kx5-1card-4die.json"));
    ASSERT_EQ(t.run.status, 0);
    ASSERT_EQ(CountOf(t.run.out, "\n"), 1) << t.run.out;
    // JSON mode has no title line.
    EXPECT_EQ(t.run.out.find("get results"), std::string::npos);
    rapidjson::Document doc;
    doc.Parse(t.run.out.c_str());
    ASSERT_FALSE(doc.HasParseError());
    const rapidjson::Value& entries = doc["data"]["data"];
    ASSERT_EQ(entries.Size(), 4u);
    for (rapidjson::SizeType i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(entries[i]["dieId"].GetString()), std::to_string(i));
    // One firmware request per die: four dies give four requests.
    EXPECT_EQ(t.firmware.size(), 4u);
}

// The chip prints convert raw readings: kx5 temperatures are hundredths of a
// degree within +-150 C, kx9 ones tenths; 0xFFFFFFFF is never a value.
TEST(SensorOutput, TemperaturesAreConvertedPerChip)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    // From the kx5 readings 4523, 4294966796 (2^32 - 500), 0xFFFFFFFF and 15001: 4523 hundredths
    // gives 45.2 C, 2^32 - 500 read as signed gives -5.0 C, 0xFFFFFFFF gives N/A, and 15001
    // (150.01 C) is out of range and gives N/A.
    const Traced t = RunTraced({"gettemp", "--outputformat", "json"}, s.Write("host.json", kTwoChipHost));
    ASSERT_EQ(t.run.status, 0);
    const std::string last = t.run.out.substr(t.run.out.rfind("{\"data\":{"));
    rapidjson::Document doc;
    doc.Parse(last.c_str());
    ASSERT_FALSE(doc.HasParseError()) << last;
    // Entries follow card order: index 0 is the kx5 card and index 1 the kx9 card.
    const rapidjson::Value& kx5 = doc["data"]["data"][0]["data"];
    EXPECT_STREQ(kx5["Sysc"].GetString(), "45.2 C");
    EXPECT_STREQ(kx5["Vnocv"].GetString(), "-5.0 C");
    EXPECT_STREQ(kx5["Vnec3"].GetString(), "N/A");
    EXPECT_STREQ(kx5["Vnec2"].GetString(), "N/A");
    const rapidjson::Value& kx9 = doc["data"]["data"][1]["data"];
    // The same raw 4523 read as tenths on kx9 gives 452.3 C.
    EXPECT_STREQ(kx9["GFX0T0"].GetString(), "452.3 C");
}

struct FailureCase : zvtest::NamedCase<FailureCase> {
    const char* host;
    std::vector<std::string> args;
    std::string messages;  // what is printed besides the document line
    int entries;           // entries in the document
};

class SensorFailures : public testing::TestWithParam<FailureCase> {};

// The walk goes on after a failed die; the run as a whole reports the failure.
TEST_P(SensorFailures, SkipTheDieAndGoOn)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const FailureCase& c = GetParam();
    Scratch s;
    std::vector<std::string> args = c.args;
    args.push_back("--outputformat");
    args.push_back("json");
    const Traced t = RunTraced(args, s.Write("host.json", c.host));
    // Status must be exactly 1, not just nonzero.
    EXPECT_EQ(t.run.status, 1);
    const size_t doc = t.run.out.rfind("{\"data\":{");
    ASSERT_NE(doc, std::string::npos) << t.run.out;
    // Everything before the document must equal messages exactly, so messages are printed ahead of
    // the document and nothing else appears.
    EXPECT_EQ(t.run.out.substr(0, doc), c.messages);
    rapidjson::Document d;
    d.Parse(t.run.out.substr(doc).c_str());
    ASSERT_FALSE(d.HasParseError());
    // The failed die has no entry; the count is what the walk recorded after going past it.
    EXPECT_EQ(static_cast<int>(d["data"]["data"].Size()), c.entries);
}

// The cmd 7 read of die 0 is faulted and die 1 still answers, so one entry is left.
const char kRefusedTemp[] = R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}],
  "faults": [{"request": "0xa116", "cmd": 7, "die_index": 0, "reply_flag": 132}]})";
// Here die 1's reply is short, and die 0's entry remains.
const char kShortTemp[] = R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}],
  "faults": [{"request": "0xa116", "cmd": 7, "die_index": 1, "reply": "short"}]})";
const char kKx9PowerRefused[] = R"({"cards": [{"chip": "kx9"}],
  "faults": [{"request": "0xa116", "cmd": 21, "reply_flag": 132}]})";
// A card with vf set refuses the current and power words before recording anything.
const char kKx5Vf[] = R"({"cards": [{"chip": "kx5", "vf": true}]})";
// The cmd 19 read fails and the cmd 17 pin read answers, so one entry of pin names is recorded.
const char kVoltPartial[] = R"({"cards": [{"chip": "kx5"}],
  "faults": [{"request": "0xa116", "cmd": 19, "reply_flag": 132}]})";
// Both reads fail: one "Get data failed" per read, then the voltage summary, and no entry.
const char kVoltNone[] = R"({"cards": [{"chip": "kx5"}],
  "faults": [{"request": "0xa116", "cmd": 19, "reply_flag": 132},
             {"request": "0xa116", "cmd": 17, "reply_flag": 132}]})";
// kx9 sends only cmd 19, so a single failure message comes before the summary.
const char kKx9VoltRefused[] = R"({"cards": [{"chip": "kx9"}],
  "faults": [{"request": "0xa116", "cmd": 19, "reply_flag": 132}]})";

INSTANTIATE_TEST_SUITE_P(
    Dies, SensorFailures,
    testing::Values(
        FailureCase{"refused_read", kRefusedTemp, {"gettemp"}, "[Function Error] Get data failed.\n", 1},
        FailureCase{"short_reply", kShortTemp, {"gettemp"}, "[Function Error] Get data failed.\n", 1},
        FailureCase{"kx9_power", kKx9PowerRefused, {"getpwr"}, "[Function Error] Power Error.\n", 0},
        FailureCase{"kx5_vf_current", kKx5Vf, {"getpwrcur"}, "[Function Error] VF not support this command.\n", 0},
        FailureCase{"kx5_vf_power", kKx5Vf, {"getpwr"}, "[Function Error] VF not support this command.\n", 0},
        FailureCase{"voltage_pins_only", kVoltPartial, {"getpwrvolt"}, "[Function Error] Get data failed.\n", 1},
        FailureCase{"voltage_none",
                    kVoltNone,
                    {"getpwrvolt"},
                    "[Function Error] Get data failed.\n[Function Error] Get data failed.\nGet power voltage failed.\n",
                    0},
        FailureCase{"kx9_voltage",
                    kKx9VoltRefused,
                    {"getpwrvolt"},
                    "[Function Error] Get data failed.\nGet power voltage failed.\n",
                    0}),
    zvtest::CaseName());

TEST(SensorOutput, VoltageWithPinsOnlyRecordsThePinNames)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"getpwrvolt", "--outputformat", "json"}, s.Write("host.json", kVoltPartial));
    const std::string line = t.run.out.substr(t.run.out.rfind("{\"data\":{"));
    rapidjson::Document d;
    d.Parse(line.c_str());
    ASSERT_FALSE(d.HasParseError());
    const rapidjson::Value& data = d["data"]["data"][0]["data"];
    // The 13 members are the named pin positions, since the failed power-voltage read adds none.
    EXPECT_EQ(data.MemberCount(), 13u);
    EXPECT_TRUE(data.HasMember("M_Vid"));
    // Ddr is not among the pin names, so it is absent.
    EXPECT_FALSE(data.HasMember("Ddr"));
}

}  // namespace

namespace {

// In loop mode every pass prints its own document with its own entries.
TEST(SensorOutput, EveryLoopPassPrintsOnlyItsEntries)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // "--loop 3,1" gives three passes, shown by the three newlines checked next.
    const Traced t =
        RunTraced({"gettemp", "--outputformat", "json", "--loop", "3,1"}, SampleHost("kx5-1card-4die.json"));
    ASSERT_EQ(t.run.status, 0);
    ASSERT_EQ(CountOf(t.run.out, "\n"), 3) << t.run.out;
    std::istringstream lines(t.run.out);
    // Each line has to parse alone as a complete document holding all four dies.
    for (std::string line; std::getline(lines, line);) {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        ASSERT_FALSE(doc.HasParseError()) << line;
        EXPECT_EQ(doc["data"]["data"].Size(), 4u);
    }
    // Three passes over four dies give 12 firmware requests.
    EXPECT_EQ(t.firmware.size(), 12u);
}

}  // namespace
