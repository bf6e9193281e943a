// The library's pure rules, kept apart so that they can be checked alone:
// the twelve utilisation rates from two counter snapshots, and the heartbeat
// rule that flags stalled cores.
#pragma once

#include <cstdint>

#include "zvml.h"

namespace zvml {

constexpr int kCsramWords = 128;  // one CSRAM snapshot: 512 bytes
constexpr int kHeartbeatCores = 30;

struct zvmlCsramInfo_s {
    uint32_t word[kCsramWords];
};
static_assert(sizeof(zvmlCsramInfo_s) == 512, "CSRAM snapshot");

struct core_heartbeat_s {
    uint32_t core[kHeartbeatCores];  // smcu_thread, smcu_timer, cmcu, lmcu0-7, odsp0-7, vdmcu0-2, vemcu0-3, vdsp0-3
};
static_assert(sizeof(core_heartbeat_s) == 120, "heartbeat record");

// second[k] becomes its delta to first[k] (one 32-bit wrap) for the words the
// rates use; -1 for a null argument.
int CalcCsramDeviation(const zvmlCsramInfo_s* first, zvmlCsramInfo_s* second);

// The twelve rates from the deltas, the elapsed milliseconds (at least 1) and
// the PLL clocks; a rate whose denominator delta is 0 (rates 0 to 4) keeps
// the record's value.
void ComputeRates(const zvmlCsramInfo_s& delta, uint64_t elapsedMs, const zvmlPllClock_struct& clock,
                  zvmlMcuUtilizationRate_struct* rates);

// The stalled-core mask of one die from the previous and current sample, its
// clocks and the per-core unchanged counts (updated).
uint32_t HeartBeatCompare(const core_heartbeat_s& previous, const core_heartbeat_s& current,
                          const zvmlPllClock_struct& clock, core_heartbeat_s& counts);

}  // namespace zvml
