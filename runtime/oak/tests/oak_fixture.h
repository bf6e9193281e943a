// A model node built in the test for the translators: a fake device record
// (SOC values, one DLC table entry), a fake address resolver over a table of
// keys, and one open layer; record builders that put fields at byte offsets.
#ifndef OAK_FIXTURE_H
#define OAK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "oak_regs.h"
#include "rt_device.h"
#include "rt_error.h"
#include "rt_test_log.h"
#include "tarnwick_oak.h"

namespace oaktest {

// Little-endian fields at any byte offset.
struct Record {
    std::vector<uint8_t> b;
    // The bytes start zeroed, so every field not put stays 0; byte 0 holds the opcode.
    Record(size_t size, uint8_t opcode) : b(size, 0) { b[0] = opcode; }
    // Writes the low n bytes of v little-endian from byte off; off + n must lie within the record.
    // Returns the record so puts chain, e.g. Record(47, 5).put(24, 8, 2).put(26, 8, 2).
    Record& put(size_t off, uint64_t v, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            b[off + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    // Reads n bytes little-endian back into one value; n is at most 8, so the shifts stay inside
    // 64 bits.
    uint64_t get(size_t off, size_t n) const
    {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v |= uint64_t{b[off + i]} << (8 * i);
        }
        return v;
    }
    // Bits [lo, lo + n) of the 64-bit value at byte `off` (whole words of the record).
    Record& bits(size_t off, unsigned lo, unsigned n, uint64_t v)
    {
        // Near the end of a record fewer than 8 bytes remain, so the word is clipped: a 36-byte
        // record at off 32 reads and writes back only 4 bytes, and bits above 32 are dropped.
        const size_t bytes = std::min<size_t>(8, b.size() - off);
        uint64_t w = get(off, bytes);
        // For lo 10 and n 6 the mask is 0x3F << 10 = 0xFC00; v is shifted and masked, so its bits
        // beyond n are discarded and the rest of the word is kept.
        const uint64_t mask = ((uint64_t{1} << n) - 1) << lo;
        w = (w & ~mask) | ((v << lo) & mask);
        return put(off, w, bytes);
    }
    // Bits 10-15 of the word at byte 4 are bits 2-7 of byte 5, so core 3 makes byte 5 0x0C,
    // matching the other record builders.
    Record& core(uint32_t c) { return bits(4, 10, 6, c); }
    const uint8_t* data() const { return b.data(); }
};

// Records laid end to end.
inline std::vector<uint8_t> Batch(std::initializer_list<Record> records)
{
    // Only bytes are joined; the record count is passed to the translation separately.
    std::vector<uint8_t> out;
    for (const Record& r : records) {
        out.insert(out.end(), r.b.begin(), r.b.end());
    }
    return out;
}

// What Resolve reports for a registered key: its address type, its address, and one size used both
// as size and as allocated size.
struct KeyTarget {
    uint32_t type;
    uint64_t addr;
    uint64_t size;
};

class OakTest : public testing::Test {
protected:
    // The order matters: the layer list must exist and the thread context must be zeroed before
    // Begin opens layer 0 with pipeline 0 and a partition of 4. The device has four cores and four
    // ODMA engines.
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
        // The key table is a function-local static shared by every test, so clearing it here keeps
        // the keys of an earlier test from resolving.
        keys().clear();
        device_.reset(new device_info());
        std::memset(&base_, 0, sizeof base_);
        std::memset(&dlc_, 0, sizeof dlc_);
        soc_info& s = base_.soc;
        s.core_num = 4;
        s.enabled_core_num = 4;
        s.odma_num = 4;
        s.odma_snum = 8;
        s.odma_bnum = 16;
        s.wdma_bud = 0x2000000;
        s.odma_bud = 0x20000000;
        s.throttle_max_bound = 3;
        s.capacity_ratio = 3;
        s.capacity_base = 2;
        dlc_.wdbuf_bank_size = 0x8000;
        base_.dlc = &dlc_;
        device_->base = &base_;
        // Zeroing the node leaves every function pointer but the resolver null.
        std::memset(&model_, 0, sizeof model_);
        model_.odma_num = 4;
        model_.core_num = 4;
        model_.enabled_core_num = 4;
        model_.device = device_.get();
        model_.fns.model_addr_resolve = Resolve;
        model_.layers = rt_list_create(model_layer_list_free, nullptr, nullptr);
        ASSERT_NE(model_.layers, nullptr);
        oak_context* ctx = oak_thread_context();
        // The context belongs to the thread and outlives a test, so state from an earlier test on
        // the same thread is wiped.
        std::memset(ctx, 0, sizeof *ctx);
        Begin(0, 4);
    }
    // The list was made with model_layer_list_free as its item release, so destroying it also
    // releases each layer.
    void TearDown() override { rt_list_destroy(model_.layers); }

    uint32_t Begin(uint32_t pipeline, uint32_t wg)
    {
        zvccrt_layer_desc d{};
        d.pipeline = pipeline;
        d.wdbuf_partition_data_wg = wg;
        const uint32_t rc = oak_layer_begin(&model_, &d);
        // layer_ is taken from the list even when rc is not 0, so after a refused begin it stays
        // the previous last layer or null.
        layer_ = Last();
        return rc;
    }
    layer_node* Last()
    {
        return model_.layers->last != nullptr ? static_cast<layer_node*>(model_.layers->last->item) : nullptr;
    }

    static uint32_t Resolve(model_node*, uint32_t low, uint32_t high, uint32_t core, addr_desc* out)
    {
        addr_desc_default(out);
        out->key_low = low;
        out->key_high = high;
        // A key whose high word lies outside 0x1000-0xFFFF is an address itself: high 0x2, low
        // 0x1000 gives addr 0x200001000.
        if (high < 0x1000 || high > 0xFFFF) {  // a literal address
            out->type = ADDR_TYPE_LITERAL;
            out->addr = (uint64_t{high} << 32) | low;
            return 0;
        }
        // A registered key resolves to the same address on every core; only out->core records the
        // core asked for. An unregistered key fails with RT_ERR_INVALID_KEY.
        auto it = keys().find((uint64_t{high} << 32) | low);
        if (it == keys().end()) {
            return RT_ERR_INVALID_KEY;
        }
        out->type = it->second.type;
        out->addr = it->second.addr;
        out->size = it->second.size;
        out->alloc_size = it->second.size;
        out->core = core;
        return 0;
    }
    static std::map<uint64_t, KeyTarget>& keys()
    {
        static std::map<uint64_t, KeyTarget> table;
        return table;
    }
    // Registers a key or replaces an earlier one; size defaults to 0x1000.
    static void Key(uint64_t key, uint32_t type, uint64_t addr, uint64_t size = 0x1000)
    {
        keys()[key] = KeyTarget{type, addr, size};
    }

    // A register of map k of a slot, or nothing when absent.
    std::optional<uint32_t> Reg(uint32_t kind, uint32_t index, uint32_t addr, uint32_t k = 1)
    {
        // The entry carries the register address in and the value out.
        csr_entry e{addr, 0};
        if (layer_node_csr_get(layer_, kind, index, &e, k) != RT_SUCCESS) {
            return std::nullopt;
        }
        return e.value;
    }
    std::optional<uint32_t> Dlc(uint32_t core, csr_field f, uint32_t k = 1)
    {
        return Field(LAYER_KIND_DLC, core, f, k);
    }
    std::optional<uint32_t> Odma(uint32_t engine, csr_field f) { return Field(LAYER_KIND_ODMA, engine, f, 1); }
    std::optional<uint32_t> Field(uint32_t kind, uint32_t index, csr_field f, uint32_t k)
    {
        auto v = Reg(kind, index, f.addr, k);
        if (!v) {
            return std::nullopt;
        }
        // The field is masked and then shifted down by f.lo: a mask of 0xF0 with lo 4 turns a
        // register value of 0x35 into 3.
        return (*v & csr_field_mask(f)) >> f.lo;
    }
    void SetReg(uint32_t kind, uint32_t index, uint32_t addr, uint32_t value, uint32_t k = 1)
    {
        const csr_entry e{addr, value};
        ASSERT_EQ(layer_node_csr_set(layer_, kind, index, &e, k), 0u);
    }
    void SetDlc(uint32_t core, csr_field f, uint32_t v)
    {
        // Only the field's bits, given by csr_field_mask and f.lo, are written into map 1 of the
        // core's DLC slot.
        ASSERT_EQ(layer_node_csr_field_set(layer_, LAYER_KIND_DLC, 1, core, v, f.addr, csr_field_mask(f), f.lo), 0u);
    }
    dlc_slot* DlcSlot(uint32_t core)
    {
        return static_cast<dlc_slot*>(layer_node_slot_get(layer_, LAYER_KIND_DLC, core));
    }
    odma_slot* OdmaSlot(uint32_t e) { return static_cast<odma_slot*>(layer_node_slot_get(layer_, LAYER_KIND_ODMA, e)); }
    // Every register of map k of a slot, by address.
    std::map<uint32_t, uint32_t> Map(uint32_t kind, uint32_t index, uint32_t k = 1)
    {
        std::map<uint32_t, uint32_t> out;
        // A slot without that map yields an empty result; the iteration keeps its position in
        // cursor.
        auto* map = static_cast<hashmap*>(layer_node_get_map(layer_, kind, index, k));
        uint32_t cursor = 0;
        void* item = nullptr;
        while (map != nullptr && hashmap_iterate(map, &cursor, &item)) {
            auto* e = static_cast<csr_entry*>(item);
            out[e->addr] = e->value;
        }
        return out;
    }
    // count is the number of records in bytes, not the byte count.
    uint32_t Translate(const std::vector<uint8_t>& bytes, uint32_t count)
    {
        return oak_translate(&model_, bytes.data(), count);
    }
    uint32_t Translate(const Record& r, uint32_t count = 1) { return oak_translate(&model_, r.data(), count); }
    // The number of captured log lines containing `text` (and clears them).
    static int Logged(const char* text)
    {
        int n = 0;
        for (const auto& line : rt_test::TakeLogLines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<device_info> device_;
    dev_base base_;
    zvcc_dlc_s dlc_;
    model_node model_;
    layer_node* layer_ = nullptr;
};

}  // namespace oaktest

#endif
