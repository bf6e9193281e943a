// CBandWidthTask: the bandwidth sweep of every die.
#include "task_bandwidth.h"

#include <cstring>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "task_hardware.h"
#include "task_util.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

namespace {

// 5 ports x 2 sides x 4 controllers gives 40 counter entries per record.
constexpr int kPorts = 5;
constexpr int kSides = 2;
constexpr int kControllers = 4;
constexpr int kBandwidthWord = 2;  // word of a controller's sample block

}  // namespace

// Example: port 3, side 1 gives 0x1 | 0x4000 | 0x60000 = 0x64001. The port is masked to 3 bits and
// the side to 1, so port 8 yields the same word as port 0.
uint32_t BandWidthControlWord(int port, int side)
{
    return 1u | (static_cast<uint32_t>(side & 1) << 14) | (static_cast<uint32_t>(port & 7) << 17);
}

CTask* MakeBandWidthTask(int hint, int loop) { return new CBandWidthTask(hint, loop); }

// The () value-initialises the buffer, so it starts zero-filled.
CBandWidthTask::CBandWidthTask(int nThreadId, int nLoop)
    : CTask(nThreadId, nullptr, nullptr), m_nLoop(nLoop), m_pBuffer(new char[kMonitorBufferBytes]())
{
    pthread_mutexattr_init(&m_mutexAttr);
    pthread_mutex_init(&m_mutex, &m_mutexAttr);
}

CBandWidthTask::~CBandWidthTask()
{
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
}

void CBandWidthTask::Run()
{
    PROF_LOG(INFO, "  begin m_nLoop = %d", m_nLoop);
    Guarded(guard::kCrash, [&] { StartMonitorInfo(); });
    PROF_LOG(INFO, "  end m_nLoop = %d", m_nLoop);
}

void CBandWidthTask::StartMonitorInfo()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        CFirmwareData* data = FirmwareData();
        // Every listed die is swept before the init flag is set. On the first run every die
        // therefore only stores a baseline, and later runs produce differences.
        for (const T_HWSIGNAL_INFO* s : data->HWSignalList()) StartMCMonitor(s->nSysDieIndex, s->nDieVecIndex);
        data->SetBandWidthInitFlag();
    });
    PROF_LOG(TRACE, "  end");
}

// The value is the control word returned as an int; -1 is Guarded's result if the body throws.
int CBandWidthTask::SetEnableClrModebyParam(int port, int side)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        const uint32_t word = BandWidthControlWord(port, side);
        PROF_LOG(TRACE, " tEnableClr.n_whole = %d", static_cast<int>(word));
        return static_cast<int>(word);
    });
}

void CBandWidthTask::StartMCMonitor(int sysDieIndex, int vecIndex)
{
    PROF_LOG(TRACE, "  begin");
    try {
        T_BANDWIDTH record;
        std::memset(&record, 0, sizeof record);
        // One sample time, taken before any controller is read, stamps the whole die's record.
        record.sampleTime = static_cast<uint64_t>(CurrentTimeMillis());
        zvtools::CDie* die =
            zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance()->GetDiePtrByIndex(sysDieIndex);
        zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
        // Without an SMI the die gets no record update this sweep.
        if (smi == nullptr) {
            PROF_LOG(WARN, "  get die index = [%d] is failed ", sysDieIndex);
            return;
        }
        for (int p = 0; p < kPorts; ++p) {
            for (int h = 0; h < kSides; ++h) {
                uint32_t word = static_cast<uint32_t>(SetEnableClrModebyParam(p, h));
                // All four controllers are programmed with the same word before a single read-back
                // covers them.
                for (int m = 0; m < kControllers; ++m) smi->StartPerfMon(&word, sizeof word, 0x20000 | m, 0);
                const int size = smi->GetPerfMon(m_pBuffer.get(), kMonitorBufferBytes);
                // A read that does not reach the controllers' blocks shows nothing.
                if (size >= kReadBackBytes && size <= kMonitorBufferBytes)
                    EnCodeMCMonitor(m_pBuffer.get() + kMcSection, sysDieIndex, vecIndex, p, h, &record);
                else
                    PROF_LOG(WARN, "  nSize [%d] is error ", size);
            }
        }
        // The record is stored even if some reads failed; entries of those ports and sides stay 0
        // from the memset.
        FirmwareData()->UpdateBandWidth(vecIndex, sysDieIndex, record);
    } catch (...) {
        PROF_LOG(ERROR, "%s", guard::kCrash);
    }
    PROF_LOG(TRACE, "  end");
}

void CBandWidthTask::EnCodeMCMonitor(char* buf, int sysDieIndex, int vecIndex, int port, int side, T_BANDWIDTH* record)
{
    (void)sysDieIndex;
    Guarded(guard::kCrash, [&] {
        if (buf == nullptr || record == nullptr) {
            PROF_LOG(ERROR, "  pcBuf is null");
            return;
        }
        CFirmwareData* data = FirmwareData();
        T_BANDWIDTH_BASE* base = data->BandWidthBase(vecIndex);
        if (base == nullptr) return;
        // Example: port 3, side 1 gives slot 7 and counters entries 28..31, the same as
        // BandWidthEntry(3, 1, m).
        const int slot = side + 2 * port;
        T_PERFMON_MC_DATA* previous = &base->previous[slot];
        // First sweep: this read becomes the baseline and no counts are written.
        if (!data->BandWidthInited()) {
            data->UpdateMCBackupBuf(buf, previous, 1);
            return;
        }
        T_PERFMON_MC_DATA prev, cur;
        // The stored block is read into prev before the final call replaces it with this read;
        // reversing the order would diff the block against itself.
        data->UpdateMCBackupBuf(reinterpret_cast<char*>(&prev), previous, 0);
        std::memcpy(&cur, buf, sizeof cur);
        for (int m = 0; m < kControllers; ++m) {
            PROF_LOG(TRACE, " tEnableClr.n_whole = %d", static_cast<int>(cur.block[m][5]));
            // Each entry is CounterIncrement of word 2 of this read and of the stored block; word
            // 5 is only logged.
            record->counters[slot * kControllers + m] =
                CounterIncrement(cur.block[m][kBandwidthWord], prev.block[m][kBandwidthWord]);
        }
        data->UpdateMCBackupBuf(buf, previous, 1);
    });
}
