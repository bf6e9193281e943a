// Order between the engines on models built in the test: the producer-sync
// table row by row, export-width syncs, transfer-queue enables and messages,
// waits for registers without a shadow copy, the done layers that close the
// groups and the model (placement, numbering, limits, their syncs and
// register reset), the done polls, and message ids that never repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "rt_test_log.h"
#include "sched_pass_model.h"
#include "schedule_ops.h"
#include "schedule_passes.h"
#include "schedule_shared.h"
#include "zv_test_case.h"

namespace {

using namespace sched_test;
using Lines = std::vector<std::string>;

// Every op of the layer as "<name> <kind><index>: <op>", slots in order.
Lines Dump(layer_node* l, const std::string& name)
{
    // Slots are dumped all ODMA first, then DLC, then ODSP, each in index order, and every table
    // of expected lines in this file is written in that order. The index into kKinds is the kind
    // number, so lines read "odma" for kind 0, "dlc" for 1 and "odsp" for 2.
    static const char* kKinds[] = {"odma", "dlc", "odsp"};
    Lines out;
    for (uint32_t kind = 0; kind < 3; ++kind) {
        // ODMA slots are counted by odma_count, while DLC and ODSP both use core_count. A slot
        // contributes lines only through OpTexts, so a layer whose slots got no ops dumps as an
        // empty list.
        const uint32_t count = kind == 0 ? l->odma_count : l->core_count;
        for (uint32_t i = 0; i < count; ++i) {
            for (const std::string& op : OpTexts(l, kind, i)) {
                out.push_back(name + " " + kKinds[kind] + std::to_string(i) + ": " + op);
            }
        }
    }
    return out;
}

class SchedSync : public testing::Test {
protected:
    // Binding the recording logger and then draining what it already holds means each test's
    // TakeLogLines sees only the lines that test produced.
    void SetUp() override
    {
        rt_test::BindRecordingLogger();
        rt_test::TakeLogLines();
    }
};

// ------------------------------------------------------- producer syncs
struct Engines {
    // Each field is a bit mask. Bit c of odma asks Build for ODMA slot c, checked for c 0 and 1.
    // Bits 0 to 7 of dlc and odsp ask for those cores. A bit in exports only counts where the same
    // dlc bit is set. For example, {0, 0xC, 0, 0} is DLC cores 2 and 3 with no exports.
    uint32_t odma, dlc, exports, odsp;
};

// p and l are the engines of the producer P and the consumer L. dlc_consumer picks where the
// produced address sits: addrs[5] of L's first DLC slot, or descriptor 0 of L's first ODSP record.
// kind and flag go to Produced unchanged. A nonzero key_low overrides the descriptor's key. expect
// is P's dump followed by L's.
struct ProducerRow : zvtest::NamedCase<ProducerRow> {
    Engines p, l;
    bool dlc_consumer;
    uint32_t kind, flag;
    uint32_t key_low;
    Lines expect;
};

// Masks are read bit by bit. ODMA checks only two bits and DLC/ODSP check eight, so higher bits
// are ignored.
void Build(layer_node* x, const Engines& e)
{
    for (uint32_t c = 0; c < 2; ++c) {
        if ((e.odma & (1u << c)) != 0) UseOdma(x, c);
    }
    for (uint32_t c = 0; c < 8; ++c) {
        // A DLC core gets kExport only when both its dlc and exports bits are set; otherwise it is
        // used with no flags.
        if ((e.dlc & (1u << c)) != 0) UseDlc(x, c, (e.exports & (1u << c)) != 0 ? uint32_t{kExport} : 0u);
        if ((e.odsp & (1u << c)) != 0) UseOdsp(x, c);
    }
}

class ProducerSync : public SchedSync, public testing::WithParamInterface<ProducerRow> {};

TEST_P(ProducerSync, AddsTheRowsOps)
{
    const ProducerRow& row = GetParam();
    Model model;
    layer_node* P = model.Add();
    layer_node* L = model.Add();
    Build(P, row.p);
    Build(L, row.l);
    // The consumer side is chosen before Produced links it to P, so the same table drives both DLC
    // and ODSP consumers.
    addr_desc* d = row.dlc_consumer ? &tarnwick_schedule::first_dlc(L)->addrs[5]
                                    : OdspDesc(tarnwick_schedule::first_odsp_record(L), 0);
    Produced(d, P, row.kind, row.flag);
    // The comma operator sets both halves: the key becomes key_low alone with key_high cleared.
    // The row with 0x8000 expects no ops at all.
    if (row.key_low != 0) d->key_low = row.key_low, d->key_high = 0;
    // Dumps are only compared after the pass reports 0.
    ASSERT_EQ(model_schedule_send_recv(&model.m), 0u);
    // P's lines are placed before L's, matching how each expect list is written.
    Lines got = Dump(P, "P"), l = Dump(L, "L");
    got.insert(got.end(), l.begin(), l.end());
    EXPECT_EQ(got, row.expect);
}

// Lines read "kind/core>kind/core" with kinds as in Dump, and ids counting up from 1. With the
// same mask, each ODSP core of P pairs directly with the DLC core of the same number in L, for
// example ids 1 and 2 for cores 2 and 3. With another mask, the single ODSP core 1 sends to L's
// odma0 (id 1), which then relays to DLC cores 2 and 3 (ids 2 and 3). Flag 1 rows expect nothing,
// where flag 0 gives polls.
INSTANTIATE_TEST_SUITE_P(
    Table, ProducerSync,
    testing::Values(
        ProducerRow{{"dlc_from_odsp_same_mask"},
                    {0, 0, 0, 0xC},
                    {0, 0xC, 0, 0},
                    true,
                    2,
                    0,
                    0,
                    {"P odsp2: 44 send 2/2>1/2 #1", "P odsp3: 44 send 2/3>1/3 #2", "L dlc2: 7 recv 2/2>1/2 #1",
                     "L dlc3: 7 recv 2/3>1/3 #2"}},
        ProducerRow{{"dlc_from_odsp_other_mask"},
                    {0, 0, 0, 0x2},
                    {0, 0xC, 0, 0},
                    true,
                    2,
                    0,
                    0,
                    {"P odsp1: 44 send 2/1>0/0 #1", "L odma0: 7 recv 2/1>0/0 #1", "L odma0: 9 send 0/0>1/2 #2",
                     "L odma0: 9 send 0/0>1/3 #3", "L dlc2: 9 recv 0/0>1/2 #2", "L dlc3: 9 recv 0/0>1/3 #3"}},
        ProducerRow{{"dlc_from_dlc_flag_0"},
                    {0, 0x3, 0x3, 0},
                    {0, 0x10, 0, 0},
                    true,
                    1,
                    0,
                    0,
                    {"P dlc0: 38 poll 0x7c.0=1", "P dlc1: 38 poll 0x7c.0=1"}},
        ProducerRow{{"dlc_from_dlc_flag_1"}, {0, 0x3, 0x3, 0}, {0, 0x10, 0, 0}, true, 1, 1, 0, {}},
        ProducerRow{{"dlc_from_odma"},
                    {0x3, 0, 0, 0},
                    {0, 0x4, 0, 0},
                    true,
                    0,
                    0,
                    0,
                    {"P odma0: 41 poll 0x4.0=0", "P odma0: 41 poll 0x100004.0=0", "P odma0: 44 send 0/0>1/2 #1",
                     "P dlc2: 44 recv 0/0>1/2 #1"}},
        ProducerRow{
            {"odsp_from_odsp"},
            {0, 0, 0, 0x3},
            {0, 0, 0, 0x6},
            false,
            2,
            0,
            0,
            {"P odsp0: 44 send 2/0>2/1 #1", "P odsp0: 44 send 2/0>2/2 #2", "P odsp1: 43 set 0xfffe",
             "P odsp1: 44 send 2/1>2/2 #3", "P odsp2: 43 set 0xfffc", "L odsp1: 7 recv 2/0>2/1 #1",
             "L odsp1: 8 set 0x0", "L odsp2: 7 recv 2/0>2/2 #2", "L odsp2: 7 recv 2/1>2/2 #3", "L odsp2: 8 set 0x0"}},
        ProducerRow{{"odsp_from_dlc_same_mask"},
                    {0, 0x6, 0x6, 0},
                    {0, 0, 0, 0x6},
                    false,
                    1,
                    0,
                    0,
                    {"P dlc1: 38 poll 0x7c.0=1", "P dlc1: 44 send 1/1>2/1 #1", "P dlc2: 38 poll 0x7c.0=1",
                     "P dlc2: 44 send 1/2>2/2 #2", "L odsp1: 7 recv 1/1>2/1 #1", "L odsp2: 7 recv 1/2>2/2 #2"}},
        ProducerRow{{"odsp_from_dlc_other_mask"},
                    {0, 0x2, 0x2, 0},
                    {0, 0, 0, 0xC},
                    false,
                    1,
                    0,
                    0,
                    {"P odma0: 44 recv 1/1>0/0 #1", "P odma0: 44 send 0/0>2/2 #2", "P odma0: 44 send 0/0>2/3 #3",
                     "P dlc1: 38 poll 0x7c.0=1", "P dlc1: 44 send 1/1>0/0 #1", "L odsp2: 7 recv 0/0>2/2 #2",
                     "L odsp3: 7 recv 0/0>2/3 #3"}},
        ProducerRow{{"odsp_from_dlc_flag_1"}, {0, 0x2, 0x2, 0}, {0, 0, 0, 0xC}, false, 1, 1, 0, {}},
        ProducerRow{{"odsp_from_odma"},
                    {0x2, 0, 0, 0},
                    {0, 0, 0, 0x1},
                    false,
                    0,
                    0,
                    0,
                    {"P odma0: 41 poll 0x100004.0=0", "P odma0: 44 send 0/0>2/0 #1", "L odsp0: 7 recv 0/0>2/0 #1"}},
        ProducerRow{{"no_producer"}, {0x1, 0, 0, 0}, {0, 0x1, 0, 0}, true, 3, 0, 0, {}},
        ProducerRow{{"key_nobody_produces"}, {0x1, 0, 0, 0}, {0, 0x1, 0, 0}, true, 0, 0, 0x8000, {}}),
    zvtest::CaseName());

// The counter at 0xFFFF: that pair still goes out, the next is refused.
TEST_F(SchedSync, MessageIdsStopAfter0xFFFF)
{
    Model model;
    layer_node* P = model.Add();
    layer_node* L = model.Add();
    Build(P, {0, 0, 0, 0xC});
    Build(L, {0, 0xC, 0, 0});
    // Produced is called without a flag, and the consumer address is addrs[0] of L's first DLC
    // slot.
    Produced(&tarnwick_schedule::first_dlc(L)->addrs[0], P, LAYER_KIND_ODSP);
    // Starting the counter at 0xFFFF gives the core 2 pair id 65535. The core 3 pair is then
    // refused, which is where the return code and the single log line checked below come from.
    model.m.word_a = 0xFFFF;
    EXPECT_EQ(model_schedule_send_recv(&model.m), 500001u);
    // Only the first pair is present on both ends: one send and one receive with the same id.
    EXPECT_EQ(OpTexts(P, LAYER_KIND_ODSP, 2), Lines{"44 send 2/2>1/2 #65535"});
    EXPECT_EQ(OpTexts(L, LAYER_KIND_DLC, 2), Lines{"7 recv 2/2>1/2 #65535"});
    EXPECT_TRUE(OpTexts(P, LAYER_KIND_ODSP, 3).empty());
    const Lines logs = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(logs, "model_schedule_send_recv: ret:500001, assert error").size(), 1u);
}

// A layer that exports without ODMA, followed in its group by another such
// layer, waits for the narrower ODMA layer before it and is enabled.
TEST_F(SchedSync, ExportWidthSync)
{
    Model model;
    layer_node* A = model.Add();
    layer_node* B = model.Add();
    layer_node* C = model.Add();
    // A has ODMA 0 and exports on DLC core 0, a width of one core. B exports on cores 0 and 1
    // without ODMA. C exports on core 0 without ODMA.
    Build(A, {0x1, 0x1, 0x1, 0});
    Build(B, {0, 0x3, 0x3, 0});
    Build(C, {0, 0x1, 0x1, 0});
    ASSERT_EQ(model_schedule_send_recv(&model.m), 0u);
    // A's exporting core sends to B's odma0 (id 1). B's odma0 then relays to B's DLC cores 0 and 1
    // (ids 2 and 3). C is the last layer and gets no ops.
    EXPECT_EQ(Dump(A, "A"), (Lines{"A dlc0: 44 send 1/0>0/0 #1"}));
    EXPECT_EQ(Dump(B, "B"),
              (Lines{"B odma0: 7 recv 1/0>0/0 #1", "B odma0: 9 send 0/0>1/0 #2", "B odma0: 9 send 0/0>1/1 #3",
                     "B dlc0: 9 recv 0/0>1/0 #2", "B dlc1: 9 recv 0/0>1/1 #3"}));
    EXPECT_TRUE(Dump(C, "C").empty());
}

TEST_F(SchedSync, ExportWidthSyncNeedsANarrowerOdmaLayerInTheGroup)
{
    struct Row {
        const char* name;
        Engines a;
        uint32_t b_group;
    };
    // as_wide gives A a DLC mask as wide as B's. no_odma drops A's ODMA. other_group moves B and C
    // into group 1 while A stays in group 0. Each of these removes one condition the previous test
    // met.
    const Row rows[] = {
        {"as_wide", {0x1, 0x3, 0x3, 0}, 0}, {"no_odma", {0, 0x1, 0x1, 0}, 0}, {"other_group", {0x1, 0x1, 0x1, 0}, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        Build(model.Add(), r.a);
        Build(model.Add(r.b_group), {0, 0x3, 0x3, 0});
        Build(model.Add(r.b_group), {0, 0x1, 0x1, 0});
        ASSERT_EQ(model_schedule_send_recv(&model.m), 0u);
        // Kind 20 gathers the send ids, as in the last test, where 21 gathers the receives. An
        // empty list means no sync was added.
        EXPECT_TRUE(MessageIds(model, 20).empty());
    }
}

// ------------------------------------------------------------------ tieq
TEST_F(SchedSync, TieqEnableOpsFollowTheSlotFlags)
{
    struct Row {
        uint32_t flags;
        Lines ops;
    };
    // Flag 4 alone adds nothing to the slot. Flags 8 and 16 each add their own enables and poll.
    // Flag 24 is 16 and 8 together: the ops of both, ordered by their leading number, with the
    // closing "42 en 0x450.1=0" appearing once.
    const Row rows[] = {
        {4, {}},
        {8, {"28 en 0x450.1=1", "30 poll 0x468.0=1", "31 en 0x468.0=1", "42 en 0x450.1=0"}},
        {16,
         {"20 en 0x450.1=1", "22 poll 0x468.0=1", "23 en 0x468.0=1", "24 en 0x230.0=1", "24 en 0x22c.0=1",
          "25 en 0x22c.0=0", "25 en 0x230.0=0", "42 en 0x450.1=0"}},
        {24,
         {"20 en 0x450.1=1", "22 poll 0x468.0=1", "23 en 0x468.0=1", "24 en 0x230.0=1", "24 en 0x22c.0=1",
          "25 en 0x22c.0=0", "25 en 0x230.0=0", "28 en 0x450.1=1", "30 poll 0x468.0=1", "31 en 0x468.0=1",
          "42 en 0x450.1=0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        Model model;
        // UseDlc returns the slot, so the flags land on DLC core 3 of the only layer, which is the
        // slot read back below.
        UseDlc(model.Add(), 3)->info.transfer_mask = r.flags;
        ASSERT_EQ(model_schedule_odsp_tieq(&model.m), 0u);
        EXPECT_EQ(OpTexts(model.At(0), LAYER_KIND_DLC, 3), r.ops);
    }
}

// A layer with transfer-queue bit 2 enables the next marked layer of its
// group unless an ODSP layer in between reads what a DLC layer from A on made.
TEST_F(SchedSync, TieqEnableOfTheNextMarkedLayer)
{
    struct Row {
        const char* name;
        uint32_t b_group;
        bool odsp_between;
        uint32_t producer_id;
        uint32_t expect;
    };
    // producer_id selects which earlier layer made what the in-between ODSP layer reads. Id 0 is
    // the layer before A, which does not block; id 1 is A itself, which clears the enable.
    // group_change puts B in group 1, which also clears it.
    const Row rows[] = {{"plain", 0, false, 0, 1},
                        {"odsp_reads_earlier_dlc", 0, true, 0, 1},
                        {"odsp_reads_dlc_of_a", 0, true, 1, 0},
                        {"group_change", 1, false, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        UseDlc(model.Add(), 0);
        // The second layer is A, with transfer mask bit 2 (value 4).
        UseDlc(model.Add(), 0)->info.transfer_mask = 4;  // A, id 1
        if (r.odsp_between) {
            // The ODSP layer is added between A and B. Descriptor 0 of its record is produced by
            // the DLC of layer producer_id.
            Produced(OdspDesc(UseOdsp(model.Add(), 0), 0), model.At(r.producer_id), LAYER_KIND_DLC);
        }
        layer_node* B = model.Add(r.b_group);
        // Only B's core 1 carries the mask. The checks below expect core 2 of the same layer to
        // receive the same enable value.
        UseDlc(B, 1)->info.transfer_mask = 8;
        UseDlc(B, 2);
        ASSERT_EQ(model_schedule_odsp_tieq(&model.m), 0u);
        EXPECT_EQ(tarnwick_schedule::dlc_at(B, 1)->info.tieq_enable, r.expect);
        EXPECT_EQ(tarnwick_schedule::dlc_at(B, 2)->info.tieq_enable, r.expect);
    }
}

// Transfer-queue messages carry the slot's own ids; the producer's earlier
// batches lose their entry batch fields down to batch 0 unless enabled.
TEST_F(SchedSync, TieqMessagesAndEntryBatches)
{
    for (uint32_t enable : {0u, 1u}) {
        SCOPED_TRACE(enable);
        Model model;
        layer_node* b0 = model.Add();
        layer_node* b1 = model.Add();
        // b1 shares b0's pipeline and is batch 1, so b0 is an earlier batch of the same producer.
        b1->pipeline = b0->pipeline;
        b1->batch = 1;
        void* r0 = UseOdsp(b0, 2);
        void* r1 = UseOdsp(b1, 2);
        for (void* r : {r0, r1}) {
            // Two bytes are filled at offset 8 of entries 0 and 1 of each record. The entries are
            // 64 bytes apart, starting at byte 32, the same layout batch_field reads back.
            std::memset(static_cast<uint8_t*>(r) + 32 + 8, 0x11, 2);
            std::memset(static_cast<uint8_t*>(r) + 32 + 64 + 8, 0x22, 2);
        }
        layer_node* L = model.Add();
        dlc_slot* s = UseDlc(L, 2);
        s->info.transfer_mask = 16;
        s->info.tieq_enable = enable;
        s->info.tieq_ctrans_id = 7;
        s->info.tieq_weight_id = 9;
        // The transfer-queue data address is produced by b1, the last batch, so b0 is the earlier
        // batch whose fields depend on enable.
        Produced(&s->addrs[DLC_ADDR_TIEQ_DATA], b1, LAYER_KIND_ODSP);
        ASSERT_EQ(model_schedule_send_recv(&model.m), 0u);
        auto batch_field = [](void* r, int e) {
            uint16_t v = 0;
            std::memcpy(&v, static_cast<uint8_t*>(r) + 32 + 64 * e + 8, 2);
            return v;
        };
        // b1's own fields are cleared whether or not enable is set. b0 keeps 0x1111 and 0x2222
        // only when enable is set.
        EXPECT_EQ(batch_field(r1, 0), 0u);
        EXPECT_EQ(batch_field(r1, 1), 0u);
        EXPECT_EQ(batch_field(r0, 0), enable != 0 ? 0x1111u : 0u);
        EXPECT_EQ(batch_field(r0, 1), enable != 0 ? 0x2222u : 0u);
        // Record 37 is also a producer link: one pair from the counter.
        Lines expect{"7 recv 2/2>1/2 #1"};
        // With enable set, ops 17 and 21 carry the slot's ids 7 and 9 instead of ids taken from
        // the counter.
        if (enable != 0) expect.insert(expect.end(), {"17 send 1/2>2/2 #7", "21 send 1/2>2/2 #9"});
        EXPECT_EQ(OpTexts(L, LAYER_KIND_DLC, 2), expect);
        // Only the producer pair used the counter (id 1), so it ends at 2. The transfer-queue
        // messages took no ids from it.
        EXPECT_EQ(model.m.word_a, 2u);
    }
}

// ---------------------------------------------------------------- shadow
TEST_F(SchedSync, Register450ChangeOnAnOdmaLayer)
{
    Model model;
    layer_node* l = model.Add();
    UseOdma(l, 0);
    UseDlc(l, 1);
    // The layer has ODMA, so the change of 0x450 on DLC core 1 is settled inside that layer, as a
    // pair with id 1 at op 6.
    Set(l, LAYER_KIND_DLC, 1, 0x450, 1);
    ASSERT_EQ(model_schedule_shadow(&model.m), 0u);
    EXPECT_EQ(Dump(l, "L"), (Lines{"L odma0: 6 recv 1/1>0/0 #1", "L dlc1: 6 send 1/1>0/0 #1"}));
}

TEST_F(SchedSync, Register450ChangeWaitsOnTheNextOdmaLayer)
{
    Model model;
    layer_node* a = model.Add();
    UseDlc(a, 1);
    // a has no ODMA, so the change waits. b also lacks ODMA and gets nothing. c is the first later
    // layer with ODMA: its odma0 receives at op 6 what a's DLC core 1 sends at op 44.
    Set(a, LAYER_KIND_DLC, 1, 0x450, 4);
    layer_node* b = model.Add();
    UseDlc(b, 2);
    layer_node* c = model.Add();
    UseOdma(c, 0);
    UseDlc(c, 2);
    ASSERT_EQ(model_schedule_shadow(&model.m), 0u);
    EXPECT_EQ(Dump(a, "A"), Lines{"A dlc1: 44 send 1/1>0/0 #1"});
    EXPECT_TRUE(Dump(b, "B").empty());
    EXPECT_EQ(Dump(c, "C"), Lines{"C odma0: 6 recv 1/1>0/0 #1"});
}

// A due change of a core walks back over its group to the first exporter
// (poll), read-engine user (nothing) or ODMA layer using the core (idle
// polls and a done pair).
TEST_F(SchedSync, DueChangeWalksBackToTheRightLayer)
{
    struct Row {
        const char* name;
        uint32_t between;  // what the layer between the ODMA layer and the change does on core 3
        Lines first, middle;
    };
    // odma_user: the middle layer leaves core 3 unused, so the walk reaches F, which gets idle
    // polls on odma0 and a pair to its DLC core 3. exporter: the middle layer exports on core 3
    // and takes a single poll, leaving F untouched. read_engine: kCtrans stops the walk with no
    // ops anywhere.
    const Row rows[] = {
        {"odma_user", 0, {"F odma0: 41 poll 0x4.0=0", "F odma0: 44 send 0/0>1/3 #1", "F dlc3: 44 recv 0/0>1/3 #1"}, {}},
        {"exporter", kExport, {}, {"M dlc3: 38 poll 0x7c.0=1"}},
        {"read_engine", kCtrans, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        layer_node* f = model.Add();
        UseOdma(f, 0);
        UseDlc(f, 3);
        layer_node* mid = model.Add();
        if (r.between != 0) UseDlc(mid, 3, r.between);
        layer_node* l = model.Add();
        UseDlc(l, 3);
        // Register 0x600 is changed only on L. F and the middle layer never set it.
        Set(l, LAYER_KIND_DLC, 3, 0x600, 20);
        ASSERT_EQ(model_schedule_shadow(&model.m), 0u);
        EXPECT_EQ(Dump(f, "F"), r.first);
        EXPECT_EQ(Dump(mid, "M"), r.middle);
        // The change itself adds nothing to L. The ops go to the layer the walk stops on.
        EXPECT_TRUE(Dump(l, "L").empty());
    }
}

TEST_F(SchedSync, NoDueChangeAcrossAGroupOrWithoutChange)
{
    for (uint32_t group : {0u, 1u}) {
        Model model;
        layer_node* f = model.Add();
        UseOdma(f, 0);
        UseDlc(f, 3);
        // F sets 0x600 to 20. In group 0, L repeats 20, so there is no change. In group 1, L sets
        // 30, but it starts a new group. Both cases must leave F without ops.
        Set(f, LAYER_KIND_DLC, 3, 0x600, 20);
        layer_node* l = model.Add(group);
        UseDlc(l, 3);
        Set(l, LAYER_KIND_DLC, 3, 0x600, group == 0 ? 20 : 30);
        ASSERT_EQ(model_schedule_shadow(&model.m), 0u);
        EXPECT_TRUE(Dump(f, "F").empty()) << group;
    }
}

// ----------------------------------------------------------- done layers
// "<id>:<group flag>:<group>" per layer.
Lines Shape(Model& model)
{
    Lines out;
    // Layers are read in list order, so the ids of the done layers appended or inserted by the
    // pass show where they landed.
    for (rt_list_node* n = model.m.layers->first; n != nullptr; n = n->next) {
        auto* l = static_cast<layer_node*>(n->item);
        out.push_back(std::to_string(l->layer_id) + ":" + std::to_string(l->group_flag) + ":" +
                      std::to_string(l->group));
    }
    return out;
}

TEST_F(SchedSync, OneDlcGroupGetsOnlyAModelDoneLayer)
{
    Model model;
    layer_node* a = model.Add();
    UseOdma(a, 0);
    UseDlc(a, 0, kExport);
    layer_node* b = model.Add();
    UseDlc(b, 0, kExport);
    // The value stored with the trailing argument 2 is read back from the done layer with the same
    // argument as 0.
    Set(b, LAYER_KIND_DLC, 0, 0x4, 9, 2);
    // model_group 1 means one group. The pass appends the model done layer (flag 3) as id 2 and
    // adds no DLC done layers, so both group counts stay 0.
    model.m.model_group = 1;
    ASSERT_EQ(model_schedule_all_csr_reset(&model.m), 0u);
    EXPECT_EQ(Shape(model), (Lines{"0:0:0", "1:0:0", "2:3:0"}));
    EXPECT_EQ(model.m.dlc_group_num, 0u);
    EXPECT_EQ(model.m.odsp_group_num, 0u);
    EXPECT_EQ(model.m.dlc_core_flag, 1u);
    EXPECT_EQ(model.m.dlc_core_count, 1u);
    EXPECT_EQ(model.m.odsp_core_count, 0u);
    EXPECT_EQ(Dump(b, "B"),
              (Lines{"B odma0: 44 recv 1/0>0/0 #1", "B dlc0: 38 poll 0x7c.0=1", "B dlc0: 44 send 1/0>0/0 #1"}));
    layer_node* d = model.At(2);
    // The done layer opens with a pair from odma0 to DLC core 0 (id 2) and closes with B-side
    // traffic to odma0 (id 3), after B's own pair has taken id 1.
    EXPECT_EQ(Dump(d, "D"),
              (Lines{"D odma0: 2 send 0/0>1/0 #2", "D odma0: 44 recv 1/0>0/0 #3", "D odma0: 50 en 0x100018.8=1",
                     "D odma0: 50 en 0x100018.9=1", "D odma0: 51 en 0x100018.8=0", "D odma0: 51 en 0x100018.9=0",
                     "D dlc0: 2 recv 0/0>1/0 #2", "D dlc0: 4 cfg", "D dlc0: 44 send 1/0>0/0 #3"}));
    // B's registers back at their reset values, then the fixed ones.
    const std::vector<std::pair<uint32_t, int64_t>> map1 = {{0x0, 0},   {0x1800, 512}, {0x600, 40}, {0x30, 0xFFFFFFFF},
                                                            {0x2C, 0},  {0x34, 0},     {0x38, 0},   {0x3C, 0},
                                                            {0x450, 0}, {4612, 0}};
    // Each listed register must hold exactly the listed value, including B's 0x600 and 0x450 in
    // their reset state.
    for (const auto& e : map1) {
        EXPECT_EQ(Get(d, LAYER_KIND_DLC, 0, e.first), e.second) << std::hex << e.first;
    }
    // Map entries are counted to match map1, so the done layer carries no register beyond the
    // listed ones.
    EXPECT_EQ(hashmap_count(static_cast<hashmap*>(layer_node_get_map(d, LAYER_KIND_DLC, 0, 1))), map1.size());
    EXPECT_EQ(Get(d, LAYER_KIND_DLC, 0, 0x4, 2), 0);
    // The counter ending at 4 means ids 1 to 3 were used, one pair per id.
    EXPECT_EQ(model.m.word_a, 4u);
}

// Groups DLC, ODSP, DLC of a model using ODSP cores: done layers after every
// group, the model done layer in a group of its own; jumps on the DLC cores
// only in the first dlc done layer, none on the ODSP cores (last ODSP group).
TEST_F(SchedSync, DoneLayersBetweenGroups)
{
    Model model;
    layer_node* a = model.Add(0);
    UseOdma(a, 0);
    UseDlc(a, 0, kExport);
    layer_node* o = model.Add(1);
    UseOdsp(o, 0);
    UseOdsp(o, 1);
    layer_node* c = model.Add(2);
    UseDlc(c, 0, kExport);
    model.m.model_group = 3;
    ASSERT_EQ(model_schedule_all_csr_reset(&model.m), 0u);
    // After group 0 comes a DLC done layer (flag 1, id 1). The ODSP layer becomes id 2 in group 1
    // and is followed by an ODSP done layer (flag 2, id 3). After c (id 4) comes a DLC done layer
    // (id 5). The model done layer is id 6, in new group 3, which is why model_group is raised to
    // 4.
    EXPECT_EQ(Shape(model), (Lines{"0:0:0", "1:1:0", "2:0:1", "3:2:1", "4:0:2", "5:1:2", "6:3:3"}));
    EXPECT_EQ(model.m.model_group, 4u);
    EXPECT_EQ(model.m.dlc_group_num, 2u);
    EXPECT_EQ(model.m.odsp_group_num, 1u);
    EXPECT_EQ(model.m.odsp_core_flag, 3u);
    // Only the dumped lines that contain "jump" are kept, so other ops in the done layers do not
    // affect these checks.
    auto jumps = [](layer_node* l) {
        Lines out;
        for (const std::string& x : Dump(l, "X")) {
            if (x.find("jump") != std::string::npos) out.push_back(x);
        }
        return out;
    };
    // The first DLC done layer jumps on odma0 and DLC core 0. The last DLC done layer jumps only
    // on odma0.
    EXPECT_EQ(jumps(model.At(1)), (Lines{"X odma0: 48 jump", "X dlc0: 48 jump"}));
    EXPECT_TRUE(jumps(model.At(3)).empty());
    EXPECT_EQ(jumps(model.At(5)), Lines{"X odma0: 48 jump"});
    // The ODSP group ends on core 0 of the core table: each other core
    // reports to it and is released by it.
    layer_node* od = model.At(3);
    // Id 5 goes from core 0 to core 1 and id 6 comes back, each side surrounded by its mask sets.
    // Ids 1 to 4 were taken by earlier pairs in the model.
    EXPECT_EQ(OpTexts(od, LAYER_KIND_ODSP, 0),
              (Lines{"44 send 2/0>2/1 #5", "44 set 0xfffd", "44 recv 2/1>2/0 #6", "44 set 0x0"}));
    EXPECT_EQ(OpTexts(od, LAYER_KIND_ODSP, 1),
              (Lines{"44 set 0xfffe", "44 recv 2/0>2/1 #5", "44 set 0x0", "44 send 2/1>2/0 #6"}));
}

// Layer ids stop below 0xFFFF: a list of 65,534 layers and its model done
// layer is numbered, one more layer is refused. (The list holds one layer
// node many times over: the numbering only counts positions.)
TEST_F(SchedSync, LayerIdsStopBelow65535)
{
    for (uint32_t count : {65534u, 65535u}) {
        SCOPED_TRACE(count);
        Model model;
        layer_node* shared = model.Add();
        UseOdma(shared, 0);
        // Count entries all point to the same shared node, so the list has the positions without
        // having the nodes.
        rt_list* many = rt_list_create(nullptr, nullptr, nullptr);
        ASSERT_NE(many, nullptr);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(rt_list_append(many, shared), 0);
        rt_list* own = model.m.layers;
        model.m.layers = many;
        const uint32_t rc = model_schedule_all_csr_reset(&model.m);
        // In both cases the pass appends a model done layer to the list, even when it refuses the
        // ids. That appended node is the only one this list owns.
        layer_node* done = static_cast<layer_node*>(many->last->item);
        EXPECT_EQ(done->group_flag, uint32_t{LAYER_GROUP_MODEL_DONE});
        // Only the appended node is freed. The other entries are the shared layer, which still
        // belongs to the model's own list; that list is restored before the model goes out of
        // scope.
        layer_node_free(done);
        rt_list_destroy(many);
        model.m.layers = own;
        const Lines limit = rt_test::LinesWith(rt_test::TakeLogLines(), "layer id is exceeding maximum limits");
        if (count == 65534) {
            EXPECT_EQ(rc, 0u);
            EXPECT_TRUE(limit.empty());
        } else {
            EXPECT_EQ(rc, 500001u);
            ASSERT_EQ(limit.size(), 1u);
            EXPECT_NE(limit[0].find("model_schedule_all_csr_reset: ret:500001, assert error: "), std::string::npos);
        }
    }
}

// The core that ends the ODSP groups comes from the model's core table: an
// entry without a core (or past the cores) is refused, never shifted by.
TEST_F(SchedSync, OdspDoneLayerNeedsACoreFromTheTable)
{
    // An entry of all ones has no core, and 8 and 31 are past DLC/ODSP cores 0 to 7. Each is
    // refused with the same code rather than used as a shift.
    for (uint32_t entry : {0xFFFFFFFFu, 8u, 31u}) {
        SCOPED_TRACE(entry);
        Model model;
        UseOdma(model.Add(0), 0);
        UseOdsp(model.Add(1), 2);
        UseOdma(model.Add(2), 0);
        model.m.model_group = 3;
        // Core table entry 0 is the one the ODSP done layer takes its ending core from.
        model.t.info()->core_map[0] = entry;
        EXPECT_EQ(model_schedule_all_csr_reset(&model.m), 500095u);
    }
    Model model;
    UseOdma(model.Add(0), 0);
    UseOdsp(model.Add(1), 2);
    UseOdma(model.Add(2), 0);
    model.m.model_group = 3;
    // Without a node, the pass returns a different code, the same one a null model gets below.
    model.m.node = nullptr;
    EXPECT_EQ(model_schedule_all_csr_reset(&model.m), 500082u);
}

// Alternating DLC (ODMA only) and ODSP groups: k of each give k dlc and k
// odsp done layers; 255 of either is over the limit.
TEST_F(SchedSync, DoneLayerCountsStopAt254)
{
    for (uint32_t k : {254u, 255u}) {
        SCOPED_TRACE(k);
        Model model;
        // Each of the 2k layers is in its own group. Even groups use ODMA only and count as DLC
        // groups; odd groups use ODSP. So k = 254 gives 254 of each.
        for (uint32_t g = 0; g < 2 * k; ++g) {
            layer_node* l = model.Add(g);
            if (g % 2 == 0) {
                UseOdma(l, 0);
            } else {
                UseOdsp(l, 0);
            }
        }
        model.m.model_group = 2 * k;
        const uint32_t rc = model_schedule_all_csr_reset(&model.m);
        const Lines logs = rt_test::TakeLogLines();
        const Lines limit = rt_test::LinesWith(logs, "dlc or odsp group num is exceeding maximum limits");
        if (k == 254) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(model.m.dlc_group_num, 254u);
            EXPECT_EQ(model.m.odsp_group_num, 254u);
            EXPECT_TRUE(limit.empty());
        } else {
            EXPECT_EQ(rc, 500001u);
            ASSERT_EQ(limit.size(), 1u);
            EXPECT_NE(limit[0].find("model_schedule_all_csr_reset: ret:500001, assert error: "), std::string::npos);
        }
    }
}

TEST_F(SchedSync, ModelDoneLayerNeedsAWorkingLayer)
{
    {
        Model empty;
        // Neither a model with no layers nor a layer using no engine gives the model done layer
        // anything to follow. Both get the same code, and each writes one schedule error line,
        // counted below.
        EXPECT_EQ(model_schedule_all_csr_reset(&empty.m), 500095u);
    }
    {
        Model idle;
        idle.Add();
        EXPECT_EQ(model_schedule_all_csr_reset(&idle.m), 500095u);
    }
    EXPECT_EQ(
        rt_test::LinesWith(rt_test::TakeLogLines(), "model_schedule_all_csr_reset: ret:500095, Schedule error").size(),
        2u);
    // A null model is refused before any log is checked.
    EXPECT_EQ(model_schedule_all_csr_reset(nullptr), 500082u);
}

// A model done layer after an ODSP layer that exports nothing: each ODSP
// core of it reports to the done layer's model receive.
TEST_F(SchedSync, ModelDoneAfterAnOdspLayer)
{
    Model model;
    layer_node* o = model.Add();
    UseOdsp(o, 1);
    UseOdsp(o, 2);
    ASSERT_EQ(model_schedule_all_csr_reset(&model.m), 0u);
    // The ODSP layer exports nothing, so each of its cores sends once, with ids 1 and 2.
    EXPECT_EQ(Dump(o, "O"), (Lines{"O odsp1: 44 send 2/1>0/0 #1", "O odsp2: 44 send 2/2>0/0 #2"}));
    // The model done layer is at index 1. Only its first two ODMA ops, the matching receives, are
    // checked.
    const Lines d = OpTexts(model.At(1), LAYER_KIND_ODMA, 0);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0], "0 recv 2/1>0/0 #1");
    EXPECT_EQ(d[1], "0 recv 2/2>0/0 #2");
}

TEST_F(SchedSync, GroupEndSync)
{
    Model model;
    layer_node* odma_only = model.Add();
    UseOdma(odma_only, 0);
    UseOdma(odma_only, 1);
    layer_node* silent = model.Add();
    UseDlc(silent, 0);
    layer_node* done = model.Add();
    // A layer with only ODMA slots gets two idle polls on slot 0 and no message pair.
    EXPECT_EQ(group_end_sync(&model.m, odma_only, done), 0u);
    EXPECT_EQ(OpTexts(odma_only, LAYER_KIND_ODMA, 0), (Lines{"41 poll 0x4.0=0", "41 poll 0x100004.0=0"}));
    // A layer with a plain DLC slot and no export has nothing to end the group with and is
    // refused.
    EXPECT_EQ(group_end_sync(&model.m, silent, done), 500095u);
    EXPECT_EQ(group_end_sync(&model.m, nullptr, done), 500082u);
    EXPECT_EQ(group_end_sync(nullptr, silent, done), 500082u);
    // None of the calls took an id, so the counter is still at its starting value of 1.
    EXPECT_EQ(model.m.word_a, 1u);
}

// ------------------------------------------------------------ done polls
TEST_F(SchedSync, DonePolls)
{
    for (bool started : {false, true}) {
        SCOPED_TRACE(started);
        Model model;
        layer_node* a = model.Add();
        UseDlc(a, 0, kExport);
        if (started) {
            // Adding the poll by hand before the pass shows whether the pass adds another one.
            ASSERT_EQ(schedule_dlc_poll_7c_once(a, 0), 0u);
        }
        layer_node* b = model.Add();
        UseDlc(b, 0, kExport);
        layer_node* c = model.Add();
        UseDlc(c, 0);
        layer_node* d = model.Add(1);  // a new group starts fresh
        UseDlc(d, 0, kExport);
        ASSERT_EQ(model_schedule_done(&model.m), 0u);
        // With the poll already present, a keeps exactly that one line. Without it, a gets nothing
        // and b gets a 0x228 poll and the 0x7c poll. c, which does not export, gets only the 0x228
        // poll. d starts group 1 and gets nothing.
        EXPECT_EQ(OpTexts(a, LAYER_KIND_DLC, 0), started ? Lines{"38 poll 0x7c.0=1"} : Lines{});
        EXPECT_EQ(OpTexts(b, LAYER_KIND_DLC, 0), started ? Lines{} : (Lines{"1 poll 0x228.0=0", "38 poll 0x7c.0=1"}));
        EXPECT_EQ(OpTexts(c, LAYER_KIND_DLC, 0), Lines{"1 poll 0x228.0=0"});
        EXPECT_TRUE(OpTexts(d, LAYER_KIND_DLC, 0).empty());
    }
}

TEST_F(SchedSync, DoneLayersPollTheNearestExporter)
{
    Model model;
    layer_node* a = model.Add();
    UseDlc(a, 0, kExport);
    UseDlc(a, 1, kExport);
    layer_node* b = model.Add();
    UseDlc(b, 1, kExport);
    // The third layer is marked as a DLC done layer and given no engines. Its polls land on the
    // exporters before it.
    model.Add()->group_flag = LAYER_GROUP_DLC_DONE;
    ASSERT_EQ(model_schedule_done(&model.m), 0u);
    // Core 0 was exported only by a, so its poll goes there. Core 1 was last exported by b, so a's
    // core 1 stays empty.
    EXPECT_EQ(OpTexts(a, LAYER_KIND_DLC, 0), Lines{"38 poll 0x7c.0=1"});
    EXPECT_EQ(OpTexts(a, LAYER_KIND_DLC, 1), Lines{});
    // The done layer's poll, then the plain one of the third walk.
    EXPECT_EQ(OpTexts(b, LAYER_KIND_DLC, 1), (Lines{"1 poll 0x228.0=0", "38 poll 0x7c.0=1", "38 poll 0x7c.0=1"}));
}

// All synchronisation passes on one model: every id is sent once and
// received once, and the counter ends past the last.
TEST_F(SchedSync, MessageIdsAreNeverReused)
{
    Model model;
    layer_node* a = model.Add(0);
    UseOdma(a, 0);
    UseDlc(a, 0, kExport);
    UseDlc(a, 1, kExport);
    Set(a, LAYER_KIND_DLC, 1, 0x450, 1);
    layer_node* b = model.Add(0);
    UseDlc(b, 0, kExport);
    UseDlc(b, 1, kExport);
    Set(b, LAYER_KIND_DLC, 0, 0x600, 8);
    Produced(&tarnwick_schedule::first_dlc(b)->addrs[3], a, LAYER_KIND_ODMA);
    layer_node* o = model.Add(1);
    UseOdsp(o, 0);
    UseOdsp(o, 1);
    Produced(OdspDesc(tarnwick_schedule::first_odsp_record(o), 0), b, LAYER_KIND_DLC);
    layer_node* c = model.Add(2);
    UseOdma(c, 1);
    UseDlc(c, 0, kExport);
    Produced(&tarnwick_schedule::first_dlc(c)->addrs[0], o, LAYER_KIND_ODSP);
    model.m.model_group = 3;
    // The passes run in this order and each must return 0 before the next runs.
    for (auto pass : {model_schedule_odsp_tieq, model_schedule_shadow, model_schedule_send_recv,
                      model_schedule_all_csr_reset, model_schedule_done}) {
        ASSERT_EQ(pass(&model.m), 0u);
    }
    std::vector<uint32_t> sends = MessageIds(model, 20), recvs = MessageIds(model, 21);
    ASSERT_FALSE(sends.empty());
    std::sort(sends.begin(), sends.end());
    std::sort(recvs.begin(), recvs.end());
    // Sorting makes duplicate send ids adjacent, so finding none means no id was sent twice.
    // Comparing the sorted lists shows each receive matches a send.
    EXPECT_EQ(std::adjacent_find(sends.begin(), sends.end()), sends.end());
    EXPECT_EQ(sends, recvs);
    // Sorted distinct ids that start at 1 and whose count equals the largest id are exactly 1 to N
    // with no gap. The counter ends at N + 1.
    EXPECT_EQ(sends.front(), 1u);
    EXPECT_EQ(sends.back() + 1, model.m.word_a);
    EXPECT_EQ(sends.size(), sends.back());
}

}  // namespace
