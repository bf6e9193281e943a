// Whole runs of zvprofiler -v under the card simulator: the skeletons of an
// empty statistics area, the four tables of a version 0 area against their
// golden text (build stamp masked), the namespace rule of version 1 and 2
// areas, the KR34 rule, the two utilisation tables, the loop, and the
// refusal of an area whose records do not fit 64 MiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

using proftest::Profiler;
using proftest::RunOptions;
using proftest::RunResult;

const auto On = proftest::OnHost;

namespace {

std::string Masked(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"(Build Time\[[^\]]*\])"), "Build Time[<date>, <time>]");
}

std::string Skeleton(int left, const char* caption, int right, const std::vector<std::string>& columns)
{
    std::string text =
        std::string(static_cast<size_t>(left), '-') + caption + std::string(static_cast<size_t>(right), '-') + "\n";
    std::string line;
    for (const std::string& c : columns) line += std::string(4, ' ') + c;
    return text + line + "\n\n\n\n";
}

const std::string kBasic =
    Skeleton(45, "BASIC PARAM", 45,
             {"#", "   DDCC", "Width", "Height", "EncType", "Profile", "Level", "FrameRate(fps)", "Bitrate(kbps)"});
const std::string kVenc = Skeleton(52, "ENCODE STATS", 53,
                                   {"#", "   DDCC", "FR(fps)", "BR(kbps)", "AvgBR(kbps)", "IDR", "UserIDR", "InFrame",
                                    "OutFrame", "AvgCost", "MaxCost"});
const std::string kVdec =
    Skeleton(42, "DECODE STATS", 42,
             {"#", "   DDCC", "DecType", "FrameRate", "DecWidth", "DecHeight", "DecInputCnt", "DecOutputCnt"});
const std::string kRc = Skeleton(61, "RC PARAM", 64,
                                 {"#", "   DDCC", "RcMode", "IMinQP", "IMaxQP", "PBMinQP", "PBMaxQP", "InitQp",
                                  "BrWindow", "MaxBr(kbps)", "TargBr(kbps)", "StatTime"});

class VideoE2E : public testing::Test {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_F(VideoE2E, EmptyAreaPrintsTheSkeletonAndLeavesTheProfileFolder)
{
    RunOptions options = On("kx5-1card-1die.json");
    pid_t pid = -1;
    bool folder = false;
    options.inspect = [&](const std::string& dir) {
        // outfile/*/profiler.<pid>: the first of them names a day's folder.
        std::vector<std::string> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir + "/outfile", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string day = it->path().filename().string();
            std::error_code entry;
            if (day[0] != '.' && std::filesystem::exists(it->path() / ("profiler." + std::to_string(pid)), entry))
                found.push_back("outfile/" + day + "/profiler." + std::to_string(pid));
        }
        std::sort(found.begin(), found.end());
        folder = !found.empty() && std::regex_match(found[0], std::regex("outfile/[0-9]{8}/profiler\\.[0-9]+"));
    };
    const proftest::Running run = proftest::Start(Profiler(), {"-v", "0"}, options);
    pid = run.pid;
    const RunResult r = proftest::Wait(run, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBasic);
    EXPECT_TRUE(folder);
    // One area read (category 6) and no lock, timers or monitors.
    EXPECT_EQ(proftest::CountOf(r.trace, "0xc048a163 "), 1u) << r.trace;
    EXPECT_EQ(proftest::CountOf(r.trace, "0xa151 "), 0u);
}

TEST_F(VideoE2E, CommandFourPrintsTheFourSkeletonsInOrder)
{
    const RunResult r = proftest::Run(Profiler(), {"-v", "4"}, On("kx5-1card-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBasic + kVenc + kVdec + kRc);
}

TEST_F(VideoE2E, VersionZeroAreaPrintsTheGoldenTables)
{
    // Two cards: KR3B (dies 0 and 1) and a "kr34" card. Channel records in
    // no order, one without core (-1), one without channel (-1), one not in
    // use, one decoder per card; the KR34 card shows its decoder row only.
    const RunResult r = proftest::Run(Profiler(), {"-v", "4"}, On("kx5-video-v0.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string golden =
        proftest::ReadFile(proftest::SourceDir() + "/tools/zvprofiler/tests/video/golden_v0_all.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(Masked(r.out), golden);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Build Time\[[A-Z][a-z]{2} [ 0-9]\d \d{4}, \d\d:\d\d:\d\d\])")))
        << r.out;
    // Card 1 (KR34): no encoder rows, its decoder row.
    EXPECT_EQ(r.out.find("]  1:0:  1:"), std::string::npos);
    EXPECT_NE(r.out.find("]  1:0:  6:1"), std::string::npos);
}

TEST_F(VideoE2E, HeaderNamespacesSelectTheRecordsOfTheCurrentProcess)
{
    // Header 1: namespace 0 (channel 9); header 2: the current process's
    // (channel 8, decoder channel 3); header 3: another namespace (channel 1).
    for (const char* host : {"kx5-video-v1.json", "kx5-video-v2.json"}) {
        const RunResult r = proftest::Run(Profiler(), {"-v", "0"}, On(host));
        ASSERT_EQ(r.status, 0) << host << r.out << r.err;
        std::vector<std::string> rows;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[", 0) == 0 && line.rfind("[VENC]", 0) != 0) rows.push_back(line.substr(0, 16));
        EXPECT_EQ(rows, (std::vector<std::string>{"[  1]  0:0:  8:1", "[  2]  0:0:  9:0"})) << host << r.out;
        EXPECT_NE(r.out.find("     1920      1080"), std::string::npos) << host;
        // The current process of the die was asked once (one die, one table).
        EXPECT_EQ(proftest::CountOf(r.trace, "sub=22 "), 1u) << host << r.trace;
    }
}

TEST_F(VideoE2E, CommandFivePrintsBothUtilisationTablesFromTwoSnapshots)
{
    // The CSRAM steps of the host: encoders k busy (k + 1) x 10 %, decoders 50 %.
    const RunResult r = proftest::Run(Profiler(), {"-v", "5"}, On("kx5-util-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string dashes(36, '-');
    const std::string want = dashes + "ENCODE UTILIZATION" + dashes + "\n" +
                             "    DDC     Utilization\n"
                             " 0:0             25.00%\n"
                             " 0:0:0           10.00%\n"
                             " 0:0:1           20.00%\n"
                             " 0:0:2           30.00%\n"
                             " 0:0:3           40.00%\n\n\n" +
                             dashes + "DECODE UTILIZATION" + dashes + "\n" +
                             "    DDC     Utilization\n"
                             " 0:0             50.00%\n"
                             " 0:0:0           50.00%\n"
                             " 0:0:1           50.00%\n"
                             " 0:0:2           50.00%\n\n\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(proftest::CountOf(r.trace, "sub=9 "), 2u) << r.trace;
    EXPECT_GE(proftest::CountOf(r.trace, "cmd=8 "), 1u);
}

TEST_F(VideoE2E, LoopRepeatsThePass)
{
    const RunResult r = proftest::Run(Profiler(), {"-v", "0", "--loop", "2,100"}, On("kx5-1card-1die.json"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBasic + kBasic);
    EXPECT_EQ(proftest::CountOf(r.trace, "0xc048a163 "), 2u);
}

TEST_F(VideoE2E, AnAreaBeyondSixtyFourMebibytesFailsThePass)
{
    const RunResult r = proftest::Run(Profiler(), {"-v", "1"}, On("kx5-video-oversize.json"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "data size exceed max length(usize=452, count=148471, maxLen=67108864)\n");
}
