// Whole-process tests of the process monitor: headers by chip kind, the
// kx5 process row, the placeholder row and the argument check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Traced;

namespace {

const std::string kRule(119, '-');

TEST(ProcessMonitor, Screens)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> pieces;  // in order in standard output
    } cases[] = {
        {"kx5 process row", "kx5-runtime-2die.json", {"pmon", "--loop", "1"}, true,
         {"Process Monitor of AIC\naic  pck_id(die)  devid      pid                         command             "
          "%using_memory   in_container   %enc   %dec\n" + kRule + "\n",
          // pid 1 holds 256 MiB + 128 MiB of the die's memory; the host's ECLK and DCLK read 0
          "  0           0    N/A         1", "                      2.34             NO    N/A    N/A\n\n<1/1>\n"}},
        {"kx9 header and no process", "kx9-kp3888.json", {"pmon", "--loop", "1"}, true,
         {"aic  pck_id(die)  devid      pid                         command              using_memory   "
          "in_container   %enc   %dec\n" + kRule + "\nNo process runing !!!\n<1/1>\n"}},
        {"json without header or placeholder", "kx9-kp3888.json", {"pmon", "--loop", "1", "--outputformat", "json"},
         true, {"\033[1;1H\033[2J<1/0>\n"}},
        {"parameters refused", "kx9-kp3888.json", {"pmon", "x", "--loop", "1"}, false,
         {"[Function Error] Input parameter of 'pmon' should be empty.\n"}},
    };
    for (const Case& c : cases) {
        const Traced t = RunTraced(c.args, SampleHost(c.host));
        EXPECT_EQ(t.run.status == 0, c.ok) << c.name << "\n" << t.run.out;
        size_t at = 0;
        for (const std::string& piece : c.pieces) {
            at = t.run.out.find(piece, at);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << piece << "\n" << t.run.out;
        }
    }
}

}  // namespace
