// The frame the three collectors (VDSP, CMCU, PCIe) share: a starter
// launches a collector's thread and waits for its first poll; the thread
// builds its collector and runs it; the collector runs its producers and
// consumers, each on its own thread, around its unit's checkpoints. What
// differs between the collectors (which dies and cores, what a producer
// polls, what a consumer records) stays with each of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline.h"
#include "timeline_lib.h"

namespace timeline_frame {

// How long a starter waits for its collector's first poll.
constexpr int kStartWaitSeconds = 5;

// Launches `body` (given the start signal) on a detached collector thread
// of `run` and waits for the collector's first poll: 0; or -1 when it did not
// come, with the failure printed for the collector `what()` names.
template <typename Body, typename What>
int LaunchAndWait(const CProfilerRun& run, Body body, What what)
{
    auto signal = std::make_shared<CConditionVariable>();
    LaunchCollectorThread([body, signal] { body(signal); });
    if (signal->wait(kStartWaitSeconds) == 0) return 0;
    PrintStartFailure(run.StopToken(), what(), *signal, kStartWaitSeconds);
    return -1;
}

// The body of a collector thread: builds the collector with `make` and runs
// it (its StartThread); an exception ends the thread with the collectors'
// guard text.
template <typename Make>
void BuildAndRun(Make make)
{
    Guarded(guard::kThisCrash, [&] {
        auto collector = make();
        collector->StartThread();
    });
}

// A collector's run: its unit's checkpoints on, each of `bodies` (producers,
// then consumers) on its own thread until all have ended, the checkpoints off.
template <typename... Bodies>
void RunBodies(CProfilerRun& run, CCheckpointChannel& channel, unsigned core, Bodies... bodies)
{
    Guarded(guard::kThisCrash, [&] {
        PROF_LOG(TRACE, " begin");
        RunCollector(run, channel, core, {std::function<void()>(bodies)...});
        PROF_LOG(TRACE, " end");
    });
}

}  // namespace timeline_frame
