// CFreqTask: one refresh of the clock frequencies.
#include "task_freq.h"

#include <cstring>
#include <vector>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_smi.h"

namespace {

// Clocks of each chip kind (kx5, kx9): the length of its clock-name list.
constexpr unsigned kClockCount[2] = {12, 25};

void RefreshDie(const T_DEV_INFO& dev, const T_DIE_INFO& die, int chip)
{
    // A die without an SMI keeps its previous frequency record.
    if (die.pSmi == nullptr) return;
    T_FREQ_INFO rec;
    std::memset(&rec, 0, sizeof rec);
    rec.nDevId = static_cast<int32_t>(dev.nDevId);
    rec.nDevNo = static_cast<int32_t>(die.nDevNo);
    rec.nDieId = static_cast<int32_t>(die.nDieId);
    rec.nSysDieIndex = static_cast<int32_t>(die.nSysDieIndex);
    const unsigned n = kClockCount[chip];
    // One mask bit per clock: kind 0 has n = 12, giving 0xFFF; kind 1 has n = 25, giving
    // 0x1FFFFFF.
    const std::vector<unsigned long long> values = die.pSmi->GetFrequecy((1u << n) - 1, n, nullptr);
    // An empty result stores nothing, so the earlier values stay.
    if (values.empty()) return;
    // At most n values are copied; extra values are ignored, and missing ones stay 0 from the
    // memset.
    for (size_t i = 0; i < values.size() && i < n; ++i) rec.freqData[i] = static_cast<int64_t>(values[i]);
    FirmwareData()->UpdateFreqData(static_cast<int>(die.nDieIndex), &rec, chip);
}

}  // namespace

CTask* MakeFreqTask(int hint, int loop) { return new CFreqTask(hint, loop); }

CFreqTask::CFreqTask(int nThreadId, int nLoop) : CTask(nThreadId, nullptr, nullptr), m_nLoop(nLoop)
{
    pthread_mutexattr_init(&m_mutexAttr);
    pthread_mutex_init(&m_mutex, &m_mutexAttr);
}

CFreqTask::~CFreqTask()
{
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
}

void CFreqTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        for (const auto& dev : FirmwareData()->DevInfoList()) {
            // Type 0 refreshes every die with clock table 0. Type 1 refreshes only its first die
            // with table 1. Other types are logged and skipped.
            if (dev->nType == 0) {
                for (const T_DIE_INFO* die : dev->vecDies) RefreshDie(*dev, *die, 0);
            } else if (dev->nType == 1) {
                if (dev->pFirstDie != nullptr) RefreshDie(*dev, *dev->pFirstDie, 1);
            } else {
                PROF_LOG(ERROR, " invalid type=%d, dev=%d", static_cast<int>(dev->nType),
                         static_cast<int>(dev->nDevId));
            }
        }
    });
    PROF_LOG(TRACE, "  end");
}
