// Records of the firmware command catalogue of zvtools::CSMI: ECC lists,
// BAR status, CSRAM snapshots, the ring-buffer area and the heartbeat words,
// and the pure computations the catalogue applies to replies (power
// adjustment, heartbeat stall mask, encoder utilisation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zvtools_flavour.h"
#include "zvtools_runtime_info.h"

struct zvtools_card_and_cpu_topo_s;
struct memory_info_s;

#pragma pack(push, 1)

// One ECC list entry: three words carried as the firmware gives them.
struct zvtools_ecc_entry {
    uint64_t word[3];
};
static_assert(sizeof(zvtools_ecc_entry) == 24, "ECC entry");

// CSRAM utilisation snapshots (PCIe sub-command 9), copied verbatim.
struct zvtools_csramInfo_s {
    uint32_t data[128];
};
static_assert(sizeof(zvtools_csramInfo_s) == 512, "kx5 CSRAM snapshot");
struct zvtools_kx9_csramInfo_s {
    uint32_t data[64];
};
static_assert(sizeof(zvtools_kx9_csramInfo_s) == 256, "kx9 CSRAM snapshot");

// Ring-buffer utilisation area (PCIe sub-command 27), copied verbatim.
struct TARNWICK_FIFO_HEADER {
    uint8_t data[3200];
};
static_assert(sizeof(TARNWICK_FIFO_HEADER) == 3200, "ring-buffer area");

// BAR status of a kx9 die: one record per BAR 0 to 6; word 4 is the address.
struct zvtools_kx9_bar_status_s {
    uint64_t word[26];
};
static_assert(sizeof(zvtools_kx9_bar_status_s) == 208, "kx9 BAR record");

#pragma pack(pop)

namespace zvtools {

struct ZvccProcInfo_s;
struct ZvccModelInfo_s;

namespace catalogue {

// The firmware command codes and PCIe sub-commands (zvtools_uapi.h).
using namespace fw;

// Heartbeat words per chip kind (1 = kx9).
constexpr unsigned kKx9HeartBeatWords = 17;
constexpr unsigned kKx5HeartBeatWords = 30;
// The management library's copy always asks for the 30 words.
inline unsigned HeartBeatWords(unsigned chip_kind)
{
    return chip_kind == 1 && !kIsZvml ? kKx9HeartBeatWords : kKx5HeartBeatWords;
}

// BAR status replies.
constexpr unsigned kKx5BarBytes = 480;   // six records of ten words
constexpr unsigned kKx9BarBytes = 1456;  // seven 208-byte records

// ECC list reply: count, 12 unused bytes, then the entries.
constexpr unsigned kEccReplyBytes = 0x100010;
constexpr unsigned kEccEntryOffset = 16;
constexpr unsigned kEccMaxEntries = (kEccReplyBytes - kEccEntryOffset) / sizeof(zvtools_ecc_entry);  // 43,690

// Returned by the reset-type operations on a function that is not the
// administrating physical function of its card.
constexpr int kNotAdminPf = -10001;

// Card models whose power readings are reported as received: the model name
// and the number of leading characters compared (case-insensitive prefix).
struct PowerModel {
    const char* name;
    size_t length;
};
inline constexpr PowerModel kPowerModels[] = {
    {"kk3b", 4}, {"kt3n", 4}, {"kr3n", 4}, {"kr3b", 4}, {"KP3888", 6}, {"HM3888", 6},
};
constexpr uint32_t kPowerOffset = 4000000;

// Lowers the first and fourth power readings by the board offset unless the
// card is one of kPowerModels or its text is empty; needs four readings.
// Readings below the offset become 0. The management library's copy knows
// only the four four-character models and lowers an empty card text too.
void AdjustPower(const std::string& card, std::vector<unsigned>& values);

// Bit i set when core i's counter is non-zero and equal in samples 0, 1 and
// 20 (no advance over three seconds nor over a minute).
int HeartbeatStallMask(const zvtools_heartbeat_count_s& counts);

// Encoder utilisation of cores 0 to 3 in hundredths of a percent, from a
// run of 452-byte video-channel records of the given device and die.
// `bytes` is the number of valid bytes in `records`.
std::vector<unsigned> EncodeUtilization(const unsigned char* records, size_t bytes, unsigned dev_id, unsigned die_id);

constexpr size_t kVideoRecordBytes = 452;
constexpr size_t kEncodeWindowBytes = 0x400000;

}  // namespace catalogue
}  // namespace zvtools
