// Whole runs of zvprofiler -f under the card simulator: the utilisation
// screen's blocks and the figures that the scripted counter steps of the
// sample host imply, the kx9 block, the runs that find no physical function,
// the loop count and interval, and the narrowing by -d and -i. The DDR
// bandwidth view is run through the library test driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"
#include "zv_scratch.h"

using proftest::Lines;
using proftest::Profiler;
using proftest::RunOptions;
using proftest::RunResult;

const auto On = proftest::OnHost;

namespace {

// One block of the screen: its lines, without the closing dashes.
std::vector<std::vector<std::string>> Blocks(const std::string& text)
{
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> current;
    for (const std::string& line : Lines(text)) {
        if (line == std::string(64, '-')) {
            blocks.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    EXPECT_TRUE(current.empty()) << "text after the last block: " << text;
    return blocks;
}

// The labels of a block's lines, up to the ':' column.
std::vector<std::string> Labels(const std::vector<std::string>& block)
{
    std::vector<std::string> out;
    for (const std::string& line : block) out.push_back(line.substr(0, line.find(':')));
    return out;
}

// A line's two columns.
std::pair<std::string, std::string> Columns(const std::string& line)
{
    std::istringstream in(line.substr(line.find(": ") + 2));
    std::pair<std::string, std::string> c;
    in >> c.first >> c.second;
    return c;
}

std::vector<std::string> Kx5Labels()
{
    std::vector<std::string> l = {
        "Time(D", "ai_util         ", "vdsp0_util      ", "vdsp1_util      ", "vdsp2_util      ", "vdsp3_util      ",
        "",       "vdsp->ai@ai     "};
    for (const char* f : {"host->vdsp%d@host", "vdsp%d->host@host", "host->vdsp%d@vdsp", "vdsp%d->host@vdsp"})
        for (int k = 0; k < 4; ++k) {
            char label[32];
            std::snprintf(label, sizeof label, f, k);
            l.push_back(label);
        }
    return l;
}

class UtilisationE2E : public testing::Test {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_F(UtilisationE2E, OneDieBlockShowsTheFiguresOfTheCounterSteps)
{
    // Every read of the host's die advances its counters by fixed steps: per
    // sample the AI engine is busy 25 % of its total, VDSP k (k + 1) x 10 %,
    // and the totals equal the cycles of 50 ms at the die's 1 GHz clocks, so
    // a window of n samples counts n steps of each message counter.
    const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "1"}, On("kx5-util-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto blocks = Blocks(r.out);
    ASSERT_EQ(blocks.size(), 1u) << r.out;
    const std::vector<std::string>& b = blocks[0];
    ASSERT_EQ(Labels(b), Kx5Labels()) << r.out;
    EXPECT_EQ(b[0], "Time(D:D- 0:0 ) :         1s         5s");
    EXPECT_EQ(b[1], "ai_util         :     25.00%     25.00%");
    EXPECT_EQ(b[2], "vdsp0_util      :     10.00%     10.00%");
    EXPECT_EQ(b[5], "vdsp3_util      :     40.00%     40.00%");
    EXPECT_EQ(b[6], "");
    // Message steps per sample, in line order from "vdsp->ai@ai".
    const unsigned steps[] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 21, 22, 23, 24};
    unsigned n1 = 0, n5 = 0;
    for (size_t i = 0; i < 17; ++i) {
        const auto c = Columns(b[7 + i]);
        const unsigned long a = std::stoul(c.first), z = std::stoul(c.second);
        ASSERT_EQ(a % steps[i], 0u) << b[7 + i];
        ASSERT_EQ(z % steps[i], 0u) << b[7 + i];
        if (i == 0) {
            n1 = static_cast<unsigned>(a / steps[i]);
            n5 = static_cast<unsigned>(z / steps[i]);
        }
        // One window length per column for every line.
        EXPECT_EQ(a / steps[i], n1) << b[7 + i];
        EXPECT_EQ(z / steps[i], n5) << b[7 + i];
    }
    // After one second: at most 20 samples in the "1s" window; the "5s"
    // window holds the same ones unless more than 20 were there.
    EXPECT_GE(n1, 1u);
    EXPECT_LE(n1, 20u);
    if (n1 < 20) {
        EXPECT_EQ(n5, n1);
    }
    EXPECT_GE(n5, n1);
    // Each sample read the ring counters (sub-command 8) and the CSRAM (9).
    EXPECT_GT(proftest::CountOf(r.trace, "sub=8 "), n1);
    EXPECT_GT(proftest::CountOf(r.trace, "sub=9 "), n1);
}

TEST_F(UtilisationE2E, Kx9PhysicalFunctionsShowTwoVdsps)
{
    const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "1,100"}, On("kx9-2pf-3vf.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto blocks = Blocks(r.out);
    ASSERT_EQ(blocks.size(), 2u) << r.out;  // the two PFs; the VFs show nothing
    std::vector<std::string> want = {"Time(D", "ai_util         ", "vdsp0_util      ", "vdsp1_util      ",
                                     "",       "vdsp->ai@ai     "};
    for (const char* l : {"host->vdsp0@host", "host->vdsp1@host", "vdsp0->host@host", "vdsp1->host@host",
                          "host->vdsp0@vdsp", "host->vdsp1@vdsp", "vdsp0->host@vdsp", "vdsp1->host@vdsp"})
        want.push_back(l);
    EXPECT_EQ(Labels(blocks[0]), want);
    EXPECT_EQ(blocks[0][0], "Time(D:D- 0:0 ) :         1s         5s");
    EXPECT_EQ(blocks[1][0], "Time(D:D- 1:0 ) :         1s         5s");
}

TEST_F(UtilisationE2E, HostsWithoutPhysicalFunctionEndWithStatusOne)
{
    for (const char* host : {"kx9-vf-only.json", "none.json"}) {
        const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "3,10"}, On(host));
        EXPECT_EQ(r.status, 1) << host;
        EXPECT_EQ(r.out, "Find no PF and exit!\n") << host;
        EXPECT_EQ(r.err, "") << host;
    }
}

TEST_F(UtilisationE2E, RefusedCounterReadsShowNotAvailableNeverZero)
{
    // Every counter read over PCIe refused: no figure of the die was read.
    const zvtest::ScratchDir scratch("zvprofiler-refused-reads-");
    const RunOptions o =
        proftest::OnFaultedHost("kx5-util-1die.json", R"([{"request": "0xa119", "errno": 5}])", scratch);
    const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "2,300"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto blocks = Blocks(r.out);
    ASSERT_EQ(blocks.size(), 2u) << r.out;
    for (const auto& b : blocks) {
        ASSERT_EQ(Labels(b), Kx5Labels()) << r.out;
        for (size_t i = 1; i < b.size(); ++i) {
            if (b[i].empty()) continue;
            EXPECT_EQ(b[i].substr(b[i].find(':')), ":        N/A        N/A") << b[i];
        }
    }
}

TEST_F(UtilisationE2E, LoopCountAndIntervalGiveTheBlocks)
{
    const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "3,200"}, On("kx5-util-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto blocks = Blocks(r.out);
    ASSERT_EQ(blocks.size(), 3u) << r.out;
    // The windows fill as the passes go: the AI message count (10 per sample)
    // of the "5s" window never shrinks and grows over the run.
    std::vector<unsigned long> counts;
    for (const auto& b : blocks) counts.push_back(std::stoul(Columns(b[7]).second));
    EXPECT_LE(counts[0], counts[1]);
    EXPECT_LE(counts[1], counts[2]);
    EXPECT_LT(counts[0], counts[2]);
}

TEST_F(UtilisationE2E, DeviceAndDieIdsNarrowTheBlocks)
{
    struct Case {
        const char* host;
        std::vector<std::string> args;
        std::vector<std::string> titles;
    } cases[] = {
        {"kx5-1card-4die.json", {"-i", "1,3"}, {"Time(D:D- 0:1 )", "Time(D:D- 0:3 )"}},
        {"kx5-1card-4die.json", {}, {"Time(D:D- 0:0 )", "Time(D:D- 0:1 )", "Time(D:D- 0:2 )", "Time(D:D- 0:3 )"}},
        {"kx5-2card.json", {"-d", "1"}, {"Time(D:D- 1:0 )"}},
        {"mixed-kx5-kx9.json", {"-d", "1,2", "-i", "0"}, {"Time(D:D- 2:0 )", "Time(D:D- 1:0 )"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "--loop", "1,10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = proftest::Run(Profiler(), args, On(c.host));
        EXPECT_EQ(r.status, 0) << c.host << r.out;
        std::vector<std::string> titles;
        for (const auto& b : Blocks(r.out)) titles.push_back(b.empty() ? "" : b[0].substr(0, 15));
        EXPECT_EQ(titles, c.titles) << c.host;
    }
}

TEST_F(UtilisationE2E, BandwidthViewShowsMegabytesBelowOneGigabyte)
{
    // Two kx9 cards whose 16 memory controllers add up to 1,023 and 1,024 MB/s.
    std::string host = R"({"cards": [)";
    for (int card = 0; card < 2; ++card) {
        host += std::string(card == 0 ? "" : ",") + R"({"chip": "kx9", "dies": [{"ddr_rates": [[1000, )" +
                std::to_string(23 + card) + "]";
        for (int mc = 1; mc < 16; ++mc) host += ", [0, 0]";
        host += "]}]}";
    }
    host += "]}";
    const zvtest::ScratchDir scratch("zvprofiler-bandwidth-");
    const std::string path = scratch / "host.json";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, host.data(), host.size()), static_cast<ssize_t>(host.size()));
    ::close(fd);
    RunOptions options;
    options.host = path;
    const RunResult r = proftest::Run(
        proftest::Driver(),
        {"nBandWidth=1", "nPrint=1", "vecLoop=1", "nLoopInterval=10", "--", "init", "start", "loop", "deinit"},
        options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string view =
        " D:D             bandwidth\n"
        " 0:0          1023.00 MB/s\n"
        " 1:0             1.00 GB/s\n"
        "\n" +
        std::string(71, '-') + "\n";
    EXPECT_NE(r.out.find(view), std::string::npos) << r.out;
    // One DDR bandwidth read (sub-command 24) per die.
    EXPECT_EQ(proftest::CountOf(r.trace, "sub=24 "), 2u) << r.trace;
}
