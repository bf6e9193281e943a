// The video statistics console: the shared-memory statistics area of the
// video firmware (versions 0, 1 and 2), its parse and sort by channel, the
// four tables (basic parameters, encoder statistics, decoder statistics,
// rate-control parameters), the video utilisation view and the binary load
// entries of the library form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Record sizes: a version 0 or 1 record, a version 2 record, and a sorted
// record of a version 1 or 2 area (the version 2 content, then the level,
// vpid and namespace of the header before it).
constexpr int kVideoRecordV0 = 452;
constexpr int kVideoRecordV2 = 628;
constexpr int kVideoRecordWrap = 644;
// The largest area the console reads, and its buffer.
constexpr int kVideoAreaBytes = 67108864;
// Header marks (both words at bytes 12 and 16 of a header record).
constexpr uint32_t kVideoMarkV1 = 0x55AA55ABu;
constexpr uint32_t kVideoMarkV2 = 0x55AA55AAu;
// The profiler version the video header names.
constexpr const char* kVideoProfilerVersion = "3.1.0";

// Fields of a content record by their version 2 offset.
enum VideoField : int {
    kVfChnId = 8,
    kVfDieId = 12,
    kVfDevId = 16,
    kVfChnFlag = 24,
    kVfCoreId = 28,
    kVfModuleType = 36,
    kVfDecType = 80,
    kVfDecFrameRate = 84,
    kVfDecWidth = 112,
    kVfDecHeight = 116,
    kVfDecInputCnt = 120,
    kVfDecOutputCnt = 124,
    kVfFr = 212,
    kVfBr = 216,
    kVfAvgBr = 220,
    kVfIdr = 224,
    kVfUserIdr = 228,
    kVfInFrame = 232,
    kVfOutFrame = 236,
    kVfAvgCost = 244,
    kVfMaxCost = 248,
    kVfWidth = 336,
    kVfHeight = 340,
    kVfEncType = 360,
    kVfBitrate = 364,
    kVfFrameRate = 368,
    kVfProfile = 376,
    kVfLevel = 380,
    kVfLoad1 = 420,
    kVfLoad2 = 424,
    kVfRcMode = 500,
    kVfIMaxQp = 504,
    kVfIMinQp = 508,
    kVfPbMaxQp = 512,
    kVfPbMinQp = 516,
    kVfInitQp = 532,
    kVfBrWindow = 548,
    kVfMaxBr = 552,
    kVfTargBr = 556,
    kVfStatTime = 560,
};
// The namespace words behind a sorted wrap record.
constexpr int kWrapLevel = 628;
constexpr int kWrapVpid = 632;
constexpr int kWrapNs = 636;

// The version of an area: 2 or 1 when the words at bytes 12 and 16 both
// carry that version's header mark, else 0.
int VideoAreaVersion(const char* buf, size_t len);
// The version 1 offset of a version 2 offset (the block rule), or -1 where
// version 1 has no counterpart.
int VideoV1Offset(int v2Offset);
// A field of a sorted record: version 0 records are read in their own
// layout, the others in the version 2 layout.
int32_t VideoField32(const void* record, int version, int v2Offset);
// The size of a sorted record of the version.
inline int VideoSortedSize(int version) { return version == 0 ? kVideoRecordV0 : kVideoRecordWrap; }

// Parses the `len` bytes at `buf` (a buffer of `capacity` bytes), sorts the
// content records by channel and writes them back from byte 0 in the sorted
// layout. The number of content records; 0 for no input; -1 (after the
// refusal's message) when the sorted records would not fit 64 MiB or the
// buffer. The version goes to *version when given.
int ParseVideoArea(char* buf, int len, size_t capacity, int* version);

class CFirmwareData;

// The console's printers (standard output).
void print_profile(void* records, int count, int cmd, int version);
void print_basic_param(void* records, int count, int version);
void print_venc_stats(void* records, int count, int version);
void print_vdec_stats(void* records, int count, int version);
void print_rc_param(void* records, int count, int version);
// The same screens into a text, over the dies of `data` (null: the profiler's).
std::string VideoScreenText(const void* records, int count, int cmd, int version, CFirmwareData* data = nullptr);

// The encoder core loads of every die: four u32 per entry (card number, die
// id, core, load 0-100), one entry per encoder core; nothing is written past
// `outLength`. The records are read in the layout of `version`. 0.
int get_profile_data(void* records, int count, int cmd, char* out, int outLength, int version = 0);
int VideoLoadEntries(CFirmwareData& data, const void* records, int count, int cmd, char* out, int outLength,
                     int version);

// Appends one formatted piece (at most 1,023 characters) to `line` when the
// line stays below `size`; the line's length.
int print_line(char* line, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The upper-cased card type of the die's card; "N/A" without such a die.
std::string GetCardType(int sysDieIndex);
