// A counting fake of the driver's shared-memory requests: it hands out DDR
// chunks from a bump pointer, honouring size, start alignment and boundary,
// counts requests and frees, tracks the live chunks and can be told to fail.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "shmthread_alloc.h"

struct FakeBacking {
    uint64_t next = 0x100000000ull;  // the next address handed out
    uint64_t gap = 0;                // bytes left unused after each chunk
    int fail_next = 0;               // requests still to refuse
    int allocs = 0;
    int frees = 0;
    int bad_frees = 0;  // frees of addresses not handed out
    uint64_t live_bytes = 0;
    uint64_t peak_bytes = 0;
    std::map<uint64_t, uint64_t> live;  // address -> size
    std::mutex lock;

    // Back to a fresh fake whose next chunk starts at `start`.
    void Reset(uint64_t start)
    {
        next = start;
        gap = 0;
        fail_next = allocs = frees = bad_frees = 0;
        live_bytes = peak_bytes = 0;
        live.clear();
    }

    static uint64_t Alloc(uint64_t size, uint64_t alignment, uint64_t boundary, void* self);
    static void Free(uint64_t addr, void* self);
    // Initialises an allocator over this fake.
    int Attach(shmth_allocator* a, uint64_t chunk_unit, uint32_t granularity);
};
