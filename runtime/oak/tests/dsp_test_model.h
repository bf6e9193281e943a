// A model node for the DSP packers without a card: memory keys resolve
// through a table the test fills (key -> type, card address, offset,
// allocated size), every resolve is recorded with its core, and VDSP records
// reach a stand-in model-node record. Also a builder of DSP compute commands.
// Shared by the packer tests, the fuzz target and the packing benchmark.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "model_data_operations.h"
#include "tarnwick_dsp.h"

namespace dsp_test {

struct Memory {
    uint32_t type = 3;
    uint64_t addr = 0;
    uint64_t offset = 0;
    uint64_t alloc_size = 0;
    uint32_t core_count = 1;  // model_get_mem_core_num
};

// One command: header, parameter words, tensor entries, descriptor hints.
struct Tensor {
    uint64_t key = 0;
    uint16_t msg_id = 0;
    uint16_t precision = 0;
    uint32_t dims_num = 0;
    int32_t dims[6] = {};
};

struct Command {
    uint8_t kind = 19;
    uint32_t word0_high = 0;  // bits 16-31 of the first word
    uint32_t len = 0;         // 0: right after the outputs
    uint32_t input_offset = 0;
    uint32_t output_offset = 0;  // 0: right after the inputs
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // parameter words {offset, value}
    bool vdsp = false;
    // Descriptor area (ODSP): each descriptor starts as the default addr_desc.
    uint32_t core = 0;                                      // core word of descriptor 0
    std::vector<std::pair<uint32_t, uint64_t>> desc_words;  // {byte from len, u64} written after
    uint32_t params_end = 64;                               // inputs start here when input_offset is 0

    std::vector<uint8_t> Bytes() const
    {
        const uint32_t in_at = input_offset != 0 ? input_offset : params_end;
        const uint32_t out_at = output_offset != 0 ? output_offset : in_at + 64 * static_cast<uint32_t>(inputs.size());
        const uint32_t l = len != 0 ? len : out_at + 64 * static_cast<uint32_t>(outputs.size());
        const size_t tensors = inputs.size() + outputs.size();
        std::vector<uint8_t> b(vdsp ? l : l + 72 * tensors, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            std::memcpy(&b[at], &v, 4);
        };
        put32(0, 0xFFu | uint32_t{kind} << 8 | word0_high << 16);
        put32(4, 0x1000);
        put32(8, l);
        put32(12, static_cast<uint32_t>(inputs.size()));
        put32(16, in_at);
        put32(20, static_cast<uint32_t>(outputs.size()));
        put32(24, out_at);
        for (auto [at, v] : words) {
            put32(at, v);
        }
        auto put_tensor = [&](size_t at, const Tensor& t) {
            std::memcpy(&b[at], &t.key, 8);
            std::memcpy(&b[at + 8], &t.msg_id, 2);
            std::memcpy(&b[at + 10], &t.precision, 2);
            std::memcpy(&b[at + 12], &t.dims_num, 4);
            std::memcpy(&b[at + 16], t.dims, 24);
        };
        for (size_t i = 0; i < inputs.size(); ++i) {
            put_tensor(in_at + 64 * i, inputs[i]);
        }
        for (size_t j = 0; j < outputs.size(); ++j) {
            put_tensor(out_at + 64 * j, outputs[j]);
        }
        if (!vdsp) {
            for (size_t t = 0; t < tensors; ++t) {
                addr_desc d;
                addr_desc_default(&d);
                d.key_low = 0xD0 + static_cast<uint32_t>(t);  // what the stream carried
                std::memcpy(&b[l + 72 * t], &d, sizeof d);
            }
            if (tensors > 0) {
                put32(l + 28, core);
            }
            for (auto [at, v] : desc_words) {
                std::memcpy(&b[l + at], &v, 8);
            }
        }
        return b;
    }
};

struct Resolve {
    uint64_t key;
    uint32_t core;
    bool operator==(const Resolve& o) const { return key == o.key && core == o.core; }
};

// The model node, one layer with four cores, a device with an SSRAM
// alignment and a stand-in model-node record that keeps the VDSP bytes.
class Model {
public:
    explicit Model(uint32_t cores = 4)
    {
        std::memset(&m_, 0, sizeof m_);
        std::strcpy(m_.name, "net/a");
        m_.odma_num = 2;
        m_.core_num = cores;
        m_.layers = rt_list_create(model_layer_list_free, nullptr, nullptr);
        m_.vdsp_ops = rt_list_create(std::free, nullptr, nullptr);
        m_.fns.model_addr_resolve = &Model::ResolveFn;
        m_.fns.model_get_mem_core_num = &Model::CoreNumFn;
        m_.fns.model_get_batch_offset = &Model::BatchOffsetFn;
        base_ = static_cast<dev_base*>(std::calloc(1, sizeof(dev_base)));
        device_ = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
        node_ = static_cast<model_node_info*>(std::calloc(1, sizeof(model_node_info)));
        base_->soc.alig_ssram = 0x40;
        device_->base = base_;
        device_->ops.find_model_node = [](device_info*, void*) -> void* {
            return Current()->node_;
        };
        node_->ops._insert_vdsp_pipe = [](model_node_info*, const void* bytes, uint32_t length) -> int {
            const auto* p = static_cast<const uint8_t*>(bytes);
            Current()->vdsp_bytes_.emplace_back(p, p + length);
            return Current()->vdsp_fail_ ? -1 : 0;
        };
        m_.device = device_;
        model_layer_insert(&m_, 0, 0);
        layer_ = static_cast<layer_node*>(m_.layers->first->item);
        Current() = this;
    }
    ~Model()
    {
        rt_list_destroy(m_.layers);
        rt_list_destroy(m_.vdsp_ops);
        std::free(node_);
        std::free(device_);
        std::free(base_);
        Current() = nullptr;
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void Add(uint64_t key, Memory mem) { memory_[key] = mem; }
    model_node* node() { return &m_; }
    layer_node* layer() { return layer_; }
    std::vector<Resolve>& resolves() { return resolves_; }
    std::vector<std::vector<uint8_t>>& vdsp_bytes() { return vdsp_bytes_; }
    void FailVdspInsert(bool fail) { vdsp_fail_ = fail; }
    uint32_t batch_offset = 0x300;
    bool record_resolves = true;

    // The records on ODSP slot `core`, in list order.
    std::vector<const uint8_t*> Records(uint32_t core)
    {
        std::vector<const uint8_t*> out;
        auto* list = static_cast<rt_list*>(layer_node_get_map(layer_, LAYER_KIND_ODSP, core, 1));
        for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
            out.push_back(static_cast<const uint8_t*>(n->item));
        }
        return out;
    }
    size_t RecordCount()
    {
        size_t n = 0;
        for (uint32_t c = 0; c < m_.core_num; ++c) {
            n += Records(c).size();
        }
        return n;
    }

private:
    static Model*& Current()
    {
        static Model* current = nullptr;
        return current;
    }
    static uint32_t ResolveFn(model_node*, uint32_t low, uint32_t high, uint32_t core, addr_desc* out)
    {
        Model* self = Current();
        addr_desc_default(out);
        const uint64_t key = uint64_t{high} << 32 | low;
        if (self->record_resolves) {
            self->resolves_.push_back({key, core});
        }
        auto it = self->memory_.find(key);
        out->key_low = low;
        out->key_high = high;
        if (it == self->memory_.end()) {
            out->type = ADDR_TYPE_UNRESOLVED;
            return 500008;
        }
        // A key of another core resolves to a different address on core 0.
        const Memory& mem = it->second;
        out->type = core == 0 && mem.type == 2 ? 4 : mem.type;
        out->addr = mem.addr + (core == 0 ? 0x100000 : 0);
        out->offset = mem.offset;
        out->alloc_size = mem.alloc_size;
        out->index = static_cast<int32_t>(core);
        return 0;
    }
    static uint32_t CoreNumFn(model_node*, uint32_t low, uint32_t high, uint32_t* out)
    {
        auto it = Current()->memory_.find(uint64_t{high} << 32 | low);
        if (it == Current()->memory_.end()) {
            return 500008;
        }
        *out = it->second.core_count;
        return 0;
    }
    static uint32_t BatchOffsetFn(model_node*, uint32_t low, uint32_t, uint32_t batch)
    {
        return Current()->batch_offset + low + batch;
    }

    model_node m_;
    layer_node* layer_ = nullptr;
    dev_base* base_ = nullptr;
    device_info* device_ = nullptr;
    model_node_info* node_ = nullptr;
    std::map<uint64_t, Memory> memory_;
    std::vector<Resolve> resolves_;
    std::vector<std::vector<uint8_t>> vdsp_bytes_;
    bool vdsp_fail_ = false;
};

inline uint64_t Get64(const uint8_t* p, size_t at)
{
    uint64_t v;
    std::memcpy(&v, p + at, 8);
    return v;
}
inline uint32_t Get32(const uint8_t* p, size_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}
inline uint16_t Get16(const uint8_t* p, size_t at)
{
    uint16_t v;
    std::memcpy(&v, p + at, 2);
    return v;
}
inline addr_desc Desc(const uint8_t* record, size_t t)
{
    addr_desc d;
    std::memcpy(&d, record + Get32(record, 8) + 72 * t, sizeof d);
    return d;
}

}  // namespace dsp_test
