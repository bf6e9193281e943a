// Whole-process behaviour of zvsmi when things around it go wrong: monitors
// stopped by a signal, output files that are no regular files, driver
// faults that used to show unread values or end with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "physical_support.h"
#include "zv_scratch.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// The accelerator runtime of this build (logging through the recording
// logger), for the commands that ask it.
std::string RuntimePath()
{
    const std::string lib = smitest::BuildDir() + "/lib";
    return lib + "/zvlog-fake:" + lib;
}

smitest::RunResult RunOn(const std::vector<std::string>& args, const std::string& host, int signo = 0)
{
    smitest::RunOptions o;
    o.hostConfig = host;
    o.env = {{"LD_LIBRARY_PATH", RuntimePath()}};
    if (signo != 0) {
        o.signalAfterMs = 1500;
        o.signo = signo;
    }
    smitest::RunResult r = smitest::RunZvsmi(args, o);
    smitest::RemoveWorkDir(r);
    return r;
}

}  // namespace

// A monitor started without --loop runs until it is stopped; Ctrl-C and a
// termination request end it as a success, seen within half a second
// whatever the monitor is doing (pausing, reading the 64 MiB process window).
// A sanitized process takes longer to end after it has seen the stop (its
// leak scan): there the bound only tells a stop seen from one not seen.
TEST(MonitorStop, MonitorsWithoutLoopEndOnInterruptAndTerminate)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        std::vector<std::string> args;
        const char* host;
        int signo;
    } cases[] = {
        {{"dmon"}, "kx5-1card-1die.json", SIGINT},       {{"dmon"}, "kx9-kp3888.json", SIGTERM},
        {{"pmon"}, "kx9-kp3888.json", SIGINT},           {{"pmon"}, "kx5-runtime-2die.json", SIGTERM},
        {{"amon"}, "kx5-runtime-2die.json", SIGINT},     {{"amon"}, "kx5-runtime-2die.json", SIGTERM},
        {{"vgpu", "video"}, "kx9-kp3888.json", SIGTERM}, {{"vgpu", "gfx"}, "kx9-kp3888.json", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.host + " signal " + std::to_string(c.signo));
        const smitest::RunResult r = RunOn(c.args, SampleHost(c.host), c.signo);
        EXPECT_EQ(r.termSignal, 0) << r.out.substr(0, 400);
        EXPECT_EQ(r.status, 0) << r.out.substr(0, 400) << r.err;
        EXPECT_GE(r.stopMs, 0) << "no end after the signal";
        EXPECT_LE(r.stopMs, smitest::kSanitizedBuild ? 5000 : 500) << r.out.substr(0, 400);
    }
}

// pmon's two 64 MiB windows of the driver's process counters cost what the
// driver hands over, not their size: nothing clears or copies a whole window
// per pass (which, on a loaded machine, kept a stop waiting for seconds).
// Peak memory stays far below one window. (vgpu's video samples are not
// among them: the card's reply fills the whole 64 MiB area it is given.)
TEST(MonitorStop, ProcessWindowsAreNotWalkedWhole)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (smitest::kSanitizedBuild) GTEST_SKIP() << "a sanitized process's resident size is not the tool's";
    constexpr long kWindowKb = 64 * 1024;
    struct Case {
        std::vector<std::string> args;
        const char* host;
    } cases[] = {
        {{"pmon", "--loop", "3,0"}, "kx5-runtime-2die.json"},
        {{"pmon", "--loop", "3,0"}, "kx9-kp3888.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.host);
        const smitest::RunResult r = RunOn(c.args, SampleHost(c.host));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_GT(r.maxRssKb, 0);
        EXPECT_LT(r.maxRssKb, kWindowKb / 2);
    }
}

// The output file is opened only when it is a regular file: a FIFO (nobody
// reading) or a device at the name is refused with a message, without waiting.
TEST(OutputFile, NoRegularFileIsRefusedWithoutWaiting)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // Short names: an output file's name has a bounded length.
    zvtest::ScratchDir s("zo-");
    const std::string fifo = s / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string target = s / "target";
    std::ofstream(target) << "keep";
    const std::string toFile = s / "to-file";
    const std::string toFifo = s / "to-fifo";
    ASSERT_EQ(::symlink(target.c_str(), toFile.c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), toFifo.c_str()), 0);
    for (const std::string& name :
         {fifo, std::string("/dev/full"), std::string("/dev/zero"), s.path(), toFile, toFifo}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const smitest::RunResult r = RunOn({"gettemp", "--outfile", name}, SampleHost("kx9-kp3888.json"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("[ERROR] Can not create the output file [" + name + "]"), std::string::npos) << r.out;
    }
    EXPECT_EQ(smitest::ReadFile(target), "keep");
}

namespace {

// A host description: `cards` with `faults` added.
std::string HostWith(const std::string& cards, const std::string& faults)
{
    return R"({"cards": )" + cards + R"(, "faults": )" + faults + "}";
}

const char kKx5Card[] = R"([{"chip": "kx5", "card_type": "KR3B", "sn": "SN5", "dies": [{"firmware": {"7": [4500]}}]}])";
const char kKx9Card[] =
    R"([{"chip": "kx9", "card_type": "KP3888", "sn": "SN9", "dies": [{"firmware": {"7": [450]}}]}])";

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    const char* cards;
    const char* faults;
    int status;                         // expected exit status
    std::vector<std::string> shown;     // texts the output holds
    std::vector<std::string> notShown;  // texts it must not hold
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailedReads : public testing::TestWithParam<FaultCase> {};

// A failed or refused reading is reported or shown as not available, never
// as a value, and a failure the tool reports ends the run with status 1.
TEST_P(FailedReads, AreReportedNotShownAsValues)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const FaultCase& c = GetParam();
    Scratch s;
    const Traced t = RunTraced(c.args, s.Write("host.json", HostWith(c.cards, c.faults)));
    EXPECT_EQ(t.run.termSignal, 0);
    EXPECT_EQ(t.run.status, c.status) << t.run.out << t.run.err;
    for (const std::string& text : c.shown)
        EXPECT_NE(t.run.out.find(text), std::string::npos) << text << "\n" << t.run.out;
    for (const std::string& text : c.notShown)
        EXPECT_EQ((t.run.out + t.run.err).find(text), std::string::npos) << text << "\n" << t.run.out;
}

const char kRefuse21[] = R"([{"request": "0xa116", "cmd": 21, "reply_flag": 132}])";
const char kRefuseAll[] = R"([{"request": "0xa116", "reply_flag": 132}])";
const char kRefuse8And21[] =
    R"([{"request": "0xa116", "cmd": 21, "reply_flag": 132}, {"request": "0xa116", "cmd": 8, "reply_flag": 132}])";

INSTANTIATE_TEST_SUITE_P(
    Commands, FailedReads,
    testing::Values(
        FaultCase{"summary_kx9_power_refused", {"summary"}, kKx9Card, kRefuse21, 0, {"|  N/A/70 W"}, {"0.0 W"}},
        FaultCase{"summary_kx5_power_refused", {"summary"}, kKx5Card, kRefuse21, 0, {"N/A/70 W"}, {" 0 W"}},
        FaultCase{"summary_kx5_empty_readings",
                  {"summary"},
                  R"([{"chip": "kx5", "card_type": "KR3B", "sn": "SN5", "dies": [{"firmware": {"7": [4523]}}]}])",
                  R"([{"request": "0xa116", "cmd": 48, "reply_flag": 132}])",
                  0,
                  {"N/A"},
                  {"stoul"}},
        FaultCase{"dmon_kx5_power_and_clocks_refused",
                  {"dmon", "--loop", "1"},
                  kKx5Card,
                  kRefuse8And21,
                  0,
                  {"  0      N/A  |    0      45.0         N/A         N/A         N/A"},
                  {}},
        FaultCase{"dmon_kx9_power_and_clocks_refused",
                  {"dmon", "--loop", "1"},
                  kKx9Card,
                  kRefuse8And21,
                  0,
                  {"  0      N/A |      0       0   45.0 C        N/A        N/A        N/A        N/A"},
                  {"0.0 W"}},
        FaultCase{"dmon_kx5_every_firmware_read_refused",
                  {"dmon", "--loop", "1,0"},
                  kKx5Card,
                  kRefuseAll,
                  0,
                  {"  0      N/A  |    0       N/A         N/A         N/A         N/A     N/A     N/A     N/A     N/A"
                   "     N/A\n"},
                  {"0.0 ", "0.00"}},
        FaultCase{"dmon_kx9_every_firmware_read_refused",
                  {"dmon", "--loop", "1,0"},
                  kKx9Card,
                  kRefuseAll,
                  0,
                  {"  0      N/A |      0       0      N/A        N/A        N/A        N/A        N/A            N/A"},
                  {"0.00"}},
        FaultCase{"dmon_kx5_json_every_firmware_read_refused",
                  {"dmon", "--loop", "1,0", "--outputformat", "json"},
                  kKx5Card,
                  kRefuseAll,
                  0,
                  {R"("temp":"N/A")", R"("ai":"N/A")"},
                  {"0.00", R"("temp":"0.0")"}},
        FaultCase{"getconfig_kx5_dpm_util_refused",
                  {"getconfig"},
                  kKx5Card,
                  R"([{"request": "0xa116", "cmd": 48, "reply_flag": 132}])",
                  1,
                  {"DPM_Util min:                       N/A", "DPM_Util max:                       N/A",
                   "[Function Error] Get data failed.\n"},
                  {}},
        FaultCase{"getconfig_one_field_read_refused",
                  {"getconfig", "ecc"},
                  kKx5Card,
                  R"([{"request": "0xa116", "cmd": 48, "reply_flag": 132}])",
                  1,
                  {"ECC:                                N/A                 N/A\n[Function Error] Get data failed.\n"},
                  {}},
        FaultCase{
            "getconfig_kx9_refused",
            {"getconfig"},
            kKx9Card,
            R"([{"request": "0xa116", "cmd": 48, "reply_flag": 132}])",
            1,
            {"ECC                N/A                 N/A                 \n", "[Function Error] Get data failed.\n"},
            {}},
        FaultCase{"getconfig_read", {"getconfig", "ecc"}, kKx5Card, "[]", 0, {"ECC:  "}, {"[Function Error]"}},
        FaultCase{"getfanmode_read_failed",
                  {"getfanmode"},
                  R"([{"chip": "kx5", "card_type": "KT3", "sn": "SNF"}])",
                  R"([{"request": "0xa116", "cmd": 26, "reply_flag": 132}])",
                  1,
                  {"[Function Error] Get fan speed mode failed in device 0 die 0."},
                  {"unknown"}},
        FaultCase{"getfanmode_without_fan_control",
                  {"getfanmode"},
                  kKx5Card,
                  "[]",
                  1,
                  {"Only KT3/KT3Y/KT3K/KT3M card support this command."},
                  {}},
        FaultCase{"getboardinfo_short_flash_reply",
                  {"getboardinfo"},
                  kKx5Card,
                  R"([{"request": "0xa116", "cmd": 33, "reply": "short"}])",
                  1,
                  {"Board hardware information failed"},
                  {"Die0Bbox"}},
        FaultCase{"topo_request_failed",
                  {"topo"},
                  kKx9Card,
                  R"([{"request": "0xa119", "errno": 5}])",
                  1,
                  {"Get topology information failed"},
                  {}},
        FaultCase{"pcie_bw_kx9_request_failed",
                  {"pcie", "bw"},
                  kKx9Card,
                  R"([{"request": "0xa119", "sub": 1, "errno": 5}])",
                  1,
                  {"Bind width Error."},
                  {}},
        FaultCase{"pcie_bw_kx9_short_reply",
                  {"pcie", "bw"},
                  kKx9Card,
                  R"([{"request": "0xa119", "sub": 1, "reply": "short"}])",
                  1,
                  {"Bind width Error."},
                  {"bandwidth: 0"}},
        FaultCase{"vgpu_on_kx5",
                  {"vgpu", "video", "--loop", "1"},
                  kKx5Card,
                  "[]",
                  1,
                  {"[Function Error] KX5 not support this function."},
                  {}},
        FaultCase{"vgpu_gfx_on_kx5",
                  {"vgpu", "gfx", "gfx_mem", "--loop", "1"},
                  kKx5Card,
                  "[]",
                  1,
                  {"not support this function."},
                  {}},
        FaultCase{"vgpu_gfx_on_vf",
                  {"vgpu", "gfx", "--loop", "1"},
                  R"([{"chip": "kx9", "sn": "SNV", "pfn": 0, "vfn": 0, "vf": true}])",
                  "[]",
                  1,
                  {"not support this function."},
                  {}}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

struct RefusedArgs {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const RefusedArgs& c, std::ostream* os) { *os << c.name; }

class NumbersThatDoNotFit : public testing::TestWithParam<RefusedArgs> {};

// Numbers too large for their field, and words that name nothing, are refused
// before anything is sent to the card.
TEST_P(NumbersThatDoNotFit, AreRefusedBeforeAnythingIsSent)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RefusedArgs& c = GetParam();
    const Traced t = RunTraced(c.args, SampleHost("kx5-1card-1die.json"));
    EXPECT_EQ(t.run.status, 1) << t.run.out << t.run.err;
    EXPECT_NE(t.run.out.find(c.message), std::string::npos) << t.run.out << t.run.err;
    EXPECT_TRUE(t.firmware.empty()) << t.trace;
    EXPECT_TRUE(t.pcie.empty()) << t.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NumbersThatDoNotFit,
    testing::Values(
        RefusedArgs{"errinfo_position",
                    {"geterrinfo", "type=history", "pos=99999999999999"},
                    "[Function Error] Input parameter 99999999999999 is too large."},
        RefusedArgs{"video_weight",
                    {"video", "resetbalance", "weight=99999999999"},
                    "[Function Error] Param error, the number is too large."},
        RefusedArgs{"video_weight_real",
                    {"video", "resetbalance", "weight_real=4294967296"},
                    "[Function Error] Param error, the number is too large."},
        RefusedArgs{
            "multicore_huge", {"setvideomulticore", "99999999999999999"}, "[Function Error] Please input 0 or 1."},
        RefusedArgs{"multicore_no_number", {"setvideomulticore", "on"}, "[Function Error] Please input 0 or 1."},
        RefusedArgs{"pcie_empty_word", {"pcie", ""}, "[Function Error] Please input correct name"}),
    [](const testing::TestParamInfo<RefusedArgs>& i) { return std::string(i.param.name); });

}  // namespace
