// Snapshots taken from every selected die before a rate or a share is
// computed, and the utilisation arithmetic of the live monitors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zvtools_catalogue.h"

namespace zvtools {
class CSMI;
}

namespace smi {

// What CollectDieSamples takes from each die.
enum SampleKind : int32_t {
    kSampleAiUtilization = 0,  // CSRAM counter record: 256 bytes (kx9) or 512 bytes (kx5)
    kSamplePcieBandwidth = 2,  // two 64-bit PCIe counters (kx5 dies only)
    kSampleVfVideo = 3,        // per-VF video reply of VFs 0-7, 64 MiB
};

constexpr size_t kKx5CsramBytes = sizeof(zvtools_csramInfo_s);
constexpr size_t kKx9CsramBytes = sizeof(zvtools_kx9_csramInfo_s);
constexpr size_t kPcieSampleBytes = 16;
constexpr size_t kVfVideoSampleBytes = 67108864;

// Takes one snapshot per die into `buffer` (records packed in list order),
// then pauses `intervalMs`. Returns the bytes placed, 0 for an unknown kind
// (no pause), -1 without a buffer (no pause) or when the records would not
// fit `capacity` (nothing placed, no pause). A PCIe walk stops, without
// pausing, at the first die that is not kx5. A failed read leaves a zeroed
// record. Kind 3 returns -1 when its work buffer cannot be had or when a stop
// is requested while it copies (the 64 MiB areas are handled in slices).
int CollectDieSamples(const std::vector<zvtools::CSMI*>& dies, void* buffer, size_t capacity, int kind, int intervalMs);

// Bytes CollectDieSamples needs for `dies` and `kind`.
size_t SampleBytes(const std::vector<zvtools::CSMI*>& dies, int kind);

// Sleeps ms milliseconds, less when a stop is requested; nothing for ms <= 0.
void PauseMs(int ms);

// Difference of a free-running 32-bit counter between two snapshots: c - p,
// or 0xFFFFFFFF - p + c when the counter wrapped.
inline uint32_t CounterDiff(uint32_t previous, uint32_t current)
{
    return current >= previous ? current - previous : 0xFFFFFFFFu - previous + current;
}

// Busy shares of a kx5 die between two CSRAM snapshots. Clocks in Hz; the
// outputs keep the caller's values where nothing can be computed (a zero
// VCLK, DCLK or ECLK leaves all four). Each share is at most 1.
int ComputeKx5Utilization(const zvtools_csramInfo_s& previous, zvtools_csramInfo_s& current, uint64_t vclk,
                          uint64_t dclk, uint64_t eclk, uint64_t vdspclk, uint64_t odspclk, uint32_t odspMask,
                          double& ai, double& dec, double& enc, double& dsp);

// The same for a kx9 die: AI, two decoders and four encoders. `encMode`
// (configuration byte 10) 2 or 3 keeps encoder 0's own share in enc[0];
// otherwise enc[0] becomes the mean of the four.
int ComputeKx9Utilization(const zvtools_kx9_csramInfo_s& previous, zvtools_kx9_csramInfo_s& current, uint64_t vclk,
                          uint64_t dclk, uint64_t eclk, double& ai, double (&dec)[2], double (&enc)[4],
                          uint8_t encMode);

}  // namespace smi
