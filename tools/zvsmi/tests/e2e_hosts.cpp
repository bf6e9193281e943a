// Whole-process behaviour of zvsmi on simulated hosts: refusals of the die
// selection, help by chip kind, the die-list refusal and the root refusal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "zv_test_case.h"

using smitest::RunOptions;
using smitest::RunResult;
using smitest::RunZvsmi;

namespace {

const char kBanner[] = "Smi version:3.1.1\n";
const char kLoadFailed[] =
    "[System Error]   Load device info failed! Please check input parameter or driver version.\n";

RunOptions OnHost(const char* name)
{
    RunOptions o;
    o.hostConfig = smitest::SourceDir() + "/sim/hosts/" + name;
    return o;
}

struct HostCase : zvtest::NamedCase<HostCase> {
    const char* host;
    std::vector<std::string> args;
    int status;
    std::string out;
};

class OnSimulatedHost : public testing::TestWithParam<HostCase> {};

TEST_P(OnSimulatedHost, PrintsAndExitsAsExpected)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const HostCase& c = GetParam();
    const RunResult r = RunZvsmi(c.args, OnHost(c.host));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
}

std::string Kx5GetfreqHelp()
{
    return "Usage: \n    getfreq [-d <val1, val2>]\n            [-i <val1, val2>]       - Get frequency of <val1, "
           "val2> "
           "die on <val1, val2> device\n\n    OCLK - ssram/oak/odma/dap_noc    ODSPCLK - odsp/lmcu/dap_noc    VCLK - "
           "vmcu/video_noc\n    ECLK - venc/video_noc            DCLK - vdec/video_noc          VDSPCLK - "
           "vdsp/dsp_noc \n    UCLK - ddr                       V3DCLK - v3d/dsp_noc           CCLK - "
           "cmcu/csram/pcie_controll \n    XSPICLK - pcie_phy               PERCLK - peripheral clock      CEDARCLK - "
           "Cryptographic modules\n\n    e.g.\n    1. Get frequency of die 0 on device 0 \n       Using: zvsmi "
           "getfreq -d 0 -i 0\n    2. Get frequency of die 1 and 3 on device 1 and 2\n       Using: zvsmi getfreq -d "
           "1,2 -i 1,3 \n\nNoting: the unit of frequency is MHz \n";
}

std::string Kx9GetfreqHelp()
{
    return "Usage: \n    getfreq [-d <val1, val2>]\n            [-i <val1, val2>]       - Get frequency of <val1, "
           "val2> "
           "die on <val1, val2> device\n\n    GCLK - gfx/gnoc                         DCLK - vdec/video_noc          "
           "        ECLK - venc/video_noc \n    OCLK - oak_tiny/odsp                    VDSPCLK - vdsp/dsp_noc        "
           "         ODSPCLK - dap_noc/odsp/omcu \n     e.g.\n    1. Get frequency of die 0 on device 0 \n       "
           "Using: zvsmi getfreq -d 0 -i 0\n    2. Get frequency of die 1 and 3 on device 1 and 2\n       Using: "
           "zvsmi getfreq -d 1,2 -i 1,3 \n\n\n";
}

std::vector<HostCase> HostCases()
{
    const std::string banner = kBanner;
    return {
        {"kx5_missing_die",
         "kx5-1card-4die.json",
         {"gettemp", "-i", "7"},
         1,
         banner + "[System Error]   Input  die id 7 is not in device id 0\n\n" + kLoadFailed},
        {"kx5_function_ids",
         "kx5-1card-4die.json",
         {"gettemp", "-n", "0"},
         1,
         banner + "[System Error]   KX5 not support to input -n parameter.\n\n" + kLoadFailed},
        {"kx9_missing_die",
         "kx9-kp3888.json",
         {"gettemp", "-i", "5"},
         1,
         banner + "[System Error]  Input die id 5 is not in system.\n" + kLoadFailed},
        {"device_and_function_ids",
         "kx9-kp3888.json",
         {"gettemp", "-d", "0", "-n", "0"},
         1,
         banner + "[ERROR] Not support input -d and -n parameter at the same time.\n"},
        {"no_die_ids_for_getpwr",
         "kx5-1card-4die.json",
         {"getpwr", "-i", "0"},
         1,
         banner + "This command not support die param, please exec --help to check.\n"},
        {"getfreq_help_kx5", "kx5-1card-4die.json", {"getfreq", "-h"}, 1, banner + Kx5GetfreqHelp()},
        {"getfreq_help_kx9", "kx9-kp3888.json", {"getfreq", "-h"}, 1, banner + Kx9GetfreqHelp()},
        {"pcie_help_kx9_bw_only",
         "kx9-kp3888.json",
         {"pcie", "--help"},
         1,
         banner + "Usage:\n    pcie <bw> [-d <val1, val2>]\n       - Control pcie function of <val1, val2> device\n\n"
                  "    e.g.\n    1. Get pcie bandwidth \n       Using: zvsmi pcie bw\n\n"},
        {"chip_help_without_card",
         "none.json",
         {"getfreq", "-h"},
         1,
         banner + "[System Error]   Device 0 can not find in the system\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Hosts, OnSimulatedHost, testing::ValuesIn(HostCases()), zvtest::CaseName());

TEST(Hosts, RootOnlyCommandIsRefusedToAnUnprivilegedUser)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (::getuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    RunOptions o = OnHost("kx9-kp3888.json");
    o.unprivileged = true;
    const RunResult r = RunZvsmi({"setvideomulticore", "1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kBanner) + "[System Error]   zvsmi: cannot setvideomulticore: Permission denied\n\n");

    // The force option lifts the check: the command itself runs.
    const RunResult forced = RunZvsmi({"setvideomulticore", "1", "--force"}, o);
    EXPECT_EQ(forced.out.find("Permission denied"), std::string::npos) << forced.out;
}

}  // namespace
