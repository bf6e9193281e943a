// ODMA and weight-buffer passes on built model nodes: the partition values by
// mode and ODMA use (cluster mode, carried values, group resets), the export
// source masks in both modes, the slice merge and the layers it leaves alone,
// the ping-pong parity, the restarts, the register fills of both default modes,
// the ODMA summary, and what each pass refuses.
#include <algorithm>
#include <functional>

#include "schedule_dlc_slot.h"
#include "schedule_odma.h"
#include "schedule_pass_fixture.h"
#include "schedule_passes.h"
#include "zv_test_case.h"

namespace {

using namespace sched_test;

// Short names for the layer kinds passed as the kind argument of Set, Has and SlotOps.
constexpr uint32_t O = LAYER_KIND_ODMA, D = LAYER_KIND_DLC;
// ODMA registers.
constexpr uint32_t kEn = 0x0, kSrcMsk = 0x8, kBranchNum = 0xC, kSectionNum = 0x10, kChunkLoop = 0x14, kOutstand = 0x24,
                   kBurst = 0x28, kLastLoop = 0xC0, kChunkNum = 0x100, kSliceL = 0x140, kSliceS = 0x180,
                   kLastChunkSkip = 0x200;
// DLC registers.
constexpr uint32_t kPartition = 0x600, kWghtMin = 0x2C, kWghtMax = 0x30, kDataCfg = 0x34, kExpCfg = 0x1800,
                   kExpAddrH = 0x1804;

class OdmaPass : public PassTest {};

// ------------------------------------------------------------- partition
struct PartitionCase : zvtest::NamedCase<PartitionCase> {
    // Written to wdbuf_partition_data_wg; 4 and 8 are accepted, while 6 is refused in
    // PartitionRefusals.
    uint32_t mode;
    // Bit e adds ODMA slot e to the layer.
    uint32_t odma_mask;
    // Stored in the DLC slot's transfer_mask.
    uint32_t flags;
    // Sets model_batch to 2, the cluster mode of these tests.
    bool cluster;
    uint32_t core;
    uint32_t slv;  // SLV0_SLV1 expected
};

class Partition : public OdmaPass, public testing::WithParamInterface<PartitionCase> {};

TEST_P(Partition, ValueFollowsModeAndOdmaUse)
{
    const PartitionCase& p = GetParam();
    TestModel n;
    n->wdbuf_partition_data_wg = p.mode;
    if (p.cluster) {
        n->model_batch = 2;
    }
    layer_node* l = Add(n);
    dlc_slot* d = DlcSlot(l, p.core);
    d->info.transfer_mask = p.flags;
    for (uint32_t e = 0; e < 2; ++e) {
        if ((p.odma_mask >> e & 1u) != 0) OdmaSlot(l, e);
    }
    ASSERT_EQ(model_schedule_partition(n.node()), 0u);
    // The slice value sits in 16 bits from bit 2. Bits 0 to 1 hold 1 only in mode 8. The weight
    // window starts at 0x100000 in mode 8 and at 0x80000 otherwise, and always ends at 0xFFFFF.
    EXPECT_EQ(Dlc(l, p.core, kPartition, 2, 16), p.slv);
    EXPECT_EQ(Dlc(l, p.core, kPartition, 0, 2), p.mode == 8 ? 1u : 0u);
    EXPECT_EQ(Dlc(l, p.core, kWghtMin), p.mode == 8 ? 0x100000u : 0x80000u);
    EXPECT_EQ(Dlc(l, p.core, kWghtMax), 0xFFFFFu);
}

// Mode 4 gives 0 for ODMA 0 alone, 15 for ODMA 1 alone, and 10 for both channels or for none. Mode
// 8 gives 63 for ODMA 1 and 44 for both. A wdbuf change flag gives 0 whatever the ODMA mask. In
// cluster mode, core 5 with ODMA 0 alone gets 15, and core 1 with both channels gets 0.
INSTANTIATE_TEST_SUITE_P(
    Values, Partition,
    testing::Values(PartitionCase{{"mode4_odma0"}, 4, 1, 0, false, 0, 0},
                    PartitionCase{{"mode4_odma1"}, 4, 2, 0, false, 0, 15},
                    PartitionCase{{"mode4_both"}, 4, 3, 0, false, 0, 10},
                    PartitionCase{{"mode8_odma1"}, 8, 2, 0, false, 3, 63},
                    PartitionCase{{"mode8_both"}, 8, 3, 0, false, 3, 44},
                    PartitionCase{{"mode4_no_odma_starts_at_10"}, 4, 0, 0, false, 0, 10},
                    PartitionCase{{"mode8_wdbuf_change_without_odma"}, 8, 0, DLC_FLAG_WDBUF_CHANGE, false, 1, 0},
                    PartitionCase{{"mode8_wdbuf_change_keeps_odma_mask"}, 8, 3, DLC_FLAG_WDBUF_CHANGE, false, 1, 0},
                    PartitionCase{{"cluster_core_of_second_half"}, 4, 1, 0, true, 5, 15},
                    PartitionCase{{"cluster_core_of_first_half"}, 4, 3, 0, true, 1, 0}),
    zvtest::CaseName());

TEST_F(OdmaPass, PartitionCarriesTheCoreValueWithinAGroupOnly)
{
    TestModel n;
    n->wdbuf_partition_data_wg = 8;
    struct Step {
        uint32_t group, odma_mask, slv;
    };
    // In group 0, both channels give 44 and the next layer, which has no ODMA, carries 44. Group 1
    // starts over at 10, then ODMA 1 gives 63, which the last layer carries.
    const Step steps[] = {{0, 3, 44}, {0, 0, 44}, {1, 0, 10}, {1, 2, 63}, {1, 0, 63}};
    for (const Step& s : steps) {
        layer_node* l = Add(n, s.group);
        DlcSlot(l, 0);
        for (uint32_t e = 0; e < 2; ++e) {
            if ((s.odma_mask >> e & 1u) != 0) OdmaSlot(l, e);
        }
    }
    ASSERT_EQ(model_schedule_partition(n.node()), 0u);
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(Dlc(n.Layer(i), 0, kPartition, 2, 16), steps[i].slv) << "layer " << i;
    }
}

TEST_F(OdmaPass, PartitionRefusals)
{
    {
        TestModel n;
        // 6 is neither accepted mode, so the pass fails before writing any partition register.
        n->wdbuf_partition_data_wg = 6;
        DlcSlot(Add(n), 0);
        EXPECT_EQ(model_schedule_partition(n.node()), 500122u);
        EXPECT_EQ(Logged("error: wdbuf_partition_data_wg").size(), 1u);
        EXPECT_FALSE(Has(n.Layer(0), D, 0, kPartition));
    }
    {
        TestModel n;
        // A wdbuf size of 2^32 on core 1 trips the size assert. Core 0 of the same layer is
        // handled first and keeps its value, because nothing is undone.
        n.dlc(1).wdbuf_size = 0x100000000ull;
        layer_node* l = Add(n);
        DlcSlot(l, 0);
        DlcSlot(l, 1);
        EXPECT_EQ(model_schedule_partition(n.node()), RT_ERR_ASSERT);
        EXPECT_EQ(Logged("ret:500001, assert error: wdbuf size from driver is exceeding maximum limits").size(), 1u);
        EXPECT_EQ(Dlc(l, 0, kPartition, 2, 16), 10u);  // core 0 was done before the failure
        EXPECT_FALSE(Has(l, D, 1, kPartition));
    }
    {
        // A core the device record does not describe.
        TestModel n;
        // Core 5 lies past the two cores the device record has.
        n.base().soc.core_num = 2;
        DlcSlot(Add(n), 5);
        EXPECT_EQ(model_schedule_partition(n.node()), 500082u);
    }
}

TEST_F(OdmaPass, EveryPassRefusesAMissingModel)
{
    // Each pass runs three times: with no model, with no node record and with no device base. All
    // three calls return 500082 and log the failure, which makes three lines per pass.
    const std::function<uint32_t(model_node*)> passes[] = {
        model_schedule_partition,         model_schedule_odma_src_mask, model_schedule_odma_cfg_rewrite,
        model_schedule_odma_pingpong,     model_schedule_odma_reset,    model_schedule_odma_csr_default,
        model_schedule_odma_csr_zero_fill};
    for (const auto& pass : passes) {
        EXPECT_EQ(pass(nullptr), 500082u);
        TestModel without_record;
        without_record->node = nullptr;
        EXPECT_EQ(pass(without_record.node()), 500082u);
        TestModel without_soc;
        without_soc->device->base = nullptr;
        EXPECT_EQ(pass(without_soc.node()), 500082u);
    }
    EXPECT_EQ(Logged("ret:500082, Failed to create model node").size(), std::size(passes) * 3);
    odma_summary s;
    // The summary has its own code for a missing layer.
    EXPECT_EQ(layer_odma_summary(nullptr, &s), 500090u);
}

// ------------------------------------------------------ export source masks
layer_node* Exporter(TestModel& n, uint32_t group, uint32_t cores)
{
    // Writes the export configuration on each core in the mask, then model_layer_update recomputes
    // the layer's masks from those registers.
    layer_node* l = Add(n, group);
    for (uint32_t c = 0; c < n->core_num; ++c) {
        if ((cores >> c & 1u) != 0) Set(l, D, c, kExpCfg, 1);
    }
    model_layer_update(l);
    return l;
}
layer_node* Consumer(TestModel& n, uint32_t group, uint32_t odma_mask)
{
    // Adds ODMA slot e for each bit e of the mask and exports nothing.
    layer_node* l = Add(n, group);
    for (uint32_t e = 0; e < 2; ++e) {
        if ((odma_mask >> e & 1u) != 0) OdmaSlot(l, e);
    }
    return l;
}
// Bit 31 of a core's export address high word: the tests read 1 while the export is unconsumed and
// 0 once a consumer in the group has taken it.
uint32_t Bit31(layer_node* l, uint32_t c) { return Dlc(l, c, kExpAddrH, 31, 1); }

TEST_F(OdmaPass, ExportersHandTheirCoresToTheNextOdmaConsumerOfTheGroup)
{
    TestModel n;
    layer_node* a = Exporter(n, 0, 0x6);
    layer_node* idle = Add(n, 0);  // neither consumes nor exports: the exporter stays pending
    layer_node* b = Consumer(n, 0, 0x1);
    layer_node* c = Exporter(n, 0, 0x8);
    layer_node* d = Consumer(n, 1, 0x3);  // another group: c stays unconsumed
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    // Channel 0's source mask keeps every bit except the exporter's cores, so 0xFFF9 is 0xFFFF
    // with bits 1 and 2 cleared; bit 16 of the enable register switches the channel on.
    EXPECT_EQ(Odma(b, 0, kSrcMsk, 16, 16), 0xFFF9u);
    EXPECT_EQ(Odma(b, 0, kEn, 16, 1), 1u);
    EXPECT_EQ(Bit31(a, 1), 0u);
    EXPECT_EQ(Bit31(a, 2), 0u);
    EXPECT_EQ(Bit31(c, 3), 1u);
    // No export is pending in group 1, so both channels get the full mask 0xFFFF and are still
    // enabled.
    EXPECT_EQ(Odma(d, 0, kSrcMsk, 16, 16), 0xFFFFu);
    EXPECT_EQ(Odma(d, 1, kSrcMsk, 16, 16), 0xFFFFu);
    EXPECT_EQ(Odma(d, 1, kEn, 16, 1), 1u);
    EXPECT_FALSE(Has(idle, O, 0, kSrcMsk));
}

TEST_F(OdmaPass, AnExportingConsumerTakesThePendingExportAndBecomesPending)
{
    TestModel n;
    layer_node* a = Exporter(n, 0, 0x1);
    layer_node* b = Exporter(n, 0, 0x2);
    OdmaSlot(b, 0);
    layer_node* c = Consumer(n, 0, 0x1);
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    // b takes a's core 0 (0xFFFE), and its own export on core 1 becomes the pending one, so c's
    // mask clears bit 1 (0xFFFD).
    EXPECT_EQ(Odma(b, 0, kSrcMsk, 16, 16), 0xFFFEu);
    EXPECT_EQ(Bit31(a, 0), 0u);
    EXPECT_EQ(Odma(c, 0, kSrcMsk, 16, 16), 0xFFFDu);
    EXPECT_EQ(Bit31(b, 1), 0u);
}

TEST_F(OdmaPass, ClusterModeLinksEachChannelToItsHalfOfTheCores)
{
    TestModel n;
    n->model_batch = 2;
    layer_node* a = Exporter(n, 0, 0x22);  // core 1 (channel 0's half), core 5 (channel 1's)
    layer_node* b = Consumer(n, 0, 0x1);
    layer_node* c = Consumer(n, 0, 0x2);
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    // Core 1 is linked to channel 0 and core 5 to channel 1: 0xFFFD clears bit 1 and 0xFFDF clears
    // bit 5.
    EXPECT_EQ(Odma(b, 0, kSrcMsk, 16, 16), 0xFFFDu);
    EXPECT_EQ(Odma(c, 1, kSrcMsk, 16, 16), 0xFFDFu);
    EXPECT_EQ(Bit31(a, 1), 0u);
    EXPECT_EQ(Bit31(a, 5), 0u);
    // Every active channel is enabled, that of the second walk's too.
    EXPECT_EQ(Odma(b, 0, kEn, 16, 1), 1u);
    EXPECT_EQ(Odma(c, 1, kEn, 16, 1), 1u);
}

TEST_F(OdmaPass, ClusterModeWithoutChannelsStillEnablesTheActiveOnes)
{
    TestModel n;
    n->model_batch = 2;
    layer_node* a = Exporter(n, 0, 0x2);
    layer_node* b = Consumer(n, 0, 0x3);
    n->odma_num = 0;  // a node whose channels the driver did not report
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    // Both active channels are still enabled, but no source mask is written and the exporter's
    // address register stays unwritten.
    EXPECT_EQ(Odma(b, 0, kEn, 16, 1), 1u);
    EXPECT_EQ(Odma(b, 1, kEn, 16, 1), 1u);
    EXPECT_FALSE(Has(b, O, 0, kSrcMsk));
    EXPECT_EQ(Bit31(a, 1), kMissing);
}

TEST_F(OdmaPass, ClusterModeSkipsCoreTableEntriesOutsideTheMask)
{
    TestModel n;
    n->model_batch = 2;
    n.info()->core_map[0] = 0xFFFFFFFFu;  // no core
    n.info()->core_map[1] = 40;           // past every mask
    layer_node* a = Exporter(n, 0, 0x7);
    layer_node* b = Consumer(n, 0, 0x1);
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    EXPECT_EQ(Odma(b, 0, kSrcMsk, 16, 16), 0xFFFBu);  // channel 0's cores are 2 and 3
    EXPECT_EQ(Bit31(a, 0), kMissing);                 // in no channel's half
    EXPECT_EQ(Bit31(a, 2), 0u);
}

TEST_F(OdmaPass, ClusterModeWithManyEnabledCoresNamesCoresPastTheTable)
{
    TestModel n(2, 16);
    n->model_batch = 2;
    // Forty enabled cores are more than the core table holds, yet core 12's export still reaches
    // channel 0, and 0xEFFF clears bit 12.
    n->enabled_core_num = 40;
    layer_node* a = Exporter(n, 0, 1u << 12);
    layer_node* b = Consumer(n, 0, 0x1);
    ASSERT_EQ(model_schedule_odma_src_mask(n.node()), 0u);
    EXPECT_EQ(Odma(b, 0, kSrcMsk, 16, 16), 0xEFFFu);
    EXPECT_EQ(Bit31(a, 12), 0u);
}

// --------------------------------------------------------------- slice merge
struct MergeCase : zvtest::NamedCase<MergeCase> {
    // Chunk loop, last loop, chunk count and slice length written to the channel before the pass.
    uint32_t loop, last, chunks, slice_l;
    // Whether a merge is expected; when it is false, the after values are not read.
    bool merged;
    // Expected slice length, value of both loop registers, and chunk count after a merge.
    uint32_t slice_l_after, loop_after, chunks_after;
};

class SliceMerge : public OdmaPass, public testing::WithParamInterface<MergeCase> {};

// Builds one grouped-convolution layer with four input channels on DLC core 0. Each of its ODMA
// channels gets the same loop, slice and chunk values, with slice stride 3 and last-chunk skip 7,
// so that their rewrite can be seen.
layer_node* MergeLayer(TestModel& n, uint32_t loop, uint32_t last, uint32_t chunks, uint32_t slice_l, uint32_t en = 0,
                       uint32_t odmas = 1)
{
    layer_node* l = Add(n);
    dlc_slot* d = DlcSlot(l, 0);
    d->info.group_conv = 1;
    d->info.input_channels = 4;
    for (uint32_t e = 0; e < odmas; ++e) {
        OdmaSlot(l, e, en);
        Set(l, O, e, kChunkLoop, loop);
        Set(l, O, e, kLastLoop, last);
        Set(l, O, e, kChunkNum, chunks);
        Set(l, O, e, kSliceL, slice_l);
        Set(l, O, e, kSliceS, 3);
        Set(l, O, e, kLastChunkSkip, 7);
    }
    return l;
}

TEST_P(SliceMerge, DivisorSearch)
{
    const MergeCase& p = GetParam();
    TestModel n;
    layer_node* l = MergeLayer(n, p.loop, p.last, p.chunks, p.slice_l);
    ASSERT_EQ(model_schedule_odma_cfg_rewrite(n.node()), 0u);
    if (!p.merged) {
        EXPECT_EQ(Odma(l, 0, kSliceL), p.slice_l);
        EXPECT_EQ(Odma(l, 0, kChunkLoop), p.loop);
        EXPECT_EQ(Odma(l, 0, kLastLoop), p.last);
        EXPECT_EQ(Odma(l, 0, kChunkNum), p.chunks);
        return;
    }
    // c is the merge factor read from the slice lengths, e.g. 131008 / 2047 = 64, and the slice
    // stride grows by the same factor.
    const uint32_t c = p.slice_l_after / p.slice_l;
    EXPECT_EQ(Odma(l, 0, kSliceL), p.slice_l_after);
    EXPECT_EQ(Odma(l, 0, kSliceS), 3 * c);
    EXPECT_EQ(Odma(l, 0, kChunkLoop), p.loop_after);
    EXPECT_EQ(Odma(l, 0, kLastLoop), p.loop_after);
    EXPECT_EQ(Odma(l, 0, kChunkNum), p.chunks_after);
    EXPECT_EQ(Odma(l, 0, kLastChunkSkip), 7u);  // only with COWORK
}

// More worked cases: 12 slices of 100 merge into 1200 in one loop, keeping the 3 chunks. With a
// last loop of 36 and a chunk loop of 10, nine slices merge (9 × 2047) and 36 / 9 = 4 chunks
// remain. A 2048 slice is never merged, nor is a layer with a zero chunk loop or with no chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliceMerge,
    testing::Values(
        // 128 x 2047 is too large; halving gives 64 slices in loops of 2.
        MergeCase{{"halved_to_fit"}, 128, 128, 1, 2047, true, 131008, 2, 1},
        MergeCase{{"first_divisor_below_the_loop"}, 10, 36, 1, 2047, true, 9 * 2047, 1, 4},
        MergeCase{{"fits_at_once"}, 12, 12, 3, 100, true, 1200, 1, 3},
        // 134 = 2 x 67: 67 slices never fit, 67 is prime, so d = 2 wins.
        MergeCase{{"search_goes_on_past_a_prime"}, 134, 134, 1, 2047, true, 4094, 1, 67},
        // total 13 is prime and above the loop: c stays 1.
        MergeCase{{"prime_total_unchanged"}, 10, 13, 1, 2047, false, 0, 0, 0},
        MergeCase{{"chunk_loop_0_unchanged"}, 0, 64, 1, 2047, false, 0, 0, 0},
        MergeCase{{"no_chunks_unchanged"}, 16, 16, 0, 100, false, 0, 0, 0},
        MergeCase{{"slice_too_long_unchanged"}, 16, 16, 1, 2048, false, 0, 0, 0},
        // 2^32 - 1 = 3 x 5 x 17 x 257 x 65537: 255 is the first divisor whose
        // slices fit (17 slices in loops of 15); the chunk count keeps 16 bits.
        MergeCase{{"huge_loop_finishes"}, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 2047, true, 17 * 2047, 15, 0x0101}),
    zvtest::CaseName());

TEST_F(OdmaPass, SliceMergeLeavesLayersThatDoNotQualify)
{
    struct Spoil {
        const char* name;
        std::function<void(layer_node*, dlc_slot*)> apply;
    };
    const Spoil spoils[] = {
        {"not grouped",
         [](layer_node*, dlc_slot* d) {
             d->info.group_conv = 0;
         }},
        {"8-bit wants 8 channels",
         [](layer_node*, dlc_slot* d) {
             d->info.precision = 1;
         }},
        {"source type",
         [](layer_node* l, dlc_slot*) {
             // Value 1 in the four bits from bit 4 of the enable register, the source type that
             // keeps the layer out.
             Set(l, O, 0, kEn, 1, 4, 4);
         }},
        {"cowork totals differ",
         [](layer_node* l, dlc_slot*) {
             // COWORK, bit 13, set on channel 0 of a layer that has no second channel.
             Set(l, O, 0, kEn, 1, 13, 1);
         }},
    };
    // Each spoil goes on a fresh 128 × 2047 layer that would otherwise merge, as halved_to_fit
    // does, and must leave the slice length and chunk loop as they were.
    for (const Spoil& s : spoils) {
        TestModel n;
        layer_node* l = MergeLayer(n, 128, 128, 1, 2047);
        s.apply(l, static_cast<dlc_slot*>(layer_node_first_slot(l, D)));
        ASSERT_EQ(model_schedule_odma_cfg_rewrite(n.node()), 0u) << s.name;
        EXPECT_EQ(Odma(l, 0, kSliceL), 2047u) << s.name;
        EXPECT_EQ(Odma(l, 0, kChunkLoop), 128u) << s.name;
    }
    // 8-bit layers with eight channels do qualify.
    TestModel n;
    layer_node* l = MergeLayer(n, 128, 128, 1, 2047);
    auto* d = static_cast<dlc_slot*>(layer_node_first_slot(l, D));
    // Precision 1 with four input channels was refused above; with eight channels the layer
    // qualifies and is merged like halved_to_fit.
    d->info.precision = 1;
    d->info.input_channels = 8;
    ASSERT_EQ(model_schedule_odma_cfg_rewrite(n.node()), 0u);
    EXPECT_EQ(Odma(l, 0, kSliceL), 131008u);
}

TEST_F(OdmaPass, SliceMergeOfCoworkingChannelsRewritesBoth)
{
    TestModel n;
    // With COWORK on both channels, each channel is rewritten the same way, and the last-chunk
    // skip follows the new chunk loop of 2 instead of staying at 7.
    layer_node* l = MergeLayer(n, 128, 128, 1, 2047, 1u << 13, 2);
    ASSERT_EQ(model_schedule_odma_cfg_rewrite(n.node()), 0u);
    for (uint32_t e = 0; e < 2; ++e) {
        EXPECT_EQ(Odma(l, e, kSliceL), 131008u);
        EXPECT_EQ(Odma(l, e, kChunkLoop), 2u);
        EXPECT_EQ(Odma(l, e, kLastChunkSkip), 2u);
        EXPECT_EQ(Odma(l, e, kChunkNum), 1u);
    }
}

// ------------------------------------------------------ ping-pong and reset
layer_node* PingLayer(TestModel& n, uint32_t group, uint32_t chunks, uint32_t en = 0)
{
    // An exporting DLC core 0, and ODMA channel 0 with one branch and the given chunk count; en is
    // the channel's enable value, and 0x100 acts as a destination type in these tests.
    layer_node* l = Add(n, group);
    Set(l, D, 0, kExpCfg, 1);
    OdmaSlot(l, 0, en);
    Set(l, O, 0, kBranchNum, 1);
    Set(l, O, 0, kChunkNum, chunks);
    return l;
}

struct PingCase : zvtest::NamedCase<PingCase> {
    uint32_t chunks;
    uint32_t en;
    // Copied to each of the three layers' ping_only.
    uint32_t ping_only;
    // Expected DLC data configuration register of each layer, in order.
    uint32_t data_cfg[3];
};

class PingPong : public OdmaPass, public testing::WithParamInterface<PingCase> {};

TEST_P(PingPong, ParityOfThreeEqualLayers)
{
    const PingCase& p = GetParam();
    TestModel n;
    layer_node* ls[3];
    for (auto& l : ls) {
        l = PingLayer(n, 0, p.chunks, p.en);
        l->ping_only = p.ping_only;
    }
    ASSERT_EQ(model_schedule_odma_pingpong(n.node()), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Dlc(ls[i], 0, kDataCfg), p.data_cfg[i]) << "layer " << i;
    }
}

// The group's last layer gets 0x10 because it has no next layer, except with a destination type,
// where it is left unwritten. ping_only turns the second layer's 0x48 into 0x18, the value that
// even chunk counts give.
INSTANTIATE_TEST_SUITE_P(Cases, PingPong,
                         testing::Values(
                             // odd chunk counts alternate the halves: current from ping, then pong ...
                             PingCase{{"odd_chunks_alternate"}, 3, 0, 0, {0x30, 0x48, 0x10}},
                             PingCase{{"even_chunks_stay"}, 2, 0, 0, {0x18, 0x18, 0x10}},
                             // a destination type: the current layer is not set, the next always from ping
                             PingCase{{"destination_type"}, 3, 0x100, 0, {0x08, 0x08, kMissing}},
                             PingCase{{"ping_only"}, 3, 0, 1, {0x30, 0x18, 0x10}}),
                         zvtest::CaseName());

TEST_F(OdmaPass, PingPongAndResetStartOverInANewGroup)
{
    TestModel n;
    layer_node* a = PingLayer(n, 0, 3);
    layer_node* b = PingLayer(n, 1, 3);
    ASSERT_EQ(model_schedule_odma_pingpong(n.node()), 0u);
    EXPECT_EQ(Dlc(a, 0, kDataCfg), 0x10u);  // no next-layer bits across groups
    EXPECT_EQ(Dlc(b, 0, kDataCfg), 0x10u);
    ASSERT_EQ(model_schedule_odma_reset(n.node()), 0u);
    EXPECT_TRUE(SlotOps(a, O, 0).size() == 1 && SlotOps(b, O, 0).size() == 1);  // a disable each, no idle poll
}

TEST_F(OdmaPass, ResetRestartsOnlyWhereTheConfigurationChanges)
{
    const uint64_t base0 = kOdmaCsrBase, base1 = kOdmaCsrBase + kOdmaCsrStride;
    // dis builds the expected disable on a channel's CSR base, and idle builds the expected idle
    // poll at base + 4.
    const auto dis = [](uint64_t base) {
        return Op{3, EnWord(10, base, 1, 0)};
    };
    const auto idle = [](uint64_t base) {
        return Op{41, EnWord(30, base + 4, 0, 0)};
    };
    using V = std::vector<Op>;
    TestModel n;
    layer_node* a = PingLayer(n, 0, 3);
    layer_node* b = PingLayer(n, 0, 3);  // same as a: no restart
    layer_node* c = PingLayer(n, 0, 3);
    OdmaSlot(c, 1);  // adds ODMA 1: restart
    layer_node* d = PingLayer(n, 0, 3, 0x100);
    OdmaSlot(d, 1, 0x100);  // destination types: restart
    // a is first in the group and only disables. b matches a and only polls for idle. c has ODMA 1
    // added, so it disables and then polls both channels. d's destination types make it disable
    // both channels without a poll.
    ASSERT_EQ(model_schedule_odma_reset(n.node()), 0u);
    EXPECT_EQ(SlotOps(a, O, 0), (V{dis(base0)}));
    EXPECT_EQ(SlotOps(b, O, 0), (V{idle(base0)}));
    EXPECT_EQ(SlotOps(c, O, 0), (V{dis(base0), dis(base1), idle(base0), idle(base1)}));
    EXPECT_EQ(SlotOps(d, O, 0), (V{dis(base0), dis(base1)}));
}

TEST_F(OdmaPass, DifferentDestinationTypesOfBothChannelsAreRefused)
{
    // Both passes compare the two channels' destination types before writing anything: 0x100
    // against 0x200 asserts and leaves channel 0 without ops.
    for (auto pass : {model_schedule_odma_pingpong, model_schedule_odma_reset}) {
        TestModel n;
        layer_node* l = PingLayer(n, 0, 3, 0x100);
        OdmaSlot(l, 1, 0x200);
        EXPECT_EQ(pass(n.node()), RT_ERR_ASSERT);
        EXPECT_EQ(Logged("ret:500001, assert error: odma0_pingpong didn't equal odma1_pingpong").size(), 1u);
        EXPECT_TRUE(SlotOps(l, O, 0).empty());
    }
}

// ------------------------------------------------------------- summaries
struct SummaryCase : zvtest::NamedCase<SummaryCase> {
    // Enable value of ODMA 1: source type in the four bits from bit 4, and destination bits in
    // 0xF00, which come back as dst1.
    uint32_t en;
    uint32_t branches, sections;
    // Written to consecutive chunk registers from kChunkNum, four bytes apart.
    std::vector<uint32_t> chunk_nums;
    uint32_t chunks;
};

class Summary : public OdmaPass, public testing::WithParamInterface<SummaryCase> {};

TEST_P(Summary, ChunksBySourceType)
{
    const SummaryCase& p = GetParam();
    TestModel n;
    layer_node* l = Add(n);
    // Only ODMA 1 is set up, so the mask is 2 and channel 0 counts no chunks.
    OdmaSlot(l, 1, p.en);
    Set(l, O, 1, kBranchNum, p.branches);
    Set(l, O, 1, kSectionNum, p.sections);
    for (size_t k = 0; k < p.chunk_nums.size(); ++k) {
        Set(l, O, 1, kChunkNum + 4 * static_cast<uint32_t>(k), p.chunk_nums[k]);
    }
    odma_summary s;
    ASSERT_EQ(layer_odma_summary(l, &s), 0u);
    EXPECT_EQ(s.mask, 2u);
    EXPECT_EQ(s.dst1, p.en & 0xF00);
    EXPECT_EQ(s.chunks1, p.chunks);
    EXPECT_EQ(s.chunks0, 0u);
}

// Type 2 sums the branches for every section, (1 + 2 + 3) × 2 = 12. Type 3 with bit 17 gives 9,
// three short of that. Type 0 sums the branches once, 4 + 6 = 10. Type 1 takes only the first
// branch, and 0 when there are no branches.
INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    testing::Values(SummaryCase{{"type1_first_branch"}, 0x10, 2, 5, {5, 9}, 5},
                    SummaryCase{{"type1_no_branch"}, 0x10, 0, 5, {5}, 0},
                    SummaryCase{{"type2_sections"}, 0x20, 3, 2, {1, 2, 3}, 12},
                    SummaryCase{{"type3_skip_last_section"}, 0x30 | 1u << 17, 3, 2, {1, 2, 3}, 9},
                    SummaryCase{{"type0_sum"}, 0x300, 2, 7, {4, 6}, 10},
                    // 31 branches count the 16 chunk registers only, never
                    // the slice registers that follow them.
                    SummaryCase{{"branch_count_past_the_registers"}, 0, 31, 1, std::vector<uint32_t>(17, 1), 16}),
    zvtest::CaseName());

// ------------------------------------------------------- register fills
TEST_F(OdmaPass, DefaultModeFillsMissingRegistersWithTheirDefaults)
{
    TestModel n;
    // idma 1 selects the default fill: missing registers of active channels get their defaults,
    // and registers already present keep their values.
    n->idma = 1;
    layer_node* l = Add(n);
    OdmaSlot(l, 0, 5);
    // The ODMA source node created before the pass also receives the defaults, as the read of
    // kOutstand below shows.
    odma_src_node* src = odma_src_node_new(n.node());
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(model_schedule_odma_csr_zero_fill(n.node()), 0u);
    EXPECT_EQ(Odma(l, 0, kEn), 5u);  // present: kept
    EXPECT_EQ(Odma(l, 0, kOutstand), 0x0F0Fu);
    EXPECT_EQ(Odma(l, 0, kBurst), 11u);
    EXPECT_EQ(Odma(l, 0, kBranchNum), 1u);
    EXPECT_EQ(Odma(l, 0, kSectionNum), 1u);
    EXPECT_EQ(Odma(l, 0, kChunkLoop), 1u);
    EXPECT_EQ(Odma(l, 0, 0x34), 0u);
    EXPECT_FALSE(Has(l, O, 0, kChunkNum));  // no branch registers in this mode
    EXPECT_FALSE(Has(l, O, 1, kEn));        // inactive channel untouched
    csr_entry e{kOutstand, 0};
    ASSERT_EQ(odma_src_csr_get(src, &e), 0u);
    EXPECT_EQ(e.value, 0x0F0Fu);
    EXPECT_EQ(hashmap_count(static_cast<hashmap*>(layer_node_get_map(l, O, 0, 1))), 14u);
}

TEST_F(OdmaPass, ZeroModeZeroesMissingRegistersOfTheSocBranchesOnly)
{
    struct Row {
        uint32_t bnum;
        uint32_t registers;  // channel registers + nine per branch
    };
    // The branch count is capped at 16: 3 branches give 13 + 27 = 40 registers, and 40 branches
    // give 13 + 9 × 16 = 157.
    for (const Row& r : {Row{3, 13 + 27}, Row{40, 13 + 9 * 16}}) {
        TestModel n;
        // idma 2 selects the zero fill: missing registers become 0, and 0x34 is not among them.
        n->idma = 2;
        n.base().soc.odma_bnum = static_cast<uint8_t>(r.bnum);
        layer_node* l = Add(n);
        OdmaSlot(l, 0, 5);
        ASSERT_EQ(model_schedule_odma_csr_zero_fill(n.node()), 0u);
        EXPECT_EQ(Odma(l, 0, kEn), 5u);
        EXPECT_EQ(Odma(l, 0, kOutstand), 0u);
        EXPECT_FALSE(Has(l, O, 0, 0x34));
        EXPECT_EQ(hashmap_count(static_cast<hashmap*>(layer_node_get_map(l, O, 0, 1))), r.registers) << r.bnum;
    }
    // With idma left as TestModel sets it, nothing is filled and only the enable register is in
    // the map.
    TestModel untouched;
    layer_node* l = Add(untouched);
    OdmaSlot(l, 0, 5);
    ASSERT_EQ(model_schedule_odma_csr_zero_fill(untouched.node()), 0u);
    EXPECT_EQ(hashmap_count(static_cast<hashmap*>(layer_node_get_map(l, O, 0, 1))), 1u);
}

}  // namespace
