// CFirmwareData: the sample stores (frequencies, performance queues and
// bases, bandwidth samples, memory-controller samples, the maximum AI
// performance table), the per-die time-sync records and the monitor rows.
// Die positions, slots and table cells are checked against the fixed arrays
// and refused outside them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "time_sync.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_smi_api.h"

// Clock names for chip type 0, indexed like freqData: PrintClocks labels slot i with entry i, and
// the 12 entries match ClockCount for this type.
const char* const kKx5ClockNames[12] = {"OCLK", "ODSPCLK", "VCLK", "ECLK",    "DCLK",   "VDSPCLK",
                                        "UCLK", "V3DCLK",  "CCLK", "XSPICLK", "PERCLK", "CEDARCLK"};
// Clock names for chip type 1, 25 entries to match ClockCount; the same clock can sit at another
// slot than for type 0, such as VCLK at 0 here and at 2 there.
const char* const kKx9ClockNames[25] = {
    "VCLK",     "LCCLK",    "VDSPCLK",    "LUCLK",      "DCLK",      "LPVTCLK",    "RCCLK",   "ECLK",      "RUCLK",
    "GCLK",     "RPVTCLK",  "CEDARCLK",   "BCCLK",      "PERIPHCLK", "XPHYCLK",    "BPVTCLK", "DPI2S0CLK", "DPI2S1CLK",
    "DPAUXCLK", "APBDPCLK", "DP_PHY_CLK", "PIXCLK_DP0", "OCLK",      "PIXCLK_DP1", "ODSPCLK"};
// Each row gives one clock's slot for chip type 0, its slot for chip type 1 and the Hz value
// ApplyClockDefaults writes when that slot reads 0; the first row is VCLK, slot 2 on type 0 and
// slot 0 on type 1, defaulting to 1000000000 Hz.
const T_CLOCK_DEFAULT kClockDefaults[5] = {
    {2, 0, 1000000000}, {8, 1, 1000000000}, {5, 2, 900000000}, {4, 4, 650000000}, {3, 7, 850000000},
};

namespace {

// Byte counts of the AI utilisation record GetPerformanceData asks for, per chip type; it zeroes 8
// bytes more than this before each read.
constexpr int kKx5PerfBytes = 512, kKx9PerfBytes = 256;
// Clock positions of GetPerfListInfo's four frequencies (CCLK/LCCLK, VDSPCLK, DCLK, ECLK).
constexpr int kSummaryClocks[2][4] = {{8, 5, 4, 3}, {1, 2, 4, 7}};

// Any type other than 0 counts as 25 clocks, so the callers in this file filter out unknown types
// first.
int ClockCount(int chipType) { return chipType == 0 ? 12 : 25; }
const char* ClockName(int chipType, int i) { return chipType == 0 ? kKx5ClockNames[i] : kKx9ClockNames[i]; }

void ApplyClockDefaults(T_FREQ_INFO& f, int chipType)
{
    // Only zero slots are filled, so a frequency the device reported is never replaced; both
    // callers print before this, so the log shows the raw reading.
    for (const T_CLOCK_DEFAULT& d : kClockDefaults) {
        const int i = chipType == 0 ? d.nKx5Index : d.nKx9Index;
        if (f.freqData[i] == 0) f.freqData[i] = d.nHz;
    }
}

void PrintClocks(const T_FREQ_INFO& f, int chipType, const char* line)
{
    // Prints through printf to stdout rather than PROF_LOG, and only when INFO logging is on;
    // `line` must take an int, a string and a long long in that order.
    if (!zvtools::LogEnabled(zvtools::INFO)) return;
    for (int i = 0; i < ClockCount(chipType); ++i) {
        std::printf(line, i, ClockName(chipType, i), static_cast<long long>(f.freqData[i]));
        std::printf("\n");
    }
}

}  // namespace

bool CFirmwareData::DieSlotOk(int die, const char* what)
{
    // Guards access to the kMaxDies-sized arrays in m_pStores; `what` only labels the error log.
    if (die >= 0 && die < kMaxDies) return true;
    PROF_LOG(ERROR, " %s: die slot [%d] out of range", what, die);
    return false;
}

// ---- frequencies ------------------------------------------------------------

int CFirmwareData::SetFreqList()
{
    // When word 3 or 4 of the flag set by SetPerfMonFlag is nonzero, the list is left as it was,
    // not cleared, and 0 is returned.
    if (tPerfMonFlag.word[3] != 0 || tPerfMonFlag.word[4] != 0) {
        PROF_LOG(INFO, " skip getfreq for video command.");
        return 0;
    }
    // Rebuilding from empty makes repeated calls replace the list; entries follow m_vecDies order,
    // and a die whose type is neither 0 nor 1 gets no entry.
    ClearFreqList();
    for (const T_DIE_INFO* die : m_vecDies) {
        const int type = static_cast<int>(die->nChipType);
        if (type != 0 && type != 1) {
            PROF_LOG(ERROR, " invalid type=%d, dev=%d", type, static_cast<int>(die->nDevNo));
            continue;
        }
        // calloc zeroes freqData, so slots the SMI read leaves unset stay 0 until
        // ApplyClockDefaults fills them; a failed allocation returns -1 and keeps the entries
        // built so far.
        auto* f = static_cast<T_FREQ_INFO*>(std::calloc(1, sizeof(T_FREQ_INFO)));
        if (f == nullptr) return -1;
        f->nDevId = static_cast<int32_t>(die->nDevId);
        f->nDevNo = static_cast<int32_t>(die->nDevNo);
        f->nDieId = static_cast<int32_t>(die->nDieId);
        f->nSysDieIndex = static_cast<int32_t>(die->nSysDieIndex);
        f->nIndex = nFreqCount;
        {
            // The mutex covers the vector and its count; the entry's frequencies are filled below,
            // outside the lock.
            Lock lock(m_mutex);
            m_vecFreq.push_back(f);
            nFreqCount += 1;
        }
        zvtools::CSMI* smi = die->pSmi;
        if (smi != nullptr) {
            // The mask asks for every clock of the type: n = 12 gives 0xFFF and n = 25 gives
            // 0x1FFFFFF.
            const int n = ClockCount(type);
            const std::vector<unsigned long long> v =
                smi->GetFrequecy((1u << n) - 1, static_cast<unsigned>(n), nullptr);
            // At most n values are taken; a shorter result leaves the remaining slots 0, so they
            // receive defaults.
            for (size_t i = 0; i < v.size() && i < static_cast<size_t>(n); ++i)
                f->freqData[i] = static_cast<int64_t>(v[i]);
        }
        PrintClocks(*f, type, "  ptFreqInfo->freqData[%d][%s] = %lld");
        ApplyClockDefaults(*f, type);
    }
    return 0;
}

int CFirmwareData::UpdateFreqData(int die, T_FREQ_INFO* src, int chipType)
{
    // `die` is a position in m_vecFreq, in SetFreqList's order, not a die slot; the whole record
    // is overwritten from src, identity fields included, and defaults apply only for chip types 0
    // and 1.
    Lock lock(m_mutex);
    if (src == nullptr || die < 0 || static_cast<size_t>(die) >= m_vecFreq.size()) return -1;
    T_FREQ_INFO* f = m_vecFreq[static_cast<size_t>(die)];
    std::memcpy(f, src, sizeof *f);
    if (chipType == 0 || chipType == 1) {
        PrintClocks(*f, chipType, "  ptfreq->freqData[%d][%s] = %lld");
        ApplyClockDefaults(*f, chipType);
    }
    return 0;
}

int CFirmwareData::ClearFreqList()
{
    // Frees the calloc'd entries SetFreqList made; Guarded is given -1 as its fallback result.
    return Guarded(guard::kCrash, -1, [&]() -> int {
        Lock lock(m_mutex);
        for (T_FREQ_INFO* f : m_vecFreq) std::free(f);
        m_vecFreq.clear();
        nFreqCount = 0;
        return 0;
    });
}

std::vector<T_FREQ_INFO> CFirmwareData::FreqList()
{
    // Copies are returned so no caller keeps a pointer into an entry ClearFreqList may free.
    Lock lock(m_mutex);
    std::vector<T_FREQ_INFO> out;
    for (const T_FREQ_INFO* f : m_vecFreq) out.push_back(*f);
    return out;
}

// ---- performance queues -------------------------------------------------------

namespace {

// A zero mapping for the sample rings, aligned to 2 MiB and open to huge
// pages: the dies' newest samples lie side by side, so a run touches one huge
// page after another instead of faulting in 4 KiB at a time.
ZeroPages MapSampleArea(size_t bytes)
{
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 bytes round up to 8192; mapping 2 MiB more than that leaves a 2
    // MiB boundary with the whole rounded size after it.
    const size_t size = (bytes + page - 1) / page * page;
    const size_t span = size + kHuge;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A failed mapping surfaces as std::bad_alloc, which passes through MapPerfArea and
    // SetPerfList.
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // Rounds up to the next 2 MiB boundary, e.g. 0x7f0000123000 becomes 0x7f0000200000; the slack
    // before and after the aligned block is then unmapped, leaving only size bytes mapped.
    const uintptr_t aligned = (begin + kHuge - 1) / kHuge * kHuge;
    if (aligned > begin) ::munmap(p, aligned - begin);
    if (begin + span > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), begin + span - aligned - size);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return ZeroPages(reinterpret_cast<void*>(aligned), ZeroPagesDeleter{size});
}

}  // namespace

T_PERF_DATA& CFirmwareData::PerfSlot(size_t die, uint32_t slot)
{
    // Slot-major layout: slot k of every die lies side by side at k * m_nPerfAreaDies + die, so
    // with 3 dies, die 1's slot 2 is element 7; neither index is checked here.
    return static_cast<T_PERF_DATA*>(m_perfArea.get())[static_cast<size_t>(slot) * m_nPerfAreaDies + die];
}

void CFirmwareData::MapPerfArea()
{
    // Remaps only when the die count changed, since that count is the stride of the layout.
    const size_t dies = m_vecPerf.size();
    if (dies == m_nPerfAreaDies) return;
    ZeroPages area;
    // With no dies the area stays empty, and UpdatePerfList then refuses every sample.
    if (dies != 0) area = MapSampleArea(static_cast<size_t>(kPerfListCap) * dies * sizeof(T_PERF_DATA));
    // Samples already held (dies added to a list in use) move over.
    T_PERF_DATA* to = static_cast<T_PERF_DATA*>(area.get());
    // Copying must finish before the move below: PerfSlot still reads the old area with the old
    // die count while `to` uses the new stride; only dies present under both counts are copied.
    for (size_t d = 0; d < std::min(dies, m_nPerfAreaDies); ++d)
        for (uint32_t k = 0; k < m_vecPerf[d].nCount; ++k) {
            const uint32_t slot = (m_vecPerf[d].nFirst + k) % kPerfListCap;
            to[static_cast<size_t>(slot) * dies + d] = PerfSlot(d, slot);
        }
    m_perfArea = std::move(area);
    m_nPerfAreaDies = dies;
}

int CFirmwareData::SetPerfList()
{
    // Appends one entry per die without clearing first, so a second call lengthens the list and
    // MapPerfArea moves held samples into a wider area.
    Lock lock(m_mutex);
    for (const T_DIE_INFO* die : m_vecDies) {
        T_PERF_INFO p;
        p.nDieIndex = static_cast<int32_t>(die->nDieIndex);
        p.nDevNo = static_cast<int32_t>(die->nDevNo);
        p.nDieId = static_cast<int32_t>(die->nDieId);
        p.nSysDieIndex = static_cast<int32_t>(die->nSysDieIndex);
        m_vecPerf.push_back(p);
        nPerfListCount += 1;
    }
    MapPerfArea();
    return 0;
}

int CFirmwareData::UpdatePerfList(int die, T_PERF_DATA& sample)
{
    Lock lock(m_mutex);
    // Also refuses while no area is mapped, as before SetPerfList or with no dies.
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size() || m_perfArea == nullptr) return -1;
    T_PERF_INFO& p = m_vecPerf[static_cast<size_t>(die)];
    // A full ring drops its oldest sample first: with a capacity of 4, nFirst 1 and nCount 4,
    // nFirst becomes 2, nCount 3, and the new sample lands in slot (2 + 3) % 4 = 1.
    if (p.nCount == kPerfListCap) {
        p.nFirst = (p.nFirst + 1) % kPerfListCap;
        p.nCount -= 1;
    }
    PerfSlot(static_cast<size_t>(die), (p.nFirst + p.nCount) % kPerfListCap) = sample;
    p.nCount += 1;
    // A stored sample ends any run of failed reads NotePerfReadFailed counted.
    p.nFailedRounds = 0;
    return 0;
}

void CFirmwareData::NotePerfReadFailed(int die)
{
    Lock lock(m_mutex);
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size()) return;
    uint32_t& failed = m_vecPerf[static_cast<size_t>(die)].nFailedRounds;
    // Saturates instead of wrapping, since a wrap to 0 would read as no failures.
    if (failed < UINT32_MAX) failed += 1;
}

uint32_t CFirmwareData::PerfFailedRounds(int die)
{
    Lock lock(m_mutex);
    // An unknown die reports 0, the same as a die with no failures.
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size()) return 0;
    return m_vecPerf[static_cast<size_t>(die)].nFailedRounds;
}

size_t CFirmwareData::PerfQueueSize(int die)
{
    Lock lock(m_mutex);
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size()) return 0;
    return m_vecPerf[static_cast<size_t>(die)].nCount;
}

std::deque<T_PERF_DATA> CFirmwareData::PerfQueue(int die)
{
    Lock lock(m_mutex);
    std::deque<T_PERF_DATA> out;
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size()) return out;
    const T_PERF_INFO& p = m_vecPerf[static_cast<size_t>(die)];
    // Copies run from the oldest sample to the newest.
    for (uint32_t k = 0; k < p.nCount; ++k)
        out.push_back(PerfSlot(static_cast<size_t>(die), (p.nFirst + k) % kPerfListCap));
    return out;
}

int CFirmwareData::UpdatePerfBase(int die, T_PERF_DATA* sample, unsigned long len)
{
    Lock lock(m_mutex);
    // `die` here is a slot in the fixed perfBase array, checked by DieSlotOk, not a position in
    // m_vecPerf.
    if (sample == nullptr || !DieSlotOk(die, "UpdatePerfBase")) return -1;
    // At most one record is copied; a shorter len leaves the tail of the previous base in place.
    std::memcpy(&m_pStores->perfBase[die], sample, std::min<unsigned long>(len, sizeof(T_PERF_DATA)));
    return 0;
}

T_PERF_LIST_INFO CFirmwareData::GetPerfListInfo(int die, int chipType)
{
    T_PERF_LIST_INFO info;
    // Zeroed first so every early return carries zeros in the parts not filled.
    std::memset(&info, 0, sizeof info);
    Lock lock(m_mutex);
    if (!DieSlotOk(die, "GetPerfListInfo")) return info;
    // The base is returned even for an unknown chip type; the count and the four frequencies are
    // added only where the die also lies within m_vecPerf and m_vecFreq.
    info.base = m_pStores->perfBase[die];
    if (chipType != 0 && chipType != 1) return info;
    if (static_cast<size_t>(die) < m_vecPerf.size()) info.nCount = m_vecPerf[static_cast<size_t>(die)].nCount;
    if (static_cast<size_t>(die) < m_vecFreq.size()) {
        const T_FREQ_INFO* f = m_vecFreq[static_cast<size_t>(die)];
        // Frequencies are cut to 32 bits: 1000000000 Hz fits, while values above 4294967295 keep
        // only their low 32 bits.
        for (int i = 0; i < 4; ++i) info.freq[i] = static_cast<uint32_t>(f->freqData[kSummaryClocks[chipType][i]]);
    }
    return info;
}

int CFirmwareData::SetAIPerfDataTab()
{
    Lock lock(m_mutex);
    // One zeroed row per die is appended, without clearing earlier rows.
    for (size_t i = 0; i < m_vecDies.size(); ++i) {
        T_AI_PERF_TAB row;
        std::memset(&row, 0, sizeof row);
        m_vecAiPerfTab.push_back(row);
        nAiPerfTabCount += 1;
    }
    return 0;
}

int CFirmwareData::GetPerformanceData(int dieIndex, zvtools_performance_info* out, int chipType)
{
    if (out == nullptr) return -1;
    Lock lock(m_mutex);
    // Both reads go through the shared buffer m_pPcieBuf, so the lock is held across them.
    if (m_pPcieBuf == nullptr) return -1;
    auto* rec = static_cast<zvsmi_data_record_s*>(m_pPcieBuf.get());
    // The zeroed span covers the header plus the larger read: 520 bytes for chip types other than
    // 1, 264 for type 1.
    const size_t head = chipType == 1 ? 8 + kKx9PerfBytes : 8 + kKx5PerfBytes;
    std::memset(rec, 0, head);
    rec->length = 32;
    if (zvpcieRingCntRead(dieIndex, rec) != 0) {
        PROF_LOG(WARN, " \nPCIE_CMD_FLAG_VDSP_COUNT   error.");
        return -1;
    }
    std::memcpy(out->ring, rec->data, sizeof out->ring);
    // An unknown chip type returns success with only the ring counters filled.
    if (chipType != 0 && chipType != 1) return 0;
    const uint32_t bytes = chipType == 0 ? kKx5PerfBytes : kKx9PerfBytes;
    std::memset(rec, 0, head);
    rec->length = bytes;
    if (zvpcieAIUtilizationRead(dieIndex, rec) != 0) {
        PROF_LOG(WARN, " \nPCIE_CMD_FLAG_AI_COUNT   error.");
        return -1;
    }
    std::memcpy(out->ai, rec->data, bytes);
    return 0;
}

// ---- bandwidth and memory-controller samples --------------------------------

int CFirmwareData::SetBandWidthList()
{
    Lock lock(m_mutex);
    // One empty list per die, replacing any lists from before.
    m_vecBandWidth.assign(m_vecDies.size(), T_DBANDWIDTH());
    return 0;
}

int CFirmwareData::SetBandWidthInitFlag()
{
    Lock lock(m_mutex);
    bBandWidthInited = true;
    return 0;
}

int CFirmwareData::UpdateBandWidth(int die, int jsonDie, T_BANDWIDTH& sample)
{
    Lock lock(m_mutex);
    // `die` is a slot in bandWidthBase; jsonDie is only passed on to SetJsonValue.
    if (!DieSlotOk(die, "UpdateBandWidth")) return -1;
    T_BANDWIDTH_BASE& base = m_pStores->bandWidthBase[die];
    // Before SetBandWidthInitFlag a sample only seeds the base time, so later elapsed values span
    // two real samples: base 1000 and sampleTime 1500 give elapsed 500.
    if (bBandWidthInited) {
        sample.elapsed = sample.sampleTime - base.sampleTime;
        if (static_cast<size_t>(die) < m_vecBandWidth.size()) {
            T_DBANDWIDTH& list = m_vecBandWidth[static_cast<size_t>(die)];
            // The list holds one sample at most, the latest.
            if (list.empty())
                list.push_back(sample);
            else
                list[0] = sample;
        }
        SetJsonValue(&sample, jsonDie);
    }
    // The base advances on every call, flag set or not.
    base.sampleTime = sample.sampleTime;
    return 0;
}

std::vector<T_BANDWIDTH> CFirmwareData::BandWidthList(int die)
{
    Lock lock(m_mutex);
    if (die < 0 || static_cast<size_t>(die) >= m_vecBandWidth.size()) return {};
    return m_vecBandWidth[static_cast<size_t>(die)];
}

T_BANDWIDTH_BASE* CFirmwareData::BandWidthBase(int die)
{
    // Returns a pointer without taking the lock; dies outside the array give null.
    return die >= 0 && die < kMaxDies ? &m_pStores->bandWidthBase[die] : nullptr;
}

int CFirmwareData::InitMCData()
{
    Lock lock(m_mutex);
    // Zeroes every set and clears the flag until SetMCDataInited is called.
    std::memset(m_pStores->mcData, 0, sizeof m_pStores->mcData);
    bMcDataInited = false;
    return 0;
}

int CFirmwareData::SetMCDataInited()
{
    Lock lock(m_mutex);
    bMcDataInited = true;
    return 0;
}

T_PERFMON_MC_DATA* CFirmwareData::MCData(int set)
{
    // Unlocked pointer into the fixed array; sets outside it give null.
    return set >= 0 && set < kMaxDies ? &m_pStores->mcData[set] : nullptr;
}

int CFirmwareData::UpdateMCBackupBuf(char* buf, T_PERFMON_MC_DATA* mc, int dir)
{
    Lock lock(m_mutex);
    if (buf == nullptr || mc == nullptr) return 0;
    // Direction 0 saves mc into buf and 1 restores buf into mc; any other value copies nothing,
    // and every case returns 0. buf must hold sizeof(T_PERFMON_MC_DATA) bytes.
    if (dir == 0) std::memcpy(buf, mc, sizeof *mc);
    if (dir == 1) std::memcpy(mc, buf, sizeof *mc);
    return 0;
}

// ---- maximum AI performance -------------------------------------------------

int CFirmwareData::SetMaxAiPerfData(int dlc, unsigned value, int sysDieIndex)
{
    // sysDieIndex packs the card in bits 8-23 and the die id in bits 0-7, so 0x0302 gives card 3,
    // die 2; the masks keep both non-negative, so only upper bounds need checking.
    const int card = (sysDieIndex >> 8) & 0xFFFF;
    const int dieId = sysDieIndex & 0xFF;
    if (dlc < 0 || dlc >= 8 || card >= kMaxCardNumbers || dieId >= kMaxDieIds) {
        PROF_LOG(ERROR, " max-AI cell [%d][%d][%d] out of range", card, dieId, dlc);
        return -1;
    }
    Lock lock(m_mutex);
    uint32_t& cell = m_pStores->maxAiPerf[card][dieId][dlc];
    // Only a larger value replaces the cell, so each cell keeps the largest value passed in.
    if (value > cell) cell = value;
    return 0;
}

uint32_t CFirmwareData::MaxAiPerfCell(int card, int dieId, int dlc)
{
    // Cells outside the table read as 0, the same as a cell never raised.
    if (card < 0 || card >= kMaxCardNumbers || dieId < 0 || dieId >= kMaxDieIds || dlc < 0 || dlc >= 8) return 0;
    Lock lock(m_mutex);
    return m_pStores->maxAiPerf[card][dieId][dlc];
}

int CFirmwareData::PrintfMaxSignal()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        // Header lines print before the lock is taken; rows follow m_vecDies and skip dies whose
        // device number or die id falls outside the table.
        std::puts("Max-AiPerf:");
        std::printf("%5s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", " D:D ", "DLC0", "DLC1", "DLC2", "DLC3",
                    "DLC4", "DLC5", "DLC6", "DLC7", "total");
        Lock lock(m_mutex);
        for (const T_DIE_INFO* die : m_vecDies) {
            if (die->nDevNo >= static_cast<uint32_t>(kMaxCardNumbers) ||
                die->nDieId >= static_cast<uint32_t>(kMaxDieIds))
                continue;
            char label[16];
            std::snprintf(label, sizeof label, "%2d:%-2d", static_cast<int>(die->nDevNo),
                          static_cast<int>(die->nDieId));
            const uint32_t* c = m_pStores->maxAiPerf[die->nDevNo][die->nDieId];
            unsigned long long sum = 0;
            // Summed in 64 bits, so eight 32-bit maxima cannot overflow the total.
            for (int i = 0; i < 8; ++i) sum += c[i];
            std::printf("%5s %10u %10u %10u %10u %10u %10u %10u %10u %10llu\n", label, c[0], c[1], c[2], c[3], c[4],
                        c[5], c[6], c[7], sum);
        }
        std::puts(std::string(110, '-').c_str());
        return 0;
    });
}

// A plain copy without the lock; SetFreqList reads words 3 and 4 of it.
void CFirmwareData::SetPerfMonFlag(T_PERFMON_FLAG flag) { tPerfMonFlag = flag; }

// ---- time synchronisation -----------------------------------------------------

void DeriveTimelineTimes(core_time_sync_data_s& rec)
{
    // A zero frequency becomes 1000000000, so every core record carries a nonzero frequency.
    for (core_time_sync_core_s& core : rec.core)
        if (core.freq == 0) core.freq = 1000000000u;
    // Each unit's host time is host_ns plus 100 per tick since the kTimelineSmcu core's t0, the
    // tick difference taken modulo 2^32: t0 1000 there and 1250 here give host_ns + 25000;
    // unit_host_ns starts at index 0 for kTimelineVdspFirst.
    for (unsigned u = kTimelineVdspFirst; u <= kTimelineCmcu; ++u) {
        const uint32_t ticks = rec.core[u].t0 - rec.core[kTimelineSmcu].t0;
        rec.unit_host_ns[u - kTimelineVdspFirst] = rec.host_ns + static_cast<uint64_t>(ticks) * 100u;
    }
}

int CFirmwareData::SetCoreTimeSync()
{
    // Does nothing unless the timeline setting is on.
    if (Settings().IsTimeline() == 0) return 0;
    PROF_LOG(TRACE, " begin");
    Lock lock(m_mutex);
    zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
    tree->Init(nullptr);
    // All records are zeroed first, so a die without an SMI, or with nDieIndex past the array,
    // keeps a zero record.
    ClearZeroPages(m_pStores->timeSync, sizeof m_pStores->timeSync);
    for (const T_DIE_INFO* die : m_vecDies) {
        if (die->nDieIndex >= static_cast<uint32_t>(kMaxDies)) continue;
        // Records are stored by nDieIndex, while the device tree, initialised above, is searched
        // by nSysDieIndex.
        zvtools::CDie* d = tree->GetDiePtrByIndex(static_cast<int>(die->nSysDieIndex));
        zvtools::CSMI* smi = d != nullptr ? d->GetSmi() : nullptr;
        if (smi == nullptr) continue;
        smi->CoreTimestampSync(&m_pStores->timeSync[die->nDieIndex], sizeof(core_time_sync_data_s), 2, 0, 0);
        // The timeline's consumers anchor on this record: host times of the
        // units and nonzero frequencies, as the timeline start derives them.
        DeriveTimelineTimes(m_pStores->timeSync[die->nDieIndex]);
    }
    PROF_LOG(TRACE, " end");
    return 0;
}

int CFirmwareData::updateCoreTimeSyncData(core_time_sync_data_s& rec, int die)
{
    return Guarded(guard::kThisCarsh, -1, [&]() -> int {
        Lock lock(m_mutex);
        if (!DieSlotOk(die, "updateCoreTimeSyncData")) return -1;
        std::memcpy(&m_pStores->timeSync[die], &rec, sizeof rec);
        return 0;
    });
}

int CFirmwareData::getCoreTimeSyncByIndex(core_time_sync_data_s& rec, int die)
{
    Lock lock(m_mutex);
    if (!DieSlotOk(die, "getCoreTimeSyncByIndex")) return -1;
    std::memcpy(&rec, &m_pStores->timeSync[die], sizeof rec);
    return 0;
}

int CFirmwareData::getPcieTimeSync(core_time_sync_data_s* out, int len)
{
    // The caller's buffer must hold the whole array, kTimeSyncAllBytes; a negative or shorter
    // length is refused.
    if (out == nullptr || len < 0 || static_cast<size_t>(len) < kTimeSyncAllBytes) {
        PROF_LOG(ERROR, " invalid length for get pcie time sync data");
        return -1;
    }
    Lock lock(m_mutex);
    // The whole array is copied in one step under the lock, so all slots come from one state.
    std::memcpy(out, m_pStores->timeSync, kTimeSyncAllBytes);
    return 0;
}

// ---- monitor rows -------------------------------------------------------------

std::vector<std::string> CFirmwareData::RefreshMonitor()
{
    std::vector<std::string> rows;
    const ProfilerSettings& settings = Settings();
    const int typeFlag = settings.getnTypeFlag();
    const int type = settings.getnType();
    const int signalFlag = settings.getSignalFlag();
    const std::vector<uint32_t> wanted = settings.getSignalSet();
    // The statistics are read and restarted under the data mutex, so a
    // worker's update lands either in this window or in the next.
    Lock lock(m_mutex);
    for (auto& entry : m_mapSignalInfo) {
        T_SIGNAL_INFO& s = *entry.second;
        // Filtering applies only when typeFlag is set: a signal must then match the configured
        // type and, with signalFlag, also appear in the signal set.
        if (typeFlag != 0) {
            if (static_cast<int>(s.nType) != type) continue;
            if (signalFlag != 0 && std::find(wanted.begin(), wanted.end(), s.nSignalIndex) == wanted.end()) continue;
        }
        // The label shows the 5-bit field at bit 26 and the 4-bit field at bit 22 of the key:
        // 0x0C400000 gives " 3:1 ".
        const uint32_t key = static_cast<uint32_t>(entry.first);
        char label[16];
        std::snprintf(label, sizeof label, "%2d:%-2d", static_cast<int>((key >> 26) & 0x1F),
                      static_cast<int>((key >> 22) & 0xF));
        // Integer average, 0 when there are no samples; the same average goes back to
        // SetSignalData with flag 1.
        const unsigned average = s.nSamples == 0 ? 0u : static_cast<unsigned>(s.nTotal / s.nSamples);
        char row[256];
        std::snprintf(row, sizeof row, "%5s %10s  %-45s  %10u  %10u  %10u |", label, s.szTypeName, s.szSignalName,
                      s.nMax, s.nMin, average);
        rows.emplace_back(row);
        SetSignalData(entry.first, average, 1);
    }
    return rows;
}

int CFirmwareData::CheckVideoVersion(const void* data, int len)
{
    // Fewer than 20 bytes cannot hold both marker words at offsets 12-19; both must carry the same
    // marker to give 2 or 1, else 0.
    if (data == nullptr || len == 0) return 0;
    if (len < 20) return 0;
    uint32_t at12 = 0, at16 = 0;
    std::memcpy(&at12, static_cast<const char*>(data) + 12, 4);
    std::memcpy(&at16, static_cast<const char*>(data) + 16, 4);
    if (at12 == 0x55AA55AAu && at16 == 0x55AA55AAu) return 2;
    if (at12 == 0x55AA55ABu && at16 == 0x55AA55ABu) return 1;
    return 0;
}
