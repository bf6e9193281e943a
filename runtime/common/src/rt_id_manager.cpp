// Id ranges. The bitmap is taken from an anonymous mapping: its pages are
// fresh zero pages that cost nothing until touched, which matters for the
// 2^31-id ranges (256 MiB of bitmap) that devices keep.
#include "rt_id_manager.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "rt_log.h"

namespace {

// The word count is widened to size_t before multiplying. The result is both the mapped length and
// the length later passed to munmap.
size_t BitmapBytes(const rt_id_manager* m) { return size_t{m->bitmap_words} * sizeof(uint32_t); }

// An offset's bit is bit offset % 32 of word offset / 32. For example, offset 37 is bit 5 of word
// 1.
bool InUse(const rt_id_manager* m, uint32_t offset) { return (m->bitmap[offset / 32] >> (offset % 32)) & 1u; }

void Mark(rt_id_manager* m, uint32_t offset) { m->bitmap[offset / 32] |= 1u << (offset % 32); }

// Next-fit: candidates after the last id, wrapping from id_max to id_min, at
// most id size of them. Whole words in use are stepped over at once.
bool FindFree(const rt_id_manager* m, uint32_t* found)
{
    uint32_t candidate = m->last_id;
    uint64_t probed = 0;
    while (probed < m->id_size) {
        candidate = candidate + 1;  // wraps from 0xFFFFFFFF to 0 in 32 bits
        // This also catches the 32-bit wrap to 0 when 0 is below id_min.
        if (candidate < m->id_min || candidate > m->id_max) {
            candidate = m->id_min;
        }
        const uint32_t offset = candidate - m->id_min;
        // Only tested at a word boundary, where the word covers this id and the next 31.
        if (offset % 32 == 0 && m->bitmap[offset / 32] == 0xFFFFFFFFu) {
            // The whole word is in use: skip to its last id.
            const uint32_t span = m->id_size - offset < 32 ? m->id_size - offset : 32;
            probed += span;
            candidate += span - 1;
            continue;
        }
        // Each candidate is counted once, so a full circle of id_size probes ends the search.
        probed++;
        if (!InUse(m, offset)) {
            *found = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns 0 with every id free, or -1 with nothing mapped. name may be null and then shows as
// empty. For ids 0..99, id_size is 100 and the bitmap needs 4 words (16 bytes), with the word
// count rounded up.
int rt_id_manager_init(rt_id_manager* manager, const char* name, uint32_t id_min, uint32_t id_max)
{
    const char* shown = name != nullptr ? name : "";
    if (id_max < id_min) {
        RT_LOG("rt_id_manager_init", RT_LOG_ERROR, "%s: [%s] invalid id_min(0x%08X) id_max(0x%08X).",
               "rt_id_manager_init", shown, id_min, id_max);
        return -1;
    }
    std::memset(manager, 0, sizeof(*manager));
    manager->id_min = id_min;
    manager->id_max = id_max;
    manager->id_size = id_max - id_min + 1;
    // snprintf truncates a long name to fit the field and always ends it with a null character.
    std::snprintf(manager->name, sizeof(manager->name), "%s", shown);
    manager->bitmap_words = manager->id_size / 32 + (manager->id_size % 32 != 0 ? 1 : 0);
    // A word count of zero is reported as a failed mapping, and mmap is not called.
    void* bitmap = manager->bitmap_words == 0 ? MAP_FAILED
                                              : mmap(nullptr, BitmapBytes(manager), PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bitmap == MAP_FAILED) {
        RT_LOG("rt_id_manager_init", RT_LOG_ERROR, "%s: [%s] calloc bitmap failed.", "rt_id_manager_init",
               manager->name);
        manager->bitmap = nullptr;
        return -1;
    }
    manager->bitmap = static_cast<uint32_t*>(bitmap);
    // The mutex exists only after a successful init. rt_id_get and rt_id_put depend on it once
    // they pass their bitmap check.
    rt_mutex_create(&manager->mutex);
    return 0;
}

// Returns 0 and writes the new id, or -1 when arguments are missing, the range is full, or no free
// bit is found. When no id is in use, the result is always id_min. Otherwise the search is
// next-fit from last_id. For ids 10..12: 10 and 11 are handed out, 10 is put back, then gets yield
// 12 and then 10, after wrapping.
int rt_id_get(rt_id_manager* manager, uint32_t* id)
{
    if (manager == nullptr || id == nullptr || manager->bitmap == nullptr) {
        return -1;
    }
    rt_mutex_lock(manager->mutex);
    int rc = 0;
    uint32_t found = 0;
    if (manager->id_used == manager->id_size) {
        RT_LOG("rt_id_get", RT_LOG_INFO, "%s: [%s] has no free id for get.", "rt_id_get", manager->name);
        rc = -1;
    } else if (manager->id_used == 0) {
        found = manager->id_min;
    } else if (!FindFree(manager, &found)) {
        RT_LOG("rt_id_get", RT_LOG_ERROR, "%s: [%s] can't find a free id, id_used(%0x08X), id_size(0x%08X).",
               "rt_id_get", manager->name, manager->id_used, manager->id_size);
        rc = -1;
    }
    if (rc == 0) {
        Mark(manager, found - manager->id_min);
        // Remembering the id handed out makes the next search start just after it, so a freed id
        // is not reused at once.
        manager->last_id = found;
        manager->id_used++;
        if (manager->id_used > manager->id_size) {
            RT_LOG("rt_id_get", RT_LOG_WARN, "%s: [%s] invald id_used(%0x08X) > id_size(0x%08X).", "rt_id_get",
                   manager->name, manager->id_used, manager->id_size);
        }
        *id = found;
    }
    rt_mutex_unlock(manager->mutex);
    return rc;
}

// Always returns 0. An id out of range, or one not in use, is only logged and changes nothing. A
// missing manager or bitmap is ignored without locking.
int rt_id_put(rt_id_manager* manager, uint32_t id)
{
    if (manager == nullptr || manager->bitmap == nullptr) {
        return 0;
    }
    rt_mutex_lock(manager->mutex);
    if (id < manager->id_min || id > manager->id_max) {
        RT_LOG("rt_id_put", RT_LOG_WARN, "%s: [%s] invalid id(0x%08X), id_min(0x%08X), id_max(0x%08X).", "rt_id_put",
               manager->name, id, manager->id_min, manager->id_max);
    } else {
        const uint32_t offset = id - manager->id_min;
        if (!InUse(manager, offset)) {
            RT_LOG("rt_id_put", RT_LOG_WARN, "%s: [%s] double put.", "rt_id_put", manager->name);
        } else {
            // Clears the id's bit. last_id is left as it is, so the search order is not disturbed.
            manager->bitmap[offset / 32] &= ~(1u << (offset % 32));
            if (manager->id_used != 0) {
                manager->id_used--;
            } else {
                RT_LOG("rt_id_put", RT_LOG_WARN, "%s: [%s] uncorrect id_used(%d).", "rt_id_put", manager->name,
                       static_cast<int>(manager->id_used));
            }
        }
    }
    rt_mutex_unlock(manager->mutex);
    return 0;
}

// Unmaps with the length computed at init, so bitmap_words must not have changed since then.
// Zeroing afterward leaves bitmap null, so a later rt_id_get returns -1 and rt_id_put returns 0
// without locking.
void rt_id_manager_destroy(rt_id_manager* manager)
{
    if (manager == nullptr) {
        return;
    }
    if (manager->bitmap != nullptr) {
        munmap(manager->bitmap, BitmapBytes(manager));
    }
    rt_mutex_destroy(manager->mutex);
    std::memset(manager, 0, sizeof(*manager));
}
