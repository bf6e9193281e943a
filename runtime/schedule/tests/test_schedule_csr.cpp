// Register maps of consecutive layers on models built in the test: what is
// carried to the next user with its reset value, which repeated writes are
// dropped and which are kept, the read-throttling adjustments, the
// input-channel limits (warnings only) and the configuration, enable and
// wait ops of every layer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rt_test_log.h"
#include "sched_pass_model.h"
#include "schedule_passes.h"
#include "zv_test_case.h"

namespace {

using namespace sched_test;
using Regs = std::map<uint32_t, uint32_t>;
using Lines = std::vector<std::string>;

// SetUp binds the recording logger without checking the result and drains earlier lines, so each
// test sees only its own log output.
class SchedCsr : public testing::Test {
protected:
    void SetUp() override
    {
        rt_test::BindRecordingLogger();
        rt_test::TakeLogLines();
    }
};

// Regs is a std::map, so registers are written in ascending address order into map k, which
// defaults to 1.
void SetAll(layer_node* l, uint32_t kind, uint32_t index, const Regs& regs, uint32_t k = 1)
{
    for (const auto& r : regs) Set(l, kind, index, r.first, r.second, k);
}

// Map k of a slot as an ordered map (empty for no map).
Regs MapOf(layer_node* l, uint32_t kind, uint32_t index, uint32_t k = 1)
{
    // A missing map yields an empty result. hashmap_iterate advances cursor and hands back each
    // csr_entry until it returns false.
    Regs out;
    auto* map = static_cast<hashmap*>(layer_node_get_map(l, kind, index, k));
    uint32_t cursor = 0;
    void* item = nullptr;
    while (map != nullptr && hashmap_iterate(map, &cursor, &item)) {
        out[static_cast<csr_entry*>(item)->addr] = static_cast<csr_entry*>(item)->value;
    }
    return out;
}

// --------------------------------------------------------- carry-over
TEST_F(SchedCsr, DlcRegistersCarryTheirResetValues)
{
    // e is the previous user of DLC core 0 and l the next one in the same group. other, in group
    // 1, has no previous user.
    Model model;
    layer_node* e = model.Add();
    UseDlc(e, 0);
    SetAll(e, LAYER_KIND_DLC, 0,
           {{0x234, 1},
            {0x10D8, 3},
            {4324, 1},
            {0x1200, 1},
            {0x44, 9},
            // not carried
            {0x2C, 1},
            {0x30, 1},
            {0x34, 1},
            {0x38, 1},
            {0x3C, 1},
            {0x430, 1},
            {0x600, 20},
            {4612, 1}});
    SetAll(e, LAYER_KIND_DLC, 0, {{0x500, 1}, {0x450, 1}}, 2);
    SetAll(e, LAYER_KIND_DLC, 0, {{0x504, 1}, {0x508, 1}}, 3);
    layer_node* l = model.Add();
    UseDlc(l, 0);
    Set(l, LAYER_KIND_DLC, 0, 0x0, 6);
    Set(l, LAYER_KIND_DLC, 0, 0x500, 2, 3);
    Set(l, LAYER_KIND_DLC, 0, 0x508, 4, 2);
    layer_node* other = model.Add(1);  // another group: no previous user
    UseDlc(other, 0);
    ASSERT_EQ(model_schedule_unused_csr_clean(&model.m), 0u);
    // Carried registers get reset values in place of e's values: 0x234 becomes 7, 0x10D8 becomes
    // 0x11E00, 4324 becomes 0x2000040, 0x1200 becomes 0x80000 and 0x44 becomes 0. l's own 0x0 = 6
    // is untouched.
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0),
              (Regs{{0x0, 6}, {0x234, 7}, {0x10D8, 0x11E00}, {4324, 0x2000040}, {0x1200, 0x80000}, {0x44, 0}}));
    // Map 2 holds only l's own write, and e's 0x500 and 0x450 are not carried.
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0, 2), (Regs{{0x508, 4}}));
    // Map 3 gains 0x504 = 0. 0x508, which l writes in map 2, is not added here.
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0, 3), (Regs{{0x500, 2}, {0x504, 0}}));
    // Without a previous user only 0x0 = 0 is present.
    EXPECT_EQ(MapOf(other, LAYER_KIND_DLC, 0), (Regs{{0x0, 0}}));
}

// Transfer-queue weight registers are carried even when the previous user
// wrote no transfer-queue data register.
TEST_F(SchedCsr, DlcQueueWeightRegistersCarryWithoutQueueData)
{
    Model model;
    layer_node* e = model.Add();
    UseDlc(e, 0);
    SetAll(e, LAYER_KIND_DLC, 0, {{0x504, 1}, {0x508, 1}}, 3);
    layer_node* l = model.Add();
    UseDlc(l, 0);
    Set(l, LAYER_KIND_DLC, 0, 0x508, 4, 3);
    ASSERT_EQ(model_schedule_unused_csr_clean(&model.m), 0u);
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0, 2), Regs{});
    // Unlike the first test, l writes 0x508 in map 3 itself, and 0x504 is still carried in beside
    // it.
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0, 3), (Regs{{0x504, 0}, {0x508, 4}}));
}

// From the last layer back: each layer takes what its own previous user
// programmed, not what that one took over.
TEST_F(SchedCsr, CarryOverComesFromTheNearestUserOnly)
{
    Model model;
    layer_node* a = model.Add();
    UseDlc(a, 2);
    Set(a, LAYER_KIND_DLC, 2, 0x44, 1);
    layer_node* skip = model.Add();
    UseDlc(skip, 3);
    layer_node* b = model.Add();
    UseDlc(b, 2);
    Set(b, LAYER_KIND_DLC, 2, 0x48, 1);
    layer_node* c = model.Add();
    UseDlc(c, 2);
    ASSERT_EQ(model_schedule_unused_csr_clean(&model.m), 0u);
    // b gets a's 0x44 reset to 0. c gets b's 0x48 reset to 0 but not the 0x44 that b only took
    // over. skip, on core 3, is untouched.
    EXPECT_EQ(MapOf(b, LAYER_KIND_DLC, 2), (Regs{{0x0, 0}, {0x44, 0}, {0x48, 1}}));
    EXPECT_EQ(MapOf(c, LAYER_KIND_DLC, 2), (Regs{{0x0, 0}, {0x48, 0}}));
    EXPECT_EQ(MapOf(skip, LAYER_KIND_DLC, 3), (Regs{{0x0, 0}}));
}

TEST_F(SchedCsr, OdmaRegistersCarryTheirResetValues)
{
    Model model;
    layer_node* e = model.Add();
    UseOdma(e, 1);
    SetAll(e, LAYER_KIND_ODMA, 1, {{12, 5}, {16, 5}, {20, 3}, {196, 4}, {100, 7}, {0, 1}, {36, 1}, {40, 2}});
    SetAll(e, LAYER_KIND_ODMA, 1, {{260, 9}, {516, 2}, {8, 1}}, 4);
    layer_node* l = model.Add();
    UseOdma(l, 1);
    ASSERT_EQ(model_schedule_unused_csr_clean(&model.m), 0u);
    // e's map-4 registers 260 and 516 land in l's map 1 with value 1. 8 arrives as 0, 12, 16, 20
    // and 196 are reset to 1, and 100 to 0. Registers 0, 36 and 40 are not carried, and map 4
    // stays empty.
    EXPECT_EQ(MapOf(l, LAYER_KIND_ODMA, 1),
              (Regs{{8, 0}, {12, 1}, {16, 1}, {20, 1}, {100, 0}, {196, 1}, {260, 1}, {516, 1}}));
    EXPECT_TRUE(MapOf(l, LAYER_KIND_ODMA, 1, 4).empty());
}

// -------------------------------------------------------- duplicates
struct KeepRow : zvtest::NamedCase<KeepRow> {
    // addr is written with value 5 by both layers. src0, src1 and output go on the earlier layer's
    // slot, and kept is the expected outcome for the later write.
    uint32_t addr;
    uint32_t src0, src1, output;
    bool kept;
};

class DlcDuplicates : public SchedCsr, public testing::WithParamInterface<KeepRow> {};

TEST_P(DlcDuplicates, RepeatedWriteDroppedUnlessKept)
{
    const KeepRow& row = GetParam();
    Model model;
    layer_node* e = model.Add();
    dlc_slot* es = UseDlc(e, 1);
    es->info.src0_mask = row.src0;
    es->info.src1_mask = row.src1;
    es->info.output_flag = row.output;
    Set(e, LAYER_KIND_DLC, 1, row.addr, 5);
    layer_node* l = model.Add();
    UseDlc(l, 1);
    Set(l, LAYER_KIND_DLC, 1, row.addr, 5);
    ASSERT_EQ(model_schedule_duplicate_csr_remove(&model.m), 0u);
    // Get returns -1 for a missing register. The earlier layer's write always stays.
    EXPECT_EQ(Get(l, LAYER_KIND_DLC, 1, row.addr), row.kept ? 5 : -1);
    EXPECT_EQ(Get(e, LAYER_KIND_DLC, 1, row.addr), 5);
}

INSTANTIATE_TEST_SUITE_P(Addresses, DlcDuplicates,
                         testing::Values(KeepRow{{"plain"}, 0x44, 0, 0, 0, false},
                                         KeepRow{{"src0_base3_marked"}, 4128 + 12, 1u << 3, 0, 0, true},
                                         KeepRow{{"src0_base3_unmarked"}, 4128 + 12, 1u << 2, 0, 0, false},
                                         KeepRow{{"src1_base2_marked"}, 4228 + 8, 0, 1u << 2, 0, true},
                                         KeepRow{{"src1_base2_unmarked"}, 4228 + 8, 1u << 2, 0, 0, false},
                                         KeepRow{{"reg_4340_with_a_source"}, 4340, 0, 1, 0, true},
                                         KeepRow{{"reg_4340_without"}, 4340, 0, 0, 0, false},
                                         KeepRow{{"export_high_with_output"}, 6148, 0, 0, 1, true},
                                         KeepRow{{"export_low_with_output"}, 6152, 0, 0, 1, true},
                                         KeepRow{{"export_high_without"}, 6148, 0, 0, 0, false},
                                         KeepRow{{"read_engine_config"}, 0x10DC, 0, 0, 0, true},
                                         KeepRow{{"reg_228"}, 0x228, 0, 0, 0, true},
                                         KeepRow{{"mst_cfg"}, 0x430, 0, 0, 0, true},
                                         KeepRow{{"reg_450"}, 0x450, 0, 0, 0, true}),
                         zvtest::CaseName());

TEST_F(SchedCsr, DlcDuplicateNeedsTheSameValueAndGroup)
{
    Model model;
    layer_node* e = model.Add();
    UseDlc(e, 0);
    SetAll(e, LAYER_KIND_DLC, 0, {{0x44, 1}, {0x48, 2}});
    layer_node* l = model.Add();
    UseDlc(l, 0);
    SetAll(l, LAYER_KIND_DLC, 0, {{0x44, 1}, {0x48, 3}});
    layer_node* next_group = model.Add(1);
    UseDlc(next_group, 0);
    SetAll(next_group, LAYER_KIND_DLC, 0, {{0x44, 1}});
    ASSERT_EQ(model_schedule_duplicate_csr_remove(&model.m), 0u);
    EXPECT_EQ(MapOf(l, LAYER_KIND_DLC, 0), (Regs{{0x48, 3}}));  // 0x0 = 0 repeats too
    // A layer in another group is never compared with e, so both its writes stay.
    EXPECT_EQ(MapOf(next_group, LAYER_KIND_DLC, 0), (Regs{{0x0, 0}, {0x44, 1}}));
}

// ODMA_ODMA_SRC_BASE03 twice with the same value: kept when bit 3 of the
// earlier layer's source mask is set, dropped when it is clear.
TEST_F(SchedCsr, OdmaDuplicates)
{
    struct Row {
        const char* name;
        uint32_t src, dst, idma;
        Regs expect;
    };
    // Register 0 is kept in every row. Source bit 3 keeps 44 and 76, and destination mask 1 keeps
    // 28. With idma set nothing is dropped, and the map also holds 8 = 0.
    const Row rows[] = {
        {"mask_clear", 0, 0, 0, {{0, 1}}},
        {"src_bit3", 1u << 3, 0, 0, {{0, 1}, {44, 2}, {76, 5}}},
        {"dst_mask", 0, 1, 0, {{0, 1}, {28, 3}}},
        {"default_mode_skips", 0, 0, 1, {{0, 1}, {8, 0}, {28, 3}, {44, 2}, {76, 5}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        model.m.idma = r.idma;
        const Regs regs = {{0, 1}, {28, 3}, {44, 2}, {76, 5}};
        layer_node* e = model.Add();
        odma_slot* es = UseOdma(e, 0);
        es->words[ODMA_WORD_SRC_MASK] = r.src;
        es->words[ODMA_WORD_DST_MASK] = r.dst;
        SetAll(e, LAYER_KIND_ODMA, 0, regs);
        layer_node* l = model.Add();
        UseOdma(l, 0);
        SetAll(l, LAYER_KIND_ODMA, 0, regs);
        ASSERT_EQ(model_schedule_duplicate_csr_remove(&model.m), 0u);
        EXPECT_EQ(MapOf(l, LAYER_KIND_ODMA, 0), r.expect);
    }
}

// With a non-empty second map the earlier layer's value must agree in both.
TEST_F(SchedCsr, OdmaDuplicatesThroughTheSecondMap)
{
    // With 5 in e's map 1 both of l's copies are dropped. With 6 both stay, so map 1 also decides
    // the map-4 copy.
    for (uint32_t map1_value : {5u, 6u}) {
        SCOPED_TRACE(map1_value);
        Model model;
        layer_node* e = model.Add();
        UseOdma(e, 0);
        Set(e, LAYER_KIND_ODMA, 0, 76, map1_value);
        Set(e, LAYER_KIND_ODMA, 0, 76, 5, 4);
        layer_node* l = model.Add();
        UseOdma(l, 0);
        Set(l, LAYER_KIND_ODMA, 0, 76, 5);
        Set(l, LAYER_KIND_ODMA, 0, 76, 5, 4);
        ASSERT_EQ(model_schedule_duplicate_csr_remove(&model.m), 0u);
        const int64_t expect = map1_value == 5 ? -1 : 5;
        EXPECT_EQ(Get(l, LAYER_KIND_ODMA, 0, 76), expect);
        EXPECT_EQ(Get(l, LAYER_KIND_ODMA, 0, 76, 4), expect);
    }
}

TEST_F(SchedCsr, LockedWeightAndOdmaSourceDuplicates)
{
    Model model;
    model.Add();
    wdma_fw_core* core = wdma_fw_core_get(&model.m, 2, 0, 0x1000, 0);
    ASSERT_NE(core, nullptr);
    // Three locked weights on one core are compared in creation order.
    wdma_locked_weight* w[3] = {wdma_locked_weight_new(core, 0), wdma_locked_weight_new(core, 1),
                                wdma_locked_weight_new(core, 2)};
    const csr_entry same[] = {{0x418, 1}, {0x22C, 1}, {0x500, 7}, {0x600, 3}};
    for (wdma_locked_weight* x : w) {
        ASSERT_NE(x, nullptr);
        for (const csr_entry& e : same) ASSERT_EQ(wdma_locked_weight_csr_set(x, &e), 0u);
    }
    const csr_entry changed{0x500, 8};
    // 0x500 now reads 7, 8, 7 across the three weights, so it changes at every step.
    ASSERT_EQ(wdma_locked_weight_csr_set(w[1], &changed), 0u);
    odma_src_node* s[2] = {odma_src_node_new(&model.m), odma_src_node_new(&model.m)};
    const csr_entry src[] = {{0, 1}, {0x40, 3}};
    for (odma_src_node* x : s) {
        ASSERT_NE(x, nullptr);
        for (const csr_entry& e : src) ASSERT_EQ(odma_src_csr_set(x, &e), 0u);
    }
    ASSERT_EQ(model_schedule_duplicate_csr_remove(&model.m), 0u);
    auto has = [](wdma_locked_weight* x, uint32_t addr) {
        csr_entry e{addr, 0};
        return wdma_locked_weight_csr_get(x, &e) == 0;
    };
    EXPECT_TRUE(has(w[0], 0x500));
    EXPECT_TRUE(has(w[1], 0x500));  // 8 after 7
    EXPECT_TRUE(has(w[2], 0x500));  // 7 after 8
    // 0x418 and 0x22C stay on every weight even though their values never change.
    for (wdma_locked_weight* x : w) {
        EXPECT_TRUE(has(x, 0x418));
        EXPECT_TRUE(has(x, 0x22C));
    }
    // 0x600 is unchanged, so only the first weight keeps it.
    EXPECT_TRUE(has(w[0], 0x600));
    EXPECT_FALSE(has(w[1], 0x600));
    EXPECT_FALSE(has(w[2], 0x600));
    csr_entry e{0x40, 0};
    EXPECT_EQ(odma_src_csr_get(s[0], &e), 0u);
    // The second source node loses its repeated 0x40 but keeps register 0.
    EXPECT_NE(odma_src_csr_get(s[1], &e), 0u);
    e = {0, 0};
    EXPECT_EQ(odma_src_csr_get(s[1], &e), 0u);
}

// ------------------------------------------------------------ constraints
struct LimitRow : zvtest::NamedCase<LimitRow> {
    // mode goes into wdbuf_partition_data_wg, odma is a bitmask of ODMA channels in use (bit 0 for
    // channel 0), flag goes into channel_limit, and the limits are for precision 1 and precision
    // 0.
    uint32_t mode;
    uint32_t odma;
    uint32_t flag;
    uint32_t limit_8bit, limit_fp16;
};

class ChannelLimit : public SchedCsr, public testing::WithParamInterface<LimitRow> {};

// One over the limit is reported (warning only), the limit itself is not.
TEST_P(ChannelLimit, ReportsOnlyAboveTheLimit)
{
    const LimitRow& row = GetParam();
    for (uint8_t precision : {uint8_t{1}, uint8_t{0}}) {
        // Precision 1 takes the 8-bit limit and precision 0 the fp16 one.
        const uint32_t limit = precision == 1 ? row.limit_8bit : row.limit_fp16;
        for (uint32_t channels : {limit, limit + 1}) {
            SCOPED_TRACE(std::to_string(precision) + "/" + std::to_string(channels));
            Model model;
            layer_node* l = model.Add();
            for (uint32_t c = 0; c < 2; ++c) {
                if ((row.odma & (1u << c)) != 0) UseOdma(l, c);
            }
            l->wdbuf_partition_data_wg = row.mode;
            l->channel_limit = row.flag;
            dlc_slot* s = UseDlc(l, 1);
            s->info.precision = precision;
            s->info.input_channels = channels;
            rt_test::TakeLogLines();
            ASSERT_EQ(model_schedule_constraint_check(&model.m), 0u);
            const Lines warned = rt_test::LinesWith(rt_test::TakeLogLines(), "exceed constraint");
            if (channels > limit) {
                ASSERT_EQ(warned.size(), 1u);
                // The warning is logged at level 3 and names the layer, the channel count and the
                // limit.
                EXPECT_NE(warned[0].find("/3 model_schedule_constraint_check: layer 0's input channel number " +
                                         std::to_string(channels) + " exceed constraint " + std::to_string(limit)),
                          std::string::npos)
                    << warned[0];
            } else {
                EXPECT_TRUE(warned.empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelLimit,
    testing::Values(LimitRow{{"m8_both_noflag"}, 8, 3, 0, 4096, 2048}, LimitRow{{"m8_both_flag"}, 8, 3, 1, 8192, 4096},
                    LimitRow{{"m8_one_flag"}, 8, 1, 1, 16384, 8192}, LimitRow{{"m8_one_noflag"}, 8, 2, 0, 8192, 4096},
                    LimitRow{{"m4_both_flag"}, 4, 3, 1, 4096, 2048}, LimitRow{{"m4_both_noflag"}, 4, 3, 0, 2048, 1024},
                    LimitRow{{"m4_one_noflag"}, 4, 1, 0, 4096, 2048}, LimitRow{{"m4_one_flag"}, 4, 2, 1, 8192, 4096}),
    zvtest::CaseName());

TEST_F(SchedCsr, ChannelLimitIsCheckedOnlyWhereItApplies)
{
    struct Row {
        const char* name;
        uint32_t mode, odma, type;
    };
    // Mode 2, mode 4 with no ODMA channel, and throttle case 26 each skip the check, even at
    // 100000 8-bit channels.
    const Row rows[] = {{"other_mode", 2, 3, 0}, {"no_odma", 4, 0, 0}, {"operation_above_25", 4, 3, 26}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        layer_node* l = model.Add();
        for (uint32_t c = 0; c < 2; ++c) {
            if ((r.odma & (1u << c)) != 0) UseOdma(l, c);
        }
        l->wdbuf_partition_data_wg = r.mode;
        dlc_slot* s = UseDlc(l, 0);
        s->info.throttle_case = r.type;
        s->info.input_channels = 100000;
        s->info.precision = 1;
        ASSERT_EQ(model_schedule_constraint_check(&model.m), 0u);
        EXPECT_TRUE(rt_test::LinesWith(rt_test::TakeLogLines(), "exceed constraint").empty());
    }
}

// The schedule goes on after a channel-limit warning: 2049 fp16 channels in
// mode 4 on both channels without the flag are reported against 1024.
TEST_F(SchedCsr, ChannelLimitWarningDoesNotFail)
{
    Model model;
    layer_node* l = model.Add();
    UseOdma(l, 0);
    UseOdma(l, 1);
    l->wdbuf_partition_data_wg = 4;
    dlc_slot* s = UseDlc(l, 0);
    s->info.precision = 0;
    s->info.input_channels = 2049;
    // The throttle pass runs the constraint check itself and still returns 0 after logging the
    // warning.
    EXPECT_EQ(model_schedule_constraint_output_throttle_num(&model.m), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "input channel number 2049 exceed constraint 1024").size(),
              1u);
}

TEST_F(SchedCsr, Fp16OnATinyCoreFails)
{
    Model model;
    layer_node* l = model.Add();
    l->pipeline = 12;
    UseDlc(l, 3)->info.input_channels = 8;  // a large core may run fp16
    dlc_slot* s = UseDlc(l, 4);
    s->info.input_channels = 8;
    s->info.precision = 0;
    // A tiny core running fp16 fails the throttle pass with 500095, logging one level-4 line and
    // one error line.
    EXPECT_EQ(model_schedule_constraint_output_throttle_num(&model.m), 500095u);
    const Lines logs = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(logs,
                                 "6/4 model_schedule_constraint_check: pipeline 12 layer 0's tiny core 4 ce "
                                 "precision is fp16")
                  .size(),
              1u);
    EXPECT_EQ(
        rt_test::LinesWith(logs, "model_schedule_constraint_output_throttle_num: ret:500095, Schedule error").size(),
        1u);
    s->info.input_channels = 0;  // no input: not checked
    // Zero input channels skip the tiny-core check, so the check passes.
    EXPECT_EQ(model_schedule_constraint_check(&model.m), 0u);
    EXPECT_EQ(model_schedule_constraint_check(nullptr), 500081u);
    EXPECT_EQ(model_schedule_constraint_output_throttle_num(nullptr), 500081u);
}

TEST_F(SchedCsr, ThrottleRegisters)
{
    struct Row {
        const char* name;
        uint32_t type, throttle;
        bool has_4340;
        int64_t expect_4340, expect_810;
    };
    // Type 5 copies 0x55 from bit 21 of 4324 into 4340's low byte, giving 0xFFFFFF55. Types 11 and
    // 26 leave 4340 alone, and 4340 is never created. With throttle 1, 0x810 becomes 100 + 3 +
    // 0x1000 = 4199, taking 3 from bit 8 of 4336; type 12 adds 12 instead, giving 4208.
    const Row rows[] = {
        {"rate_copied", 5, 0, true, 0xFFFFFF55, 100},
        {"type_11_keeps_rate", 11, 0, true, 0xFFFFFF00, 100},
        {"type_26_keeps_rate", 26, 0, true, 0xFFFFFF00, 100},
        {"no_4340_entry", 5, 0, false, -1, 100},
        {"throttle_step", 5, 1, true, 0xFFFFFF55, 100 + 3 + 0x1000},
        {"throttle_step_fc", 12, 1, true, 0xFFFFFF55, 100 + 12 + 0x1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Model model;
        layer_node* l = model.Add();
        dlc_slot* s = UseDlc(l, 2);
        s->info.throttle_case = r.type;
        s->info.throttle = r.throttle;
        SetAll(l, LAYER_KIND_DLC, 2, {{0x0, 1u << 9}, {4324, 0x55u << 21}, {4336, 3u << 8}, {0x810, 100}});
        if (r.has_4340) Set(l, LAYER_KIND_DLC, 2, 4340, 0xFFFFFF00);
        ASSERT_EQ(model_schedule_constraint_output_throttle_num(&model.m), 0u);
        EXPECT_EQ(Get(l, LAYER_KIND_DLC, 2, 4340), r.expect_4340);
        EXPECT_EQ(Get(l, LAYER_KIND_DLC, 2, 0x810), r.expect_810);
    }
}

// ---------------------------------------------------------------- cfg/en
TEST_F(SchedCsr, ConfigurationRangesFollowTheMapSizes)
{
    struct Row {
        uint32_t a, b, c;
        Lines ops;
    };
    // Ranges are laid out map 1, then map 2, then map 3. In the third row map 1 takes 0-1, map 2
    // starts at 2 for 5, and map 3 starts at 7 for 4, while the ops come out in key order 4, 19,
    // 27.
    const Row rows[] = {{3, 0, 0, {"4 range 0+3"}},
                        {0, 5, 0, {"27 range 0+5"}},
                        {2, 5, 4, {"4 range 0+2", "19 range 7+4", "27 range 2+5"}}};
    for (const Row& r : rows) {
        Model model;
        layer_node* l = model.Add();
        // Map 1's first register is 0x0 and map 2's is 1104; the rest are spaced 4 apart.
        for (uint32_t i = 0; i < r.a; ++i) Set(l, LAYER_KIND_DLC, 5, i == 0 ? 0x0 : 0x100 + 4 * i, 1);
        for (uint32_t i = 0; i < r.b; ++i) Set(l, LAYER_KIND_DLC, 5, i == 0 ? 1104 : 0x200 + 4 * i, 1, 2);
        for (uint32_t i = 0; i < r.c; ++i) Set(l, LAYER_KIND_DLC, 5, 0x300 + 4 * i, 1, 3);
        // model_layer_update derives dlc_mask from the filled maps, so only bit 5 is set.
        model_layer_update(l);
        ASSERT_EQ(l->dlc_mask, 1u << 5);
        ASSERT_EQ(model_schedule_cfg_en(&model.m), 0u);
        EXPECT_EQ(OpTexts(l, LAYER_KIND_DLC, 5), r.ops);
    }
}

// ODMA masks 1, 3, 1: plain enables and waits, then the ordered ones
// (3 > 1), then plain ones again (1 is not above 3).
TEST_F(SchedCsr, OdmaEnablesOrderedWhenTheMaskGrows)
{
    Model model;
    layer_node* l[3] = {model.Add(), model.Add(), model.Add()};
    UseOdma(l[0], 0);
    UseOdma(l[1], 0);
    UseOdma(l[1], 1);
    UseOdma(l[2], 0);
    UseDlc(l[2], 1, kExport);
    UseOdsp(l[2], 6);
    ASSERT_EQ(model_schedule_cfg_en(&model.m), 0u);
    // The ops of ODMA slot 0 are kept as an rt_list in map 0. A missing list yields no keys.
    auto keys = [](layer_node* x) {
        std::vector<uint32_t> out;
        auto* list = static_cast<rt_list*>(layer_node_get_map(x, LAYER_KIND_ODMA, 0, 0));
        for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
            out.push_back(static_cast<layer_op*>(n->item)->key);
        }
        return out;
    };
    EXPECT_EQ(keys(l[0]), (std::vector<uint32_t>{4, 11, 37}));
    EXPECT_EQ(keys(l[1]), (std::vector<uint32_t>{4, 12, 13, 14, 15}));
    EXPECT_EQ(keys(l[2]), (std::vector<uint32_t>{4, 11, 37}));
    // The exporting DLC core gets its range and an enable writing bit 0 of 0x228 to 1. The ODSP
    // slot gets only an enable.
    EXPECT_EQ(OpTexts(l[2], LAYER_KIND_DLC, 1), (Lines{"4 range 0+2", "11 en 0x228.0=1"}));
    EXPECT_EQ(OpTexts(l[2], LAYER_KIND_ODSP, 6), (Lines{"11 en 0x0.0=0"}));
}

TEST_F(SchedCsr, MissingLayerList)
{
    // A zero-initialised model_node has no layer list. Three passes return 500082 and the
    // constraint check returns 500081.
    model_node m{};
    EXPECT_EQ(model_schedule_unused_csr_clean(&m), 500082u);
    EXPECT_EQ(model_schedule_duplicate_csr_remove(&m), 500082u);
    EXPECT_EQ(model_schedule_cfg_en(&m), 500082u);
    EXPECT_EQ(model_schedule_constraint_check(&m), 500081u);
    const Lines logs = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(logs, "model_schedule_cfg_en: ret:500082, Failed to create model node").size(), 1u);
    EXPECT_EQ(rt_test::LinesWith(logs, "model_schedule_constraint_check: ret:500081, Failed to create model").size(),
              1u);
}

}  // namespace
