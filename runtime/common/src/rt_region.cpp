// Memory of one owner in chunks of its own (see rt_region.h).
#include "rt_region.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RT_REGION_POISON(p, n) __asan_poison_memory_region((p), (n))
#define RT_REGION_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define RT_REGION_POISON(p, n) ((void)(p), (void)(n))
#define RT_REGION_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Every mapping starts at a multiple of kChunk with its head, so the head of
// a block's mapping is found from the block's address.
constexpr size_t kChunk = size_t{2} << 20;
constexpr size_t kGrain = 16;
// Larger blocks get a mapping of their own, given back as soon as they are.
constexpr size_t kLarge = kChunk / 8;
// Blocks given back are kept in one list per size: up to kSmallMax one for
// every multiple of kGrain, above it up to kLargeSizes sizes as they come (a
// block of a further size stays unused until the region goes).
constexpr size_t kSmallMax = 4096;
constexpr size_t kLargeSizes = 64;
constexpr size_t kPage = 4096;

struct Mapping {
    rt_region* region;
    Mapping* prev;
    Mapping* next;
    size_t bytes;
    bool single;  // the mapping of one large block
};
constexpr size_t kHead = 64;
static_assert(sizeof(Mapping) <= kHead, "mapping head");

struct FreeBlock {
    FreeBlock* next;
};

struct SizeList {
    size_t size;  // 0: unused
    FreeBlock* first;
};

size_t Rounded(size_t size) { return (size + kGrain - 1) & ~(kGrain - 1); }

// `bytes` of fresh zero memory at a multiple of kChunk, in 2 MiB pages where
// it spans whole ones; NULL when the system has none.
void* MapAligned(size_t bytes)
{
    const size_t span = bytes + kChunk;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = (at + kChunk - 1) & ~(kChunk - 1);
    if (start > at) {
        munmap(p, start - at);
    }
    const uintptr_t tail = at + span - (start + bytes);
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(start + bytes), tail);
    }
#ifdef MADV_HUGEPAGE
    if (bytes >= kChunk) {
        madvise(reinterpret_cast<void*>(start), bytes & ~(kChunk - 1), MADV_HUGEPAGE);
    }
#endif
    return reinterpret_cast<void*>(start);
}

}  // namespace

// A stream's chunks start small and double up to kChunk, so that a small
// owner holds little: kFirstChunk per stream it uses.
constexpr size_t kFirstChunk = size_t{64} << 10;

struct Stream {
    uint8_t* next;  // the next never used byte of the stream's newest chunk
    uint8_t* end;
    size_t next_chunk;  // bytes of its next chunk (0: kFirstChunk)
    bool used_chunk;    // the newest chunk held another region's blocks (not zero)
};

struct rt_region {
    Stream streams[RT_REGION_STREAMS];
    Mapping* mappings;  // newest first
    size_t reserved;
    size_t in_use;
    FreeBlock* small[kSmallMax / kGrain + 1];
    SizeList large[kLargeSizes];
};

namespace {

// Chunks of regions that are gone wait here for the next region, up to
// a limit in all (32 MiB unless set), so that a process that builds and releases model after
// model does not map, fault in page by page (or clear 2 MiB pages) and unmap
// the same memory every time. One list per chunk size (kFirstChunk doubling
// up to kChunk); their contents are whatever the last owner left.
constexpr size_t kChunkSizes = 6;
static_assert((kFirstChunk << (kChunkSizes - 1)) == kChunk, "chunk sizes");
std::atomic<size_t> g_kept_limit{size_t{32} << 20};

struct KeptChunks {
    std::mutex lock;
    Mapping* lists[kChunkSizes] = {};
    size_t bytes = 0;
};
// Constant-initialised and trivially destroyed: usable from any static
// constructor or destructor, and nothing of it is left on the heap when the
// library is unloaded.
KeptChunks g_kept;

// The list for chunks of `bytes`, or kChunkSizes when they are not kept.
size_t KeptList(size_t bytes)
{
    for (size_t i = 0; i < kChunkSizes; ++i) {
        if (bytes == kFirstChunk << i) {
            return i;
        }
    }
    return kChunkSizes;
}

Mapping* TakeKept(size_t bytes)
{
    const size_t i = KeptList(bytes);
    if (i == kChunkSizes) {
        return nullptr;
    }
    KeptChunks& k = g_kept;
    std::lock_guard<std::mutex> hold(k.lock);
    Mapping* m = k.lists[i];
    if (m != nullptr) {
        k.lists[i] = m->next;
        k.bytes -= bytes;
    }
    return m;
}

bool Keep(Mapping* m)
{
    const size_t i = m->single ? kChunkSizes : KeptList(m->bytes);
    if (i == kChunkSizes) {
        return false;
    }
    KeptChunks& k = g_kept;
    std::lock_guard<std::mutex> hold(k.lock);
    if (k.bytes + m->bytes > g_kept_limit.load(std::memory_order_relaxed)) {
        return false;
    }
    m->next = k.lists[i];
    k.lists[i] = m;
    k.bytes += m->bytes;
    return true;
}

Mapping* MappingOf(const void* block)
{
    return reinterpret_cast<Mapping*>(reinterpret_cast<uintptr_t>(block) & ~(kChunk - 1));
}

// A chunk of `bytes` for `r`: a kept one when there is one (*used says so),
// else a fresh mapping.
Mapping* NewMapping(rt_region* r, size_t bytes, bool* used = nullptr)
{
    Mapping* m = used != nullptr ? TakeKept(bytes) : nullptr;
    if (used != nullptr) {
        *used = m != nullptr;
    }
    m = m != nullptr ? m : static_cast<Mapping*>(MapAligned(bytes));
    if (m == nullptr) {
        return nullptr;
    }
    m->region = r;
    m->prev = nullptr;
    m->next = r->mappings;
    m->bytes = bytes;
    m->single = false;
    if (r->mappings != nullptr) {
        r->mappings->prev = m;
    }
    r->mappings = m;
    r->reserved += bytes;
    return m;
}

// `keep`: a chunk may wait for the next region instead of going back.
void Unmap(rt_region* r, Mapping* m, bool keep = false)
{
    (m->prev != nullptr ? m->prev->next : r->mappings) = m->next;
    if (m->next != nullptr) {
        m->next->prev = m->prev;
    }
    r->reserved -= m->bytes;
    const size_t bytes = m->bytes;
    // The sanitizer's marks go with the memory: a later mapping there is clean.
    RT_REGION_UNPOISON(m, bytes);
    if (keep) {
        // Blocks of the region that went are no one's until the chunk
        // serves another region: marked before another thread's region can
        // take the chunk and hand its blocks out.
        RT_REGION_POISON(reinterpret_cast<uint8_t*>(m) + kHead, bytes - kHead);
        if (Keep(m)) {
            return;
        }
        RT_REGION_UNPOISON(m, bytes);
    }
    munmap(m, bytes);
}

// The list of blocks given back of `size` bytes (rounded), or NULL when there
// is none and `make` is false or every size list is taken.
FreeBlock** ListOf(rt_region* r, size_t size, bool make)
{
    if (size <= kSmallMax) {
        return &r->small[size / kGrain];
    }
    SizeList* empty = nullptr;
    for (SizeList& s : r->large) {
        if (s.size == size) {
            return &s.first;
        }
        empty = empty == nullptr && s.size == 0 ? &s : empty;
    }
    if (!make || empty == nullptr) {
        return nullptr;
    }
    empty->size = size;
    return &empty->first;
}

// A block of `size` (rounded) bytes; *fresh tells whether it was never
// handed out before (and so still zero).
void* Take(rt_region* r, Stream* s, size_t size, bool* fresh)
{
    if (size <= kLarge) {
        FreeBlock** list = ListOf(r, size, false);
        if (list != nullptr && *list != nullptr) {
            FreeBlock* b = *list;
            RT_REGION_UNPOISON(b, size);
            *list = b->next;
            r->in_use += size;
            *fresh = false;
            return b;
        }
    } else {
        const size_t bytes = (kHead + size + kPage - 1) & ~(kPage - 1);
        Mapping* m = NewMapping(r, bytes);
        if (m == nullptr) {
            return nullptr;
        }
        m->single = true;
        r->in_use += size;
        *fresh = true;
        return reinterpret_cast<uint8_t*>(m) + kHead;
    }
    if (static_cast<size_t>(s->end - s->next) < size) {
        size_t bytes = s->next_chunk != 0 ? s->next_chunk : kFirstChunk;
        while (bytes < kHead + size) {
            bytes *= 2;
        }
        bool used = false;
        Mapping* m = NewMapping(r, bytes, &used);
        if (m == nullptr) {
            return nullptr;
        }
        s->used_chunk = used;
        s->next_chunk = bytes < kChunk ? bytes * 2 : kChunk;
        s->next = reinterpret_cast<uint8_t*>(m) + kHead;
        s->end = reinterpret_cast<uint8_t*>(m) + bytes;
        RT_REGION_POISON(s->next, bytes - kHead);
    }
    void* block = s->next;
    s->next += size;
    RT_REGION_UNPOISON(block, size);
    r->in_use += size;
    *fresh = !s->used_chunk;
    return block;
}

// Take for a request as the interface gives it: NULL for no region, a size
// of 0 or one too large to round; an unknown stream is the main one.
void* TakeIn(rt_region* r, uint32_t stream, size_t size, bool* fresh)
{
    if (r == nullptr || size == 0 || size > (SIZE_MAX >> 2)) {
        return nullptr;
    }
    return Take(r, &r->streams[stream < RT_REGION_STREAMS ? stream : 0], Rounded(size), fresh);
}

}  // namespace

rt_region* rt_region_create(void) { return static_cast<rt_region*>(std::calloc(1, sizeof(rt_region))); }

void rt_region_destroy(rt_region* region)
{
    if (region == nullptr) {
        return;
    }
    while (region->mappings != nullptr) {
        Unmap(region, region->mappings, true);
    }
    std::free(region);
}

void* rt_region_alloc_in(rt_region* region, uint32_t stream, size_t size)
{
    bool fresh = false;
    return TakeIn(region, stream, size, &fresh);
}

void* rt_region_calloc_in(rt_region* region, uint32_t stream, size_t size)
{
    bool fresh = false;
    void* block = TakeIn(region, stream, size, &fresh);
    if (block != nullptr && !fresh) {
        std::memset(block, 0, size);
    }
    return block;
}

void* rt_region_alloc(rt_region* region, size_t size) { return rt_region_alloc_in(region, RT_REGION_MAIN, size); }

void* rt_region_calloc(rt_region* region, size_t size) { return rt_region_calloc_in(region, RT_REGION_MAIN, size); }

void rt_region_free(rt_region* region, void* block, size_t size)
{
    if (region == nullptr || block == nullptr || size == 0) {
        return;
    }
    size = Rounded(size);
    region->in_use -= size;
    // Only a block with a mapping of its own unmaps it: a block of a shared
    // chunk given back with a larger size than it had stays mapped.
    if (size > kLarge && MappingOf(block)->single) {
        Unmap(region, MappingOf(block));
        return;
    }
    FreeBlock** list = ListOf(region, size, true);
    if (list != nullptr) {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = *list;
        *list = b;
    }
    RT_REGION_POISON(block, size);
}

rt_region* rt_region_of(const void* block) { return block != nullptr ? MappingOf(block)->region : nullptr; }

void rt_region_keep_limit(size_t bytes) { g_kept_limit.store(bytes, std::memory_order_relaxed); }

size_t rt_region_reserved(const rt_region* region) { return region != nullptr ? region->reserved : 0; }

size_t rt_region_in_use(const rt_region* region) { return region != nullptr ? region->in_use : 0; }
