// Firmware state kept across processes: when ZVSIM_STATE names a file, every
// value a firmware setter stores (per die index and getter code) and every
// flash image a write changed (per die index and unit) is also written there,
// and a later process that has no value or image of its own reads it back.
#pragma once

#include <cstdint>
#include <vector>

namespace zvsim {

// The values stored for the getter `code` of the die; false when there is
// no state file or it holds none.
bool StateFileLoad(uint32_t die_index, int code, std::vector<uint64_t>* values);

// Records the values of the getter `code` of the die (no-op without a file).
void StateFileStore(uint32_t die_index, int code, const std::vector<uint64_t>& values);

// The flash image of the unit as a write left it; false when there is no
// state file or no write was recorded.
bool StateFileLoadFlash(uint32_t die_index, uint32_t unit, std::vector<uint8_t>* image);

// Records the whole flash image of the unit (no-op without a file).
void StateFileStoreFlash(uint32_t die_index, uint32_t unit, const std::vector<uint8_t>& image);

}  // namespace zvsim
