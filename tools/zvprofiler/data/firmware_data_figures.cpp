// CFirmwareData: AI performance and utilisation figures. The windows of 1,
// 20, 100 and 1200 samples over each die's performance list, the
// utilisation screen of the -f mode, the per-device count view, and the
// two-snapshot video utilisation of a die.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_catalogue.h"
#include "zvtools_device.h"
#include "zvtools_smi.h"

namespace {

// Where a chip keeps its counters, as byte offsets in the CSRAM snapshot.
struct T_BUSY_TOTAL {
    uint16_t nBusy, nTotal;
};
struct T_VDSP_WORDS {
    uint16_t nToHost, nHostTo, nBusy, nTotal;
};
// One map per chip type, indexed by chipType 0 or 1: how many VDSPs, decoders and encoders are in
// use, the byte offsets of each unit's counter words, and positions in freqData for each clock.
// Entries past a chip's counts are zero and never read, since every loop stops at the count.
struct T_CSRAM_MAP {
    int nVdsps, nDecoders, nEncoders;
    uint16_t nAiBusy, nAiCount, nAiTotal;
    T_VDSP_WORDS vdsp[4];
    T_BUSY_TOTAL dec[3];
    T_BUSY_TOTAL enc[4];
    int nAiClock, nVdspClock, nVclk, nDclk, nEclk;  // positions in the clock-name list
};
constexpr T_CSRAM_MAP kCsramMaps[2] = {
    {4,
     3,
     4,
     0,
     4,
     256,
     {{136, 140, 144, 260}, {148, 152, 156, 264}, {160, 164, 168, 268}, {172, 176, 180, 272}},
     {{184, 188}, {192, 196}, {200, 204}},
     {{208, 212}, {216, 220}, {224, 228}, {232, 236}},
     8,
     5,
     2,
     4,
     3},
    {2,
     2,
     4,
     0,
     4,
     160,
     {{104, 108, 112, 164}, {116, 120, 124, 168}, {0, 0, 0, 0}, {0, 0, 0, 0}},
     {{188, 192}, {196, 200}, {0, 0}},
     {{56, 60}, {64, 68}, {72, 76}, {80, 84}},
     1,
     2,
     0,
     4,
     7},
};

// Reads a 4-byte word at any byte offset; memcpy avoids an unaligned load and keeps host byte
// order.
uint32_t Word(const uint8_t* area, unsigned offset)
{
    uint32_t v = 0;
    std::memcpy(&v, area + offset, 4);
    return v;
}

// Sums over a window, all unsigned 64-bit.
struct T_WINDOW_SUMS {
    // The 32-bit counter words are summed in 64 bits, so even 1200 records cannot overflow them.
    uint64_t ring[8];
    uint64_t aiBusy, aiCount, aiTotal;
    uint64_t vdspToHost[4], vdspHostTo[4], vdspBusy[4], vdspTotal[4];
    uint64_t decBusy[3], decTotal[3], encBusy[4], encTotal[4];
    uint64_t dt;
    uint64_t clockDt[4];  // record clock word k (kHz) x dt: expected cycles
};

void AddRecord(T_WINDOW_SUMS& s, const T_PERF_DATA& r, const T_CSRAM_MAP& m)
{
    // Only units the chip's map counts are added; the other sums stay zero from the memset in
    // ComputeAiPerfWindows.
    for (int i = 0; i < 8; ++i) s.ring[i] += r.sample.ring[i];
    const uint8_t* a = r.sample.ai;
    s.aiBusy += Word(a, m.nAiBusy);
    s.aiCount += Word(a, m.nAiCount);
    s.aiTotal += Word(a, m.nAiTotal);
    for (int k = 0; k < m.nVdsps; ++k) {
        s.vdspToHost[k] += Word(a, m.vdsp[k].nToHost);
        s.vdspHostTo[k] += Word(a, m.vdsp[k].nHostTo);
        s.vdspBusy[k] += Word(a, m.vdsp[k].nBusy);
        s.vdspTotal[k] += Word(a, m.vdsp[k].nTotal);
    }
    for (int d = 0; d < m.nDecoders; ++d) {
        s.decBusy[d] += Word(a, m.dec[d].nBusy);
        s.decTotal[d] += Word(a, m.dec[d].nTotal);
    }
    for (int e = 0; e < m.nEncoders; ++e) {
        s.encBusy[e] += Word(a, m.enc[e].nBusy);
        s.encTotal[e] += Word(a, m.enc[e].nTotal);
    }
    const uint64_t dt = static_cast<uint64_t>(r.nInterval);
    s.dt += dt;
    // clockDt[k] accumulates clock k times the record's interval; UnitScale and VideoUtilisation
    // fall back on it when a unit reports no total.
    for (int k = 0; k < 4; ++k) s.clockDt[k] += static_cast<uint64_t>(r.clocks[k]) * dt;
}

// In hundredths of a percent, capped at 10000: busy 250 of total 1000 gives 2500 (25.00%). A total
// of 0 also yields 10000, because busy >= 0 always holds.
uint64_t Utilisation(uint64_t busy, uint64_t total) { return busy >= total ? 10000 : busy * 10000 / total; }

// Utilisation and scaled counts of a unit with its own total, or against the
// expected cycles of its clock when the total is 0.
struct T_UNIT_SCALE {
    bool bOk = false;
    uint64_t nUtil = 0;
    uint64_t clockKhz = 0, divisor = 0;  // count = clockKhz x 50 x n x sum / divisor
};

T_UNIT_SCALE UnitScale(uint64_t busy, uint64_t total, uint64_t clockKhz, uint64_t clockDt, uint64_t dt)
{
    T_UNIT_SCALE u;
    // With its own total, a unit's counts scale by clockKhz / total; without one, utilisation is
    // measured against clockDt and counts scale by 1 / dt. If both are missing, bOk stays false
    // and utilisation and counts are 0.
    if (total != 0) {
        u = {true, Utilisation(busy, total), clockKhz, total};
    } else if (clockDt != 0 && dt != 0) {
        u = {true, Utilisation(busy, clockDt), 1, dt};
    }
    return u;
}

uint64_t ScaledCount(const T_UNIT_SCALE& u, uint64_t n, uint64_t sum)
{
    // Example: clockKhz 1000, n 20, sum 100 and divisor 1000000 give 1000 x 50 x 20 x 100 /
    // 1000000 = 100.
    return u.bOk ? u.clockKhz * 50 * n * sum / u.divisor : 0;
}

uint64_t VideoUtilisation(uint64_t busy, uint64_t total, uint64_t clockDt, double vclk, double coreClk)
{
    // The unit's own total, or else the expected cycles, is the denominator; the ratio is scaled
    // by vclk / coreClk into hundredths of a percent and capped: busy 500 of 1000 with equal
    // clocks gives 5000.
    const uint64_t denominator = total != 0 ? total : clockDt;
    if (denominator == 0 || coreClk == 0) return 0;
    const double v = static_cast<double>(busy) / static_cast<double>(denominator) * vclk / coreClk * 10000.0;
    return v >= 10000.0 ? 10000 : static_cast<uint64_t>(v);
}

void Finish(const T_WINDOW_SUMS& s, uint64_t n, const T_FREQ_INFO& f, const T_CSRAM_MAP& m, T_AI_PERF& out)
{
    const auto khz = [&](int i) {
        // freqData is divided down to kHz and truncated to 32 bits before widening.
        return static_cast<uint64_t>(static_cast<uint32_t>(f.freqData[i] / 1000));
    };
    // AI and VDSP figures follow the UnitScale rules with clockDt[0] and clockDt[1]; decoders and
    // encoders use VideoUtilisation with clockDt[2] and clockDt[3], each against vclk and its own
    // core clock.
    const T_UNIT_SCALE ai = UnitScale(s.aiBusy, s.aiTotal, khz(m.nAiClock), s.clockDt[0], s.dt);
    out.nAiUtil = ai.nUtil;
    out.nVdsp2Ai = ScaledCount(ai, n, s.aiCount);
    for (int k = 0; k < m.nVdsps; ++k) {
        const T_UNIT_SCALE v = UnitScale(s.vdspBusy[k], s.vdspTotal[k], khz(m.nVdspClock), s.clockDt[1], s.dt);
        out.vdsp[k].nUtil = v.nUtil;
        // ring[k] feeds the host-to-VDSP count of VDSP k, and ring[4 + k] its VDSP-to-host count.
        out.nHost2Vdsp[k] = ScaledCount(v, n, s.ring[k]);
        out.nVdsp2Host[k] = ScaledCount(v, n, s.ring[4 + k]);
        out.vdsp[k].nHost2VdspAtVdsp = ScaledCount(v, n, s.vdspHostTo[k]);
        out.vdsp[k].nVdsp2HostAtVdsp = ScaledCount(v, n, s.vdspToHost[k]);
    }
    const double vclk = static_cast<double>(khz(m.nVclk));
    for (int d = 0; d < m.nDecoders; ++d)
        out.nDecUtil[d] =
            VideoUtilisation(s.decBusy[d], s.decTotal[d], s.clockDt[2], vclk, static_cast<double>(khz(m.nDclk)));
    for (int e = 0; e < m.nEncoders; ++e)
        out.nEncUtil[e] =
            VideoUtilisation(s.encBusy[e], s.encTotal[e], s.clockDt[3], vclk, static_cast<double>(khz(m.nEclk)));
}

}  // namespace

void ComputeAiPerfWindows(const std::vector<T_PERF_DATA>& list, const int* counts, int nWindows,
                          const T_FREQ_INFO& freq, int chipType, T_AI_PERF* out)
{
    // Every output window is zeroed first, so an unknown chip type or a list of fewer than two
    // records returns all zeros.
    for (int w = 0; w < nWindows; ++w) std::memset(&out[w], 0, sizeof out[w]);
    if (chipType != 0 && chipType != 1) return;
    const T_CSRAM_MAP& map = kCsramMaps[chipType];
    const size_t length = list.size();
    if (length < 2) return;
    // Window sizes, each min(count, L - 1); one walk from the newest record
    // serves them all.
    int64_t sizes[4] = {0, 0, 0, 0};
    int64_t longest = 0;
    for (int w = 0; w < nWindows && w < 4; ++w) {
        // Each window takes min(count, L - 1) records, and a non-positive count takes none: with L
        // = 50 and counts 1, 20, 100, 1200 the sizes are 1, 20, 49, 49. Windows past the fourth
        // stay zero.
        sizes[w] = counts[w] <= 0 ? 0 : std::min<int64_t>(counts[w], static_cast<int64_t>(length) - 1);
        longest = std::max(longest, sizes[w]);
    }
    T_WINDOW_SUMS sums;
    std::memset(&sums, 0, sizeof sums);
    // The walk starts at the back of the list; when n reaches a window's size, that window is
    // finished from the running sums, so equal sizes finish on the same step. Since longest <= L -
    // 1, the iterator stays inside the list.
    auto it = list.rbegin();
    for (int64_t n = 1; n <= longest; ++n, ++it) {
        AddRecord(sums, *it, map);
        for (int w = 0; w < nWindows && w < 4; ++w)
            if (sizes[w] == n) Finish(sums, static_cast<uint64_t>(n), freq, map, out[w]);
    }
}

bool CFirmwareData::FreqOf(int die, T_FREQ_INFO& out)
{
    Lock lock(m_mutex);
    // out is zeroed before the range check, so an unknown die yields false and all-zero
    // frequencies.
    std::memset(&out, 0, sizeof out);
    if (die < 0 || static_cast<size_t>(die) >= m_vecFreq.size()) return false;
    std::memcpy(&out, m_vecFreq[static_cast<size_t>(die)], sizeof out);
    return true;
}

// The copy of a die's list that the windows are computed on, taken under the
// data mutex into a buffer each thread keeps: no allocation once it has grown.
const std::vector<T_PERF_DATA>& CFirmwareData::PerfListCopy(int die)
{
    // The returned reference is this thread's buffer and stays valid only until the same thread
    // calls again.
    thread_local std::vector<T_PERF_DATA> copy;
    Lock lock(m_mutex);
    copy.clear();
    if (die < 0 || static_cast<size_t>(die) >= m_vecPerf.size()) return copy;
    const T_PERF_INFO& p = m_vecPerf[static_cast<size_t>(die)];
    copy.reserve(p.nCount);
    // Records are copied in ring order from nFirst, wrapping at kPerfListCap; the last one copied
    // is the first that ComputeAiPerfWindows adds.
    for (uint32_t k = 0; k < p.nCount; ++k)
        copy.push_back(PerfSlot(static_cast<size_t>(die), (p.nFirst + k) % kPerfListCap));
    return copy;
}

int CFirmwareData::GetPerformancebyCount(int count, T_AI_PERF* out, int die, int chipType)
{
    if (out == nullptr || (chipType != 0 && chipType != 1)) return -1;
    T_FREQ_INFO freq;
    // FreqOf's result is not checked: an unknown die gives zero frequencies and an empty copy, so
    // out comes back zeroed while 0 is returned.
    FreqOf(die, freq);
    ComputeAiPerfWindows(PerfListCopy(die), &count, 1, freq, chipType, out);
    return 0;
}

void CFirmwareData::WindowsOfDie(const T_DIE_INFO& die)
{
    const int position = static_cast<int>(die.nDieIndex);
    const int chip = static_cast<int>(die.nChipType);
    T_FREQ_INFO freq;
    FreqOf(position, freq);
    // One copy of the list serves the four windows.
    T_AI_PERF_TAB tab;
    // The windows are computed on the thread's copy without the lock; the lock is taken again only
    // to store the finished table.
    ComputeAiPerfWindows(PerfListCopy(position), kAiPerfWindows, 4, freq, chip, tab.win);
    Lock lock(m_mutex);
    if (position >= 0 && static_cast<size_t>(position) < m_vecAiPerfTab.size())
        m_vecAiPerfTab[static_cast<size_t>(position)] = tab;
}

int CFirmwareData::GetPerformance()
{
    // Type 0 devices get windows for every die, type 1 devices only for their first die.
    for (const auto& dev : m_vecDevInfo) {
        if (dev->nType == 0) {
            for (const T_DIE_INFO* die : dev->vecDies) WindowsOfDie(*die);
        } else if (dev->nType == 1 && dev->pFirstDie != nullptr) {
            WindowsOfDie(*dev->pFirstDie);
        }
    }
    return 0;
}

T_AI_PERF_TAB CFirmwareData::AiPerfTab(int die)
{
    T_AI_PERF_TAB tab;
    std::memset(&tab, 0, sizeof tab);
    Lock lock(m_mutex);
    if (die >= 0 && static_cast<size_t>(die) < m_vecAiPerfTab.size()) tab = m_vecAiPerfTab[static_cast<size_t>(die)];
    return tab;
}

namespace {

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& text, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A formatted line is cut to 255 characters.
    if (n > 0) text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

// Turns hundredths of a percent into a percent: 2500 becomes 25.00.
float Percent(uint64_t v) { return static_cast<float>(v) / 100.0f; }

// The cells of the utilisation screen: ten columns, "N/A" for a column whose
// window holds no value that was read.
std::string PercentCell(uint64_t v, bool unread)
{
    char cell[32];
    if (unread)
        std::snprintf(cell, sizeof cell, "%10s", "N/A");
    else
        std::snprintf(cell, sizeof cell, "%9.2f%%", Percent(v));
    return cell;
}

std::string CountCell(uint64_t v, bool unread)
{
    char cell[32];
    if (unread)
        std::snprintf(cell, sizeof cell, "%10s", "N/A");
    else
        std::snprintf(cell, sizeof cell, "%10llu", static_cast<unsigned long long>(v));
    return cell;
}

// One block of the utilisation screen: 1s column from the 20-sample window,
// 5s column from the 100-sample window; `unread` marks the columns whose
// counters went unread (shown as N/A, never as a figure of zero).
void AppendBlock(std::string& text, int first, int second, const T_AI_PERF_TAB& tab, int vdsps, const bool (&unread)[2])
{
    // vdsps sets how many per-VDSP rows follow each heading: 4 for type 0 dies and 2 for type 1
    // devices.
    const T_AI_PERF& a = tab.win[1];
    const T_AI_PERF& b = tab.win[2];
    Append(text, "Time(D:D-%2d:%-2d) : %10s %10s\n", first, second, "1s", "5s");
    const auto percent = [&](const char* label, uint64_t x, uint64_t y) {
        Append(text, "%s: %s %s\n", label, PercentCell(x, unread[0]).c_str(), PercentCell(y, unread[1]).c_str());
    };
    percent("ai_util         ", a.nAiUtil, b.nAiUtil);
    char label[32];
    for (int k = 0; k < vdsps; ++k) {
        std::snprintf(label, sizeof label, "vdsp%d_util      ", k);
        percent(label, a.vdsp[k].nUtil, b.vdsp[k].nUtil);
    }
    text.append("\n");
    const auto count = [&](const char* label, uint64_t x, uint64_t y) {
        Append(text, "%s: %s %s\n", label, CountCell(x, unread[0]).c_str(), CountCell(y, unread[1]).c_str());
    };
    count("vdsp->ai@ai     ", a.nVdsp2Ai, b.nVdsp2Ai);
    for (int k = 0; k < vdsps; ++k) {
        std::snprintf(label, sizeof label, "host->vdsp%d@host", k);
        count(label, a.nHost2Vdsp[k], b.nHost2Vdsp[k]);
    }
    for (int k = 0; k < vdsps; ++k) {
        std::snprintf(label, sizeof label, "vdsp%d->host@host", k);
        count(label, a.nVdsp2Host[k], b.nVdsp2Host[k]);
    }
    for (int k = 0; k < vdsps; ++k) {
        std::snprintf(label, sizeof label, "host->vdsp%d@vdsp", k);
        count(label, a.vdsp[k].nHost2VdspAtVdsp, b.vdsp[k].nHost2VdspAtVdsp);
    }
    for (int k = 0; k < vdsps; ++k) {
        std::snprintf(label, sizeof label, "vdsp%d->host@vdsp", k);
        count(label, a.vdsp[k].nVdsp2HostAtVdsp, b.vdsp[k].nVdsp2HostAtVdsp);
    }
    text.append(64, '-');
    text.append("\n");
}

bool IsPhysicalFunction(const T_DIE_INFO* die)
{
    // A missing die or device counts as not a physical function.
    if (die == nullptr || die->pDevice == nullptr) return false;
    return die->pDevice->GetDeviceInfo().dev_vfpf_flag.is_physfn != 0;
}

}  // namespace

void CFirmwareData::UnreadColumns(int die, bool (&unread)[2])
{
    const uint32_t failed = PerfFailedRounds(die);
    const size_t length = PerfQueueSize(die);
    for (int c = 0; c < 2; ++c) {
        // Every round of the column's window failed, or the die has no
        // increment at all while its reads fail: no figure was read.
        const uint32_t window = static_cast<uint32_t>(kAiPerfWindows[c + 1]);
        // Column c checks window kAiPerfWindows[c + 1]. With a window of 20, 20 failed rounds mark
        // that column unread; 3 failed rounds with a queue shorter than 2 mark both columns.
        unread[c] = failed >= window || (failed > 0 && length < 2);
    }
}

int CFirmwareData::PrintAiPerformance()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        // The windows are refreshed before the screen is built, and the whole screen is written by
        // one fputs.
        GetPerformance();
        std::string text;
        bool printed = false;
        for (const auto& dev : m_vecDevInfo) {
            if (dev->nType == 0) {
                for (const T_DIE_INFO* die : dev->vecDies) {
                    const int position = static_cast<int>(die->nDieIndex);
                    bool unread[2];
                    UnreadColumns(position, unread);
                    AppendBlock(text, static_cast<int>(die->nDevNo), static_cast<int>(die->nDieId), AiPerfTab(position),
                                4, unread);
                    printed = true;
                }
            } else if (dev->nType == 1 && IsPhysicalFunction(dev->pFirstDie)) {
                // A type 1 device is shown only when its first die is a physical function, and it
                // is labelled with the device's nDevId rather than the die's nDevNo.
                const int position = static_cast<int>(dev->pFirstDie->nDieIndex);
                bool unread[2];
                UnreadColumns(position, unread);
                AppendBlock(text, static_cast<int>(dev->nDevId), static_cast<int>(dev->pFirstDie->nDieId),
                            AiPerfTab(position), 2, unread);
                printed = true;
            }
        }
        std::fputs(text.c_str(), stdout);
        // When no block was printed, the run is marked failed after the message.
        if (!printed) {
            std::puts("Find no PF and exit!");
            Run().FailRun();
        }
    });
    PROF_LOG(TRACE, "  end");
    return 0;
}

int CFirmwareData::PrintResnet50()
{
    PROF_LOG(TRACE, "  begin");
    try {
        GetPerformance();
        uint64_t sums[kMaxCardNumbers] = {};
        std::vector<T_DIE_INFO> dies;
        {
            // The die list is copied under the lock, and the lock is released before countOf runs
            // AiPerfTab, which locks the same mutex.
            Lock lock(m_mutex);
            dies = m_vecUserDies;
        }
        const auto countOf = [&](const T_DIE_INFO& d) {
            // Each count is the second window's vdsp->ai figure.
            return AiPerfTab(static_cast<int>(d.nDieIndex)).win[1].nVdsp2Ai;
        };
        // Card numbers beyond the sums' table are left out of the device view.
        for (const T_DIE_INFO& d : dies)
            if (d.nDevNo < static_cast<uint32_t>(kMaxCardNumbers)) sums[d.nDevNo] += countOf(d);
        std::string text;
        if (Settings().m_nDieFlag != 0) {
            Append(text, "%10s %15s\n", "Device:Die", "Count");
            for (const T_DIE_INFO& d : dies)
                Append(text, "%5d:%-5d %15llu\n", static_cast<int>(d.nDevNo), static_cast<int>(d.nDieId),
                       static_cast<unsigned long long>(countOf(d)));
        } else {
            Append(text, "%8s %15s\n", "Device", "Count");
            long previous = -1;
            // Only consecutive dies of one device are merged into a row; each row shows that
            // device's sum over all its dies.
            for (const T_DIE_INFO& d : dies) {
                if (d.nDevNo >= static_cast<uint32_t>(kMaxCardNumbers) || static_cast<long>(d.nDevNo) == previous)
                    continue;
                previous = static_cast<long>(d.nDevNo);
                Append(text, "%8d %15llu\n", static_cast<int>(d.nDevNo),
                       static_cast<unsigned long long>(sums[d.nDevNo]));
            }
        }
        text.append(38, '-');
        text.append("\n");
        std::fputs(text.c_str(), stdout);
    } catch (...) {
        PROF_LOG(ERROR, "%s", guard::kCrash);
    }
    PROF_LOG(TRACE, "  end");
    return 0;
}

// ---- two-snapshot video utilisation ---------------------------------------------

namespace {

// Inclusive byte ranges covering the decoder and encoder words of chip 0 and chip 1 in kCsramMaps.
constexpr unsigned kKx5VideoWords[][2] = {{184, 236}};
constexpr unsigned kKx9VideoWords[][2] = {{24, 84}, {188, 200}};

template <size_t N>
void Deviation(const uint32_t* first, uint32_t* second, const unsigned (&ranges)[N][2])
{
    // Offsets in each range run inclusive in 4-byte steps, and each word of second is replaced by
    // its growth since first; a wrapped counter gives 0xFFFFFFFF - a + b, so a = 0xFFFFFFF0 and b
    // = 0x10 give 0x1F.
    for (const auto& r : ranges)
        for (unsigned off = r[0]; off <= r[1]; off += 4) {
            const unsigned i = off / 4;
            const uint32_t a = first[i], b = second[i];
            second[i] = b >= a ? b - a : static_cast<uint32_t>(0xFFFFFFFFull - a + b);
        }
}

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time, unaffected by wall-clock changes.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int32_t VideoValue(uint64_t busy, uint64_t total, uint64_t expected, uint64_t coreClk, uint64_t vclk)
{
    uint64_t v = 0;
    // v is in thousandths of a percent: busy over expected cycles when there is no total,
    // otherwise busy / coreClk x vclk / total. (v + 5) / 10 rounds to hundredths, capped at 10000:
    // busy 300, total 1000 and both clocks 1000 give 30000, then 3000 (30.00%).
    if (total == 0)
        v = expected == 0 ? 0 : busy * 100000 / expected;
    else if (coreClk != 0)
        v = busy * 100000 / coreClk * vclk / total;
    v = (v + 5) / 10;
    return static_cast<int32_t>(std::min<uint64_t>(v, 10000));
}

}  // namespace

int __CalcCsramDeviation(const zvtools_csramInfo_s* first, zvtools_csramInfo_s* second)
{
    if (first == nullptr || second == nullptr) return -1;
    // Only the video word ranges are differenced; every other word of second keeps its raw
    // snapshot value.
    Deviation(first->data, second->data, kKx5VideoWords);
    return 0;
}

int __CalcCsramDeviation(const zvtools_kx9_csramInfo_s* first, zvtools_kx9_csramInfo_s* second)
{
    if (first == nullptr || second == nullptr) return -1;
    Deviation(first->data, second->data, kKx9VideoWords);
    return 0;
}

void VideoUtilisationFromSnapshots(const uint32_t* delta, int chipType, int64_t elapsedNs, int vclkMHz, int dclkMHz,
                                   int eclkMHz, zvmlDieUtilize_struct* out)
{
    // A non-positive clock falls back to a fixed default for that clock.
    const uint64_t vclk = static_cast<uint64_t>(vclkMHz > 0 ? vclkMHz : 1000);
    const uint64_t dclk = static_cast<uint64_t>(dclkMHz > 0 ? dclkMHz : 650);
    const uint64_t eclk = static_cast<uint64_t>(eclkMHz > 0 ? eclkMHz : 850);
    // Elapsed time is truncated to whole milliseconds before scaling: 100400000 ns with vclk 1000
    // gives 100 x 1000 x 1000 = 100000000 expected cycles.
    const uint64_t expected = static_cast<uint64_t>(elapsedNs > 0 ? elapsedNs : 0) / 1000000 * 1000 * vclk;
    // chipType indexes kCsramMaps without a check here; __GetAIUtilize reaches this only for 0 or
    // 1.
    const T_CSRAM_MAP& m = kCsramMaps[chipType];
    const auto word = [&](unsigned off) {
        return static_cast<uint64_t>(delta[off / 4]);
    };
    for (int d = 0; d < m.nDecoders; ++d)
        out->value[d] = VideoValue(word(m.dec[d].nBusy), word(m.dec[d].nTotal), expected, dclk, vclk);
    for (int e = 0; e < m.nEncoders; ++e)
        out->value[4 + e] = VideoValue(word(m.enc[e].nBusy), word(m.enc[e].nTotal), expected, eclk, vclk);
}

int __GetAIUtilize(T_DIE_INFO* die, zvmlDieUtilize_struct* out, int vclkMHz, int dclkMHz, int eclkMHz)
{
    // A null out fails with -1; a missing die, a missing SMI handle or an unknown chip type
    // returns 0 with out untouched.
    if (out == nullptr) return -1;
    if (die == nullptr || die->pSmi == nullptr) return 0;
    const int chip = static_cast<int>(die->nChipType);
    zvtools::CSMI* smi = die->pSmi;
    // Zeroed first: a read that fails leaves nothing of an earlier one.
    zvtools_csramInfo_s a5{}, b5{};
    zvtools_kx9_csramInfo_s a9{}, b9{};
    const char* name = chip == 0 ? "kx5" : "kx9";
    if (chip != 0 && chip != 1) return 0;
    // The elapsed time runs from before the first read to before the second, spanning the pause.
    // Read results are only logged, so a failed read still feeds the difference.
    const int64_t t0 = NowNs();
    int ret = chip == 0 ? smi->GetAIUtilize(a5) : smi->GetAIUtilize(a9);
    PROF_LOG(INFO, " 01. get %s csram ret=%d", name, ret);
    ProfilerPause(100);
    const int64_t t1 = NowNs();
    ret = chip == 0 ? smi->GetAIUtilize(b5) : smi->GetAIUtilize(b9);
    PROF_LOG(INFO, " 02. get %s csram ret=%d", name, ret);
    const uint32_t* delta = nullptr;
    // The difference is written into the second snapshot, which then serves as delta.
    if (chip == 0) {
        __CalcCsramDeviation(&a5, &b5);
        delta = b5.data;
    } else {
        __CalcCsramDeviation(&a9, &b9);
        delta = b9.data;
    }
    VideoUtilisationFromSnapshots(delta, chip, t1 - t0, vclkMHz, dclkMHz, eclkMHz, out);
    return 0;
}
