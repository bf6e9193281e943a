// rt_region: memory of one owner (a model node) in large chunks of its own.
// Blocks are handed out one behind the other in the order they are asked
// for, in a few streams (each with chunks of its own), so the records of one
// kind that an owner makes one after another lie together; a block given
// back is taken again by the next request of its size; everything goes back
// at once with the region. The chunks are 2 MiB-aligned mappings; a
// stream's first ones are small (64 KiB, doubling), so that a small owner
// holds little, and the 2 MiB ones that follow ask for 2 MiB pages, so that
// a walk over a large owner's records needs few address translations. A
// region that goes leaves its chunks (up to 32 MiB in the process unless
// raised) to the next regions, already faulted in. No lock: the owner guards
// its region as it guards the records in it (the kept chunks have a lock of
// their own).
#ifndef RT_REGION_H
#define RT_REGION_H

#include <stddef.h>
#include <stdint.h>

typedef struct rt_region rt_region;

// A new empty region (no chunk yet); NULL when memory runs out.
rt_region* rt_region_create(void);
// Gives every chunk back; NULL does nothing. Blocks still handed out are
// gone with it.
void rt_region_destroy(rt_region* region);
// A block of `size` bytes (not 0), 16-byte aligned, contents unset; NULL
// when memory runs out.
void* rt_region_alloc(rt_region* region, size_t size);
// As rt_region_alloc, the block zeroed.
void* rt_region_calloc(rt_region* region, size_t size);
// Blocks of one stream follow one another in chunks of the stream's own, so
// that records read together lie together though they are made interleaved
// with others: the heads of containers (map records, list heads), their
// items (bucket arrays, list nodes), records seldom read, and the rest.
enum { RT_REGION_MAIN = 0, RT_REGION_HEADS = 1, RT_REGION_ITEMS = 2, RT_REGION_APART = 3, RT_REGION_STREAMS = 4 };
void* rt_region_alloc_in(rt_region* region, uint32_t stream, size_t size);
void* rt_region_calloc_in(rt_region* region, uint32_t stream, size_t size);
// Gives back a block of this region with the size it was asked for: the
// next request of that size takes it again. NULL does nothing.
void rt_region_free(rt_region* region, void* block, size_t size);
// The region a block of rt_region_alloc lies in (any address inside the
// block's first 2 MiB).
rt_region* rt_region_of(const void* block);
// What the region holds from the system (its chunks' bytes), and what of it
// is handed out now.
size_t rt_region_reserved(const rt_region* region);
size_t rt_region_in_use(const rt_region* region);
// How many bytes of chunks of regions that are gone wait for later regions
// (32 MiB unless set), process-wide; a program that builds and drops large
// models one after another may raise it as it would a heap's trim threshold.
// Lowering it gives back nothing already waiting.
void rt_region_keep_limit(size_t bytes);

#endif
