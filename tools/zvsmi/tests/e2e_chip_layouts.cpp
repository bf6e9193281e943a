// zvsmi gettemp and getpwr on simulated kx5 and kx9 hosts: from the first
// device entry header on, the output is the board layout of each card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "zv_test_case.h"

namespace {

struct LayoutCase : zvtest::NamedCase<LayoutCase> {
    const char* host;
    std::vector<std::string> args;
};

class ChipLayoutOnHost : public testing::TestWithParam<LayoutCase> {};

TEST_P(ChipLayoutOnHost, PrintsTheLayoutOfTheCard)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const LayoutCase& c = GetParam();
    smitest::RunOptions options;
    options.hostConfig = smitest::SourceDir() + "/sim/hosts/" + c.host + ".json";
    const smitest::RunResult r = smitest::RunZvsmi(c.args, options);
    smitest::RemoveWorkDir(r);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t header = r.out.find("=====");
    ASSERT_NE(header, std::string::npos) << r.out;
    const std::string golden =
        smitest::ReadFile(smitest::SourceDir() + "/tools/zvsmi/tests/golden/chip_" + c.args[0] + "_" + c.host + ".txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(r.out.substr(header), golden);
}

// Single-die kx5 card (common gettemp layout, single-die power line), kx9
// board-type-1 card, and a four-die KR38 card (KR34 family).
INSTANTIATE_TEST_SUITE_P(
    Hosts, ChipLayoutOnHost,
    testing::Values(LayoutCase{"gettemp_kx5_1card_1die", "kx5-1card-1die", {"gettemp"}},
                    LayoutCase{"getpwr_kx5_1card_1die", "kx5-1card-1die", {"getpwr"}},
                    LayoutCase{"gettemp_kx9_kp3888", "kx9-kp3888", {"gettemp"}},
                    LayoutCase{"getpwr_kx9_kp3888", "kx9-kp3888", {"getpwr"}},
                    LayoutCase{"gettemp_kx5_1card_4die", "kx5-1card-4die", {"gettemp", "-d", "0", "-i", "1"}},
                    LayoutCase{"getpwr_kx5_1card_4die", "kx5-1card-4die", {"getpwr"}}),
    zvtest::CaseName());

}  // namespace
