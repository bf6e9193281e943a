// The shared-memory thread allocator: sub-allocates card DDR of one memory
// zone. It obtains large blocks (DDR chunks) through its backing pair (the
// driver's shared-memory requests), carves them into chunks for its callers,
// merges freed chunks back, keeps up to four wholly free DDR chunks and gives
// the fifth back. Sizes and addresses are 64-bit; 0 is the failure address.
#ifndef SHMTHREAD_ALLOC_H
#define SHMTHREAD_ALLOC_H

#include <stdint.h>

#include "hashmap.h"
#include "rt_dlist.h"
#include "rt_rbtree.h"
#include "rt_wrappers.h"

#define SHMTH_BACKING_FAILED (~uint64_t{0})

struct shmth_allocator;

// Obtains a DDR chunk that meets the alignment and the boundary; all-ones on failure.
typedef uint64_t (*shmth_backing_alloc_fn)(uint64_t size, uint64_t alignment, uint64_t boundary, void* context);
typedef void (*shmth_backing_free_fn)(uint64_t addr, void* context);

typedef struct shmth_ddr_chunk {
    uint64_t size;
    uint64_t addr;
    rt_dlink list;
} shmth_ddr_chunk;

typedef struct shmth_alloc_chunk_c {
    uint64_t size_inuse;  // bit 0 = in use
    uint64_t addr;
    rt_dlink list;    // chunk list: the chunks of one DDR chunk in address order
    rt_rb_node node;  // size tree (free chunks)
    shmth_ddr_chunk* ddr;
} shmth_alloc_chunk_c;

typedef struct shmth_ops {
    uint64_t (*shmth_malloc)(struct shmth_allocator* a, uint64_t size);
    uint64_t (*shmth_malloc_boundary)(struct shmth_allocator* a, uint64_t size, uint64_t boundary);
    uint64_t (*shmth_malloc_aligned_boundary)(struct shmth_allocator* a, uint64_t size, uint64_t alignment,
                                              uint64_t boundary);
    int (*shmth_find)(struct shmth_allocator* a, uint64_t addr);
    void (*shmth_free)(struct shmth_allocator* a, uint64_t addr);
    void (*shmth_destroy)(struct shmth_allocator* a);
} shmth_ops;

typedef struct shmth_allocator {
    uint32_t check;  // 1: ZVCC_RT_MEMORY_CHECK_EN was set at creation
    shmth_backing_alloc_fn backing_alloc;
    shmth_backing_free_fn backing_free;
    void* context;            // handed to the backing pair
    uint64_t chunk_unit;      // DDR chunk sizes and start alignments are multiples of it
    uint32_t granularity;     // requests are rounded up to it
    uint8_t free_ddr_chunks;  // DDR chunks that are wholly free
    rt_mutex_t mutex;
    rt_dlink chunks;
    struct hashmap* addr_map;  // {address, chunk} of the chunks in use
    rt_rb_root size_tree;      // free chunks by size
    rt_mutex_t ddr_mutex;
    rt_dlink ddr_chunks;
    rt_mutex_t total_mutex;
    uint64_t total;  // bytes obtained through the backing pair
    shmth_ops ops;
} shmth_allocator;

// Creates an empty allocator in the caller's storage (no DDR chunk yet). 0,
// or -1 when its address map cannot be made.
int shmth_allocator_init(shmth_allocator* a, shmth_backing_alloc_fn backing_alloc, shmth_backing_free_fn backing_free,
                         void* context, uint64_t chunk_unit, uint32_t granularity);
// The owner's part after ops.shmth_destroy: releases the three mutexes.
void shmth_allocator_release(shmth_allocator* a);

#endif
