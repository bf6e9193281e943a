// CHardwareTask: programming and read rounds of the hardware performance
// monitors, and the video step of every tick.
#include "task_hardware.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "print_profile.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "task_util.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_runtime_info.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

namespace {

// The timer written into every ODMA and DLC block while max-AI mode is off; with it on,
// StartGroupMonitor writes m_nMaxAiPerfParam instead, or kMaxAiDefaultTimer when that parameter is
// 0.
constexpr uint32_t kDefaultTimer = 100000000;
constexpr uint32_t kMaxAiDefaultTimer = 3000;
// These counts match the read-back layout: 2 ODMA blocks and 8 DLC blocks of 28 bytes fill bytes
// 0-279, and 4 controllers of 6 words fill bytes 280-375. The last word of each controller block
// is its control word, and the total of 376 bytes is kReadBackBytes.
constexpr int kOdmaEngines = 2;
constexpr int kDlcCores = 8;
constexpr int kMcControllers = 4;
constexpr int kMcBlockWords = 6;
// Largest select value of each group (ODMA, DLC).
constexpr int kMaxSelect[2] = {15, 18};
// Indexed by group, like kMaxSelect: group 0 programs 2 ODMA engines and group 1 programs 8 DLC
// cores.
constexpr int kUnits[2] = {kOdmaEngines, kDlcCores};
// Record bytes the video step reads: channel, die id, card number, active,
// video type, and the encoder statistics from byte 132.
constexpr int kChanChannel = 8, kChanDieId = 12, kChanDevNo = 16, kChanActive = 24, kChanVideoType = 36;
constexpr int kChanStats = 132;

// Returns null when the manager has no die at that index or the die has no channel; every caller
// then skips the start or read for that die.
zvtools::CSMI* DieChannel(int sysDieIndex)
{
    zvtools::CDie* die = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance()->GetDiePtrByIndex(sysDieIndex);
    return die != nullptr ? die->GetSmi() : nullptr;
}

// Reads a 32-bit field at any byte offset through memcpy, so unaligned record fields need no
// alignment, in host byte order.
int32_t I32(const char* p, int at)
{
    int32_t v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Each count becomes one interrupt record stamped with the current time and an end 50 ms later.
// The id carries the group tag in its upper half and the select or counter number below, so DLC
// select 5 gives 0x10005.
void Record(uint32_t id, int sysDieIndex, int type, uint32_t count)
{
    T_INTERRUPT_INFO info{};
    info.id = static_cast<int32_t>(id);
    info.nDieIndex = sysDieIndex;
    info.nHardwareType = type;
    info.cnt = static_cast<int32_t>(count);
    info.begin = CTask::CurrentTimeMillis();
    info.end = info.begin + 50;
    FirmwareData()->SetJsonValue(&info, 0, nullptr, sysDieIndex);
}

// Bit 0 gates ODMA records, bit 1 DLC records and bit 2 memory-controller records, as the encoders
// below use it.
bool MaskHas(int bit) { return (FirmwareData()->Settings().m_ucJsonMask >> bit) & 1u; }

// Whether a selected signal type leaves this group out.
bool OtherTypeSelected(int group)
{
    // With no type flag set, no group is left out; with one set, only the group equal to
    // getnType() is programmed and encoded.
    const ProfilerSettings& settings = FirmwareData()->Settings();
    return settings.getnTypeFlag() != 0 && settings.getnType() != group;
}

}  // namespace

// Bit 0 is always set. Bits 12-14 all carry whether remainder is odd, bit 15 is set for a
// remainder outside -9..9, and bit 16 is its complement. Bits 17-19 hold the port (remainder%5 +
// mc) mod 5, kept in 0..4 even for a negative remainder. Example: remainder 3, mc 4 gives 1 |
// 0x7000 | 0x10000 | (2 << 17) = 0x57001; remainder 12, mc 3 gives port 0 and 0x8001.
// EnCodeMCMonitor decodes these same bits from the word read back.
uint32_t McControlWord(int remainder, int mc)
{
    const uint32_t odd = (remainder % 2 != 0) ? 1u : 0u;
    const uint32_t latency = (remainder < -9 || remainder > 9) ? 1u : 0u;
    const uint32_t port = static_cast<uint32_t>((((remainder % 5) + mc) % 5 + 5) % 5);
    return 1u | (odd << 12) | (odd << 13) | (odd << 14) | (latency << 15) | ((latency ^ 1u) << 16) | (port << 17);
}

// Example: current 5 after previous 0xFFF0 counts 5 + 0xFFFF - 0xFFF0 = 20.
uint32_t HalfIncrement(uint32_t current, uint32_t previous)
{
    return current >= previous ? current - previous : current + 0xFFFFu - previous;
}

// The hint becomes the task's thread id, which PickWorker uses to choose the worker.
CTask* MakeHardwareTask(int hint, int loop) { return new CHardwareTask(hint, loop); }

CHardwareTask::CHardwareTask(int nThreadId, int nLoop)
    : CTask(nThreadId, nullptr, nullptr), m_nLoop(nLoop), m_pBuffer(new char[kMonitorBufferBytes]())
{}

void CHardwareTask::Run()
{
    PROF_LOG(INFO, "  begin m_nLoop = %d", m_nLoop);
    Guarded(guard::kCrash, [&] {
        // A loop that is not a multiple of kProgramEvery reads back. A multiple reprograms only
        // with max-AI mode off, or at loop 0. With max-AI on, loops 20, 40 and so on neither
        // program nor read, and only the video step runs; that step runs on every loop.
        if (m_nLoop % kProgramEvery != 0) {
            GetMonitorInfo();
        } else if (FirmwareData()->Settings().m_nMaxAiPerf == 0 || m_nLoop == 0) {
            StartMonitorInfo();
        }
        GetVideoMonitorInfo();
    });
    PROF_LOG(INFO, "  end m_nLoop = %d", m_nLoop);
}

// ---- programming round --------------------------------------------------------------

void CHardwareTask::StartMonitorInfo()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        CFirmwareData* data = FirmwareData();
        // Each signal set is split in two: ODMA takes indices [0, nOdmaEnd) and the DLC group
        // takes [nOdmaEnd, nOakEnd). An empty range is skipped inside StartGroupMonitor.
        for (const T_HWSIGNAL_INFO* s : data->HWSignalList()) {
            StartODMAMonitor(s->nSysDieIndex, s->nDieVecIndex, 0, s->nOdmaEnd);
            StartOAKMonitor(s->nSysDieIndex, s->nDieVecIndex, s->nOdmaEnd, s->nOakEnd - s->nOdmaEnd);
            StartMCMonitor(s->nSysDieIndex);
        }
        PROF_LOG(TRACE, "  m_tHWSignalList.nCurIndex = %d", data->SignalRound());
        // The round advances only after every die is programmed, so all dies share one window
        // offset and one memory-controller remainder per round.
        data->AdvanceSignalRound();
        // This is called after programming. On the read side, EnCodeMCMonitor only stores words
        // while McDataInited is false, and GetMonitorInfo calls SetMCDataInited after each full
        // pass.
        data->InitMCData();
    });
    PROF_LOG(TRACE, "  end");
}

void CHardwareTask::StartODMAMonitor(int sysDieIndex, int vecIndex, int begin, int count)
{
    StartGroupMonitor(0, sysDieIndex, vecIndex, begin, count);
}

void CHardwareTask::StartOAKMonitor(int sysDieIndex, int vecIndex, int begin, int count)
{
    StartGroupMonitor(1, sysDieIndex, vecIndex, begin, count);
}

void CHardwareTask::StartGroupMonitor(int group, int sysDieIndex, int vecIndex, int begin, int count)
{
    Guarded(guard::kCrash, [&] {
        if (count <= 0) return;
        PROF_LOG(TRACE, " nDieIndex = %d,nBeginIndex = %d,nSignalCnt = %d,nDieVecIndex = %d", sysDieIndex, begin, count,
                 vecIndex);
        CFirmwareData* data = FirmwareData();
        const ProfilerSettings& settings = data->Settings();
        const std::vector<T_HWSIGNAL_INFO*>& sets = data->HWSignalList();
        // A vecIndex outside the signal list programs nothing.
        if (vecIndex < 0 || static_cast<size_t>(vecIndex) >= sets.size()) return;
        const T_HWSIGNAL_INFO& set = *sets[static_cast<size_t>(vecIndex)];
        T_PERFMON_BLOCK block;
        std::memset(&block, 0, sizeof block);
        block.control = 3;
        block.timer = kDefaultTimer;
        const bool maxAi = settings.m_nMaxAiPerf != 0;
        if (maxAi) block.timer = settings.m_nMaxAiPerfParam != 0 ? settings.m_nMaxAiPerfParam : kMaxAiDefaultTimer;
        if (OtherTypeSelected(group)) return;
        // The group's count signals form ceil(count/4) windows of four, and the round picks the
        // window unit 0 starts at. Unit u takes the window u places after it, wrapping modulo
        // count. Example: count 6, begin 0, round 3 gives g = 1, so unit 0 selects signals 4,5,0,1
        // and unit 1 selects 2,3,4,5.
        const int groups = (count + 3) / 4;
        const int g = data->SignalRound() % groups;
        // A user list shorter than four entries counts its missing entries as 0.
        const bool userList = settings.getnTypeFlag() != 0 && settings.getSignalFlag() != 0;
        std::vector<uint32_t> list;
        if (userList) {
            list = settings.getSignalSet();
            list.resize(4, 0);
        }
        zvtools::CSMI* smi = DieChannel(sysDieIndex);
        for (int u = 0; u < kUnits[group]; ++u) {
            for (int k = 0; k < 4; ++k) {
                uint32_t select = 0;
                if (userList) {
                    const uint32_t want = list[static_cast<size_t>(k)];
                    // Example for the DLC group: a user list {3, 20} becomes {3, 20, 0, 0} and
                    // programs selects 3, 0, 0, 0, because 20 exceeds that group's largest select
                    // of 18.
                    select = want <= static_cast<uint32_t>(kMaxSelect[group]) ? want : 0;
                    PROF_LOG(TRACE, " tPerfMon.n_data_sel[%d] = %d", k, static_cast<int>(select));
                } else {
                    const int p = begin + ((4 * (g + u) + k) % count);
                    // A position past the set, or a signal of another group, ends the whole call:
                    // this unit and every later unit of the group stay unprogrammed for this die.
                    if (p < 0 || p >= set.nCount || p >= kMaxSignalsPerSet || set.ptSignal[p] == nullptr ||
                        set.ptSignal[p]->nType != static_cast<uint32_t>(group))
                        return;
                    // In max-AI mode slot k selects k, whatever the signal is. DLC slot 0
                    // therefore always counts select 0, which EnCodeDLCMonitor hands to
                    // SetMaxAiPerfData.
                    select = maxAi ? static_cast<uint32_t>(k) : set.ptSignal[p]->nSignalIndex;
                    PROF_LOG(TRACE, "  nType = %d nIndex = %d n_data_sel[%d] = %d", group, u, k,
                             static_cast<int>(select));
                }
                block.n_data_sel[k] = static_cast<uint8_t>(select);
            }
            // The unit id puts the group in bits 16 and up, so DLC core 2 is 0x10002;
            // StartMCMonitor uses group 2 in the same way.
            if (smi != nullptr) smi->StartPerfMon(&block, sizeof block, (group << 16) | u, 1);
        }
    });
}

int CHardwareTask::SetEnableClrMode(int remainder, int mcIndex)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        // The int return carries the whole 32-bit word. The bits logged below are the ones
        // McControlWord sets, with the port read as three bits from bit 17.
        const uint32_t word = McControlWord(remainder, mcIndex);
        PROF_LOG(
            TRACE,
            "  nRemainder = %d nMCIndex = %d,n_outstand_sel = %d n_cmd_sel = %d n_bandwith_sel = %d n_latency_sel = "
            "%d n_port_sel = %d",
            remainder, mcIndex, static_cast<int>((word >> 12) & 1), static_cast<int>((word >> 13) & 1),
            static_cast<int>((word >> 14) & 1), static_cast<int>((word >> 15) & 1), static_cast<int>((word >> 17) & 7));
        PROF_LOG(TRACE, " tEnableClr.n_whole = %d", static_cast<int>(word));
        return static_cast<int>(word);
    });
}

void CHardwareTask::StartMCMonitor(int sysDieIndex)
{
    Guarded(guard::kCrash, [&] {
        // The round is read before StartMonitorInfo advances it, so the remainder belongs to the
        // same round the ODMA and DLC windows used, and lies in 0..19 for a non-negative round.
        const int r = FirmwareData()->SignalRound() % kProgramEvery;
        zvtools::CSMI* smi = DieChannel(sysDieIndex);
        for (int m = 0; m < kMcControllers; ++m) {
            uint32_t word = static_cast<uint32_t>(SetEnableClrMode(r, m));
            if (smi != nullptr) smi->StartPerfMon(&word, sizeof word, 0x20000 | m, 1);
        }
    });
}

// ---- read round -----------------------------------------------------------------------

void CHardwareTask::GetMonitorInfo()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        CFirmwareData* data = FirmwareData();
        for (const T_HWSIGNAL_INFO* s : data->HWSignalList()) {
            zvtools::CSMI* smi = DieChannel(s->nSysDieIndex);
            // A missing channel counts as size 0, and any size outside 1..65536 is logged and not
            // encoded.
            const int size = smi != nullptr ? smi->GetPerfMon(m_pBuffer.get(), kMonitorBufferBytes) : 0;
            if (size >= 1 && size <= kMonitorBufferBytes)
                EnCodeMonitorInfo(m_pBuffer.get(), size, s->nSysDieIndex, data->MCData(s->nDieVecIndex));
            else
                PROF_LOG(WARN, "  nSize [%d] is error ", size);
        }
        // The flag is set only after every set has been read. A pass that finds it false only
        // stores each die's memory-controller words, and differences start with the next pass.
        data->SetMCDataInited();
    });
    PROF_LOG(TRACE, "  end");
}

void CHardwareTask::EnCodeMonitorInfo(char* buf, int size, int sysDieIndex, T_PERFMON_MC_DATA* previous)
{
    if (buf == nullptr || size <= 0) return;
    // Only the sections the read filled are encoded: a short read shows no
    // count that was never read.
    if (size >= kDlcSection) EnCodeODMAMonitor(buf + kOdmaSection, sysDieIndex);
    // Example: a 300-byte read encodes ODMA and DLC but not the memory controllers, which need all
    // 376 bytes.
    if (size >= kMcSection) EnCodeDLCMonitor(buf + kDlcSection, sysDieIndex);
    if (size >= kReadBackBytes) EnCodeMCMonitor(buf + kMcSection, sysDieIndex, previous);
}

void CHardwareTask::EnCodeODMAMonitor(char* buf, int sysDieIndex)
{
    Guarded(guard::kCrash, [&] {
        if (buf == nullptr) {
            PROF_LOG(ERROR, "  pcBuf is null");
            return;
        }
        if (OtherTypeSelected(0)) return;
        for (int e = 0; e < kOdmaEngines; ++e) {
            T_PERFMON_BLOCK b;
            // Each engine's block sits 28 bytes after the previous one. The id recorded is the
            // select as read back, not the one programmed.
            std::memcpy(&b, buf + e * static_cast<int>(sizeof b), sizeof b);
            for (int k = 0; k < 4; ++k)
                if (MaskHas(0)) Record(b.n_data_sel[k], sysDieIndex, 0, b.counts[k]);
        }
    });
}

void CHardwareTask::EnCodeDLCMonitor(char* buf, int sysDieIndex)
{
    Guarded(guard::kCrash, [&] {
        if (buf == nullptr) {
            PROF_LOG(ERROR, "  pcBuf is null");
            return;
        }
        if (OtherTypeSelected(1)) return;
        const bool maxAi = FirmwareData()->Settings().m_nMaxAiPerf != 0;
        for (int c = 0; c < kDlcCores; ++c) {
            T_PERFMON_BLOCK b;
            std::memcpy(&b, buf + c * static_cast<int>(sizeof b), sizeof b);
            for (int k = 0; k < 4; ++k) {
                if (MaskHas(1)) Record(0x10000u | b.n_data_sel[k], sysDieIndex, 1, b.counts[k]);
                // Only in max-AI mode does slot 0 with select 0 also feed the per-core figure.
                // Programming in that mode puts select 0 in slot 0 of every core.
                if (maxAi && k == 0 && b.n_data_sel[0] == 0) {
                    PROF_LOG(TRACE, " n_data_sel[%d] = %d\n", k, static_cast<int>(b.n_data_sel[0]));
                    FirmwareData()->SetMaxAiPerfData(c, b.counts[0], sysDieIndex);
                }
            }
        }
    });
}

void CHardwareTask::EnCodeMCMonitor(char* buf, int sysDieIndex, T_PERFMON_MC_DATA* previous)
{
    Guarded(guard::kCrash, [&] {
        if (buf == nullptr) {
            PROF_LOG(ERROR, "  pcBuf is null");
            return;
        }
        CFirmwareData* data = FirmwareData();
        T_PERFMON_MC_DATA prev;
        std::memset(&prev, 0, sizeof prev);
        // prev is zeroed and then passed with mode 0, and the current read goes to
        // UpdateMCBackupBuf with mode 1 on both paths. The differences below are taken against
        // what the mode-0 call leaves in prev, and nothing is recorded while McDataInited is
        // false.
        data->UpdateMCBackupBuf(reinterpret_cast<char*>(&prev), previous, 0);
        if (!data->McDataInited()) {
            data->UpdateMCBackupBuf(buf, previous, 1);
            return;
        }
        T_PERFMON_MC_DATA cur;
        std::memcpy(&cur, buf, sizeof cur);
        for (int m = 0; m < kMcControllers; ++m) {
            const uint32_t* B = cur.block[m];
            const uint32_t* P = prev.block[m];
            const uint32_t control = B[kMcBlockWords - 1];
            PROF_LOG(TRACE, " tEnableClr.n_whole = %d", static_cast<int>(control));
            // sel is bits 12-19 of the control word. Its bit 0 is the odd flag, bit 3 the latency
            // flag (word bit 15), bit 4 its complement (word bit 16), and bits 5-7 the port. base
            // places the port at bits 9-11 and the odd flag at bit 4. Example: 0x57001 gives sel
            // 0x57 and base 0x20000 | 0x10 | (2 << 9) = 0x20410.
            const uint32_t sel = (control >> 12) & 0xFF;
            const uint32_t base = 0x20000u | ((sel & 1u) << 4) | (((sel >> 5) & 7u) << 9);
            const bool latency = (sel >> 3) & 1u, alt = (sel >> 4) & 1u;
            // Counters 0-2 are whole-word increments. Counters 3 and 4 are the low and high halves
            // of word 3, and 5 and 6 are those of word 4. The flags choose five of the seven:
            // latency keeps 3 and drops 4, and alt keeps 5 and drops 6. For 0x57001 (latency 0,
            // alt 1) the ids are base+0, 1, 2, 4 and 5.
            for (int i = 0; i < 7; ++i) {
                if (i == 3 && !latency) continue;
                if (i == 4 && latency) continue;
                if (i == 5 && !alt) continue;
                if (i == 6 && alt) break;
                uint32_t count = 0;
                if (i < 3) {
                    count = CounterIncrement(B[i], P[i]);
                } else {
                    const int w = i < 5 ? 3 : 4;
                    const int shift = i % 2 == 1 ? 0 : 16;
                    count = HalfIncrement((B[w] >> shift) & 0xFFFFu, (P[w] >> shift) & 0xFFFFu);
                }
                if (MaskHas(2)) Record(base + static_cast<uint32_t>(i), sysDieIndex, 2, count);
            }
        }
        data->UpdateMCBackupBuf(buf, previous, 1);
    });
}

// ---- video step ---------------------------------------------------------------------------

void CHardwareTask::GetVideoMonitorInfo()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] { EnCodeVideoMonitorInfo(); });
    PROF_LOG(TRACE, "  end");
}

void CHardwareTask::EnCodeVideoMonitorInfo()
{
    char* buf = m_pBuffer.get();
    const int len = zvtools_read_device_sharedmem_once(buf, kMonitorBufferBytes, 0);
    const bool keep = FirmwareData()->Settings().m_nKeepVideoData != 0;
    // With nothing read, keep mode still makes one SetJsonValue call per die, with null record and
    // statistics, at the current time. Without keep mode nothing is written.
    if (len <= 0) {
        if (!keep) return;
        const long now = CurrentTimeMillis();
        for (const T_DIE_INFO* die : FirmwareData()->DieList())
            FirmwareData()->SetJsonValue(nullptr, nullptr, static_cast<int>(die->nSysDieIndex), now);
        return;
    }
    // The sort returns 0 for bad input or when its guard catches, and then no video data is set.
    const int count = sortEncodeBusiStatisBuf(buf, len);
    if (count != 0 && keep) SetVideoData(buf, count);
    // Clears the bytes this read filled, so a later shorter read leaves no stale records in the
    // shared buffer.
    std::memset(buf, 0, static_cast<size_t>(std::min(len, kMonitorBufferBytes)));
}

int CHardwareTask::sortEncodeBusiStatisBuf(char* buf, int len)
{
    return Guarded(guard::kAbnormal, 0, [&]() -> int {
        if (buf == nullptr || len <= 0) {
            PROF_LOG(ERROR, " Invalid input parameter. ");
            return 0;
        }
        const size_t bytes = std::min(static_cast<size_t>(len), static_cast<size_t>(kMonitorBufferBytes));
        // A trailing partial record counts, padded with zeros, while it fits the buffer.
        size_t count = (bytes + kVideoRecordV0 - 1) / kVideoRecordV0;
        // Example with record size R: a read of 2.5R bytes counts 3 records, the third padded with
        // zeros. A full 64 KiB read is capped at 65536 / R records.
        count = std::min(count, static_cast<size_t>(kMonitorBufferBytes / kVideoRecordV0));
        std::vector<char> records(count * kVideoRecordV0, 0);
        std::memcpy(records.data(), buf, std::min(bytes, records.size()));
        std::vector<std::pair<int32_t, uint32_t>> order;
        order.reserve(count);
        for (size_t i = 0; i < count; ++i)
            order.emplace_back(I32(records.data() + i * kVideoRecordV0, kChanChannel), static_cast<uint32_t>(i));
        // Orders the records by the channel field at byte 8. std::sort is not stable, so records
        // with equal channels may end up in either order.
        std::sort(order.begin(), order.end(),
                  [](const std::pair<int32_t, uint32_t>& a, const std::pair<int32_t, uint32_t>& b) {
                      return a.first < b.first;
                  });
        // The buffer is rewritten in channel order from the copy, padding included.
        std::memset(buf, 0, records.size());
        for (size_t k = 0; k < order.size(); ++k)
            std::memcpy(buf + k * kVideoRecordV0,
                        records.data() + static_cast<size_t>(order[k].second) * kVideoRecordV0, kVideoRecordV0);
        return static_cast<int>(count);
    });
}

int CHardwareTask::SetVideoData(char* buf, int count)
{
    CFirmwareData* data = FirmwareData();
    const long now = CurrentTimeMillis();
    for (const T_DIE_INFO* die : data->DieList()) {
        const int sys = static_cast<int>(die->nSysDieIndex);
        // With no records, each die gets the same null call as the empty-read path.
        if (count <= 0) {
            data->SetJsonValue(nullptr, nullptr, sys, now);
            continue;
        }
        // A record counts for this die only when its video type is 0, its card number and die id
        // match the die, and its active field is nonzero. Each match is passed along with its
        // statistics from byte 132. A die with no match gets no call this tick.
        for (int i = 0; i < count && i < kMonitorBufferBytes / kVideoRecordV0; ++i) {
            const char* r = buf + static_cast<size_t>(i) * kVideoRecordV0;
            if (I32(r, kChanVideoType) != 0 || I32(r, kChanDevNo) != static_cast<int32_t>(die->nDevNo) ||
                I32(r, kChanDieId) != static_cast<int32_t>(die->nDieId) || I32(r, kChanActive) == 0)
                continue;
            data->SetJsonValue(r, r + kChanStats, sys, now);
        }
    }
    // Always returns 0.
    return 0;
}
