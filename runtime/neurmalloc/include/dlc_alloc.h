// The DLC memory allocator: hands out the on-chip SSRAM of the DLC cores. One
// address range is visible through two windows (base and second base). A full
// allocation owns a range in both windows; a sub allocation needs one window
// only, so two sub allocations can share one reservation. It computes device
// addresses only; the caller programs the hardware with them.
#ifndef DLC_ALLOC_H
#define DLC_ALLOC_H

#include <stdint.h>

#include "rt_dlist.h"
#include "rt_wrappers.h"

#define DLC_ALLOC_FAILED 0xFFFFFFFFu

struct dlc_alloc_head;

typedef struct dlc_alloc_chunk {
    uint32_t size_inuse;  // bit 0 = in use
    uint32_t addr;
    struct dlc_alloc_chunk* parent;  // sub records: the full chunk they stand for
    uint8_t first_window;            // sub records: 1 = first-window half
    rt_dlink list;                   // chunk list or sub chunk list
    rt_dlink free;                   // full free list or sub free list
} dlc_alloc_chunk;

typedef struct dlc_alloc_ops {
    uint32_t (*dlc_alloc)(struct dlc_alloc_head* head, uint32_t size, uint32_t full);
    int (*dlc_find)(struct dlc_alloc_head* head, uint32_t addr);
    int (*dlc_free)(struct dlc_alloc_head* head, uint32_t addr, uint32_t full);
    int (*dlc_reset)(struct dlc_alloc_head* head);
    int (*dlc_lower_limit)(struct dlc_alloc_head* head, uint32_t n);
    uint32_t (*dlc_used_size)(struct dlc_alloc_head* head);
    uint32_t (*dlc_top)(struct dlc_alloc_head* head);
    uint32_t (*dlc_free_size)(struct dlc_alloc_head* head);
} dlc_alloc_ops;

typedef struct dlc_alloc_head {
    uint32_t check;      // 1: ZVCC_RT_MEMORY_CHECK_EN was set at initialisation
    uint32_t alignment;  // requests are rounded up to it (0 = none)
    uint32_t top;        // highest end of any full-list allocation
    uint32_t limit;      // full-list allocations end at or below it
    uint32_t window;     // limit - aligned base at initialisation
    uint32_t free_bytes;
    uint32_t total_bytes;
    uint32_t base;
    uint32_t second_base;
    uint32_t base_copy;
    uint32_t aligned_base;
    uint32_t usable_size;
    uint32_t size;
    rt_mutex_t mutex;
    rt_dlink chunks;     // full-list chunks, address order
    rt_dlink full_free;  // free full-list chunks, smallest first
    rt_dlink sub_chunks;
    rt_dlink sub_free;  // free sub records, smallest first
    dlc_alloc_ops ops;
} dlc_alloc_head;

// Fills a head in the owner's storage. The chunk list stays empty until the
// first allocation.
void dlc_alloc_head_init(dlc_alloc_head* head, uint32_t base, uint32_t second_base, uint32_t size, uint32_t alignment,
                         uint32_t split);
// Drops everything and destroys the mutex (for owners that end).
void dlc_alloc_head_destroy(dlc_alloc_head* head);

#endif
