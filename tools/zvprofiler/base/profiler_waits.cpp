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
// The capacity of each timeline collector's ring: the product's 524,288,000
// bytes, a smaller one in the test build (no multiple of a record either way).
#ifndef ZVPROFILER_RING_BYTES
#define ZVPROFILER_RING_BYTES 524288000
#endif

// The base size of each PCIe poll buffer: the product's 104,857,600 bytes
// (each source adds its own few bytes), a smaller one in the test build.
#ifndef ZVPROFILER_POLL_BYTES
#define ZVPROFILER_POLL_BYTES 104857600
#endif

// The largest profile file the converter reads: the product's 4 GiB (a file
// holds the records of one rollover period, 5 s at the default interval),
// 1 MiB in the test build.
#ifndef ZVPROFILER_PROFILE_FILE_BYTES
#define ZVPROFILER_PROFILE_FILE_BYTES 4294967296ull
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

unsigned long TimelineRingBytes() { return ZVPROFILER_RING_BYTES; }

unsigned long TimelinePollBytes() { return ZVPROFILER_POLL_BYTES; }

unsigned long long TimelineProfileFileBytes() { return ZVPROFILER_PROFILE_FILE_BYTES; }
