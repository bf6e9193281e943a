// The DLC memory allocator.
#include "dlc_alloc.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rt_align.h"
#include "rt_chunk_list.h"
#include "rt_log.h"

namespace {

using Chunk = dlc_alloc_chunk;
using rt_chunks::EndOf;
using rt_chunks::InUse;
using rt_chunks::SizeOf;

// Tags used in log lines: allocation, full free and sub free.
const char kAllocName[] = "dlc_alloc";
const char kFreeFullName[] = "_dlc_free_full";
const char kFreeSubName[] = "_dlc_free_sub";

// Runs only when the check flag is set and the chunk list exists. A NULL chunk or a failed
// consistency check prints the whole chunk list; nothing else changes.
void CheckChunk(dlc_alloc_head* h, const Chunk* c)
{
    if (h->check != 1 || rt_dlist_empty(&h->chunks)) {
        return;
    }
    if (c == nullptr ||
        !rt_chunks::Consistent(&h->chunks, c, h->aligned_base, uint64_t{h->aligned_base} + h->usable_size)) {
        rt_chunks::Print<Chunk>(&h->chunks, "_print_chunk_dlc_and_size", "start print_chunk_dlc_and_size .",
                                "dlc_alloc_chunk data: 0x%zx, size: 0x%zx, data + size addr: 0x%zx, inuse:%zu",
                                "end print_chunk_dlc_and_size. ");
    }
}

// Takes [addr, addr + r) off the front of free record c of `list`/`free_list`
// when c is at least r + alignment long (the rest stays free at its size
// position); otherwise the whole record. The taken record, marked in use, or
// NULL when the split record cannot be made (nothing changed).
Chunk* TakeFront(dlc_alloc_head* h, rt_dlink* free_list, Chunk* c, uint64_t r)
{
    Chunk* taken = c;
    // A record is split only when the rest is at least the alignment. With alignment 256, a
    // 1024-byte record asked for 512 is split, while a 600-byte one is taken whole, because 600 is
    // below 768.
    if (SizeOf(c) > r && SizeOf(c) >= r + h->alignment) {
        taken = rt_chunks::New<Chunk>(c->addr, r);
        if (taken == nullptr) {
            RT_LOG(kAllocName, RT_LOG_ERROR, "dlc allocator malloc failed");
            return nullptr;
        }
        // The front copies parent and window so that sub records of one half can still merge
        // later.
        taken->parent = c->parent;
        taken->first_window = c->first_window;
        rt_dlist_insert_before(&c->list, &taken->list);
        rt_dlist_unlink(&c->free);
        // The rest has shrunk, so it is moved to its new place in the size-ordered free list.
        c->addr += static_cast<uint32_t>(r);
        c->size_inuse = SizeOf(c) - static_cast<uint32_t>(r);
        rt_chunks::InsertBySize(free_list, c);
    } else {
        rt_dlist_unlink(&c->free);
    }
    taken->size_inuse |= 1u;
    return taken;
}

// The free lists are kept smallest first, so the first record that fits is also the smallest that
// fits.
Chunk* FirstFit(rt_dlink* free_list, uint64_t r)
{
    for (rt_dlink* l = free_list->next; l != free_list; l = l->next) {
        Chunk* c = rt_chunks::FromFree<Chunk>(l);
        if (SizeOf(c) >= r) {
            return c;
        }
    }
    return nullptr;
}

// Logs each non-empty free list with its total next to the request, both in KBytes.
void LogFreeLists(dlc_alloc_head* h, uint64_t r, uint32_t full)
{
    struct {
        rt_dlink* list;
        const char* header;
    } lists[] = {
        {&h->full_free, "[-----------------  dlc_allocator full free list  -----------------]"},
        {&h->sub_free, "[-----------------  dlc_allocator sub free list  -----------------]"},
    };
    for (const auto& l : lists) {
        if (rt_dlist_empty(l.list)) {
            continue;
        }
        size_t total = rt_chunks::LogFreeList<Chunk>(l.list, kAllocName, l.header);
        RT_LOG(kAllocName, RT_LOG_INFO, "[---] total free size[0x%zx KBytes], malloc size[0x%zx KBytes], full:%d",
               total / 1024, static_cast<size_t>(r / 1024), static_cast<int>(full));
    }
}

// A full-list allocation (the reservation of a sub allocation when sub is
// set). The chunk, or NULL.
Chunk* AllocFull(dlc_alloc_head* h, uint64_t r, uint32_t full)
{
    Chunk* c = FirstFit(&h->full_free, r);
    if (c == nullptr) {
        LogFreeLists(h, r, full);
        return nullptr;
    }
    // Only the smallest fitting chunk is tried; if it ends past the limit, the request fails
    // without looking further.
    if (c->addr + r > h->limit) {
        return nullptr;
    }
    // The length repeats TakeFront's split rule so that the free_bytes check uses exactly what
    // will be taken.
    const uint64_t length = SizeOf(c) > r && SizeOf(c) >= r + h->alignment ? r : SizeOf(c);
    if (h->free_bytes < length) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "dlc allocator free_size calculation mistake");
        return nullptr;
    }
    Chunk* a = nullptr;
    Chunk* b = nullptr;
    // The two sub records are allocated before anything is taken, so a malloc failure leaves the
    // lists as they were.
    if (!full) {
        // The pair of sub records: A (first window, in use) and B (second window, free).
        a = static_cast<Chunk*>(std::calloc(1, sizeof(Chunk)));
        b = static_cast<Chunk*>(std::calloc(1, sizeof(Chunk)));
        if (a == nullptr || b == nullptr) {
            std::free(a);
            std::free(b);
            RT_LOG(kAllocName, RT_LOG_ERROR, "dlc allocator malloc failed");
            return nullptr;
        }
    }
    Chunk* taken = TakeFront(h, &h->full_free, c, r);
    if (taken == nullptr) {
        std::free(a);
        std::free(b);
        return nullptr;
    }
    // free_bytes and top follow full-list chunks only; sub records never change them.
    h->free_bytes -= SizeOf(taken);
    if (EndOf(taken) > h->top) {
        h->top = static_cast<uint32_t>(EndOf(taken));
    }
    if (!full) {
        *a = Chunk{SizeOf(taken) | 1u, taken->addr, taken, 1, {}, {}};
        *b = Chunk{SizeOf(taken), taken->addr + (h->second_base - h->base), taken, 0, {}, {}};
        // Both records are inserted after the head, so B ends up before A; sub_chunks is in
        // insertion order, not address order.
        rt_dlist_insert_after(&h->sub_chunks, &a->list);
        rt_dlist_insert_after(&h->sub_chunks, &b->list);
        rt_chunks::InsertBySize(&h->sub_free, b);
    }
    return taken;
}

// Returns a device address or DLC_ALLOC_FAILED. A size of 0, a failed lock or no room all fail.
uint32_t DlcAlloc(dlc_alloc_head* h, uint32_t size, uint32_t full)
{
    if (size == 0) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "dlc_alloc allocate size is 0");
        return DLC_ALLOC_FAILED;
    }
    if (rt_mutex_lock(h->mutex) != 0) {
        return DLC_ALLOC_FAILED;
    }
    uint32_t addr = DLC_ALLOC_FAILED;
    // The first allocation after init or reset creates one free chunk over the whole usable range.
    // With no usable range, every allocation fails.
    if (rt_dlist_empty(&h->chunks)) {
        Chunk* first = h->usable_size != 0 ? rt_chunks::New<Chunk>(h->aligned_base, h->usable_size) : nullptr;
        if (first == nullptr) {
            RT_LOG(kAllocName, RT_LOG_ERROR,
                   h->usable_size != 0 ? "dlc allocator malloc failed" : "dlc allocator total memory too small");
            rt_mutex_unlock(h->mutex);
            return DLC_ALLOC_FAILED;
        }
        rt_dlist_insert_before(&h->chunks, &first->list);
        rt_dlist_insert_after(&h->full_free, &first->free);
    }
    // The request is rounded in 64 bits; a rounded size past 32 bits fails without touching the
    // lists.
    const uint64_t r = rt_round_up(size, h->alignment);
    // A sub request first takes from a free second-window half of an earlier reservation. Only
    // when none fits does it reserve a new full chunk.
    Chunk* sub = full ? nullptr : FirstFit(&h->sub_free, r);
    if (sub != nullptr) {
        Chunk* taken = TakeFront(h, &h->sub_free, sub, r);
        addr = taken != nullptr ? taken->addr : DLC_ALLOC_FAILED;
    } else if (r <= 0xFFFFFFFFull) {
        Chunk* taken = AllocFull(h, r, full);
        addr = taken != nullptr ? taken->addr : DLC_ALLOC_FAILED;
        // Only full allocations are checked. A NULL chunk makes CheckChunk print the list.
        if (full) {
            CheckChunk(h, taken);
        }
    }
    rt_mutex_unlock(h->mutex);
    return addr;
}

int DlcFind(dlc_alloc_head* h, uint32_t addr)
{
    if (rt_mutex_lock(h->mutex) == 0) {
        if (rt_chunks::FindByAddr<Chunk>(&h->chunks, addr) == nullptr) {
            (void)rt_chunks::FindByAddr<Chunk>(&h->sub_chunks, addr);
        }
        rt_mutex_unlock(h->mutex);
    }
    return 0;
}

// Linear scan: it is true while any sub record still names c as its reservation.
bool HoldsSubRecords(dlc_alloc_head* h, const Chunk* c)
{
    for (rt_dlink* l = h->sub_chunks.next; l != &h->sub_chunks; l = l->next) {
        if (rt_chunks::FromList<Chunk>(l)->parent == c) {
            return true;
        }
    }
    return false;
}

void FreeFull(dlc_alloc_head* h, uint32_t addr)
{
    Chunk* c = rt_chunks::FindByAddr<Chunk>(&h->chunks, addr);
    if (c == nullptr) {
        RT_LOG(kFreeFullName, RT_LOG_WARN, "dlc allocator can not find chunk by addr");
        return;
    }
    if (!InUse(c)) {
        RT_LOG(kFreeFullName, RT_LOG_WARN, "dlc allocator double free chunk %p", static_cast<void*>(c));
        return;
    }
    // A reservation of sub allocations is left in use here; FreeSub releases it once both halves
    // are free again.
    if (HoldsSubRecords(h, c)) {
        // A reservation of sub allocations goes back through its halves only.
        RT_LOG(kFreeFullName, RT_LOG_WARN, "dlc allocator chunk 0x%x holds sub allocations", addr);
        return;
    }
    c->size_inuse &= ~1u;
    // If adding the chunk would pass the head's size, the error is logged and free_bytes is left
    // as it was; the chunk is still freed.
    if (uint64_t{h->free_bytes} + SizeOf(c) > h->size) {
        RT_LOG(kFreeFullName, RT_LOG_ERROR, "dlc allocator free_size calculation mistake");
    } else {
        h->free_bytes += SizeOf(c);
    }
    // Full-list neighbours merge with any free neighbour, and the merged chunk goes back into the
    // free list by size.
    c = rt_chunks::MergeNeighbours(&h->chunks, c, [](const Chunk*, const Chunk*) { return true; });
    rt_chunks::InsertBySize(&h->full_free, c);
    CheckChunk(h, c);
}

void FreeSub(dlc_alloc_head* h, uint32_t addr)
{
    Chunk* c = rt_chunks::FindByAddr<Chunk>(&h->sub_chunks, addr);
    if (c == nullptr) {
        RT_LOG(kFreeSubName, RT_LOG_WARN, "dlc allocator can not find chunk by addr");
        return;
    }
    if (!InUse(c)) {
        RT_LOG(kFreeSubName, RT_LOG_WARN, "dlc allocator double free chunk %p", static_cast<void*>(c));
        return;
    }
    c->size_inuse &= ~1u;
    // Sub records merge only within the same reservation and the same window, so halves of
    // different reservations never join.
    c = rt_chunks::MergeNeighbours(&h->sub_chunks, c, [](const Chunk* a, const Chunk* b) {
        return a->parent == b->parent && a->first_window == b->first_window;
    });
    rt_chunks::InsertBySize(&h->sub_free, c);
    Chunk* parent = c->parent;
    // The reservation can go back only once one free record covers the whole of this half.
    if (SizeOf(c) != SizeOf(parent)) {
        return;
    }
    // The partner of a first-window half starts at the same offset in the second window; the
    // partner of a second-window half starts at the reservation's own address.
    const uint32_t partner_addr = c->first_window ? c->addr + (h->second_base - h->base) : parent->addr;
    for (rt_dlink* l = h->sub_chunks.next; l != &h->sub_chunks; l = l->next) {
        Chunk* p = rt_chunks::FromList<Chunk>(l);
        if (p != c && p->addr == partner_addr && p->parent == parent && p->first_window != c->first_window) {
            // If the other half is still in use or still split, the reservation stays.
            if (InUse(p) || SizeOf(p) != SizeOf(c)) {
                return;
            }
            // Both halves are unlinked and freed first, so that FreeFull finds no sub records and
            // releases the reservation.
            for (Chunk* half : {c, p}) {
                rt_dlist_unlink(&half->free);
                rt_dlist_unlink(&half->list);
                std::free(half);
            }
            FreeFull(h, parent->addr);
            return;
        }
    }
}

// Returns 0 in every case; if the lock fails, nothing is freed.
int DlcFree(dlc_alloc_head* h, uint32_t addr, uint32_t full)
{
    if (rt_mutex_lock(h->mutex) != 0) {
        return 0;
    }
    if (full) {
        FreeFull(h, addr);
    } else {
        FreeSub(h, addr);
    }
    rt_mutex_unlock(h->mutex);
    return 0;
}

// Sub records go first, then the full-list chunks, and both free lists are emptied.
void DropAll(dlc_alloc_head* h)
{
    rt_chunks::DropAll<Chunk>(&h->sub_chunks);
    rt_dlist_init(&h->sub_free);
    rt_chunks::DropAll<Chunk>(&h->chunks);
    rt_dlist_init(&h->full_free);
}

// The chunk list is now empty, so the next allocation recreates one free chunk. The limit is
// rebuilt from the window, which undoes any DlcLowerLimit.
int DlcReset(dlc_alloc_head* h)
{
    if (rt_mutex_lock(h->mutex) != 0) {
        return 0;
    }
    DropAll(h);
    h->free_bytes = h->total_bytes;
    h->top = h->aligned_base;
    h->limit = h->aligned_base + h->window;
    rt_mutex_unlock(h->mutex);
    return 0;
}

// The limit drops by n each call, stopping at 0: a limit of 0x8000 lowered by 0x9000 becomes 0.
// Only a reset restores it.
int DlcLowerLimit(dlc_alloc_head* h, uint32_t n)
{
    if (rt_mutex_lock(h->mutex) == 0) {
        h->limit = h->limit > n ? h->limit - n : 0;
        rt_mutex_unlock(h->mutex);
    }
    return 0;
}

// The three readers take the lock too: allocations may run on other threads.
template <uint32_t (*Read)(const dlc_alloc_head*)>
uint32_t Locked(dlc_alloc_head* h)
{
    rt_mutex_lock(h->mutex);
    const uint32_t value = Read(h);
    rt_mutex_unlock(h->mutex);
    return value;
}
// This is the high-water mark of full-list allocations above the aligned base, not the sum of what
// is in use now.
uint32_t UsedSize(const dlc_alloc_head* h) { return h->top - h->aligned_base; }
uint32_t Top(const dlc_alloc_head* h) { return h->top; }
uint32_t FreeSize(const dlc_alloc_head* h) { return h->free_bytes; }

}  // namespace

// The head is zeroed first, so any earlier lists and mutex in it are overwritten, not freed.
void dlc_alloc_head_init(dlc_alloc_head* head, uint32_t base, uint32_t second_base, uint32_t size, uint32_t alignment,
                         uint32_t split)
{
    std::memset(head, 0, sizeof(*head));
    head->check = std::getenv("ZVCC_RT_MEMORY_CHECK_EN") != nullptr ? 1 : 0;
    head->alignment = alignment;
    head->base = base;
    head->second_base = second_base;
    head->base_copy = base;
    head->size = size;
    const uint64_t aligned_base = rt_round_up(base, alignment);
    const uint64_t end = rt_range_end(base, size, alignment);
    // A range too small is only logged: the head is still set up, and usable_size decides below
    // whether anything can be allocated.
    if (end <= aligned_base + alignment) {
        RT_LOG("dlc_alloc_head_init", RT_LOG_ERROR, "dlc allocator total memory too small");
    }
    // The limit is the end of the first split bytes from base; full-list chunks must end at or
    // below it.
    const uint64_t limit = rt_range_end(base, split, alignment);
    head->aligned_base = static_cast<uint32_t>(aligned_base);
    head->top = head->aligned_base;
    head->limit = static_cast<uint32_t>(limit);
    // A range or split below the aligned base leaves nothing usable (never a
    // wrapped, huge size).
    head->window = limit > aligned_base ? static_cast<uint32_t>(limit - aligned_base) : 0;
    head->usable_size = end > aligned_base ? static_cast<uint32_t>(end - aligned_base) : 0;
    // free_bytes starts from the raw size, not from usable_size.
    head->free_bytes = head->total_bytes = size;
    rt_mutex_create(&head->mutex);
    rt_dlist_init(&head->chunks);
    rt_dlist_init(&head->full_free);
    rt_dlist_init(&head->sub_chunks);
    rt_dlist_init(&head->sub_free);
    // The three readers are wrapped so that each read takes the mutex.
    head->ops = {DlcAlloc, DlcFind, DlcFree, DlcReset, DlcLowerLimit, Locked<UsedSize>, Locked<Top>, Locked<FreeSize>};
}

// Frees all chunks and sub records and destroys the mutex; the head's storage stays with the
// owner.
void dlc_alloc_head_destroy(dlc_alloc_head* head)
{
    DropAll(head);
    rt_mutex_destroy(head->mutex);
    head->mutex = nullptr;
}
