// The batch-planning allocator.
#include "neur_alloc.h"

#include <cstdlib>
#include <cstring>

#include "rt_align.h"
#include "rt_chunk_list.h"
#include "rt_log.h"

namespace {

using Chunk = neur_alloc_chunk;
using rt_chunks::EndOf;
using rt_chunks::InUse;
using rt_chunks::SizeOf;

const char kAllocName[] = "_neur_alloc_boundary";
const char kFreeName[] = "neur_free";

// Runs only in memory-check mode and once the chunk list exists. A null c counts as a failure, so
// the whole chunk list is printed after every failed allocation and after a free of an unknown
// address. It is also printed when rt_chunks::Consistent rejects c against [aligned_base,
// aligned_base + usable_size).
void CheckChunk(neur_alloc_head* h, const Chunk* c)
{
    if (h->check != 1 || rt_dlist_empty(&h->chunks)) {
        return;
    }
    // The range end is summed in 64 bits, so a range that reaches the top of the 32-bit space does
    // not wrap.
    if (c == nullptr ||
        !rt_chunks::Consistent(&h->chunks, c, h->aligned_base, uint64_t{h->aligned_base} + h->usable_size)) {
        rt_chunks::Print<Chunk>(&h->chunks, "_print_chunk_neur_and_size", "start print_chunk_neur_and_size .",
                                "neur_alloc_chunk data: 0x%zx, size: 0x%zx, data + size addr: 0x%zx, inuse:%zu",
                                "end print_chunk_neur_and_size. ");
    }
}

// The start of the block in chunk [s, e) for the request, or -1 when the
// chunk does not accept it.
int64_t PlaceIn(uint64_t s, uint64_t e, uint64_t r, uint64_t boundary, uint64_t start_alignment)
{
    // With no constraint the block starts at the chunk start, because Place has already checked
    // that the chunk holds r bytes.
    if (boundary == 0 && start_alignment == 0) {
        return static_cast<int64_t>(s);
    }
    if (boundary == 0) {
        // Example: s = 0x100, start_alignment = 0x800 and r = 0x100 give p = 0x800, which is
        // accepted only if the chunk reaches 0x900.
        uint64_t p = rt_round_up(s, start_alignment);
        return p + r <= e ? static_cast<int64_t>(p) : -1;
    }
    if (start_alignment == 0) {
        // The chunk start is kept when rt_within_boundary accepts [s, s + r); otherwise the block
        // moves up to the next multiple of boundary. Example: s = 0xF00, r = 0x200, boundary =
        // 0x1000 is placed at 0x1000, while s = 0x800, r = 0x400 stays at 0x800.
        if (rt_within_boundary(s, r, boundary)) {
            return static_cast<int64_t>(s);
        }
        uint64_t t = rt_round_up(s, boundary);
        return t + r <= e ? static_cast<int64_t>(t) : -1;
    }
    // Each start_alignment multiple from s upward is tried until one passes the boundary test or
    // the block would run past e. Example: s = 0x900, step 0x400, r = 0x600, boundary 0x1000
    // rejects 0xC00 (it would run to 0x1200) and returns 0x1000.
    for (uint64_t p = rt_round_up(s, start_alignment); p + r <= e; p += start_alignment) {
        if (rt_within_boundary(p, r, boundary)) {
            return static_cast<int64_t>(p);
        }
    }
    return -1;
}

// The range's single chunk, made at the first allocation. False on failure.
bool FirstChunk(neur_alloc_head* h)
{
    const uint64_t aligned_base = rt_round_up(h->base, h->alignment);
    const uint64_t end = rt_range_end(h->base, h->size, h->alignment);
    // The range must leave more than one alignment unit after aligned_base. Otherwise nothing is
    // built and the chunk list stays empty, so the next allocation tries again.
    if (end <= aligned_base + h->alignment) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "neur allocator total memory too small");
        return false;
    }
    Chunk* c = rt_chunks::New<Chunk>(aligned_base, end - aligned_base);
    if (c == nullptr) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "neur allocator malloc failed");
        return false;
    }
    h->aligned_base = static_cast<uint32_t>(aligned_base);
    h->usable_size = static_cast<uint32_t>(end - aligned_base);
    // chunks holds every record, free or used, in address order. free_list links only free
    // records, through their own free field, in ascending size.
    rt_dlist_insert_before(&h->chunks, &c->list);
    rt_chunks::InsertBySize(&h->free_list, c);
    // top, free_bytes and total_bytes count from base and over the whole size, not from
    // aligned_base or over usable_size.
    h->top = h->base;
    h->free_bytes = h->total_bytes = h->size;
    return true;
}

// Carves [p, p + length) out of the free chunk c: a head [s, p) and a tail
// become free chunks of their own. The records are made first, so that a
// failure leaves the lists as they were. The block keeps c's record.
bool Carve(neur_alloc_head* h, Chunk* c, uint64_t p, uint64_t length)
{
    const uint64_t s = c->addr, e = EndOf(c);
    // A head or tail record is made only when that piece would not be empty.
    Chunk* head = p > s ? rt_chunks::New<Chunk>(s, p - s) : nullptr;
    Chunk* tail = p + length < e ? rt_chunks::New<Chunk>(p + length, e - p - length) : nullptr;
    // Nothing has been linked yet, so dropping the new records leaves c and both lists untouched.
    if ((p > s && head == nullptr) || (p + length < e && tail == nullptr)) {
        std::free(head);
        std::free(tail);
        RT_LOG(kAllocName, RT_LOG_ERROR, "neur allocator malloc failed");
        return false;
    }
    rt_dlist_unlink(&c->free);
    c->addr = static_cast<uint32_t>(p);
    // Bit 0 of size_inuse is the in-use flag that InUse reads and NeurFree clears; the rest holds
    // length.
    c->size_inuse = static_cast<uint32_t>(length) | 1u;
    if (head != nullptr) {
        // The head goes before c and the tail after it, keeping the address list in order; both
        // join the free list at their own size.
        rt_dlist_insert_before(&c->list, &head->list);
        rt_chunks::InsertBySize(&h->free_list, head);
    }
    if (tail != nullptr) {
        rt_dlist_insert_after(&c->list, &tail->list);
        rt_chunks::InsertBySize(&h->free_list, tail);
    }
    return true;
}

// Best fit from the smallest free chunk; NULL when no chunk accepts.
Chunk* Place(neur_alloc_head* h, uint64_t r, uint32_t boundary, uint32_t start_alignment)
{
    // free_list ascends by size, so the first chunk that is big enough and that PlaceIn accepts is
    // the smallest such chunk. A smaller chunk whose layout fails the constraints is passed over
    // for a larger one.
    for (rt_dlink* l = h->free_list.next; l != &h->free_list; l = l->next) {
        Chunk* c = rt_chunks::FromFree<Chunk>(l);
        if (SizeOf(c) < r) {
            continue;
        }
        const int64_t at = PlaceIn(c->addr, EndOf(c), r, boundary, start_alignment);
        if (at < 0) {
            continue;
        }
        const uint64_t p = static_cast<uint64_t>(at);
        const uint64_t rest = EndOf(c) - p;
        // A tail shorter than one alignment unit is not split off; the block takes the whole rest.
        // With alignment 0x100, r = 0x200 from a 0x300 hole leaves a 0x100 free tail, and a later
        // 0x100 request then takes that tail whole.
        const uint64_t length = rest >= r + h->alignment ? r : rest;
        // The caller subtracts length from free_bytes, so a shortfall fails the allocation instead
        // of letting the counter wrap.
        if (h->free_bytes < length) {
            RT_LOG(kAllocName, RT_LOG_ERROR, "neur allocator free_size calculation mistake");
            return nullptr;
        }
        return Carve(h, c, p, length) ? c : nullptr;
    }
    // When nothing fits, the free list and its total are logged in KiB, rounded down; a 0x900
    // request logs malloc size 0x2.
    if (!rt_dlist_empty(&h->free_list)) {
        size_t total = rt_chunks::LogFreeList<Chunk>(
            &h->free_list, kAllocName, "[-----------------  neur_allocator full free list  -----------------]");
        RT_LOG(kAllocName, RT_LOG_INFO, "[---] total free size[0x%zx KBytes], malloc size[0x%zx KBytes]", total / 1024,
               static_cast<size_t>(r / 1024));
    }
    return nullptr;
}

uint32_t AllocBoundary(neur_alloc_head* h, uint32_t size, uint32_t boundary, uint32_t start_alignment)
{
    // The bound is compared with the size before rounding, and before the size-0 check.
    if (boundary != 0 && boundary < size) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "_neur_alloc_boundary allocate size > bound");
        return NEUR_ALLOC_FAILED;
    }
    if (size == 0) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "_neur_alloc_boundary allocate size is 0");
        return NEUR_ALLOC_FAILED;
    }
    // A lock failure returns NEUR_ALLOC_FAILED and logs nothing.
    if (rt_mutex_lock(h->mutex) != 0) {
        return NEUR_ALLOC_FAILED;
    }
    Chunk* block = nullptr;
    // The first chunk is built lazily, on the first allocation after init or reset. If building it
    // fails, block stays null.
    if (!rt_dlist_empty(&h->chunks) || FirstChunk(h)) {
        // Requests round up to the allocator alignment, so 0x180 becomes 0x200 with alignment
        // 0x100.
        block = Place(h, rt_round_up(size, h->alignment), boundary, start_alignment);
    }
    if (block != nullptr) {
        // free_bytes loses the carved length, which may exceed the rounded request; NeurFree gives
        // back the same SizeOf.
        h->free_bytes -= SizeOf(block);
        // top is a high-water mark of block ends. Frees never lower it; only NeurReset does.
        if (EndOf(block) > h->top) {
            h->top = static_cast<uint32_t>(EndOf(block));
        }
    }
    // Runs before unlocking. With a null block in check mode, this is the dump that follows a
    // failed allocation.
    CheckChunk(h, block);
    const uint32_t addr = block != nullptr ? block->addr : NEUR_ALLOC_FAILED;
    rt_mutex_unlock(h->mutex);
    return addr;
}

// NeurAllocBoundAligned takes start_alignment before boundary, while AllocBoundary takes them the
// other way round.
uint32_t NeurAlloc(neur_alloc_head* h, uint32_t size) { return AllocBoundary(h, size, 0, 0); }
uint32_t NeurAllocBound(neur_alloc_head* h, uint32_t size, uint32_t boundary)
{
    return AllocBoundary(h, size, boundary, 0);
}
uint32_t NeurAllocBoundAligned(neur_alloc_head* h, uint32_t size, uint32_t start_alignment, uint32_t boundary)
{
    return AllocBoundary(h, size, boundary, start_alignment);
}

// The lookup result is not used, and the return value is 0 in every case.
int NeurFind(neur_alloc_head* h, uint32_t addr)
{
    if (rt_mutex_lock(h->mutex) == 0) {
        (void)rt_chunks::FindByAddr<Chunk>(&h->chunks, addr);
        rt_mutex_unlock(h->mutex);
    }
    return 0;
}

int NeurFree(neur_alloc_head* h, uint32_t addr)
{
    if (rt_mutex_lock(h->mutex) != 0) {
        return 0;
    }
    // Only a chunk's exact start address is found. An address inside a block, or one whose chunk
    // was merged into a neighbour, is reported as unknown.
    Chunk* c = rt_chunks::FindByAddr<Chunk>(&h->chunks, addr);
    if (c == nullptr) {
        RT_LOG(kFreeName, RT_LOG_WARN, "neur allocator can not find chunk by addr");
    } else if (!InUse(c)) {
        RT_LOG(kFreeName, RT_LOG_WARN, "neur allocator double free chunk %p", static_cast<void*>(c));
    } else {
        // The flag is cleared even when the counter check below fails, so the chunk is still
        // merged and freed.
        c->size_inuse &= ~1u;
        // The sum is done in 64 bits, and free_bytes is never raised above the range size.
        if (uint64_t{h->free_bytes} + SizeOf(c) > h->size) {
            RT_LOG(kFreeName, RT_LOG_ERROR, "neur allocator free_size calculation mistake");
        } else {
            h->free_bytes += SizeOf(c);
        }
        // The predicate accepts every pair, so the chunk joins any free neighbour on either side.
        // The surviving record is the one put back at its merged size. Example: freeing 0x100
        // blocks at 0, 0x200 and then 0x100 leaves one free 0x300 chunk at 0.
        c = rt_chunks::MergeNeighbours(&h->chunks, c, [](const Chunk*, const Chunk*) { return true; });
        rt_chunks::InsertBySize(&h->free_list, c);
    }
    CheckChunk(h, c);
    rt_mutex_unlock(h->mutex);
    return 0;
}

// The free-list links live inside the records, so the list head is reset once they are dropped.
void DropChunks(neur_alloc_head* h)
{
    rt_chunks::DropAll<Chunk>(&h->chunks);
    rt_dlist_init(&h->free_list);
}

// free_bytes is left as it is; FirstChunk sets it again when the next allocation rebuilds the
// chunk from base.
int NeurReset(neur_alloc_head* h)
{
    if (rt_mutex_lock(h->mutex) != 0) {
        return 0;
    }
    DropChunks(h);
    h->top = h->base;
    rt_mutex_unlock(h->mutex);
    return 0;
}

uint32_t NeurUsedSize(neur_alloc_head* h)
{
    rt_mutex_lock(h->mutex);  // read under the lock: planners may run on other threads
    // Example: one 0x2000 block at base 0x1000 gives top 0x3000 and a used size of 0x2000. The
    // result is 0 before the first allocation.
    const uint32_t used = h->top > h->base ? h->top - h->base : 0;
    rt_mutex_unlock(h->mutex);
    return used;
}

}  // namespace

void neur_alloc_head_init(neur_alloc_head* head, uint32_t alignment)
{
    // Zeroing also clears base and size, so the caller sets them after init and before the first
    // allocation.
    std::memset(head, 0, sizeof(*head));
    // Check mode is fixed at init: any value of the variable enables it, and later changes to the
    // environment do not reach this head.
    head->check = std::getenv("ZVCC_RT_MEMORY_CHECK_EN") != nullptr ? 1 : 0;
    head->alignment = alignment;
    rt_mutex_create(&head->mutex);
    rt_dlist_init(&head->chunks);
    rt_dlist_init(&head->free_list);
    head->ops = {NeurAlloc, NeurAllocBound, NeurAllocBoundAligned, NeurFind, NeurFree, NeurReset, NeurUsedSize};
}

void neur_alloc_head_destroy(neur_alloc_head* head)
{
    // After this the head can be initialised again, as the table tests do for each case.
    DropChunks(head);
    rt_mutex_destroy(head->mutex);
    head->mutex = nullptr;
}
