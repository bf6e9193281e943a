// The video statistics console: parse and sort of the shared-memory area, the
// four tables, the video utilisation view, the library's load entries and
// the data model's two entries (one screen, the library form).
#include "print_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_runtime_info.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_smi_api.h"

namespace {

// Header record fields (versions 1 and 2).
constexpr int kHeadVpid = 44;
// Byte offsets within a header record: the 64-bit ns occupies 52-59, just ahead of the 32-bit
// level at 60.
constexpr int kHeadNs = 52;
constexpr int kHeadLevel = 60;
// The word of the first sorted record that the video header prints.
constexpr int kVersionWord = 212;

// memcpy reads at any alignment, in host byte order; callers keep at + 4 inside the record.
uint32_t U32(const void* p, int at)
{
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(p) + at, 4);
    return v;
}

uint64_t U64(const void* p, int at)
{
    uint64_t v = 0;
    std::memcpy(&v, static_cast<const char*>(p) + at, 8);
    return v;
}

// Write counterparts of U32 and U64, used to stamp header values into sorted records.
void Put32(void* p, int at, uint32_t v) { std::memcpy(static_cast<char*>(p) + at, &v, 4); }
void Put64(void* p, int at, uint64_t v) { std::memcpy(static_cast<char*>(p) + at, &v, 8); }

// The version 2 blocks that version 1 records carry, as [v2 first, v2 last,
// v1 first].
struct T_BLOCK {
    int nV2First, nV2Last, nV1First;
};
// Version 2 offsets outside these blocks have no version 1 counterpart: 180 lies in the second
// block and maps to 180 - 172 + 132 = 140, while 150 maps to nothing.
constexpr T_BLOCK kV1Blocks[] = {{0, 131, 0}, {172, 255, 132}, {296, 427, 216}, {460, 563, 348}};

template <typename... Args>
void Append(std::string& text, const char* format, Args... args)
{
    char piece[1024];
    // Output longer than 1023 characters is cut there; a failed format (n <= 0) adds nothing.
    const int n = std::snprintf(piece, sizeof piece, format, args...);
    if (n > 0) text.append(piece, std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1));
}

}  // namespace

int VideoAreaVersion(const char* buf, size_t len)
{
    // Both words at 12 and 16 must equal the same marker; anything else gives 0, which
    // ParseVideoArea treats as headerless records.
    if (buf == nullptr || len < 20) return 0;
    if (U32(buf, 12) == kVideoMarkV2 && U32(buf, 16) == kVideoMarkV2) return 2;
    if (U32(buf, 12) == kVideoMarkV1 && U32(buf, 16) == kVideoMarkV1) return 1;
    return 0;
}

namespace {

// ---- the four tables ------------------------------------------------------------

struct T_VIDEO_COLUMN {
    const char* szCaption;
    // A version 2 byte offset, read through VideoField32.
    int nField;
};

struct T_VIDEO_TABLE {
    const char* szCaption;
    // Dash counts before and after the caption in the title line.
    int nLeft, nRight;
    int nModule;  // 0 encoder, 1 decoder
    // Tables with this set skip dies whose card type contains KR34.
    bool bSkipKr34;
    // printf format printed with the record count in detail mode.
    const char* szDumpLine;
    const T_VIDEO_COLUMN* pColumns;
    int nColumns;
};

// Columns print in array order, each a signed 32-bit field right-aligned to its caption's Width.
constexpr T_VIDEO_COLUMN kBasicColumns[] = {
    {"Width", kVfWidth},           {"Height", kVfHeight}, {"EncType", kVfEncType},
    {"Profile", kVfProfile},       {"Level", kVfLevel},   {"FrameRate(fps)", kVfFrameRate},
    {"Bitrate(kbps)", kVfBitrate},
};
constexpr T_VIDEO_COLUMN kVencColumns[] = {
    {"FR(fps)", kVfFr},        {"BR(kbps)", kVfBr},     {"AvgBR(kbps)", kVfAvgBr},
    {"IDR", kVfIdr},           {"UserIDR", kVfUserIdr}, {"InFrame", kVfInFrame},
    {"OutFrame", kVfOutFrame}, {"AvgCost", kVfAvgCost}, {"MaxCost", kVfMaxCost},
};
constexpr T_VIDEO_COLUMN kVdecColumns[] = {
    {"DecType", kVfDecType},     {"FrameRate", kVfDecFrameRate},  {"DecWidth", kVfDecWidth},
    {"DecHeight", kVfDecHeight}, {"DecInputCnt", kVfDecInputCnt}, {"DecOutputCnt", kVfDecOutputCnt},
};
constexpr T_VIDEO_COLUMN kRcColumns[] = {
    {"RcMode", kVfRcMode},       {"IMinQP", kVfIMinQp},     {"IMaxQP", kVfIMaxQp},     {"PBMinQP", kVfPbMinQp},
    {"PBMaxQP", kVfPbMaxQp},     {"InitQp", kVfInitQp},     {"BrWindow", kVfBrWindow}, {"MaxBr(kbps)", kVfMaxBr},
    {"TargBr(kbps)", kVfTargBr}, {"StatTime", kVfStatTime},
};

template <size_t N>
constexpr int Count(const T_VIDEO_COLUMN (&)[N])
{
    return static_cast<int>(N);
}

// Module 0 tables take encoder records and module 1 decoder records; the title measures 45 + 11 +
// 45 = 101 characters here, 117 for encode stats, 96 for decode stats and 133 for RC param.
const T_VIDEO_TABLE kBasicTable = {
    "BASIC PARAM", 45, 45, 0, true, "shared mem data: [channel=%d]\n", kBasicColumns, Count(kBasicColumns)};
const T_VIDEO_TABLE kVencTable = {"ENCODE STATS",     52, 53, 0, true, "share mem data: [channel=%d]\n", kVencColumns,
                                  Count(kVencColumns)};
const T_VIDEO_TABLE kVdecTable = {"DECODE STATS",     42, 42, 1, false, "share mem data: [channel=%d]\n", kVdecColumns,
                                  Count(kVdecColumns)};
const T_VIDEO_TABLE kRcTable = {"RC PARAM",       61, 64, 0, true, "share mem data: [channel=%d]\n", kRcColumns,
                                Count(kRcColumns)};

std::string TitleLine(const T_VIDEO_TABLE& t)
{
    return std::string(static_cast<size_t>(t.nLeft), '-') + t.szCaption +
           std::string(static_cast<size_t>(t.nRight), '-') + "\n";
}

// Caption length plus 4, e.g. 9 for "Width", so each caption and its values share one
// right-aligned field.
int Width(const char* caption) { return static_cast<int>(std::strlen(caption)) + 4; }

std::string CaptionLine(const T_VIDEO_TABLE& t)
{
    char line[1024] = {};
    const auto piece = [&](const char* caption) {
        char format[16];
        // Builds a width format such as "%9s" for "Width"; print_line drops a piece that would
        // overflow the 1024-byte line rather than cutting it.
        std::snprintf(format, sizeof format, "%s%ds", "%", Width(caption));
        print_line(line, sizeof line, format, caption);
    };
    // These two pieces head the prefix AppendRow writes before the columns.
    piece("#");
    piece("   DDCC");
    for (int c = 0; c < t.nColumns; ++c) piece(t.pColumns[c].szCaption);
    return std::string(line) + "\n";
}

// One row: "[%3d] %2d:%d:%3d:%s" and the numeric columns.
void AppendRow(std::string& text, const T_VIDEO_TABLE& t, const char* record, int version, int number, int dev, int die,
               int channel, int core)
{
    char coreText[16];
    // A core of -1 prints as "-".
    if (core == -1)
        std::snprintf(coreText, sizeof coreText, "-");
    else
        std::snprintf(coreText, sizeof coreText, "%d", core);
    Append(text, "[%3d] %2d:%d:%3d:%s", number, dev, die, channel, coreText);
    for (int c = 0; c < t.nColumns; ++c)
        Append(text, "%*d", Width(t.pColumns[c].szCaption), VideoField32(record, version, t.pColumns[c].nField));
    text += "\n";
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

void AppendTable(std::string& text, CFirmwareData& data, const T_VIDEO_TABLE& t, const char* records, int count,
                 int version)
{
    const std::string title = TitleLine(t);
    text += title;
    text += CaptionLine(t);
    // Records lie back to back at the sorted size of the version.
    const int size = VideoSortedSize(version);
    // Detail mode dumps every record in stored order with no die, module or channel filter.
    if (data.Settings().m_nDetail != 0) {
        Append(text, t.szDumpLine, count);
        for (int i = 0; i < count && records != nullptr; ++i) {
            const char* r = records + static_cast<size_t>(i) * static_cast<size_t>(size);
            AppendRow(text, t, r, version, i + 1, VideoField32(r, version, kVfDevId),
                      VideoField32(r, version, kVfDieId), VideoField32(r, version, kVfChnId),
                      VideoField32(r, version, kVfCoreId));
        }
        text += "\n";
        return;
    }
    // Otherwise rows are grouped by die, in the order UserDieList returns.
    const std::vector<T_DIE_INFO> dies = data.UserDieList();
    int tableRow = 0;
    bool earlierRows = false;
    for (const T_DIE_INFO& die : dies) {
        const int devNo = static_cast<int>(die.nDevNo), dieId = static_cast<int>(die.nDieId);
        const bool kx9 = die.nChipType == 1;
        if (t.bSkipKr34 && Contains(GetCardType(static_cast<int>(die.nSysDieIndex)), "KR34")) continue;
        zvtools_current_process_info_s info;
        std::memset(&info, 0, sizeof info);
        // For versions 1 and 2 the die's current process info is fetched; its result is ignored,
        // so a failed call leaves level 0, which turns off the match below.
        if (version != 0) {
            (void)zvtools_get_current_process_info(die.nSysDieIndex, &info);
            PROF_LOG(INFO, " current process info: ns=%llu level=%u", static_cast<unsigned long long>(info.ns),
                     info.level);
        }
        int dieRow = 0;
        for (int i = 0; i < count && records != nullptr; ++i) {
            const char* r = records + static_cast<size_t>(i) * static_cast<size_t>(size);
            const int devid = VideoField32(r, version, kVfDevId), dieid = VideoField32(r, version, kVfDieId);
            const int chnid = VideoField32(r, version, kVfChnId), coreid = VideoField32(r, version, kVfCoreId);
            // A record counts only if its module, device number and die id match the table and die
            // and its channel flag is nonzero.
            if (VideoField32(r, version, kVfModuleType) != t.nModule || devid != devNo || dieid != dieId ||
                VideoField32(r, version, kVfChnFlag) == 0)
                continue;
            // A core or channel below -1 is rejected; -1 itself is allowed.
            if (devNo < 0 || dieId < 0 || coreid < -1 || chnid < -1) {
                PROF_LOG(ERROR, " deviceid/dieid/core/channel value error %d:%d:%d:%d", devid, dieid, coreid, chnid);
                continue;
            }
            if (version != 0) {
                const uint64_t ns = U64(r, kWrapNs);
                // Records stamped with ns 0 pass; otherwise both level and ns must equal the die's
                // current process.
                if (ns != 0 && info.level != 0 && (U32(r, kWrapLevel) != info.level || ns != info.ns)) continue;
            }
            // For chip types other than 1, each later die's first row repeats the title once an
            // earlier die has printed rows.
            if (!kx9 && dieRow == 0 && earlierRows) text += title;
            dieRow += 1;
            tableRow += 1;
            // Chip type 1 numbers rows across all dies, others restart per die: two dies with 2
            // and 3 rows give 1 to 5, or 1, 2, 1, 2, 3.
            const int number = kx9 ? tableRow : dieRow;
            // Chip type 1 shows the die's device id first and the record's device id in the second
            // column; others show the record's device and die ids.
            const int dev = kx9 ? static_cast<int>(die.nDevId) : devid;
            const int dieShown = kx9 ? devid : dieid;
            // A channel of -1 shows the row number instead.
            AppendRow(text, t, r, version, number, dev, dieShown, chnid == -1 ? number : chnid, coreid);
        }
        if (dieRow != 0) earlierRows = true;
    }
    text += "\n\n\n";
}

// ---- the utilisation view -------------------------------------------------------

struct T_VIDEO_CLOCKS {
    // Defaults in MHz, kept when the frequency read fails or returns too few values.
    int vclk = 1000, dclk = 650, eclk = 850;  // MHz
};

T_VIDEO_CLOCKS ReadClocks(zvtools::CSMI* smi, int chip)
{
    T_VIDEO_CLOCKS c;
    if (smi == nullptr) return c;
    // The mask asks for every clock of the chip: 12 or 25 low bits set.
    const unsigned n = chip == 0 ? 12 : 25;
    const std::vector<unsigned long long> v = smi->GetFrequecy((1u << n) - 1, static_cast<int>(n), nullptr);
    if (v.size() < n) return c;
    // kx5: VCLK 2, ECLK 3, DCLK 4; kx9: VCLK 0, DCLK 4, ECLK 7.
    const int iv = chip == 0 ? 2 : 0, id = 4, ie = chip == 0 ? 3 : 7;
    // Hz are cut to whole MHz: 849999999 gives 849.
    c.vclk = static_cast<int>(v[static_cast<size_t>(iv)] / 1000000);
    c.dclk = static_cast<int>(v[static_cast<size_t>(id)] / 1000000);
    c.eclk = static_cast<int>(v[static_cast<size_t>(ie)] / 1000000);
    if (chip == 0)
        PROF_LOG(INFO, " kx5 VCLK=%d, DCLK=%d, ECLK=%d", c.vclk, c.dclk, c.eclk);
    else
        PROF_LOG(INFO, " kx9 VCLK=%d, DCLK=%d, ECLK=%d", c.vclk, c.dclk, c.eclk);
    return c;
}

void Measure(T_DIE_INFO* die, zvtools::CSMI* clockSmi, std::vector<zvmlDieUtilize_struct>& table)
{
    // The die's nDieIndex picks its table row; a die past the table is skipped and its row stays
    // zero.
    if (die == nullptr || die->nDieIndex >= table.size()) return;
    const T_VIDEO_CLOCKS c = ReadClocks(clockSmi, static_cast<int>(die->nChipType));
    // Clocks come from clockSmi, which for type 1 devices is the device's SMI rather than the
    // die's.
    __GetAIUtilize(die, &table[die->nDieIndex], c.vclk, c.dclk, c.eclk);
}

// Values are hundredths of a percent: 4567 prints as 45.67.
double Pct(int32_t v) { return static_cast<double>(v) / 100; }

void AppendUtilisation(std::string& text, CFirmwareData* data)
{
    if (data->DieCount() == 0) {
        PROF_LOG(ERROR, " [ERROR]: die num error<diecnt=%d>", data->DieCount());
        return;
    }
    // One zeroed row per die; type 0 devices measure each die, type 1 devices only their first
    // die.
    std::vector<zvmlDieUtilize_struct> table(static_cast<size_t>(data->DieCount()));
    std::memset(table.data(), 0, table.size() * sizeof(zvmlDieUtilize_struct));
    const auto& devs = data->DevInfoList();
    for (const auto& dev : devs) {
        if (dev->nType == 0) {
            for (T_DIE_INFO* die : dev->vecDies) Measure(die, die->pSmi, table);
        } else if (dev->nType == 1) {
            Measure(dev->pFirstDie, dev->pSmi, table);
        }
    }
    // Dies missing from the table read as eight zeros.
    const auto values = [&](const T_DIE_INFO* die) -> const int32_t* {
        static const int32_t kZero[8] = {};
        return die != nullptr && die->nDieIndex < table.size() ? table[die->nDieIndex].value : kZero;
    };
    const std::string dashes(36, '-');
    Append(text, "%sENCODE UTILIZATION%s\n", dashes.c_str(), dashes.c_str());
    Append(text, "%7s %15s\n", "DDC", "Utilization");
    for (const auto& dev : devs) {
        if (dev->nType == 0) {
            // KR34 cards are left out of the encode section only.
            if (dev->pFirstDie != nullptr &&
                Contains(GetCardType(static_cast<int>(dev->pFirstDie->nSysDieIndex)), "KR34"))
                continue;
            for (const T_DIE_INFO* die : dev->vecDies) {
                const int32_t* v = values(die);
                const int devNo = static_cast<int>(die->nDevNo), dieId = static_cast<int>(die->nDieId);
                // Encode utilisation averages values 4-7: 5000, 6000, 7000 and 8000 give 26000 *
                // 0.25 / 100 = 65.00%.
                Append(text, "%2d:%d %17.2f%%\n", devNo, dieId, (v[4] + v[5] + v[6] + v[7]) * 0.25 / 100);
                for (int i = 0; i < 4; ++i) Append(text, "%2d:%d:%d %15.2f%%\n", devNo, dieId, i, Pct(v[4 + i]));
            }
        } else if (dev->nType == 1 && dev->pFirstDie != nullptr) {
            const int32_t* v = values(dev->pFirstDie);
            const int devId = static_cast<int>(dev->nDevId);
            // baseInfo[10] and baseInfo[1] of the first die choose how type 1 rows are labelled.
            const int b10 = dev->pFirstDie->baseInfo[10], b1 = dev->pFirstDie->baseInfo[1];
            const double mean = (v[4] + v[5] + v[6] + v[7]) * 0.25 / 100;
            // For 2 or 3, each die of the device gets one row, its baseInfo[1] k filling both
            // middle columns and picking v[4 + k]; k above 3 is left out.
            if (b10 == 2 || b10 == 3) {
                Append(text, "%2d:%s %17.2f%%\n", devId, "-", mean);
                for (const T_DIE_INFO* die : dev->vecDies) {
                    const int k = die->baseInfo[1];
                    if (k <= 3) Append(text, "%2d:%d:%d %15.2f%%\n", devId, k, k, Pct(v[4 + k]));
                }
            } else if (b10 != 0) {
                Append(text, "%2d:%s %17.2f%%\n", devId, "-", mean);
                for (int i = 0; i < 4; ++i) Append(text, "%2d:%s:%d %15.2f%%\n", devId, "-", i, Pct(v[4 + i]));
            } else {
                Append(text, "%2d:%d %17.2f%%\n", devId, b1, mean);
                for (int i = 0; i < 4; ++i) Append(text, "%2d:%d:%d %15.2f%%\n", devId, b1, i, Pct(v[4 + i]));
            }
        }
    }
    text += "\n\n";
    Append(text, "%sDECODE UTILIZATION%s\n", dashes.c_str(), dashes.c_str());
    Append(text, "%7s %15s\n", "DDC", "Utilization");
    for (const auto& dev : devs) {
        if (dev->nType == 0) {
            for (const T_DIE_INFO* die : dev->vecDies) {
                const int32_t* v = values(die);
                const int devNo = static_cast<int>(die->nDevNo), dieId = static_cast<int>(die->nDieId);
                // Type 0 decode averages values 0-2; type 1 below uses only values 0 and 1.
                Append(text, "%2d:%d %17.2f%%\n", devNo, dieId, static_cast<double>(v[0] + v[1] + v[2]) / 3 / 100);
                for (int i = 0; i < 3; ++i) Append(text, "%2d:%d:%d %15.2f%%\n", devNo, dieId, i, Pct(v[i]));
            }
        } else if (dev->nType == 1 && dev->pFirstDie != nullptr) {
            const int32_t* v = values(dev->pFirstDie);
            const int devId = static_cast<int>(dev->nDevId);
            const double mean = (v[0] + v[1]) * 0.5 / 100;
            if (dev->pFirstDie->baseInfo[10] != 0) {
                Append(text, "%2d:%s %17.2f%%\n", devId, "-", mean);
                for (int i = 0; i < 2; ++i) Append(text, "%2d:%s:%d %15.2f%%\n", devId, "-", i, Pct(v[i]));
            } else {
                const int b1 = dev->pFirstDie->baseInfo[1];
                Append(text, "%2d:%d %17.2f%%\n", devId, b1, mean);
                for (int i = 0; i < 2; ++i) Append(text, "%2d:%d:%d %15.2f%%\n", devId, b1, i, Pct(v[i]));
            }
        }
    }
    text += "\n\n";
}

// The data model's statistics buffer serves one screen at a time.
std::mutex& VideoBufferMutex()
{
    // Built on first use; both video entries of the data model take it, so one screen at a time
    // uses m_pShareMem.
    static std::mutex m;
    return m;
}

}  // namespace

int VideoV1Offset(int v2Offset)
{
    // Offsets 0-131 map to themselves, 200 maps to 200 - 172 + 132 = 160, and 150 or 600 give -1.
    for (const T_BLOCK& b : kV1Blocks)
        if (v2Offset >= b.nV2First && v2Offset <= b.nV2Last) return v2Offset - b.nV2First + b.nV1First;
    return -1;
}

int32_t VideoField32(const void* record, int version, int v2Offset)
{
    // Version 0 records keep the version 1 layout, so their offsets are mapped; versions 1 and 2
    // were widened to the version 2 layout by ParseVideoArea.
    const int at = version == 0 ? VideoV1Offset(v2Offset) : v2Offset;
    // An unmapped field or one past the sorted size reads as 0, which cannot be told from a stored
    // 0.
    if (record == nullptr || at < 0 || at + 4 > VideoSortedSize(version)) return 0;
    return static_cast<int32_t>(U32(record, at));
}

int ParseVideoArea(char* buf, int len, size_t capacity, int* version)
{
    // Rewrites buf in place: headers dropped, the rest widened to the sorted layout, stamped with
    // the last header's level, vpid and ns and ordered by channel id; returns their count, -1 when
    // they would not fit, 0 on bad input or an exception.
    try {
        if (buf == nullptr || len <= 0 || capacity == 0) {
            PROF_LOG(ERROR, " Invalid input parameter. ");
            return 0;
        }
        // Only the first min(len, capacity) bytes are read.
        const size_t bytes = std::min(static_cast<size_t>(len), capacity);
        const int v = VideoAreaVersion(buf, bytes);
        // Version 1 input records share the version 0 size; only version 2 has its own.
        const size_t inSize = v == 2 ? kVideoRecordV2 : kVideoRecordV0;
        const size_t outSize = static_cast<size_t>(VideoSortedSize(v));
        const uint32_t mark = v == 2 ? kVideoMarkV2 : kVideoMarkV1;
        // Rounded up, the short tail zero-padded: 2500 bytes of 1000-byte records make 3 records,
        // the last with 500 data bytes.
        const size_t records = (bytes + inSize - 1) / inSize;
        // One record at a time, a trailing partial one padded with zeros.
        std::vector<char> one(inSize);
        const auto recordAt = [&](size_t i) {
            const size_t at = i * inSize;
            const size_t n = std::min(inSize, bytes - at);
            std::memcpy(one.data(), buf + at, n);
            std::memset(one.data() + n, 0, inSize - n);
            return one.data();
        };
        const auto isHeader = [&](const char* r) {
            // Version 0 areas never have headers.
            return v != 0 && U32(r, 12) == mark && U32(r, 16) == mark;
        };
        size_t count = 0;
        // The first pass only counts content records, so the size is checked before anything is
        // staged.
        for (size_t i = 0; i < records; ++i)
            if (!isHeader(recordAt(i))) count += 1;
        // The sorted records go back into buf, so they must fit both the area size and the
        // caller's capacity.
        if (count * outSize > static_cast<size_t>(kVideoAreaBytes) || count * outSize > capacity) {
            std::printf("data size exceed max length(usize=%d, count=%d, maxLen=%d)\n", static_cast<int>(outSize),
                        static_cast<int>(count), kVideoAreaBytes);
            return -1;
        }
        std::vector<char> staged(count * outSize);
        std::vector<std::pair<int32_t, uint32_t>> order;
        order.reserve(count);
        // Header values carry forward to every content record after them until the next header;
        // records before any header get zeros.
        uint32_t level = 0, vpid = 0;
        uint64_t ns = 0;
        const char* tag = v == 2 ? "v2" : "v1";
        for (size_t i = 0; i < records; ++i) {
            const char* r = recordAt(i);
            if (isHeader(r)) {
                level = U32(r, kHeadLevel);
                vpid = U32(r, kHeadVpid);
                ns = U64(r, kHeadNs);
                PROF_LOG(INFO, " [%s]id=%3d (header) level=%u, vpid=%u, ns=%llu", tag, static_cast<int>(i), level, vpid,
                         static_cast<unsigned long long>(ns));
                continue;
            }
            // staged starts zeroed, so a version 1 record's gaps between blocks stay 0 in the
            // version 2 layout.
            char* out = staged.data() + order.size() * outSize;
            if (v == 0) {
                // Version 0 records are copied unchanged and keep the version 1 layout that
                // VideoField32 maps.
                std::memcpy(out, r, kVideoRecordV0);
                PROF_LOG(INFO, " [v0]id=%3d (content) devid=%d, dieid=%d, coreid=%d, chnid=%d, chnFlag=%d",
                         static_cast<int>(i), VideoField32(out, 0, kVfDevId), VideoField32(out, 0, kVfDieId),
                         VideoField32(out, 0, kVfCoreId), VideoField32(out, 0, kVfChnId),
                         VideoField32(out, 0, kVfChnFlag));
            } else {
                if (v == 2) {
                    std::memcpy(out, r, kVideoRecordV2);
                } else {
                    for (const T_BLOCK& b : kV1Blocks)
                        std::memcpy(out + b.nV2First, r + b.nV1First, static_cast<size_t>(b.nV2Last - b.nV2First + 1));
                }
                // AppendTable compares these stamps with each die's current process.
                Put32(out, kWrapLevel, level);
                Put32(out, kWrapVpid, vpid);
                Put64(out, kWrapNs, ns);
                if (zvtools::LogEnabled(zvtools::INFO)) {
                    const char* from = v == 2 ? out : r;
                    const int fv = v == 2 ? 2 : 0;  // version 1 fields sit at the version 0 offsets
                    const char* content =
                        " [%s]id=%3d (content) level=%u, vpid=%u, ns=%llu, devid=%d, dieid=%d, coreid=%d, chnid=%d, "
                        "chnFlag=%d, eModuleType=%d, encBasicHeight=%d, encBasicWidth=%d, encBasicFrameRate=%d";
                    const auto trace = [&](const char* t, const char* rec, int ver) {
                        PROF_LOG(INFO, content, t, static_cast<int>(i), level, vpid,
                                 static_cast<unsigned long long>(ns), VideoField32(rec, ver, kVfDevId),
                                 VideoField32(rec, ver, kVfDieId), VideoField32(rec, ver, kVfCoreId),
                                 VideoField32(rec, ver, kVfChnId), VideoField32(rec, ver, kVfChnFlag),
                                 VideoField32(rec, ver, kVfModuleType), VideoField32(rec, ver, kVfHeight),
                                 VideoField32(rec, ver, kVfWidth), VideoField32(rec, ver, kVfFrameRate));
                    };
                    trace(tag, from, fv);
                    if (v == 1) trace("v1->v2", out, 1);
                }
            }
            // The sort key is the channel id, paired with the staging position to find the record
            // again.
            order.emplace_back(VideoField32(out, v, kVfChnId), static_cast<uint32_t>(order.size()));
        }
        // std::sort is not stable, so records with the same channel id may come out in any order
        // among themselves.
        std::sort(order.begin(), order.end(),
                  [](const std::pair<int32_t, uint32_t>& a, const std::pair<int32_t, uint32_t>& b) {
                      return a.first < b.first;
                  });
        // Only the sorted span is cleared; bytes after count * outSize keep what was read.
        std::memset(buf, 0, count * outSize);
        for (size_t k = 0; k < order.size(); ++k)
            std::memcpy(buf + k * outSize, staged.data() + static_cast<size_t>(order[k].second) * outSize, outSize);
        if (version != nullptr) *version = v;
        return static_cast<int>(count);
    } catch (const std::exception&) {
        PROF_LOG(ERROR, "%s", guard::kAbnormal);
        return 0;
    }
}

int print_line(char* line, int size, const char* format, ...)
{
    if (line == nullptr || size <= 0) return 0;
    char piece[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    // Appends after the text already in line: a piece that would not fit with its terminator is
    // dropped whole, so with size 16 and 10 characters present a 6-character piece is refused; the
    // new or unchanged length is returned.
    const size_t have = strnlen(line, static_cast<size_t>(size));
    if (n > 0) {
        const size_t add = std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1);
        if (have + add < static_cast<size_t>(size)) {
            std::memcpy(line + have, piece, add);
            line[have + add] = '\0';
            return static_cast<int>(have + add);
        }
    }
    return static_cast<int>(have);
}

std::string GetCardType(int sysDieIndex)
{
    // Upper-cases the card type of the device owning the die, so callers can match "KR34" in any
    // case; "N/A" when the die or its device is missing.
    zvtools::CDie* die = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance()->GetDiePtrByIndex(sysDieIndex);
    if (die == nullptr) return "N/A";
    const auto* dev = static_cast<const zvtools::CDevice*>(die->GetBelongPtr());
    if (dev == nullptr) return "N/A";
    const zvtools_v2_device_info_s& info = dev->GetDeviceInfo();
    // strnlen keeps the copy inside the field even without a terminator.
    std::string text(info.card_type, strnlen(info.card_type, sizeof info.card_type));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string VideoScreenText(const void* records, int count, int cmd, int version, CFirmwareData* model)
{
    // A null model means the global FirmwareData().
    CFirmwareData& data = model != nullptr ? *model : *FirmwareData();
    std::string text;
    const char* recs = static_cast<const char*>(records);
    // With no records the tables print only titles, captions and, in detail mode, the dump line.
    if (recs == nullptr) count = 0;
    if (count > 0) {
        const char* unit = cmd == 2 ? "VDEC" : cmd == 5 ? "VENC/VDEC" : "VENC";
        // The word at kVersionWord of the first sorted record prints as the minor number: 7 gives
        // zv_venc_v0.007.
        Append(text, "[%s] Version: [zv_venc_v%d.%03d ], Profiler Version: [%s], Build Time[%s, %s]\n", unit, 0,
               static_cast<int32_t>(U32(recs, kVersionWord)), kVideoProfilerVersion, __DATE__, __TIME__);
        text += "\n";
    }
    // 0 basic, 2 decode, 3 RC, 4 all four tables, 5 utilisation, anything else encode stats.
    switch (cmd) {
        case 0:
            AppendTable(text, data, kBasicTable, recs, count, version);
            break;
        case 2:
            AppendTable(text, data, kVdecTable, recs, count, version);
            break;
        case 3:
            AppendTable(text, data, kRcTable, recs, count, version);
            break;
        case 4:
            AppendTable(text, data, kBasicTable, recs, count, version);
            AppendTable(text, data, kVencTable, recs, count, version);
            AppendTable(text, data, kVdecTable, recs, count, version);
            AppendTable(text, data, kRcTable, recs, count, version);
            break;
        case 5:
            AppendUtilisation(text, &data);
            break;
        default:
            AppendTable(text, data, kVencTable, recs, count, version);
            break;
    }
    return text;
}

namespace {
void PrintTable(const T_VIDEO_TABLE& t, void* records, int count, int version)
{
    std::string text;
    // A null records pointer forces count 0.
    AppendTable(text, *FirmwareData(), t, static_cast<const char*>(records), records == nullptr ? 0 : count, version);
    std::fputs(text.c_str(), stdout);
}
}  // namespace

void print_profile(void* records, int count, int cmd, int version)
{
    std::fputs(VideoScreenText(records, count, cmd, version).c_str(), stdout);
}
// Each prints a single table through the global data model.
void print_basic_param(void* records, int count, int version) { PrintTable(kBasicTable, records, count, version); }
void print_venc_stats(void* records, int count, int version) { PrintTable(kVencTable, records, count, version); }
void print_vdec_stats(void* records, int count, int version) { PrintTable(kVdecTable, records, count, version); }
void print_rc_param(void* records, int count, int version) { PrintTable(kRcTable, records, count, version); }

int get_profile_data(void* records, int count, int cmd, char* out, int outLength, int version)
{
    return VideoLoadEntries(*FirmwareData(), records, count, cmd, out, outLength, version);
}

int VideoLoadEntries(CFirmwareData& data, const void* records, int count, int cmd, char* out, int outLength,
                     int version)
{
    // Only cmd 5 fills out: it is zeroed, then receives 16-byte entries {devNo, dieId, core,
    // load}, four per die in DieList order.
    if (cmd != 5 || out == nullptr || outLength <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(outLength));
    const char* recs = static_cast<const char*>(records);
    const size_t size = static_cast<size_t>(VideoSortedSize(version));
    size_t at = 0;
    for (const T_DIE_INFO* die : data.DieList()) {
        const int devNo = static_cast<int>(die->nDevNo), dieId = static_cast<int>(die->nDieId);
        int32_t word = 0;
        // Bits 16-23 of the device's bbox word equal to 3 select the halved divisor, which doubles
        // the load for the same sum.
        const bool narrow = zvsmiGetBboxInfo(devNo, &word) >= 0 && ((static_cast<uint32_t>(word) >> 16) & 0xFF) == 3;
        for (int core = 0; core < 4; ++core) {
            unsigned __int128 sum = 0;
            for (int i = 0; i < count && recs != nullptr; ++i) {
                const char* r = recs + static_cast<size_t>(i) * size;
                // Only encoder records (module 0) of this die and core with a nonzero channel flag
                // count.
                if (VideoField32(r, version, kVfModuleType) != 0 || VideoField32(r, version, kVfDevId) != devNo ||
                    VideoField32(r, version, kVfDieId) != dieId || VideoField32(r, version, kVfCoreId) != core ||
                    VideoField32(r, version, kVfChnFlag) == 0)
                    continue;
                const int32_t h = VideoField32(r, version, kVfHeight), w = VideoField32(r, version, kVfWidth);
                const int32_t fr = VideoField32(r, version, kVfFrameRate);
                const int32_t l1 = VideoField32(r, version, kVfLoad1), l2 = VideoField32(r, version, kVfLoad2);
                PROF_LOG(WARN, "%d:%d:%d  %d  %d  %d  %d  %d ", devNo, dieId, VideoField32(r, version, kVfChnId), h, w,
                         fr, l1, l2);
                // Negative words count as nothing.
                const auto u = [](int32_t x) {
                    return static_cast<unsigned __int128>(x > 0 ? x : 0);
                };
                // The five factors multiply in 128 bits.
                sum += u(fr) * u(l1) * u(w) * u(h) * u(l2);
            }
            // A sum of 500,000,000,000 gives 50,000,000,000,000 / 1,244,160,000,000 = 40, or 80
            // with the narrow divisor.
            const unsigned __int128 div = narrow ? 622080000000ull : 1244160000000ull;
            unsigned __int128 load = sum * 100 / div;
            // 100 passes unchanged; anything from 101 up is logged and capped at 100.
            if (load >= 101) {
                PROF_LOG(WARN, "utilize = %d more than 100",
                         static_cast<int>(std::min<unsigned __int128>(load, 0x7FFFFFFF)));
                load = 100;
            }
            // Stops once out cannot take another 16-byte entry, keeping entries written so far;
            // the result is 0 either way.
            if (at + 16 > static_cast<size_t>(outLength)) return 0;
            const uint32_t entry[4] = {static_cast<uint32_t>(devNo), static_cast<uint32_t>(dieId),
                                       static_cast<uint32_t>(core), static_cast<uint32_t>(load)};
            std::memcpy(out + at, entry, sizeof entry);
            at += sizeof entry;
        }
    }
    return 0;
}

// ---- the data model's entries -------------------------------------------------------

int CFirmwareData::sortEncodeBusiStatisBuf(char* buf, int len, int* version)
{
    // Records too large for the area (-1) report 0, with buf not rewritten.
    const int n = ParseVideoArea(buf, len, kVideoAreaBytes, version);
    return n < 0 ? 0 : n;
}

int CFirmwareData::PrintfConsoleVideoMonitor()
{
    return Guarded(guard::kAbnormal, 0, [&]() -> int {
        // The buffer mutex is held across read, parse and print, since parsing rewrites
        // m_pShareMem in place.
        std::lock_guard<std::mutex> lock(VideoBufferMutex());
        const int cmd = static_cast<int>(Settings().m_nVideoOpt);
        char* buf = static_cast<char*>(m_pShareMem.get());
        if (buf == nullptr) return 0;
        const int len = zvtools_read_device_sharedmem_once(buf, kVideoAreaBytes, 0);
        if (len > 0) {
            PROF_LOG(INFO, " get video data success.(nReadLen=%d)", len);
            int version = 0;
            const int count = ParseVideoArea(buf, len, kVideoAreaBytes, &version);
            // Records too large for the area: the buffer is cleared, the run marked failed and -1
            // returned.
            if (count < 0) {
                std::memset(buf, 0, static_cast<size_t>(len));
                Run().FailRun();
                return -1;
            }
            std::string text;
            if (count > 0) {
                Append(text, "Videocmd = %d\n", cmd);
                text += VideoScreenText(buf, count, cmd, version, this);
            } else {
                // An area with no content records prints the screen as if nothing was read.
                text = VideoScreenText(nullptr, 0, cmd, 0, this);
            }
            // Clearing after use leaves the buffer zeroed for the next read.
            std::memset(buf, 0, static_cast<size_t>(len));
            std::fputs(text.c_str(), stdout);
        } else {
            PROF_LOG(INFO, " get no video data.(nReadLen=%d)", len);
            std::fputs(VideoScreenText(nullptr, 0, cmd, 0, this).c_str(), stdout);
        }
        return 0;
    });
}

int CFirmwareData::GetVideoMonitorData(int cmd, char* out, int length)
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        // Same read and parse as the console entry, but the result fills out through
        // VideoLoadEntries.
        std::lock_guard<std::mutex> lock(VideoBufferMutex());
        char* buf = static_cast<char*>(m_pShareMem.get());
        if (buf == nullptr) return -1;
        const int len = zvtools_read_device_sharedmem_once(buf, kVideoAreaBytes, 0);
        int version = 0;
        const int count = len > 0 ? ParseVideoArea(buf, len, kVideoAreaBytes, &version) : 0;
        if (count < 0) {
            std::memset(buf, 0, static_cast<size_t>(len));
            return -1;
        }
        if (count > 0) {
            // Commands other than 5 write nothing into out, since VideoLoadEntries serves cmd 5
            // only.
            VideoLoadEntries(*this, buf, count, cmd, out, length, version);
        } else if (cmd == 5) {
            // With no records, cmd 5 still writes zero-load entries for every die and core.
            VideoLoadEntries(*this, nullptr, 0, 5, out, length, 0);
        } else {
            std::printf("no find video statis data\n");
        }
        // Cleared only when something was read.
        if (len > 0) std::memset(buf, 0, static_cast<size_t>(len));
        return 0;
    });
}
