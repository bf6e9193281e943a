// Timeline control: switching a unit's checkpoints on a die on or off and
// reading their state, the start of every collector with the per-die time
// synchronisation, and the bounded end of the collector threads.
#pragma once

#include <functional>

#include "time_sync.h"
#include "zvtools_uapi.h"

namespace zvtools {
class CDie;
}
class CProfilerRun;

// 1 when the unit's checkpoints are on after the call, 0 when off; -1 when
// the switch was refused, the state could not be read, on an exception, or
// for a unit outside the 32-byte control block.
int EnableProfilerTimeline(zvtools::CDie* die, unsigned int unit);
int DisableProfilerTimeline(zvtools::CDie* die, unsigned int unit);
int QueryProfilerTimeline(zvtools::CDie* die, unsigned int unit);

// Starts every collector of the run and synchronises the dies: 0, or -1 when
// a collector did not start.
int StartPrfilerTimelineThread(CProfilerRun& run);
// Waits (bounded) until every collector thread has ended; the run must have
// been stopped first. 0, or -1 when some thread is still running at the limit.
int StopPrfilerTimelineThread();

// The profile buffers of a timeline run are rebuilt at every rollover: freed
// heap memory is kept for them instead of going back to the system, so a
// stored record does not pay for fresh pages (the program's timeline runs).
void KeepFreedHeapForReuse();

// Fetches every die's time-sync record anew, applies `derive` to it and
// stores it in the data model.
void SynchroniseDies(void (*derive)(core_time_sync_data_s&));

// Runs `body` on a collector thread that StopPrfilerTimelineThread waits for.
void LaunchCollectorThread(std::function<void()> body);
