// The op and message builders on a test model node: the exact 64-bit words
// and order keys each builder puts into which engine's list, the refusals
// (store id, message id, inactive slot, bad engine type, missing owner) and
// the "once" builders that add an op a single time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rt_error.h"
#include "rt_test_log.h"
#include "schedule_ops.h"
#include "schedule_test_model.h"
#include "zv_test_case.h"

namespace {

using sched_test::Op;
using sched_test::SlotOps;
using sched_test::TestModel;
using Ops = std::vector<Op>;

// Checks, through a test model, the schedule builders that put 64-bit op words with order keys
// into a layer node's per-engine lists (ODMA channels, DLC cores, ODSP cores), into
// firmware-layer, locked-weight and ODMA-source records, and the error codes they return. The
// helpers below rebuild each expected word from its fields, and Lists or SlotOps read back what a
// layer holds, so every test compares whole lists. Most tests walk a table of rows, each naming a
// builder, its target list and its flags, under SCOPED_TRACE. Each fixture binds a recording
// logger first, so a test can assert on the exact log lines a call produced.
constexpr uint32_t O = LAYER_KIND_ODMA, D = LAYER_KIND_DLC, P = LAYER_KIND_ODSP;
// Return codes compared as plain numbers. kFwError is what the firmware-layer builders return, and
// also what the DLC insert builders return for a null layer.
constexpr uint32_t kNoLayer = 500090, kFwError = 500098;

// The words as the op layouts define them.
uint64_t Opc(uint32_t opcode) { return uint64_t{opcode} << 56; }
// Register-op word: the opcode in bits 56 and up, the index from bit 45, act from bit 40, the bit
// number from bit 32 and the 32-bit address at the bottom. An index cut to 11 bits fills bits
// 45..55 and ends just below the opcode byte.
uint64_t Reg(uint32_t opcode, uint32_t addr, uint32_t bit, uint32_t act, uint32_t index = 0)
{
    return Opc(opcode) | uint64_t{index} << 45 | uint64_t{act} << 40 | uint64_t{bit} << 32 | addr;
}
// Enable and poll words are register words with fixed opcodes 0x0A and 0x1E and index 0.
uint64_t En(uint32_t addr, uint32_t bit, uint32_t act) { return Reg(0x0A, addr, bit, act); }
uint64_t Poll(uint32_t addr, uint32_t bit, uint32_t act) { return Reg(0x1E, addr, bit, act); }
// A value shifted to bit 32 has bits 32..55 free below the opcode byte, which gives it 24 bits.
uint64_t SetVal(uint32_t addr, uint32_t value) { return Opc(0x28) | uint64_t{value} << 32 | addr; }
// Message word layout: destination type from bit 32, destination cid in bits 26..31, source type
// in 22..25, source cid in 16..21 and the 16-bit message id at the bottom. The low fields are
// shifted as 32-bit values before the OR. For example, src 1/2, dst 2/2 and id 9 give
// 0x14000002'08420009 with opcode 20.
uint64_t Msg(uint32_t opcode, uint32_t st, uint32_t sc, uint32_t dt, uint32_t dc, uint32_t m)
{
    return Opc(opcode) | uint64_t{dt} << 32 | dc << 26 | st << 22 | sc << 16 | m;
}
// Register base of a DLC core or ODMA channel: the base plus index times stride.
uint32_t Dlc(uint32_t core) { return sched_test::kDlcCsrBase + core * sched_test::kDlcCsrStride; }
uint32_t Odma(uint32_t i) { return sched_test::kOdmaCsrBase + i * sched_test::kOdmaCsrStride; }

// What a list holds after the same ops went in twice: each op of the second
// call behind every op of equal or lower key.
Ops Twice(const Ops& once)
{
    // The second copy goes after the first, and stable_sort keeps that order among equal keys. For
    // example, {24 a, 24 b, 25 c} becomes a, b, a, b, c, c.
    Ops all = once;
    all.insert(all.end(), once.begin(), once.end());
    std::stable_sort(all.begin(), all.end(), [](const Op& a, const Op& b) { return a.key < b.key; });
    return all;
}

// Every (kind, index) list of the layer that holds ops, with its ops.
std::vector<std::pair<std::pair<uint32_t, uint32_t>, Ops>> Lists(layer_node* l)
{
    // Kinds are visited in the order ODMA, DLC, ODSP, and indices in ascending order, so the
    // output order is fixed and tests can index lists[0].
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, Ops>> out;
    for (uint32_t kind : {O, D, P}) {
        // ODMA lists are counted by odma_count, and both DLC and ODSP lists by core_count.
        const uint32_t n = kind == O ? l->odma_count : l->core_count;
        for (uint32_t i = 0; i < n; ++i) {
            Ops ops = SlotOps(l, kind, i);
            if (!ops.empty()) {
                out.push_back({{kind, i}, ops});
            }
        }
    }
    return out;
}

// Shared fixture base. Bind installs the recording logger and discards lines already logged, so
// each test sees only the lines its own calls produce.
class BuilderTest {
protected:
    void Bind()
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        // Drains lines left from earlier tests or setup.
        rt_test::TakeLogLines();
    }
};

// ------------------------------------------------- builders on layer nodes
// Engine index the rows run on: ODMA channel 1 (of 2), core 3 (of 8).
constexpr uint32_t kChannel = 1, kCore = 3;

// One row of the layer-builder table: how to call the builder, which (kind, index) list should
// receive the ops, whether it needs an already active slot, whether a repeated call adds nothing,
// and the code for a null layer. list_slot0 sends the ops to ODMA slot 0 whatever the engine
// index.
struct LayerCase : zvtest::NamedCase<LayerCase> {
    std::function<uint32_t(layer_node*, uint32_t)> call;  // (layer, engine index)
    uint32_t kind;                                        // engine kind of the index
    uint32_t list_kind;                                   // the list that receives the ops
    bool list_slot0;                                      // ODMA slot 0 rather than the engine's own slot
    bool append;                                          // needs an active slot
    // A second identical call leaves the list unchanged.
    bool once;
    uint32_t missing;                  // code for a null layer
    std::function<Ops(uint32_t)> ops;  // expected ops for engine index i
    bool indexed = true;               // takes an engine index (the ODMA address ops do not)
};

// Builds a row with indexed left true. Unindexed clears it for the ODMA address builders, which
// take no engine index.
LayerCase Row(const char* name, std::function<uint32_t(layer_node*, uint32_t)> call, uint32_t kind, uint32_t list_kind,
              bool slot0, bool append, bool once, uint32_t missing, std::function<Ops(uint32_t)> ops)
{
    LayerCase c;
    c.name = name;
    c.call = std::move(call);
    c.kind = kind;
    c.list_kind = list_kind;
    c.list_slot0 = slot0;
    c.append = append;
    c.once = once;
    c.missing = missing;
    c.ops = std::move(ops);
    return c;
}

LayerCase Unindexed(LayerCase c)
{
    c.indexed = false;
    return c;
}

// Rows of the one-register builders (engine index i).
using OneArg = uint32_t (*)(layer_node*, uint32_t);
// ODMA builder that inserts into ODMA slot 0 without needing an active slot, and returns kNoLayer
// for a null layer.
LayerCase Odma0(const char* name, OneArg f, bool once, std::function<Ops(uint32_t)> ops)
{
    return Row(name, f, O, O, true, false, once, kNoLayer, std::move(ops));
}
// ODMA builder that inserts into the channel's own slot and is never "once".
LayerCase OdmaOwn(const char* name, OneArg f, std::function<Ops(uint32_t)> ops)
{
    return Row(name, f, O, O, false, false, false, kNoLayer, std::move(ops));
}
// DLC builder that appends into the core's own slot, so it fails on a core whose slot is not
// active.
LayerCase DlcAppend(const char* name, OneArg f, bool once, std::function<Ops(uint32_t)> ops)
{
    return Row(name, f, D, D, false, true, once, kNoLayer, std::move(ops));
}
// DLC builder that inserts, so it needs no active slot, and returns kFwError rather than kNoLayer
// for a null layer.
LayerCase DlcInsert(const char* name, OneArg f, std::function<Ops(uint32_t)> ops)
{
    return Row(name, f, D, D, false, false, false, kFwError, std::move(ops));
}

// The store-id address ops of a DLC or ODSP core (append): store 255,
// type 0x12, num 0x34.
using CoreAddr = uint32_t (*)(layer_node*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Calls the core address builder with store 255, type 0x12, num 0x34 and offset 0x89ABCDEF. The
// row appends into the core's own list of the given kind and is not "once".
LayerCase CoreAddrRow(const char* name, CoreAddr f, uint32_t kind, uint64_t opcode)
{
    return Row(
        name, [f](layer_node* l, uint32_t i) { return f(l, i, 255, 0x12, 0x34, 0x89ABCDEF); }, kind, kind, false, true,
        false, kNoLayer,
        [opcode](uint32_t) {
            // Word bytes from the top: opcode, type 0x12, num 0x34, store 0xFF, then the 32-bit
            // offset. All at key 5.
            return Ops{{5, opcode << 56 | 0x00'12'34'FF'89ABCDEFull}};
        });
}

// Address of the ODSP value register for kCore 3: (0x08BC0000 | 0x30) + 0x3C4 = 0x08BC03F4.
constexpr uint32_t kOdspValueAddr = (0x08BC0000 | (kCore << 4)) + 0x3C4;

// The whole table of layer builders. Each expected-ops lambda gets the engine index the row runs
// on. Rows with a fixed address ignore it.
std::vector<LayerCase> LayerRows()
{
    return {
        Row(
            "jump_propo_dlc", [](layer_node* l, uint32_t i) { return schedule_jump_propo(l, D, i); }, D, D, false,
            false, false, kNoLayer,
            [](uint32_t) {
                // The word holds only the opcode, and it goes to the engine's own slot for both
                // the DLC and the ODMA form.
                return Ops{{48, Opc(61)}};
            }),
        Row(
            "jump_propo_odma", [](layer_node* l, uint32_t i) { return schedule_jump_propo(l, O, i); }, O, O, false,
            false, false, kNoLayer,
            [](uint32_t) {
                return Ops{{48, Opc(61)}};
            }),
        Odma0("odma_dma_dis", schedule_odma_dma_dis, false,
              [](uint32_t i) {
                  // Disable clears bit 1 of the channel's base register. The op still lands in
                  // ODMA slot 0 as list_slot0 says.
                  return Ops{{3, En(Odma(i), 1, 0)}};
              }),
        Odma0("odma_csr_en_cache", schedule_odma_csr_en_cache, false,
              [](uint32_t i) {
                  return Ops{{11, Reg(0x0B, Odma(i), 0, 1)}};
              }),
        // odma_num 2: channel 1's ordered enable has key 12 + 1 x 2, its poll 13 + 1 x 2.
        Odma0("odma_csr_en_cache_ordered", schedule_odma_csr_en_cache_ordered, false,
              [](uint32_t i) {
                  return Ops{{14, Reg(0x0B, Odma(i), 0, 1)}};
              }),
        Odma0("odma_poll_4", schedule_odma_poll_4, false,
              [](uint32_t i) {
                  return Ops{{37, Poll(Odma(i) + 4, 6, 1)}};
              }),
        Odma0("odma_poll_4_ordered", schedule_odma_poll_4_ordered, false,
              [](uint32_t i) {
                  return Ops{{15, Poll(Odma(i) + 4, 6, 1)}};
              }),
        Odma0("odma_poll_idle", schedule_odma_poll_idle, true,
              [](uint32_t i) {
                  return Ops{{41, Poll(Odma(i) + 4, 0, 0)}};
              }),
        OdmaOwn("odma_pulse_100018", schedule_odma_pulse_100018,
                [](uint32_t) {
                    // Fixed address 0x100018, independent of the channel: bits 8 and 9 are set at
                    // key 50 and cleared at key 51. Equal keys keep the set or clear order of the
                    // calls.
                    return Ops{{50, En(0x100018, 8, 1)},
                               {50, En(0x100018, 9, 1)},
                               {51, En(0x100018, 8, 0)},
                               {51, En(0x100018, 9, 0)}};
                }),
        OdmaOwn("input_done", schedule_input_done,
                [](uint32_t) {
                    return Ops{{49, Opc(70)}};
                }),
        DlcAppend("dlc_en_228", schedule_dlc_en_228, false,
                  [](uint32_t i) {
                      return Ops{{11, En(Dlc(i) + 0x228, 0, 1)}};
                  }),
        DlcAppend("dlc_poll_228", schedule_dlc_poll_228, false,
                  [](uint32_t i) {
                      return Ops{{1, Poll(Dlc(i) + 0x228, 0, 0)}};
                  }),
        DlcAppend("dlc_en_450_k28", schedule_dlc_en_450_k28, false,
                  [](uint32_t i) {
                      return Ops{{28, En(Dlc(i) + 0x450, 1, 1)}};
                  }),
        DlcAppend("dlc_en_450_k20", schedule_dlc_en_450_k20, false,
                  [](uint32_t i) {
                      return Ops{{20, En(Dlc(i) + 0x450, 1, 1)}};
                  }),
        DlcAppend("dlc_dis_450_k42", schedule_dlc_dis_450_k42, false,
                  [](uint32_t i) {
                      return Ops{{42, En(Dlc(i) + 0x450, 1, 0)}};
                  }),
        DlcAppend("dlc_poll_7c", schedule_dlc_poll_7c, false,
                  [](uint32_t i) {
                      return Ops{{38, Poll(Dlc(i) + 0x7C, 0, 1)}};
                  }),
        DlcAppend("dlc_poll_7c_once", schedule_dlc_poll_7c_once, true,
                  [](uint32_t i) {
                      return Ops{{38, Poll(Dlc(i) + 0x7C, 0, 1)}};
                  }),
        DlcAppend("dlc_poll_en_468_k30", schedule_dlc_poll_en_468_k30, true,
                  [](uint32_t i) {
                      return Ops{{30, Poll(Dlc(i) + 0x468, 0, 1)}, {31, En(Dlc(i) + 0x468, 0, 1)}};
                  }),
        DlcAppend("dlc_poll_en_468_k22", schedule_dlc_poll_en_468_k22, true,
                  [](uint32_t i) {
                      return Ops{{22, Poll(Dlc(i) + 0x468, 0, 1)}, {23, En(Dlc(i) + 0x468, 0, 1)}};
                  }),
        DlcAppend("dlc_csr_load_en", schedule_dlc_csr_load_en, false,
                  [](uint32_t i) {
                      return Ops{{11, En(Dlc(i) + 0x10DC, 26, 1)}};
                  }),
        DlcAppend("dlc_csr_load_dis", schedule_dlc_csr_load_dis, false,
                  [](uint32_t i) {
                      return Ops{{16, En(Dlc(i) + 0x10DC, 26, 0)}};
                  }),
        // Equal keys keep the call order: set 0x230, set 0x22C, clear 0x22C, clear 0x230.
        DlcAppend("dlc_pulse_230_22c", schedule_dlc_pulse_230_22c, false,
                  [](uint32_t i) {
                      return Ops{{24, En(Dlc(i) + 0x230, 0, 1)},
                                 {24, En(Dlc(i) + 0x22C, 0, 1)},
                                 {25, En(Dlc(i) + 0x22C, 0, 0)},
                                 {25, En(Dlc(i) + 0x230, 0, 0)}};
                  }),
        DlcInsert("dlc_pulse_42c_k47", schedule_dlc_pulse_42c_k47,
                  [](uint32_t i) {
                      return Ops{{47, En(Dlc(i) + 0x42C, 0, 0)}, {47, En(Dlc(i) + 0x42C, 0, 1)}};
                  }),
        DlcInsert("dlc_pulse_42c_k10", schedule_dlc_pulse_42c_k10,
                  [](uint32_t i) {
                      return Ops{{10, En(Dlc(i) + 0x42C, 0, 0)}, {10, En(Dlc(i) + 0x42C, 0, 1)}};
                  }),
        DlcInsert("dlc_poll_en_424", schedule_dlc_poll_en_424,
                  [](uint32_t i) {
                      return Ops{{1, Poll(Dlc(i) + 0x424, 0, 1)}, {3, En(Dlc(i) + 0x424, 0, 1)}};
                  }),
        Row("odsp_en_clear", schedule_odsp_en_clear, P, P, false, true, false, kNoLayer,
            [](uint32_t) {
                // The word has address 0 and act 0 whatever the core, so only its placement in
                // core 3's ODSP list depends on the index.
                return Ops{{11, En(0, 0, 0)}};
            }),
        // The value keeps its low 24 bits.
        Row(
            "odsp_set_val_k43", [](layer_node* l, uint32_t i) { return schedule_odsp_set_val_k43(l, i, 0x1ABCDEF); }, P,
            P, false, false, true, kNoLayer,
            [](uint32_t) {
                return Ops{{43, SetVal(kOdspValueAddr, 0xABCDEF)}};
            }),
        Row(
            "odsp_set_val_k8", [](layer_node* l, uint32_t i) { return schedule_odsp_set_val_k8(l, i, 0x1ABCDEF); }, P,
            P, false, false, true, kNoLayer,
            [](uint32_t) {
                return Ops{{8, SetVal(kOdspValueAddr, 0xABCDEF)}};
            }),
        Row(
            "odsp_set_val_k44", [](layer_node* l, uint32_t i) { return schedule_odsp_set_val_k44(l, i, 0x1ABCDEF); }, P,
            P, false, false, false, kNoLayer,
            [](uint32_t) {
                return Ops{{44, SetVal(kOdspValueAddr, 0xABCDEF)}};
            }),
        // Store-id address ops: store 255, type 0x12, num 0x34.
        Unindexed(Row(
            "addr_odma", [](layer_node* l, uint32_t) { return schedule_addr_odma(l, 255, 0x12, 0x34, 0x89ABCDEF); }, O,
            O, true, false, true, kNoLayer,
            [](uint32_t) {
                // Same layout as the core address words, with opcode 0x32 here and 0x33 for the
                // group form. It always goes to ODMA slot 0.
                return Ops{{5, 0x32'12'34'FF'89ABCDEFull}};
            })),
        Unindexed(Row(
            "addr_odma_group",
            [](layer_node* l, uint32_t) { return schedule_addr_odma_group(l, 255, 0x12, 0x34, 0x89ABCDEF); }, O, O,
            true, false, false, kNoLayer,
            [](uint32_t) {
                return Ops{{5, 0x33'12'34'FF'89ABCDEFull}};
            })),
        CoreAddrRow("addr_dlc", schedule_addr_dlc, D, 0x32),
        CoreAddrRow("addr_dlc_group", schedule_addr_dlc_group, D, 0x33),
        CoreAddrRow("addr_odsp", schedule_addr_odsp, P, 0x32),
        CoreAddrRow("addr_odsp_group", schedule_addr_odsp_group, P, 0x33),
    };
}

// Runs every row of LayerRows on a fresh layer of the shared model.
class LayerBuilders : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    // Engine index for a row: channel 1 for ODMA rows, core 3 for DLC and ODSP rows.
    static uint32_t Index(const LayerCase& c) { return c.kind == O ? kChannel : kCore; }
    // List index where the ops should land: 0 for slot-0 rows, otherwise the engine index.
    static uint32_t ListIndex(const LayerCase& c) { return c.list_slot0 ? 0 : Index(c); }
    TestModel model_;
};

TEST_F(LayerBuilders, PutTheirWordsAndKeysIntoTheirListOnly)
{
    for (const LayerCase& c : LayerRows()) {
        SCOPED_TRACE(c.name);
        // DLC and ODSP slots of core 3 are made active. No ODMA slot is, which the ODMA rows
        // tolerate because they insert.
        layer_node* l = model_.AddLayer().Dlc(kCore).Odsp(kCore);
        ASSERT_EQ(c.call(l, Index(c)), 0u);
        const Ops want = c.ops(Index(c));
        const auto lists = Lists(l);
        // Exactly one list may hold ops, so a builder that touched a second engine's list fails
        // here.
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].first, std::make_pair(c.list_kind, ListIndex(c)));
        EXPECT_EQ(lists[0].second, want);
        // A second call: a "once" builder adds nothing, the others add again.
        ASSERT_EQ(c.call(l, Index(c)), 0u);
        // A "once" row must leave the list as it was. Any other row must hold each op twice,
        // ordered as Twice computes.
        EXPECT_EQ(SlotOps(l, c.list_kind, ListIndex(c)), c.once ? want : Twice(want));
        EXPECT_TRUE(rt_test::TakeLogLines().empty());
    }
}

// On a layer with no active slots, appending rows fail with RT_ERR_LIST_NODE and create nothing.
// Inserting rows create the slot and one list.
TEST_F(LayerBuilders, NeedAnActiveSlotOnlyWhenTheyAppend)
{
    for (const LayerCase& c : LayerRows()) {
        SCOPED_TRACE(c.name);
        layer_node* l = model_.AddLayer();
        EXPECT_EQ(c.call(l, Index(c)), c.append ? uint32_t{RT_ERR_LIST_NODE} : 0u);
        // An inserting builder leaves an active slot behind, and a failed append leaves none.
        EXPECT_EQ(layer_node_slot_get(l, c.list_kind, ListIndex(c)) != nullptr, !c.append);
        EXPECT_EQ(Lists(l).size(), c.append ? 0u : 1u);
    }
}

TEST_F(LayerBuilders, RefuseAMissingLayerAndAnEngineBeyondTheLayer)
{
    for (const LayerCase& c : LayerRows()) {
        SCOPED_TRACE(c.name);
        // A null layer is refused with the row's own code, which is kNoLayer or kFwError.
        EXPECT_EQ(c.call(nullptr, Index(c)), c.missing);
        if (!c.indexed) {
            continue;
        }
        layer_node* l = model_.AddLayer().Dlc(kCore).Odsp(kCore);
        // The count itself is the first index past the layer's engines, for example core 8 when
        // core_count is 8.
        const uint32_t beyond = c.kind == O ? l->odma_count : l->core_count;
        EXPECT_EQ(c.call(l, beyond), uint32_t{RT_ERR_LIST_NODE});
        EXPECT_TRUE(Lists(l).empty());
        EXPECT_TRUE(rt_test::TakeLogLines().empty());
    }
}

// ------------------------------------------------------ store-id refusals
struct AddrCase : zvtest::NamedCase<AddrCase> {
    // Calls the address builder with the given store id and fixed type 1, num 2, offset 3.
    std::function<uint32_t(layer_node*, uint32_t store)> call;
    uint32_t kind;
};

// The six store-id address builders. ODMA ones use no engine index, and core ones run on kCore.
const AddrCase kAddrRows[] = {
    {{"addr_odma"}, [](layer_node* l, uint32_t s) { return schedule_addr_odma(l, s, 1, 2, 3); }, O},
    {{"addr_odma_group"}, [](layer_node* l, uint32_t s) { return schedule_addr_odma_group(l, s, 1, 2, 3); }, O},
    {{"addr_dlc"}, [](layer_node* l, uint32_t s) { return schedule_addr_dlc(l, kCore, s, 1, 2, 3); }, D},
    {{"addr_dlc_group"}, [](layer_node* l, uint32_t s) { return schedule_addr_dlc_group(l, kCore, s, 1, 2, 3); }, D},
    {{"addr_odsp"}, [](layer_node* l, uint32_t s) { return schedule_addr_odsp(l, kCore, s, 1, 2, 3); }, P},
    {{"addr_odsp_group"}, [](layer_node* l, uint32_t s) { return schedule_addr_odsp_group(l, kCore, s, 1, 2, 3); }, P},
};

class AddrBuilders : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    TestModel model_;
};

// Each of the three out-of-range store ids is refused with RT_ERR_ASSERT and logs one line. The
// first line's text is built from the builder's name.
TEST_F(AddrBuilders, RefuseStoreIdsFrom256WithTheirOwnLogLine)
{
    for (const AddrCase& c : kAddrRows) {
        SCOPED_TRACE(c.name);
        layer_node* l = model_.AddLayer().Dlc(kCore).Odsp(kCore);
        // 256 is the first value past 8 bits. 0xFFFFFFFF checks that no high bits are lost before
        // the range check.
        for (uint32_t store : {256u, 0x1FFu, 0xFFFFFFFFu}) {
            EXPECT_EQ(c.call(l, store), uint32_t{RT_ERR_ASSERT}) << store;
        }
        EXPECT_TRUE(Lists(l).empty());
        const auto lines = rt_test::TakeLogLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "6/4 schedule_" + c.name + ": store id is exceeding maximum limits");
        // A null layer is answered first, without a log line.
        EXPECT_EQ(c.call(nullptr, 256), kNoLayer);
        EXPECT_TRUE(rt_test::TakeLogLines().empty());
        // 255 goes in with its low byte as the store id; the last byte of the word is the offset.
        ASSERT_EQ(c.call(l, 255), 0u);
        // ODMA address ops land in slot 0, and core ones in kCore's list of their kind.
        const Ops ops = SlotOps(l, c.kind, c.kind == O ? 0 : kCore);
        ASSERT_EQ(ops.size(), 1u);
        // Bits 32..39 of the word hold the store id.
        EXPECT_EQ((ops[0].word >> 32) & 0xFF, 0xFFu);
    }
}

// ------------------------------------------------------- the ODMA cache index
struct CacheCase : zvtest::NamedCase<CacheCase> {
    // Channel whose cache enable is built. Only channels 0 and 1 are used.
    uint32_t channel;
    uint32_t map0_entries;  // registers in ODMA 0's map besides the enable (0: slot left inactive)
    bool enable_in_own_map;
    // Picks the ordered builder, whose key is 12 + 2 × channel instead of 11.
    bool ordered;
};

// Rows cover channel 0, where no earlier map counts, and channel 1 after 5 or 2100 registers in
// ODMA 0's map. They also cover a channel 0 slot left inactive, and an enable register absent from
// the channel's own map.
const CacheCase kCacheRows[] = {
    {{"channel0_enable_present"}, 0, 0, true, false},   {{"channel0_enable_absent"}, 0, 0, false, true},
    {{"channel1_after_5"}, 1, 5, true, false},          {{"channel1_after_5_absent"}, 1, 5, false, true},
    {{"channel1_channel0_inactive"}, 1, 0, true, true}, {{"channel1_cut_to_11_bits"}, 1, 2100, true, false},
};

// Fixture for the ODMA cache-index field of the enable word.
class OdmaCacheIndex : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    TestModel model_;
};

// The index is the position of the channel's enable register in the ODMA
// register maps of the layer, laid end to end in slot order, cut to 11 bits.
TEST_F(OdmaCacheIndex, CountsTheEarlierChannelsMapsAndTheOwnPosition)
{
    // Each row builds its maps on a fresh layer. ODMA 0's map gets map0_entries registers at
    // 0x1000, 0x1004 and so on.
    for (const CacheCase& c : kCacheRows) {
        SCOPED_TRACE(c.name);
        auto l = model_.AddLayer();
        for (uint32_t k = 0; k < c.map0_entries; ++k) {
            l.Odma(0, {{0x1000 + 4 * k, k}});
        }
        // Three registers that are not the enable go into the channel's own map first, so the
        // enable's own position is not zero.
        l.Odma(c.channel, {{0x10, 1}, {0x14, 2}, {0x18, 3}});
        if (c.enable_in_own_map) {
            l.Odma(c.channel, {{0x0, 1}});
        }
        // own stays 0 when the enable register is not in the channel's map, so the expected index
        // is then just the earlier count.
        uint16_t own = 0;
        csr_entry en{0x0, 0};
        if (c.enable_in_own_map) {
            // Position of the enable register {0x0, 0} within the channel's own map, as the layer
            // reports it.
            ASSERT_EQ(layer_node_csr_position(l, O, c.channel, &en, &own), 0u);
        }
        // Only channel 0 precedes channel 1, so the earlier count is ODMA 0's entries. For channel
        // 0 nothing precedes.
        const uint32_t earlier = c.channel == 0 ? 0 : c.map0_entries;
        // For 2100 earlier entries the sum passes 2047 and wraps: 2100 & 0x7FF is 52, so the index
        // is 52 + own while that stays below 2048.
        const uint32_t want = (earlier + own) & 0x7FF;
        ASSERT_EQ((c.ordered ? schedule_odma_csr_en_cache_ordered : schedule_odma_csr_en_cache)(l, c.channel), 0u);
        // For channel 1 the ordered key is 12 + 1 × 2 = 14, matching the row of the layer table.
        const uint32_t key = c.ordered ? 12 + c.channel * 2 : 11;
        EXPECT_EQ(SlotOps(l, O, 0).back(), (Op{key, Reg(0x0B, Odma(c.channel), 0, 1, want)}));
    }
}

// ---------------------------------------------------------------- messages
constexpr uint32_t kSend = 20, kRecv = 21;

// One message-builder row: the opcode and key expected in the word, the source and destination
// (type, cid), the list that receives it, and whether that list must already be active.
struct MsgCase : zvtest::NamedCase<MsgCase> {
    std::function<uint32_t(layer_node*, uint32_t m)> call;
    uint32_t opcode;
    uint32_t key;
    uint32_t src_type, src_cid, dst_type, dst_cid;
    uint32_t list_kind, list_index;
    bool append;
};

// Pairs are (type, cid) for source, destination and receiving list.
MsgCase M(const char* name, std::function<uint32_t(layer_node*, uint32_t)> f, uint32_t opcode, uint32_t key,
          std::pair<uint32_t, uint32_t> src, std::pair<uint32_t, uint32_t> dst, std::pair<uint32_t, uint32_t> list,
          bool append)
{
    MsgCase c;
    c.name = name;
    c.call = std::move(f);
    c.opcode = opcode;
    c.key = key;
    c.src_type = src.first;
    c.src_cid = src.second;
    c.dst_type = dst.first;
    c.dst_cid = dst.second;
    c.list_kind = list.first;
    c.list_index = list.second;
    c.append = append;
    return c;
}

// c = 3; (a, b) = DLC 5 or ODSP 6; t = 2 (ODSP) on core 3 for the oak pair.
const std::pair<uint32_t, uint32_t> kOdma0{0, 0}, kCore3{1, 3}, kOdsp3{2, 3}, kDlc5{1, 5}, kOdsp6{2, 6};

// In every row a send builder's list is its source engine and a receive builder's list is its
// destination engine. Type 0 is ODMA slot 0, 1 DLC and 2 ODSP.
std::vector<MsgCase> MsgRows()
{
    return {
        M(
            "send_no_shadow", [](layer_node* l, uint32_t m) { return schedule_send_no_shadow(l, 3, m); }, kSend, 6,
            kCore3, kOdma0, kCore3, true),
        M(
            "recv_no_shadow", [](layer_node* l, uint32_t m) { return schedule_recv_no_shadow(l, 3, m); }, kRecv, 6,
            kCore3, kOdma0, kOdma0, false),
        M(
            "send_cfg", [](layer_node* l, uint32_t m) { return schedule_send_cfg(l, 1, 5, m); }, kSend, 2, kOdma0,
            kDlc5, kOdma0, false),
        M(
            "recv_cfg", [](layer_node* l, uint32_t m) { return schedule_recv_cfg(l, 1, 5, m); }, kRecv, 2, kOdma0,
            kDlc5, kDlc5, true),
        M(
            "send_en", [](layer_node* l, uint32_t m) { return schedule_send_en(l, 2, 6, m); }, kSend, 9, kOdma0, kOdsp6,
            kOdma0, false),
        M(
            "recv_en", [](layer_node* l, uint32_t m) { return schedule_recv_en(l, 2, 6, m); }, kRecv, 9, kOdma0, kOdsp6,
            kOdsp6, true),
        M(
            "send_tieq", [](layer_node* l, uint32_t m) { return schedule_send_tieq(l, 3, m); }, kSend, 17, kCore3,
            kOdsp3, kCore3, true),
        M(
            "send_tieq_data", [](layer_node* l, uint32_t m) { return schedule_send_tieq_data(l, 3, m); }, kSend, 29,
            kCore3, kOdsp3, kCore3, true),
        M(
            "send_tieq_weight", [](layer_node* l, uint32_t m) { return schedule_send_tieq_weight(l, 3, m); }, kSend, 21,
            kCore3, kOdsp3, kCore3, true),
        M(
            "send_done", [](layer_node* l, uint32_t m) { return schedule_send_done(l, 1, 5, m); }, kSend, 44, kDlc5,
            kOdma0, kDlc5, true),
        M(
            "recv_done", [](layer_node* l, uint32_t m) { return schedule_recv_done(l, 1, 5, m); }, kRecv, 44, kDlc5,
            kOdma0, kOdma0, false),
        M(
            "recv_done_sync", [](layer_node* l, uint32_t m) { return schedule_recv_done_sync(l, 2, 6, m); }, kRecv, 7,
            kOdsp6, kOdma0, kOdma0, false),
        M(
            "recv_done_model", [](layer_node* l, uint32_t m) { return schedule_recv_done_model(l, 1, 5, m); }, kRecv, 0,
            kDlc5, kOdma0, kOdma0, false),
        M(
            "send_done_oak", [](layer_node* l, uint32_t m) { return schedule_send_done_oak(l, 2, 3, m); }, kSend, 44,
            kOdsp3, kCore3, kOdsp3, false),
        M(
            "recv_done_oak_sync", [](layer_node* l, uint32_t m) { return schedule_recv_done_oak_sync(l, 1, 3, m); },
            kRecv, 7, kOdsp3, kCore3, kCore3, false),
        M(
            "send_done_oak_multi",
            [](layer_node* l, uint32_t m) { return schedule_send_done_oak_multi(l, 1, 5, 2, 6, m); }, kSend, 44, kDlc5,
            kOdsp6, kDlc5, false),
        M(
            "recv_done_oak_multi",
            [](layer_node* l, uint32_t m) { return schedule_recv_done_oak_multi(l, 1, 5, 2, 6, m); }, kRecv, 44, kDlc5,
            kOdsp6, kOdsp6, false),
        M(
            "recv_done_oak_multi_sync",
            [](layer_node* l, uint32_t m) { return schedule_recv_done_oak_multi_sync(l, 2, 6, 1, 5, m); }, kRecv, 7,
            kOdsp6, kDlc5, kDlc5, false),
        M(
            "send_done_odma", [](layer_node* l, uint32_t m) { return schedule_send_done_odma(l, 1, 5, m); }, kSend, 44,
            kOdma0, kDlc5, kOdma0, false),
        M(
            "recv_done_odma", [](layer_node* l, uint32_t m) { return schedule_recv_done_odma(l, 1, 5, m); }, kRecv, 44,
            kOdma0, kDlc5, kDlc5, false),
        M(
            "recv_done_odma_sync", [](layer_node* l, uint32_t m) { return schedule_recv_done_odma_sync(l, 2, 6, m); },
            kRecv, 7, kOdma0, kOdsp6, kOdsp6, false)};
}

// Fixture for the table-driven message tests.
class MessageBuilders : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    // A layer with DLC and ODSP slots 0..7 active, so appending builders have their slot for cores
    // 3, 5 and 6.
    layer_node* Full()
    {
        auto l = model_.AddLayer();
        for (uint32_t c = 0; c < 8; ++c) {
            l.Dlc(c).Odsp(c);
        }
        return l;
    }
    TestModel model_;
};

// Ids 0, 0x1234 and 0xFFFF cover the whole 16-bit range. Each goes in once even though it is
// called twice, and the three words keep call order at one key.
TEST_F(MessageBuilders, PutTheirWordIntoTheirListOnceAndRefuseBadIds)
{
    for (const MsgCase& c : MsgRows()) {
        SCOPED_TRACE(c.name);
        layer_node* l = Full();
        for (uint32_t m : {0u, 0x1234u, 0xFFFFu}) {
            ASSERT_EQ(c.call(l, m), 0u) << m;
            ASSERT_EQ(c.call(l, m), 0u) << m;  // the second call adds nothing
        }
        const auto word = [&](uint32_t m) {
            return Msg(c.opcode, c.src_type, c.src_cid, c.dst_type, c.dst_cid, m);
        };
        const auto lists = Lists(l);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].first, std::make_pair(c.list_kind, c.list_index));
        EXPECT_EQ(lists[0].second, (Ops{{c.key, word(0)}, {c.key, word(0x1234)}, {c.key, word(0xFFFF)}}));
        EXPECT_TRUE(rt_test::TakeLogLines().empty());

        // 0x10000 is the first id past 16 bits. It is refused with RT_ERR_ASSERT and exactly one
        // log line.
        EXPECT_EQ(c.call(l, 0x10000), uint32_t{RT_ERR_ASSERT});
        EXPECT_EQ(rt_test::TakeLogLines(),
                  std::vector<std::string>{"6/4 schedule_" + c.name + ": msg id is exceeding maximum limits"});
        // A null layer is answered with kNoLayer before the id is checked, and logs nothing.
        EXPECT_EQ(c.call(nullptr, 0x10000), kNoLayer);
        EXPECT_TRUE(rt_test::TakeLogLines().empty());
        // Neither refusal changed the list: it still holds the three words.
        EXPECT_EQ(Lists(l).size(), 1u);
        EXPECT_EQ(Lists(l)[0].second.size(), 3u);
    }
}

// With no active slots, rows whose list must exist fail with RT_ERR_LIST_NODE. The others create
// their list and add the word.
TEST_F(MessageBuilders, AppendOnlyIntoAnActiveSlot)
{
    for (const MsgCase& c : MsgRows()) {
        SCOPED_TRACE(c.name);
        layer_node* l = model_.AddLayer();
        EXPECT_EQ(c.call(l, 7), c.append ? uint32_t{RT_ERR_LIST_NODE} : 0u);
        EXPECT_EQ(Lists(l).size(), c.append ? 0u : 1u);
    }
}

// Fixture for single message scenarios on a bare layer.
class Messages : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    TestModel model_;
};

// The DLC/ODSP pair of one core: the ODSP's done message and the DLC's
// synchronous receive carry the same word apart from the opcode byte.
TEST_F(Messages, OakSendAndItsPartnersReceiveDifferOnlyInTheOpcode)
{
    // Neither oak builder needs an active slot: the send lands in ODSP 3's list and the receive in
    // DLC 3's.
    layer_node* l = model_.AddLayer();
    ASSERT_EQ(schedule_send_done_oak(l, 2, 3, 0x42), 0u);
    ASSERT_EQ(schedule_recv_done_oak_sync(l, 1, 3, 0x42), 0u);
    const Ops send = SlotOps(l, P, 3), recv = SlotOps(l, D, 3);
    ASSERT_EQ(send.size(), 1u);
    ASSERT_EQ(recv.size(), 1u);
    EXPECT_EQ(send[0].word, 0x14000001'0C830042ull);  // src 2/3, dst 1/3
    // 20 ^ 21 is 1, so the words differ only in the lowest opcode bit, bit 56.
    EXPECT_EQ(send[0].word ^ recv[0].word, uint64_t{kSend ^ kRecv} << 56);
}

// The same id sent to DLC 2 and ODSP 2 gives two words differing in the destination type. Both go
// in, in call order at key 2.
TEST_F(Messages, OneIdToTwoEnginesGivesTwoWords)
{
    layer_node* l = model_.AddLayer();
    ASSERT_EQ(schedule_send_cfg(l, 1, 2, 9), 0u);
    ASSERT_EQ(schedule_send_cfg(l, 2, 2, 9), 0u);
    EXPECT_EQ(SlotOps(l, O, 0), (Ops{{2, Msg(kSend, 0, 0, 1, 2, 9)}, {2, Msg(kSend, 0, 0, 2, 2, 9)}}));
}

// The bad id 0x10000 would give RT_ERR_ASSERT with a log line. Getting kNoLayer with no line shows
// the type is checked first.
TEST_F(Messages, OakBuildersRefuseATypeOtherThanDlcOrOdspBeforeTheId)
{
    layer_node* l = model_.AddLayer();
    for (uint32_t t : {0u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(schedule_send_done_oak(l, t, 3, 0x10000), kNoLayer) << t;
        EXPECT_EQ(schedule_recv_done_oak_sync(l, t, 3, 0x10000), kNoLayer) << t;
    }
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    EXPECT_TRUE(Lists(l).empty());
}

// An engine the layer has no slot for (type 3 and up, a core or channel
// beyond the layer) is refused, also on the side that only names it.
TEST_F(Messages, AnEngineTheLayerDoesNotHaveIsRefused)
{
    // All eight DLC and ODSP slots are active, so core 8 is the first one past them.
    auto l = model_.AddLayer();
    for (uint32_t c = 0; c < 8; ++c) {
        l.Dlc(c).Odsp(c);
    }
    const std::vector<std::pair<std::string, std::function<uint32_t()>>> calls = {
        {"send_cfg type 3",
         [&] {
             return schedule_send_cfg(l, 3, 0, 1);
         }},
        {"send_cfg core 8",
         [&] {
             return schedule_send_cfg(l, 1, 8, 1);
         }},
        {"recv_done core 64",
         [&] {
             return schedule_recv_done(l, 2, 64, 1);
         }},
        {"send_done_odma type 4",
         [&] {
             return schedule_send_done_odma(l, 4, 1, 1);
         }},
        {"send_no_shadow core 8",
         [&] {
             return schedule_send_no_shadow(l, 8, 1);
         }},
        {"recv_no_shadow core 8",
         [&] {
             return schedule_recv_no_shadow(l, 8, 1);
         }},
        {"send_done_oak core 8",
         [&] {
             return schedule_send_done_oak(l, 1, 8, 1);
         }},
        {"send_done_oak_multi to type 5",
         [&] {
             return schedule_send_done_oak_multi(l, 1, 0, 5, 0, 1);
         }},
        {"recv_done_oak_multi from core 9",
         [&] {
             return schedule_recv_done_oak_multi(l, 2, 9, 1, 0, 1);
         }},
    };
    for (const auto& [what, call] : calls) {
        // Every case fails with the same RT_ERR_LIST_NODE, whether the bad engine is the list
        // owner or only named in the word.
        EXPECT_EQ(call(), uint32_t{RT_ERR_LIST_NODE}) << what;
    }
    EXPECT_TRUE(Lists(l).empty());
}

// Messages of type 0 belong to ODMA slot 0 and carry cid 0.
TEST_F(Messages, TypeZeroIsOdmaSlotZero)
{
    layer_node* l = model_.AddLayer();
    // Type 0 with cid 1 as source still gives source 0/0 in the word, and the word lands in ODMA
    // slot 0.
    ASSERT_EQ(schedule_recv_done_odma(l, 0, 1, 5), 0u);
    EXPECT_EQ(Lists(l).size(), 1u);
    EXPECT_EQ(SlotOps(l, O, 0), (Ops{{44, Msg(kRecv, 0, 0, 0, 0, 5)}}));
}

// ---------------------------------------------- firmware, locked, ODMA source
class OwnerBuilders : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    TestModel model_;
};

// The firmware layer is made for core 2, and its register addresses use DLC core 2's base.
TEST_F(OwnerBuilders, FirmwareStartOpsEndWithTheMstConfiguration)
{
    wdma_fw_layer* f = model_.FwLayer(2);
    ASSERT_EQ(schedule_wdma_fw_start_ops(f, 2, 0xFFFFFF), 0u);
    const uint32_t b = Dlc(2);
    // Five ops in key order. The op at key 4 has an all-zero word.
    const Ops start = {{3, En(b + 0x418, 0, 0)},
                       {4, 0},
                       {11, En(b + 0x418, 0, 1)},
                       {37, Poll(b + 0x41C, 0, 1)},
                       {40, En(b + 0x41C, 0, 1)}};
    Ops want = start;
    want.push_back({45, SetVal(b + 0x430, 0xFFFFFF)});
    EXPECT_EQ(sched_test::Ops(f->ops), want);
    // A configuration above 24 bits: the first five ops stay, no log line.
    wdma_fw_layer* g = model_.FwLayer(2);
    // 0x1000000 is the first value past 24 bits. The refusal code 500102 comes after the first
    // five ops went in, and they stay.
    EXPECT_EQ(schedule_wdma_fw_start_ops(g, 2, 0x1000000), 500102u);
    EXPECT_EQ(sched_test::Ops(g->ops), start);
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
}

// The value goes in as (value << 1) | 1, kept to 24 bits. 0x12 becomes 0x25, and 0xFFFFFF becomes
// 0x1FFFFFF, cut to 0xFFFFFF.
TEST_F(OwnerBuilders, FirmwareSet428ShiftsTheValueAndSetsBitZero)
{
    wdma_fw_layer* f = model_.FwLayer(5);
    ASSERT_EQ(schedule_wdma_fw_set_428(f, 5, 0x00FFFFFF), 0u);
    const uint32_t b = Dlc(5);
    EXPECT_EQ(sched_test::Ops(f->ops), (Ops{{46, En(b + 0x428, 0, 0)}, {46, SetVal(b + 0x428, 0xFFFFFF)}}));
    wdma_fw_layer* g = model_.FwLayer(5);
    ASSERT_EQ(schedule_wdma_fw_set_428(g, 5, 0x12), 0u);
    // Two ops at key 46 keep call order: bit 0 of 0x428 is cleared before the value is set.
    EXPECT_EQ(sched_test::Ops(g->ops).back(), (Op{46, SetVal(b + 0x428, 0x25)}));
}

// Same 0x418/0x41C sequence as the firmware start ops, plus an enable of 0x44C at key 11 and its
// disable at 42. Of the two key-11 enables, 0x44C comes first.
TEST_F(OwnerBuilders, LockedWeightOpsInKeyOrder)
{
    wdma_locked_weight* w = model_.LockedWeight(4, 17);
    ASSERT_EQ(schedule_wdma_locked_ops(w, 4), 0u);
    const uint32_t b = Dlc(4);
    EXPECT_EQ(sched_test::Ops(w->ops), (Ops{{3, En(b + 0x418, 0, 0)},
                                            {4, 0},
                                            {11, En(b + 0x44C, 0, 1)},
                                            {11, En(b + 0x418, 0, 1)},
                                            {37, Poll(b + 0x41C, 0, 1)},
                                            {40, En(b + 0x41C, 0, 1)},
                                            {42, En(b + 0x44C, 0, 0)}}));
}

// Start adds keys 4 and 11, and wait adds 37 and 41. The cache enable of channel 0 carries index
// 0.
TEST_F(OwnerBuilders, OdmaSourceStartAndWaitUseChannelZero)
{
    odma_src_node* s = model_.OdmaSrc();
    ASSERT_EQ(schedule_odma_src_start(model_, s), 0u);
    ASSERT_EQ(schedule_odma_src_wait(model_, s), 0u);
    const uint32_t b = Odma(0);
    EXPECT_EQ(sched_test::Ops(s->ops),
              (Ops{{4, 0}, {11, Reg(0x0B, b, 0, 1, 0)}, {37, Poll(b + 4, 6, 1)}, {41, Poll(b + 4, 0, 0)}}));
}

// Missing owners give their codes without a log line and add nothing.
TEST_F(OwnerBuilders, MissingOwnersAndEnginesAreRefused)
{
    // Valid owners exist so each case tests one missing argument or a core of 8, with everything
    // else present.
    odma_src_node* s = model_.OdmaSrc();
    wdma_fw_layer* f = model_.FwLayer(1);
    wdma_locked_weight* w = model_.LockedWeight(1, 3);
    // A core of 8 is refused with the owner's own code, not with RT_ERR_LIST_NODE.
    const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> got = {
        {"fw start no layer", {schedule_wdma_fw_start_ops(nullptr, 1, 0), kFwError}},
        {"fw set no layer", {schedule_wdma_fw_set_428(nullptr, 1, 0), kFwError}},
        {"locked no record", {schedule_wdma_locked_ops(nullptr, 1), 500099u}},
        {"src start no model", {schedule_odma_src_start(nullptr, s), 500082u}},
        {"src start no record", {schedule_odma_src_start(model_, nullptr), 500096u}},
        {"src wait no model", {schedule_odma_src_wait(nullptr, s), 500082u}},
        {"src wait no record", {schedule_odma_src_wait(model_, nullptr), 500096u}},
        {"fw start core 8", {schedule_wdma_fw_start_ops(f, 8, 0), kFwError}},
        {"fw set core 8", {schedule_wdma_fw_set_428(f, 8, 0), kFwError}},
        {"locked core 8", {schedule_wdma_locked_ops(w, 8), 500099u}},
    };
    for (const auto& [what, codes] : got) {
        EXPECT_EQ(codes.first, codes.second) << what;
    }
    EXPECT_TRUE(sched_test::Ops(s->ops).empty());
    EXPECT_TRUE(sched_test::Ops(f->ops).empty());
    EXPECT_TRUE(sched_test::Ops(w->ops).empty());
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    // A firmware layer whose record has no model node has no register base.
    f->owner = nullptr;
    // With owner cleared, the builder returns kFwError even for valid core 1.
    EXPECT_EQ(schedule_wdma_fw_start_ops(f, 1, 0), kFwError);
}

// The firmware layer's and locked weight's ops go in through the records'
// own operations: a failing insert stops the builder, earlier ops stay.
TEST_F(OwnerBuilders, AFailingInsertStopsTheBuilderAndKeepsTheOpsBeforeIt)
{
    // Static so the capture-less lambdas stored as the records' insert operations can reach it.
    static int left = 0;
    wdma_fw_layer* f = model_.FwLayer(2);
    // Counts down before each insert, so the call that brings left to 0 fails and the earlier ones
    // pass through to the real insert.
    f->fns.wdma_fw_layer_op_insert = [](wdma_fw_layer* fl, const layer_op* op) {
        return --left == 0 ? uint32_t{RT_ERR_NO_MEMORY} : wdma_fw_layer_op_insert(fl, op);
    };
    // The third insert fails, so the ops at keys 3 and 4 stay and the builder returns
    // RT_ERR_NO_MEMORY.
    left = 3;
    EXPECT_EQ(schedule_wdma_fw_start_ops(f, 2, 0), uint32_t{RT_ERR_NO_MEMORY});
    EXPECT_EQ(sched_test::Ops(f->ops), (Ops{{3, En(Dlc(2) + 0x418, 0, 0)}, {4, 0}}));
    wdma_locked_weight* w = model_.LockedWeight(2, 1);
    w->fns.wdma_locked_weight_op_insert = [](wdma_locked_weight* lw, const layer_op* op) {
        return --left == 0 ? uint32_t{RT_ERR_NO_MEMORY} : wdma_locked_weight_op_insert(lw, op);
    };
    // The first insert fails, so the locked-weight record keeps no op.
    left = 1;
    EXPECT_EQ(schedule_wdma_locked_ops(w, 2), uint32_t{RT_ERR_NO_MEMORY});
    EXPECT_TRUE(sched_test::Ops(w->ops).empty());
}

// ------------------------------------------------------- order across builders
class OpOrder : public BuilderTest, public testing::Test {
protected:
    void SetUp() override { Bind(); }
    TestModel model_;
};

// Ops of different builders interleave by key; equal keys keep the call order.
TEST_F(OpOrder, KeysOrderTheProgramAndEqualKeysKeepCallOrder)
{
    // Builders are called out of key order: 42, 11, 1, 11, 10.
    layer_node* l = model_.AddLayer().Dlc(0);
    ASSERT_EQ(schedule_dlc_dis_450_k42(l, 0), 0u);
    ASSERT_EQ(schedule_dlc_csr_load_en(l, 0), 0u);
    ASSERT_EQ(schedule_dlc_poll_228(l, 0), 0u);
    ASSERT_EQ(schedule_dlc_en_228(l, 0), 0u);
    ASSERT_EQ(schedule_dlc_pulse_42c_k10(l, 0), 0u);
    const uint32_t b = Dlc(0);
    // The list is sorted by key. Of the two key-11 enables, 0x10DC comes first because it was
    // built first.
    EXPECT_EQ(SlotOps(l, D, 0), (Ops{{1, Poll(b + 0x228, 0, 0)},
                                     {10, En(b + 0x42C, 0, 0)},
                                     {10, En(b + 0x42C, 0, 1)},
                                     {11, En(b + 0x10DC, 26, 1)},
                                     {11, En(b + 0x228, 0, 1)},
                                     {42, En(b + 0x450, 1, 0)}}));
}

// The poll/enable pair of 0x468 goes in only when its poll is not there yet.
TEST_F(OpOrder, PollEnablePairIsSkippedWhenItsPollIsPresent)
{
    // The k30 pair's poll is put in by hand, with the same key and word the builder would use.
    layer_node* l = model_.AddLayer().Dlc(1);
    const uint32_t b = Dlc(1);
    const layer_op poll{30, 0, Poll(b + 0x468, 0, 1)};
    ASSERT_EQ(layer_node_op_append(l, D, 1, &poll), 0u);
    // The builder sees its poll already present, so it adds neither the poll nor the enable.
    ASSERT_EQ(schedule_dlc_poll_en_468_k30(l, 1), 0u);
    EXPECT_EQ(SlotOps(l, D, 1), (Ops{{30, poll.word}}));
    // The k22 pair is another op: it goes in.
    ASSERT_EQ(schedule_dlc_poll_en_468_k22(l, 1), 0u);
    EXPECT_EQ(SlotOps(l, D, 1).size(), 3u);
}

// The layouts pinned as plain numbers.
TEST_F(OpOrder, WordsAsNumbers)
{
    // The layer has DLC 2 and ODSP 3 active for the two appending builders. The ODMA builders
    // insert into slot 0.
    layer_node* l = model_.AddLayer().Dlc(2).Odsp(3);
    EXPECT_EQ(schedule_addr_odma(l, 7, 1, 2, 0x100), 0u);
    EXPECT_EQ(schedule_dlc_en_228(l, 2), 0u);
    EXPECT_EQ(schedule_send_tieq(l, 2, 9), 0u);
    EXPECT_EQ(schedule_odsp_set_val_k43(l, 3, 0x123456), 0u);
    EXPECT_EQ(schedule_odma_csr_en_cache(l, 1), 0u);
    // Store 7 sits in bits 32..39 below type 1 and num 2. The cache enable for channel 1 has act 1
    // and index 0, because no ODMA map holds its enable.
    EXPECT_EQ(SlotOps(l, O, 0), (Ops{{5, 0x32010207'00000100ull}, {11, 0x0B000100'30010000ull}}));
    // The tieq message goes from DLC 2 to ODSP 2 with id 9 at key 17, and appends to DLC 2's list.
    EXPECT_EQ(SlotOps(l, D, 2), (Ops{{11, 0x0A000100'40200228ull}, {17, 0x14000002'08420009ull}}));
    // Value 0x123456 in bits 32..55. The address is (0x08BC0000 | 3 << 4) + 0x3C4 = 0x08BC03F4.
    EXPECT_EQ(SlotOps(l, P, 3), (Ops{{43, 0x28123456'08BC03F4ull}}));
}

// The builders add through the layer node's operations; a failing add (here
// the n-th, as memory running out) stops a multi-op builder with its code and
// leaves the ops added before it.
struct FailingAdds {
    // Shared countdown: the add that brings it to 0 returns RT_ERR_NO_MEMORY, and every other add
    // goes through to the real layer operation.
    static inline int left = 0;
    static uint32_t Insert(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op)
    {
        return --left == 0 ? uint32_t{RT_ERR_NO_MEMORY} : layer_node_op_insert(l, kind, index, op);
    }
    static uint32_t Append(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op)
    {
        return --left == 0 ? uint32_t{RT_ERR_NO_MEMORY} : layer_node_op_append(l, kind, index, op);
    }
};

// Each case fails the fail_at-th add and checks the builder returns RT_ERR_NO_MEMORY with only the
// ops before that add kept.
TEST_F(OpOrder, AFailingAddStopsTheBuilderAndKeepsTheOpsBeforeIt)
{
    struct Case {
        const char* name;
        std::function<uint32_t(layer_node*)> call;
        int fail_at;
        uint32_t kind, index;
        Ops kept;
    };
    // DLC core 3's register base, used by the expected kept ops.
    const uint32_t b = Dlc(kCore);
    // A fail_at of 1 fails the first add, so kept is empty. Larger values keep fail_at − 1 ops.
    const std::vector<Case> cases = {
        {"dlc_pulse_230_22c",
         [](layer_node* l) { return schedule_dlc_pulse_230_22c(l, kCore); },
         3,
         D,
         kCore,
         {{24, En(b + 0x230, 0, 1)}, {24, En(b + 0x22C, 0, 1)}}},
        {"dlc_poll_en_424",
         [](layer_node* l) { return schedule_dlc_poll_en_424(l, kCore); },
         2,
         D,
         kCore,
         {{1, Poll(b + 0x424, 0, 1)}}},
        // The pulse stops at its first failure and returns it.
        {"odma_pulse_100018",
         [](layer_node* l) { return schedule_odma_pulse_100018(l, 1); },
         2,
         O,
         1,
         {{50, En(0x100018, 8, 1)}}},
        {"odma_pulse_100018_first", [](layer_node* l) { return schedule_odma_pulse_100018(l, 1); }, 1, O, 1, {}},
        {"send_tieq", [](layer_node* l) { return schedule_send_tieq(l, kCore, 4); }, 1, D, kCore, {}},
        {"addr_odsp", [](layer_node* l) { return schedule_addr_odsp(l, kCore, 1, 2, 3, 4); }, 1, P, kCore, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer_node* l = model_.AddLayer().Dlc(kCore).Odsp(kCore);
        // Both operations are replaced, so the countdown applies whether a builder inserts or
        // appends.
        l->fns.layer_node_op_insert = FailingAdds::Insert;
        l->fns.layer_node_op_append = FailingAdds::Append;
        // Set per case, because the previous case left the counter at or below 0.
        FailingAdds::left = c.fail_at;
        EXPECT_EQ(c.call(l), uint32_t{RT_ERR_NO_MEMORY});
        EXPECT_EQ(SlotOps(l, c.kind, c.index), c.kept);
    }
}

}  // namespace
