// The shared-memory thread allocator.
#include "shmthread_alloc.h"

#include <cstdlib>
#include <cstring>

#include "rt_align.h"
#include "rt_log.h"

namespace {

using Chunk = shmth_alloc_chunk_c;

// Log tags: kAllocName heads allocation messages, kFreeName free messages and kPrintName the
// memory-check dump; the tests match these tags in the log lines.
const char kAllocName[] = "_shmth_alloc_boundary";
const char kFreeName[] = "shmth_free";
const char kPrintName[] = "print_ddr_chunk_addr_and_size";
constexpr uint64_t kLargestRequest = uint64_t{1} << 32;  // requests must stay below 4 GiB
// ShmthFree gives a wholly free DDR chunk back once more than this many are wholly free, so at
// most four stay cached.
constexpr uint8_t kKeptFreeDdrChunks = 4;

// One address-map item: a block's start address and its chunk record. A lookup key carries a null
// chunk, since hashing and comparing read only addr.
struct AddrItem {
    uint64_t addr;
    Chunk* chunk;
};
// The map is created with sizeof(AddrItem) as its element size.
static_assert(sizeof(AddrItem) == 16, "address map items are 16 bytes");

// SipHash-2-4 over the first eight bytes of the item, which are addr, so equal addresses hash
// alike whatever the chunk pointer.
uint64_t HashAddr(const void* item, uint64_t seed0, uint64_t seed1)
{
    return hash_siphash24(item, sizeof(uint64_t), seed0, seed1);
}
// Only equality matters to the map: 0 for equal addresses, 1 otherwise, with no ordering.
int CompareAddr(const void* a, const void* b, void*)
{
    const uint64_t x = static_cast<const AddrItem*>(a)->addr, y = static_cast<const AddrItem*>(b)->addr;
    return x == y ? 0 : 1;
}

Chunk* FromList(rt_dlink* l) { return RT_DLIST_ENTRY(l, Chunk, list); }
Chunk* FromNode(rt_rb_node* n) { return RT_RB_ENTRY(n, Chunk, node); }
shmth_ddr_chunk* DdrFromList(rt_dlink* l) { return RT_DLIST_ENTRY(l, shmth_ddr_chunk, list); }
// The low bit of size_inuse is the in-use flag and the rest is the byte size; SizeOf masks the
// flag off and InUse reads it.
uint64_t SizeOf(const Chunk* c) { return c->size_inuse & ~uint64_t{1}; }
bool InUse(const Chunk* c) { return (c->size_inuse & 1u) != 0; }
uint64_t EndOf(const Chunk* c) { return c->addr + SizeOf(c); }

// A zeroed record for [addr, addr + size) in ddr, with links cleared and the flag off, or null
// when calloc fails; callers link it themselves.
Chunk* NewChunk(uint64_t addr, uint64_t size, shmth_ddr_chunk* ddr)
{
    auto* c = static_cast<Chunk*>(std::calloc(1, sizeof(Chunk)));
    if (c != nullptr) {
        c->addr = addr;
        c->size_inuse = size;
        c->ddr = ddr;
    }
    return c;
}

// A chunk whose size is below the inserted one sends it right, otherwise
// left: a new chunk precedes older chunks of equal size.
void TreeInsert(shmth_allocator* a, Chunk* c)
{
    rt_rb_node** link = &a->size_tree.node;
    rt_rb_node* parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        link = SizeOf(FromNode(parent)) < SizeOf(c) ? &parent->right : &parent->left;
    }
    rt_rb_link_node(&c->node, parent, link);
    rt_rb_insert_color(&c->node, &a->size_tree);
}

void TreeErase(shmth_allocator* a, Chunk* c) { rt_rb_erase(&c->node, &a->size_tree); }

// The smallest free chunk of at least r bytes.
Chunk* LowerBound(shmth_allocator* a, uint64_t r)
{
    rt_rb_node* best = nullptr;
    for (rt_rb_node* n = a->size_tree.node; n != nullptr;) {
        // A fit is remembered and the search goes left for a smaller one. Equal sizes sit left of
        // older ones, so the result is the newest of the smallest fitting chunks.
        if (SizeOf(FromNode(n)) >= r) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best != nullptr ? FromNode(best) : nullptr;
}

// Where the request goes in a free chunk [s, e): the block [p, p + length).
struct Placement {
    // False when the chunk cannot hold the request under the boundary and alignment.
    bool accepted;
    uint64_t p;
    uint64_t length;
};

// Keeps length r when at least r + g bytes lie between p and e, leaving a tail of g or more to
// split off; otherwise the block runs to e. Example with g 0x1000 and r 0x2000: e - p of 0x3000
// gives 0x2000, and e - p of 0x2800 gives 0x2800.
Placement PlaceAt(uint64_t p, uint64_t e, uint64_t r, uint64_t g) { return {true, p, e - p >= r + g ? r : e - p}; }

Placement PlaceIn(const Chunk* c, uint64_t r, uint64_t g, uint64_t boundary, uint64_t alignment)
{
    const uint64_t s = c->addr, e = EndOf(c), size = SizeOf(c);
    const Placement refused{false, 0, 0};
    // Without constraints the block goes to the top, [e - r, e), and a chunk under r + g bytes is
    // taken whole. Example: a 0x2000000-byte chunk at d with r 0x2000 gives d + 0x1FFE000.
    if (boundary == 0 && alignment == 0) {
        return size >= r + g ? Placement{true, e - r, r} : Placement{true, s, size};
    }
    if (boundary == 0) {
        // The highest start rounded down to the alignment from which r bytes fit below e; refused
        // when it lies below s.
        const uint64_t p = rt_round_down(e - r, alignment);
        return p >= s ? PlaceAt(p, e, r, g) : refused;
    }
    if (alignment != 0) {
        // Tries aligned starts downward, one alignment step at a time, until one passes
        // rt_within_boundary; the p < alignment break stops p wrapping below zero.
        for (uint64_t p = rt_round_down(e - r, alignment); p >= s; p -= alignment) {
            if (rt_within_boundary(p, r, boundary)) {
                return PlaceAt(p, e, r, g);
            }
            if (p < alignment) {
                break;
            }
        }
        return refused;
    }
    // A chunk too small to split is taken whole, if its start passes the boundary check for r
    // bytes.
    if (size < r + g) {
        return rt_within_boundary(s, r, boundary) ? Placement{true, s, size} : refused;
    }
    if (rt_within_boundary(e - r, r, boundary)) {
        return {true, e - r, r};
    }
    // Otherwise the block ends at q, which is e rounded down to the boundary. Example with g
    // 0x1000: s B-0x4000, e B+0x1000 and r 0x3000 give q B and p B-0x3000. Since e - q is 0x1000,
    // not above g, the block runs to e with length 0x4000.
    const uint64_t q = rt_round_down(e, boundary);
    if (q < s + r) {
        return refused;
    }
    const uint64_t p = q - r;
    return {true, p, e - q > g ? r : e - p};
}

// Carves the block out of free chunk c (which keeps its record for the
// block); a head [s, p) and a tail become free chunks. The records are made
// first: on failure nothing has changed.
bool Carve(shmth_allocator* a, Chunk* c, const Placement& at)
{
    const uint64_t s = c->addr, e = EndOf(c);
    const uint64_t end = at.p + at.length;
    Chunk* head = at.p > s ? NewChunk(s, at.p - s, c->ddr) : nullptr;
    Chunk* tail = end < e ? NewChunk(end, e - end, c->ddr) : nullptr;
    if ((at.p > s && head == nullptr) || (end < e && tail == nullptr)) {
        std::free(head);
        std::free(tail);
        return false;
    }
    // c leaves the tree before its size changes, because the tree is ordered by size; as an in-use
    // block it stays out.
    TreeErase(a, c);
    c->addr = at.p;
    c->size_inuse = at.length | 1u;
    if (head != nullptr) {
        // The head goes before c and the tail after it, which keeps the list in address order
        // within the DDR chunk; SameDdr and Consistent rely on that order.
        rt_dlist_insert_before(&c->list, &head->list);
        TreeInsert(a, head);
    }
    if (tail != nullptr) {
        rt_dlist_insert_after(&c->list, &tail->list);
        TreeInsert(a, tail);
    }
    return true;
}

// Walks the free chunks in ascending size from the smallest that fits.
Chunk* Search(shmth_allocator* a, uint64_t r, uint64_t boundary, uint64_t alignment)
{
    for (Chunk* c = LowerBound(a, r); c != nullptr;) {
        const Placement at = PlaceIn(c, r, a->granularity, boundary, alignment);
        if (at.accepted) {
            // Measured before Carve shrinks c: a block taken from a wholly free DDR chunk lowers
            // the count of wholly free ones.
            const bool whole_ddr = SizeOf(c) == c->ddr->size;
            if (!Carve(a, c, at)) {
                // A failed record allocation ends the search with nothing changed.
                return nullptr;
            }
            if (whole_ddr) {
                if (a->free_ddr_chunks == 0) {
                    RT_LOG(kAllocName, RT_LOG_ERROR, "shmth_alloc full_chunk --");
                } else {
                    a->free_ddr_chunks--;
                }
            }
            return c;
        }
        // This chunk fits by size but not by placement, so the next in size order is tried.
        rt_rb_node* next = rt_rb_next(&c->node);
        c = next != nullptr ? FromNode(next) : nullptr;
    }
    return nullptr;
}

// A new DDR chunk through the backing allocation, as one free chunk at the
// front of the chunk list. False on failure.
bool Grow(shmth_allocator* a, uint64_t r, uint64_t alignment, uint64_t boundary)
{
    // r is rounded up to chunk_unit, e.g. r 0x2000 with a unit of 0x2000000 gives 0x2000000.
    const uint64_t size = rt_round_up(r, a->chunk_unit);
    auto* ddr = static_cast<shmth_ddr_chunk*>(std::calloc(1, sizeof(shmth_ddr_chunk)));
    // The records are made before the backing request, so a failed calloc requests nothing.
    Chunk* c = ddr != nullptr ? NewChunk(0, size, ddr) : nullptr;
    if (c == nullptr) {
        std::free(ddr);
        return false;
    }
    const uint64_t addr = a->backing_alloc(size, alignment, boundary, a->context);
    if (addr == SHMTH_BACKING_FAILED) {
        std::free(ddr);
        std::free(c);
        RT_LOG(kAllocName, RT_LOG_ERROR, "ZVCC_SHMRE_ALLOC failed");
        RT_LOG(kAllocName, RT_LOG_ERROR, "shmth_alloc no free chunk to allocate");
        return false;
    }
    // total is guarded by total_mutex and the DDR list by ddr_mutex. The chunk list, the tree and
    // free_ddr_chunks rely on a->mutex, which the caller holds.
    rt_mutex_lock(a->total_mutex);
    a->total += size;
    rt_mutex_unlock(a->total_mutex);
    ddr->size = size;
    ddr->addr = addr;
    c->addr = addr;
    rt_mutex_lock(a->ddr_mutex);
    rt_dlist_insert_after(&a->ddr_chunks, &ddr->list);
    rt_mutex_unlock(a->ddr_mutex);
    rt_dlist_insert_after(&a->chunks, &c->list);
    TreeInsert(a, c);
    // The new chunk counts as wholly free; the Search that follows takes it and lowers the count
    // again.
    a->free_ddr_chunks++;
    return true;
}

// The chunk's neighbour in the chunk list when it belongs to the same DDR chunk.
Chunk* SameDdr(shmth_allocator* a, const Chunk* c, rt_dlink* link)
{
    // The list head marks the end of the list.
    if (link == &a->chunks) {
        return nullptr;
    }
    Chunk* n = FromList(link);
    return n->ddr == c->ddr ? n : nullptr;
}

// Whether c meets its same-DDR neighbours, or the DDR chunk's edges where it has none. A null
// chunk counts as inconsistent, so failed calls lead to a dump.
bool Consistent(shmth_allocator* a, const Chunk* c)
{
    if (c == nullptr) {
        return false;
    }
    if (rt_dlist_empty(&a->chunks)) {
        return true;
    }
    const Chunk* prev = SameDdr(a, c, c->list.prev);
    const Chunk* next = SameDdr(a, c, c->list.next);
    const bool starts = prev != nullptr ? EndOf(prev) == c->addr : c->addr == c->ddr->addr;
    const bool ends = next != nullptr ? EndOf(c) == next->addr : EndOf(c) == c->ddr->addr + c->ddr->size;
    return starts && ends;
}

// Dumps every chunk only when check mode is on and c is null or out of place.
void MemoryCheck(shmth_allocator* a, const Chunk* c)
{
    if (a->check != 1 || Consistent(a, c) || rt_dlist_empty(&a->chunks)) {
        return;
    }
    RT_LOG(kPrintName, RT_LOG_ERROR, "start print_ddr_chunk_addr_and_size .");
    for (rt_dlink* l = a->chunks.next; l != &a->chunks; l = l->next) {
        const Chunk* o = FromList(l);
        RT_LOG(kPrintName, RT_LOG_ERROR,
               "shmth_alloc_chunk_c data: 0x%llx, size: 0x%llx, data + size addr: 0x%llx, inuse:%llu",
               static_cast<unsigned long long>(o->addr), static_cast<unsigned long long>(SizeOf(o)),
               static_cast<unsigned long long>(EndOf(o)), static_cast<unsigned long long>(o->size_inuse & 1u));
    }
    RT_LOG(kPrintName, RT_LOG_ERROR, "end print_ddr_chunk_addr_and_size. ");
}

// Merges a free chunk with its free neighbours of the same DDR chunk and
// puts the result into the tree. The merged chunk.
Chunk* MergeAndInsert(shmth_allocator* a, Chunk* c)
{
    // c must be out of the tree. prev absorbs c and c's record is freed, then the result absorbs
    // next. Merges stop at DDR chunk edges even where DDR chunks are adjacent in memory.
    Chunk* prev = SameDdr(a, c, c->list.prev);
    if (prev != nullptr && !InUse(prev)) {
        TreeErase(a, prev);
        prev->size_inuse = SizeOf(prev) + SizeOf(c);
        rt_dlist_unlink(&c->list);
        std::free(c);
        c = prev;
    }
    Chunk* next = SameDdr(a, c, c->list.next);
    if (next != nullptr && !InUse(next)) {
        TreeErase(a, next);
        c->size_inuse = SizeOf(c) + SizeOf(next);
        rt_dlist_unlink(&next->list);
        std::free(next);
    }
    TreeInsert(a, c);
    return c;
}

// The block's start address, or 0 when the request is refused or cannot be placed. The alignment
// is rounded up to chunk_unit: 0x1000 with a unit of 0x3000 becomes 0x3000.
uint64_t AllocBoundary(shmth_allocator* a, uint64_t size, uint64_t boundary, uint64_t alignment)
{
    if (alignment != 0 && a->chunk_unit != 0) {
        alignment = rt_round_up(alignment, a->chunk_unit);
    }
    if (boundary != 0 && boundary < size) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "shmth_alloc allocate size > boundary");
        return 0;
    }
    // Accepted sizes run from 1 to 4 GiB minus one.
    if (size == 0 || size >= kLargestRequest) {
        RT_LOG(kAllocName, RT_LOG_ERROR, "shmth_alloc allocate size 0x%llx out of range",
               static_cast<unsigned long long>(size));
        return 0;
    }
    if (rt_mutex_lock(a->mutex) != 0) {
        return 0;
    }
    uint64_t addr = 0;
    Chunk* block = nullptr;
    // Rounded up to granularity, e.g. 0x1800 with 0x1000 gives 0x2000.
    const uint64_t r = rt_round_up(size, a->granularity);
    // After destroy the map is null and nothing is allocated.
    if (a->addr_map != nullptr) {
        block = Search(a, r, boundary, alignment);
        // At most one DDR chunk is added per call, followed by one more search.
        if (block == nullptr && Grow(a, r, alignment, boundary)) {
            block = Search(a, r, boundary, alignment);
        }
    }
    if (block != nullptr) {
        const AddrItem item{block->addr, block};
        // A null result with the map's out-of-memory flag set means the item was not stored.
        if (hashmap_insert(a->addr_map, &item) == nullptr && hashmap_oom(a->addr_map)) {
            // Not recorded, so it could never be freed: the block goes back.
            block->size_inuse &= ~uint64_t{1};
            block = MergeAndInsert(a, block);
            // Undoes Search's decrement when the block was a whole DDR chunk.
            if (SizeOf(block) == block->ddr->size) {
                a->free_ddr_chunks++;
            }
            block = nullptr;
        } else {
            addr = block->addr;
        }
    }
    // A null block makes Consistent fail, so a failed allocation dumps in check mode.
    MemoryCheck(a, block);
    rt_mutex_unlock(a->mutex);
    return addr;
}

uint64_t ShmthMalloc(shmth_allocator* a, uint64_t size) { return AllocBoundary(a, size, 0, 0); }
uint64_t ShmthMallocBoundary(shmth_allocator* a, uint64_t size, uint64_t boundary)
{
    return AllocBoundary(a, size, boundary, 0);
}
uint64_t ShmthMallocAlignedBoundary(shmth_allocator* a, uint64_t size, uint64_t alignment, uint64_t boundary)
{
    return AllocBoundary(a, size, boundary, alignment);
}

// Gives a wholly free DDR chunk (its one chunk c) back through the backing free.
void GiveBack(shmth_allocator* a, Chunk* c)
{
    shmth_ddr_chunk* ddr = c->ddr;
    rt_mutex_lock(a->total_mutex);
    a->total -= ddr->size;
    rt_mutex_unlock(a->total_mutex);
    a->backing_free(ddr->addr, a->context);
    rt_mutex_lock(a->ddr_mutex);
    rt_dlist_unlink(&ddr->list);
    rt_mutex_unlock(a->ddr_mutex);
    TreeErase(a, c);
    rt_dlist_unlink(&c->list);
    std::free(ddr);
    std::free(c);
    // Undoes the increment made in ShmthFree.
    a->free_ddr_chunks--;
}

// Frees only by a block's exact start address; any other address is logged and ignored. Freeing
// takes the address out of the map, so a second free is logged as not found.
void ShmthFree(shmth_allocator* a, uint64_t addr)
{
    if (rt_mutex_lock(a->mutex) != 0) {
        return;
    }
    const AddrItem key{addr, nullptr};
    const auto* found = static_cast<const AddrItem*>(hashmap_find(a->addr_map, &key));
    Chunk* c = found != nullptr ? found->chunk : nullptr;
    if (c == nullptr) {
        RT_LOG(kFreeName, RT_LOG_WARN, "shmth_malloc_chunk is not find, addr:0x%llx",
               static_cast<unsigned long long>(addr));
    } else if (!InUse(c)) {
        RT_LOG(kFreeName, RT_LOG_WARN, "shmth_free double free chunk 0x%llx", static_cast<unsigned long long>(addr));
    } else {
        c->size_inuse &= ~uint64_t{1};
        hashmap_remove(a->addr_map, &key);
        c = MergeAndInsert(a, c);
        // Example: with four wholly free DDR chunks kept, a fifth lifts the count to 5, above
        // kKeptFreeDdrChunks, and GiveBack returns it, leaving 4.
        if (SizeOf(c) == c->ddr->size && ++a->free_ddr_chunks > kKeptFreeDdrChunks) {
            GiveBack(a, c);
            // c's record is gone, so the memory check is skipped.
            rt_mutex_unlock(a->mutex);
            return;
        }
    }
    MemoryCheck(a, c);
    rt_mutex_unlock(a->mutex);
}

// 1 only for the start of a block now in use.
int ShmthFind(shmth_allocator* a, uint64_t addr)
{
    if (rt_mutex_lock(a->mutex) != 0) {
        return 0;
    }
    const AddrItem key{addr, nullptr};
    const auto* found = static_cast<const AddrItem*>(hashmap_find(a->addr_map, &key));
    const int in_use = found != nullptr && InUse(found->chunk) ? 1 : 0;
    rt_mutex_unlock(a->mutex);
    return in_use;
}

// Frees every chunk record without rebalancing, since the whole tree is dropped, then returns
// every DDR chunk through the backing free and zeroes total. The mutexes stay until
// shmth_allocator_release.
void ShmthDestroy(shmth_allocator* a)
{
    if (rt_mutex_lock(a->mutex) == 0) {
        a->size_tree.node = nullptr;
        while (!rt_dlist_empty(&a->chunks)) {
            Chunk* c = FromList(a->chunks.next);
            rt_dlist_unlink(&c->list);
            std::free(c);
        }
        hashmap_destroy(a->addr_map);
        a->addr_map = nullptr;
        a->free_ddr_chunks = 0;
        rt_mutex_unlock(a->mutex);
    }
    rt_mutex_lock(a->ddr_mutex);
    while (!rt_dlist_empty(&a->ddr_chunks)) {
        shmth_ddr_chunk* ddr = DdrFromList(a->ddr_chunks.next);
        a->backing_free(ddr->addr, a->context);
        rt_dlist_unlink(&ddr->list);
        std::free(ddr);
    }
    rt_mutex_unlock(a->ddr_mutex);
    rt_mutex_lock(a->total_mutex);
    a->total = 0;
    rt_mutex_unlock(a->total_mutex);
}

}  // namespace

int shmth_allocator_init(shmth_allocator* a, shmth_backing_alloc_fn backing_alloc, shmth_backing_free_fn backing_free,
                         void* context, uint64_t chunk_unit, uint32_t granularity)
{
    std::memset(a, 0, sizeof(*a));
    // Check mode depends only on whether the memory-check variable is set when init runs.
    a->check = std::getenv("ZVCC_RT_MEMORY_CHECK_EN") != nullptr ? 1 : 0;
    a->backing_alloc = backing_alloc;
    a->backing_free = backing_free;
    a->context = context;
    a->chunk_unit = chunk_unit;
    a->granularity = granularity;
    rt_dlist_init(&a->chunks);
    rt_dlist_init(&a->ddr_chunks);
    a->addr_map = hashmap_create(sizeof(AddrItem), 512, 0, 0, HashAddr, CompareAddr, nullptr, nullptr);
    // Fails before any mutex is created, so there is nothing to destroy.
    if (a->addr_map == nullptr) {
        return -1;
    }
    rt_mutex_create(&a->mutex);
    rt_mutex_create(&a->ddr_mutex);
    rt_mutex_create(&a->total_mutex);
    a->ops = {ShmthMalloc, ShmthMallocBoundary, ShmthMallocAlignedBoundary, ShmthFind, ShmthFree, ShmthDestroy};
    return 0;
}

// Destroys the three mutexes; the tests call it after shmth_destroy.
void shmth_allocator_release(shmth_allocator* a)
{
    rt_mutex_destroy(a->mutex);
    rt_mutex_destroy(a->ddr_mutex);
    rt_mutex_destroy(a->total_mutex);
    a->mutex = a->ddr_mutex = a->total_mutex = nullptr;
}
