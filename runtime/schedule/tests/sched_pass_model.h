// The shared test model as the engine-synchronisation and register clean-up
// tests use it: register bases 0 (op words carry bare offsets), layers added
// in list order with their group, engine users in one call, and the op lists
// of a slot rendered as short text ("44 send 1/3>0/0 #5", "38 poll 0x7c.0=1").
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "schedule_test_model.h"

namespace sched_test {

// The shared test model with register bases 0 (DLC cores) and 0, 0x100000
// (ODMA channels, whose ops share slot 0), so that op words show offsets.
struct Model {
    TestModel t;
    model_node& m;

    Model() : m(*t.node())
    {
        for (uint32_t c = 0; c < m.core_num; ++c) t.dlc(c).csr_base = 0;
        t.odma(0).base = 0;
        t.odma(1).base = 0x100000;
        m.model_batch = m.cluster_batch = 1;
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // A layer at the end of the list: id = its position, pipeline = id.
    layer_node* Add(uint32_t group = 0)
    {
        layer_node* l = t.AddLayer(static_cast<uint32_t>(t.LayerCount()));
        l->group = group;
        return l;
    }
    layer_node* At(size_t i) const { return t.Layer(i); }
};

// Register maps of a slot.
inline void Set(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t value, uint32_t k = 1)
{
    const csr_entry e{addr, value};
    ASSERT_EQ(layer_node_csr_set(l, kind, index, &e, k), 0u);
}
// The value of a register, or -1 when the map lacks it.
inline int64_t Get(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t k = 1)
{
    csr_entry e{addr, 0};
    return layer_node_csr_get(l, kind, index, &e, k) == 0 ? int64_t{e.value} : -1;
}

// Engine users: a DLC core (with optional export or read-engine registers),
// an ODMA channel, an ODSP core. The layer's masks are recomputed.
enum : uint32_t { kExport = 1, kCtrans = 2 };
inline dlc_slot* UseDlc(layer_node* l, uint32_t core, uint32_t what = 0)
{
    Set(l, LAYER_KIND_DLC, core, 0x0, 0);
    if ((what & kExport) != 0) Set(l, LAYER_KIND_DLC, core, 0x1800, 0);
    if ((what & kCtrans) != 0) Set(l, LAYER_KIND_DLC, core, 0x1060, 0);
    model_layer_update(l);
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core));
}
inline odma_slot* UseOdma(layer_node* l, uint32_t channel)
{
    Set(l, LAYER_KIND_ODMA, channel, 0x8, 0);
    model_layer_update(l);
    return static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, channel));
}
// An ODSP core with one operator record of `inputs` + `outputs` tensor
// entries (from byte 32) and as many address records (8-byte aligned).
inline void* UseOdsp(layer_node* l, uint32_t core, uint32_t inputs = 1, uint32_t outputs = 1)
{
    const uint32_t len = 32 + 64 * (inputs + outputs);
    const size_t size = len + size_t{72} * (inputs + outputs);
    auto* r = static_cast<uint8_t*>(std::calloc(1, size));
    const uint32_t h[7] = {0xFF, 0, len, inputs, 32, outputs, 32 + 64 * inputs};
    std::memcpy(r, h, sizeof h);
    auto* d = reinterpret_cast<addr_desc*>(r + len);
    for (uint32_t i = 0; i < inputs + outputs; ++i) addr_desc_default(&d[i]);
    EXPECT_EQ(layer_odsp_record_push(l, core, r), 0u);
    model_layer_update(l);
    return r;
}
inline addr_desc* OdspDesc(void* record, uint32_t i)
{
    uint32_t len = 0;
    std::memcpy(&len, static_cast<uint8_t*>(record) + 8, 4);
    return reinterpret_cast<addr_desc*>(static_cast<uint8_t*>(record) + len) + i;
}
// Producer link of an address record: the producing layer (given a serial
// of its own when it has none yet), its engine kind (0 ODMA, 1 DLC, 2 ODSP),
// the flag.
inline void Produced(addr_desc* d, layer_node* producer, uint32_t kind, uint32_t flag = 0)
{
    if (producer->sched[0] == 0) producer->sched[0] = producer->layer_id + 100;
    d->key_low = 1;
    d->key_high = 0xA000;
    d->sched0 = producer->sched[0];
    d->sched1 = kind;
    d->sched2 = flag;
}

// One op as text.
inline std::string OpText(const layer_op& op)
{
    const uint32_t opcode = static_cast<uint32_t>(op.word >> 56);
    const uint64_t w = op.word;
    char buf[96];
    switch (opcode) {
        case 20:
        case 21:
            std::snprintf(buf, sizeof buf, "%u %s %u/%u>%u/%u #%u", op.key, opcode == 20 ? "send" : "recv",
                          static_cast<unsigned>((w >> 22) & 0xF), static_cast<unsigned>((w >> 16) & 0x3F),
                          static_cast<unsigned>((w >> 32) & 0xF), static_cast<unsigned>((w >> 26) & 0x3F),
                          static_cast<unsigned>(w & 0xFFFF));
            break;
        case 10:
        case 11:
        case 30:
            std::snprintf(buf, sizeof buf, "%u %s 0x%x.%u=%u", op.key,
                          opcode == 30   ? "poll"
                          : opcode == 10 ? "en"
                                         : "en_cache",
                          static_cast<unsigned>(w & 0xFFFFFFFF), static_cast<unsigned>((w >> 32) & 0xFF),
                          static_cast<unsigned>((w >> 40) & 1));
            break;
        case 40:  // ODSP value registers: the value alone
            std::snprintf(buf, sizeof buf, "%u set 0x%x", op.key, static_cast<unsigned>((w >> 32) & 0xFFFFFF));
            break;
        case 61:
            std::snprintf(buf, sizeof buf, "%u jump", op.key);
            break;
        case 0:
            std::snprintf(buf, sizeof buf, "%u cfg", op.key);
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "%u range %u+%u", op.key, static_cast<unsigned>(w & 0xFFFF),
                          static_cast<unsigned>((w >> 16) & 0xFFFF));
            break;
        default:
            std::snprintf(buf, sizeof buf, "%u op%u 0x%llx", op.key, opcode,
                          static_cast<unsigned long long>(w & 0x00FFFFFFFFFFFFFFull));
    }
    return buf;
}

// The op list of slot (kind, index) as text, in list order.
inline std::vector<std::string> OpTexts(layer_node* l, uint32_t kind, uint32_t index)
{
    std::vector<std::string> out;
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        out.push_back(OpText(*static_cast<layer_op*>(n->item)));
    }
    return out;
}

// The message ids of every send and receive op of the model, in list order.
inline std::vector<uint32_t> MessageIds(Model& model, uint32_t opcode)
{
    std::vector<uint32_t> ids;
    for (rt_list_node* n = model.m.layers->first; n != nullptr; n = n->next) {
        auto* l = static_cast<layer_node*>(n->item);
        for (uint32_t kind = 0; kind < 3; ++kind) {
            const uint32_t count = kind == 0 ? l->odma_count : l->core_count;
            for (uint32_t i = 0; i < count; ++i) {
                auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, i, 0));
                for (rt_list_node* o = list != nullptr ? list->first : nullptr; o != nullptr; o = o->next) {
                    const auto* op = static_cast<layer_op*>(o->item);
                    if ((op->word >> 56) == opcode) ids.push_back(static_cast<uint32_t>(op->word & 0xFFFF));
                }
            }
        }
    }
    return ids;
}

}  // namespace sched_test
