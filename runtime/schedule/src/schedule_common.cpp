// Helpers the passes of the scheduling unit share, and the index of
// layers by serial through which every pass finds a descriptor's producer.
#include "schedule_common.h"

#include <new>

namespace tarnwick_schedule {

// Gives the layers ids 0, 1, 2 ... in list order. It fails, logged under fn, at the first layer
// whose id would reach limit. The layers before that one keep their new ids: with limit 3 over
// four layers, three are renumbered and then the call fails.
uint32_t renumber_layers(model_node* m, uint32_t limit, const char* fn)
{
    uint32_t id = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++id) {
        if (id >= limit) {
            SCHED_LOG(fn, RT_LOG_ERROR, "layer id is exceeding maximum limits");
            return RT_ERR_ASSERT;
        }
        layer_of(n)->layer_id = id;
    }
    return RT_SUCCESS;
}

OdspRecord odsp_record_at(void* record)
{
    OdspRecord r;
    // A null record gives the default record, which tests false.
    if (record == nullptr) {
        return r;
    }
    // Reads the six leading 32-bit words through memcpy because records need not be aligned. Word
    // 2 is the byte offset from the record's start to its first descriptor, word 3 the input
    // count, and word 5 the output count.
    uint32_t h[6];
    std::memcpy(h, record, sizeof h);
    r.base = static_cast<uint8_t*>(record);
    r.header = h[2];
    r.inputs = h[3];
    r.outputs = h[5];
    return r;
}

OdspRecord odsp_record(layer_node* l, uint32_t core)
{
    void* rec = nullptr;
    // A core past the layer's core count, or a failed lookup of its first record, gives an empty
    // record.
    if (core >= l->core_count || layer_odsp_record_first(l, core, &rec) != RT_SUCCESS) {
        return OdspRecord{};
    }
    return odsp_record_at(rec);
}

uint32_t first_slot(const layer_node* l, uint32_t kind)
{
    // ODMA slots are counted by odma_count and every other kind by core_count. With no active slot
    // the count itself comes back, one past the last index.
    const uint32_t count = kind == LAYER_KIND_ODMA ? l->odma_count : l->core_count;
    for (uint32_t i = 0; i < count; ++i) {
        if (layer_node_slot_get(const_cast<layer_node*>(l), kind, i) != nullptr) {
            return i;
        }
    }
    return count;
}

}  // namespace tarnwick_schedule

using namespace tarnwick_schedule;

struct schedule_layer_index {
    std::vector<rt_list_node*> by_serial;
};

// A null model or layer list gives an empty index. Null comes back only when the index or its
// table cannot be allocated.
schedule_layer_index* schedule_layer_index_new(model_node* m)
{
    auto* x = new (std::nothrow) schedule_layer_index;
    if (x == nullptr || m == nullptr || m->layers == nullptr) {
        return x;
    }
    try {
        for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
            const uint32_t s = layer_of(n)->sched[0];
            // Serial 0 and serials above kMaxSerial get no entry, so entry 0 always stays null.
            // For example, serials 3 then 1 make a table of four with entries 1 and 3 set.
            if (s == 0 || s > kMaxSerial) {
                continue;
            }
            if (s >= x->by_serial.size()) {
                x->by_serial.resize(size_t{s} + 1, nullptr);
            }
            // With a repeated serial, the first layer in list order keeps the entry.
            if (x->by_serial[s] == nullptr) {
                x->by_serial[s] = n;
            }
        }
    } catch (const std::bad_alloc&) {
        delete x;
        return nullptr;
    }
    return x;
}

void schedule_layer_index_free(schedule_layer_index* x) { delete x; }

rt_list_node* schedule_producer_node(const schedule_layer_index* x, const addr_desc* d)
{
    if (x == nullptr || d == nullptr) {
        return nullptr;
    }
    // Descriptors behind DSP operator records need not be aligned.
    const Desc at{reinterpret_cast<uint8_t*>(const_cast<addr_desc*>(d))};
    const uint32_t serial = at.producer();
    // A descriptor marked as having no producer, or whose serial lies past the table, gives null.
    // Serial 0 and serials no layer holds find a null entry.
    if (at.producer_kind() == SCHEDULE_PRODUCER_NONE || serial >= x->by_serial.size()) {
        return nullptr;
    }
    return x->by_serial[serial];
}

layer_node* schedule_producer(const schedule_layer_index* x, const addr_desc* d)
{
    rt_list_node* n = schedule_producer_node(x, d);
    return n != nullptr ? layer_of(n) : nullptr;
}
