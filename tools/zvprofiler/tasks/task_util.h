// CUtilTask: one utilisation sampling round. For every watched die (each
// selected die of a kx5 card, the first die of a kx9 card) it reads the ring
// counters and the CSRAM snapshot over PCIe, turns the counters of the chip's
// delta set into increments over the die's base sample, stamps the record
// with the die's clocks (kHz) and the time, and appends it to the die's
// performance list. A die whose read fails keeps its base and gets no record
// this round: nothing unread is stored as a reading.
#pragma once

#include <cstdint>

#include "firmware_data.h"
#include "task.h"

class CUtilTask : public CTask {
public:
    CUtilTask(int nThreadId, int nLoop) : CTask(nThreadId, nullptr, nullptr), m_nLoop(nLoop) {}
    ~CUtilTask() override = default;
    void Run() override;
    int GetLoop() const { return m_nLoop; }

private:
    void SampleDie(const T_DIE_INFO& die, int dumpDevNo, zvtools_performance_info& buf);
    int32_t m_nLoop;
};

CTask* MakeUtilTask(int hint, int loop);

// A counter's increment over its base: a counter below its base wrapped once
// and counts 4294967295 - base + current.
uint32_t CounterIncrement(uint32_t current, uint32_t base);

// Replaces every counter of the chip's delta set (ring words and CSRAM words)
// in `sample` by its increment over `base`; other words keep their values.
void ApplyDeltaSet(zvtools_performance_info& sample, const zvtools_performance_info& base, int chipType);

// The record and the new base of one die's sample: `raw` as read, `info` what
// the data model holds for the die, `now` in ms since 1970.
void MakePerfRecord(const zvtools_performance_info& raw, const T_PERF_LIST_INFO& info, uint64_t now, int chipType,
                    T_PERF_DATA& record, T_PERF_DATA& base);
