// Whole-process tests of the device monitor on simulated hosts whose CSRAM
// counters advance between reads: header lines, rows per chip kind, the
// card and power cells shown once per card, the output file and refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::CountOf;
using physical::RunTraced;
using physical::Scratch;
using physical::Traced;

namespace {

const char kKx5Head[] =
    "Device Monitor of AIC\n"
    "aic   pwr(W)  |  die   temp(C)   oclk(MHz)   dclk(MHz)   eclk(MHz)    %mem    %dec    %enc    %ai     %dsp\n"
    "--------------*-------------------------------------------------------------------------------------------\n";
const char kKx9Head[] =
    "Device Monitor of AIC\n"
    "aic   pwr(W) | dev_id  die_id  temp(C)  oclk(MHz)  dclk(MHz)  eclk(MHz)  gclk(MHz)  %ai_video_mem   %gpu   "
    "%dec   %enc   %ai   %gfx_mem   %vdsp\n"
    "-------------*-----------------------------------------------------------------------------------------------"
    "----------------------------------\n";

// A JSON array of `words` zeros with the given positions set.
std::string Words(size_t words, const std::map<size_t, unsigned>& set)
{
    std::string out = "[";
    for (size_t i = 0; i < words; ++i) {
        auto it = set.find(i);
        out += (i ? "," : "") + std::to_string(it == set.end() ? 0u : it->second);
    }
    return out + "]";
}

// kx5 counter steps per read: AI 50/100, decoders 25/100, encoders 10/100,
// VDSP cores 30/100.
std::string Kx5Steps()
{
    std::map<size_t, unsigned> s{{0, 50}, {64, 100}};
    for (size_t k = 0; k < 3; ++k) s[46 + 2 * k] = 25, s[47 + 2 * k] = 100;
    for (size_t k = 0; k < 4; ++k) s[52 + 2 * k] = 10, s[53 + 2 * k] = 100, s[36 + 3 * k] = 30, s[65 + k] = 100;
    return Words(128, s);
}

// Clocks OCLK 800, ODSPCLK 600, VCLK 1000, ECLK 500, DCLK 500, VDSPCLK 700 MHz.
std::string Kx5Die(const std::string& temps)
{
    return R"({"firmware": {"8": [800000000, 600000000, 1000000000, 500000000, 500000000, 700000000],
               "7": )" +
           temps + R"(, "21": [0, 0, 0, 35000000, 0, 0]}, "csram_step": )" + Kx5Steps() + "}";
}

std::string Kx5Host(const std::string& temps = "[4523, 4600]")
{
    const std::string die = Kx5Die(temps);
    return R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "ZVMON5", "dies": [)" + die + "," + die +
           R"(]}, {"chip": "kx5", "card_type": "KR38", "sn": "ZVMON6", "dies": [)" + die + "]}]}";
}

// kx9: VCLK 1000, DCLK 500, ECLK 500, GCLK 600, OCLK 900 MHz; AI 30/100,
// decoders 40 and 20 of 100, encoder k 10(k+1) of 100; GPU 17 %.
std::string Kx9Host(const std::string& temps = "[455, 4294967295, 300]", const std::string& cardFields = "")
{
    std::map<size_t, unsigned> s{{0, 30}, {40, 100}, {47, 40}, {48, 100}, {49, 20}, {50, 100}};
    for (size_t k = 0; k < 4; ++k) s[14 + 2 * k] = static_cast<unsigned>(10 * (k + 1)), s[15 + 2 * k] = 100;
    std::string clocks = "[1000000000,0,0,0,500000000,0,0,500000000,0,600000000,0,0,0,0,0,0,0,0,0,0,0,0,900000000]";
    return R"({"cards": [{"chip": "kx9", "card_type": "KP3888", )" + cardFields + R"("dies": [{"firmware": {"8": )" +
           clocks + R"(, "7": )" + temps + R"(, "21": [45000, 0, 0, 0, 0, 0, 0, 0, 0]}, "gfx_utilization": 17,
           "gfx_memory_total": 1000, "gfx_memory_used": 250, "csram_step": )" +
           Words(64, s) + "}]}]}";
}

Traced RunOn(const Scratch& scratch, const std::string& host, std::vector<std::string> args)
{
    return RunTraced(args, scratch.Write("host.json", host));
}

TEST(DeviceMonitor, Kx5RowsShowEachCardOnceAndTheSharesSinceThePreviousSnapshot)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx5Host(), {"dmon", "--loop", "2"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Standard output is a file: the pages come without clear-screen codes.
    EXPECT_EQ(t.run.out.find('\033'), std::string::npos) << t.run.out;
    const std::string screen =
        std::string(kKx5Head) +
        "  0     31.0  |    0      46.0         800         500         500     N/A   50.00   20.00   50.00   30.00\n"
        "              |    1      46.0         800         500         500     N/A   50.00   20.00   50.00   30.00\n"
        "  1     31.0  |    0      46.0         800         500         500     N/A   50.00   20.00   50.00   30.00\n"
        "<1/1>\n";
    EXPECT_EQ(CountOf(t.run.out, screen), 2) << t.run.out;
    // Per pass: a priming snapshot and one per refresh for each of the 3 dies.
    EXPECT_EQ(CountOf(t.trace, "sub=9 "), 12) << t.trace;
}

TEST(DeviceMonitor, Kx9RowTakesItsOwnColumns)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx9Host(), {"dmon", "--loop", "1"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Unavailable temperature words are dropped; the function mode keeps
    // encoder 0's own share. The graphics-memory share is taken against the
    // card's GPU heap region, which the simulated card leaves empty: no figure
    // even though the GPU memory record reports a total.
    const std::string row =
        "  0   45.0 W |      0       0   45.5 C        900        500        500        600            N/A     17"
        "  80.00  20.00  30.00       N/A     N/A\n";
    EXPECT_NE(t.run.out.find(std::string(kKx9Head) + row + "<1/1>\n"), std::string::npos) << t.run.out;
}

// The graphics-memory share is the used GPU memory against the card's GPU
// memory size (not the total the GPU memory record reports, 1000 bytes here);
// a function whose configuration byte 0 is set shows a blank power cell.
TEST(DeviceMonitor, Kx9GraphicsMemoryAndPowerCells)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* name;
        const char* cardFields;
        const char* lead;    // the row up to the device id
        const char* gfxMem;  // the %gfx_mem cell with the %vdsp cell after it
    } cases[] = {
        {"GPU memory size equal to the record's total", R"("gpu_heap_size": 1000, )", "  0   45.0 W |      0",
         "     25.00     N/A\n"},
        {"GPU memory size above the record's total", R"("gpu_heap_size": 2000, )", "  0   45.0 W |      0",
         "     12.50     N/A\n"},
        {"more used than the GPU memory size", R"("gpu_heap_size": 200, )", "  0   45.0 W |      0",
         "    100.00     N/A\n"},
        {"no GPU memory size", "", "  0   45.0 W |      0", "       N/A     N/A\n"},
        {"second function: configuration byte 0 set", R"("pfn": 1, "gpu_heap_size": 1000, )", "  0                 0",
         "     25.00     N/A\n"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, Kx9Host("[455, 4294967295, 300]", c.cardFields), {"dmon", "--loop", "1"});
        EXPECT_EQ(t.run.status, 0) << c.name << "\n" << t.run.out;
        const size_t at = t.run.out.find(kKx9Head);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << t.run.out;
        const std::string row = t.run.out.substr(at + std::string(kKx9Head).size());
        EXPECT_EQ(row.rfind(c.lead, 0), 0u) << c.name << "\n" << row;
        const size_t end = row.find('\n');
        ASSERT_NE(end, std::string::npos) << c.name;
        const std::string tail = row.substr(0, end + 1);
        const std::string cell(c.gfxMem);
        EXPECT_EQ(tail.size() >= cell.size() ? tail.substr(tail.size() - cell.size()) : tail, cell) << c.name << "\n"
                                                                                                    << row;
    }
}

TEST(DeviceMonitor, TemperatureCellsWithoutAValidReading)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* name;
        bool kx9;
        const char* temps;
        const char* cell;  // the temperature cell with the cells around it
    } cases[] = {
        {"kx5 unavailable word among valid ones", false, "[4523, 4294967295]", "    0       N/A         800"},
        {"kx9 all unavailable", true, "[4294967295, 4294967295]", "|      0       0      N/A        900"},
        {"kx9 all zero", true, "[0, 0, 0]", "|      0       0      N/A        900"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const Traced t = RunOn(scratch, c.kx9 ? Kx9Host(c.temps) : Kx5Host(c.temps), {"dmon", "--loop", "1"});
        EXPECT_EQ(t.run.status, 0) << c.name;
        EXPECT_NE(t.run.out.find(c.cell), std::string::npos) << c.name << "\n" << t.run.out;
    }
}

TEST(DeviceMonitor, RefusesParameters)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx5Host(), {"dmon", "extra", "--loop", "1"});
    EXPECT_NE(t.run.status, 0);
    EXPECT_NE(t.run.out.find("[Function Error] Input parameter of 'dmon' should be empty.\n"), std::string::npos)
        << t.run.out;
    EXPECT_EQ(t.run.out.find("Device Monitor of AIC"), std::string::npos);
    EXPECT_EQ(CountOf(t.trace, "sub=9 "), 0);
}

TEST(DeviceMonitor, JsonOutputHasNoHeaderLines)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, Kx5Host(), {"dmon", "--loop", "1", "--outputformat", "json"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_EQ(t.run.out.find("Device Monitor of AIC"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find(R"({"aic/die":"0/1","pwr":"31.0","temp":"46.0","OCLK":"800","DCLK":"500",)"
                             R"("ECLK":"500","mem":"N/A","ai":"50.00","dec":"50.00","enc":"20.00","dsp":"30.00"})"),
              std::string::npos)
        << t.run.out;
}

TEST(DeviceMonitor, OutputFileGetsEveryKx5RowWithItsHeader)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    smitest::RunOptions options;
    options.hostConfig = scratch.Write("host.json", Kx5Host());
    const smitest::RunResult r = smitest::RunZvsmi({"dmon", "--loop", "1", "--outfile", "mon.txt"}, options);
    const std::string file = smitest::ReadFile(r.workDir + "/mon.txt");
    smitest::RemoveWorkDir(r);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string block = std::string(kKx5Head) +
                              "  0     31.0  |    0      46.0         800         500         500     N/A   50.00"
                              "   20.00   50.00   30.00\n\n";
    EXPECT_EQ(CountOf(file, "Device Monitor of AIC\n"), 3) << file;
    EXPECT_NE(file.find(block), std::string::npos) << file;
}

}  // namespace
