// The DLC memory simulation: a model builder plans a model's DLC working
// memory in SSRAM without a card, with the allocation rules of a model node
// over three DLC allocators, and learns the memory a batch needs and the
// largest batch size that fits. One simulation per thread.
#include <cstdlib>
#include <cstring>

#include "rt_api.h"
#include "rt_model.h"
#include "zvccrt.h"

namespace {

// Size of each allocator's window from the base address; blocks are aligned to kAlign.
constexpr uint32_t kWindow = 0x40000000;
constexpr uint32_t kAlign = 512;

struct dlc_simulation {
    // Key for the next attribute. It advances only when an allocation succeeds.
    uint64_t next_key;
    uint32_t dev_type;
    // Only the low 8 bits are used in the core checks.
    uint32_t core_num;
    // Non-zero doubles both the cores an allocation needs and the max batch result.
    uint32_t twin;
    // SSRAM bytes that the plan may fill.
    uint32_t available;
    // Bytes one batch uses: allocators 0 and 1 plus allocator 2 counted twice, because ping-pong
    // needs two copies.
    uint32_t active;
    // Bytes in allocator 0 after the last weight allocation. They are taken off before batches are
    // counted.
    uint32_t weight;
    // 1 until the first weight allocation clears allocator 0.
    uint8_t first_weight;
    // 0 or 1. It picks allocator 0 or 1 for ordinary allocations.
    uint32_t pipeline_group;
    rt_list* groups;
    dlc_alloc_head dlc[3];  // 0: group 0 and weights, 1: group 1, 2: ping-pong
};

// One record per thread, so threads plan independently and t_sim needs no lock.
thread_local dlc_simulation* t_sim = nullptr;

// Returns from the enclosing lambda, so it only works inside an rt_api body.
#define NO_SIMULATION(fn)                                     \
    if (t_sim == nullptr) {                                   \
        RT_LOG((fn), RT_LOG_ERROR, "dlc_simulation is NULL"); \
        return RT_ERR_DLC_SIMULATOR;                          \
    }

uint32_t used(dlc_simulation* s, uint32_t k) { return s->dlc[k].ops.dlc_used_size(&s->dlc[k]); }

void empty_groups(dlc_simulation* s)
{
    // If the list cannot be recreated, groups stays null; callers check for this.
    rt_list_destroy(s->groups);
    s->groups = nullptr;
    mem_attr_group_list_init(&s->groups);
}

// Step 1 of both creations: the thread's record, started over or new.
dlc_simulation* take_record(const char* fn)
{
    // An existing record keeps its memory; its allocators are reset and destroyed here, and start
    // re-initialises them.
    dlc_simulation* s = t_sim;
    if (s != nullptr) {
        for (dlc_alloc_head& h : s->dlc) {
            h.ops.dlc_reset(&h);
            dlc_alloc_head_destroy(&h);  // new mutexes below
        }
        empty_groups(s);
        return s->groups != nullptr ? s : nullptr;
    }
    // calloc zeroes every field, so a new record starts with core_num 0 until a creation sets it.
    s = static_cast<dlc_simulation*>(std::calloc(1, sizeof(dlc_simulation)));
    if (s == nullptr || mem_attr_group_list_init(&s->groups) != 0) {
        std::free(s);
        RT_LOG(fn, RT_LOG_ERROR, "dlc_simulation calloc failed");
        return nullptr;
    }
    t_sim = s;
    return s;
}

// A window too small for one aligned block is logged by the allocator itself.
void start(dlc_simulation* s, uint32_t base)
{
    // Device parameters (dev_type, core_num, twin, available) are left for the creating call to
    // set.
    s->next_key = 0;
    s->active = s->weight = 0;
    s->first_weight = 1;
    s->pipeline_group = 0;
    for (dlc_alloc_head& h : s->dlc) {
        dlc_alloc_head_init(&h, base, base + kWindow, kWindow, kAlign, kWindow);
    }
}

// The core check of both allocations: 0, or 500007 logged.
uint32_t check_cores(dlc_simulation* s, const char* fn, uint32_t core_num, uint64_t* needed)
{
    *needed = s->twin != 0 ? uint64_t{core_num} * 2 : core_num;  // a double that wraps is still too many
    // Example: 8 enabled cores with twin set. A request for 4 cores needs 8 and passes; a request
    // for 5 needs 10 and fails.
    if (static_cast<uint8_t>(s->core_num) < *needed) {
        RT_LOG(fn, RT_LOG_ERROR, "core_num is greater than the available number");
        return RT_ERR_DLC_SIMULATOR;
    }
    return RT_SUCCESS;
}

uint32_t wide_flag(const dlc_simulation* s, uint64_t needed)
{
    // With 8 cores, needing 5 sets the wide flag and needing 4 does not. Type-2 devices always get
    // it.
    return s->dev_type == 2 || static_cast<uint8_t>(s->core_num) / 2 < needed ? 1 : 0;
}

// Inserts an attribute of `type` and places its common size in allocator
// `k`: 0, or 500124 (logged, the attribute removed).
uint32_t place(dlc_simulation* s, const char* fn, uint32_t core_num, const uint32_t* sizes, uint32_t type,
               const uint32_t words[6], uint32_t k, uint32_t wide)
{
    model_mem_attr* a = insert_model_mem_attr(s->groups, -1, s->next_key, core_num, sizes, type, s->twin, words);
    if (a == nullptr) {
        RT_LOG(fn, RT_LOG_ERROR, "insert model_mem_attr failed");
        return RT_ERR_LAST;
    }
    // The first weight allocation clears allocator 0, including any group-0 blocks placed before
    // it.
    if (type == MEM_TYPE_WEIGHT_SSRAM && s->first_weight != 0) {
        s->dlc[0].ops.dlc_reset(&s->dlc[0]);
        s->first_weight = 0;
    }
    // The size comes from the attribute's first entry as insert_model_mem_attr computed it.
    const uint32_t addr = s->dlc[k].ops.dlc_alloc(&s->dlc[k], a->entries[0].alloc_size, wide);
    if (addr == DLC_ALLOC_FAILED) {
        RT_LOG(fn, RT_LOG_ERROR, "dlc_ssram_allocator alloc failed");
        // The attribute is removed, so a failed allocation leaves no trace, and next_key is not
        // advanced.
        remove_model_mem_attr(s->groups, a->key);
        return RT_ERR_LAST;
    }
    a->entries[0].addr = addr;
    return RT_SUCCESS;
}

}  // namespace

extern "C" {

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_create(uint32_t dev_id, uint32_t offset_kib, uint32_t twin)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        RT_FIND_DEVICE(fn, dev_id, d);
        const dev_base* b = d->base;
        const uint64_t offset = uint64_t{offset_kib} * 1024;
        // Example: offset_kib 64 is 0x10000 bytes. With a 0x100000 bank, that leaves 0xF0000
        // available.
        if (offset >= b->ssram_bank_size) {
            RT_LOG(fn, RT_LOG_ERROR,
                   "[device:%u] The offset 0x%zx is out of range, it must be less than sram bank size 0x%zx.", dev_id,
                   static_cast<size_t>(offset), static_cast<size_t>(b->ssram_bank_size));
            return 500022;
        }
        dlc_simulation* s = take_record(fn);
        if (s == nullptr) {
            return RT_ERR_NO_MEMORY;
        }
        s->dev_type = b->dev_type;
        s->core_num = b->soc.enabled_core_num;
        s->twin = twin;
        s->available = static_cast<uint32_t>(b->ssram_bank_size - offset);
        // A zero ssram_base keeps base 0 whatever the offset, although available still shrinks by
        // the offset.
        const uint32_t base =
            b->ssram_base != 0 && offset != 0 ? static_cast<uint32_t>(b->ssram_base + offset) : b->ssram_base;
        start(s, base);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_create_for_build_model_suit(uint32_t type, uint32_t size)
{
    return rt_api(__func__, [&]() -> uint32_t {
        dlc_simulation* s = take_record(__func__);
        if (s == nullptr) {
            return RT_ERR_NO_MEMORY;
        }
        static const uint32_t kCores[] = {8, 4, 2};
        s->dev_type = type;
        // Types 0, 1 and 2 mean 8, 4 and 2 cores. Any other type keeps the previous core count,
        // which is 0 for a new record.
        s->core_num = type < 3 ? kCores[type] : s->core_num;
        s->twin = 0;
        s->available = size;
        start(s, 0);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_destroy(void)
{
    return rt_api(__func__, [&]() -> uint32_t {
        NO_SIMULATION(__func__);
        for (dlc_alloc_head& h : t_sim->dlc) {
            h.ops.dlc_reset(&h);
            dlc_alloc_head_destroy(&h);
        }
        rt_list_destroy(t_sim->groups);
        std::free(t_sim);
        t_sim = nullptr;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_reset(void)
{
    // Unlike creation, the allocators keep their setup and the device parameters stay; only
    // allocations, attributes and counters are cleared.
    return rt_api(__func__, [&]() -> uint32_t {
        NO_SIMULATION(__func__);
        dlc_simulation* s = t_sim;
        s->next_key = 0;
        s->pipeline_group = 0;
        s->first_weight = 1;
        s->active = s->weight = 0;
        for (dlc_alloc_head& h : s->dlc) {
            h.ops.dlc_reset(&h);
        }
        empty_groups(s);
        return s->groups != nullptr ? RT_SUCCESS : RT_ERR_NO_MEMORY;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_new_pipeline_group_set(void)
{
    return rt_api(__func__, [&]() -> uint32_t {
        NO_SIMULATION(__func__);
        // Toggles between 0 and 1, so ordinary allocations after it go to the other allocator.
        t_sim->pipeline_group = 1 - t_sim->pipeline_group;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_alloc(uint32_t core_num, uint32_t* size_arr, uint32_t flags, uint64_t* key)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        NO_SIMULATION(fn);
        dlc_simulation* s = t_sim;
        uint64_t needed = 0;
        if (uint32_t rc = check_cores(s, fn, core_num, &needed)) {
            return rc;
        }
        RT_REQUIRE(fn, size_arr, "size_arr");
        RT_REQUIRE(fn, key, "key");
        // Bit 2 of flags asks for ping-pong memory, which always goes to allocator 2.
        const uint32_t pingpong = (flags >> 2) & 1u;
        const uint32_t wide = wide_flag(s, needed);
        // Word 1 holds the wide flag, word 2 the ping-pong bit and word 3 the group.
        // zvccrt_dlc_simulation_free reads them back in that layout.
        const uint32_t words[6] = {pingpong != 0 ? 0u : 0xFFFFFFFFu, wide, pingpong, s->pipeline_group, 0, 0};
        const uint32_t k = pingpong != 0 ? 2 : s->pipeline_group;
        if (uint32_t rc = place(s, fn, core_num, size_arr, MEM_TYPE_DLC_SSRAM, words, k, wide)) {
            return rc;
        }
        *key = s->next_key++;
        // Example: 0x1000, 0x800 and 0x400 bytes used give active 0x1000 + 0x800 + 0x800 = 0x2000.
        s->active = used(s, 0) + used(s, 1) + 2 * used(s, 2);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_alloc_weight_in_ssram(uint32_t core_num, uint32_t* size_arr)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        NO_SIMULATION(fn);
        dlc_simulation* s = t_sim;
        uint64_t needed = 0;
        if (uint32_t rc = check_cores(s, fn, core_num, &needed)) {
            return rc;
        }
        RT_REQUIRE(fn, size_arr, "size_arr");
        const uint32_t wide = wide_flag(s, needed);
        // Weights keep the wide flag in word 0 and put 0xFFFF in word 3, so free sends them to
        // allocator 0.
        const uint32_t words[6] = {wide, 0, 0xFFFFFFFFu, 0x0000FFFFu, 0, 0};
        if (uint32_t rc = place(s, fn, core_num, size_arr, MEM_TYPE_WEIGHT_SSRAM, words, 0, wide)) {
            return rc;
        }
        // A weight allocation consumes a key, but the key is not handed back to the caller.
        ++s->next_key;
        s->weight = used(s, 0);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_free(uint64_t key)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        NO_SIMULATION(fn);
        dlc_simulation* s = t_sim;
        model_mem_attr* a = find_model_mem_attr(s->groups, key);
        if (a == nullptr) {
            RT_LOG(fn, RT_LOG_ERROR, "model_mem_attr is not founded");
            return RT_ERR_LAST;
        }
        // Types 0 and 3 keep their wide flag in different words.
        const bool weight = a->type == MEM_TYPE_WEIGHT_SSRAM;
        const uint32_t wide = weight ? a->word[0] : a->word[1];
        // Weights go to allocator 0 and ping-pong to allocator 2. Otherwise word 3 names the
        // group, and any value of 2 or more falls back to allocator 0.
        const uint32_t k = weight ? 0 : (a->word[2] != 0 ? 2 : (a->word[3] < 2 ? a->word[3] : 0));
        // The attribute stays in the group list, and active and weight keep their last computed
        // values.
        s->dlc[k].ops.dlc_free(&s->dlc[k], a->entries[0].addr, wide);
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_max_batch_size_get(uint32_t* max_batch)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        NO_SIMULATION(fn);
        RT_REQUIRE(fn, max_batch, "max_batch_size");
        dlc_simulation* s = t_sim;
        if (s->active == 0) {
            *max_batch = 0;
            RT_LOG(fn, RT_LOG_WARN, "dlc_simulation active size is 0");
            return RT_SUCCESS;
        }
        // Example: available 0x100000, weight 0x40000 and active 0x20000 leave room 0xC0000,
        // giving 6 batches, or 12 with twin set.
        const uint64_t room = s->available > s->weight ? s->available - s->weight : 0;
        uint64_t batch = room / s->active;
        batch = s->twin != 0 ? batch * 2 : batch;
        *max_batch = static_cast<uint32_t>(batch > 255 ? 255 : batch);
        RT_LOG(fn, RT_LOG_INFO, "max batch size:%u", *max_batch);
        return RT_SUCCESS;
    });
}

// Reports the per-batch size from the last zvccrt_dlc_simulation_alloc.
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_active_size_get(uint32_t* active)
{
    return rt_api(__func__, [&]() -> uint32_t {
        const char* fn = __func__;
        NO_SIMULATION(fn);
        RT_REQUIRE(fn, active, "active_size");
        *active = t_sim->active;
        RT_LOG(fn, RT_LOG_INFO, "active size:0x%zx", static_cast<size_t>(*active));
        return RT_SUCCESS;
    });
}

}  // extern "C"
