// Whole-process tests of the AI model monitor: the frame on a host without
// models, the kx9 refusal and the argument check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Traced;

namespace {

TEST(ModelMonitor, Screens)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const std::string header = "AI Model Monitor of AIC\n"
                               "aic/die    name                                                           using memory\n" +
                               std::string(86, '-') + "\n";
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> args;
        bool ok;
        std::string expected;  // a piece of standard output
        bool header;
    } cases[] = {
        {"no models", "kx5-runtime-2die.json", {"amon", "--loop", "1"}, true,
         "\033[1;1H\033[2J" + header + "No AI model runing !!!\n<1/1>\n", true},
        {"json without header or placeholder row", "kx5-runtime-2die.json",
         {"amon", "--loop", "1", "--outputformat", "json"}, true, "\033[1;1H\033[2J<1/0>\n", false},
        {"kx9 die refused", "mixed-kx5-kx9.json", {"amon", "--loop", "1"}, false,
         "[Function Error] KXGPU9 not support this function.\n", false},
        {"parameters refused", "kx5-runtime-2die.json", {"amon", "x", "--loop", "1"}, false,
         "[Function Error] Input parameter of 'amon' should be empty.\n", false},
    };
    for (const Case& c : cases) {
        const Traced t = RunTraced(c.args, SampleHost(c.host));
        EXPECT_EQ(t.run.status == 0, c.ok) << c.name << "\n" << t.run.out;
        EXPECT_NE(t.run.out.find(c.expected), std::string::npos) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find("AI Model Monitor of AIC") != std::string::npos, c.header) << c.name;
    }
}

}  // namespace
