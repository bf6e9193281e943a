// The translation exports on the simulator: a model node translated layer
// by layer, the classes that change nothing, refusals, a model that is
// ready, and a thread whose model node is gone.
#include <thread>

#include "oak_sim.h"
#include "rt_model.h"
#include "tarnwick_oak.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using namespace oaksim;

class OakSim : public DeviceTest {
protected:
    // The model and its node must exist before the eight 0x2000-byte SSRAM blocks are allocated
    // under key_. addr_ is the address of that key, and the log is drained so tests see only their
    // own lines.
    void SetUp() override
    {
        DeviceTest::SetUp();
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        ASSERT_EQ(zvccrt_create_model(0, "net/a"), 0u);
        ASSERT_EQ(zvccrt_create_model_node(0, "net/a", 0, 0, 0), 0u);
        uint32_t sizes[8] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
        ASSERT_EQ(zvccrt_malloc_dlc(0, "net/a", 8, sizes, -1, ZVCCRT_DLC_SSRAM, &key_), 0u);
        ASSERT_EQ(zvccrt_malloc_batch_model(0, "net/a", 1), 0u);
        ASSERT_EQ(zvccrt_get_malloc_addr(0, "net/a", key_, &addr_), 0u);
        rt_test::TakeLogLines();
    }
    void TearDown() override { zvccrt_deinit(0); }

    // The node record is found through the device's lookup with the parsed name; Node() returns
    // the model node it holds.
    model_node_info* Record_()
    {
        device_info* d = g_dev_list_find(0);
        model_key key;
        rt_model_key_parse("net/a", &key);
        return static_cast<model_node_info*>(d->ops.find_model_node(d, &key));
    }
    model_node* Node() { return static_cast<model_node*>(Record_()->object); }
    // Walks i links from the first layer; returns null when there are fewer layers.
    layer_node* Layer(uint32_t i)
    {
        rt_list_node* n = Node()->layers->first;
        for (uint32_t k = 0; k < i && n != nullptr; ++k) {
            n = n->next;
        }
        return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr;
    }
    static uint32_t Isa(const std::vector<uint8_t>& r, uint32_t count = 1)
    {
        return zvccrt_isa2csr(0, 0, r.data(), count);
    }
    // A split with flag 1 opens a layer for the given pipeline; End passes 0 with eight key and
    // offset entries to close the open one.
    static uint32_t Begin(uint32_t pipeline)
    {
        const zvccrt_layer_desc d = Desc(pipeline);
        return zvccrt_layer_split(0, "net/a", 1, 0, nullptr, nullptr, 0, &d);
    }
    uint32_t End(const uint64_t* keys, const uint64_t* offsets)
    {
        const zvccrt_layer_desc d = Desc(0);
        return zvccrt_layer_split(0, "net/a", 0, 0, keys, offsets, 8, &d);
    }
    // Reads map 1 of a core's DLC slot; nullopt when the register is absent.
    std::optional<uint32_t> Reg(layer_node* l, uint32_t core, uint32_t addr)
    {
        csr_entry e{addr, 0};
        if (layer_node_csr_get(l, LAYER_KIND_DLC, core, &e, 1) != 0) {
            return std::nullopt;
        }
        return e.value;
    }

    uint64_t key_ = 0;
    uint32_t addr_ = 0;
};

TEST_F(OakSim, LayerByLayer)
{
    // Only entries 0 and 1 are set; the rest are zero.
    uint64_t keys[8] = {key_, key_};
    uint64_t offsets[8] = {0x40, 0x80};
    // Layer 0: a convolution fed by a buffer load on core 0, exported.
    ASSERT_EQ(Begin(7), 0u);
    ASSERT_EQ(Isa(Conv3x3(0)), 0u);
    ASSERT_EQ(Isa(BufferLoad(0, key_)), 0u);
    ASSERT_EQ(Isa(ExportMode(0, 0)), 0u);  // register 0x1800: core 0 exports
    ASSERT_EQ(End(keys, offsets), 0u);
    // Layer 1: an export mode on core 1 only.
    ASSERT_EQ(Begin(8), 0u);
    ASSERT_EQ(Isa(ExportMode(1, 2)), 0u);
    ASSERT_EQ(End(keys, offsets), 0u);
    // Layer 2: no work, dropped by its end.
    ASSERT_EQ(Begin(9), 0u);
    ASSERT_EQ(End(keys, offsets), 0u);

    model_node* m = Node();
    // The third layer had no work, so only two layers remain, numbered 0 and 1.
    ASSERT_EQ(m->layers->count, 2u);
    EXPECT_EQ(m->wdbuf_partition_data_wg, 4u);
    layer_node* l0 = Layer(0);
    layer_node* l1 = Layer(1);
    EXPECT_EQ(l0->layer_id, 0u);
    EXPECT_EQ(l0->pipeline, 7u);
    EXPECT_EQ(l1->layer_id, 1u);
    EXPECT_EQ(l1->pipeline, 8u);
    // The mask has one bit per core: core 0 gives 1, core 1 gives 2.
    EXPECT_EQ(l0->dlc_mask, 1u);
    EXPECT_EQ(l0->data_export_mask, 1u);
    EXPECT_EQ(l1->dlc_mask, 2u);
    EXPECT_EQ(Reg(l0, 0, 0x010), 3u | 3u << 4 | 1u << 8);
    EXPECT_EQ(Reg(l0, 0, 0x1020), addr_);
    EXPECT_EQ(Reg(l0, 0, 0x1060), 4u);
    // The export address is the key's block for that core plus the offset with the core's index:
    // core 0 gets addr_ + 0x40.
    EXPECT_EQ(Reg(l0, 0, 0x1808), addr_ + 0x40);
    EXPECT_EQ(Reg(l0, 0, 0x1804), 0u);
    EXPECT_EQ(Reg(l0, 1, 0x1800), std::nullopt);  // core 1 had only defaults: dropped
    addr_desc core1;                              // the key's block of core 1
    // The expected address of core 1 comes from the node's own resolver for core 1.
    ASSERT_EQ(m->fns.model_addr_resolve(m, static_cast<uint32_t>(key_), static_cast<uint32_t>(key_ >> 32), 1, &core1),
              0u);
    EXPECT_EQ(Reg(l1, 1, 0x1808), static_cast<uint32_t>(core1.addr + 0x80));
    // The low four bits carry mode 2 given to ExportMode.
    EXPECT_EQ(Reg(l1, 1, 0x1800).value_or(0) & 0xFu, 2u);
    EXPECT_EQ(static_cast<dlc_slot*>(layer_node_slot_get(l1, LAYER_KIND_DLC, 1))->addrs[DLC_ADDR_EXPORT].offset, 0x80u);
}

TEST_F(OakSim, ClassesThatChangeNothingAndRefusals)
{
    ASSERT_EQ(Begin(1), 0u);
    ASSERT_EQ(Isa(ExportMode(2, 3)), 0u);
    layer_node* l = Layer(0);
    const auto before = Reg(l, 2, 0x1800);
    // Three 69-byte records filled with 0x5A. Each first byte tried is accepted, and none of these
    // records changes the export register.
    std::vector<uint8_t> batch(3 * 69, 0x5A);
    for (uint8_t first : {0xC0, 0xC7, 0xDF, 0xE2, 0xF3, 0xFE}) {
        batch[0] = first;
        EXPECT_EQ(Isa(batch, 3), 0u) << int(first);
    }
    batch[0] = 0x05;
    // A count of 0 writes nothing even with a convolution opcode, so register 0x000 stays absent.
    EXPECT_EQ(Isa(batch, 0), 0u);
    EXPECT_EQ(Reg(l, 2, 0x1800), before);
    EXPECT_EQ(Reg(l, 2, 0x000), std::nullopt);
    batch[0] = 0xE0;
    // 0xE0 is refused with 500122, opcode 3 with 500121, and a null batch with 500002.
    EXPECT_EQ(Isa(batch, 1), 500122u);
    std::vector<uint8_t> unknown = ExportMode(0, 1);
    unknown[0] = 3;
    EXPECT_EQ(Isa(unknown), 500121u);
    EXPECT_EQ(zvccrt_isa2csr(0, 0, nullptr, 1), 500002u);
    // The split's own refusals.
    zvccrt_layer_desc far = Desc(0x10000);
    // Pipeline 0x10000 is refused with 500001; a null descriptor and a second begin while a layer
    // is open both give 500120.
    EXPECT_EQ(zvccrt_layer_split(0, "net/a", 1, 0, nullptr, nullptr, 0, &far), 500001u);
    EXPECT_EQ(zvccrt_layer_split(0, "net/a", 1, 0, nullptr, nullptr, 0, nullptr), 500120u);
    EXPECT_EQ(Begin(2), 500120u);  // still open
    const zvccrt_layer_desc d = Desc(0);
    // An unknown model name gives 500082 and device 5 gives 500020.
    EXPECT_EQ(zvccrt_layer_split(0, "net/zz", 1, 0, nullptr, nullptr, 0, &d), 500082u);
    EXPECT_EQ(zvccrt_layer_split(5, "net/a", 1, 0, nullptr, nullptr, 0, &d), 500020u);
}

TEST_F(OakSim, AReadyNodeIsLeftAloneAndAGoneNodeIsNotWritten)
{
    ASSERT_EQ(Begin(1), 0u);
    model_node_info* n = Record_();
    // In state 1 a begin returns 0 but adds no layer; the state is reset to 0 afterwards.
    n->ops.set_state(n, 1);
    EXPECT_EQ(Begin(2), 0u);  // ready: nothing happens
    EXPECT_EQ(Node()->layers->count, 1u);
    n->ops.set_state(n, 0);
    // A thread that never split a layer has no model node.
    uint32_t other = 0;
    // The context is per thread, so a thread that never split a layer has no node and gets 500006.
    std::thread t([&] { other = Isa(ExportMode(0, 1)); });
    t.join();
    EXPECT_EQ(other, 500006u);
    // Once the node is released, this thread's context no longer reaches it.
    ASSERT_EQ(zvccrt_destroy_model_node(0, "net/a"), 0u);
    EXPECT_EQ(Isa(ExportMode(0, 1)), 500006u);
    // Both refusals are logged with ret 500006, so exactly two lines match.
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "zvccrt_isa2csr: ret:500006").size(), 2u);
}

}  // namespace
