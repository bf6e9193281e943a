// rt_id_manager: unique 32-bit ids from a closed range, handed out next-fit
// after the id handed out last and tracked in a bitmap.
#ifndef RT_ID_MANAGER_H
#define RT_ID_MANAGER_H

#include <stdint.h>

#include "rt_wrappers.h"

typedef struct rt_id_manager {
    uint32_t* bitmap;  // bit (id - id_min) set = in use
    uint32_t bitmap_words;
    uint32_t id_size;  // id_max - id_min + 1, in 32 bits
    uint32_t id_used;
    uint32_t last_id;
    uint32_t id_min;
    uint32_t id_max;
    char name[256];
    rt_mutex_t mutex;
} rt_id_manager;

// Initialises the caller's record. 0, or -1 (invalid range: record untouched).
int rt_id_manager_init(rt_id_manager* manager, const char* name, uint32_t id_min, uint32_t id_max);
// 0 and a free id, or -1 when none is free.
int rt_id_get(rt_id_manager* manager, uint32_t* id);
// Gives an id back; 0 in every case (a wrong id is only logged).
int rt_id_put(rt_id_manager* manager, uint32_t id);
// Releases the bitmap and the mutex and zeroes the record.
void rt_id_manager_destroy(rt_id_manager* manager);

#endif
