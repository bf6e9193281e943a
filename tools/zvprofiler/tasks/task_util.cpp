// CUtilTask: the utilisation sampling round.
#include "task_util.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_utils.h"

namespace {

// Counter words that are turned into increments, as byte ranges [first,
// last] of 32-bit words: ring counter block, then CSRAM snapshot.
struct T_WORD_RANGE {
    // Inclusive byte offsets stepped by 4, so {0, 28} covers the eight words at 0, 4, ..., 28.
    uint16_t nFirst, nLast;
};
constexpr T_WORD_RANGE kKx5Ring[] = {{0, 28}};
constexpr T_WORD_RANGE kKx9Ring[] = {{0, 4}, {16, 20}};
constexpr T_WORD_RANGE kKx5Csram[] = {{0, 4}, {136, 236}, {256, 272}};
constexpr T_WORD_RANGE kKx9Csram[] = {{0, 4}, {24, 84}, {104, 124}, {160, 168}, {188, 200}};

// Rewrites each covered word of sample in place with its increment over the same word of base.
// memcpy lets the byte-offset access work without alignment.
template <size_t N>
void Increments(uint8_t* sample, const uint8_t* base, const T_WORD_RANGE (&ranges)[N])
{
    for (const T_WORD_RANGE& r : ranges) {
        for (unsigned off = r.nFirst; off <= r.nLast; off += 4) {
            uint32_t cur = 0, old = 0;
            std::memcpy(&cur, sample + off, 4);
            std::memcpy(&old, base + off, 4);
            cur = CounterIncrement(cur, old);
            std::memcpy(sample + off, &cur, 4);
        }
    }
}

}  // namespace

// Example: base 0xFFFFFFF0 and current 0x10 give 0xF + 0x10 = 0x1F.
uint32_t CounterIncrement(uint32_t current, uint32_t base)
{
    if (current >= base) return current - base;
    return static_cast<uint32_t>(0xFFFFFFFFull - base + current);
}

void ApplyDeltaSet(zvtools_performance_info& sample, const zvtools_performance_info& base, int chipType)
{
    auto* ring = reinterpret_cast<uint8_t*>(sample.ring);
    const auto* baseRing = reinterpret_cast<const uint8_t*>(base.ring);
    // Chip type 0 uses the kx5 ranges and 1 the kx9 ranges; any other type leaves the sample as
    // read.
    if (chipType == 0) {
        Increments(ring, baseRing, kKx5Ring);
        Increments(sample.ai, base.ai, kKx5Csram);
    } else if (chipType == 1) {
        Increments(ring, baseRing, kKx9Ring);
        Increments(sample.ai, base.ai, kKx9Csram);
    }
}

void MakePerfRecord(const zvtools_performance_info& raw, const T_PERF_LIST_INFO& info, uint64_t now, int chipType,
                    T_PERF_DATA& record, T_PERF_DATA& base)
{
    std::memset(&record, 0, sizeof record);
    record.sample = raw;
    // Each of the four frequencies is divided by 1000 with integer division, so 800000 becomes
    // 800.
    for (int i = 0; i < 4; ++i) record.clocks[i] = info.freq[i] / 1000;
    record.nTimeStamp = now;
    // A die's first sample has no base yet: it is stored raw with interval 0 and becomes the base.
    if (info.nCount == 0) {
        record.nInterval = 0;
        base = record;
        return;
    }
    T_PERF_DATA previous;
    std::memcpy(&previous, &info.base, sizeof previous);  // a member of a packed record
    ApplyDeltaSet(record.sample, previous.sample, chipType);
    record.nInterval = static_cast<int64_t>(now - previous.nTimeStamp);
    base = record;
    // The new base keeps the raw counters rather than the increments, so the next sample's delta
    // is taken against this reading.
    base.sample = raw;
}

CTask* MakeUtilTask(int hint, int loop) { return new CUtilTask(hint, loop); }

void CUtilTask::SampleDie(const T_DIE_INFO& die, int dumpDevNo, zvtools_performance_info& buf)
{
    CFirmwareData* data = FirmwareData();
    const int chip = static_cast<int>(die.nChipType);
    const int position = static_cast<int>(die.nDieIndex);
    // The read uses the system die index, while the base and the list are kept by the die's
    // position nDieIndex.
    if (data->GetPerformanceData(static_cast<int>(die.nSysDieIndex), &buf, chip) != 0) {
        // No sample this round: the base stays, and the console learns that
        // the die's counters went unread.
        data->NotePerfReadFailed(position);
        return;
    }
    if (data->Settings().m_nDetail != 0) {
        char label[128];
        std::snprintf(label, sizeof label, "buf- %2d:%-2d nLoop:%d", dumpDevNo, static_cast<int>(die.nDieId), m_nLoop);
        zvtools::dump_data(label, &buf, static_cast<int>(sizeof buf));
    }
    const T_PERF_LIST_INFO info = data->GetPerfListInfo(position, chip);
    T_PERF_DATA record, base;
    MakePerfRecord(buf, info, static_cast<uint64_t>(CurrentTimeMillis()), chip, record, base);
    data->UpdatePerfBase(position, &base, sizeof base);
    data->UpdatePerfList(position, record);
}

void CUtilTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    CFirmwareData* data = FirmwareData();
    // With no dies, the round returns before the end log.
    if (data->DieCount() == 0) return;
    Guarded(guard::kCrash, [&] {
        // One buffer serves every die of the round; each successful read overwrites it before it
        // is used.
        auto buf = std::make_unique<zvtools_performance_info>();
        std::memset(buf.get(), 0, sizeof *buf);
        for (const auto& dev : data->DevInfoList()) {
            if (dev->nType == 0) {
                for (const T_DIE_INFO* die : dev->vecDies) SampleDie(*die, static_cast<int>(die->nDevNo), *buf);
            } else if (dev->nType == 1 && dev->pFirstDie != nullptr) {
                SampleDie(*dev->pFirstDie, static_cast<int>(dev->nDevId), *buf);
            }
        }
    });
    PROF_LOG(TRACE, "  end");
}
