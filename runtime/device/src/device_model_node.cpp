// The model-node record: a compiled instance of a model on the device. It
// places the node's DLC working memory in SSRAM at once and notes its DDR
// working memory as history; planning a batch replays that history over six
// planning allocators, takes the card blocks of every cluster batch and
// builds the key maps through which the node's memory is found by key.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "neur_alloc.h"
#include "rt_align.h"
#include "rt_log.h"
#include "rt_model.h"

namespace {

#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)
// Takes the function name explicitly, so helpers can log under the planner's name kPlanFn.
#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

// DLC alignment in bytes. It is also stored as the alignment word of DDR attributes and as the
// node's alignment.
constexpr uint32_t kDlcAlign = 512;
// Three pairs times two categories. The planner index is pair * 2 + category.
constexpr uint32_t kPlanners = 6;
// The batch fits the uint8_t batch_size, and it sizes the per-cluster SSRAM base array.
constexpr uint32_t kMaxBatch = 255;

// Type-dependent words by name.
enum { W0_PP_INDEX = 0, W0_WIDE = 1, W0_PINGPONG = 2, W0_ALLOCATOR = 3 };
// W0 indexes the words of SSRAM DLC attributes, W1 those of DDR DLC attributes, and W3 those of
// SSRAM weights.
enum { W1_PP_INDEX = 0, W1_PINGPONG = 1, W1_WEIGHT = 2, W1_ODMA = 3, W1_ALLOCATOR = 4, W1_ALIGN = 5 };
enum { W3_WIDE = 0 };

// Locks on construction and unlocks on leaving scope, so every early return releases the mutex. It
// cannot be copied.
struct Lock {
    explicit Lock(rt_mutex_t m) : mutex(m) { rt_mutex_lock(mutex); }
    ~Lock() { rt_mutex_unlock(mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    rt_mutex_t mutex;
};

dlc_alloc_head* dlc(model_node_info* n, uint32_t which) { return &n->dlc[which]; }
uint32_t used(model_node_info* n, uint32_t which) { return n->dlc[which].ops.dlc_used_size(&n->dlc[which]); }
const soc_info& soc(const model_node_info* n) { return n->device->base->soc; }
uint32_t enabled_cores(const model_node_info* n) { return soc(n).enabled_core_num; }

// Logical cores below 8 go through core_map; higher indexes are used as they are.
uint32_t physical_core(const model_node_info* n, uint32_t i) { return i < 8 ? n->core_map[i] : i; }

// The DLC allocator of an allocator index (0, 1 the pipeline groups, 2 ping-pong).
uint32_t ssram_allocator(uint32_t index) { return index == 2 ? uint32_t{DLC_PINGPONG} : uint32_t{DLC_GROUP0} + index; }

// Counted in 64 bits: a caller's count whose double wraps is still too many.
uint64_t needed_cores(const model_node_info* n, uint32_t core_num)
{
    // With twin set, core_num 3 needs 6 cores.
    return n->twin != 0 ? uint64_t{core_num} * 2 : core_num;
}

uint32_t wide_flag(const model_node_info* n, uint64_t needed)
{
    // Wide when the device type is 2 or more than half the enabled cores are needed. With 8
    // enabled, 5 cores give 1 and 4 give 0.
    return n->device->base->dev_type == 2 || needed > enabled_cores(n) / 2 ? 1 : 0;
}

// Entry addresses of an SSRAM block at `addr`: one bank per (physical) core.
void place_ssram(model_node_info* n, model_mem_attr* a, uint32_t addr)
{
    // Twin attributes carry a second entry per core, placed on the core half the enabled count
    // further on. With 8 enabled, core 1's second entry uses physical_core(5).
    const uint32_t half = enabled_cores(n) / 2;
    for (uint32_t i = 0; i < a->core_num; ++i) {
        a->entries[i].addr = addr + n->bank_stride * physical_core(n, i);
        if (a->entry_num > a->core_num) {
            a->entries[a->core_num + i].addr = addr + n->bank_stride * physical_core(n, i + half);
        }
    }
}

// ---------------------------------------------------------------- records
void destroy_node(model_node_info* n)
{
    for (uint32_t k = 0; k < 4; ++k) {
        if (n->dlc[k].mutex != nullptr) {
            n->dlc[k].ops.dlc_reset(&n->dlc[k]);
            dlc_alloc_head_destroy(&n->dlc[k]);
        }
    }
    for (shmth_allocator* a : {&n->bin, &n->ddr}) {
        if (a->mutex != nullptr) {
            a->ops.shmth_destroy(a);
            std::free(a->context);
            shmth_allocator_release(a);
        }
    }
    rt_mutex_lock(n->mem_mutex);
    rt_list_destroy(n->history);
    rt_list_destroy(n->groups);
    rt_list_destroy(n->ssram_weights);
    n->history = n->groups = n->ssram_weights = nullptr;
    std::free(n->ddr_mem_map);
    std::free(n->ssram_mem_map);
    n->ddr_mem_map = n->ssram_mem_map = nullptr;
    // The plan's card blocks are not returned one by one here, because the DDR allocator they came
    // from was destroyed above.
    std::free(n->plan_blocks);
    n->plan_blocks = nullptr;
    rt_mutex_unlock(n->mem_mutex);
    rt_mutex_lock(n->vdsp_mutex);
    rt_list_destroy(n->vdsp_pipes);
    n->vdsp_pipes = nullptr;
    rt_mutex_unlock(n->vdsp_mutex);
    rt_mutex_lock(n->bin_mutex);
    hashmap_destroy(n->bins);
    n->bins = nullptr;
    rt_mutex_unlock(n->bin_mutex);
    n->ops.release_object(n);
    for (rt_mutex_t* m : {&n->ref_mutex, &n->mem_mutex, &n->vdsp_mutex, &n->bin_mutex}) {
        rt_mutex_destroy(*m);
        *m = nullptr;
    }
}

uint32_t add_ref(model_node_info* n)
{
    Lock l(n->ref_mutex);
    return ++n->ref;
}

uint32_t _sub_model_node_ref_num(model_node_info* n)
{
    Lock l(n->ref_mutex);
    // At zero it warns and returns 0 rather than wrapping.
    if (n->ref == 0) {
        LOG(RT_LOG_WARN, "model node reference count is already 0");
        return 0;
    }
    return --n->ref;
}

uint8_t get_batch_size(model_node_info* n)
{
    Lock l(n->ref_mutex);
    return n->batch_size;
}
void set_batch_size(model_node_info* n, uint8_t size)
{
    Lock l(n->ref_mutex);
    n->batch_size = size;
}
void set_state(model_node_info* n, uint32_t state)
{
    // States above 4 are ignored. The state is stored in a uint8_t and read back as 1 when its low
    // bit is set, otherwise 5.
    if (state <= 4) {
        Lock l(n->ref_mutex);
        n->state = static_cast<uint8_t>(state);
    }
}
uint32_t get_state(model_node_info* n)
{
    Lock l(n->ref_mutex);
    return (n->state & 1u) != 0 ? 1 : 5;
}

// ------------------------------------------------------------- VDSP pipes
struct VdspPipe {
    uint32_t length;
    uint8_t bytes[1];
};

// Copies the bytes into a new pipe record and appends it under vdsp_mutex. A failed append frees
// the record.
int _insert_vdsp_pipe(model_node_info* n, const void* bytes, uint32_t length)
{
    auto* p = static_cast<VdspPipe*>(std::malloc(sizeof(VdspPipe) + length));
    if (p == nullptr) {
        LOG(RT_LOG_ERROR, "can not alloc memory for shm_dsp_pipe.");
        return -1;
    }
    p->length = length;
    if (length != 0) {
        std::memcpy(p->bytes, bytes, length);
    }
    Lock l(n->vdsp_mutex);
    if (rt_list_append(n->vdsp_pipes, p) != 0) {  // read back newest first
        std::free(p);
        LOG(RT_LOG_ERROR, "can not insert vdsp node to list.");
        return -1;
    }
    return 0;
}

// Joins every pipe into one new heap buffer, walking from last to first. Inserting "ab" then "c"
// gives "cab". The pipe count is added to list->count rather than stored, and the buffer passes to
// the caller. Returns -1 when there are no pipes or all of them are empty.
int _get_vdsp_pipe(model_node_info* n, vdsp_pipe_list* list)
{
    Lock l(n->vdsp_mutex);
    uint64_t total = 0;
    for (rt_list_node* e = n->vdsp_pipes->first; e != nullptr; e = e->next) {
        total += static_cast<VdspPipe*>(e->item)->length;
    }
    if (n->vdsp_pipes->count == 0 || total == 0) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(total));
    if (out == nullptr) {
        LOG(RT_LOG_ERROR, "can not malloc memory for dsp_pipe in host.");
        return -1;
    }
    uint64_t at = 0;
    for (rt_list_node* e = n->vdsp_pipes->last; e != nullptr; e = e->prev) {
        const auto* p = static_cast<VdspPipe*>(e->item);
        std::memcpy(out + at, p->bytes, p->length);
        at += p->length;
    }
    list->count += n->vdsp_pipes->count;
    list->buffer = out;
    return 0;
}

// ---------------------------------------------------------- model binaries
uint64_t bin_hash(const void* item, uint64_t seed0, uint64_t seed1)
{
    // Binaries are keyed by card address alone; bin_compare also compares only addr.
    return hash_siphash24(&static_cast<const model_bin_record*>(item)->addr, sizeof(uint64_t), seed0, seed1);
}
int bin_compare(const void* a, const void* b, void*)
{
    return static_cast<const model_bin_record*>(a)->addr == static_cast<const model_bin_record*>(b)->addr ? 0 : 1;
}

// Allocates from the zone-1 allocator, kept under the weight boundary when kind is 1. The card
// address is turned into a firmware address: its offset in whichever of the first two banks holds
// it, plus that bank's entry. With bank 0 at base B and entry E, address B + 0x2000 gives 0x2000 +
// E. Returns the card address, or 0.
uint64_t _malloc_model_bin(model_node_info* n, uint32_t size, uint32_t kind, model_bin_record* out)
{
    shmth_allocator* a = &n->bin;
    const uint64_t addr =
        kind == 1 ? a->ops.shmth_malloc_boundary(a, size, soc(n).wdma_bud) : a->ops.shmth_malloc(a, size);
    if (addr == 0) {
        return 0;
    }
    const zvcc_zone_s& z = n->device->base->zones[1];
    uint32_t fw = 0;
    bool inside = false;
    for (uint32_t b = 0; b < 2 && b < z.bank_num; ++b) {
        const zvcc_bank_s bank = z.banks[b];
        if (addr >= bank.base && addr - bank.base < bank.size) {
            fw = static_cast<uint32_t>(addr - bank.base) + (b == 0 ? z.entry : z.entry2);
            inside = true;
            break;
        }
    }
    if (!inside) {
        LOG(RT_LOG_ERROR, "invalid addr allocated in model zone = 0x%zx", static_cast<size_t>(addr));
        return 0;
    }
    model_bin_record r{size, fw, addr, 0};
    {
        Lock l(n->bin_mutex);
        hashmap_insert(n->bins, &r);
        // A failed insert returns the block, so nothing is recorded.
        if (hashmap_oom(n->bins)) {
            a->ops.shmth_free(a, addr);
            return 0;
        }
        // Kind 0 becomes the node's main binary.
        if (kind == 0) {
            n->main_bin = addr;
        }
    }
    if (out != nullptr) {
        *out = r;
    }
    return addr;
}

// The pointer points into the map's storage and is used after the lock is released.
const model_bin_record* find_model_bin(model_node_info* n, uint64_t addr)
{
    model_bin_record probe{0, 0, addr, 0};
    Lock l(n->bin_mutex);
    return static_cast<const model_bin_record*>(hashmap_find(n->bins, &probe));
}

// Removes the record and then frees the block outside the lock, clearing main_bin when it matched.
// Returns -1 for an unknown address, with nothing freed.
int free_model_bin(model_node_info* n, uint64_t addr)
{
    model_bin_record probe{0, 0, addr, 0};
    {
        Lock l(n->bin_mutex);
        if (hashmap_remove(n->bins, &probe) == nullptr) {
            return -1;
        }
        if (n->main_bin == addr) {
            n->main_bin = 0;
        }
    }
    n->bin.ops.shmth_free(&n->bin, addr);
    return 0;
}

void release_object(model_node_info* n)
{
    // The object is detached before the hook runs, so a repeated call sees null and the object is
    // released once.
    void* object = n->object;
    n->object = nullptr;
    if (object != nullptr && n->object_hooks.release != nullptr) {
        n->object_hooks.release(object);
    }
}

// ---------------------------------------------------------- DLC memory
void _new_pipeline_group(model_node_info* n)
{
    Lock l(n->mem_mutex);
    // Toggles between 0 and 1. Non-ping-pong DLC requests made after this use the other group's
    // allocator.
    n->pipeline_group = 1 - n->pipeline_group;
}

// The environment is read afresh on every call.
long ssram2ddr() { return rt_ssram2ddr_mode(); }

// Flags: bits 0 and 1 give the medium (0 DDR, 1 SSRAM, 2 SSRAM falling back to DDR, 3 refused),
// and bit 2 marks ping-pong. For DDR, bit 4 becomes the weight word and bit 3 the ODMA word. SSRAM
// is placed at once, while DDR is only recorded in the history for planning. The new key is
// written to *key.
int _malloc_dlc_memory(model_node_info* n, uint32_t core_num, const uint32_t* sizes, int32_t group, uint32_t flags,
                       uint64_t* key)
{
    const uint64_t needed = needed_cores(n, core_num);
    if (needed > enabled_cores(n)) {
        LOG(RT_LOG_ERROR, "core_num is greater than the available number");
        return -1;
    }
    const uint32_t medium = flags & 3u;
    if (medium == 3) {
        LOG(RT_LOG_ERROR, "medium error");
        return -1;
    }
    const uint32_t pingpong = (flags >> 2) & 1u;
    Lock l(n->mem_mutex);
    // Ping-pong requests are numbered in order; other requests get 0xFFFFFFFF.
    const uint32_t pp_index = pingpong != 0 ? n->pingpong_index : 0xFFFFFFFFu;
    const uint32_t allocator_index = pingpong != 0 ? 2 : n->pipeline_group;
    model_mem_attr* a = nullptr;
    // SSRAM first for mediums 1 and 2 (unless every request is sent to DDR),
    // DDR for medium 0, for the fallback of medium 2 and when sent there.
    if ((medium == 1 || medium == 2) && ssram2ddr() == 0) {
        const uint32_t wide = wide_flag(n, needed);
        const uint32_t words[6] = {pp_index, wide, pingpong, allocator_index, 0, 0};
        a = insert_model_mem_attr(n->groups, group, n->ssram_key, core_num, sizes, MEM_TYPE_DLC_SSRAM, n->twin, words);
        if (a == nullptr) {
            LOG(RT_LOG_ERROR, "insert_model_mem_attr failed");
            return -1;
        }
        const uint32_t which = ssram_allocator(allocator_index);
        // The growth in used size is measured across the allocation.
        const uint32_t before = used(n, which);
        const uint32_t addr = dlc(n, which)->ops.dlc_alloc(dlc(n, which), a->entries[0].alloc_size, wide);
        if (addr != DLC_ALLOC_FAILED) {
            place_ssram(n, a, addr);
            const uint32_t d = used(n, which) - before;
            // Growth d of the ping-pong allocator passes 2d to both groups' dlc_lower_limit.
            // Growth in a group passes d to the other group and d / 2 to ping-pong. For example,
            // group 0 growing by 0x400 gives 0x400 to group 1 and 0x200 to ping-pong.
            if (d != 0) {
                if (pingpong != 0) {
                    dlc(n, DLC_GROUP0)->ops.dlc_lower_limit(dlc(n, DLC_GROUP0), 2 * d);
                    dlc(n, DLC_GROUP1)->ops.dlc_lower_limit(dlc(n, DLC_GROUP1), 2 * d);
                } else {
                    const uint32_t other = which == DLC_GROUP0 ? DLC_GROUP1 : DLC_GROUP0;
                    dlc(n, other)->ops.dlc_lower_limit(dlc(n, other), d);
                    dlc(n, DLC_PINGPONG)->ops.dlc_lower_limit(dlc(n, DLC_PINGPONG), d / 2);
                }
            }
        } else {
            // A failed SSRAM attempt removes its attribute. Medium 1 then fails, and medium 2
            // falls through to DDR.
            remove_model_mem_attr(n->groups, a->key);
            a = nullptr;
            if (medium != 2) {
                return -1;
            }
        }
    }
    if (a == nullptr) {
        const uint32_t words[6] = {pp_index,          pingpong,        (flags >> 4) & 1u,
                                   (flags >> 3) & 1u, allocator_index, kDlcAlign};
        a = insert_model_mem_attr(n->groups, group, n->ddr_key, core_num, sizes, MEM_TYPE_DLC_DDR, n->twin, words);
        if (a == nullptr) {
            LOG(RT_LOG_ERROR, "insert_model_mem_attr failed");
            return -1;
        }
    }
    // If the history cannot record the allocation, the SSRAM block is freed and the attribute
    // removed. The key counters are not advanced.
    if (append_mem_node(n->history, NODE_TYPE_ALLOC, a) == nullptr) {
        if (a->type == MEM_TYPE_DLC_SSRAM) {
            const uint32_t which = ssram_allocator(a->word[W0_ALLOCATOR]);
            // entries[0].addr is the block plus stride * physical_core(0), so subtracting gives
            // back the address dlc_alloc returned.
            dlc(n, which)->ops.dlc_free(dlc(n, which), a->entries[0].addr - physical_core(n, 0) * n->bank_stride,
                                        a->word[W0_WIDE]);
        }
        remove_model_mem_attr(n->groups, a->key);
        LOG(RT_LOG_ERROR, "insert memory node failed");
        return -1;
    }
    *key = a->key;
    // The counters advance only on success, so successive keys leave no gaps.
    if (pingpong != 0) {
        ++n->pingpong_index;
    }
    if (a->type == MEM_TYPE_DLC_SSRAM) {
        ++n->ssram_key;
    } else {
        ++n->ddr_key;
    }
    return 0;
}

// Records a FREE in the history. SSRAM goes back to its allocator at once, while DDR is only freed
// when the history is replayed. An unknown key is logged but returns 0. When the SSRAM-to-DDR mode
// is above 1, DDR frees are ignored entirely.
int _free_dlc_memory(model_node_info* n, uint64_t key)
{
    Lock l(n->mem_mutex);
    model_mem_attr* a = find_model_mem_attr(n->groups, key);
    if (a == nullptr || (a->type != MEM_TYPE_DLC_SSRAM && a->type != MEM_TYPE_DLC_DDR)) {
        LOG(RT_LOG_ERROR, "dlc free memory failed, model_mem_attr is not founded");
        return 0;
    }
    if (a->type == MEM_TYPE_DLC_DDR && ssram2ddr() > 1) {
        return 0;
    }
    if (append_mem_node(n->history, NODE_TYPE_FREE, a) == nullptr) {
        // An append failure is only logged; SSRAM is still freed.
        LOG(RT_LOG_ERROR, "insert memory node failed");
    }
    if (a->type == MEM_TYPE_DLC_SSRAM) {
        const uint32_t which = ssram_allocator(a->word[W0_ALLOCATOR]);
        dlc(n, which)->ops.dlc_free(dlc(n, which), a->entries[0].addr - physical_core(n, 0) * n->bank_stride,
                                    a->word[W0_WIDE]);
    }
    return 0;
}

// Drops the key maps (they point into attributes that may go).
void drop_maps(model_node_info* n)
{
    std::free(n->ddr_mem_map);
    std::free(n->ssram_mem_map);
    n->ddr_mem_map = n->ssram_mem_map = nullptr;
    // The sizes are zeroed so that mapped finds nothing until gen_mem_map runs again.
    n->ddr_map_size = n->ssram_map_size = 0;
}

// Drops every SSRAM and DDR DLC group, keeping input/output groups and SSRAM weights. It starts a
// new empty history and resets all four DLC allocators outside the lock. ddr_key restarts after
// the input/output keys already issued: after two of them it is DDR_KEY_BASE + 2. Returns -1 when
// the new history could not be made.
int _reset_dlc_memory(model_node_info* n)
{
    {
        Lock l(n->mem_mutex);
        n->pingpong_index = 0;
        n->ssram_key = SSRAM_KEY_BASE;
        n->ddr_key = DDR_KEY_BASE + n->inout_index;
        drop_maps(n);
        rt_list_node* g = n->groups->first;
        while (g != nullptr) {
            rt_list_node* next = g->next;
            const uint32_t type = static_cast<mem_attr_group*>(g->item)->type;
            if (type == MEM_TYPE_DLC_SSRAM || type == MEM_TYPE_DLC_DDR) {
                rt_list_remove_node(n->groups, g);
            }
            g = next;
        }
        rt_list_destroy(n->history);
        mem_node_list_init(&n->history);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        n->dlc[k].ops.dlc_reset(&n->dlc[k]);
    }
    return n->history != nullptr ? 0 : -1;
}

// Entries get offsets laid back to back, and update_addresses later moves them onto card blocks.
// word[0] is the input/output index. The keys share the DDR counter with DLC DDR memory.
int _malloc_model_inout(model_node_info* n, uint32_t core_num, const uint32_t* sizes, uint64_t* key)
{
    // One entry per core: never more than the die has (the sizes are read
    // only once the count is known to be one the card can have).
    if (core_num > soc(n).core_num) {
        LOG(RT_LOG_ERROR, "core_num is greater than the available number");
        return -1;
    }
    Lock l(n->mem_mutex);
    const uint32_t words[6] = {n->inout_index, 0, 0, 0, 0, 0};
    model_mem_attr* a = insert_model_mem_attr(n->groups, -1, n->ddr_key, core_num, sizes, MEM_TYPE_INOUT, 0, words);
    if (a == nullptr) {
        return -1;
    }
    uint32_t offset = 0;
    for (uint32_t i = 0; i < a->entry_num; ++i) {
        // Allocation sizes 0x100 and 0x100 give offsets 0 and 0x100.
        a->entries[i].addr = offset;
        offset += a->entries[i].alloc_size;
    }
    *key = a->key;
    ++n->ddr_key;
    ++n->inout_index;
    return 0;
}

// Only checks that the key names an input/output. Its card memory is held in the plan blocks and
// goes back with release_plan.
int _free_model_inout(model_node_info* n, uint64_t key)
{
    Lock l(n->mem_mutex);
    const model_mem_attr* a = find_model_mem_attr(n->groups, key);
    if (a == nullptr || a->type != MEM_TYPE_INOUT) {
        LOG(RT_LOG_ERROR, "free inout core info failed, model_mem_attr is not founded");
        return -1;
    }
    return 0;
}

// The card address is the batch base plus entries[0]'s offset from batch 0's base. With bases {X,
// Y} and entries[0].addr equal to X, batch 1 starts at Y. The address is worked out under
// mem_mutex, and the copy runs after the lock is released.
int _copy_model_inout(model_node_info* n, uint64_t key, uint32_t batch, void* host, uint32_t size, uint32_t direction)
{
    uint64_t card = 0;
    {
        Lock l(n->mem_mutex);
        const model_mem_attr* a = find_model_mem_attr(n->groups, key);
        if (a == nullptr || a->type != MEM_TYPE_INOUT) {
            LOG(RT_LOG_ERROR, "Can't find the input/output with the key 0x%llx", static_cast<unsigned long long>(key));
            return -1;
        }
        // Only an input/output planned with its own blocks has card memory,
        // and only for its batches.
        if (a->batch_base == nullptr || batch >= n->batch_size || a->batch_base[batch] == 0) {
            LOG(RT_LOG_ERROR, "the input/output 0x%llx has no batch %u", static_cast<unsigned long long>(key), batch);
            return -1;
        }
        // One batch's block holds the whole input/output and no more.
        if (size > a->total_size) {
            LOG(RT_LOG_ERROR, "0x%x bytes are more than the 0x%x bytes of the input/output 0x%llx", size, a->total_size,
                static_cast<unsigned long long>(key));
            return -1;
        }
        card = uint64_t{a->batch_base[batch]} + a->entries[0].addr - a->batch_base[0];
    }
    const int fd = n->device->base->fd;
    const auto h = reinterpret_cast<uint64_t>(host);
    return direction == 0 ? memcpy_ddr(fd, h, size, card, 0) : memcpy_ddr(fd, card, size, h, 1);
}

// Placed in the batch region allocator and kept in ssram_weights rather than groups. The words
// hold the wide flag and value split into low and high halves. The key comes from the SSRAM
// counter.
int _malloc_weight_in_ssram(model_node_info* n, uint32_t core_num, const uint32_t* sizes, uint64_t value)
{
    const uint64_t needed = needed_cores(n, core_num);
    if (needed > enabled_cores(n)) {
        LOG(RT_LOG_ERROR, "core_num is greater than the available number");
        return -1;
    }
    const uint32_t wide = wide_flag(n, needed);
    Lock l(n->mem_mutex);
    const uint32_t words[6] = {wide, 0, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), 0, 0};
    model_mem_attr* a = insert_model_mem_attr(n->ssram_weights, -1, n->ssram_key, core_num, sizes,
                                              MEM_TYPE_WEIGHT_SSRAM, n->twin, words);
    if (a == nullptr) {
        LOG(RT_LOG_ERROR, "insert_model_mem_attr failed");
        return -1;
    }
    dlc_alloc_head* region = dlc(n, DLC_BATCH_REGION);
    const uint32_t addr = region->ops.dlc_alloc(region, a->entries[0].alloc_size, wide);
    if (addr == DLC_ALLOC_FAILED) {
        LOG(RT_LOG_ERROR, "dlc alloc ssram failed");
        remove_model_mem_attr(n->ssram_weights, a->key);
        return -1;
    }
    place_ssram(n, a, addr);
    ++n->ssram_key;
    return 0;
}

// ---------------------------------------------------------- batch planning
struct Planners {
    // Six planning allocators, each spanning offsets 0 up to the largest of zone 3's first four
    // banks, capped at 0xFFFFFFFF rounded down to the alignment so the size fits 32 bits. Planned
    // addresses are offsets that later have card blocks added.
    neur_alloc_head head[kPlanners];
    explicit Planners(const model_node_info* n)
    {
        const zvcc_zone_s& z = n->device->base->zones[3];
        const uint32_t align = z.alig_ddr_start;
        uint64_t largest = 0;
        for (uint32_t b = 0; b < z.bank_num && b < 4; ++b) {
            const zvcc_bank_s bank = z.banks[b];
            largest = bank.size > largest ? bank.size : largest;
        }
        const uint64_t cap = rt_round_down(0xFFFFFFFFull, align);
        for (neur_alloc_head& h : head) {
            neur_alloc_head_init(&h, align);
            h.base = 0;
            h.size = static_cast<uint32_t>(largest < cap ? largest : cap);
        }
    }
    ~Planners()
    {
        for (neur_alloc_head& h : head) {
            neur_alloc_head_destroy(&h);
        }
    }
    Planners(const Planners&) = delete;
    Planners& operator=(const Planners&) = delete;
    // Pair 2 with category 1 selects head 5.
    neur_alloc_head* of(const model_mem_attr* a) { return &head[a->batch_pair * 2 + a->batch_category]; }
};

// The name under which the planner helpers log.
constexpr const char kPlanFn[] = "_mem_attr_alloc_mem_according_to_list";

// A negative group id means the attribute shares no block with others.
bool ungrouped(const model_mem_attr* a) { return a->group->id < 0; }

// Per-core weight: a weight of category 0 above the boundary, one block per core.
bool per_core(const model_mem_attr* a, uint32_t bud)
{
    return a->batch_category == 0 && a->word[W1_WEIGHT] != 0 && a->total_size > bud;
}

void rebase_entries(model_mem_attr* a, uint32_t block)
{
    // Entries are laid back to back from block.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < a->entry_num; ++i) {
        a->entries[i].addr = block + offset;
        offset += a->entries[i].alloc_size;
    }
}

// Category and pair of every DDR attribute; grouped members share the
// group's largest entry size.
void prepare_ddr_groups(model_node_info* n)
{
    // allocated and attr_count are reset, so each replay places groups afresh and counts their
    // frees down from the full member count. Members take the largest entry size and category 1,
    // and pair 2 when any member is ping-pong. A group whose entries are 0x100 and 0x300 becomes
    // 0x300 each. Ungrouped attributes take category 1 only when their ODMA word is set.
    for (rt_list_node* g = n->groups->first; g != nullptr; g = g->next) {
        auto* group = static_cast<mem_attr_group*>(g->item);
        if (group->type != MEM_TYPE_DLC_DDR) {
            continue;
        }
        group->allocated = 0;
        group->attr_count = group->attrs->count;
        uint32_t largest = 0;
        bool pingpong = false;
        for (rt_list_node* e = group->attrs->first; e != nullptr; e = e->next) {
            const auto* a = static_cast<model_mem_attr*>(e->item);
            for (uint32_t i = 0; i < a->entry_num; ++i) {
                largest = a->entries[i].alloc_size > largest ? a->entries[i].alloc_size : largest;
            }
            pingpong = pingpong || a->word[W1_PINGPONG] != 0;
        }
        for (rt_list_node* e = group->attrs->first; e != nullptr; e = e->next) {
            auto* a = static_cast<model_mem_attr*>(e->item);
            a->batch_pair = a->word[W1_ALLOCATOR];
            if (group->id < 0) {
                a->batch_category = a->word[W1_ODMA] != 0 ? 1 : 0;
                continue;
            }
            for (uint32_t i = 0; i < a->entry_num; ++i) {
                a->entries[i].alloc_size = largest;
            }
            a->total_size = largest * a->entry_num;
            a->batch_category = 1;
            a->batch_pair = pingpong ? 2 : a->batch_pair;
        }
    }
}

// Category 0 non-weights take any block. Category 0 weights take one block within wdma_bud, or one
// block per core when they are larger. Category 1 must fit odma_bud: a weight above wdma_bud is
// aligned to it inside odma, and other attributes are kept within odma. Entries are then laid out
// from the block.
int place_single(model_node_info* n, Planners& p, model_mem_attr* a)
{
    const uint32_t bud = soc(n).wdma_bud, odma = soc(n).odma_bud;
    neur_alloc_head* h = p.of(a);
    const bool weight = a->word[W1_WEIGHT] != 0;
    uint32_t block = NEUR_ALLOC_FAILED;
    if (a->batch_category == 0 && !weight) {
        block = h->ops.neur_alloc(h, a->total_size);
    } else if (a->batch_category == 0) {
        if (per_core(a, bud)) {
            for (uint32_t i = 0; i < a->entry_num; ++i) {
                // A single entry above the boundary cannot be kept within it, so per-core
                // placement fails.
                if (a->entries[i].alloc_size > bud) {
                    LOG_AT(kPlanFn, RT_LOG_ERROR, "weight single core over 32M boundary");
                    return -1;
                }
            }
            for (uint32_t i = 0; i < a->entry_num; ++i) {
                const uint32_t at = h->ops.neur_alloc_bound(h, a->entries[i].alloc_size, bud);
                if (at == NEUR_ALLOC_FAILED) {
                    LOG_AT(kPlanFn, RT_LOG_ERROR, "malloc wdma memory for each core failed");
                    // The cores already placed are returned before failing.
                    for (uint32_t k = 0; k < i; ++k) {
                        h->ops.neur_free(h, a->entries[k].addr);
                    }
                    return -1;
                }
                a->entries[i].addr = at;
            }
            return 0;
        }
        block = h->ops.neur_alloc_bound(h, a->total_size, bud);
    } else if (weight) {
        if (a->total_size > odma) {
            LOG_AT(kPlanFn, RT_LOG_ERROR, "odma single branch(weight) over 512M boundary");
            return -1;
        }
        block = a->total_size > bud ? h->ops.neur_alloc_bound_aligned(h, a->total_size, bud, odma)
                                    : h->ops.neur_alloc_bound(h, a->total_size, bud);
    } else {
        if (a->total_size > odma) {
            LOG_AT(kPlanFn, RT_LOG_ERROR, "odma single branch not in 512M boundary");
            return -1;
        }
        block = h->ops.neur_alloc_bound(h, a->total_size, odma);
    }
    if (block == NEUR_ALLOC_FAILED) {
        LOG_AT(kPlanFn, RT_LOG_ERROR, "malloc memory for mem node failed");
        return -1;
    }
    rebase_entries(a, block);
    return 0;
}

// The group is placed once, by whichever member is allocated first; later members return at once.
// Members are laid end to end. A weight entry that would cross a wdma_bud window moves to the next
// multiple: with bud 0x2000000, offset 0x1F00000 and an entry of 0x200000, the offset becomes
// 0x2000000. The whole run must fit odma_bud.
int place_group(model_node_info* n, Planners& p, model_mem_attr* first)
{
    mem_attr_group* g = first->group;
    if (g->allocated != 0) {
        return 0;
    }
    const uint64_t bud = soc(n).wdma_bud, odma = soc(n).odma_bud;
    uint64_t offset = 0;
    bool any_weight = false;
    for (rt_list_node* e = g->attrs->first; e != nullptr; e = e->next) {
        auto* a = static_cast<model_mem_attr*>(e->item);
        const bool weight = a->word[W1_WEIGHT] != 0;
        any_weight = any_weight || weight;
        for (uint32_t i = 0; i < a->entry_num; ++i) {
            const uint64_t size = a->entries[i].alloc_size;
            if (weight && !rt_within_boundary(offset, size, bud)) {
                offset = rt_round_up(offset, bud);
                if (!rt_within_boundary(offset, size, bud)) {
                    LOG_AT(kPlanFn, RT_LOG_ERROR, "try malloc odma branch(weight) failed");
                    return -1;
                }
            }
            a->entries[i].addr = static_cast<uint32_t>(offset);
            offset += size;
        }
    }
    if (offset > odma) {
        LOG_AT(kPlanFn, RT_LOG_ERROR, "odma multi branch not in 512M boundary");
        return -1;
    }
    neur_alloc_head* h = p.of(first);
    const uint32_t length = static_cast<uint32_t>(offset);
    const uint32_t block =
        any_weight ? h->ops.neur_alloc_bound_aligned(h, length, static_cast<uint32_t>(bud), static_cast<uint32_t>(odma))
                   : h->ops.neur_alloc_bound(h, length, static_cast<uint32_t>(odma));
    if (block == NEUR_ALLOC_FAILED) {
        LOG_AT(kPlanFn, RT_LOG_ERROR, "malloc memory for mem node failed");
        return -1;
    }
    for (rt_list_node* e = g->attrs->first; e != nullptr; e = e->next) {
        auto* a = static_cast<model_mem_attr*>(e->item);
        for (uint32_t i = 0; i < a->entry_num; ++i) {
            // The offsets laid out above become planner addresses.
            a->entries[i].addr += block;
        }
    }
    g->block = block;
    g->allocated = 1;
    return 0;
}

// A grouped member counts down, and the group's block is freed when the last member is freed,
// provided the group was placed. An ungrouped attribute frees each per-core entry, or otherwise
// entries[0], which is its block start.
void free_planned(model_node_info* n, Planners& p, model_mem_attr* a)
{
    neur_alloc_head* h = p.of(a);
    if (!ungrouped(a)) {
        mem_attr_group* g = a->group;
        const uint32_t before = g->attr_count;
        g->attr_count = before > 0 ? before - 1 : 0;
        if (before <= 1 && g->allocated != 0) {
            h->ops.neur_free(h, g->block);
        }
        return;
    }
    if (per_core(a, soc(n).wdma_bud)) {
        for (uint32_t i = 0; i < a->entry_num; ++i) {
            h->ops.neur_free(h, a->entries[i].addr);
        }
    } else {
        h->ops.neur_free(h, a->entries[0].addr);
    }
}

int replay_history(model_node_info* n, Planners& p)
{
    // Allocations and frees are replayed in recorded order, so space freed earlier is reused by
    // later requests in the plan. A malformed node fails the whole replay.
    for (rt_list_node* e = n->history->first; e != nullptr; e = e->next) {
        const auto* m = static_cast<mem_node*>(e->item);
        model_mem_attr* a = m->attr;
        if (a->group == nullptr) {
            LOG_AT(kPlanFn, RT_LOG_ERROR, "mem_node mem_attr_group is NULL");
            return -1;
        }
        if (m->node_type != NODE_TYPE_ALLOC && m->node_type != NODE_TYPE_FREE) {
            LOG_AT(kPlanFn, RT_LOG_ERROR, "mem_node node_type error, need NODE_TYPE_ALLOC or NODE_TYPE_FREE.");
            return -1;
        }
        if (a->type != MEM_TYPE_DLC_DDR) {
            continue;  // SSRAM memory was placed when it was asked for
        }
        if (m->node_type == NODE_TYPE_FREE) {
            free_planned(n, p, a);
        } else if ((ungrouped(a) ? place_single(n, p, a) : place_group(n, p, a)) != 0) {
            return -1;
        }
    }
    return 0;
}

// Key maps are indexed by the key's low 32 bits and sized by the count of keys issued, so with
// ssram_key at SSRAM_KEY_BASE + 3 there are 3 slots. The DDR map holds DLC DDR and input/output
// attributes. The SSRAM map holds SSRAM DLC attributes and SSRAM weights. An index beyond its map
// is skipped.
bool gen_mem_map(model_node_info* n)
{
    drop_maps(n);
    const uint64_t ssram_slots = n->ssram_key - SSRAM_KEY_BASE;
    const uint64_t ddr_slots = n->ddr_key - DDR_KEY_BASE;
    if (ssram_slots != 0) {
        n->ssram_mem_map = static_cast<model_mem_attr**>(std::calloc(ssram_slots, sizeof(model_mem_attr*)));
        if (n->ssram_mem_map == nullptr) {
            LOG(RT_LOG_ERROR, "malloc ssram_mem_map error, need malloc %llu bytes",
                static_cast<unsigned long long>(ssram_slots * sizeof(model_mem_attr*)));
            return false;
        }
        n->ssram_map_size = ssram_slots;
    }
    if (ddr_slots != 0) {
        n->ddr_mem_map = static_cast<model_mem_attr**>(std::calloc(ddr_slots, sizeof(model_mem_attr*)));
        if (n->ddr_mem_map == nullptr) {
            LOG(RT_LOG_ERROR, "malloc ddr_mem_map error, need malloc %llu bytes",
                static_cast<unsigned long long>(ddr_slots * sizeof(model_mem_attr*)));
            drop_maps(n);
            return false;
        }
        n->ddr_map_size = ddr_slots;
    }
    for (rt_list* list : {n->groups, n->ssram_weights}) {
        for (rt_list_node* g = list->first; g != nullptr; g = g->next) {
            for (rt_list_node* e = static_cast<mem_attr_group*>(g->item)->attrs->first; e != nullptr; e = e->next) {
                auto* a = static_cast<model_mem_attr*>(e->item);
                const bool ddr = a->type == MEM_TYPE_DLC_DDR || a->type == MEM_TYPE_INOUT;
                const uint64_t index = static_cast<uint32_t>(a->key);
                if (ddr && index < n->ddr_map_size) {
                    n->ddr_mem_map[index] = a;
                } else if (!ddr && index < n->ssram_map_size) {
                    n->ssram_mem_map[index] = a;
                }
            }
        }
    }
    return true;
}

// Sizes up to wdma_bud stay within one window. Larger sizes from even planners (category 0) are
// aligned to wdma_bud. From odd planners they are aligned to wdma_bud inside odma_bud, or to
// odma_bud when above it.
uint64_t ddr_block(model_node_info* n, uint64_t size, bool odd)
{
    shmth_allocator* a = &n->ddr;
    const uint64_t bud = soc(n).wdma_bud, odma = soc(n).odma_bud;
    if (size <= bud) {
        return a->ops.shmth_malloc_boundary(a, size, bud);
    }
    if (!odd) {
        return a->ops.shmth_malloc_aligned_boundary(a, size, bud, 0);
    }
    return size > odma ? a->ops.shmth_malloc_aligned_boundary(a, size, odma, 0)
                       : a->ops.shmth_malloc_aligned_boundary(a, size, bud, odma);
}

// Returns every nonzero block of the previous plan and empties the list.
void release_plan(model_node_info* n)
{
    for (uint32_t i = 0; i < n->plan_block_count; ++i) {
        if (n->plan_blocks[i] != 0) {
            n->ddr.ops.shmth_free(&n->ddr, n->plan_blocks[i]);
        }
    }
    std::free(n->plan_blocks);
    n->plan_blocks = nullptr;
    n->plan_block_count = 0;
}

// Step 10: every attribute's batch base addresses, and its entries rebased.
bool update_addresses(model_node_info* n, uint32_t batches, uint32_t clusters, const uint32_t* ssram_base,
                      const uint64_t* blocks, uint64_t* inout_blocks, uint32_t* inout_count)
{
    // Sets each attribute's per-batch base addresses. SSRAM bases come from ssram_base. DDR bases
    // come from blocks, by cluster and planner. With per_batch_inout, each input/output gets one
    // new block per batch. Entries are then moved onto base[0].
    const uint64_t odma = soc(n).odma_bud;
    // SSRAM shift by allocator: group 0 at 0, group 1 after group 0's used size, and ping-pong
    // after both.
    const uint32_t shift[3] = {0, used(n, DLC_GROUP0), used(n, DLC_GROUP0) + used(n, DLC_GROUP1)};
    for (rt_list_node* g = n->groups->first; g != nullptr; g = g->next) {
        for (rt_list_node* e = static_cast<mem_attr_group*>(g->item)->attrs->first; e != nullptr; e = e->next) {
            auto* a = static_cast<model_mem_attr*>(e->item);
            const uint32_t count = a->type == MEM_TYPE_INOUT ? batches : clusters;
            // Input/output attributes have one base per batch, and the others one per cluster
            // batch. The old array is replaced.
            auto* base = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
            if (base == nullptr) {
                LOG_AT("_mem_attr_group_update_addr", RT_LOG_ERROR,
                       "_mem_attr_group_update_addr, can not malloc memory for batch_base_addr. ");
                return false;
            }
            std::free(a->batch_base);
            a->batch_base = base;
            for (uint32_t j = 0; j < count; ++j) {
                if (a->type == MEM_TYPE_DLC_SSRAM) {
                    base[j] = ssram_base[j];
                } else if (a->type == MEM_TYPE_DLC_DDR) {
                    base[j] = static_cast<uint32_t>(blocks[j * kPlanners + a->batch_pair * 2 + a->batch_category]);
                } else if (n->per_batch_inout != 0) {
                    const uint64_t at = a->total_size > odma
                                            ? n->ddr.ops.shmth_malloc_aligned_boundary(&n->ddr, a->total_size, odma, 0)
                                            : n->ddr.ops.shmth_malloc_boundary(&n->ddr, a->total_size, odma);
                    if (at == 0) {
                        LOG_AT("_mem_attr_group_update_addr", RT_LOG_ERROR,
                               "_mem_attr_group_update_addr, can not malloc ddr for inout. ");
                        return false;
                    }
                    // Each input/output block is recorded after the cluster slots, so release_plan
                    // or a failed plan frees it.
                    inout_blocks[(*inout_count)++] = at;
                    base[j] = static_cast<uint32_t>(at);
                }
            }
            if (a->type == MEM_TYPE_INOUT) {
                rebase_entries(a, base[0]);
            } else if (a->type == MEM_TYPE_DLC_DDR) {
                for (uint32_t i = 0; i < a->entry_num; ++i) {
                    a->entries[i].addr += base[0];
                }
            } else if (a->type == MEM_TYPE_DLC_SSRAM) {
                // batch_category remembers the shift applied by an earlier plan.
                const uint32_t s = shift[a->word[W0_ALLOCATOR] < 3 ? a->word[W0_ALLOCATOR] : 0];
                for (uint32_t i = 0; i < a->entry_num; ++i) {
                    // Moving from an old shift of 0x400 to a new one of 0x600 adds 0x200 to each
                    // address.
                    a->entries[i].addr = a->entries[i].addr - a->batch_category + s;
                }
                a->batch_category = s;
            }
        }
    }
    return true;
}

// Twin nodes use ceil(batch / 2) cluster batches, so batch 5 gives 3. It checks that the SSRAM a
// cluster needs, times the cluster count, fits the bank, and takes it as one region block. It then
// releases the old plan, replays the history, builds the key maps, takes DDR blocks per cluster
// and planner, and sets the addresses. On success the node owns the blocks until the next plan or
// its destruction.
int _try_malloc_batch(model_node_info* n, uint32_t batch)
{
    if (batch == 0 || batch > kMaxBatch) {
        return -1;
    }
    const uint32_t c = n->twin != 0 ? (batch & 1u) + batch / 2 : batch;
    // The batch size and the object's batch are set before any check, and they stay set if the
    // plan fails.
    set_batch_size(n, static_cast<uint8_t>(batch));
    n->cluster_batch = c;
    if (n->object != nullptr && n->object_hooks.set_batch != nullptr) {
        n->object_hooks.set_batch(n->object, batch, c);
    }
    // With groups of 0x1000 and 0x800 and ping-pong 0x400, y is 0x2000; with 3 clusters the 0x6000
    // bytes must fit bank_size.
    const uint64_t y = uint64_t{used(n, DLC_GROUP0)} + used(n, DLC_GROUP1) + 2ull * used(n, DLC_PINGPONG);
    dlc_alloc_head* region = dlc(n, DLC_BATCH_REGION);
    const char* too_large =
        "The batch size is too large, please use a smaller batch size. model_batch size: %u cluster_batch: %u";
    if (c * y > n->bank_size) {
        LOG(RT_LOG_ERROR, too_large, batch, c);
        return -1;
    }
    uint32_t ssram_base[kMaxBatch] = {};
    uint32_t region_block = DLC_ALLOC_FAILED;
    if (y > 0) {
        region->ops.dlc_reset(region);
        region_block = region->ops.dlc_alloc(region, static_cast<uint32_t>(c * y), 1);
        if (region_block == DLC_ALLOC_FAILED) {
            LOG(RT_LOG_ERROR, too_large, batch, c);
            return -1;
        }
        for (uint32_t j = 0; j < c; ++j) {
            // Cluster j's SSRAM starts y * j bytes into the region block.
            ssram_base[j] = region_block + static_cast<uint32_t>(y * j);
        }
    }
    // The previous plan's blocks are given back before planning afresh.
    release_plan(n);
    Planners planners(n);
    // A failed plan leaves nothing half-placed: no card blocks, no key maps
    // and no batch addresses that point at released memory.
    auto fail = [&](uint64_t* blocks, uint32_t count) {
        {
            Lock l(n->mem_mutex);
            drop_maps(n);
            for (rt_list_node* g = n->groups->first; g != nullptr; g = g->next) {
                for (rt_list_node* e = static_cast<mem_attr_group*>(g->item)->attrs->first; e != nullptr; e = e->next) {
                    auto* a = static_cast<model_mem_attr*>(e->item);
                    std::free(a->batch_base);
                    a->batch_base = nullptr;
                }
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (blocks[i] != 0) {
                n->ddr.ops.shmth_free(&n->ddr, blocks[i]);
            }
        }
        std::free(blocks);
        if (region_block != DLC_ALLOC_FAILED) {
            region->ops.dlc_free(region, region_block, 1);
        }
        return -1;
    };
    bool planned = false;
    {
        Lock l(n->mem_mutex);
        prepare_ddr_groups(n);
        planned = replay_history(n, planners) == 0 && gen_mem_map(n);
    }
    if (!planned) {
        return fail(nullptr, 0);
    }
    // Blocks of every cluster batch and planner, then one per input/output and batch.
    uint32_t inouts = 0;
    {
        Lock l(n->mem_mutex);
        for (rt_list_node* g = n->groups->first; g != nullptr; g = g->next) {
            const auto* group = static_cast<mem_attr_group*>(g->item);
            inouts += group->type == MEM_TYPE_INOUT ? group->attrs->count : 0;
        }
    }
    const uint32_t slots = c * kPlanners + (n->per_batch_inout != 0 ? inouts * batch : 0);
    auto* blocks = static_cast<uint64_t*>(std::calloc(slots != 0 ? slots : 1, sizeof(uint64_t)));
    if (blocks == nullptr) {
        return fail(nullptr, 0);
    }
    for (uint32_t j = 0; j < c; ++j) {
        for (uint32_t k = 0; k < kPlanners; ++k) {
            uint64_t p = planners.head[k].ops.neur_used_size(&planners.head[k]);
            // An unused planner gets no block, and its slot stays 0.
            if (p == 0) {
                continue;
            }
            // Planners 4 and 5, pair 2 of grouped ping-pong memory, get twice their planned size.
            // The half recorded in ddr_half becomes the second copy's offset (addr2).
            if (k >= 4) {
                n->ddr_half[k - 4] = static_cast<uint32_t>(p);
                p *= 2;
            }
            // Odd planners hold category 1.
            blocks[j * kPlanners + k] = ddr_block(n, p, (k & 1u) != 0);
            if (blocks[j * kPlanners + k] == 0) {
                LOG(RT_LOG_ERROR, "[device:%u] can not malloc 0x%llx bytes of ddr for batch %u", n->device->dev_id,
                    static_cast<unsigned long long>(p), j);
                // Only the cluster slots hold blocks at this point.
                return fail(blocks, c * kPlanners);
            }
        }
    }
    uint32_t inout_count = 0;
    bool updated = false;
    {
        Lock l(n->mem_mutex);
        // The history stays: planning again places every DDR request afresh
        // instead of leaving them in the blocks this plan gave back.
        updated = update_addresses(n, batch, c, ssram_base, blocks, blocks + c * kPlanners, &inout_count);
    }
    if (!updated) {
        return fail(blocks, c * kPlanners + inout_count);
    }
    n->plan_blocks = blocks;
    n->plan_block_count = c * kPlanners + inout_count;
    n->batch_block = region_block;
    return 0;
}

// --------------------------------------------------------- lookups by key
model_mem_attr* mapped(model_node_info* n, uint64_t key)
{
    const uint32_t high = static_cast<uint32_t>(key >> 32);
    const uint64_t index = static_cast<uint32_t>(key);
    model_mem_attr** map = nullptr;
    uint64_t size = 0;
    if (high >= 0xA000 && key < n->ddr_key) {
        map = n->ddr_mem_map;
        size = n->ddr_map_size;
    } else if (high >= 0x9000 && key < n->ssram_key) {
        map = n->ssram_mem_map;
        size = n->ssram_map_size;
    }
    return map != nullptr && index < size ? map[index] : nullptr;
}

// For a twin attribute, a core at or above core_num uses index core + core_num - enabled / 2. With
// core_num 2 and 8 enabled, core 5 gives index 3, core 1's second entry. An index out of range
// leaves the address and sizes unchanged. Ping-pong memory also reports addr2, the address of its
// second copy.
int _get_node_mem_core_info(model_node_info* n, uint64_t key, uint32_t core, mem_core_info* out)
{
    Lock l(n->mem_mutex);
    const model_mem_attr* a = mapped(n, key);
    if (a == nullptr) {
        return -1;
    }
    int64_t index = core;
    if (a->entry_num != a->core_num && core >= a->core_num) {
        index += int64_t{a->core_num} - enabled_cores(n) / 2;
    }
    out->type = a->type;
    out->index = -1;
    out->addr2 = 0;
    if (index >= 0 && index < a->entry_num) {
        const mem_attr_entry& e = a->entries[index];
        out->size = e.size;
        out->alloc_size = e.alloc_size;
        out->addr = e.addr;
    }
    if (a->type == MEM_TYPE_INOUT) {
        out->index = static_cast<int32_t>(a->word[0]);
    } else if (a->type == MEM_TYPE_DLC_DDR) {
        out->index = static_cast<int32_t>(a->word[W1_PP_INDEX]);
        if (a->word[W1_PINGPONG] != 0) {
            out->addr2 = out->addr + n->ddr_half[a->batch_category];
        }
    } else if (a->type == MEM_TYPE_DLC_SSRAM) {
        out->index = static_cast<int32_t>(a->word[W0_PP_INDEX]);
        if (a->word[W0_PINGPONG] != 0) {
            out->addr2 = out->addr + used(n, DLC_PINGPONG);
        }
    }
    return 0;
}

int _get_mem_core_num(model_node_info* n, uint64_t key, uint32_t* core_num)
{
    Lock l(n->mem_mutex);
    const model_mem_attr* a = find_model_mem_attr(n->groups, key);
    // The groups are searched first, then the SSRAM weights.
    a = a != nullptr ? a : find_model_mem_attr(n->ssram_weights, key);
    if (a == nullptr) {
        return -1;
    }
    *core_num = a->core_num;
    return 0;
}

uint32_t _get_batch_region_free(model_node_info* n)
{
    return n->dlc[DLC_BATCH_REGION].ops.dlc_free_size(&n->dlc[DLC_BATCH_REGION]);
}

// Pipes are matched by pointer identity.
int vdsp_compare(void* item, void* key) { return item == key; }

// The order is fixed by model_node_ops.
const model_node_ops kOps = {destroy_node,
                             add_ref,
                             _sub_model_node_ref_num,
                             get_batch_size,
                             set_batch_size,
                             set_state,
                             get_state,
                             _insert_vdsp_pipe,
                             _get_vdsp_pipe,
                             _malloc_model_bin,
                             find_model_bin,
                             free_model_bin,
                             release_object,
                             _new_pipeline_group,
                             _malloc_dlc_memory,
                             _free_dlc_memory,
                             _reset_dlc_memory,
                             _malloc_model_inout,
                             _free_model_inout,
                             _copy_model_inout,
                             _try_malloc_batch,
                             _malloc_weight_in_ssram,
                             _get_node_mem_core_info,
                             _get_mem_core_num,
                             _get_batch_region_free};

}  // namespace

// Decimal value of the environment variable. Unset, non-numeric or out-of-range values give 0, and
// trailing characters are ignored, so "2x" gives 2. Zero lets DLC requests use SSRAM, any other
// value sends them to DDR, and values above 1 also ignore DDR frees.
long rt_ssram2ddr_mode(void)
{
    const char* v = std::getenv("ZVCC_RT_SSRAM2DDR_EN");
    if (v == nullptr) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long mode = std::strtol(v, &end, 10);
    return end == v || errno != 0 ? 0 : mode;
}

// result is 0 on success. An offset at or beyond the SSRAM bank size sets result to 4 and returns
// a node that has only its mutexes, so callers must check result. Otherwise the SSRAM bases move
// by the offset and bank_size shrinks: 64 KiB off a 0x40000 bank leaves 0x30000. Any other failure
// returns null.
model_node_info* model_node_info_new(model_info* model, const model_key* key, uint32_t offset_kib, int* result)
{
    *result = 0;
    if (model == nullptr) {
        return nullptr;
    }
    device_info* d = model->device;
    const dev_base* b = d->base;
    auto* n = static_cast<model_node_info*>(std::calloc(1, sizeof(model_node_info)));
    if (n == nullptr) {
        return nullptr;
    }
    n->device = d;
    n->model = model;
    n->ops = kOps;
    std::memcpy(n->digest, key->digest, 16);
    // Identity maps until model_node_set_core_map is called.
    for (uint32_t i = 0; i < 8; ++i) {
        n->core_map[i] = n->logical_map[i] = i;
    }
    // No batch region block is held yet.
    n->batch_block = DLC_ALLOC_FAILED;
    bool ok = true;
    for (rt_mutex_t* m : {&n->ref_mutex, &n->mem_mutex, &n->vdsp_mutex, &n->bin_mutex}) {
        ok = rt_mutex_create(m) == 0 && ok;
    }
    if (!ok) {
        destroy_node(n);
        std::free(n);
        return nullptr;
    }
    const uint64_t offset = uint64_t{offset_kib} * 1024;
    if (offset >= b->ssram_bank_size) {
        LOG_AT("model_node_info_init", RT_LOG_ERROR,
               "[device:%u] The offset 0x%zx is out of range, it must be less than sram bank size 0x%zx.", d->dev_id,
               static_cast<size_t>(offset), static_cast<size_t>(b->ssram_bank_size));
        *result = 4;
        return n;
    }
    n->bank_stride = b->ssram_stride;
    n->ssram_base = b->ssram_base != 0 ? static_cast<uint32_t>(b->ssram_base + offset) : 0;
    n->ssram_base2 = b->ssram_bank4_base != 0 ? static_cast<uint32_t>(b->ssram_bank4_base + offset) : 0;
    n->bank_size = static_cast<uint32_t>(b->ssram_bank_size - offset);
    n->alignment = kDlcAlign;
    n->ref = 1;
    n->ssram_key = SSRAM_KEY_BASE;
    n->ddr_key = DDR_KEY_BASE;
    {
        Lock l(n->mem_mutex);
        ok = mem_attr_group_list_init(&n->ssram_weights) == 0;
        ok = mem_attr_group_list_init(&n->groups) == 0 && ok;
        ok = mem_node_list_init(&n->history) == 0 && ok;
    }
    {
        Lock l(n->vdsp_mutex);
        n->vdsp_pipes = rt_list_create(std::free, vdsp_compare, nullptr);
    }
    {
        Lock l(n->bin_mutex);
        n->bins = hashmap_create(sizeof(model_bin_record), 64, 0, 0, bin_hash, bin_compare, nullptr, nullptr);
    }
    const uint32_t bb = n->bank_size;
    const struct {
        uint32_t size, split;
    } kDlc[4] = {{bb, bb}, {2 * bb, bb}, {2 * bb, bb}, {2 * bb, bb / 2}};
    for (uint32_t k = 0; k < 4; ++k) {
        dlc_alloc_head_init(&n->dlc[k], n->ssram_base, n->ssram_base2, kDlc[k].size, kDlcAlign, kDlc[k].split);
    }
    // Node DDR comes from zone 3 with wdma_bud as its chunk unit, and binaries come from zone 1
    // with chunk unit 0.
    ok = ok && n->vdsp_pipes != nullptr && n->bins != nullptr &&
         device_thread_allocator_init(b->fd, 3, &n->ddr, b->soc.wdma_bud, b->zones[3].alig_ddr_start) == 0 &&
         device_thread_allocator_init(b->fd, 1, &n->bin, 0, b->zones[1].alig_ddr_start) == 0;
    if (!ok) {
        destroy_node(n);
        std::free(n);
        return nullptr;
    }
    return n;
}

// Copies all eight entries of both maps and reduces twin to 0 or 1. needed_cores, place_ssram and
// the planner read these values, so they should be set before memory is requested.
void model_node_set_core_map(model_node_info* n, const uint32_t physical[8], const uint32_t logical[8], uint32_t twin,
                             uint8_t per_batch_inout)
{
    std::memcpy(n->core_map, physical, sizeof n->core_map);
    std::memcpy(n->logical_map, logical, sizeof n->logical_map);
    n->twin = twin != 0 ? 1 : 0;
    n->per_batch_inout = per_batch_inout;
}

void model_node_set_object(model_node_info* n, void* object, const model_object_hooks* hooks)
{
    n->object = object;
    // The hooks are copied by value. The object is later released through them by release_object.
    n->object_hooks = *hooks;
}
