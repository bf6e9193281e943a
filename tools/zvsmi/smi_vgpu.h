// Arithmetic of the virtual-GPU monitor's die video view.
#pragma once

#include <cstdint>

namespace smi {

// The per-VF spread of the die video view: J in [0, 0.5) from two outputs of
// a minimal-standard generator seeded with `seed` (0 counts as 1). The
// monitor seeds it with the current time in seconds.
double VgpuJitter(uint32_t seed);

// What VF `vf` shows for a die value (percent): 0 for 0, else
// value - jitter + vf / 25, not below 0.
double VgpuVfShare(double dieValue, double jitter, unsigned vf);

}  // namespace smi
