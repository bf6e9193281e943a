// A model node for the scheduling passes' tests, without a card: a device
// base of 8 DLC cores (room for 32) and 2 ODMA channels (16 branches), the model-node
// record with its core table, and helpers that add layers, registers and
// slot fields in a line each and read registers and ops back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_test_log.h"

namespace sched_test {

inline int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }
inline bool id_order(void* existing, void* item) {
    return static_cast<layer_node*>(existing)->layer_id >= static_cast<layer_node*>(item)->layer_id;
}

constexpr uint32_t kMissing = 0xDEADBEEFu;

struct Net {
    dev_base base{};
    zvcc_dlc_s dlc[32]{};
    zvcc_range_s odma[2]{};
    device_info device{};
    model_node_info info{};
    model_node m{};

    explicit Net(uint32_t cores = 8, uint32_t odmas = 2) {
        base.soc.core_num = cores;
        base.soc.odma_num = odmas;
        base.soc.odma_bnum = 16;
        for (uint32_t c = 0; c < 32; ++c) {
            dlc[c].csr_base = 0x08000000u + c * 0x10000u;
            dlc[c].wdbuf_size = 0x200000;
        }
        odma[0].base = 0x09000000;
        odma[1].base = 0x09010000;
        base.dlc = dlc;
        base.odma = odma;
        device.base = &base;
        for (uint32_t j = 0; j < 8; ++j) {
            info.core_map[j] = j;
        }
        m.odma_num = odmas;
        m.core_num = cores;
        m.enabled_core_num = cores;
        m.model_batch = 1;
        m.cluster_batch = 1;
        m.wdbuf_partition_data_wg = 4;
        m.device = &device;
        m.node = &info;
        m.layers = rt_list_create(model_layer_list_free, first_word_equal, id_order);
        m.odma_srcs = rt_list_create(odma_src_node_free, nullptr, nullptr);
    }
    ~Net() {
        rt_list_destroy(m.layers);
        rt_list_destroy(m.odma_srcs);
    }
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // A layer appended with the next id (pipeline 0, batch 0) in `group`.
    layer_node* Add(uint32_t group = 0) {
        layer_node* l = layer_node_new(&m, m.layers->count, 0);
        l->model = &m;
        l->group = group;
        rt_list_append(m.layers, l);
        return l;
    }
    layer_node* At(size_t i) const {
        rt_list_node* n = m.layers->first;
        while (i-- > 0 && n != nullptr) n = n->next;
        return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr;
    }
    std::vector<layer_node*> Layers() const {
        std::vector<layer_node*> out;
        for (rt_list_node* n = m.layers->first; n != nullptr; n = n->next) {
            out.push_back(static_cast<layer_node*>(n->item));
        }
        return out;
    }
};

// Register fields of map 1 of slot (kind, index); Get gives kMissing for an
// absent register.
inline void Set(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t value, uint32_t lo = 0,
                uint32_t width = 32) {
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << lo;
    ASSERT_EQ(layer_node_csr_field_set(l, kind, 1, index, value, addr, mask, lo), 0u);
}
inline uint32_t Get(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t lo = 0,
                    uint32_t width = 32) {
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << lo;
    uint32_t v = 0;
    return layer_node_csr_field_get(l, kind, 1, index, &v, addr, mask, lo) == 0 ? v : kMissing;
}
inline bool Has(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr) {
    return Get(l, kind, index, addr) != kMissing;
}
inline uint32_t Dlc(layer_node* l, uint32_t c, uint32_t addr, uint32_t lo = 0, uint32_t width = 32) {
    return Get(l, LAYER_KIND_DLC, c, addr, lo, width);
}
inline uint32_t Odma(layer_node* l, uint32_t e, uint32_t addr, uint32_t lo = 0, uint32_t width = 32) {
    return Get(l, LAYER_KIND_ODMA, e, addr, lo, width);
}

// An active DLC slot on core c (holding OAK_LAYER_MODE_CONFIG), masks
// recomputed.
inline dlc_slot* DlcSlot(layer_node* l, uint32_t c) {
    Set(l, LAYER_KIND_DLC, c, 0x0, 1);
    model_layer_update(l);
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
}
// An active ODMA slot e holding ODMA_ODMA_EN = en, masks recomputed.
inline void OdmaSlot(layer_node* l, uint32_t e, uint32_t en = 0) {
    Set(l, LAYER_KIND_ODMA, e, 0x0, en);
    model_layer_update(l);
}

// The ops of slot (kind, index) as {key, word}.
inline std::vector<std::pair<uint32_t, uint64_t>> Ops(layer_node* l, uint32_t kind, uint32_t index) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        auto* op = static_cast<layer_op*>(n->item);
        out.emplace_back(op->key, op->word);
    }
    return out;
}

// Op words as the builders make them.
inline uint64_t EnWord(uint32_t opcode, uint64_t addr, uint32_t bit, uint32_t act) {
    return uint64_t{opcode} << 56 | uint64_t{act} << 40 | uint64_t{bit} << 32 | addr;
}

class PassTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
    // The lines logged since the last call that contain `text`.
    static std::vector<std::string> Logged(const std::string& text) {
        return rt_test::LinesWith(rt_test::TakeLogLines(), text);
    }
};

}  // namespace sched_test
