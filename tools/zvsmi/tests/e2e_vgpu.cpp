// Whole-process tests of the virtual-GPU monitor: graphics rows from the
// per-VF records, video rows from the per-VF channel counters, view words and
// headers, refusals per channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::CountOf;
using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// Three VFs configured ("Vf_Num" = 3); records for functions 1 and 2 only.
const char kHost[] = R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "dies": [{
    "firmware": {"48": [0,0,0,0,0,0,0,0,0,0,0,0,0,3]},
    "vf_gfx": [{"fn": 1, "util": 4250, "ded_used": 268435456, "ded_total": 1073741824},
               {"fn": 2, "util": 100, "ded_total": 1073741824, "shared_used": 1048576, "shared_total": 4194304}]}]}]})";

// Header of the graphics view; the dash line under it is 106 characters long when it is shown
// alone.
const char kGfxColumns[] =
    "Aic   Pf_Fn   Vf_Fn    Gfx(%)   Dedicated_Gpu_Mem   Dedicated_Usage(%)    Shared_Gpu_Mem   Shared_Usage(%)";
// Added after the graphics columns when gfx_mem is also requested.
const char kMemColumns[] = "   Dedicated_Gpu_Mem   Dedicated_Usage(%)    Shared_Gpu_Mem   Shared_Usage(%)";
const char kRowVf0[] =
    "  0       0       0     42.50  256.00MB/1024.00MB                25.00       0.00B/0.00B"
    "               N/A\n";
// Row of function 2, shown as Vf_Fn 1, with the Aic column blank. Util 100 prints as 1.00, and the
// missing dedicated use counts as 0. 1048576 of 4194304 shared bytes prints as 1024.00KB/4.00MB at
// 25.00 %.
const char kRowVf1[] =
    "          0       1      1.00     0.00B/1024.00MB                 0.00  1024.00KB/4.00MB"
    "             25.00\n";

// Each call writes host.json into the given scratch folder, replacing any earlier host, then runs
// the tool against it.
Traced RunOn(const Scratch& scratch, const std::string& host, const std::vector<std::string>& args)
{
    return RunTraced(args, scratch.Write("host.json", host));
}

TEST(VgpuMonitor, GraphicsRowsForThePresentVfs)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, kHost, {"vgpu", "gfx", "--loop", "1"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Function 3 has no record and gets no row. The screen is searched for rather than compared,
    // so text around it does not matter.
    const std::string screen = std::string("Vgpu Monitor of AIC\n") + kGfxColumns + "\n" + std::string(106, '-') +
                               "\n" + kRowVf0 + kRowVf1 + "<1/1>\n";
    EXPECT_NE(t.run.out.find(screen), std::string::npos) << t.run.out;
}

// Three VFs configured; channel counters for functions 1 and 2, advancing by
// one step per read. Clocks: VCLK 500, DCLK 400, ECLK 250 MHz.
const char kVideoHost[] = R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "dies": [{
    "firmware": {"48": [0,0,0,0,0,0,0,0,0,0,0,0,0,3],
                 "8": [500000000,0,0,0,400000000,0,0,250000000]},
    "vf_video": [{"fn": 1, "channels": [{"id": 4, "type": 0, "pid": 100, "ref_step": 1000, "busy_step": 250}]},
                 {"fn": 2, "channels": [{"id": 5, "type": 1, "pid": 200, "ref_step": 1000, "busy_step": 500},
                                        {"id": 6, "type": 0, "pid": 200, "ref_step": 1000, "busy_step": 100}]}]}]}]})";

TEST(VgpuMonitor, VideoRowsFromTheChannelCountersOfEachVf)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    const Traced t = RunOn(scratch, kVideoHost, {"vgpu", "video", "--loop", "1"});
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // Busy cycles per ECLK or DCLK microsecond against reference cycles per
    // VCLK microsecond (1000 / 500 = 2): function 1 encodes 250 / 250 = 1
    // (50 %); function 2 decodes 500 / 400 = 1.25 (62.5 %) and encodes
    // 100 / 250 = 0.4 (20 %). Function 3 has no counters and no row.
    const std::string screen =
        "Vgpu Monitor of AIC\n"
        "Aic   Pf_Fn   Vf_Fn    Enc(%)    Dec(%)\n" +
        std::string(53, '-') +
        "\n"
        "  0       0       0     50.00      0.00\n"
        "          0       1     20.00     62.50\n"
        "<1/1>\n";
    EXPECT_NE(t.run.out.find(screen), std::string::npos) << t.run.out;
    // Utilisation comes from the step between two counter reads, so at least two traced exchanges
    // with sub 31 must occur.
    EXPECT_GE(CountOf(t.trace, "sub=31 "), 2) << t.trace;
}

TEST(VgpuMonitor, HeadersOfViewCombinations)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // Each case gives the view words, the expected column header, its dash count and the number of
    // lines between the dashes and the page marker. The case shows that the capitalised "Video" is
    // still recognised, and that an unknown word adds no columns.
    struct Case {
        std::vector<std::string> words;
        std::string columns;
        size_t dashes;
        int rows;
    } cases[] = {
        {{"gfx", "gfx_mem"}, std::string(kGfxColumns) + kMemColumns, 97, 4},
        {{"gfx", "video"}, std::string(kGfxColumns) + "    Enc(%)    Dec(%)", 53, 2 + 3},
        {{"Video"}, "Aic   Pf_Fn   Vf_Fn    Enc(%)    Dec(%)", 53, 3},
        {{"gfx", "unknown"}, kGfxColumns, 106, 2},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        std::vector<std::string> args = {"vgpu"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.insert(args.end(), {"--loop", "1"});
        const Traced t = RunOn(scratch, kHost, args);
        EXPECT_EQ(t.run.status, 0) << t.run.out;
        const std::string head = "Vgpu Monitor of AIC\n" + c.columns + "\n" + std::string(c.dashes, '-') + "\n";
        const size_t at = t.run.out.find(head);
        // The last view word names the failing case.
        ASSERT_NE(at, std::string::npos) << c.words.back() << "\n" << t.run.out;
        const std::string body = t.run.out.substr(at + head.size());
        EXPECT_EQ(CountOf(body, "\n") - 1, c.rows) << body;  // rows and the page marker
    }
}

TEST(VgpuMonitor, Refusals)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    // One folder serves all cases, because RunOn replaces host.json each time.
    Scratch scratch;
    struct Case {
        std::string host;
        std::vector<std::string> args;
        bool ok;
        const char* text;
    } cases[] = {
        {kHost, {"vgpu", "--loop", "1"}, false, "[Function Error] Input parameter of 'vgpu' should not be empty.\n"},
        {kHost, {"vgpu", "nothing", "--loop", "1"}, false, "[Function Error] Input parameter error.\n"},
        {R"({"cards": [{"chip": "kx5", "dies": [{}]}, {"chip": "kx9", "pfn": 2, "dies": [{}]}]})",
         {"vgpu", "gfx", "--loop", "1"},
         false,  // the refused die fails the run, the others are still shown
         "[Function Error] KX5 not support this function.\nPF2 is not enable vf.\n"},
    };
    // The third host holds a kx5 card, which is refused outright, and a kx9 card with pfn 2 and no
    // VFs enabled; both messages must appear, one right after the other.
    for (const Case& c : cases) {
        const Traced t = RunOn(scratch, c.host, c.args);
        // Only success or failure is compared, not the exact status.
        EXPECT_EQ(t.run.status == 0, c.ok) << t.run.out;
        EXPECT_NE(t.run.out.find(c.text), std::string::npos) << t.run.out;
    }
}

}  // namespace
