// The profiler's own diagnostic lines: printed on standard output with a
// newline when the log sink's threshold is at the line's level or lower,
// without a level prefix and never into the sink's log file.
#pragma once

#include <cstdio>

#include "zvtools_log.h"

#define PROF_LOG(level, ...)                       \
    do {                                           \
        if (zvtools::LogEnabled(zvtools::level)) { \
            std::printf(__VA_ARGS__);              \
            std::printf("\n");                     \
        }                                          \
    } while (0)

// The profiler's fixed waits (pauses, polls) pass through here; the test build
// scales them (tests only, never the product).
void ProfilerPause(int milliseconds);
int ProfilerWaitMs(int milliseconds);
// The capacity of each timeline collector's ring (smaller in the test build).
unsigned long TimelineRingBytes();
// The base size of each PCIe poll buffer (smaller in the test build).
unsigned long TimelinePollBytes();
// The largest profile file the timeline converter reads (smaller in the test
// build): a larger one is refused before it is parsed.
unsigned long long TimelineProfileFileBytes();
