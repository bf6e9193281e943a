// CFirmwareData: the monitor console. PrintfMonitor picks the view of the
// run's mode once per main-loop pass; the hardware signal table and the two
// DDR bandwidth views are built here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_smi.h"

namespace {

// Piece and Dashes refuse any piece that would reach kSignalTextSize, so length stays at most
// kSignalTextSize - 1 and the zeroed calloc buffer always keeps a terminating zero that
// printf("%s") relies on.
constexpr size_t kSignalTextSize = 10485760;
// PrintSignalTable stops adding entries once length passes this mark and then appends the closing
// rule; a piece that no longer fits is dropped whole, never cut.
constexpr size_t kSignalTextStop = 10485625;

// Appends at most 127 characters of a formatted piece.
template <typename... Args>
void Piece(char* text, size_t& length, const char* format, Args... args)
{
    char piece[128];
    // snprintf returns the length the whole piece would have had, so a 200-character line gives n
    // = 200 and add caps it at the 127 characters actually held in piece.
    const int n = std::snprintf(piece, sizeof piece, format, args...);
    if (n <= 0) return;
    const size_t add = std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1);
    if (length + add >= kSignalTextSize) return;
    std::memcpy(text + length, piece, add);
    length += add;
}

void Dashes(char* text, size_t& length, size_t count)
{
    // The dashes and their newline go in together or not at all; the + 1 also keeps one zero byte
    // after them.
    if (length + count + 1 >= kSignalTextSize) return;
    std::memset(text + length, '-', count);
    length += count;
    text[length++] = '\n';
}

// Whether a die passes the run's device and die selection.
bool Selected(const ProfilerSettings& settings, const T_DIE_INFO& die)
{
    // A flag of 0 disables that filter; with the flag set, the die's number must appear in the
    // matching id list.
    if (settings.m_nDevFlag != 0 &&
        std::find(settings.m_vecDevIds.begin(), settings.m_vecDevIds.end(), die.nDevNo) == settings.m_vecDevIds.end())
        return false;
    if (settings.m_nDieFlag != 0 &&
        std::find(settings.m_vecDieIds.begin(), settings.m_vecDieIds.end(), die.nDieId) == settings.m_vecDieIds.end())
        return false;
    return true;
}

}  // namespace

int CFirmwareData::PrintfMonitor(char* buffer, int length)
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        CProfilerRun& run = Run();
        const ProfilerSettings& settings = run.Settings();
        // The checks run in priority order: video flags, then utilisation, max-signal, bandwidth,
        // timeline and silent utilisation; only when none is set is the signal table printed into
        // buffer.
        if (tPerfMonFlag.word[3] != 0 || tPerfMonFlag.word[4] != 0) return PrintfConsoleVideoMonitor();
        if (settings.m_nUtilize != 0) return PrintAiPerformance();
        if (settings.m_nMaxAiPerf != 0) return PrintfMaxSignal();
        if (settings.m_nBandWidth != 0) {
            PrintBandWidth();
            return 0;
        }
        if (settings.m_nTimeline != 0) {
            // The run's timeline pass (the converter's): a named profile file
            // is converted and ends the run; a conversion that fails ends it
            // as a failure.
            if (run.TimelinePass() != 0) run.FailRun();
            return 0;
        }
        if (settings.m_nSilentUtil != 0) return PrintResnet50();
        return PrintSignalTable(buffer, length);
    });
}

int CFirmwareData::PrintSignalTable(char* buffer, int bufferLength)
{
    // Zero pages: only what is written becomes resident.
    std::unique_ptr<char, void (*)(void*)> text(static_cast<char*>(std::calloc(1, kSignalTextSize)), std::free);
    if (text == nullptr) return -1;
    char* t = text.get();
    size_t length = 0;
    const ProfilerSettings& settings = Settings();
    const int typeFlag = settings.getnTypeFlag();
    const uint32_t type = static_cast<uint32_t>(settings.getnType());
    const int signalFlag = settings.getSignalFlag();
    const std::vector<uint32_t> wanted = settings.getSignalSet();
    {
        // Read and restarted under the data mutex: a worker's sample lands in
        // this table or in the next.
        Lock lock(m_mutex);
        bool any = false;
        uint32_t previousType = 0;
        for (const auto& entry : m_mapSignalInfo) {
            const T_SIGNAL_INFO& s = *entry.second;
            // The signal-index filter applies only together with the type filter, so signalFlag
            // alone has no effect.
            if (typeFlag != 0 && s.nType != type) continue;
            if (typeFlag != 0 && signalFlag != 0 &&
                std::find(wanted.begin(), wanted.end(), s.nSignalIndex) == wanted.end())
                continue;
            const uint32_t key = static_cast<uint32_t>(entry.first);
            // A header (rule plus type name) opens the first kept entry and each change of type
            // from the previous kept one, so types that alternate in map order get repeated
            // headers; bits 26 to 30 and 22 to 25 of the map key fill its two numbers.
            if (!any || s.nType != previousType) {
                Dashes(t, length, 117);
                Piece(t, length, "%s[D:D-%2d:%-2d]:\n", s.szTypeName, static_cast<int>((key >> 26) & 0x1F),
                      static_cast<int>((key >> 22) & 0xF));
            }
            any = true;
            previousType = s.nType;
            // Integer average; a signal with no samples shows 0 rather than dividing by zero.
            const unsigned average = s.nSamples == 0 ? 0u : static_cast<unsigned>(s.nTotal / s.nSamples);
            Piece(t, length, "%-64s:MAX:%10u  MIN:%10u  AVG:%10u\n", s.szSignalName, s.nMax, s.nMin, average);
            SetSignalData(entry.first, average, 1);
            if (length > kSignalTextStop) break;
        }
    }
    std::string dashes(117, '-');
    Piece(t, length, "%s \n\n\n", (dashes + "\n").c_str());
    // With no buffer the table goes to stdout; otherwise it is copied, cut to bufferLength - 1
    // characters plus a terminating zero, e.g. 300 characters into a 100-byte buffer keep the
    // first 99.
    if (buffer == nullptr) {
        std::printf("%s", t);
        return 0;
    }
    // A non-positive length writes nothing into buffer and still reports success.
    if (bufferLength <= 0) return 0;
    const size_t room = static_cast<size_t>(bufferLength);
    if (length < room) {
        std::memcpy(buffer, t, length);
        buffer[length] = '\0';
    } else {
        std::memcpy(buffer, t, room - 1);
        buffer[room - 1] = '\0';
    }
    return 0;
}

void CFirmwareData::PrintBandWidth()
{
    PROF_LOG(TRACE, "  begin");
    try {
        CProfilerRun& run = Run();
        const ProfilerSettings& settings = run.Settings();
        if (settings.m_nDetail != 0) {
            PrintBandWidthDebug();
            return;
        }
        std::printf("%5s %20s\n", " D:D ", "bandwidth");
        for (const T_DIE_INFO* die : m_vecDies) {
            // Dies outside the device and die selection, or without an SMI handle, are skipped.
            if (!Selected(settings, *die) || die->pSmi == nullptr) continue;
            std::vector<uint64_t> v = {0, 0};
            // A failed read or fewer than two values skips just this die; a run that has stopped
            // ends the view at once, without the closing rule.
            if (die->pSmi->GetDDRBandwidth(2048, v) != 0 || v.size() < 2) continue;
            if (!run.IsRunning()) return;
            const double total = static_cast<double>(v[0] + v[1]);
            char label[16];
            std::snprintf(label, sizeof label, "%2d:%-2d", static_cast<int>(die->nDevNo),
                          static_cast<int>(die->nDieId));
            // The two values are summed and shown in GB/s from 1024 upward: a total of 1536 prints
            // 1.50 GB/s, while 800 prints 800.00 MB/s.
            if (static_cast<int>(total / 1024) > 0)
                std::printf("%5s %15.2f GB/s\n", label, total / 1024);
            else
                std::printf("%5s %15.2f MB/s\n", label, total);
        }
        std::printf("\n%s\n", std::string(71, '-').c_str());
    } catch (...) {
        PROF_LOG(ERROR, "%s", guard::kCrash);
    }
    PROF_LOG(TRACE, "  end");
}

void CFirmwareData::PrintBandWidthDebug()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        const ProfilerSettings& settings = Settings();
        for (const T_DIE_INFO* die : m_vecDies) {
            if (!Selected(settings, *die)) continue;
            const std::vector<T_BANDWIDTH> samples = BandWidthList(static_cast<int>(die->nDieIndex));
            if (samples.empty()) continue;
            std::printf("[D:D %2d:%-2d]\n", static_cast<int>(die->nDevNo), static_cast<int>(die->nDieId));
            std::printf("%3s  %15s %15s %15s %15s %15s %15s\n", "MC", "Port0", "Port1", "Port2", "Port3", "Port4",
                        "Total");
            for (const T_BANDWIDTH& s : samples) {
                double cell[4][5] = {};
                // Forty counters fold into a 4 x 5 grid: j % 4 picks the controller row and j / 8
                // the port, so each cell sums two counters, e.g. j = 9 and j = 13 both land in
                // cell[1][1].
                for (int j = 0; j < 40; ++j) cell[j % 4][j / 8] += static_cast<double>(s.counters[j]);
                const int64_t elapsed = static_cast<int64_t>(s.elapsed);
                for (int mc = 0; mc < 4; ++mc) {
                    double sum = 0;
                    for (int p = 0; p < 5; ++p) {
                        // Scaled up by 1000 x 16 over elapsed and down by 1024 x 1024: a cell of
                        // 65536 over an elapsed of 1000 gives 1.00. A non-positive elapsed shows
                        // 0.
                        cell[mc][p] =
                            elapsed > 0 ? cell[mc][p] * 1000 * 16 / static_cast<double>(elapsed) / 1024 / 1024 : 0;
                        sum += cell[mc][p];
                    }
                    std::printf("MC%d  %15.2f %15.2f %15.2f %15.2f %15.2f %15.2f MB/s \n", mc, cell[mc][0], cell[mc][1],
                                cell[mc][2], cell[mc][3], cell[mc][4], sum);
                }
                std::printf("\n");
            }
        }
        std::printf("%s\n", std::string(105, '-').c_str());
    });
    PROF_LOG(TRACE, "  end");
}
