// CTRANS parameter fetches on built model nodes: masking off and moving one
// source of a core, duplicate fetches dropped across batches and between
// layers sharing LUT parameters, the move of every fetch into the layer
// before (or a new one) with the renumbering and its limit, the CSR-load
// handshake with the exporter's poll, and the parameter buffer halves.
#include <cstdlib>
#include <functional>

#include "schedule_ctrans.h"
#include "schedule_dlc_slot.h"
#include "schedule_pass_fixture.h"
#include "schedule_passes.h"
#include "zv_test_case.h"

namespace {

using namespace sched_test;

// D is the DLC layer kind, passed as the engine argument to every Set, Dlc, Has and slot lookup
// below.
constexpr uint32_t D = LAYER_KIND_DLC;
// Register offsets inside a DLC slot; kAddr0 and kLen0 belong to source 0 and kAddr1 and kLen1 to
// source 1, as the two fetch helpers and the clear rows show.
constexpr uint32_t kSrcConfig = 0x10D8, kConfig = 0x10DC, kAddrHigh = 0x10F4, kAddr0 = 0x10C8, kLen0 = 0x10CC,
                   kAddr1 = 0x10D0, kLen1 = 0x10D4, kSctrl = 0x234, kSep = 0x1200, kBuf = 0x1204, kPartition = 0x600,
                   kExpCfg = 0x1800;
// Bits 11 and 12 of kSrcConfig mask off source 0 and source 1; clearing a source sets its bit, as
// the clear rows expect.
constexpr uint32_t kMask0 = 1u << 11, kMask1 = 1u << 12;

// Adds nothing to PassTest; it only names the suite shared by the plain and parameterized tests
// below.
class Ctrans : public PassTest {};

// A source-0 fetch of core c (source 1 masked off) at `addr`.
dlc_slot* Fetch0(layer_node* l, uint32_t c, uint32_t addr)
{
    // Masking source 1 leaves source 0 as the only active fetch of the core.
    Set(l, D, c, kSrcConfig, kMask1);
    Set(l, D, c, kAddr0, addr);
    Set(l, D, c, kLen0, 4);
    // Puts a nonzero low field and bit 19 in the configuration, both inside the source-0 bits that
    // the clear test shows removed (bits 0-11 and 19-21).
    Set(l, D, c, kConfig, 16 | 1u << 19);
    model_layer_update(l);
    // The slot is looked up after the update and its info edited directly; callers get it back to
    // set address types and producers.
    auto* d = static_cast<dlc_slot*>(layer_node_slot_get(l, D, c));
    d->info.quant = 1;
    return d;
}
// A source-1 (LUT) fetch of core c (source 0 masked off).
dlc_slot* Fetch1(layer_node* l, uint32_t c, uint32_t addr, uint32_t tag = 1, uint32_t key = 5)
{
    // Masking source 0 leaves only the LUT fetch on source 1 active.
    Set(l, D, c, kSrcConfig, kMask0);
    Set(l, D, c, kAddr1, addr);
    Set(l, D, c, kLen1, 2);
    // Bit 23 marks the LUT configuration; the ping-pong rows show that adding bit 24 makes the
    // buffer held instead of alternating.
    Set(l, D, c, kConfig, 1u << 23);
    model_layer_update(l);
    auto* d = static_cast<dlc_slot*>(layer_node_slot_get(l, D, c));
    // The tag and the table select are what the group duplicate test compares: a later fetch with
    // the same key is dropped, one with another key is kept.
    d->info.lut = static_cast<uint8_t>(tag);
    d->info.lut_table_sel = key;
    return d;
}

// ------------------------------------------------------- clear and copy
TEST_F(Ctrans, ClearMasksOffOneSource)
{
    // Each row clears one source of core 2 and lists the registers it checks afterwards with their
    // expected values.
    struct Row {
        uint32_t source;
        std::vector<std::pair<uint32_t, uint32_t>> after;  // register, value
    };
    // Clearing source 0 zeroes bits 24-27 of kAddrHigh, the address, the low half of the length,
    // and config bits 0-11 and 19-21, then writes kSctrl 2. Source 1 mirrors this with bits 28-31,
    // config bits 22-24 and kSctrl 4. The other source's address always stays 0x1234.
    const Row rows[] = {
        {0,
         {{kSrcConfig, kMask0},
          {kAddrHigh, 0xF0FFFFFF},
          {kAddr0, 0},
          {kLen0, 0xABCD0000},
          {kConfig, 0xFFC7F000},
          {kSctrl, 2},
          {kAddr1, 0x1234}}},
        {1,
         {{kSrcConfig, kMask1},
          {kAddrHigh, 0x0FFFFFFF},
          {kAddr1, 0},
          {kLen1, 0xABCD0000},
          {kConfig, 0xFE3FFFFF},
          {kSctrl, 4},
          {kAddr0, 0x1234}}},
    };
    for (const Row& r : rows) {
        TestModel n;
        layer_node* l = Add(n);
        // All-ones in the shared registers makes every bit the clear removes show up; kSctrl is
        // never set, so the rows see only what the clear writes.
        for (uint32_t reg : {kAddrHigh, kConfig}) Set(l, D, 2, reg, 0xFFFFFFFF);
        for (uint32_t reg : {kAddr0, kAddr1}) Set(l, D, 2, reg, 0x1234);
        for (uint32_t reg : {kLen0, kLen1}) Set(l, D, 2, reg, 0xABCDFFFF);
        ASSERT_EQ(schedule_cdma_csr_clear(l, 2, r.source), 0u);
        for (auto [reg, value] : r.after) {
            EXPECT_EQ(Dlc(l, 2, reg), value) << "source " << r.source << " register " << std::hex << reg;
        }
    }
}

TEST_F(Ctrans, ClearAndCopyRefuseAnUnknownSourceOrLayer)
{
    TestModel n;
    layer_node* a = Add(n);
    layer_node* b = Add(n);
    // Source 2 for clear and source 7 for copy are both refused with 500097, and each logs one
    // line, hence the count of two.
    EXPECT_EQ(schedule_cdma_csr_clear(a, 0, 2), 500097u);
    EXPECT_EQ(schedule_cdma_csr_cpy(a, b, 0, 7), 500097u);
    EXPECT_EQ(Logged("ret:500097, Schedule ctrans SRC error").size(), 2u);
    // A null layer on either side of a copy, or a null layer for clear, gives 500090 instead of
    // the source error.
    EXPECT_EQ(schedule_cdma_csr_clear(nullptr, 0, 0), 500090u);
    EXPECT_EQ(schedule_cdma_csr_cpy(a, nullptr, 0, 0), 500090u);
    EXPECT_EQ(schedule_cdma_csr_cpy(nullptr, b, 0, 1), 500090u);
    // The refused calls write nothing: layer a never gets a kSrcConfig register.
    EXPECT_FALSE(Has(a, D, 0, kSrcConfig));
}

TEST_F(Ctrans, CopyOfSourceZeroMovesTheFetchAndResetsTheSource)
{
    TestModel n;
    layer_node* dst = Add(n);
    layer_node* src = Add(n);
    // Bits 13-17 carry 9 alongside mask 1; in kAddrHigh, bits 24-27 belong to source 0 and bits
    // 28-31 to source 1.
    Set(src, D, 0, kSrcConfig, 9u << 13 | kMask1);
    Set(src, D, 0, kAddrHigh, 5u << 24 | 3u << 28);
    Set(src, D, 0, kAddr0, 0xAAAA);
    Set(src, D, 0, kLen0, 0x20);
    Set(src, D, 0, kConfig, 100 | 7u << 19 | 1u << 25);
    Set(src, D, 0, kPartition, 0x3D);
    Set(src, D, 0, 0x2C, 0x80000);
    Set(dst, D, 0, 0x30, 0x11);
    // Argument order is destination, source layer, core, source number.
    ASSERT_EQ(schedule_cdma_csr_cpy(dst, src, 0, 0), 0u);
    EXPECT_EQ(Dlc(dst, 0, kSrcConfig), 9u << 13 | 1u);  // mask bit 11 clear, one slice, bits 13-17
    // Only the source-0 part of kAddrHigh moves; the 3 in bits 28-31 stays behind in src.
    EXPECT_EQ(Dlc(dst, 0, kAddrHigh), 5u << 24);
    EXPECT_EQ(Dlc(dst, 0, kAddr0), 0xAAAAu);
    EXPECT_EQ(Dlc(dst, 0, kLen0), 0x20u);
    // Bit 25 of the configuration is not a source-0 field, so it stays in src and dst gets only
    // the low field and bits 19-21.
    EXPECT_EQ(Dlc(dst, 0, kConfig), 100 | 7u << 19);
    // The partition register and register 0x2C are copied whole, while dst's own register 0x30 is
    // left alone.
    EXPECT_EQ(Dlc(dst, 0, kPartition), 0x3Du);
    EXPECT_EQ(Dlc(dst, 0, 0x2C), 0x80000u);
    EXPECT_EQ(Dlc(dst, 0, 0x30), 0x11u);  // present in dst: kept
    // The source layer's source 0 is then reset as a clear would do it: mask 0 is added, bits
    // 13-17 stay.
    EXPECT_EQ(Dlc(src, 0, kSrcConfig), 9u << 13 | kMask0 | kMask1);
    EXPECT_EQ(Dlc(src, 0, kAddrHigh), 3u << 28);
    EXPECT_EQ(Dlc(src, 0, kAddr0), 0u);
    EXPECT_EQ(Dlc(src, 0, kLen0), 0u);
    EXPECT_EQ(Dlc(src, 0, kConfig), 1u << 25);
}

// prelu and quant go into the source slot's info; dst_config and dst_sep_after are the
// destination's registers expected after the copy.
struct Copy1Case : zvtest::NamedCase<Copy1Case> {
    uint8_t prelu, quant;
    uint32_t src_config;  // 0x10DC of the source layer
    uint32_t dst_sep;     // 0x1200 of the destination layer
    uint32_t dst_config, dst_sep_after;
};

class CopySource1 : public Ctrans, public testing::WithParamInterface<Copy1Case> {};

TEST_P(CopySource1, FieldsThatGoAlong)
{
    const Copy1Case& p = GetParam();
    TestModel n;
    layer_node* dst = Add(n);
    layer_node* src = Add(n);
    // Presets the destination's kSep to show which bits the copy adds to it.
    Set(dst, D, 1, kSep, p.dst_sep);
    Set(src, D, 1, kConfig, p.src_config);
    Set(src, D, 1, kSep, 1u << 14 | 1u << 11);  // LUT_POLY_1ST, LUT_EN
    Set(src, D, 1, kAddr1, 0x7000);
    auto* s = static_cast<dlc_slot*>(layer_node_slot_get(src, D, 1));
    s->info.prelu = p.prelu;
    s->info.quant = p.quant;
    ASSERT_EQ(schedule_cdma_csr_cpy(dst, src, 1, 1), 0u);
    EXPECT_EQ(Dlc(dst, 1, kConfig), p.dst_config);
    EXPECT_EQ(Dlc(dst, 1, kSep), p.dst_sep_after);
    EXPECT_EQ(Dlc(dst, 1, kAddr1), 0x7000u);
    EXPECT_EQ(Dlc(src, 1, kSep), 1u << 14 | 1u << 11);  // never reset
    // The source loses config bits 22-24, and also its low 12 bits when prelu is set without
    // quant, because in that case the count moves to the destination.
    EXPECT_EQ(Dlc(src, 1, kConfig),
              p.src_config & ~(1u << 22 | 1u << 23 | 1u << 24) & (p.prelu != 0 && p.quant == 0 ? ~0xFFFu : ~0u));
}

// kSep bits, named as in the comment on the source's kSep value.
constexpr uint32_t kRelu = 1u << 9, kPoly = 1u << 14, kLutEn = 1u << 11;
// With prelu and no quant, the count 64 goes along; with quant it stays in the source. A preset
// relu bit gains poly and LUT enable; without relu, or with bit 24 set, the LUT enable bit is not
// added.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopySource1,
    testing::Values(
        Copy1Case{{"prelu_takes_the_channel_count"},
                  1,
                  0,
                  64 | 1u << 22 | 1u << 23,
                  kRelu,
                  64 | 1u << 22 | 1u << 23,
                  kRelu | kPoly | kLutEn},
        Copy1Case{{"with_quantization_the_count_stays"},
                  1,
                  1,
                  64 | 1u << 22 | 1u << 23,
                  kRelu,
                  1u << 22 | 1u << 23,
                  kRelu | kPoly | kLutEn},
        Copy1Case{{"without_relu_lut_en_stays"}, 0, 0, 64 | 1u << 23, 0, 1u << 23, kPoly},
        Copy1Case{{"third_order_lut_en_stays"}, 0, 0, 1u << 23 | 1u << 24, kRelu, 1u << 23 | 1u << 24, kRelu | kPoly}),
    zvtest::CaseName());

// ---------------------------------------------------- duplicate removal
struct BatchCase : zvtest::NamedCase<BatchCase> {
    // type is the later layer's quantization address type, later_batch its batch, and dropped
    // whether the pass removes its fetch.
    uint32_t type;
    uint32_t later_batch;
    bool dropped;
};

class BatchDuplicate : public Ctrans, public testing::WithParamInterface<BatchCase> {};

TEST_P(BatchDuplicate, LaterBatchLosesItsQuantizationFetch)
{
    const BatchCase& p = GetParam();
    TestModel n;
    layer_node* a = Add(n);
    layer_node* b = Add(n);
    // A later_batch of 0 puts b in the same batch as a, which keeps the fetch.
    b->batch = p.later_batch;
    Fetch0(a, 0, 0x1000);
    dlc_slot* d = Fetch0(b, 0, 0x2000);
    // Of the cases shown, address types 3 and 5 are dropped in a later batch and type 2 is kept.
    d->addrs[DLC_ADDR_QUANT].type = p.type;
    ASSERT_EQ(model_schedule_cdma_prefetch(n.node()), 0u);
    // a's fetch moved into a new first layer, b's (when kept) into a.
    ASSERT_EQ(n.LayerCount(), 3u);
    EXPECT_EQ(Dlc(n.Layer(0), 0, kAddr0), 0x1000u);
    // Layer 1 is a itself; it receives b's fetch only when that fetch is kept.
    EXPECT_EQ(Dlc(n.Layer(1), 0, kAddr0), p.dropped ? 0u : 0x2000u);
    EXPECT_EQ(Dlc(b, 0, kAddr0), 0u);
    // b's source 0 ends up masked in every case, because its fetch was either moved out or
    // dropped.
    EXPECT_EQ(Dlc(b, 0, kSrcConfig, 11, 1), 1u);
    // A dropped fetch writes bit 1 of kSctrl; a moved one leaves kSctrl absent.
    EXPECT_EQ(Dlc(b, 0, kSctrl, 1, 1), p.dropped ? 1u : kMissing);
    // A dropped fetch also has its address type set to 7.
    EXPECT_EQ(d->addrs[DLC_ADDR_QUANT].type, p.dropped ? 7u : p.type);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchDuplicate,
                         testing::Values(BatchCase{{"type_3_dropped"}, 3, 1, true},
                                         BatchCase{{"type_5_dropped"}, 5, 2, true},
                                         BatchCase{{"type_2_kept"}, 2, 1, false},
                                         BatchCase{{"same_batch_kept"}, 3, 0, false}),
                         zvtest::CaseName());

TEST_F(Ctrans, LutParametersOfAnEarlierLayerOfTheGroupAreNotFetchedAgain)
{
    struct Row {
        const char* name;
        uint32_t key;      // the later layer's table select
        uint8_t no_merge;  // the later layer's PReLU flag
        uint32_t group;    // the later layer's group
        bool dropped;
    };
    const Row rows[] = {{"same parameters", 5, 0, 0, true},
                        {"other table", 6, 0, 0, false},
                        {"prelu never merges", 5, 1, 0, false},
                        {"other group", 5, 0, 1, false}};
    for (const Row& r : rows) {
        TestModel n;
        layer_node* a = Add(n);
        // The middle layer gets a DLC slot only on core 0, so nothing on core 3 stands between a
        // and b.
        DlcSlot(Add(n), 0);  // between them: no LUT on core 3
        // Only the "other group" row puts b outside the group of a and the middle layer.
        layer_node* b = Add(n, r.group);
        Fetch1(a, 3, 0x100);
        dlc_slot* d = Fetch1(b, 3, 0x200, 1, r.key);
        d->info.prelu = r.no_merge;
        d->addrs[DLC_ADDR_LUT].type = 3;
        ASSERT_EQ(model_schedule_cdma_prefetch(n.node()), 0u) << r.name;
        // A dropped LUT fetch writes bit 2 of kSctrl, where a dropped source-0 fetch writes bit 1.
        EXPECT_EQ(Dlc(b, 3, kSctrl, 2, 1), r.dropped ? 1u : kMissing) << r.name;
        EXPECT_EQ(d->addrs[DLC_ADDR_LUT].type, r.dropped ? 7u : 3u) << r.name;
    }
}

// --------------------------------------------------------------- move-up
TEST_F(Ctrans, AFirstFetchGetsANewLayerInFrontAndTheLayersAreRenumbered)
{
    TestModel n;
    // The only layer is in group 4, so its fetch has no predecessor and a new layer must be made
    // in front of it.
    layer_node* s = Add(n, 4);
    dlc_slot* d = Fetch0(s, 2, 0x1000);
    Set(s, D, 2, kAddrHigh, 2u << 24);
    Set(s, D, 2, kPartition, 0x3D);
    d->addrs[DLC_ADDR_QUANT].sched0 = 7;  // produced by a DLC layer
    d->addrs[DLC_ADDR_QUANT].sched1 = 1;
    ASSERT_EQ(model_schedule_cdma_prefetch(n.node()), 0u);
    // The inserted layer takes index 0 and the original layer's ID shifts from 0 to 1.
    ASSERT_EQ(n.LayerCount(), 2u);
    layer_node* t = n.Layer(0);
    EXPECT_EQ(n.Layer(1), s);
    EXPECT_EQ(t->layer_id, 0u);
    EXPECT_EQ(s->layer_id, 1u);
    EXPECT_EQ(t->group, 4u);
    EXPECT_EQ(t->dlc_mask, 1u << 2);  // cores without a fetch hold nothing and are dropped
    EXPECT_EQ(Dlc(t, 2, kAddr0), 0x1000u);
    EXPECT_EQ(Dlc(t, 2, kAddrHigh), 2u << 24);
    EXPECT_EQ(Dlc(t, 2, kPartition), 0x3Du);
    // The target had no DLC slot on the core: SRC_MASK 15, then source 0 moved in.
    EXPECT_EQ(Dlc(t, 2, kSrcConfig, 9, 4), 0xBu);
    // Bits 0-4 hold 1, the one slice that the copy test also sets.
    EXPECT_EQ(Dlc(t, 2, kSrcConfig, 0, 5), 1u);
    EXPECT_EQ(Dlc(s, 2, kSrcConfig, 11, 1), 1u);
    EXPECT_EQ(Dlc(s, 2, kAddr0), 0u);
    auto* td = static_cast<dlc_slot*>(layer_node_slot_get(t, D, 2));
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->addrs[DLC_ADDR_QUANT].sched0, 7u);
    EXPECT_EQ(td->addrs[DLC_ADDR_QUANT].sched1, 1u);
    // The target slot keeps the producer values 7 and 1, while the original slot's sched1 changes
    // to 3.
    EXPECT_EQ(d->addrs[DLC_ADDR_QUANT].sched1, 3u);
}

TEST_F(Ctrans, ThePredecessorTakesTheFetchUnlessItCannot)
{
    struct Row {
        const char* name;
        // setup edits the predecessor p or the fetching layer s before the pass runs; layers is
        // the expected layer count afterwards.
        std::function<void(TestModel&, layer_node* p, layer_node* s)> setup;
        size_t layers;  // after the pass
    };
    const Row rows[] = {
        {"predecessor of the group", [](TestModel&, layer_node*, layer_node*) {}, 2},
        {"predecessor writes its weight buffer",
         [](TestModel&, layer_node* p, layer_node*) {
             // A weight-buffer write on core 1, the core the fetch uses, stops p from taking the
             // fetch.
             static_cast<dlc_slot*>(layer_node_slot_get(p, D, 1))->info.transfer_mask = DLC_FLAG_WDBUF_WRITE;
         },
         3},
        {"predecessor in another group", [](TestModel&, layer_node* p, layer_node*) { p->group = 9; }, 3},
        {"fetched buffer has a producer",
         [](TestModel&, layer_node*, layer_node* s) {
             // A sched1 of 2 on the fetched buffer keeps the fetch out of the predecessor.
             static_cast<dlc_slot*>(layer_node_slot_get(s, D, 1))->addrs[DLC_ADDR_QUANT].sched1 = 2;
         },
         3},
        {"weight-buffer flag on a core the fetch does not use",
         [](TestModel&, layer_node* p, layer_node*) {
             // The same flag on core 6 does not matter, because the fetch uses only core 1.
             static_cast<dlc_slot*>(DlcSlot(p, 6))->info.transfer_mask = DLC_FLAG_WDBUF_WRITE;
         },
         2},
    };
    for (const Row& r : rows) {
        TestModel n;
        layer_node* p = Add(n);
        layer_node* s = Add(n);
        DlcSlot(p, 1);
        Fetch0(s, 1, 0x4000);
        r.setup(n, p, s);
        ASSERT_EQ(model_schedule_cdma_prefetch(n.node()), 0u) << r.name;
        EXPECT_EQ(n.LayerCount(), r.layers) << r.name;
        // The fetch always lands just before s: in p when p takes it, otherwise in a new layer
        // inserted between p and s.
        EXPECT_EQ(Dlc(n.Layer(r.layers - 2), 1, kAddr0), 0x4000u) << r.name;
        // After any insertion the layer IDs run from 0 upward without gaps.
        for (size_t i = 0; i < r.layers; ++i) {
            EXPECT_EQ(n.Layer(i)->layer_id, i) << r.name;
        }
    }
}

TEST_F(Ctrans, AHeldLutFetchedAgainGetsItsOwnLayer)
{
    TestModel n;
    layer_node* a = Add(n);
    layer_node* b = Add(n);
    Fetch1(a, 0, 0x100, 1, 1);
    Fetch1(b, 0, 0x200, 1, 2);
    // Writes 1 into bit 24 of the configuration; b's held buffer keeps its fetch out of a, so it
    // gets its own layer.
    Set(b, D, 0, kConfig, 1, 24, 1);  // third-order LUT: its buffer is held
    ASSERT_EQ(model_schedule_cdma_prefetch(n.node()), 0u);
    ASSERT_EQ(n.LayerCount(), 4u);  // new, a, new, b
    EXPECT_EQ(n.Layer(1), a);
    EXPECT_EQ(Dlc(n.Layer(0), 0, kAddr1), 0x100u);
    EXPECT_EQ(Dlc(n.Layer(2), 0, kAddr1), 0x200u);
    // a's LUT address is cleared once its fetch has moved into the new first layer.
    EXPECT_EQ(Dlc(a, 0, kAddr1), 0u);
}

TEST_F(Ctrans, LayerIdsStopAtTheLimit)
{
    // With no slots the pass inserts no layers, so the layer count alone decides: 65536 passes,
    // and 65537 fails with RT_ERR_ASSERT and logs one line.
    for (uint32_t count : {65536u, 65537u}) {
        // Layers without engine slots keep the list small.
        TestModel n(0, 0);
        for (uint32_t i = 0; i < count; ++i) {
            // The layers are zero-filled and appended straight to the model's list, bypassing Add.
            auto* l = static_cast<layer_node*>(std::calloc(1, sizeof(layer_node)));
            ASSERT_NE(l, nullptr);
            l->model = n.node();
            ASSERT_EQ(rt_list_append(n->layers, l), 0);
        }
        const uint32_t rc = model_schedule_cdma_prefetch(n.node());
        EXPECT_EQ(rc, count == 65536u ? 0u : RT_ERR_ASSERT) << count;
        EXPECT_EQ(Logged("ret:500001, assert error: layer id is exceeding maximum limits").size(),
                  count == 65536u ? 0u : 1u);
    }
}

TEST_F(Ctrans, PassesRefuseAMissingModel)
{
    // A value-initialized model is refused the same way as a null pointer.
    model_node empty{};
    for (auto pass : {model_schedule_cdma_prefetch, model_schedule_cdma_csr_load, model_schedule_cdma_pingpong}) {
        EXPECT_EQ(pass(nullptr), 500082u);
        EXPECT_EQ(pass(&empty), 500082u);
    }
    // Three passes times two refused inputs give six log lines.
    EXPECT_EQ(Logged("ret:500082, Failed to create model node").size(), 6u);
}

// ------------------------------------------------------------- CSR load
TEST_F(Ctrans, CsrLoadEnablesTheReadEnginesAndAddsTheHandshake)
{
    TestModel n;
    layer_node* exporter = Add(n);
    // Setting kExpCfg on core 1 makes this layer the exporter of group 0, where the poll is
    // placed.
    Set(exporter, D, 1, kExpCfg, 1);
    model_layer_update(exporter);
    layer_node* a = Add(n);
    layer_node* b = Add(n);
    // other sits in group 1, so its handshake must not add a poll to the group-0 exporter.
    layer_node* other = Add(n, 1);
    for (layer_node* l : {a, b, other}) {
        Fetch0(l, 1, 0x100);
        // Sets bit 26 of the configuration, which the pass turns off again.
        Set(l, D, 1, kConfig, 1, 26, 1);
    }
    dlc_slot* kept = DlcSlot(a, 2);  // no fetch, read engine kept on
    kept->info.transfer_mask = DLC_FLAG_READ_ENGINE_ON;
    Set(a, D, 2, kConfig, 0);
    DlcSlot(a, 3);
    Set(a, D, 3, kConfig, 1u << 25);  // no fetch: engine off
    DlcSlot(a, 4);                    // no configuration register: none made
    model_layer_update(a);
    ASSERT_EQ(model_schedule_cdma_csr_load(n.node()), 0u);

    // Reads bits 25-26 as one field: a value of 1 means bit 25 is set and bit 26 is clear.
    EXPECT_EQ(Dlc(a, 1, kConfig, 25, 2), 1u);  // engine on, CSR load off
    EXPECT_EQ(Dlc(a, 2, kConfig, 25, 2), 1u);
    EXPECT_EQ(Dlc(a, 3, kConfig, 25, 2), 0u);
    EXPECT_FALSE(Has(a, D, 4, kConfig));
    // Op words carry absolute addresses, which are core 1's csr_base plus the register offset.
    const uint64_t base1 = n.dlc(1).csr_base;
    using V = std::vector<Op>;
    // Each fetching layer gets two ops on core 1: one writes 1 to bit 26 of the configuration and
    // a later one writes 0.
    const V handshake{{11, EnWord(10, base1 + kConfig, 26, 1)}, {16, EnWord(10, base1 + kConfig, 26, 0)}};
    for (layer_node* l : {a, b, other}) {
        EXPECT_EQ(SlotOps(l, D, 1), handshake);
    }
    // One poll in the exporter of the group, none across groups.
    EXPECT_EQ(SlotOps(exporter, D, 1), (V{{38, EnWord(30, base1 + 0x7C, 0, 1)}}));
    // Core 2 of a has no fetch, so it gets no ops even though its read engine is kept on.
    EXPECT_TRUE(SlotOps(a, D, 2).empty());
}

TEST_F(Ctrans, CsrLoadSkipsMaskedAndExportingCores)
{
    TestModel n;
    layer_node* l = Add(n);
    Fetch0(l, 0, 0x100);
    Set(l, D, 0, kSrcConfig, kMask0 | kMask1);  // both sources masked off
    Fetch0(l, 1, 0x100);
    Set(l, D, 1, kExpCfg, 1);  // exports: no handshake
    model_layer_update(l);
    ASSERT_EQ(model_schedule_cdma_csr_load(n.node()), 0u);
    EXPECT_TRUE(SlotOps(l, D, 0).empty());
    EXPECT_TRUE(SlotOps(l, D, 1).empty());
    // The pass still sets bit 25 on core 0, even with both of its sources masked.
    EXPECT_EQ(Dlc(l, 0, kConfig, 25, 1), 1u);
}

// ------------------------------------------------------------ ping-pong
TEST_F(Ctrans, ParameterBufferHalvesAlternateWithinAGroup)
{
    TestModel n;
    layer_node* ls[5];
    // Three layers in group 0 and two in group 1, each with a source-0 fetch on core 0.
    const uint32_t groups[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        ls[i] = Add(n, groups[i]);
        Fetch0(ls[i], 0, 0x100);
    }
    ASSERT_EQ(model_schedule_cdma_pingpong(n.node()), 0u);
    // The half bit toggles from layer to layer and starts over at each new group: 1, 3, 1, then 1,
    // 3.
    const uint32_t expect[5] = {1, 3, 1, 1, 3};  // bit 0 buffered, bit 1 the half
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Dlc(ls[i], 0, kBuf), expect[i]) << "layer " << i;
    }
}

TEST_F(Ctrans, SourceOneHalvesHoldAndPrelu)
{
    struct Row {
        const char* name;
        uint32_t config;     // 0x10DC of every layer
        uint32_t expect[3];  // 0x1204
    };
    // For source 1, bit 2 marks the buffered state and bit 3 the half; prelu adds bit 6, and a
    // held third-order buffer gets 0.
    const Row rows[] = {
        {"alternating", 1u << 23, {0x4, 0xC, 0x4}},
        {"prelu", 1u << 22 | 1u << 23, {0x44, 0x4C, 0x44}},
        {"third order held", 1u << 23 | 1u << 24, {0x0, 0x0, 0x0}},
    };
    for (const Row& r : rows) {
        TestModel n;
        layer_node* ls[3];
        for (auto& l : ls) {
            l = Add(n);
            Fetch1(l, 0, 0x100);
            Set(l, D, 0, kConfig, r.config);
        }
        ASSERT_EQ(model_schedule_cdma_pingpong(n.node()), 0u) << r.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Dlc(ls[i], 0, kBuf), r.expect[i]) << r.name << " layer " << i;
        }
    }
    TestModel n;
    layer_node* first = Add(n);
    // This DLC slot has no fetch, so the pass writes no kBuf register for it.
    DlcSlot(first, 0);
    ASSERT_EQ(model_schedule_cdma_pingpong(n.node()), 0u);
    EXPECT_FALSE(Has(first, D, 0, kBuf));
}

}  // namespace
