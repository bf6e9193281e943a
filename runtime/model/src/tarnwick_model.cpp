// Models and model nodes by name: create and destroy through the device's
// record lists, the model node object with its core map, and the address
// and offset operations of the scheduling passes.
#include "tarnwick_model.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "model_data_operations.h"
#include "rt_api.h"
#include "rt_error.h"
#include "rt_log.h"
#include "zvccrt.h"

namespace {

#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kNone = 0xFFFFFFFFu;

// ----------------------------------------------------------- object lists
int first_word_equal(void* item, void* key)
{
    uint32_t a, b;
    std::memcpy(&a, item, sizeof a);
    std::memcpy(&b, key, sizeof b);
    return a == b;
}
// Used for VDSP records: only the first byte of the record and of the key is compared.
int first_byte_equal(void* item, void* key) { return *static_cast<uint8_t*>(item) == *static_cast<uint8_t*>(key); }
// Used for SSRAM images, so a lookup never finds one.
int never_equal(void*, void*) { return 0; }
// Layers by id: a new layer goes in front of the first layer whose id is not lower.
bool layer_order(void* existing, void* item)
{
    uint32_t a, b;
    std::memcpy(&a, existing, sizeof a);
    std::memcpy(&b, item, sizeof b);
    // Inserting id 5 into layers 2, 5, 7 stops at the existing 5, so the newest of several equal
    // ids comes first.
    return a >= b;
}

// Each list releases its records with everything they own; VDSP records
// are single heap blocks. The layer list, which every scheduling pass walks,
// keeps its nodes together (rt_list_create_pooled).
struct ListSpec {
    // Pointer to member naming the model_node list that this row describes.
    rt_list* model_node::*list;
    rt_list_free_fn release;
    rt_list_cmp_fn compare;
    rt_list_order_fn order;
    bool pooled;
};
// create_model_node builds these lists in this order, and release_lists destroys all of them. A
// new per-node list therefore only needs a row here.
const ListSpec kLists[] = {{&model_node::layers, model_layer_list_free, first_word_equal, layer_order, true},
                           {&model_node::wdma_fw_cores, wdma_fw_core_free, first_word_equal, nullptr, false},
                           {&model_node::odma_srcs, odma_src_node_free, first_word_equal, nullptr, false},
                           {&model_node::vdsp_ops, std::free, first_byte_equal, nullptr, false},
                           {&model_node::ssram_images, ssram_image_free, never_equal, nullptr, false}};

// Each member is set to null after its list is destroyed, so the node is left holding no list
// pointers.
void release_lists(model_node* m)
{
    for (const ListSpec& s : kLists) {
        rt_list_destroy(m->*s.list);
        m->*s.list = nullptr;
    }
}

// Batch hook handed to the node record. It stores the two limits that batch_offset checks batch
// ids against.
void set_batch(void* object, uint32_t model_batch, uint32_t cluster_batch)
{
    auto* m = static_cast<model_node*>(object);
    m->model_batch = model_batch;
    m->cluster_batch = cluster_batch;
}

// --------------------------------------------------------- key operations
uint64_t key_of(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

// The attribute a node key names through the node record's key maps (under
// its memory mutex), or NULL.
const model_mem_attr* mapped_attr(model_node_info* n, uint64_t key)
{
    const uint32_t high = static_cast<uint32_t>(key >> 32);
    const uint64_t index = static_cast<uint32_t>(key);
    // A high word of 0xA000 or more below ddr_key picks the DDR map. Otherwise a high word of
    // 0x9000 or more below ssram_key picks the SSRAM map. The index is the low word, checked
    // against the map's size: key 0xA000_0000_0003 with ddr_key 0xA000_0000_0010 gives
    // ddr_mem_map[3].
    if (high > 0x9FFF && key < n->ddr_key) {
        return n->ddr_mem_map != nullptr && index < n->ddr_map_size ? n->ddr_mem_map[index] : nullptr;
    }
    if (high >= 0x9000 && key < n->ssram_key) {
        return n->ssram_mem_map != nullptr && index < n->ssram_map_size ? n->ssram_mem_map[index] : nullptr;
    }
    return nullptr;
}

// High words 0x1000-0x8FFF are resolved by the model record and 0x9000-0xFFFF by the node record.
// Any other key is a literal address equal to the whole key. A failed lookup leaves type
// UNRESOLVED and the default fields, and its code is returned. The key words are copied into out
// in every case after the argument checks.
uint32_t model_addr_resolve(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    if (m == nullptr) {
        return 500082;
    }
    if (out == nullptr) {
        return RT_ERR_ARGUMENT;
    }
    if (m->model == nullptr) {
        return 500081;
    }
    if (m->node == nullptr) {
        return 500082;
    }
    // out starts from the defaults, so a key that cannot be resolved still yields a complete
    // descriptor.
    addr_desc_default(out);
    const uint64_t key = key_of(key_low, key_high);
    mem_core_info info{};
    int rc = 0;
    if (key_high >= 0x1000 && key_high <= 0x8FFF) {
        rc = m->model->ops._get_mem_core_info(m->model, key, core, &info);
    } else if (key_high >= 0x9000 && key_high <= 0xFFFF) {
        rc = m->node->ops._get_node_mem_core_info(m->node, key, core, &info);
    } else {
        out->type = ADDR_TYPE_LITERAL;
        out->addr = key;
    }
    if (key_high >= 0x1000 && key_high <= 0xFFFF) {
        out->type = rc != 0 ? uint32_t{ADDR_TYPE_UNRESOLVED} : info.type;
        if (rc == 0) {
            out->index = info.index;
            out->alloc_size = info.alloc_size;
            out->size = info.size;
            out->addr = info.addr;
            out->addr2 = info.addr2;
        }
    }
    out->key_low = key_low;
    out->key_high = key_high;
    return static_cast<uint32_t>(rc);
}

uint32_t model_get_mem_core_num(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t* out)
{
    if (out == nullptr) {
        return RT_ERR_ARGUMENT;
    }
    if (m == nullptr || m->model == nullptr) {
        return 500081;
    }
    if (m->node == nullptr) {
        return 500082;
    }
    // Only node keys whose high word is 0xA000 or more are accepted. Other keys are logged and
    // rejected.
    if (key_high < 0xA000) {
        LOG(RT_LOG_ERROR, "%s", rt_error_string(RT_ERR_INVALID_KEY));
        return RT_ERR_INVALID_KEY;
    }
    return static_cast<uint32_t>(m->node->ops._get_mem_core_num(m->node, key_of(key_low, key_high), out));
}

// Returns the distance from entry 0 to the core's entry. It returns 0 when the key is out of range
// or unmapped, or when the index falls outside the entries. Example: core_num 2, entry_num 4,
// enabled_core_num 8 and core 4 give index 4 + 2 - 4 = 2. With entry addresses 0x1000, 0x1100,
// 0x1200 and 0x1300 the result is 0x200.
uint32_t model_get_core_offset(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core)
{
    const uint64_t key = key_of(key_low, key_high);
    model_node_info* n = m->node;
    rt_mutex_lock(n->mem_mutex);
    // This repeats the range rule of mapped_attr, so that out-of-range keys and unmapped keys get
    // different log lines.
    const bool in_range = (key_high > 0x9FFF && key < n->ddr_key) || (key_high >= 0x9000 && key < n->ssram_key);
    const model_mem_attr* a = in_range ? mapped_attr(n, key) : nullptr;
    uint32_t result = 0;
    if (!in_range) {
        LOG(RT_LOG_ERROR, "model_get_core_offset, key out of range. key: 0x%llx", static_cast<unsigned long long>(key));
    } else if (a == nullptr) {
        LOG(RT_LOG_ERROR, "model_get_core_offset, unfound model_mem_attr. key: 0x%llx",
            static_cast<unsigned long long>(key));
    } else {
        int64_t index = core;
        if (a->core_num != a->entry_num && core >= a->core_num) {
            index += int64_t{a->core_num} - m->enabled_core_num / 2;
        }
        if (index >= 0 && index < a->entry_num) {
            result = a->entries[index].addr - a->entries[0].addr;
        }
    }
    rt_mutex_unlock(n->mem_mutex);
    return result;
}

// Batch offsets: the attribute, its limit and its base array, or 0 logged.
uint32_t batch_offset(model_node* m, const char* fn, uint64_t key, uint32_t first, uint32_t second, bool diff)
{
    model_node_info* n = m->node;
    rt_mutex_lock(n->mem_mutex);
    const model_mem_attr* a = mapped_attr(n, key);
    uint32_t result = 0;
    if (a == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "%s, key: 0x%llx", fn, static_cast<unsigned long long>(key));
    } else if (a->type <= MEM_TYPE_INOUT) {
        const bool inout = a->type == MEM_TYPE_INOUT;
        const uint32_t limit = inout ? m->model_batch : m->cluster_batch;
        const char* what = inout ? "model->model_batch" : "model->cluster_batch";
        if (first < limit && second < limit && a->batch_base != nullptr) {
            result = a->batch_base[second] - a->batch_base[first];
        } else if (diff) {
            LOG_AT(fn, RT_LOG_ERROR, "%s, batch_id >= %s. batch_id_begin: %u batch_id_end: %u", fn, what, first,
                   second);
        } else {
            LOG_AT(fn, RT_LOG_ERROR, "%s, batch_id >= %s, batch_id: %u", fn, what, second);
        }
    }
    rt_mutex_unlock(n->mem_mutex);
    return result;
}

uint32_t model_get_batch_offset(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t batch)
{
    // The offset of the batch is measured from batch 0.
    return batch_offset(m, "model_get_batch_offset", key_of(key_low, key_high), 0, batch, false);
}

uint32_t model_get_batch_offset_diff(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t first,
                                     uint32_t second)
{
    return batch_offset(m, "model_get_batch_offset_diff", key_of(key_low, key_high), first, second, true);
}

// Copied into the fns field of each new model node.
const model_node_fns kFns = {model_addr_resolve, model_get_mem_core_num, model_get_core_offset, model_get_batch_offset,
                             model_get_batch_offset_diff};

// ----------------------------------------------------------- name lookups
uint32_t parse_or_fail(const char* fn, const char* name, model_key* key)
{
    // A name that cannot be parsed is logged and returns 500080.
    if (model_name_parse(name, key) != 0) {
        LOG_AT(fn, RT_LOG_ERROR, "mod_name error. ");
        return 500080;
    }
    return RT_SUCCESS;
}

// The creations' first steps: the device (logged as asked) and the key.
uint32_t device_and_key(const char* fn, uint32_t dev_id, const char* name, device_info** d, model_key* key)
{
    *d = g_dev_list_find(dev_id);
    LOG_AT(fn, RT_LOG_INFO, "[device:%u]  model_name: %s .", dev_id, name != nullptr ? name : "(null)");
    if (*d == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(RT_ERR_DEVICE), rt_error_string(RT_ERR_DEVICE));
        return RT_ERR_DEVICE;
    }
    return parse_or_fail(fn, name, key);
}

// Drops one reference of the model or node the name gives (no device or no
// record: nothing to drop).
uint32_t destroy_record(const char* fn, const char* format, uint32_t dev_id, const char* name,
                        int (*device_ops::*remove)(device_info*, void*))
{
    LOG_AT(fn, RT_LOG_INFO, format, dev_id, name != nullptr ? name : "(null)");
    model_key key;
    // A parse failure returns before any device lookup. A missing device still returns RT_SUCCESS,
    // and the result of the remove callback is not passed on.
    if (uint32_t rc = parse_or_fail(fn, name, &key)) {
        return rc;
    }
    device_info* d = g_dev_list_find(dev_id);
    if (d != nullptr) {
        (d->ops.*remove)(d, &key);
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------ live objects
// The map exists while any object is alive (so nothing of it is left when
// the last node goes, also in a library that is unloaded); the mutex has no
// destructor work, so exit handlers that release nodes may still use it.
std::mutex g_live_mutex;
static_assert(std::is_trivially_destructible<std::mutex>::value, "no destructor work at exit");
// Created by the first registration and deleted when its last entry is erased.
std::unordered_map<const model_node*, uint64_t>* g_live = nullptr;
// Serials start at 1, so 0 can mean "not registered". The counter is not reset when the map is
// deleted, so serials are never handed out twice.
uint64_t g_next_serial = 1;

void model_node_unregister(const model_node* m)
{
    std::lock_guard<std::mutex> lock(g_live_mutex);
    if (g_live != nullptr && g_live->erase(m) != 0 && g_live->empty()) {
        delete g_live;
        g_live = nullptr;
    }
}

}  // namespace

// Gives m a new serial. Registering the same pointer again replaces its serial.
uint64_t model_node_register(const model_node* m)
{
    std::lock_guard<std::mutex> lock(g_live_mutex);
    if (g_live == nullptr) {
        g_live = new std::unordered_map<const model_node*, uint64_t>;
    }
    const uint64_t serial = g_next_serial++;
    (*g_live)[m] = serial;
    return serial;
}

// Returns 0 for a node that is not registered.
uint64_t model_node_serial(const model_node* m)
{
    std::lock_guard<std::mutex> lock(g_live_mutex);
    if (g_live == nullptr) {
        return 0;
    }
    auto it = g_live->find(m);
    return it != g_live->end() ? it->second : 0;
}

void addr_desc_default(addr_desc* a)
{
    std::memset(a, 0, sizeof *a);
    a->sched1 = 3;
    a->type = ADDR_TYPE_UNRESOLVED;
}

int model_name_parse(const char* name, model_key* key) { return rt_model_key_parse(name, key); }

// Both tables start at kNone, so slots that are not assigned stay 0xFFFFFFFF. With twin, the n
// cores form two halves of h = n / 2, and each half uses logical ids 0 to h - 1. Example: type 0,
// n 8, twin gives physical 0, 1, 4, 5 and 2, 3, 6, 7.
int model_core_map(uint32_t dev_type, uint32_t n, uint32_t core_num, uint32_t flag, uint32_t twin, uint32_t physical[8],
                   uint32_t logical[8])
{
    for (uint32_t i = 0; i < 8; ++i) {
        physical[i] = logical[i] = kNone;
    }
    const uint32_t h = n / 2, t = twin != 0 ? 1 : 0, m = n >> t;
    if (n > 8 || core_num > 32) {
        LOG(RT_LOG_ERROR, "unsupported device\n");
        return -1;
    }
    switch (dev_type) {
        case 0:
        case 2:
            for (uint32_t i = 0; i < m; ++i) {
                logical[i] = i;
                if (t != 0) {
                    logical[h + i] = i;
                }
                if (dev_type == 2 || t == 0) {
                    physical[i] = i;
                } else {
                    physical[i] = i < 2 ? i : i + 2;
                    physical[h + i] = i < 2 ? i + 2 : i + 4;
                }
            }
            return 0;
        case 1:
            break;
        default:
            LOG(RT_LOG_ERROR, "unsupported device\n");
            return -1;
    }
    LOG(RT_LOG_INFO, "harvest core flag: 0x%08x", flag);
    const char* large = "must had 2 large core in harvest mode, harvest core flag: 0x%08x.";
    const char* tiny = "must had 2 tiny core in harvest mode, harvest core flag: 0x%08x.";
    uint32_t c[8] = {};
    uint32_t count = 0;
    // Type 1 first takes h cores from flag bits 16-19, limited to bits below core_num. Too few of
    // them is logged and fails.
    for (uint32_t j = 0; j < core_num && j < 4 && count < h; ++j) {
        if ((flag >> (16 + j)) & 1u) {
            c[count++] = j;
        }
    }
    if ((flag & 0xF0000u) == 0 || count < h) {
        LOG(RT_LOG_ERROR, large, flag);
        return -1;
    }
    // Then it takes cores from bits 0-7 until n are found, counting again from bit 0.
    for (uint32_t j = 0; j < core_num && j < 8 && count < n; ++j) {
        if ((flag >> j) & 1u) {
            c[count++] = j;
        }
    }
    if ((flag & 0xFFu) == 0 || count < n) {
        LOG(RT_LOG_ERROR, tiny, flag);
        return -1;
    }
    // Without twin, physical lists the cores in the order found: first those from bits 16-19, then
    // those from bits 0-7.
    if (t == 0) {
        for (uint32_t i = 0; i < n; ++i) {
            physical[i] = c[i];
            logical[i] = i;
        }
        return 0;
    }
    // With twin, each half starts with one core from bits 16-19. Example: n 4 and flag 0x00030006
    // give c = {0, 1, 1, 2}, so physical is 0, 1, 1, 2.
    for (uint32_t i = 0; i < h; ++i) {
        logical[i] = logical[h + i] = i;
    }
    physical[0] = c[0];
    physical[h] = c[1];
    for (uint32_t i = 1; i < h; ++i) {
        physical[i] = c[i + 1];
        physical[h + i] = c[i + 2 < n ? i + 2 : n - 1];
    }
    return 0;
}

// The node is unregistered first, so model_node_serial stops finding it before its memory goes.
void model_node_free(void* object)
{
    auto* m = static_cast<model_node*>(object);
    if (m == nullptr) {
        return;
    }
    model_node_unregister(m);
    release_lists(m);
    rt_region_destroy(m->region);  // after the layers, whose records lie there
    std::free(m->pong);
    std::free(m->model_bin.host);
    std::free(m->wdma_fw.host);
    std::free(m->inout);
    std::free(m);
}

uint32_t create_model(uint32_t dev_id, const char* name)
{
    const char* fn = "create_model";
    device_info* d = nullptr;
    model_key key;
    if (uint32_t rc = device_and_key(fn, dev_id, name, &d, &key)) {
        return rc;
    }
    int status = RT_INSERT_FAILED;
    // Only status values below 2 count as success, and they are returned as they are. Otherwise
    // the result is 500081.
    if (d->ops.insert_model(d, &key, &status) != nullptr && status < 2) {
        return static_cast<uint32_t>(status);
    }
    LOG_AT(fn, RT_LOG_ERROR, "device:%u, model: %s, %s", dev_id, name, rt_error_string(500081));
    return 500081;
}

// Inserts the node record, builds the model_node object with its lists and core map, and attaches
// the object to the record with the free and batch hooks. A node that already exists returns
// RT_READY without building anything. Any failure after the insert removes the node record again.
uint32_t create_model_node(uint32_t dev_id, const char* name, uint32_t offset_kib, uint32_t twin,
                           uint8_t per_batch_inout)
{
    const char* fn = "create_model_node";
    device_info* d = nullptr;
    model_key key;
    if (uint32_t rc = device_and_key(fn, dev_id, name, &d, &key)) {
        return rc;
    }
    int status = RT_INSERT_FAILED;
    auto* n = static_cast<model_node_info*>(d->ops.insert_model_node(d, &key, &status, offset_kib));
    if (n == nullptr || status >= 2) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, model: %s, %s", dev_id, name, rt_error_string(500082));
        if (n != nullptr) {
            d->ops.remove_model_node(d, &key);
        }
        return 500082;
    }
    if (status == RT_INSERT_FOUND) {
        return RT_READY;
    }
    auto* m = static_cast<model_node*>(std::calloc(1, sizeof(model_node)));
    bool ok = m != nullptr;
    if (ok) {
        const soc_info& s = d->base->soc;
        std::strncpy(m->name, name, sizeof m->name - 1);
        // The name's length plus its terminator, rounded up to a multiple of 4: "abc" gives 4 and
        // "abcd" gives 8.
        m->name_size = static_cast<uint32_t>((std::strlen(m->name) + 4) & ~3u);
        m->odma_num = s.odma_num;
        m->core_num = s.core_num;
        m->enabled_core_num = s.enabled_core_num;
        m->word_a = m->word_b = 1;
        m->fp16_throttle = 1;
        m->fns = kFns;
        m->device = d;
        m->region = rt_region_create();
        ok = m->region != nullptr;
        // Once a step fails, the remaining lists are set to null, so release_lists only sees lists
        // that were created.
        for (const ListSpec& l : kLists) {
            m->*l.list = !ok        ? nullptr
                         : l.pooled ? rt_list_create_pooled(l.release, l.compare, l.order)
                                    : rt_list_create(l.release, l.compare, l.order);
            ok = ok && m->*l.list != nullptr;
        }
    }
    if (!ok) {
        if (m != nullptr) {
            release_lists(m);
            rt_region_destroy(m->region);
            std::free(m);
        }
        d->ops.remove_model_node(d, &key);
        return RT_ERR_NO_MEMORY;
    }
    uint32_t physical[8], logical[8];
    const dev_base* b = d->base;
    if (model_core_map(b->dev_type, b->soc.enabled_core_num, b->soc.core_num, b->soc.harvest_core_flag, twin, physical,
                       logical) != 0) {
        // model_node_free releases the lists and the region, which a core-map failure would
        // otherwise leave behind.
        model_node_free(m);
        d->ops.remove_model_node(d, &key);
        return 500082;
    }
    model_node_set_core_map(n, physical, logical, twin, per_batch_inout);
    const model_object_hooks hooks = {model_node_free, set_batch};
    m->model = n->model;
    m->node = n;
    // The object is attached only after model and node are set, and it is registered last.
    model_node_set_object(n, m, &hooks);
    model_node_register(m);
    return RT_SUCCESS;
}

uint32_t destroy_model(uint32_t dev_id, const char* name)
{
    return destroy_record("destroy_model", "[device:%u]  model_name: %s .", dev_id, name, &device_ops::remove_model);
}

uint32_t destroy_model_node(uint32_t dev_id, const char* name)
{
    return destroy_record("destroy_model_node", "[device:%u]  model_name:  %s .", dev_id, name,
                          &device_ops::remove_model_node);
}

// Sets fp16_throttle on the node's object. Returns 500082 when the device, the node or the object
// is missing.
uint32_t model_set_throttle_flag(uint32_t dev_id, const char* name, uint32_t value)
{
    model_key key;
    if (uint32_t rc = parse_or_fail("model_set_throttle_flag", name, &key)) {
        return rc;
    }
    device_info* d = g_dev_list_find(dev_id);
    auto* n = d != nullptr ? static_cast<model_node_info*>(d->ops.find_model_node(d, &key)) : nullptr;
    if (n == nullptr || n->object == nullptr) {
        return 500082;  // no node, or its object was released after scheduling
    }
    static_cast<model_node*>(n->object)->fp16_throttle = value;
    return RT_SUCCESS;
}

extern "C" {

// Each export runs its call through rt_api under the export's own name.
ZVCCRT_EXPORT uint32_t zvccrt_create_model(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() { return create_model(dev_id, model_name); });
}
ZVCCRT_EXPORT uint32_t zvccrt_create_model_node(uint32_t dev_id, const char* model_name, uint32_t offset_kib,
                                                uint32_t twin, uint8_t per_batch_inout)
{
    return rt_api(__func__, [&]() { return create_model_node(dev_id, model_name, offset_kib, twin, per_batch_inout); });
}
ZVCCRT_EXPORT uint32_t zvccrt_destroy_model(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() { return destroy_model(dev_id, model_name); });
}
ZVCCRT_EXPORT uint32_t zvccrt_destroy_model_node(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() { return destroy_model_node(dev_id, model_name); });
}
ZVCCRT_EXPORT uint32_t zvccrt_set_fp16_throttle_flag(uint32_t dev_id, const char* model_name, uint32_t value)
{
    return rt_api(__func__, [&]() { return model_set_throttle_flag(dev_id, model_name, value); });
}
ZVCCRT_EXPORT uint32_t zvccrt_set_model_ready(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() -> uint32_t {
        device_info* d = nullptr;
        void* model = nullptr;
        if (uint32_t rc = get_model_info(dev_id, model_name, &d, &model)) {
            return rc;
        }
        auto* m = static_cast<model_info*>(model);
        // Sets the model record that get_model_info returns to state 1.
        m->ops.set_state(m, 1);
        return RT_SUCCESS;
    });
}

}  // extern "C"
