// Setter values kept across processes: when ZVSIM_STATE names a file, every
// value a firmware setter stores is also written there (per die index and
// getter code), and a getter of a later process that has no value of its own
// reads it back from there.
#pragma once

#include <cstdint>
#include <vector>

namespace zvsim {

// The values stored for the getter `code` of the die; false when there is
// no state file or it holds none.
bool StateFileLoad(uint32_t die_index, int code, std::vector<uint64_t>* values);

// Records the values of the getter `code` of the die (no-op without a file).
void StateFileStore(uint32_t die_index, int code, const std::vector<uint64_t>& values);

}  // namespace zvsim
