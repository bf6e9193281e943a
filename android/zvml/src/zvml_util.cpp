// Utilisation and process queries: card memory, the twelve rates from two
// CSRAM counter snapshots, the running processes and models of a die.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "zvml_internal.h"
#include "zvml_rules.h"
#include "zvtools_smi_api.h"
#include "zvtools_zvcc.h"

namespace zvml {
namespace {

// A die sampled less than 50 ms ago gets its stored rates back without any read of the card.
constexpr uint64_t kCacheMs = 50;
// A stored second snapshot younger than 60 s becomes the first snapshot of the next sample, so
// that call needs one read and no pause.
constexpr uint64_t kBaseReuseMs = 60000;
// The shared PLL clock record is read again once this many wall-clock seconds have passed since
// its last read.
constexpr int64_t kClockRefreshSeconds = 60;
constexpr auto kSamplePause = std::chrono::milliseconds(50);

// Per-die sampling state: when the last good sample ended, the counters read then, and the rates
// computed from them.
struct zvmlProcessAI_struct {
    uint64_t time = 0;  // ms of the last valid sample; 0 = none
    zvmlCsramInfo_s snapshot{};
    zvmlMcuUtilizationRate_struct rates{};
};

// Guarded by S().samplingMutex.
std::map<unsigned, std::unique_ptr<zvmlProcessAI_struct>> g_ptCsramInfoMap;
zvmlPllClock_struct g_PllClock{};
int64_t g_nMcuRateFreqTime = 0;

// This is wall-clock time. If the clock is set back, end can precede base, and
// GetAIUtilizationRate then treats the interval as 1 ms.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// One counter snapshot of the die (0 or the read's failure).
int ReadCsram(unsigned die_index, zvmlCsramInfo_s& out)
{
    // The record is a header followed by the payload, so the buffer holds the header up to data
    // plus one zvmlCsramInfo_s. length tells the read how much payload to fill.
    std::vector<uint8_t> buffer(offsetof(zvsmi_data_record_s, data) + sizeof(zvmlCsramInfo_s), 0);
    auto* record = reinterpret_cast<zvsmi_data_record_s*>(buffer.data());
    record->length = sizeof(zvmlCsramInfo_s);
    int r = zvpcieAIUtilizationRead(static_cast<int>(die_index), record);
    // out is written only on success, so a failed read leaves the caller's snapshot unchanged.
    if (r == 0) std::memcpy(&out, record->data, sizeof out);
    return r;
}

// The rates of one die into *rates (sampling mutex held): 0 or 70003.
int GetAIUtilizationRate(unsigned die_index, zvmlMcuUtilizationRate_struct* rates, const zvmlPllClock_struct& clock)
{
    // operator[] creates an empty slot on the first use of a die index. ReleaseCsramMap drops all
    // the slots.
    std::unique_ptr<zvmlProcessAI_struct>& slot = g_ptCsramInfoMap[die_index];
    const uint64_t now = NowMs();
    // Example: if the last sample ended at 1000 ms, a call at 1030 returns the stored rates, and a
    // call at 1050 samples again.
    if (slot && slot->time != 0 && now < slot->time + kCacheMs) {
        *rates = slot->rates;
        return ZVML_SUCCESS;
    }
    if (!slot) slot.reset(new zvmlProcessAI_struct);
    zvmlProcessAI_struct& entry = *slot;
    zvmlCsramInfo_s first{}, second{};
    uint64_t base;
    // Example: with the last sample at 1000 ms, a call at 40000 compares the stored snapshot with
    // one new read over 39000 ms. A call at 70000 reads twice, 50 ms apart.
    if (entry.time != 0 && now <= entry.time + kBaseReuseMs) {
        first = entry.snapshot;
        base = entry.time;
    } else {
        base = now;
        if (ReadCsram(die_index, first) != 0) {
            // Clearing the time makes the next call take two fresh reads instead of reusing a
            // snapshot.
            entry.time = 0;
            return ZVML_ERROR_API_CRASH;
        }
        std::this_thread::sleep_for(kSamplePause);
    }
    if (ReadCsram(die_index, second) != 0) {
        entry.time = 0;
        return ZVML_ERROR_API_CRASH;
    }
    const uint64_t end = NowMs();
    // Never zero, so ComputeRates is never handed an empty interval.
    const uint64_t elapsed = end > base ? end - base : 1;
    entry.snapshot = second;
    if (CalcCsramDeviation(&first, &second) != 0) return ZVML_ERROR_API_CRASH;
    ComputeRates(second, elapsed, clock, rates);
    entry.time = end;
    entry.rates = *rates;
    return ZVML_SUCCESS;
}

int McuRates(zvmlDieHandle_t die, zvmlMcuUtilizationRate_struct* rates)
{
    if (rates == nullptr) return NullParam("ptMcuUtil");
    zvtools::CDie* node = CheckDieHandle(die);
    if (node == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    // Zeroed before any read, so a failure below leaves all twelve rates at 0.
    std::memset(rates, 0, sizeof *rates);
    std::lock_guard<std::mutex> lock(S().samplingMutex);
    const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
    // g_PllClock is shared by every die and refreshed by whichever call first finds 60 s have
    // passed. Holding the sampling mutex serialises the refresh with all sampling.
    if (seconds - g_nMcuRateFreqTime >= kClockRefreshSeconds) {
        std::memset(&g_PllClock, 0, sizeof g_PllClock);
        if (ReadPllClocks(SmiByDieHandle(die), &g_PllClock) != 0) {
            Msg(zvtools::ERROR, "Get Pll Clocks failed.");
            return ZVML_ERROR_API_CRASH;
        }
        g_nMcuRateFreqTime = seconds;
    }
    return GetAIUtilizationRate(node->GetDieIndex(), rates, g_PllClock);
}

// Copies at most 128 characters of a name (no terminator when it fills them).
void CopyName(char (&field)[128], const char* text, size_t length)
{
    std::memcpy(field, text, length < sizeof field ? length : sizeof field);
}

// An empty list returns success and leaves *count and the records untouched. A list longer than
// capacity sets *count to the size needed and writes no record, so the caller can retry with that
// capacity.
template <typename Record, typename Entry, typename Fill>
int WriteList(const std::vector<Entry>& list, Record* records, unsigned* count, unsigned capacity, Fill fill)
{
    if (list.empty()) return ZVML_SUCCESS;
    *count = static_cast<unsigned>(list.size());
    if (list.size() > capacity) return ZVML_ERROR_MEMORY_INSUFFICIENT;
    for (size_t i = 0; i < list.size(); ++i) {
        // Zeroing first leaves every byte the fill does not set at 0, including the tail of the
        // name.
        std::memset(&records[i], 0, sizeof records[i]);
        fill(records[i], list[i]);
    }
    return ZVML_SUCCESS;
}

}  // namespace

// Taking the sampling mutex keeps this from clearing a slot while GetAIUtilizationRate uses it.
// Afterwards the next sample of each die starts with two fresh reads.
void ReleaseCsramMap()
{
    std::lock_guard<std::mutex> lock(S().samplingMutex);
    g_ptCsramInfoMap.clear();
}

}  // namespace zvml

using namespace zvml;

extern "C" {

int zvmlGetMemUtilizationRate(zvmlDieHandle_t die, zvmlMemory_struct* memory)
{
    return Query([&] {
        if (memory == nullptr) return NullParam("memory");
        zvtools::CSMI* smi = SmiByDieHandle(die);
        if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        memory_info_s info;
        std::memset(&info, 0, sizeof info);
        smi->GetMemory(info);
        // The physical size is preferred; total is the fallback when physical reads as 0.
        const uint64_t total = info.physical != 0 ? info.physical : info.total;
        // Free is clamped to total, so used = total - free never wraps below zero.
        const uint64_t free = info.free > total ? 0 : info.free;
        memory->total = total;
        memory->free = free;
        memory->used = total - free;
        // With a total of 0 the rate field keeps whatever the caller passed in, and no division
        // takes place.
        if (total == 0) return ZVML_SUCCESS;
        // The rate is in hundredths of a percent, rounded to nearest by adding half a unit.
        // Example: 2 used of 3 gives 0.66667 + 0.00005 = 0.66672, so 6667.
        memory->rate =
            static_cast<uint32_t>((static_cast<double>(memory->used) / static_cast<double>(total) + 0.00005) * 10000);
        return ZVML_SUCCESS;
    });
}

int zvmlGetMcuUtilizationRate(zvmlDieHandle_t die, zvmlMcuUtilizationRate_struct* ptMcuUtil)
{
    return Query([&] { return McuRates(die, ptMcuUtil); });
}

int zvmlGetUtilizationRate(zvmlDieHandle_t die, zvmlUtilizationRate_struct* ptUtil)
{
    return Query([&] {
        if (ptUtil == nullptr) return NullParam("ptUtil");
        if (CheckDieHandle(die) == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        zvmlMcuUtilizationRate_struct rates{};
        int r = McuRates(die, &rates);
        if (r != ZVML_SUCCESS) return r;
        std::memset(ptUtil, 0, sizeof *ptUtil);
        // Integer mean of an inclusive range of rates, truncated: 100, 200, 300 and 401 give 1001
        // / 4 = 250.
        auto mean = [&](int from, int to) {
            int64_t sum = 0;
            for (int i = from; i <= to; ++i) sum += static_cast<int32_t>(rates.rate[i]);
            return static_cast<int32_t>(sum / (to - from + 1));
        };
        // rate[0] is copied as is, while rates 1–4, 5–8 and 9–11 are averaged into the three group
        // fields.
        ptUtil->overall = static_cast<int32_t>(rates.rate[0]);
        ptUtil->groupMean = mean(1, 4);
        ptUtil->encoderMean = mean(5, 8);
        ptUtil->decoderMean = mean(9, 11);
        return ZVML_SUCCESS;
    });
}

int zvmlGetRunningProcesses(zvmlDieHandle_t die, zvmlProcessInfo_struct* processInfo, unsigned int* count,
                            unsigned int capacity)
{
    return Query([&] {
        if (processInfo == nullptr) return NullParam("processInfo");
        if (count == nullptr) return NullParam("count");
        zvtools::CDie* node = CheckDieHandle(die);
        if (node == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        std::vector<zvtools::ZvccProcInfo_s> list;
        // The die index is passed shifted right by 24, so 0x1000001 gives 1 and 0x2000100 gives 2.
        if (zvtools::CZvccrtLibManager::SmiLibGetAllProcInfo(node->GetDieIndex() >> 24, list) != 0)
            return ZVML_ERROR_API_CRASH;
        return WriteList(list, processInfo, count, capacity,
                         [](zvmlProcessInfo_struct& rec, const zvtools::ZvccProcInfo_s& p) {
                             rec.pid = p.id;
                             rec.memory = static_cast<uint32_t>(p.Mem);
                             CopyName(rec.name, p.Name.data(), p.Name.size());
                         });
    });
}

int zvmlGetNetWorkRunningInfo(zvmlDieHandle_t die, zvmlNetWorkInfo_struct* netWorkInfo, unsigned int* count,
                              unsigned int capacity)
{
    return Query([&] {
        if (netWorkInfo == nullptr) return NullParam("netWorkInfo");
        if (count == nullptr) return NullParam("count");
        zvtools::CDie* node = CheckDieHandle(die);
        if (node == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        std::vector<zvtools::ZvccModelInfo_s> list;
        if (zvtools::CZvccrtLibManager::SmiLibGetAllModelInfo(node->GetDieIndex() >> 24, list) != 0)
            return ZVML_ERROR_API_CRASH;
        return WriteList(list, netWorkInfo, count, capacity,
                         [](zvmlNetWorkInfo_struct& rec, const zvtools::ZvccModelInfo_s& m) {
                             rec.active = static_cast<uint32_t>(m.active);
                             CopyName(rec.name, m.name, strnlen(m.name, sizeof m.name));
                         });
    });
}

// Returns success without going through Query, unlike zvmlProfStop.
int zvmlProfStart(const void* ignored)
{
    (void)ignored;
    return ZVML_SUCCESS;
}

int zvmlProfStop(void)
{
    return Query([] { return ZVML_SUCCESS; });
}

}  // extern "C"
