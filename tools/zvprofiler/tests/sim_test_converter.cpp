// A library run in timeline mode against the card simulator: naming the
// format "all" and a collected profile file, the monitor pass of the run
// converts the file into csv/csv/….csv and traceview/traceview/….json and
// ends the run; without a file, the pass ends the run once the workload
// command is done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "sim_run_fixture.h"
#include "timeline/work_folder.h"
#include "timeline_client.h"
#include "zvsim_client.h"
#include "zvtools_log.h"

namespace {

std::string OnlyFileText(const std::string& folder)
{
    const std::string name = timelinetest::OnlyFile(folder);
    return name.empty() ? std::string() : timelinetest::ReadText(name);
}

class TimelineRun : public proftest::SimRunTest {
protected:
    TimelineRun() : SimRunTest("kx5-2card.json") {}
    static std::unique_ptr<T_ARGV_INFO> TimelineRecord(std::vector<std::string> format)
    {
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->vecFormat = std::move(format);
        rec->nLogLevel = 6;
        rec->nLoopInterval = 10;
        rec->nPrint = 1;  // the monitor pass of each loop runs the converter
        return rec;
    }
};

}  // namespace

TEST_F(TimelineRun, AllFormatsOfANamedFileAndTheRunEnds)
{
    ASSERT_EQ(
        init_profiler(TimelineRecord({"all", proftest::Source("tools/zvprofiler/tests/timeline/profile.json")}).get()),
        0);
    ASSERT_EQ(start_profiler(), 0);
    ASSERT_TRUE(ProfilerApp()->IsRunning());
    testing::internal::CaptureStdout();
    EXPECT_EQ(loop_profiler(), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ProfilerApp()->IsRunning());
    EXPECT_NE(printed.find("write csv: csv/csv/"), std::string::npos) << printed;
    EXPECT_NE(printed.find("write traceview: traceview/traceview/"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("dev0/die1\n"), std::string::npos) << "the terminal summary is the program's only";

    // The simulator's dies: dev0/die1 at die index 1, dev1/die0 at 0x100.
    const std::string csv = OnlyFileText("csv/csv");
    EXPECT_NE(csv.find("\n0,1,100,model-ping,abc,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n1,0,200,vdsp2host,vdsp0,"), std::string::npos) << csv;
    const std::string trace = OnlyFileText("traceview/traceview");
    EXPECT_NE(trace.find(R"("args":{"name":"dev1/die0"})"), std::string::npos);
    EXPECT_EQ(trace.find(R"("pid":-1,"tid":-1)"), trace.rfind(R"("pid":-1,"tid":-1)"))
        << "only the operator record of type 6 has no thread";
}

TEST_F(TimelineRun, WithoutAFileThePassEndsTheRunOnceTheWorkloadIsDone)
{
    ASSERT_EQ(init_profiler(TimelineRecord({"csv"}).get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    TimeLineClientInstance()->PrintTimeLine();
    EXPECT_TRUE(ProfilerApp()->IsRunning());
    ProfilerApp()->m_bCmdDone = true;
    TimeLineClientInstance()->PrintTimeLine();
    EXPECT_FALSE(ProfilerApp()->IsRunning());
    EXPECT_EQ(access("csv", F_OK), -1) << "nothing is converted";
}

TEST_F(TimelineRun, AMissingFileFailsThePassAndEndsTheRun)
{
    ASSERT_EQ(init_profiler(TimelineRecord({"all", "no-such-profile.json"}).get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    EXPECT_EQ(loop_profiler(), -1);
    EXPECT_FALSE(ProfilerApp()->IsRunning());
    EXPECT_EQ(access("csv", F_OK), -1);
}
