// RAS error information of a die: the parsed text records and the
// code-to-text tables. The driver's raw 32-byte event records and the batch
// read buffer are in the driver interface zvtools_uapi.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtools_uapi.h"

constexpr unsigned kRasParsedRecords = 100;

#pragma pack(push, 1)

// One parsed record; every text is NUL-terminated.
struct zvtools_ras_err_info_parse {
    char reserved[8];
    char time[64];
    char component[32];
    char subcomp[32];
    char severity[32];
    char cause[128];
    char pc[32];
    char ps[32];
    char text[256];
};
static_assert(sizeof(zvtools_ras_err_info_parse) == 616, "parsed RAS record is 616 bytes");
static_assert(offsetof(zvtools_ras_err_info_parse, time) == 8, "time at 8");
static_assert(offsetof(zvtools_ras_err_info_parse, component) == 72, "component at 72");
static_assert(offsetof(zvtools_ras_err_info_parse, subcomp) == 104, "subcomp at 104");
static_assert(offsetof(zvtools_ras_err_info_parse, severity) == 136, "severity at 136");
static_assert(offsetof(zvtools_ras_err_info_parse, cause) == 168, "cause at 168");
static_assert(offsetof(zvtools_ras_err_info_parse, pc) == 296, "pc at 296");
static_assert(offsetof(zvtools_ras_err_info_parse, ps) == 328, "ps at 328");
static_assert(offsetof(zvtools_ras_err_info_parse, text) == 360, "text at 360");

constexpr unsigned kRasCounterSlots = 10;  // components 0-8, slot 9 counts invalid ones
constexpr unsigned kRasInvalidSlot = 9;

// Output of one batch read.
struct zvtools_err_info_parse_t {
    uint8_t reserved0;
    uint8_t count;  // number of parsed records
    uint8_t reserved[7];
    zvtools_ras_err_info_parse records[kRasParsedRecords];
    uint8_t counters[kRasCounterSlots];
};
static_assert(sizeof(zvtools_err_info_parse_t) == 61619, "batch output is 61,619 bytes");
static_assert(offsetof(zvtools_err_info_parse_t, count) == 1, "count at 1");
static_assert(offsetof(zvtools_err_info_parse_t, records) == 9, "records at 9");
static_assert(offsetof(zvtools_err_info_parse_t, counters) == 61609, "counters at 61,609");

#pragma pack(pop)

namespace zvtools {

// Components of the packed word.
enum RasComponent : unsigned {
    RAS_CORE = 0,
    RAS_AI = 1,
    RAS_VIDEO = 2,
    RAS_DDR = 5,
    RAS_PCIE = 6,
    RAS_DMA = 7,
};

constexpr unsigned kRasCoreNames = 29;
extern const char* const ras_core_name[kRasCoreNames];

// Fields of the packed word at offset 4.
inline unsigned RasSeverity(const tarnwick_ras_err_info& r) { return (r.word >> 8) & 0xF; }
inline unsigned RasCause(const tarnwick_ras_err_info& r) { return (r.word >> 12) & 0xFF; }
inline unsigned RasSubcomp(const tarnwick_ras_err_info& r) { return (r.word >> 20) & 0xFF; }
inline unsigned RasComponentOf(const tarnwick_ras_err_info& r) { return (r.word >> 28) & 0xF; }

// Code-to-text tables; unknown codes give each table's default text.
const char* TransCoreCauseToStr(unsigned char code);
const char* TransAISubCompToStr(unsigned char code);
const char* TransAiCauseToStr(unsigned char code);
const char* TransVideoSubCompToStr(unsigned char code);
const char* TransVideoHandleStr(unsigned char code);
const char* TransVideoHandleStatusStr(unsigned char code);
const char* TransVideoErrReasonToStr(unsigned char code);
const char* TransDDRReasonToStr(unsigned char code);

// Record parsers. They only fill their own fields; the caller zeroes the record.
void ParseErrInfoTimestamp(unsigned seconds, zvtools_ras_err_info_parse* out);
void ParseErrSeverity(unsigned severity, zvtools_ras_err_info_parse* out);
int ParseCoreErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
int ParseAIErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
int ParseVideoErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
int ParseDdrErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
int ParsePcieErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
int ParseDmaErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);
// Dispatches one record by component; returns the component (0-8) or 9 when invalid.
int ParseErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out);

// Parses the records of a filled read buffer into `out` (count byte, entries,
// counters). The driver's count is bounded by the 100 output entries; a larger
// count is reported and only the entries that fit are parsed, so a caller that
// advances its read position by the parsed count loses no record.
// Returns 0, or -1 when the work record cannot be allocated.
int ParseErrInfoBatch(const zvtools_err_info_t* in, zvtools_err_info_parse_t* out);

}  // namespace zvtools
