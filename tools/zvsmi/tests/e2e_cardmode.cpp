// Whole-process tests of getfanspeed, getcardmode and setcardmode: what is
// read and written, the confirmation and the refusals.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_test_case.h"

using physical::CountOf;
using physical::LinesStarting;
using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// This banner is the first line of every run. Tests that compare the whole output put it in front
// of the expected text.
const char kBanner[] = "Smi version:3.1.1\n";

// Only the last output line is parsed as JSON, so any banner or other lines printed before it are
// ignored.
rapidjson::Document LastLine(const std::string& out)
{
    // The search starts at size−2 to skip the trailing newline. For example, with out = "x\n{}\n"
    // (size 5), rfind('\n', 3) gives 1 and the parsed text is "{}\n". With a single line, rfind
    // gives npos and the whole output is parsed.
    const size_t start = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
    rapidjson::Document d;
    // A parse failure stays inside the Document. Callers check HasParseError before they index
    // into it.
    d.Parse(out.substr(start == std::string::npos ? 0 : start + 1).c_str());
    return d;
}

// The firmware reply to command 28 is set to [60, 2600], and the JSON shows these values as the
// strings "60" and "2600".
TEST(FanSpeed, FanControlledCardShowsDutyCycleAndSpeed)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"getfanspeed", "--outputformat", "json"},
                               s.Write("host.json", R"({"cards": [{"chip": "kx5", "card_type": "KT3Y",
                                   "dies": [{"firmware": {"28": [60, 2600]}}]}]})"));
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Exactly one firmware exchange is expected, and it must be the fan read sent to unit
    // 0x00000003.
    ASSERT_EQ(t.firmware.size(), 1u);
    EXPECT_NE(t.firmware[0].find("cmd=28 unit=0x00000003"), std::string::npos) << t.firmware[0];
    const rapidjson::Document d = LastLine(t.run.out);
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    // In getfanspeed's JSON, "data" is an array with one entry per die, and the fields sit in that
    // entry's own "data".
    const rapidjson::Value& data = d["data"][0]["data"];
    EXPECT_STREQ(data["DutyCycle(%)"].GetString(), "60");
    EXPECT_STREQ(data["Speed(rpm)"].GetString(), "2600");
}

// out is a piece that must appear in stdout, not the whole output.
struct FanFailure : zvtest::NamedCase<FanFailure> {
    const char* host;
    std::string out;
};

class FanSpeedFailures : public testing::TestWithParam<FanFailure> {};

// A failure must give a nonzero status, and no Speed(rpm) column may be printed for that card.
TEST_P(FanSpeedFailures, ReportTheCardWithoutAnEntry)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"getfanspeed"}, s.Write("host.json", GetParam().host));
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find(GetParam().out), std::string::npos) << t.run.out;
    EXPECT_EQ(t.run.out.find("Speed(rpm)"), std::string::npos) << t.run.out;
}

// no_fan_control: a KR3B card is refused by type before any read. read_fails: a fault on request
// 0xa116 for cmd 28 makes the read itself fail, and the tool prints the failure line.
INSTANTIATE_TEST_SUITE_P(
    Cards, FanSpeedFailures,
    testing::Values(FanFailure{"no_fan_control", R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}]})",
                               "[Function Error] Current cardType is: KR3B in device 0. Only KT3/KT3Y/KT3K/KT3M card "
                               "support this command.\n"},
                    FanFailure{"read_fails", R"({"cards": [{"chip": "kx5", "card_type": "KT3Y"}],
                                 "faults": [{"request": "0xa116", "cmd": 28, "reply_flag": 132}]})",
                               "GetFanSpeed fail.\n\n"}),
    zvtest::CaseName());

TEST(CardMode, ShowsTheBoxModeOfEachCard)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunTraced({"getcardmode", "--outputformat", "json"}, SampleHost("kx5-1card-4die.json"));
    EXPECT_EQ(t.run.status, 0);
    const rapidjson::Document d = LastLine(t.run.out);
    ASSERT_FALSE(d.HasParseError()) << t.run.out;
    // The nesting here differs from getfanspeed: "data" is an object whose own "data" array holds
    // one channel per card, not one entry per die.
    ASSERT_EQ(d["data"]["data"].Size(), 1u) << "one channel per card";
    const rapidjson::Value& data = d["data"]["data"][0]["data"];
    EXPECT_STREQ(data["bboxMode"].GetString(), "1");
    EXPECT_STREQ(data["BboxMode"].GetString(), "AI-Only");
    // The mode is reported for the card as a whole, so no per-die field may appear.
    EXPECT_FALSE(data.HasMember("Die0Bbox"));
}

TEST(CardMode, ArgumentIsRefused)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunTraced({"getcardmode", "x"}, SampleHost("kx5-1card-4die.json"));
    EXPECT_NE(t.run.status, 0);
    EXPECT_EQ(t.run.out,
              std::string(kBanner) + "[Function Error] Input parameter of 'getboardinfo' should be empty.\n");
}

// status must match the exit status exactly. writes lists the flash writes in the order they were
// traced, so both count and order are checked.
struct SetCase : zvtest::NamedCase<SetCase> {
    const char* host;
    std::vector<std::string> args;
    std::string stdinText;
    int status;
    std::string out;                  // expected output after the banner
    std::vector<std::string> writes;  // "unit=.. addr=.. data=.." of the flash writes
};

class SetCardMode : public testing::TestWithParam<SetCase> {};

// The function keeps the text from "unit=" up to " flag=" and everything from "addr=" to the end.
// For example, "… unit=0x00000010 flag=… addr=0x5c data=3338384b" becomes "unit=0x00000010
// addr=0x5c data=3338384b". It depends on unit, flag and addr appearing in that order.
std::string Write(const std::string& line)
{
    const size_t unit = line.find("unit=");
    const size_t flag = line.find(" flag=");
    const size_t addr = line.find("addr=");
    return line.substr(unit, flag - unit) + " " + line.substr(addr);
}

// Only trace lines that start with 0xa116 and carry "cmd=161 " count as flash writes. An empty
// list therefore shows that nothing was written.
TEST_P(SetCardMode, WritesTheBoxCodesOnlyAfterConfirmation)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const SetCase& c = GetParam();
    Scratch s;
    const Traced t = RunTraced(c.args, s.Write("host.json", c.host), c.stdinText);
    EXPECT_EQ(t.run.status, c.status);
    // The whole stdout must match, so the prompt text, which has no newline, and the exact
    // messages all matter.
    EXPECT_EQ(t.run.out, kBanner + c.out);
    std::vector<std::string> writes;
    for (const std::string& line : LinesStarting(t.trace, "0xa116"))
        if (line.find("cmd=161 ") != std::string::npos) writes.push_back(Write(line));
    EXPECT_EQ(writes, c.writes);
}

const char kKr3b[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B"}]})";
// This header is printed for device 0 before the prompt or the result.
const char kHeader[] =
    "=====================================================================\n"
    "Appointed Device Entry:0 Device_Id:0 Die_Id:0 Die_Index:0x00000000\n"
    "---------------------------------------------------------------------\n";
// The prompt has no line end, so "Success!" follows it on the same output line.
const char kQuestion[] = "Are you sure you want to run command 'setcardmode', Y/YES or N/NO?: ";
const char kUsageError[] = "[Function Error] Input parameter is error! Use zvsmi setcardmode --help for deep insight\n";

// In confirmed, "Y" leads to one write to unit 0x10. In answered_no, the run exits 1 with no
// write. With --force, the write goes to unit 0x4 and the restart note is printed. In the
// multi-die cases, each die gets one write that carries one word per die of its card.
// die_counts_differ refuses cards whose die counts differ before any write.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetCardMode,
    testing::Values(
        SetCase{"confirmed",
                kKr3b,
                {"setcardmode", "Trans-Coding"},
                "Y\n",
                0,
                std::string(kHeader) + kQuestion + "Success!\n",
                {"unit=0x00000010 addr=0x5c data=3338384b"}},
        SetCase{"answered_no", kKr3b, {"setcardmode", "Trans-Coding"}, "n\n", 1, std::string(kHeader) + kQuestion, {}},
        SetCase{"forced_into_the_product_block",
                kKr3b,
                {"setcardmode", "Decoder-AI", "-y", "--force"},
                "",
                0,
                std::string(kHeader) + "Success!\n" +
                    "\33[0;1;33mNote: The function takes effect only after the system is restarted.\33[0m\n",
                {"unit=0x00000004 addr=0x5c data=33383852"}},
        SetCase{"mode_not_of_the_card",
                kKr3b,
                {"setcardmode", "AI-Only", "-y"},
                "",
                1,
                "[Function Error] Input parameter is error or die number is incorrect! Use zvsmi setcardmode --help "
                "for deep insight.\n",
                {}},
        SetCase{"kx9_refused",
                R"({"cards": [{"chip": "kx9"}]})",
                {"setcardmode", "Trans-Coding", "-y"},
                "",
                1,
                "[Function Error] KXGPU9 not support this function.\n",
                {}},
        SetCase{"no_mode", kKr3b, {"setcardmode"}, "", 1, kUsageError, {}},
        SetCase{"two_modes", kKr3b, {"setcardmode", "Trans-Coding", "Decoder-AI"}, "", 1, kUsageError, {}},
        // Multi-die cards: the mode name is matched beyond 4 characters per die,
        // and every die gets the codes of all dies of its card.
        SetCase{
            "two_dies",
            R"({"cards": [{"chip": "kx5", "card_type": "KR3J", "dies": [{}, {}]}]})",
            {"setcardmode", "AI-Enplus", "-y"},
            "",
            0,
            std::string(kHeader) + "Success!\n",
            {"unit=0x00000010 addr=0x5c data=34383852 34383852", "unit=0x00000010 addr=0x5c data=34383852 34383852"}},
        SetCase{"four_dies",
                R"({"cards": [{"chip": "kx5", "card_type": "KR38-4", "dies": [{}, {}, {}, {}]}]})",
                {"setcardmode", "Highperf-AI", "-y"},
                "",
                0,
                std::string(kHeader) + "Success!\n",
                std::vector<std::string>(4, "unit=0x00000010 addr=0x5c data=33383852 33383852 33383852 33383852")},
        SetCase{"four_dies_mode_of_another_model",
                R"({"cards": [{"chip": "kx5", "card_type": "KR38-4", "dies": [{}, {}, {}, {}]}]})",
                {"setcardmode", "AI-Only", "-y"},
                "",
                1,
                "[Function Error] Input parameter is error or die number is incorrect! Use zvsmi setcardmode --help "
                "for deep insight.\n",
                {}},
        SetCase{"die_counts_differ",
                R"({"cards": [{"chip": "kx5"}, {"chip": "kx5", "dies": [{}, {}]}]})",
                {"setcardmode", "Trans-Coding", "-y", "-d", "0,1"},
                "",
                1,
                "[Function Error] The die number is inconsistent. Check the die number in dev id is 1\n",
                {}}),
    zvtest::CaseName());

// The sample host's card reports the bare type "KR38", which the card-type
// rule matches to the first row beginning with it, the 8-die "KR388": its
// modes are looked up there and their 8-die codes do not fit a 4-die card.
TEST(SetCardModeSampleHost, FourDieCardOfTheSampleHost)
{
    // Every one of the three modes is refused with the same message and exit status 1.
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* mode;
    } cases[] = {{"AI-Only"}, {"Highperf-AI"}, {"Trans-Coding"}};
    for (const Case& c : cases) {
        const Traced t = RunTraced({"setcardmode", c.mode, "-y"}, SampleHost("kx5-1card-4die.json"));
        EXPECT_EQ(t.run.status, 1) << c.mode;
        EXPECT_EQ(t.run.out, std::string(kBanner) +
                                 "[Function Error] Input parameter is error or die number is incorrect! Use zvsmi "
                                 "setcardmode --help for deep insight.\n")
            << c.mode;
        // The refusal comes before any flash write, so the trace must contain no cmd=161 line.
        EXPECT_EQ(CountOf(t.trace, "cmd=161 "), 0) << c.mode;
    }
}

}  // namespace
