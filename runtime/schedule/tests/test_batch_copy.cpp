// The per-batch form of a layer list on a model node built in the test (no
// card): segments of the batch copy (flat, nested, never closed), rebasing by
// record type and position, the twin trim, the core remap and the twin copy
// of a twin node, the cluster address update and the high-word checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

// fake_batch_offset turns batch b into b * 0x100000, so batch 3 sits 0x300000 above batch 0.
constexpr uint64_t kBatchStride = 0x100000;
// Record stores the record type in the top byte of key_low, and fake_resolve reads it back from
// there.
constexpr uint32_t kTypeShift = 24;

// Match function of the layer list: it compares the first four bytes of the item and the key.
int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }

// Batch offsets grow by kBatchStride per batch; a key resolves to a type (bits
// 24-31 of its low word) and an address made of its index and the core.
uint32_t fake_batch_offset(model_node*, uint32_t, uint32_t, uint32_t batch)
{
    return static_cast<uint32_t>(batch * kBatchStride);
}
uint64_t fake_addr(uint32_t key_low, uint32_t core)
{
    // Only the low 16 bits of key_low count, so the type byte never changes the address: index 3
    // on core 2 gives 0x50000000 + 0x3000 + 0x200 = 0x50003200.
    return 0x50000000ull + (key_low & 0xFFFF) * 0x1000 + core * 0x100;
}
uint32_t fake_resolve(model_node*, uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    // The descriptor is reset before its key, type and address are filled, so every other field
    // keeps its default.
    addr_desc_default(out);
    out->key_low = key_low;
    out->key_high = key_high;
    out->type = key_low >> kTypeShift;
    out->addr = fake_addr(key_low, core);
    return 0;
}

struct Model {
    dev_base base{};
    device_info* device = nullptr;
    model_node_info* info = nullptr;
    model_node m{};

    // batch sets model_batch and cluster sets cluster_batch; a nonzero twin selects the twinned
    // core map. device and info are calloc'ed, so every field not set here starts at zero.
    Model(uint32_t batch, uint32_t cluster, uint32_t twin, uint32_t dev_type = 0)
    {
        device = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
        info = static_cast<model_node_info*>(std::calloc(1, sizeof(model_node_info)));
        base.dev_type = dev_type;
        base.soc.odma_snum = 4;
        base.soc.core_num = 8;
        base.soc.odma_num = 2;
        device->base = &base;
        m.odma_num = 2;
        m.core_num = 8;
        m.enabled_core_num = 8;
        m.model_batch = batch;
        m.cluster_batch = cluster;
        m.device = device;
        m.node = info;
        m.fns.model_addr_resolve = fake_resolve;
        m.fns.model_get_batch_offset = fake_batch_offset;
        // The list frees its layers with model_layer_list_free, so the destructor only has to
        // destroy the list.
        m.layers = rt_list_create(model_layer_list_free, first_word_equal, nullptr);
        info->twin = twin;
        // kx5: the twin map puts logical cores 2 and 3 on physical 4 and 5.
        const uint32_t plain[8] = {0, 1, 2, 3, 4, 5, 6, 7}, twinned[8] = {0, 1, 4, 5, 2, 3, 6, 7};
        std::memcpy(info->core_map, twin != 0 ? twinned : plain, sizeof info->core_map);
    }
    ~Model()
    {
        rt_list_destroy(m.layers);
        std::free(info);
        std::free(device);
    }
    layer_node* Add(uint32_t id)
    {
        // The pipeline is 100 + id, so Shape can print the id of the layer a copy came from as
        // pipeline - 100.
        layer_node* l = layer_node_new(&m, id, 100 + id);
        l->model = &m;
        rt_list_append(m.layers, l);
        return l;
    }
    layer_node* At(size_t i)
    {
        // Walks i links from the head and returns null once the list runs out.
        rt_list_node* n = m.layers->first;
        while (i-- > 0 && n != nullptr) n = n->next;
        return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr;
    }
    std::vector<std::string> Shape()
    {
        std::vector<std::string> out;
        for (rt_list_node* n = m.layers->first; n != nullptr; n = n->next) {
            auto* l = static_cast<layer_node*>(n->item);
            // Each entry reads "source/batch#id", with "f" added for a flat copy: "1/2#5f" is the
            // flat copy of layer 1 for batch 2, which got id 5.
            out.push_back(std::to_string(l->pipeline - 100) + "/" + std::to_string(l->batch) + "#" +
                          std::to_string(l->layer_id) + (l->flat_copy != 0 ? "f" : ""));
        }
        return out;
    }
};

void Reg(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t value)
{
    // Writes the full 32-bit register at addr in map 1 of the slot; the ASSERT ends only this
    // helper, not the test.
    ASSERT_EQ(layer_node_csr_field_set(l, kind, 1, index, value, addr, 0xFFFFFFFFu, 0), 0u);
}
uint32_t Get(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr)
{
    // Returns 0xDEAD when the field cannot be read, for example when the register was never
    // written.
    uint32_t v = 0xDEAD;
    return layer_node_csr_field_get(l, kind, 1, index, &v, addr, 0xFFFFFFFFu, 0) == 0 ? v : 0xDEAD;
}
odsp_slot* Odsp(layer_node* l, uint32_t core, uint32_t mask, uint32_t value)
{
    // Inserting the op activates the ODSP slot; its words are set next, and the layer's masks are
    // then rebuilt from the slots.
    const layer_op op{1, 0, 0};
    EXPECT_EQ(layer_node_op_insert(l, LAYER_KIND_ODSP, core, &op), 0u);
    auto* s = static_cast<odsp_slot*>(layer_node_slot_get(l, LAYER_KIND_ODSP, core));
    s->words[0] = mask;
    s->words[1] = value;
    model_layer_update(l);
    return s;
}
dlc_slot* Dlc(layer_node* l, uint32_t core)
{
    // Writing register 0 activates the DLC slot and gives it content, so model_layer_update keeps
    // it.
    Reg(l, LAYER_KIND_DLC, core, 0, 1);
    model_layer_update(l);
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core));
}
addr_desc Record(uint32_t type, uint32_t index, uint64_t addr, uint32_t core = 0, uint64_t offset = 0)
{
    addr_desc a;
    addr_desc_default(&a);
    // Example: Record(2, 1, ...) gets key_low 0x02000001 and key_high 0xA000.
    a.key_low = type << kTypeShift | index;
    a.key_high = 0xA000;
    a.type = type;
    a.addr = addr;
    a.core = core;
    a.offset = offset;
    return a;
}

class BatchCopy : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test logs into the recorder; the first take throws away earlier lines, so later
        // counts see only this test's own lines.
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
};

TEST_F(BatchCopy, ClusterBatchOneChangesNothingAndZeroIsRefused)
{
    // A cluster batch of 1 adds no copies and logs this once; cluster batch 0 and a missing node
    // or model are refused with the codes checked below.
    Model x(1, 1, 0);
    x.Add(0);
    x.Add(1);
    EXPECT_EQ(model_layer_batch_copy(&x.m), 0u);
    EXPECT_EQ(x.Shape(), (std::vector<std::string>{"0/0#0", "1/0#1"}));
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "batch size is 1, no need to copy").size(), 1u);
    x.m.cluster_batch = 0;
    EXPECT_EQ(model_layer_batch_copy(&x.m), RT_ERR_BATCH_SIZE);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500003").size(), 1u);
    x.m.node = nullptr;
    EXPECT_EQ(model_layer_batch_copy(&x.m), 500082u);
    EXPECT_EQ(model_layer_batch_copy(nullptr), 500082u);
}

TEST_F(BatchCopy, SegmentsFlatNestedAndOpen)
{
    {  // Every layer its own segment: each followed by its copies.
        Model x(3, 3, 0);
        x.Add(0);
        x.Add(1);
        ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
        EXPECT_EQ(x.Shape(), (std::vector<std::string>{"0/0#0", "0/1#1f", "0/2#2f", "1/0#3", "1/1#4f", "1/2#5f"}));
        EXPECT_EQ(x.m.layers->print, layer_node_print);
    }
    {  // A opens two levels, B and C close one each: one nested segment.
        // The whole three-layer segment is repeated for batch 1, and these copies carry no flat
        // mark.
        Model x(2, 2, 0);
        Odsp(x.Add(0), 0, 1u << 2, 2);
        Odsp(x.Add(1), 0, 1u << 0, 0);
        Odsp(x.Add(2), 0, 1u << 0, 0);
        ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
        EXPECT_EQ(x.Shape(), (std::vector<std::string>{"0/0#0", "1/0#1", "2/0#2", "0/1#3", "1/1#4", "2/1#5"}));
    }
    {  // Nested with three batches: batch by batch behind the segment.
        Model x(3, 3, 0);
        dlc_slot* a = Dlc(x.Add(0), 0);
        a->info.transfer_mask = 1;  // opens
        dlc_slot* b = Dlc(x.Add(1), 0);
        b->info.transfer_mask = 1u << 2 | 1u;  // nested open, then a close
        dlc_slot* c = Dlc(x.Add(2), 0);
        c->info.transfer_mask = 1u << 3;  // closes
        ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
        EXPECT_EQ(x.Shape(), (std::vector<std::string>{"0/0#0", "1/0#1", "2/0#2", "0/1#3", "1/1#4", "2/1#5", "0/2#6",
                                                       "1/2#7", "2/2#8"}));
    }
    {  // The depth never returns to 0: the copies of the closed segment stay.
        // Layer 0 closes its own segment and gets its copy; layer 1 opens one that never closes,
        // so the list ends with three layers and the call fails with 500123.
        Model x(2, 2, 0);
        x.Add(0);
        Odsp(x.Add(1), 0, 1u << 2, 0);
        EXPECT_EQ(model_layer_batch_copy(&x.m), 500123u);
        EXPECT_EQ(x.m.layers->count, 3u);
        EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500123").size(), 1u);
    }
}

// B is the model batch, C the cluster batch, engine the ODMA channel and type the record type
// written into the key.
struct RebaseCase : zvtest::NamedCase<RebaseCase> {
    uint32_t B, C, engine, type;
    uint64_t expect;  // the record's card address in the copy of batch 1
};

class Rebase : public BatchCopy, public testing::WithParamInterface<RebaseCase> {};

TEST_P(Rebase, RecordMovesToItsBatch)
{
    const RebaseCase& c = GetParam();
    Model x(c.B, c.C, 0);
    layer_node* l = x.Add(0);
    Reg(l, LAYER_KIND_ODMA, c.engine, 8, 0xFFFE);  // only source 0 in use
    // Register 64 receives the low word of the rebased address plus the record's offset 0x20, but
    // only for types 0 to 2.
    Reg(l, LAYER_KIND_ODMA, c.engine, 64, 0);
    auto* s = static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, c.engine));
    s->addrs[0] = Record(c.type, 1, 0x40000000, 0, 0x20);
    model_layer_update(l);
    ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
    layer_node* y = x.At(1);
    ASSERT_EQ(y->batch, 1u);
    auto* t = static_cast<odma_slot*>(layer_node_slot_get(y, LAYER_KIND_ODMA, c.engine));
    EXPECT_EQ(t->addrs[0].addr, c.expect);
    if (c.type <= 2) {
        EXPECT_EQ(Get(y, LAYER_KIND_ODMA, c.engine, 64), static_cast<uint32_t>(c.expect + 0x20));
    } else {
        EXPECT_EQ(Get(y, LAYER_KIND_ODMA, c.engine, 64), 0u);
    }
    // The original layer's record must stay as it was: the copy does not share it.
    EXPECT_EQ(static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, c.engine))->addrs[0].addr, 0x40000000u);
}

// With B=4 and C=2, engine 0's copy moves from batch 0 to batch 2 (2 strides). Engine 1's
// expectation takes off batch 1's stride and adds batch 3's. Types 0 and 1 move by one stride, and
// types 3, 4 and 6 keep their address.
INSTANTIATE_TEST_SUITE_P(
    Types, Rebase,
    testing::Values(RebaseCase{{"inout_engine0_b4_c2"}, 4, 2, 0, 2, 0x40000000 + 2 * kBatchStride},
                    RebaseCase{{"inout_engine1_b4_c2"}, 4, 2, 1, 2, 0x40000000 - kBatchStride + 3 * kBatchStride},
                    RebaseCase{{"inout_b2_c2"}, 2, 2, 1, 2, 0x40000000 + kBatchStride},
                    RebaseCase{{"dlc_ssram_b4_c2"}, 4, 2, 1, 0, 0x40000000 + kBatchStride},
                    RebaseCase{{"dlc_ddr_b4_c2"}, 4, 2, 0, 1, 0x40000000 + kBatchStride},
                    RebaseCase{{"weight_ssram_unchanged"}, 4, 2, 0, 3, 0x40000000},
                    RebaseCase{{"weight_ddr_unchanged"}, 4, 2, 0, 4, 0x40000000},
                    RebaseCase{{"literal_unchanged"}, 4, 2, 0, 6, 0x40000000}),
    zvtest::CaseName());

TEST_F(BatchCopy, DlcRegistersAndDspTensorsMoveWithTheirRecords)
{
    Model x(2, 2, 0);
    layer_node* l = x.Add(0);
    // Register 4312 is written twice; the second value adds 3 << 10 over the same slice count of
    // 2.
    Reg(l, LAYER_KIND_DLC, 0, 4312, 2);  // two source-0 slices, sources 1 and record 32 masked
    Reg(l, LAYER_KIND_DLC, 0, 4312, 2 | 3u << 10);
    Reg(l, LAYER_KIND_DLC, 0, 4128, 0);
    Reg(l, LAYER_KIND_DLC, 0, 4132, 0);
    Reg(l, LAYER_KIND_DLC, 0, 0x10F4, 0);
    Reg(l, LAYER_KIND_DLC, 0, 1024, 0);
    Reg(l, LAYER_KIND_DLC, 0, 1028, 0);
    Reg(l, LAYER_KIND_DLC, 0, 6144, 0);
    Reg(l, LAYER_KIND_DLC, 0, 6148, 0);
    // 6152 stays absent: its write is dropped.
    auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, 0));
    // 0x140000000 has low word 0x40000000, so the copy of batch 1 expects 0x40000000 + 0x100000 in
    // register 4128.
    s->addrs[0] = Record(1, 1, 0x140000000);
    s->addrs[1] = Record(0, 2, 0x140001000);
    s->addrs[DLC_ADDR_WEIGHT] = Record(2, 3, 0x200000000, 0, 8);
    s->addrs[DLC_ADDR_EXPORT] = Record(1, 4, 0x300000000);
    // A DSP record with one input and one output, the input of type 1.
    const uint32_t len = 28 + 2 * 64;
    std::vector<uint8_t> rec(len + 2 * 72, 0);
    const uint32_t head[7] = {0xFF, 0, len, 1, 28, 1, 28 + 64};
    std::memcpy(rec.data(), head, sizeof head);
    const uint64_t tensor_in = 0x77000000, tensor_out = 0x88000000;
    std::memcpy(&rec[28], &tensor_in, 8);
    std::memcpy(&rec[28 + 64], &tensor_out, 8);
    // The input record has type 1, so its tensor moves by one stride; the output has type 4, so
    // its tensor keeps its address.
    const addr_desc in = Record(1, 5, 0x60000000), out = Record(4, 6, 0x61000000);
    std::memcpy(&rec[len], &in, sizeof in);
    std::memcpy(&rec[len + 72], &out, sizeof out);
    // The record goes onto the heap because layer_odsp_record_push hands it to the layer, which
    // then owns it.
    void* heap = std::malloc(rec.size());
    std::memcpy(heap, rec.data(), rec.size());
    ASSERT_EQ(layer_odsp_record_push(l, 0, heap), 0u);
    model_layer_update(l);
    ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
    layer_node* y = x.At(1);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 4128), 0x40000000u + kBatchStride);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 4132), 0x40001000u + kBatchStride);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 0x10F4), 1u << 16);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 1028), 8u + kBatchStride);
    // The values expected in 1024 and 6148 (2 and 3) equal the high words of the weight and export
    // addresses, while 1028 gets the weight's low word 0 plus offset 8 plus one stride.
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 1024), 2u);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 6148), 3u);
    EXPECT_EQ(Get(y, LAYER_KIND_DLC, 0, 6152), 0xDEADu);
    void* first = nullptr;
    ASSERT_EQ(layer_odsp_record_first(y, 0, &first), 0u);
    uint64_t moved_in = 0, kept_out = 0;
    std::memcpy(&moved_in, static_cast<uint8_t*>(first) + 28, 8);
    std::memcpy(&kept_out, static_cast<uint8_t*>(first) + 28 + 64, 8);
    EXPECT_EQ(moved_in, tensor_in + kBatchStride);
    EXPECT_EQ(kept_out, tensor_out);
}

// Offsets that differ by key as well as by batch; index 0 stands for a key
// the node does not know (offset 0), whose lookups are counted: each one
// logs on a card, so none may be skipped.
uint32_t g_unknown_lookups = 0;
// Index 0 always gives 0; any other index gives batch * stride + (index * 8 + low 3 bits of
// key_high) * 0x10. For example, index 5, key_high 0xA002 and batch 3 give 0x300000 + 42 * 0x10 =
// 0x3002A0.
uint32_t keyed_offset(uint32_t index, uint32_t key_high, uint32_t batch)
{
    return index == 0 ? 0 : static_cast<uint32_t>(batch * kBatchStride + (index * 8 + (key_high & 7)) * 0x10);
}
uint32_t keyed_batch_offset(model_node*, uint32_t key_low, uint32_t key_high, uint32_t batch)
{
    // Only the low 16 bits of key_low count as the index, so the type byte that Record places
    // above them does not matter.
    const uint32_t index = key_low & 0xFFFF;
    g_unknown_lookups += index == 0 ? 1 : 0;
    return keyed_offset(index, key_high, batch);
}

// How the cores' keys of one slice differ: core c takes the low word's range
// c % low_cores and the high word 0xA000 + c % high_cores.
struct KeyCase : zvtest::NamedCase<KeyCase> {
    // The keys repeat every low_cores cores in their low word and every high_cores cores in their
    // high word.
    uint32_t low_cores;
    uint32_t high_cores;
};

class KeyedRebase : public BatchCopy, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyedRebase, EveryRecordMovesByTheOffsetOfItsOwnKeyAndBatch)
{
    const KeyCase& c = GetParam();
    constexpr uint32_t kBatches = 8, kLayers = 3, kCores = 8, kSlices = 16;
    // Slice 3 of each core names the unknown key; the others a key of their own.
    auto index_of = [&](uint32_t core, uint32_t k) {
        // Example: with low_cores 4, slice 2 of core 5 gets index 1 + 1 * 16 + 2 = 19; slice 3
        // always gets 0, the unknown key.
        return k == 3 ? 0 : 1 + (core % c.low_cores) * kSlices + k;
    };
    auto high_of = [&](uint32_t core) {
        return 0xA000 + core % c.high_cores;
    };
    Model x(kBatches, kBatches, 0);
    x.m.fns.model_get_batch_offset = keyed_batch_offset;
    g_unknown_lookups = 0;
    for (uint32_t id = 0; id < kLayers; ++id) {
        layer_node* l = x.Add(id);
        for (uint32_t core = 0; core < kCores; ++core) {
            dlc_slot* s = Dlc(l, core);
            // Register 4312 sets sixteen slices, and slice k's address goes to register 4128 + 4k.
            Reg(l, LAYER_KIND_DLC, core, 4312, kSlices);  // sixteen source-0 slices
            for (uint32_t k = 0; k < kSlices; ++k) {
                Reg(l, LAYER_KIND_DLC, core, 4128 + 4 * k, 0);
                // Each slice and layer starts from its own address, so a record moved by the wrong
                // key or batch shows up in the comparison.
                s->addrs[k] = Record(1, index_of(core, k), 0x40000000 + 0x10 * k + id);
                s->addrs[k].key_high = high_of(core);
            }
        }
        model_layer_update(l);
    }
    ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
    // 3 layers * 8 batches gives 24 layers, and the copy of layer id for batch j sits at index id
    // * 8 + j.
    ASSERT_EQ(x.m.layers->count, kLayers * kBatches);
    for (uint32_t id = 0; id < kLayers; ++id) {
        for (uint32_t j = 1; j < kBatches; ++j) {
            layer_node* y = x.At(id * kBatches + j);
            ASSERT_EQ(y->batch, j);
            for (uint32_t core = 0; core < kCores; ++core) {
                for (uint32_t k = 0; k < kSlices; ++k) {
                    const uint32_t moved = keyed_offset(index_of(core, k), high_of(core), j);
                    EXPECT_EQ(Get(y, LAYER_KIND_DLC, core, 4128 + 4 * k), 0x40000000u + 0x10 * k + id + moved)
                        << "layer " << id << " batch " << j << " core " << core << " slice " << k;
                }
            }
        }
    }
    // Each core has exactly one unknown slice, so 3 layers * 7 copies * 8 cores = 168 lookups; any
    // fewer means a lookup was skipped.
    EXPECT_EQ(g_unknown_lookups, kLayers * (kBatches - 1) * kCores);  // one per copy and core
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyedRebase,
                         testing::Values(KeyCase{{"low_word"}, 8, 1}, KeyCase{{"high_word"}, 1, 8},
                                         KeyCase{{"both_words"}, 4, 2}, KeyCase{{"one_key_per_slice"}, 1, 1}),
                         zvtest::CaseName());

// Offsets that grow faster than the batch, so that moving by the difference
// of two batches tells which batches they were.
uint32_t square_batch_offset(model_node*, uint32_t, uint32_t, uint32_t batch)
{
    // Batch b gives b*b strides: batch 1 gives 1, batch 2 gives 4 and batch 3 gives 9, so every
    // batch difference is different.
    return static_cast<uint32_t>(batch * batch * kBatchStride);
}

TEST_F(BatchCopy, TwinHalfCoresMoveTheirInputsToTheSecondBatchOfThePair)
{
    // Batch 4 in clusters of 2 on a twin node: the copy for cluster batch 1
    // holds batches 2 and 3; the twin half (physical 2, 3, 6, 7) works on 3.
    Model x(4, 2, 1);
    x.m.fns.model_get_batch_offset = square_batch_offset;
    layer_node* l = x.Add(0);
    for (uint32_t core = 0; core < 8; ++core) {
        Dlc(l, core)->addrs[0] = Record(2, 1, 0x40000000);
        Reg(l, LAYER_KIND_DLC, core, 4312, 1);  // one source-0 slice
        Reg(l, LAYER_KIND_DLC, core, 4128, 0);
    }
    model_layer_update(l);
    ASSERT_EQ(model_layer_batch_copy(&x.m), 0u);
    layer_node* y = x.At(1);
    ASSERT_EQ(y->batch, 1u);
    for (uint32_t core = 0; core < 8; ++core) {
        const bool twin = core == 2 || core == 3 || core == 6 || core == 7;
        // The first half moves from batch 0 to batch 2 (4 strides). The twin half loses batch 1's
        // single stride and gains batch 3's nine.
        const uint64_t moved = twin ? 0x40000000 - kBatchStride + 9 * kBatchStride : 0x40000000 + 4 * kBatchStride;
        EXPECT_EQ(Get(y, LAYER_KIND_DLC, core, 4128), static_cast<uint32_t>(moved)) << core;
    }
}

TEST_F(BatchCopy, DifferentHighWordsFailTheCopyButNotTheClusterUpdate)
{
    // Two ODMA sources whose addresses have high words 0 and 1 make the batch copy fail.
    Model x(2, 2, 0);
    layer_node* l = x.Add(0);
    Reg(l, LAYER_KIND_ODMA, 0, 8, 0xFFFC);
    auto* s = static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, 0));
    s->addrs[0] = Record(1, 1, 0x40000000);
    s->addrs[1] = Record(1, 2, 0x140000000);
    model_layer_update(l);
    EXPECT_EQ(model_layer_batch_copy(&x.m), 500091u);
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(
        rt_test::LinesWith(lines, "layer_odma_src_update: batch copoy, different source high addresses must be equal")
            .size(),
        1u);
    EXPECT_EQ(rt_test::LinesWith(lines, "ret:500091").size(), 1u);
    EXPECT_EQ(x.m.layers->count, 1u);  // the failed copy is gone

    // The cluster update resolves the sources again: make them differ there too.
    Model t(2, 1, 1);
    layer_node* u = t.Add(0);
    Reg(u, LAYER_KIND_ODMA, 0, 8, 0xFFFC);
    auto* o = static_cast<odma_slot*>(layer_node_slot_get(u, LAYER_KIND_ODMA, 0));
    o->addrs[0] = Record(1, 1, 0);
    o->addrs[0].key_high = 0x1;  // resolves below 4 GiB
    // fake_addr always stays below 4 GiB, so only the 4 GiB offset on the second source can give
    // it a different high word.
    o->addrs[1] = Record(1, 2, 0);
    o->addrs[1].offset = 0x100000000;
    model_layer_update(u);
    // The cluster update logs the mismatch but still returns 0.
    EXPECT_EQ(model_layer_cluster_src_update(&t.m), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(),
                                 "layer_cluster_odma_src_update: batch copoy, different source high addresses")
                  .size(),
              1u);  // the rest of the layer's update is abandoned
}

TEST_F(BatchCopy, TwinTrimSwitchesOffTheTwinHalfOfTheLastCopy)
{
    // In clusters of 2, the last copy covers batches 2 and 3. With B=3 batch 3 does not exist, so
    // the twin half and ODMA channel 1 are switched off; with B=4 they stay.
    for (uint32_t B : {3u, 4u}) {
        Model x(B, 2, 1);
        layer_node* l = x.Add(0);
        for (uint32_t c : {0u, 1u, 4u, 5u, 2u, 3u}) {  // first half P[0..3], twin half P[4..5]
            Dlc(l, c);
            Odsp(l, c, 0, 0);
        }
        Reg(l, LAYER_KIND_ODMA, 1, 0, 0);
        model_layer_update(l);
        ASSERT_EQ(model_layer_batch_copy(&x.m), 0u) << B;
        layer_node* y = x.At(1);
        const uint32_t twin_half = 1u << 2 | 1u << 3 | 1u << 6 | 1u << 7;
        // Only physical cores 2 and 3 of the twin half had slots, so B=4 keeps exactly those bits.
        EXPECT_EQ(y->dlc_mask & twin_half, B == 3 ? 0u : (1u << 2 | 1u << 3)) << B;
        EXPECT_EQ(y->odsp_mask & twin_half, B == 3 ? 0u : (1u << 2 | 1u << 3)) << B;
        EXPECT_EQ(y->odma_mask, B == 3 ? 0u : 2u) << B;
        // The first half, physical cores 0, 1, 4 and 5 (0x33), stays on in both cases.
        EXPECT_EQ(y->dlc_mask & 0x33u, 0x33u) << B;
    }
}

TEST_F(BatchCopy, CoreRemapOfATwinNode)
{
    Model x(1, 1, 1);
    layer_node* l = x.Add(0);
    for (uint32_t c = 0; c < 4; ++c) {
        // Slots are set on logical cores 0 to 3; the twinned map moves logical 2 and 3 onto
        // physical 4 and 5.
        Dlc(l, c)->addrs[0] = Record(0, c, 0x1000 * c, c);
        Odsp(l, c, 0, 0);
    }
    Reg(l, LAYER_KIND_ODMA, 0, 48, 0x000C);
    model_layer_update(l);
    ASSERT_EQ(model_layer_core_remap(&x.m), 0u);
    EXPECT_EQ(l->dlc_mask, 1u | 2u | 1u << 4 | 1u << 5);
    EXPECT_EQ(l->odsp_mask, 1u | 2u | 1u << 4 | 1u << 5);
    for (uint32_t c : {0u, 1u, 4u, 5u}) {
        auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
        ASSERT_NE(s, nullptr) << c;
        EXPECT_EQ(s->index, c);
        EXPECT_EQ(static_cast<odsp_slot*>(layer_node_slot_get(l, LAYER_KIND_ODSP, c))->index, c);
    }
    // Physical slot 4 now holds the record written for logical core 2, whose address is 0x2000.
    EXPECT_EQ(static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, 4))->addrs[0].addr, 0x2000u);
    // Register 48 holds a core mask: bits 2 and 3 (0xC) become bits 4 and 5 (0x30) under the same
    // map.
    EXPECT_EQ(Get(l, LAYER_KIND_ODMA, 0, 48), 0x0030u);
    EXPECT_EQ(model_layer_core_remap(nullptr), 500082u);
}

TEST_F(BatchCopy, TwinCopyFillsTheSecondHalfAndResolvesItAgain)
{
    // Batch 2 with a cluster batch of 1 on a twin node: the cluster update fills the twin half
    // with copies of the first half.
    Model x(2, 1, 1);
    layer_node* l = x.Add(0);
    for (uint32_t c = 0; c < 4; ++c) {
        dlc_slot* s = Dlc(l, c);
        s->addrs[0] = Record(0, c, 0, c);
        s->addrs[DLC_ADDR_WEIGHT] = Record(1, 8 + c, 0, c, 0x10);
        Reg(l, LAYER_KIND_DLC, c, 1028, 0);
    }
    Reg(l, LAYER_KIND_ODMA, 0, 48, 0x0003);
    model_layer_update(l);
    ASSERT_EQ(model_layer_cluster_src_update(&x.m), 0u);
    // Logical 0..3 sit on 0, 1, 4, 5 and were copied to 2, 3, 6, 7.
    const uint32_t from[4] = {0, 1, 4, 5}, to[4] = {2, 3, 6, 7};
    for (uint32_t k = 0; k < 4; ++k) {
        auto* a = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, from[k]));
        auto* t = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, to[k]));
        ASSERT_NE(t, nullptr) << k;
        EXPECT_EQ(t->index, to[k]);
        EXPECT_EQ(t->addrs[0].core, a->addrs[0].core + 4) << k;
        EXPECT_EQ(a->addrs[0].core, k);
        // The twin half's weight source was resolved for its own core.
        const uint32_t core = k + 4;
        // The twin half's weight is resolved for core k + 4. For example, k = 1 gives fake_addr of
        // index 9 on core 5, 0x50009500, plus offset 0x10.
        EXPECT_EQ(Get(l, LAYER_KIND_DLC, to[k], 1028),
                  static_cast<uint32_t>(fake_addr(1u << kTypeShift | (8 + k), core) + 0x10))
            << k;
        // The first half's weight register is left at the 0 written above.
        EXPECT_EQ(Get(l, LAYER_KIND_DLC, from[k], 1028), 0u) << k;
    }
    EXPECT_EQ(l->odma_mask, 3u);
    EXPECT_EQ(static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, 1))->index, 1u);
    // ODMA channel 1 takes channel 0's mask 0x3, moved to the twin cores 2 and 3, that is 0xC.
    EXPECT_EQ(Get(l, LAYER_KIND_ODMA, 1, 48), 1u << 2 | 1u << 3);  // cores 0, 1 -> their twins 2, 3
}

TEST_F(BatchCopy, ClusterUpdateRefusalsAndNothingToDo)
{
    Model x(2, 2, 0);
    layer_node* l = x.Add(0);
    Dlc(l, 2);
    // Without twin, the cluster update returns 0 and leaves the DLC slot on core 2 where it was.
    EXPECT_EQ(model_layer_cluster_src_update(&x.m), 0u);  // kx5 without twin
    EXPECT_NE(layer_node_slot_get(l, LAYER_KIND_DLC, 2), nullptr);
    // The device base is removed while the node is still present, so the device check is what
    // refuses this call; then the missing node is refused with 500082.
    x.m.device->base = nullptr;
    EXPECT_EQ(model_layer_cluster_src_update(&x.m), RT_ERR_DEVICE);
    x.m.node = nullptr;
    EXPECT_EQ(model_layer_cluster_src_update(&x.m), 500082u);
}

}  // namespace
