// The CMCU checkpoint ring of a die as the firmware fills it. Records come
// from the die's "cmcu_ring" member: a script of records that appear after a
// given read of the ring pointer table, or a generator of N records per read.
// They are written into card memory at the ring's write offset, and the write
// offset and lap counter of pointer-table entry 28 follow.
#pragma once

#include <cstdint>

#include "die_extra.h"
#include "host.h"

namespace zvsim {

// Answers one read of the die's ring pointer table into `out` (`size` bytes
// from the table's address), then lets the firmware add what follows this read.
void CmcuRingTableRead(const DieSpec& die, DieExtra& extra, void* out, uint32_t size);

}  // namespace zvsim
