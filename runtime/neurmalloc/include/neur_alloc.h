// The batch-planning allocator: a 32-bit best-fit allocator over an address
// range that it only computes with (it never touches memory). A model node
// replays its allocation history through it to learn how much card memory a
// batch needs; the planned addresses become offsets into that reservation.
#ifndef NEUR_ALLOC_H
#define NEUR_ALLOC_H

#include <stdint.h>

#include "rt_dlist.h"
#include "rt_wrappers.h"

#define NEUR_ALLOC_FAILED 0xFFFFFFFFu

struct neur_alloc_head;

typedef struct neur_alloc_chunk {
    uint32_t size_inuse;  // bit 0 = in use
    uint32_t addr;
    rt_dlink list;  // chunk list, address order
    rt_dlink free;  // free list, size order
} neur_alloc_chunk;

typedef struct neur_alloc_ops {
    uint32_t (*neur_alloc)(struct neur_alloc_head* head, uint32_t size);
    uint32_t (*neur_alloc_bound)(struct neur_alloc_head* head, uint32_t size, uint32_t boundary);
    uint32_t (*neur_alloc_bound_aligned)(struct neur_alloc_head* head, uint32_t size, uint32_t start_alignment,
                                         uint32_t boundary);
    int (*neur_find)(struct neur_alloc_head* head, uint32_t addr);
    int (*neur_free)(struct neur_alloc_head* head, uint32_t addr);
    int (*neur_reset)(struct neur_alloc_head* head);
    uint32_t (*neur_used_size)(struct neur_alloc_head* head);
} neur_alloc_ops;

typedef struct neur_alloc_head {
    uint32_t check;      // 1: ZVCC_RT_MEMORY_CHECK_EN was set at creation
    uint32_t alignment;  // requests are rounded up to it (0 = none)
    uint32_t top;        // highest end of any block handed out
    uint32_t free_bytes;
    uint32_t total_bytes;
    uint32_t base;  // set by the owner before the first allocation
    uint32_t aligned_base;
    uint32_t usable_size;
    uint32_t size;  // set by the owner before the first allocation
    rt_mutex_t mutex;
    rt_dlink chunks;
    rt_dlink free_list;
    neur_alloc_ops ops;
} neur_alloc_head;

// Fills the owner's head: zeroed, check flag, alignment, mutex, empty lists
// and the operation table. The owner then sets base and size.
void neur_alloc_head_init(neur_alloc_head* head, uint32_t alignment);
// Drops every chunk and destroys the mutex (the owner's part at the end).
void neur_alloc_head_destroy(neur_alloc_head* head);

#endif
