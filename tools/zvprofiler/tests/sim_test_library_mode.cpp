// The operations of the profiler's library mode in process, against the card
// simulator: the default parameter record, the configuration record applied
// by init (formats, folder, over-long texts), the process list from the
// dies, the one-call run (refusals, the end by its workload, a workload of an
// earlier run), and the query calls with bad buffers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "sim_run_fixture.h"

namespace {

// Follows symbolic links; a missing path or one that is not a directory gives false.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Waits (at most 30 s) until the file exists.
bool AwaitFile(const char* name)
{
    // 3000 polls of 10 ms each give the 30 s limit; the file is checked before each sleep, so one
    // that already exists returns at once.
    for (int i = 0; i < 3000; ++i) {
        if (::access(name, F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The record is zeroed first, so any field not set here is 0 and a shorter text is followed by
// NULs. At most the field's size is copied, so a text exactly as long as the field (256 in the
// over-long test) is left without a terminating NUL.
zvmlProfConfig_t Config(int format, const std::string& folder, const std::string& command)
{
    zvmlProfConfig_t c;
    std::memset(&c, 0, sizeof c);
    c.format = format;
    std::memcpy(c.folder, folder.data(), std::min(folder.size(), sizeof c.folder));
    std::memcpy(c.command, command.data(), std::min(command.size(), sizeof c.command));
    return c;
}

// Every test here runs against the two-card host file, whose dies are card 0 dies 0 and 1 and card
// 1 die 0.
class LibraryMode : public proftest::SimRunTest {
protected:
    LibraryMode() : SimRunTest("kx5-2card.json") {}
};

}  // namespace

TEST_F(LibraryMode, DefaultParametersClearTheRunFieldsAndKeepTheCommand)
{
    auto rec = std::make_unique<T_ARGV_INFO>();
    // Every field away from its default.
    uint32_t T_ARGV_INFO::*numbers[] = {
        &T_ARGV_INFO::nVideo,      &T_ARGV_INFO::nVideoTrace,   &T_ARGV_INFO::nPrint,          &T_ARGV_INFO::nDashboard,
        &T_ARGV_INFO::nVideoAux,   &T_ARGV_INFO::nTimerMode,    &T_ARGV_INFO::nDieInfoCnt,     &T_ARGV_INFO::nProcCnt,
        &T_ARGV_INFO::nSignalType, &T_ARGV_INFO::nSignalFlag,   &T_ARGV_INFO::nTypeFlag,       &T_ARGV_INFO::nUtilize,
        &T_ARGV_INFO::nVideoOpt,   &T_ARGV_INFO::nMaxAiPerf,    &T_ARGV_INFO::nMaxAiPerfParam, &T_ARGV_INFO::nDevFlag,
        &T_ARGV_INFO::nDieFlag,    &T_ARGV_INFO::nLogLevelFlag, &T_ARGV_INFO::nReserved,       &T_ARGV_INFO::nBandWidth,
        &T_ARGV_INFO::nDetail,     &T_ARGV_INFO::nTimeline,     &T_ARGV_INFO::nSilentUtil,
    };
    // Each listed field is reached through its member pointer and set to 7, so a reset to 0 shows
    // for every one of them.
    for (auto field : numbers) (*rec).*field = 7;
    rec->nLoopInterval = rec->nIntervalTime = rec->nAuxPeriod = rec->nLogLevel = rec->nKeepVideoData = 7;
    rec->ucJsonMask = 7;
    rec->nJsonFlags = 3;
    int dummy = 0;
    zvmlProfConfig_t config{};
    // Non-null pointers, so the reset to null can be seen.
    rec->pDieInfo = rec->pProcInfo = &dummy;
    rec->pProfConfig = &config;
    rec->vecSignalIds = rec->vecDevIds = rec->vecDieIds = rec->vecLoop = {1, 2};
    rec->vecFormat = {"csv"};
    rec->strWorkCmd = "sleep 1";
    rec->nLoopGiven = 9;
    std::strcpy(rec->szCommand, "query");
    rec->strParams.nCnt = 1;
    std::strcpy(rec->strParams[0], "cmcu");

    ASSERT_EQ(profiler_get_default_param(rec.get()), 0);
    for (auto field : numbers) EXPECT_EQ((*rec).*field, 0u);
    EXPECT_EQ(rec->nLoopInterval, 1000u);
    EXPECT_EQ(rec->nIntervalTime, 50u);
    EXPECT_EQ(rec->nAuxPeriod, 50000u);
    EXPECT_EQ(rec->nLogLevel, 4u);
    EXPECT_EQ(rec->nKeepVideoData, 1u);
    EXPECT_EQ(rec->ucJsonMask, 0xff);
    EXPECT_EQ(rec->nJsonFlags, 0);
    EXPECT_EQ(rec->pDieInfo, nullptr);
    EXPECT_EQ(rec->pProcInfo, nullptr);
    EXPECT_EQ(rec->pProfConfig, nullptr);
    EXPECT_TRUE(rec->vecSignalIds.empty() && rec->vecDevIds.empty() && rec->vecDieIds.empty() && rec->vecLoop.empty());
    EXPECT_TRUE(rec->vecFormat.empty());
    EXPECT_TRUE(rec->strWorkCmd.empty());
    // The video loop flag, the command word and its parameters stay.
    EXPECT_EQ(rec->nLoopGiven, 9u);
    EXPECT_STREQ(rec->szCommand, "query");
    EXPECT_EQ(rec->strParams.nCnt, 1u);
    EXPECT_STREQ(rec->strParams[0], "cmcu");

    // A null record is refused rather than filled.
    EXPECT_EQ(profiler_get_default_param(nullptr), -1);
}

TEST_F(LibraryMode, ConfigurationRecordSetsFormatFolderAndWorkload)
{
    struct Case {
        const char* name;
        int format;
        std::string folder, command;
        bool timeline;
        int result;
        std::string wantFormat, wantDir, wantCmd;
        const char* created;  // folder that must exist afterwards, or null
    } cases[] = {
        {"csv, trailing slash removed, missing parents created", 0, "out/a/b/", "sleep 1", true, 0, "csv", "out/a/b",
         "sleep 1", "out/a/b"},
        {"traceview", 1, "tv", "", true, 0, "traceview", "tv", "", "tv"},
        {"all, several trailing slashes", 2, "all//", "", true, 0, "all", "all", "", "all"},
        {"an unknown format keeps the timeline's csv", 7, "keep", "", true, 0, "csv", "keep", "", "keep"},
        {"a negative format too", -1, "neg", "", true, 0, "csv", "neg", "", "neg"},
        {"no timeline: no format to keep", 9, "plain", "", false, 0, "", "plain", "", "plain"},
        {"an existing folder and the root stay", 1, "/", "", false, 0, "traceview", "/", "", "/"},
        {"an empty folder keeps the working folder", 0, "", "", false, 0, "csv", ".", "", nullptr},
        {"255 characters fit", 0, "f", std::string(255, 'c'), false, 0, "csv", "f", std::string(255, 'c'), "f"},
    };
    // Each case is deinitialised before the next one, since a second init would be ignored as
    // already initialised.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvmlProfConfig_t config = Config(c.format, c.folder, c.command);
        auto rec = std::make_unique<T_ARGV_INFO>();
        // Timeline cases run in timeline mode and the others in utilisation mode. The expected
        // format depends on this: an unknown format falls back to csv only with the timeline.
        rec->nTimeline = c.timeline ? 1 : 0;
        rec->nUtilize = c.timeline ? 0 : 1;
        rec->nJsonFlags = 2;  // the configuration switches sending off again
        rec->pProfConfig = &config;
        // Cleared before init, so a value left over from earlier cannot decide the check that init
        // left sending off.
        gSendMessage = false;
        ASSERT_EQ(init_profiler(rec.get()), c.result);
        EXPECT_EQ(ProfilerApp()->m_strFormat, c.wantFormat);
        EXPECT_EQ(ProfilerApp()->m_strOutDir, c.wantDir);
        EXPECT_EQ(ProfilerApp()->m_strWorkCmd, c.wantCmd);
        EXPECT_FALSE(gSendMessage);
        // The empty-folder case names no folder; it uses the working folder, which exists anyway.
        if (c.created != nullptr) {
            EXPECT_TRUE(IsFolder(c.created));
        }
        ASSERT_EQ(deinit_profiler(), 0);
    }
}

TEST_F(LibraryMode, OverLongTextsAreRefusedBeforeAnythingIsCreated)
{
    const std::string full(256, 'x');  // fills the field: no terminating NUL
    struct Case {
        const char* name;
        zvmlProfConfig_t config;
    } cases[] = {
        {"folder", Config(0, full, "true")},
        {"command", Config(0, "made", full)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvmlProfConfig_t config = c.config;
        // The one-call run refuses the record and leaves no initialised state behind.
        EXPECT_EQ(ProfilerStart(&config), -1);
        EXPECT_FALSE(ProfilerApp()->IsInited());

        // Through init the record is refused as well, and the run is torn down.
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->pProfConfig = &config;
        EXPECT_EQ(init_profiler(rec.get()), -1);
        EXPECT_FALSE(ProfilerApp()->IsInited());
    }
    // The command case's folder "made" is never created, because the refusal comes before any
    // folder is made.
    EXPECT_FALSE(IsFolder("made"));
    EXPECT_EQ(::access("outfile", F_OK), -1) << "no profile folder either";
    // The lock is free for the next run.
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nTimeline = 1;
    // This init succeeds, so the refused attempts released the run lock.
    ASSERT_EQ(init_profiler(rec.get()), 0);
}

TEST_F(LibraryMode, ProcessListHasOneRecordPerDieAndHonoursTheCapacity)
{
    T_PROCESSS_INFO none[1];
    // Before init there are no dies, so 0 records are copied even with room for one.
    EXPECT_EQ(profiler_getPidInfo(none, 1), 0) << "no die list before init";
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    ASSERT_EQ(init_profiler(rec.get()), 0);

    // Each record carries this test process's pid and the name "pid-" followed by it.
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    const std::string name = "pid-" + std::to_string(pid);
    // Keyed by (process, die id, card number): card 0 die 0, card 1 die 0,
    // card 0 die 1.
    struct Want {
        int32_t devNo, dieId, sys;
    } want[] = {{0, 0, 0x0}, {1, 0, 0x100}, {0, 1, 0x1}};
    // Capacities run from 0 to past the three dies. Each buffer has one spare record and is filled
    // with 0x5A, so any byte written beyond the copied records shows.
    for (int capacity : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(capacity);
        std::vector<T_PROCESSS_INFO> out(static_cast<size_t>(capacity) + 1);
        std::memset(static_cast<void*>(out.data()), 0x5A, out.size() * sizeof(T_PROCESSS_INFO));
        const int n = profiler_getPidInfo(out.data(), capacity);
        // The count is capped by both the capacity and the die count: capacity 2 gives 2 records,
        // capacity 5 gives 3.
        ASSERT_EQ(n, std::min(capacity, 3));
        for (int i = 0; i < n; ++i) {
            T_PROCESSS_INFO p;
            std::memcpy(&p, &out[static_cast<size_t>(i)], sizeof p);
            EXPECT_EQ(p.nPid, pid);
            EXPECT_EQ(p.nDevNo, want[i].devNo) << i;
            EXPECT_EQ(p.nDieId, want[i].dieId) << i;
            EXPECT_EQ(p.nSysDieIndex, want[i].sys) << i;
            // The name is compared up to the first NUL within the field, and the next check
            // requires that NUL directly after it.
            EXPECT_EQ(std::string(p.szName, strnlen(p.szName, sizeof p.szName)), name);
            EXPECT_EQ(p.szName[name.size()], '\0');
        }
        // Every byte from record n to the end of the buffer, the spare record included, must still
        // hold 0x5A.
        const unsigned char* rest = reinterpret_cast<const unsigned char*>(&out[static_cast<size_t>(n)]);
        for (size_t b = 0; b < (out.size() - static_cast<size_t>(n)) * sizeof(T_PROCESSS_INFO); ++b)
            ASSERT_EQ(rest[b], 0x5A) << "written past the records copied";
    }
    // A null buffer is an error, while a negative capacity simply copies nothing.
    EXPECT_EQ(profiler_getPidInfo(nullptr, 2), -1);
    EXPECT_EQ(profiler_getPidInfo(none, -1), 0);
    // The rebuilt list is the one the profile file's header shows.
    EXPECT_EQ(ProfilerApp()->ProcessList().size(), 3u);
}

TEST_F(LibraryMode, OneCallRunEndsWithItsWorkloadAndRefusesARunBesideIt)
{
    // The workload waits for "go": meanwhile the run goes on and a second
    // one-call run, or one beside a step-by-step run, is refused.
    zvmlProfConfig_t config = Config(0, "", "while [ ! -e go ]; do sleep 0.01; done; touch done");
    // ProfilerStart blocks until its workload ends, so it runs on its own thread. The captured
    // config stays alive because run.get() is awaited before the test returns.
    auto run = std::async(std::launch::async, [&config] { return ProfilerStart(&config); });
    // Waits up to 30 s for the one-call run to be marked running.
    for (int i = 0; i < 3000 && !ProfilerApp()->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ProfilerApp()->IsRunning());
    zvmlProfConfig_t second = Config(0, "", "true");
    testing::internal::CaptureStdout();
    // The first run holds the lock, so the second one-call run gets kProfilerLocked; its printed
    // output is captured and discarded.
    EXPECT_EQ(ProfilerStart(&second), kProfilerLocked);
    testing::internal::GetCapturedStdout();
    // The first run has not returned, because its workload is still waiting for "go".
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Creating "go" lets the workload touch "done" and exit, which ends the run.
    ASSERT_TRUE(std::ofstream("go").good());
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(::access("done", F_OK), 0) << "the run ended after its workload";
    // A one-call run tears itself down on its way out.
    EXPECT_FALSE(ProfilerApp()->IsInited());

    // A run driven step by step is left alone.
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    testing::internal::CaptureStdout();
    // Against a step-by-step init, ProfilerStart only prints the already-initialised notice and
    // returns -1; the existing run stays initialised.
    EXPECT_EQ(ProfilerStart(&second), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the class is initialized already,return. \n");
    EXPECT_TRUE(ProfilerApp()->IsInited());
}

TEST_F(LibraryMode, AStopWhileTheCollectorsStartEndsTheRunAsStopped)
{
    // With an empty command there is no workload, so only a stop can end this run.
    zvmlProfConfig_t config = Config(0, "", "");
    auto run = std::async(std::launch::async, [&config] { return ProfilerStart(&config); });
    // The run is marked running before its collectors start, one after another.
    while (!ProfilerApp()->IsRunning() && run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    // The stop can arrive while the collectors are still being started; the run still returns 0
    // and is torn down.
    EXPECT_EQ(ProfilerStop(), 0);
    EXPECT_EQ(run.get(), 0);
    EXPECT_FALSE(ProfilerApp()->IsInited());
}

TEST_F(LibraryMode, AWorkloadOfAnEarlierRunDoesNotEndTheNextOne)
{
    // Run 1 starts a workload that outlives it.
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    // The shell waits for "go", so this workload is still alive after run 1 is stopped and
    // deinitialised.
    rec->strWorkCmd = "while [ ! -e go ]; do sleep 0.01; done; touch done";
    ASSERT_EQ(init_profiler(rec.get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    ASSERT_EQ(stop_profiler(), 0);
    ASSERT_EQ(deinit_profiler(), 0);

    // Run 2 has none; the first workload ends while it runs.
    rec->strWorkCmd.clear();
    ASSERT_EQ(init_profiler(rec.get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    // The first run's workload is released while run 2 is running.
    ASSERT_TRUE(std::ofstream("go").good());
    ASSERT_TRUE(AwaitFile("done"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the workload's thread reaps the shell
    // The end of run 1's workload neither sets run 2's command-done flag nor stops run 2.
    EXPECT_FALSE(ProfilerApp()->m_bCmdDone.load());
    EXPECT_TRUE(ProfilerApp()->IsRunning());
}

TEST_F(LibraryMode, QueriesRefuseBadBuffers)
{
    // Eight bytes, too few for a version text.
    char text[8] = {};
    testing::internal::CaptureStdout();
    // A zero length, a null buffer and a negative length are each refused.
    EXPECT_EQ(get_video_utilize(text, 0), -1);
    EXPECT_EQ(get_video_utilize(nullptr, 16), -1);
    EXPECT_EQ(get_video_utilize(text, -1), -1);
    EXPECT_LT(profiler_version(nullptr, 64), 0);
    EXPECT_LT(profiler_version(text, -1), 0) << "a negative length is no room, not a huge one";
    EXPECT_LT(profiler_version(text, sizeof text), 0) << "too small for a release text";
    // A null text, format or output name each makes the export return -1.
    EXPECT_EQ(export_json_file(nullptr, "csv", "x", 1), -1);
    EXPECT_EQ(export_json_file("[]", nullptr, "x", 1), -1);
    EXPECT_EQ(export_json_file("[]", "csv", nullptr, 1), -1);
    // Whatever these refusals printed is discarded.
    testing::internal::GetCapturedStdout();

    // Without console output the console call prints nothing.
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nUtilize = 1;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    char buf[64] = {};
    testing::internal::CaptureStdout();
    // Without console output selected, the console call succeeds but prints nothing.
    EXPECT_EQ(profiler_printf(buf, sizeof buf), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
