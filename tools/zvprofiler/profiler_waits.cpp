// The profiler's fixed waits. The product build keeps them as given; the test
// build compiles this file with ZVPROFILER_WAIT_PERCENT below 100, which
// shortens every fixed wait without changing the order of any step. Sampling
// periods, loop intervals and time limits never come through here.
#include <chrono>
#include <thread>

#include "profiler_log.h"

#ifndef ZVPROFILER_WAIT_PERCENT
#define ZVPROFILER_WAIT_PERCENT 100
#endif

int ProfilerWaitMs(int milliseconds)
{
    if (milliseconds <= 0) return 0;
    const long scaled = static_cast<long>(milliseconds) * ZVPROFILER_WAIT_PERCENT / 100;
    return scaled < 1 ? 1 : static_cast<int>(scaled);
}

void ProfilerPause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ProfilerWaitMs(milliseconds)));
}
