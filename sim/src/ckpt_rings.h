// The checkpoint rings of a die as the firmware fills them: the CMCU ring
// (core 28, 220-byte records, the die's "cmcu_ring" member) and the areas of
// VDSP cores 24 to 27 (80-byte sections, "vdsp_rings"). Each is fed by a
// script of records that appear after a given read of the ring pointer table
// by that core's reader, by a generator of N records per read, or at a rate
// of records per second. Records are written into card memory at the ring's
// write offset; the core's pointer-table entry (lap counter, write offset)
// follows.
//
// A table read counts for the core whose producer made it: the first thread
// that reads the table after a core is switched on becomes that core's reader
// until the core is switched off (the profiler starts its collectors one at
// a time). Reads of any other thread count for every core without a reader.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "die_extra.h"
#include "host.h"

namespace zvsim {

// Answers one read of the die's ring pointer table into `out` (`size` bytes
// from the table's address), then lets the firmware add what follows this
// read. The core whose reader made the read, or -1 when it counted for every
// core without a reader.
int CheckpointTableRead(const DieSpec& die, DieExtra& extra, void* out, uint32_t size);

// A switch of a core's checkpoints (kind 1 on, kind 0 off) by this thread.
void CheckpointSwitched(DieExtra& extra, unsigned core, bool on);

// A number of a description given as a JSON number or as text ("0x70").
inline uint64_t DescNum(const Json& obj, const char* key, uint64_t dflt)
{
    auto it = obj.find(key);
    if (it == obj.end()) return dflt;
    if (it->is_number_unsigned() || it->is_number_integer()) return it->get<uint64_t>();
    if (it->is_string()) return std::strtoull(it->get<std::string>().c_str(), nullptr, 0);
    return dflt;
}

// The monotonic clock in nanoseconds.
uint64_t SteadyNs();

}  // namespace zvsim
