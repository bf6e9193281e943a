// Whole-process tests of getvideomulticore, setvideomulticore and video: the
// exchanges per die, the refusals per chip and the parameter checks.
#include <gtest/gtest.h>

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

// The version line that comes before a refusal raised while the parameters are checked.
const char kBanner[] = "Smi version:3.1.1\n";

// The part of each PCIe trace line from "sub=" onward, kept in order; a line without "sub=" makes
// substr throw std::out_of_range.
std::vector<std::string> Subs(const Traced& t)
{
    std::vector<std::string> subs;
    for (const std::string& line : t.pcie) {
        const size_t at = line.find("sub=");
        subs.push_back(line.substr(at));
    }
    return subs;
}

struct VideoCase : zvtest::NamedCase<VideoCase> {
    const char* host;  // a sample host, or a description when it starts with '{'
    std::vector<std::string> args;
    // The exit status must match exactly.
    int status;
    std::vector<std::string> out;   // pieces the output holds
    std::vector<std::string> subs;  // "sub=.. addr=.." of the PCIe exchanges
};

class VideoCommands : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoCommands, ExchangeAndPrint)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const VideoCase& c = GetParam();
    Scratch s;
    // A host starting with '{' is written into the scratch folder as host.json; any other host is
    // the file name of a sample host.
    const std::string host = c.host[0] == '{' ? s.Write("host.json", c.host) : SampleHost(c.host);
    const Traced t = RunTraced(c.args, host);
    EXPECT_EQ(t.run.status, c.status) << t.run.out;
    // The pieces are only searched for, so their order and any text between them go unchecked.
    for (const std::string& piece : c.out)
        EXPECT_NE(t.run.out.find(piece), std::string::npos) << piece << "\n" << t.run.out;
    // The exchanges must match in number and order; an empty list means the command was refused
    // before reaching the device.
    EXPECT_EQ(Subs(t), c.subs);
}

const char kKx5[] = "kx5-1card-1die.json";
// One kx5 card with two dies, for the per-die balance request.
const char kTwoKx5Dies[] = R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}]})";
// The balance table expected when every enc and dec weight is 0.
const char kBalanceTable[] =
    "\n+-----------------------------+\n"
    "|         Weight   Real Weight|\n"
    "|=============================|\n"
    "|   enc        0             0|\n"
    "|   dec        0             0|\n"
    "+-----------------------------+\n";

// Reading the multicore mode is sub 12 at addr 0. Setting it is sub 11 with the mode as addr, so
// "1abc" sends its leading 1. Refused values, a kx9 card, a VF and malformed video parameters send
// nothing. GetBalance on dies 0 and 1 sends one sub 33 exchange at addr 0 for each die, and
// resetbalance sends one at addr 1; the mixed-case word is also accepted.
INSTANTIATE_TEST_SUITE_P(
    Words, VideoCommands,
    testing::Values(
        VideoCase{"get_multicore",
                  kKx5,
                  {"getvideomulticore"},
                  0,
                  {"Get video multicore: \n", "\nVideo multicore work mode is 0\nVideo multicore job count is 0\n"},
                  {"sub=12 addr=0x0"}},
        VideoCase{"get_multicore_json",
                  kKx5,
                  {"getvideomulticore", "--outputformat", "json"},
                  0,
                  {"\"cmd\":\"getvideomulticore\",\"data\":{\"status\":\"0\",\"json count\":\"0\"}"},
                  {"sub=12 addr=0x0"}},
        VideoCase{"get_multicore_argument",
                  kKx5,
                  {"getvideomulticore", "x"},
                  1,
                  {"Get video multicore: \n[Function Error] Input parameter should be empty.\n\n"},
                  {}},
        VideoCase{"get_multicore_kx9",
                  "kx9-kp3888.json",
                  {"getvideomulticore"},
                  1,
                  {"Appointed Device Entry:0", "[Function Error] KXGPU9 not support this function.\n"},
                  {}},
        VideoCase{"set_multicore",
                  kKx5,
                  {"setvideomulticore", "1"},
                  0,
                  {"Set video multicore: \n", "\nSucceeded in setting the video multi-core working mode to 1\n"},
                  {"sub=11 addr=0x1"}},
        VideoCase{"set_multicore_digit_then_letters",
                  kKx5,
                  {"setvideomulticore", "1abc"},
                  0,
                  {"working mode to 1\n"},
                  {"sub=11 addr=0x1"}},
        VideoCase{"set_multicore_two",
                  kKx5,
                  {"setvideomulticore", "2"},
                  1,
                  {std::string(kBanner) + "[Function Error] Please input 0 or 1.\n"},
                  {}},
        VideoCase{"set_multicore_two_args",
                  kKx5,
                  {"setvideomulticore", "0", "1"},
                  1,
                  {"[Function Error] Please input 0 or 1.\n"},
                  {}},
        VideoCase{"set_multicore_vf",
                  R"({"cards": [{"chip": "kx5", "vf": true}]})",
                  {"setvideomulticore", "0"},
                  1,
                  {"[Function Error] VF not support this function.\n"},
                  {}},
        VideoCase{"getbalance_per_die",
                  kTwoKx5Dies,
                  {"video", "GetBalance", "-d", "0", "-i", "0,1"},
                  0,
                  {kBalanceTable},
                  {"sub=33 addr=0x0", "sub=33 addr=0x0"}},
        VideoCase{"resetbalance",
                  kKx5,
                  {"video", "resetbalance", "weight=7", "weight_real=9", "video_type=DEC"},
                  0,
                  {"Reset balance success.\n"},
                  {"sub=33 addr=0x1"}},
        VideoCase{"no_operation", kKx5, {"video"}, 1, {"[Function Error] Input parameter should not be empty.\n"}, {}},
        VideoCase{"unknown_operation", kKx5, {"video", "balance"}, 1, {"[Function Error] Param error.\n"}, {}},
        VideoCase{"hex_weight",
                  kKx5,
                  {"video", "resetbalance", "weight=0x10"},
                  1,
                  {"[Function Error] Param error, please input a number.\n"},
                  {}},
        VideoCase{"negative_weight",
                  kKx5,
                  {"video", "resetbalance", "weight_real=-1"},
                  1,
                  {"[Function Error] Param error, please input a number.\n"},
                  {}},
        VideoCase{"video_type",
                  kKx5,
                  {"video", "getbalance", "video_type=both"},
                  1,
                  {"[Function Error] Param error, please input as 'video_type=enc'.\n"},
                  {}},
        VideoCase{"no_equals",
                  kKx5,
                  {"video", "getbalance", "weight"},
                  1,
                  {"[Function Error] Param error, please input as 'weight=<val>'.\n"},
                  {}},
        VideoCase{"other_key",
                  kKx5,
                  {"video", "getbalance", "size=1"},
                  1,
                  {"[Function Error] Param error, please input as 'weight=<val>'.\n"},
                  {}}),
    zvtest::CaseName());

// A value with no leading digit is refused with the same message as "2". This happens before the
// "Set video multicore" title is printed and before any exchange.
TEST(VideoCommands, NonNumericMulticoreValueIsRefusedWithoutTitle)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunTraced({"setvideomulticore", "on"}, SampleHost(kKx5));
    EXPECT_NE(t.run.status, 0);
    EXPECT_EQ(t.run.out.find("Set video multicore"), std::string::npos);
    EXPECT_NE(t.run.out.find("[Function Error] Please input 0 or 1.\n"), std::string::npos) << t.run.out;
    // No conversion error that mentions stoi may reach stderr.
    EXPECT_EQ(t.run.err.find("stoi"), std::string::npos) << t.run.err;
    EXPECT_TRUE(t.pcie.empty());
}

}  // namespace
