// The profiler's timers: the mode table through an injected factory, the
// periods of the real timers for a base interval of 1,000 ms, the loop
// numbers of the counting timers, the JSON task's hint, ticks that reach the
// worker pool as tasks, ticks dropped while the timer's previous round
// still waits or runs, and the hardware monitors' programming rounds, which
// run late instead of being dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "profiler.h"
#include "profiler_timer.h"
#include "task_json.h"
#include "thread_pool.h"

namespace {

using K = TimerKind;

// Stand-in sampling tasks: each records its hint and loop number.
struct Made {
    int hint;
    int loop;
    bool operator==(const Made& o) const { return hint == o.hint && loop == o.loop; }
};
std::mutex g_mutex;
std::vector<Made> g_made;
std::atomic<int> g_runs{0};
std::promise<void>* g_enough = nullptr;

class StandInTask : public CTask {
public:
    StandInTask(int hint) : CTask(hint, nullptr, nullptr) {}
    void Run() override
    {
        if (++g_runs == 3 && g_enough != nullptr) g_enough->set_value();
    }
};

CTask* RecordingMaker(int hint, int loop)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_made.push_back({hint, loop});
    return new StandInTask(hint);
}

std::vector<Made> TakeMade()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Made> out;
    out.swap(g_made);
    return out;
}

class ProfilerTimers : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved = gSamplingTasks;
        gSamplingTasks =
            T_SAMPLING_TASKS{RecordingMaker, RecordingMaker, RecordingMaker, RecordingMaker, RecordingMaker};
        TakeMade();
    }
    void TearDown() override
    {
        gSamplingTasks = m_saved;
        gWriteJson = false;
    }
    T_SAMPLING_TASKS m_saved;
};

// What StartTimer creates, through the injected factory.
std::vector<std::pair<K, long>> g_created;
std::shared_ptr<zvtools::CTimer> RecordingFactory(K kind, long period)
{
    g_created.emplace_back(kind, period);
    return nullptr;
}

struct ModeCase {
    const char* name;
    int timerMode;
    uint32_t CProfilerApp::*mode;  // null: the hardware monitors
    bool json;
    std::vector<std::pair<K, long>> timers;
};

TEST_F(ProfilerTimers, StartTimerCreatesTheModesTimersWithTheirPeriods)
{
    const ModeCase cases[] = {
        {"utilisation", 0, &CProfilerApp::m_nUtilize, false, {{K::Util, 50}, {K::Freq, 200000}}},
        {"utilisation with json",
         0,
         &CProfilerApp::m_nUtilize,
         true,
         {{K::Util, 50}, {K::Freq, 200000}, {K::WriteJson, 100000}}},
        {"monitors", 0, nullptr, false, {{K::Hardware, 1000}}},
        {"bandwidth, mode 1", 1, &CProfilerApp::m_nBandWidth, true, {{K::BandWidth, 10000}, {K::WriteJson, 100000}}},
        {"library timer", 2, nullptr, false, {{K::Lib, 1000}}},
    };
    for (const ModeCase& c : cases) {
        CProfilerApp app;
        app.SetTimerFactory(RecordingFactory);
        app.nIntervalTime = 1000;
        app.m_nTimerMode = c.timerMode;
        if (c.mode != nullptr) app.*(c.mode) = 1;
        gWriteJson = c.json;
        g_created.clear();
        EXPECT_EQ(app.StartTimer(), 0) << c.name;
        EXPECT_EQ(g_created, c.timers) << c.name;
    }
}

TEST_F(ProfilerTimers, RealTimersAreArmedWithTheirPeriods)
{
    const std::pair<K, long> rows[] = {{K::Hardware, 1000},   {K::Util, 50},          {K::Freq, 200000},
                                       {K::BandWidth, 10000}, {K::WriteJson, 100000}, {K::Lib, 1000}};
    for (const auto& r : rows) {
        // Long periods: only the settings are looked at (the 50 ms one may tick).
        std::shared_ptr<zvtools::CTimer> t = MakeProfilerTimer(r.first, r.second);
        ASSERT_NE(t, nullptr);
        const itimerspec s = t->GetTimerSetting();
        EXPECT_EQ(s.it_interval.tv_sec * 1000 + s.it_interval.tv_nsec / 1000000, r.second)
            << "kind " << static_cast<int>(r.first);
        t->StopTimer();
    }
    EXPECT_NE(dynamic_cast<CFreqTimer*>(MakeProfilerTimer(K::Freq, 200000).get()), nullptr);
    EXPECT_NE(dynamic_cast<CWriteJsonTimer*>(MakeProfilerTimer(K::WriteJson, 100000).get()), nullptr);
}

TEST_F(ProfilerTimers, CountingTimersNumberTheirTicks)
{
    const long kNever = 3600 * 1000;  // no real tick during the test
    CUtilTimer util(kNever);
    util.TimerEvent();
    util.TimerEvent();
    util.SetLoop(10000000);
    util.TimerEvent();
    util.TimerEvent();
    CHardwareTimer hardware(kNever);
    hardware.SetLoop(9999999);
    hardware.TimerEvent();
    hardware.TimerEvent();
    CFreqTimer freq(kNever);
    freq.SetLoop(10000000);
    freq.TimerEvent();
    freq.TimerEvent();
    std::vector<int> loops;
    for (const Made& m : TakeMade()) {
        EXPECT_EQ(m.hint, FirmwareData()->CoreCount());
        loops.push_back(m.loop);
    }
    // Util: 0, 1, then from 10,000,000 back to 100; hardware: 9,999,999 is
    // still used, the next wraps; frequency: never wraps.
    EXPECT_EQ(loops, (std::vector<int>{0, 1, 100, 101, 9999999, 100, 10000000, 10000001}));
}

TEST_F(ProfilerTimers, JsonTimerQueuesItsTaskWithHintMinusOne)
{
    CWriteJsonTimer json(3600 * 1000);
    json.TimerEvent();
    const std::vector<Made> made = TakeMade();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].hint, -1);
    std::unique_ptr<CTask> task(MakeJsonTask(-1, 0));
    EXPECT_NE(dynamic_cast<CJsonTask*>(task.get()), nullptr);
    EXPECT_EQ(task->GetThreadId(), -1);
}

TEST_F(ProfilerTimers, TicksReachThePoolAsTasks)
{
    ASSERT_TRUE(ThreadManage()->Init(2, true));
    std::promise<void> enough;
    g_enough = &enough;
    {
        CUtilTimer util(50);
        EXPECT_EQ(enough.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        util.StopTimer();
    }
    EXPECT_TRUE(ThreadManage()->DeInit());
    g_enough = nullptr;
    EXPECT_GE(g_runs.load(), 3);
    // A tick while no pool runs makes a task that is destroyed unrun.
    const int before = g_runs.load();
    CUtilTimer idle(3600 * 1000);
    idle.TimerEvent();
    EXPECT_EQ(g_runs.load(), before);
}

// A round that blocks until the test lets it go.
std::promise<void>* g_started = nullptr;
std::shared_future<void> g_release;
class BlockingTask : public CTask {
public:
    BlockingTask(int hint) : CTask(hint, nullptr, nullptr) {}
    void Run() override
    {
        if (g_started != nullptr) g_started->set_value();
        g_release.wait();
    }
};
std::atomic<int> g_blockingMade{0};
CTask* BlockingMaker(int hint, int)
{
    ++g_blockingMade;
    return new BlockingTask(hint);
}

TEST_F(ProfilerTimers, TicksWhileTheRoundWaitsOrRunsAreDropped)
{
    gSamplingTasks.util = BlockingMaker;
    ASSERT_TRUE(ThreadManage()->Init(2, true));
    std::promise<void> release;
    g_release = release.get_future().share();
    std::promise<void> started;
    g_started = &started;
    {
        CUtilTimer util(3600 * 1000);
        util.TimerEvent();
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        g_started = nullptr;
        // The round runs: two more ticks queue nothing.
        util.TimerEvent();
        util.TimerEvent();
        EXPECT_EQ(g_blockingMade.load(), 1);
        release.set_value();
        // Once the round is over, the next tick queues a round again.
        for (int i = 0; i < 3000 && g_blockingMade.load() < 2; ++i) {
            util.TimerEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(g_blockingMade.load(), 2);
        util.StopTimer();
    }
    EXPECT_TRUE(ThreadManage()->DeInit());
}

// The loop numbers of the rounds made, the first of which blocks until the
// test lets it go.
std::mutex g_loopsMutex;
std::vector<int> g_loops;
class FirstBlocksTask : public CTask {
public:
    FirstBlocksTask(int hint, bool blocks) : CTask(hint, nullptr, nullptr), m_bBlocks(blocks) {}
    void Run() override
    {
        if (!m_bBlocks) return;
        if (g_started != nullptr) g_started->set_value();
        g_release.wait();
    }

private:
    bool m_bBlocks;
};
CTask* LoopRecordingMaker(int hint, int loop)
{
    std::lock_guard<std::mutex> lock(g_loopsMutex);
    g_loops.push_back(loop);
    return new FirstBlocksTask(hint, g_loops.size() == 1);
}
std::vector<int> Loops()
{
    std::lock_guard<std::mutex> lock(g_loopsMutex);
    return g_loops;
}

TEST_F(ProfilerTimers, ProgrammingTicksWhileTheRoundRunsRunLateOthersAreDropped)
{
    gSamplingTasks.hardware = LoopRecordingMaker;
    ASSERT_TRUE(ThreadManage()->Init(2, true));
    std::promise<void> release;
    g_release = release.get_future().share();
    std::promise<void> started;
    g_started = &started;
    {
        CHardwareTimer hardware(3600 * 1000);
        hardware.SetLoop(38);
        hardware.TimerEvent();  // loop 38 runs and blocks
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        g_started = nullptr;
        // Ticks 39 (a read round) and 40 (a programming round) meanwhile.
        hardware.TimerEvent();
        hardware.TimerEvent();
        EXPECT_EQ(Loops(), std::vector<int>({38}));
        release.set_value();
        // Once the round is over, the next round queued is the programming
        // round of tick 40; later ticks queue their own rounds again.
        for (int i = 0; i < 3000 && Loops().size() < 3; ++i) {
            hardware.TimerEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<int> loops = Loops();
        ASSERT_EQ(loops.size(), 3u);
        EXPECT_EQ(loops[1], 40) << "the programming round, late";
        EXPECT_GT(loops[2], 40);
        EXPECT_NE(loops[2] % 20, 0) << "a read round of its own tick";
        hardware.StopTimer();
    }
    EXPECT_TRUE(ThreadManage()->DeInit());
}

}  // namespace
