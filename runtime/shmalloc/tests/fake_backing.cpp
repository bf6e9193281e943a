/*
 * Implements the fake's two backing callbacks and its attach step. Alloc refuses while fail_next
 * is positive. Otherwise it bumps the next address up to the alignment, and to the next boundary
 * when the chunk would fail the boundary check, then records the chunk as live and tracks peak
 * bytes. Free drops a live chunk or counts a bad free. Both callbacks recover the fake from the
 * context pointer and hold its lock.
 */
#include "fake_backing.h"

#include "rt_align.h"

uint64_t FakeBacking::Alloc(uint64_t size, uint64_t alignment, uint64_t boundary, void* self)
{
    auto* f = static_cast<FakeBacking*>(self);
    std::lock_guard<std::mutex> g(f->lock);
    if (f->fail_next > 0) {
        f->fail_next--;
        return SHMTH_BACKING_FAILED;
    }
    uint64_t p = rt_round_up(f->next, alignment);
    if (!rt_within_boundary(p, size, boundary)) {
        p = rt_round_up(p, boundary);
    }
    // gap leaves a hole after each chunk, so consecutive DDR chunks need not be adjacent.
    f->next = p + size + f->gap;
    f->allocs++;
    f->live[p] = size;
    f->live_bytes += size;
    if (f->live_bytes > f->peak_bytes) {
        f->peak_bytes = f->live_bytes;
    }
    return p;
}

void FakeBacking::Free(uint64_t addr, void* self)
{
    auto* f = static_cast<FakeBacking*>(self);
    std::lock_guard<std::mutex> g(f->lock);
    auto it = f->live.find(addr);
    if (it == f->live.end()) {
        f->bad_frees++;
        return;
    }
    f->live_bytes -= it->second;
    f->live.erase(it);
    f->frees++;
}

int FakeBacking::Attach(shmth_allocator* a, uint64_t chunk_unit, uint32_t granularity)
{
    return shmth_allocator_init(a, Alloc, Free, this, chunk_unit, granularity);
}
