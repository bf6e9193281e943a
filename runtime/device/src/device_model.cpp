// The model record: one per model name and device, with the model's weights
// in card DDR (one block under the weight DMA's boundary whenever they fit)
// and the list of its model-node records. Also the record operations through
// which the device's lists create, match and release both kinds of record.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rt_log.h"
#include "rt_model.h"

namespace {

// Same logging macro as elsewhere: the caller's function, file and line go into each message.
#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// Chunk unit given to each model's weight allocator: 0x2000000 bytes, that is 32 MiB.
constexpr uint64_t kWeightChunk = 0x2000000;

// Only the 64-bit key is hashed, and weight_compare compares only the key, so the map holds at
// most one record per key.
uint64_t weight_hash(const void* item, uint64_t seed0, uint64_t seed1)
{
    return hash_siphash24(&static_cast<const model_mem_attr*>(item)->key, sizeof(uint64_t), seed0, seed1);
}
int weight_compare(const void* a, const void* b, void*)
{
    // Returns 0 for equal keys, the value the map takes as a match.
    return static_cast<const model_mem_attr*>(a)->key == static_cast<const model_mem_attr*>(b)->key ? 0 : 1;
}
// Frees what a weight record owns. The record itself lives in the map's storage, so it is not
// freed here.
void weight_release(void* item)
{
    auto* a = static_cast<model_mem_attr*>(item);
    std::free(a->entries);
    std::free(a->batch_base);
}

// List free callback for node records: the node is torn down through its own operations, then
// freed.
void node_item_free(void* item)
{
    auto* n = static_cast<model_node_info*>(item);
    n->ops.destroy(n);
    std::free(n);
}
int node_compare(void* item, void* key)
{
    // Node records are matched by their 16-byte digest.
    return std::memcmp(static_cast<model_node_info*>(item)->digest, key, 16) == 0;
}

// model_info_new also calls this on a half-built record. The DDR allocator is torn down only when
// it has a mutex, and its context is freed by hand before release. m itself is not freed.
void destroy_model(model_info* m)
{
    rt_mutex_lock(m->ref_mutex);
    rt_list_destroy(m->nodes);
    m->nodes = nullptr;
    rt_mutex_unlock(m->ref_mutex);
    if (m->ddr.mutex != nullptr) {
        m->ddr.ops.shmth_destroy(&m->ddr);
        std::free(m->ddr.context);
        shmth_allocator_release(&m->ddr);
    }
    rt_mutex_lock(m->weight_mutex);
    hashmap_destroy(m->weights);
    m->weights = nullptr;
    rt_mutex_unlock(m->weight_mutex);
    rt_mutex_destroy(m->weight_mutex);
    rt_mutex_destroy(m->ref_mutex);
}

uint32_t add_ref(model_info* m)
{
    rt_mutex_lock(m->ref_mutex);
    // Increments under ref_mutex and returns the count after the increment.
    const uint32_t r = ++m->ref;
    rt_mutex_unlock(m->ref_mutex);
    return r;
}

// At zero it warns and stays at 0, so a surplus release never wraps the count. Returns the count
// after the decrement.
uint32_t _sub_model_ref_num(model_info* m)
{
    rt_mutex_lock(m->ref_mutex);
    if (m->ref == 0) {
        LOG(RT_LOG_WARN, "model reference count is already 0");
    } else {
        --m->ref;
    }
    const uint32_t r = m->ref;
    rt_mutex_unlock(m->ref_mutex);
    return r;
}

void set_state(model_info* m, uint32_t state)
{
    // States above 4 are ignored without an error.
    if (state <= 4) {
        rt_mutex_lock(m->ref_mutex);
        m->state = state;
        rt_mutex_unlock(m->ref_mutex);
    }
}

uint32_t get_state(model_info* m)
{
    rt_mutex_lock(m->ref_mutex);
    const uint32_t s = m->state;
    rt_mutex_unlock(m->ref_mutex);
    // Only two values are reported: 1 when the stored state's low bit is set, otherwise 5. For
    // example, states 1 and 3 give 1, and 0, 2 and 4 give 5.
    return (s & 1u) != 0 ? 1 : 5;
}

// The lookup runs under weight_mutex, but the pointer returned points into the map's storage and
// is used after the lock is released.
const model_mem_attr* find_weight(model_info* m, uint64_t key)
{
    model_mem_attr probe{};
    probe.key = key;
    rt_mutex_lock(m->weight_mutex);
    const auto* w = static_cast<const model_mem_attr*>(hashmap_find(m->weights, &probe));
    rt_mutex_unlock(m->weight_mutex);
    return w;
}

// Allocates card DDR for a weight, one entry per core; a key that already exists returns 0 with
// nothing allocated. If the total fits under wdma_bud, one block holds every entry back to back.
// Otherwise each core gets its own block.
int _malloc_weight(model_info* m, uint64_t key, uint32_t core_num, const uint32_t* sizes)
{
    const uint32_t dev = m->device->dev_id;
    if (find_weight(m, key) != nullptr) {
        LOG(RT_LOG_INFO, "[device:%u] Find the existed weight with key 0x%llx", dev,
            static_cast<unsigned long long>(key));
        return 0;
    }
    // One entry per core: never more than the die has.
    if (core_num > m->device->base->soc.core_num) {
        LOG(RT_LOG_ERROR, "core_num is greater than the available number");
        return -1;
    }
    // word[0] = 1 marks one contiguous block. It is cleared below when blocks are per core, and
    // the insert-failure path and _copy_weight read it.
    const uint32_t words[6] = {1, 0, 0, 0, 0, 0};
    model_mem_attr* a = model_mem_attr_new(key, core_num, sizes, MEM_TYPE_WEIGHT_DDR, 0, words);
    if (a == nullptr) {
        return -1;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < core_num; ++i) {
        // For sizes {0x100, 0x200} the total is 0x300, and the entries land at block and block +
        // 0x100.
        total += sizes[i];
    }
    if (total == 0) {
        LOG(RT_LOG_WARN, "[device:%u] The total size is 0", dev);
        model_mem_attr_free(a);
        return -1;
    }
    const uint64_t bud = m->device->base->soc.wdma_bud;
    shmth_allocator* ddr = &m->ddr;
    uint64_t block = 0;
    // A total above the boundary cannot fit one bounded block, so it goes straight to per-core
    // blocks.
    if (total <= bud) {
        block = ddr->ops.shmth_malloc_boundary(ddr, total, bud);
    }
    if (block != 0) {
        uint64_t offset = 0;
        for (uint32_t i = 0; i < core_num; ++i) {
            a->entries[i].addr = static_cast<uint32_t>(block + offset);
            offset += sizes[i];
        }
    } else {
        a->word[0] = 0;
        for (uint32_t i = 0; i < core_num; ++i) {
            // A core larger than the boundary is aligned to the boundary instead of being kept
            // inside one window.
            const uint64_t addr = sizes[i] > bud ? ddr->ops.shmth_malloc_aligned_boundary(ddr, sizes[i], bud, 0)
                                                 : ddr->ops.shmth_malloc_boundary(ddr, sizes[i], bud);
            if (addr == 0) {
                // The driver learns of the DDR shortage before the cores already placed are given
                // back.
                m->device->ops.ddr_overflow(m->device);
                LOG(RT_LOG_ERROR, "[device:%u] Failed to allocate 0x%zx bytes weight in core %u", dev,
                    static_cast<size_t>(sizes[i]), i);
                // Only cores 0 to i-1 hold blocks at this point.
                for (uint32_t k = 0; k < i; ++k) {
                    ddr->ops.shmth_free(ddr, a->entries[k].addr);
                }
                model_mem_attr_free(a);
                return -1;
            }
            a->entries[i].addr = static_cast<uint32_t>(addr);
        }
    }
    rt_mutex_lock(m->weight_mutex);
    hashmap_insert(m->weights, a);
    // hashmap_oom reports an insert that failed for lack of memory; the card blocks are then
    // returned.
    const bool failed = hashmap_oom(m->weights);
    rt_mutex_unlock(m->weight_mutex);
    if (failed) {
        if (a->word[0] != 0) {
            ddr->ops.shmth_free(ddr, a->entries[0].addr);
        } else {
            for (uint32_t k = 0; k < core_num; ++k) {
                ddr->ops.shmth_free(ddr, a->entries[k].addr);
            }
        }
        model_mem_attr_free(a);
        return -1;
    }
    std::free(a);  // the map holds the record (and its entries) now
    return 0;
}

// Direction 0 copies host to card, and any other value copies card to host. A contiguous weight is
// copied in one call from entries[0]. Otherwise the entries are walked in order, each taking its
// share of size bytes. With entries 0x100 and 0x200 and a size of 0x180, core 0 gets 0x100 bytes
// and core 1 gets 0x80.
int _copy_weight(model_info* m, uint64_t key, void* host, uint32_t size, uint32_t direction)
{
    const model_mem_attr* w = find_weight(m, key);
    if (w == nullptr) {
        LOG(RT_LOG_ERROR, "Can't find the weight with the key 0x%llx", static_cast<unsigned long long>(key));
        return -1;
    }
    // The copy stays inside the weight's card memory and inside the caller's
    // `size` bytes: the first `size` bytes of the weight's entries in order.
    uint64_t total = 0;
    for (uint32_t i = 0; i < w->entry_num; ++i) {
        total += w->entries[i].size;
    }
    if (size > total) {
        LOG(RT_LOG_ERROR, "[device:%u] 0x%x bytes are more than the 0x%llx bytes of the weight with the key 0x%llx",
            m->device->dev_id, size, static_cast<unsigned long long>(total), static_cast<unsigned long long>(key));
        return -1;
    }
    const int fd = m->device->base->fd;
    const auto h = reinterpret_cast<uint64_t>(host);
    if (w->word[0] != 0) {
        // The entries lie back to back from entries[0].addr, so one copy covers any size up to the
        // total.
        return direction == 0 ? memcpy_ddr(fd, h, size, w->entries[0].addr, 0)
                              : memcpy_ddr(fd, w->entries[0].addr, size, h, 1);
    }
    uint64_t offset = 0;
    for (uint32_t i = 0; i < w->entry_num && offset < size; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(w->entries[i].size, size - offset));
        // Entries of zero size are skipped.
        if (n == 0) {
            continue;
        }
        const int rc = direction == 0 ? memcpy_ddr(fd, h + offset, n, w->entries[i].addr, 0)
                                      : memcpy_ddr(fd, w->entries[i].addr, n, h + offset, 1);
        if (rc != 0) {
            return rc;
        }
        offset += n;
    }
    return 0;
}

// type is always set and index is set to -1. The address and sizes are set only for a core below
// entry_num; otherwise they keep the caller's values. Returns -1 only for an unknown key.
int _get_mem_core_info(model_info* m, uint64_t key, uint32_t core, mem_core_info* out)
{
    const model_mem_attr* w = find_weight(m, key);
    if (w == nullptr) {
        LOG(RT_LOG_ERROR, "Can't find the weight with the key 0x%llx", static_cast<unsigned long long>(key));
        return -1;
    }
    out->type = MEM_TYPE_WEIGHT_DDR;
    out->index = -1;
    out->addr2 = 0;
    if (core < w->entry_num) {
        out->addr = w->entries[core].addr;
        // A weight's alloc_size is reported as equal to its size.
        out->alloc_size = out->size = w->entries[core].size;
    }
    return 0;
}

// ------------------------------------------------------------ record ops
void* create_model(device_info* d, void*, const model_key* key, uint32_t, int* result)
{
    char name[33] = {};
    // Takes up to 32 bytes of the key's name, and the zeroed 33rd byte ends the string.
    std::memcpy(name, key->name, 32);
    model_info* m = model_info_new(d, name);
    *result = 0;
    return m;
}
// Destroys the model through its operations, then frees the record.
void release_model(void* r)
{
    auto* m = static_cast<model_info*>(r);
    m->ops.destroy(m);
    std::free(m);
}
// This wrapper and the ones below let the device's lists handle model records as void* through
// rt_record_ops.
int model_state(void* r)
{
    return static_cast<int>(static_cast<model_info*>(r)->ops.get_state(static_cast<model_info*>(r)));
}
void model_ref(void* r) { static_cast<model_info*>(r)->ops.add_ref(static_cast<model_info*>(r)); }
int model_unref(void* r)
{
    return static_cast<int>(static_cast<model_info*>(r)->ops._sub_model_ref_num(static_cast<model_info*>(r)));
}
int model_match(void* r, const model_key* key)
{
    // Models match on at most the first 32 characters of the name.
    return std::strncmp(static_cast<model_info*>(r)->name, key->name, 32) == 0;
}
// A model's node list is reached through this accessor and locked through the next one, which
// returns ref_mutex.
rt_list* model_nodes(void* r) { return static_cast<model_info*>(r)->nodes; }
rt_mutex_t model_node_mutex(void* r) { return static_cast<model_info*>(r)->ref_mutex; }

// The index becomes model_node_info_new's SSRAM offset in KiB. That function sets result, for
// example to 4 when the offset is out of range.
void* create_node(device_info*, void* owner, const model_key* key, uint32_t index, int* result)
{
    return model_node_info_new(static_cast<model_info*>(owner), key, index, result);
}
void release_node(void* r) { node_item_free(r); }
int node_state(void* r)
{
    auto* n = static_cast<model_node_info*>(r);
    return static_cast<int>(n->ops.get_state(n));
}
void node_ref(void* r) { static_cast<model_node_info*>(r)->ops.add_ref(static_cast<model_node_info*>(r)); }
int node_unref(void* r)
{
    auto* n = static_cast<model_node_info*>(r);
    return static_cast<int>(n->ops._sub_model_node_ref_num(n));
}
int node_match(void* r, const model_key* key)
{
    return std::memcmp(static_cast<model_node_info*>(r)->digest, key->digest, 16) == 0;
}
uint32_t node_batch(void* r)
{
    auto* n = static_cast<model_node_info*>(r);
    return n->ops.get_batch_size(n);
}

// The field order is fixed by rt_record_ops. Model records have child nodes but no batch size, and
// node records have a batch size but no children.
const rt_record_ops kModelOps = {create_model, release_model, model_state, model_ref,       model_unref,
                                 model_match,  nullptr,       model_nodes, model_node_mutex};
const rt_record_ops kNodeOps = {create_node, release_node, node_state, node_ref, node_unref,
                                node_match,  node_batch,   nullptr,    nullptr};

}  // namespace

// Creates a model for device d holding one reference. It builds two mutexes, the node list, a
// weight map storing records by value, and a zone-3 DDR allocator. That allocator uses
// kWeightChunk as its chunk unit and zone 3's alig_ddr_start as its granularity. Any failure tears
// the record down and returns null.
model_info* model_info_new(device_info* d, const char* name)
{
    auto* m = static_cast<model_info*>(std::calloc(1, sizeof(model_info)));
    if (m == nullptr) {
        return nullptr;
    }
    m->device = d;
    std::strncpy(m->name, name, 32);
    m->ops = {destroy_model, add_ref,        _sub_model_ref_num, set_state,
              get_state,     _malloc_weight, _copy_weight,       _get_mem_core_info};
    m->ref = 1;
    const dev_base* b = d->base;
    bool ok = rt_mutex_create(&m->ref_mutex) == 0;
    // Both mutexes are attempted even if the first one fails.
    ok = rt_mutex_create(&m->weight_mutex) == 0 && ok;
    m->nodes = rt_list_create(node_item_free, node_compare, nullptr);
    m->weights = hashmap_create(sizeof(model_mem_attr), 64, 0, 0, weight_hash, weight_compare, weight_release, nullptr);
    ok = ok && m->nodes != nullptr && m->weights != nullptr &&
         device_thread_allocator_init(b->fd, 3, &m->ddr, kWeightChunk, b->zones[3].alig_ddr_start) == 0;
    if (!ok) {
        destroy_model(m);
        std::free(m);
        return nullptr;
    }
    return m;
}

// Installs both tables, so the device's lists create, match and release models and nodes through
// them.
void rt_model_records_install(void) { rt_device_set_record_ops(&kModelOps, &kNodeOps); }
