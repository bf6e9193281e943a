// Whole-process runs of the library test driver under the card simulator for
// the operations that only an embedding program uses: the one-call timeline
// run with and without a workload (and the lock beside it), the
// configuration record, the default parameters, the process list, the
// release text, the PCIe information, the video utilisation entries and the
// export of timeline records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_support.h"
#include "zv_scratch.h"

using proftest::Driver;
using proftest::Profiler;
using proftest::RunOptions;
using proftest::RunResult;

namespace {

const char kHost[] = "kx5-library.json";

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of the files below a folder (recursively), relative to it.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> out;
    if (!IsFolder(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), folder).string());
    return out;
}

class LibraryModeE2E : public testing::Test {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_F(LibraryModeE2E, OneCallRunEndsAfterItsWorkloadWithTheTimelineInItsProfile)
{
    std::vector<std::string> records;
    bool folderMade = false;
    RunOptions o = proftest::OnHost(kHost);
    o.inspect = [&](const std::string& dir) {
        records = proftest::TimelineRecords(dir);
        folderMade = IsFolder(dir + "/out/run");
    };
    const RunResult r =
        proftest::Run(Driver(), {"folder=out/run/", "command=sleep 2; echo workload-end", "--", "profilerstart"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The workload's own line comes first: the run waited for it.
    EXPECT_EQ(r.out, "workload-end\nProfilerStart=0\n");
    EXPECT_TRUE(folderMade);
    bool model = false;
    for (const std::string& rec : records) model |= rec.find("\"name\":\"model-ping(7)\"") != std::string::npos;
    EXPECT_TRUE(model) << records.size() << " timeline records";
    // The checkpoints were switched off at the end of the run.
    EXPECT_NE(r.trace.find("index=0x00000000 type=0 addr=0x1c"), std::string::npos);
}

TEST_F(LibraryModeE2E, WithoutAWorkloadTheRunLastsUntilAStopAndALockTakingRunIsRefusedBesideIt)
{
    const proftest::Running holder =
        proftest::Start(Driver(), {"--", "profilerstop@go", "profilerstart"}, proftest::OnHost(kHost));
    const std::string pid = std::to_string(holder.pid);
    // The run takes its endpoint after its lock: until it has, the port is
    // only looked at (a probing bind would hold it for a moment, and the
    // run's own bind could fail on it).
    for (int i = 0; i < 6000 && !(proftest::LockText() == pid && proftest::PortBound(54320)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(proftest::LockText(), pid);
    ASSERT_TRUE(proftest::PortBound(54320));

    const RunResult second = proftest::Run(Driver(), {"--", "profilerstart"}, proftest::OnHost(kHost));
    EXPECT_EQ(second.out, std::string(proftest::kRefusal) + "ProfilerStart=131072\n");
    // The first run still holds its lock and endpoint.
    EXPECT_EQ(proftest::LockText(), pid);
    EXPECT_EQ(proftest::BindError(54320), EADDRINUSE);

    std::ofstream(holder.workDir + "/go") << "";
    const RunResult first = proftest::Wait(holder);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(proftest::SortedLines(first.out), proftest::SortedLines("ProfilerStop=0\nProfilerStart=0\n"));
    EXPECT_EQ(proftest::BindError(54320), 0) << "the endpoint is closed at the end of the run";
}

TEST_F(LibraryModeE2E, ConfigurationRecordThroughInit)
{
    const std::string full(256, 'x');
    const std::string kRefused =
        "init_profiler=-1\nstate format= outdir=. workcmd=\n"
        "profiler is not inited, no need deinit and return. \n";
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::string out;
        const char* folder;  // created by the run, or null
    } cases[] = {
        {"csv, trailing slash",
         {"format=0", "folder=a/b/"},
         "init_profiler=0\nstate format=csv outdir=a/b workcmd=sleep 9\n",
         "a/b"},
        {"traceview",
         {"format=1", "folder=tv"},
         "init_profiler=0\nstate format=traceview outdir=tv workcmd=sleep 9\n",
         "tv"},
        {"all", {"format=2", "folder=all"}, "init_profiler=0\nstate format=all outdir=all workcmd=sleep 9\n", "all"},
        {"unknown keeps csv",
         {"format=5", "folder=k"},
         "init_profiler=0\nstate format=csv outdir=k workcmd=sleep 9\n",
         "k"},
        {"256-character folder", {"format=1", "folder=" + full}, kRefused, nullptr},
        {"256-character command", {"format=1", "folder=k", "command=" + full}, kRefused, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"nTimeline=1", "config=1", "command=sleep 9"};
        args.insert(args.end(), c.fields.begin(), c.fields.end());
        for (const char* step : {"--", "init", "state", "deinit"}) args.push_back(step);
        std::vector<std::string> files;
        bool made = false;
        RunOptions o = proftest::OnHost(kHost);
        o.inspect = [&](const std::string& dir) {
            files = FilesBelow(dir);
            made = c.folder != nullptr && IsFolder(dir + "/" + c.folder);
        };
        const RunResult r = proftest::Run(Driver(), args, o);
        EXPECT_EQ(r.out, c.out + "deinit_profiler=0\n");
        EXPECT_EQ(made, c.folder != nullptr);
        if (c.folder == nullptr) {
            // Refused before the profile folder (or any other) was made.
            for (const std::string& f : files) EXPECT_EQ(f.rfind(".", 0), 0u) << f;
        }
    }
}

TEST_F(LibraryModeE2E, QueriesOfAnEmbeddingProgram)
{
    const std::string defaults =
        "profiler_get_default_param=0 nAuxPeriod=50000 nBandWidth=0 nDashboard=0 nDetail=0 nDevFlag=0 "
        "nDieFlag=0 nDieInfoCnt=0 nIntervalTime=50 nKeepVideoData=1 nLogLevel=4 nLogLevelFlag=0 nLoopGiven=3 "
        "nLoopInterval=1000 nMaxAiPerf=0 nMaxAiPerfParam=0 nPrint=0 nProcCnt=0 nReserved=0 nSignalFlag=0 "
        "nSignalType=0 nSilentUtil=0 nTimeline=0 nTimerMode=0 nTypeFlag=0 nUtilize=0 nVideo=0 nVideoAux=0 "
        "nVideoOpt=0 nVideoTrace=0 ucJsonMask=255 nJsonFlags=0 lists=0 pointers=0 szCommand=query params=1\n";
    const RunResult r = proftest::Run(
        Driver(), {"nUtilize=1",   "nVideo=1",  "nPrint=1",    "nLoopGiven=3", "nAuxPeriod=1",    "nJsonFlags=3",
                   "ucJsonMask=1", "vecLoop=4", "vecDieIds=0", "config=1",     "szCommand=query", "param=cmcu",
                   "--",           "defaults",  "version",     "version:0",    "pcieinfo:1",      "pcieinfo:3",
                   "init",         "pidinfo:1", "pidinfo:2",   "pidinfo:4",    "videoutil:0",     "videoutil:160",
                   "videoutil:40", "deinit"},
        proftest::OnHost(kHost));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = proftest::Lines(r.out);
    ASSERT_EQ(lines.size(), 13u) << r.out;
    EXPECT_EQ(lines[0] + "\n", defaults);
    EXPECT_EQ(lines[1], "profiler_version=0 7.2.1-sim");
    EXPECT_EQ(lines[2].rfind("profiler_version=-", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "profiler_get_pcie_info=1 0:0 guard=ok");
    EXPECT_EQ(lines[4], "profiler_get_pcie_info=2 0:0 0:1 guard=ok");
    EXPECT_EQ(lines[5], "init_profiler=0");
    // Two dies of one card: two records named after the driver's process,
    // in die-id order, never more than the capacity.
    const std::string self = lines[6].substr(
        lines[6].find(" self=") + 6, lines[6].find(' ', lines[6].find(" self=") + 1) - lines[6].find(" self=") - 6);
    const std::string rec0 = self + ":0:0:0:pid-" + self, rec1 = self + ":0:1:1:pid-" + self;
    EXPECT_EQ(lines[6], "profiler_getPidInfo=1 self=" + self + " " + rec0 + " guard=ok");
    EXPECT_EQ(lines[7], "profiler_getPidInfo=2 self=" + self + " " + rec0 + " " + rec1 + " guard=ok");
    EXPECT_EQ(lines[8], "profiler_getPidInfo=2 self=" + self + " " + rec0 + " " + rec1 + " guard=ok");
    // Per die and encoder core: card, die, core, load (%); the rest of the
    // buffer cleared.
    EXPECT_EQ(lines[9], "get_video_utilize=-1");
    EXPECT_EQ(lines[10],
              "get_video_utilize=0 0:0:0:0 0:0:1:10 0:0:2:0 0:0:3:0 0:1:0:0 0:1:1:0 0:1:2:0 0:1:3:20 "
              "0:0:0:0 0:0:0:0 guard=ok");
    EXPECT_EQ(lines[11], "get_video_utilize=0 0:0:0:0 0:0:1:10 guard=ok") << "no entry beyond the buffer";
    EXPECT_EQ(lines[12], "deinit_profiler=0");
}

TEST_F(LibraryModeE2E, ExportWritesTraceAndCsvOfTextOrOfAProfileFile)
{
    // A -x run leaves a profile file; the driver converts it (data kind 0).
    std::string profile;
    zvtest::ScratchDir kept("zvprofiler-export-");
    const std::string keep = kept.path();
    RunOptions x = proftest::OnHost("kx5-cmcu-ring.json");
    x.inspect = [&](const std::string& dir) {
        for (const std::string& f : FilesBelow(dir + "/outfile")) {
            if (f.find(".json_") == std::string::npos) continue;
            profile = keep + "/profile.json";
            std::filesystem::copy_file(dir + "/outfile/" + f, profile);
        }
    };
    const RunResult run = proftest::Run(Profiler(), {"-x", "--loop", "1", "-i", "0"}, x);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(profile.empty());

    std::vector<std::string> files;
    std::string csv, trace;
    RunOptions o = proftest::OnHost("kx5-cmcu-ring.json");
    o.inspect = [&](const std::string& dir) {
        files = FilesBelow(dir);
        for (const std::string& f : files) {
            if (f.rfind("conv/csv/", 0) == 0) csv = proftest::ReadFile(dir + "/" + f);
            if (f.rfind("traceview/", 0) == 0) trace = proftest::ReadFile(dir + "/" + f);
        }
    };
    const RunResult r = proftest::Run(Driver(),
                                      {"nUtilize=1", "--", "export:[],traceview,,1", "export:[],all,x,1", "init",
                                       "export:" + profile + ",csv,conv,0", "deinit"},
                                      o);
    std::string error;
    EXPECT_TRUE(kept.Remove(&error)) << error;
    const std::vector<std::string> lines = proftest::Lines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0].rfind("write traceview: traceview/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "export_json_file=0");
    EXPECT_EQ(lines[2], "export_json_file=-1") << "\"all\" is not an export format";
    EXPECT_EQ(lines[3], "init_profiler=0");
    EXPECT_EQ(lines[4].rfind("write csv: conv/csv/", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "export_json_file=0");
    EXPECT_EQ(lines[6], "deinit_profiler=0");
    EXPECT_EQ(trace, R"({"displayTimeUnit":"ns","traceEvents":[]})");
    EXPECT_NE(csv.find(",model-ping,"), std::string::npos) << csv;
}
