// The scheduling tests' model node: what the builder and the generator put
// into a model node, read back through the runtime's own operations.
#include <gtest/gtest.h>

#include <cstring>

#include "rt_error.h"
#include "schedule_test_model.h"

namespace {

using sched_test::GenShape;
using sched_test::TestModel;

// TestModel(2, 4) answers a CSR base as base plus index times stride, and 0 for DLC core 4, past
// the cores it was given; for example ODMA 1 is kOdmaCsrBase plus one kOdmaCsrStride.
TEST(ScheduleTestModel, DeviceBasesAndNodeOperationsAnswerFromTheTest)
{
    TestModel m(2, 4);
    EXPECT_EQ(node_csr_base(m, LAYER_KIND_DLC, 3), sched_test::kDlcCsrBase + 3 * sched_test::kDlcCsrStride);
    EXPECT_EQ(node_csr_base(m, LAYER_KIND_ODMA, 1), sched_test::kOdmaCsrBase + sched_test::kOdmaCsrStride);
    EXPECT_EQ(node_csr_base(m, LAYER_KIND_DLC, 4), 0u);  // beyond the device's cores
    // An offset set for core 2 comes back as given, while core 1, which has none set, falls back
    // to kCoreOffsetStride; both queries are counted, so core_offset_calls() reads 2.
    m.SetCoreOffset(7, 0xA000, 2, 0x1234);
    EXPECT_EQ(m->fns.model_get_core_offset(m, 7, 0xA000, 2), 0x1234u);
    EXPECT_EQ(m->fns.model_get_core_offset(m, 7, 0xA000, 1), sched_test::kCoreOffsetStride);
    EXPECT_EQ(m.core_offset_calls(), 2u);
    // Index 0 gets the set address 0x5000 and type 2; index 1 has nothing set and resolves to
    // kAddrBase + 9 + kCoreOffsetStride.
    m.SetAddress(9, 0xA000, 0, 0x5000, 2);
    addr_desc d{};
    ASSERT_EQ(m->fns.model_addr_resolve(m, 9, 0xA000, 0, &d), 0u);
    EXPECT_EQ(d.addr, 0x5000u);
    EXPECT_EQ(d.type, 2u);
    ASSERT_EQ(m->fns.model_addr_resolve(m, 9, 0xA000, 1, &d), 0u);
    EXPECT_EQ(d.addr, sched_test::kAddrBase + 9 + sched_test::kCoreOffsetStride);
}

TEST(ScheduleTestModel, LayersKeepTheirSlotsThroughTheUpdate)
{
    TestModel m;
    void* record = std::calloc(1, 64);
    // The chained builder adds slots and Update() derives the masks: DLC cores 1 and 2 give 0x6,
    // register 0x1800 on core 2 gives the export mask 0x4, ODMA 1 gives 0x2 and ODSP 3 gives 0x8.
    layer_node* l = m.AddLayer(7).Dlc(1).Dlc(2, {{0x1800, 5}}).Odma(1, {{0x0, 1}}).Odsp(3, record, 0x8, 9).Update();
    EXPECT_EQ(l->layer_id, 0u);
    EXPECT_EQ(l->pipeline, 7u);
    EXPECT_EQ(l->model, m.node());
    EXPECT_EQ(l->dlc_mask, 0x6u);  // a bare DLC slot survives the update
    EXPECT_EQ(l->data_export_mask, 0x4u);
    EXPECT_EQ(l->odma_mask, 0x2u);
    EXPECT_EQ(l->odsp_mask, 0x8u);
    void* first = nullptr;
    ASSERT_EQ(layer_odsp_record_first(l, 3, &first), 0u);
    EXPECT_EQ(first, record);
    // Layer ids count up from 0 in the order of AddLayer, so with two layers Layer(2) is null.
    EXPECT_EQ(m.AddLayer().get()->layer_id, 1u);
    EXPECT_EQ(m.Layer(1)->layer_id, 1u);
    EXPECT_EQ(m.Layer(2), nullptr);
}

TEST(ScheduleTestModel, RecordsBelongToTheirCoreAndNode)
{
    TestModel m;
    // The forwarding layer and the locked weight of core 5 share the one core record that
    // wdma_fw_core_find returns for that core.
    wdma_fw_layer* f = m.FwLayer(5);
    wdma_locked_weight* w = m.LockedWeight(5, 12);
    EXPECT_EQ(f->owner, wdma_fw_core_find(m, 5));
    EXPECT_EQ(w->owner, f->owner);
    EXPECT_EQ(f->owner->model, m.node());
    EXPECT_EQ(m->wdma_fw_cores->count, 1u);
    m.OdmaSrc();
    EXPECT_EQ(m->odma_srcs->count, 1u);
}

TEST(ScheduleTestModel, GeneratedModelAlternatesGroupsWithBranchesAndInputs)
{
    TestModel m;
    GenShape g;
    g.layers = 100;
    sched_test::GenerateModel(m, g);
    ASSERT_EQ(m.LayerCount(), 100u);
    const auto layers = m.Layers();
    uint32_t inputs = 0;
    for (uint32_t n = 0; n < 100; ++n) {
        layer_node* l = layers[n];
        // Layers come in repeating runs of dlc_group DLC layers followed by odsp_group ODSP
        // layers, so n % (dlc_group + odsp_group) picks the side.
        const bool dlc = n % (g.dlc_group + g.odsp_group) < g.dlc_group;
        ASSERT_EQ(l->layer_id, n);
        EXPECT_EQ(l->dlc_mask, dlc ? 0xFFu : 0u) << n;
        EXPECT_EQ(l->odsp_mask, dlc ? 0u : 0xFu) << n;
        EXPECT_EQ(l->odma_mask & 1u, dlc ? 1u : 0u) << n;
        const bool branch = n >= g.branch_back && n % g.branch_every == 0;
        const bool input = n % g.input_every == 0;
        inputs += input ? 1 : 0;
        if (!dlc) {
            continue;
        }
        const addr_desc& src = l->dlc[0].addrs[0];
        EXPECT_EQ(src.key_high, input ? sched_test::kGenInputKeyHigh : sched_test::kGenOutputKeyHigh) << n;
        // The first source is keyed either by the running input count or by the previous layer's
        // number n - 1.
        EXPECT_EQ(src.key_low, input ? inputs - 1 : n - 1) << n;
        EXPECT_NE(l->dlc[7].addrs[DLC_ADDR_EXPORT].addr, 0u) << n;
        EXPECT_EQ(l->odma_mask >> 1, branch ? 1u : 0u) << n;
        if (branch) {
            EXPECT_EQ(l->dlc[0].addrs[DLC_ADDR_SRC1].key_low, n - g.branch_back) << n;
        }
    }
    // inout_index ends one above the inputs counted, and the last layer exports with the model I/O
    // type.
    EXPECT_EQ(m.info()->inout_index, inputs + 1);
    EXPECT_EQ(layers[99]->dlc[0].addrs[DLC_ADDR_EXPORT].type, sched_test::kGenModelIo);
}

}  // namespace
