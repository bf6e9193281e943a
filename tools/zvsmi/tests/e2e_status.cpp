// Whole-process tests of getcardstatus (core states from the heartbeat
// counters, refusals per chip) and refresh (items, requests to the driver).
#include <gtest/gtest.h>

#include <cstdio>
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

// Core 0 stands still, core 1 moved in the last 60 s only, core 2 in the last
// 3 s only, core 29 stands still at 0.
const char kHeartbeatHost[] = R"({"cards": [{"chip": "kx5", "dies": [{"heartbeat_history": {"cores": {
  "0": [5, 5, 5], "1": [5, 5, 6], "2": [5, 6, 5], "29": [0, 0, 0]}}}]}]})";

// Builds one table row the way the tool prints it: the core name right-aligned in 12 columns, then
// the state right-aligned in 14, then a newline. For example, Row("SMCU", "Normal") gives 8
// spaces, "SMCU", 8 spaces, "Normal\n". The 64-byte buffer holds any pair whose padded text stays
// under 63 characters.
std::string Row(const char* core, const char* state)
{
    char line[64];
    std::snprintf(line, sizeof(line), "%12s%14s\n", core, state);
    return line;
}

// Only cores 0 and 29 have counters that stay the same across their whole history. Cores 1 and 2
// each moved in just one of the two windows, so they must not be reported as hung.
TEST(CardStatus, CoreHangsOnlyWhenItsCounterStoodStillFor3AndFor60Seconds)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"getcardstatus"}, s.Write("host.json", kHeartbeatHost));
    EXPECT_EQ(t.run.status, 0);
    const std::string& out = t.run.out;
    // The rows must appear contiguous, header first, to prove the table order.
    EXPECT_NE(out.find(Row("Core_Name", "Core_Status") + Row("SMCU_THREAD", "Hang") + Row("SMCU", "Normal") +
                       Row("CMCU", "Normal")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(Row("VDSP3", "Hang") +
                       "\nIf you suspect that the card status is abnormal, wait 60 seconds and try again.\n\n"),
              std::string::npos)
        << out;
    // There must be exactly two "Hang" states in the whole output, one per core that stood still
    // in both windows.
    EXPECT_EQ(CountOf(out, "Hang"), 2);
    // The status is read with a single PCIe request, and its subcommand must be 23.
    ASSERT_EQ(t.pcie.size(), 1u);
    EXPECT_NE(t.pcie[0].find("sub=23"), std::string::npos) << t.pcie[0];
}

// An extra argument after getcardstatus is ignored: the output matches a plain run byte for byte,
// and the exit status stays 0.
TEST(CardStatus, ArgumentsChangeNothing)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const std::string host = s.Write("host.json", kHeartbeatHost);
    const Traced plain = RunTraced({"getcardstatus"}, host);
    const Traced with = RunTraced({"getcardstatus", "3s_before"}, host);
    EXPECT_EQ(with.run.out, plain.run.out);
    EXPECT_EQ(with.run.status, 0);
}

struct RefusalCase : zvtest::NamedCase<RefusalCase> {
    const char* host;
    const char* reason;
};

class CardStatusRefusals : public testing::TestWithParam<RefusalCase> {};

// The refused function comes first in each host, so this checks that the tool prints the device
// header and the chip's reason, then still reads the following kx5. It expects exit status 1 and
// only one status table.
TEST_P(CardStatusRefusals, PrintTheHeaderAndTheReasonThenGoOn)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch s;
    const Traced t = RunTraced({"getcardstatus"}, s.Write("host.json", GetParam().host));
    EXPECT_EQ(t.run.status, 1);
    EXPECT_EQ(
        CountOf(t.run.out, std::string("[Function Error] ") + GetParam().reason + " not support this function.\n"), 1)
        << t.run.out;
    EXPECT_NE(t.run.out.find("Appointed Device Entry:0"), std::string::npos);
    // the kx5 physical function after the refused one is still read
    EXPECT_EQ(CountOf(t.run.out, "Core_Status"), 1) << t.run.out;
    // The refused function sends no PCIe request, so the single request belongs to the kx5.
    EXPECT_EQ(t.pcie.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, CardStatusRefusals,
    testing::Values(RefusalCase{"kx9", R"({"cards": [{"chip": "kx9"}, {"chip": "kx5"}]})", "KXGPU9"},
                    RefusalCase{"kx5_vf", R"({"cards": [{"chip": "kx5", "vf": true}, {"chip": "kx5"}]})", "VF"}),
    zvtest::CaseName());

struct RefreshCase : zvtest::NamedCase<RefreshCase> {
    std::vector<std::string> args;
    std::string out;
    int requests;  // refresh requests sent to the driver
    int status;
};

class Refresh : public testing::TestWithParam<RefreshCase> {};

// The number of refresh requests is the count of trace lines that start with "0xa202 refresh=1".
TEST_P(Refresh, RefreshesOncePerMatchingArgument)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const RefreshCase& c = GetParam();
    const Traced t = RunTraced(c.args, SampleHost("kx5-1card-4die.json"));
    EXPECT_EQ(t.run.status, c.status);
    EXPECT_EQ(t.run.out, c.out);
    EXPECT_EQ(static_cast<int>(LinesStarting(t.trace, "0xa202 refresh=1").size()), c.requests) << t.trace;
}

const char kOk[] = "[OK] Refresh devinfo success\n";

// These cases show that item names match regardless of case. Each matching argument sends its own
// request, and an unknown one prints an error between them and makes the exit status 1. JSON
// output carries no version title, and a bare refresh sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Items, Refresh,
    testing::Values(
        RefreshCase{"capitals", {"refresh", "DEVINFO"}, std::string("Smi version:3.1.1\nRefresh: \n") + kOk, 1, 0},
        RefreshCase{"twice_and_unknown",
                    {"refresh", "devinfo", "foo", "devinfo"},
                    std::string("Smi version:3.1.1\nRefresh: \n") + kOk + "[ERROR] Unknown parameter: foo\n" + kOk,
                    2,
                    1},
        RefreshCase{"json_has_no_title",
                    {"refresh", "foo", "--outputformat", "json"},
                    "[ERROR] Unknown parameter: foo\n",
                    0,
                    1},
        RefreshCase{
            "no_argument", {"refresh"}, "Smi version:3.1.1\n[Function Error] Input too few parameters.\n\n", 0, 1}),
    zvtest::CaseName());

}  // namespace
