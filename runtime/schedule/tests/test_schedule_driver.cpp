// The scheduling driver and the group generation on models built in the
// test: groups as maximal runs of one side with their hand-over checks, the
// steps in order with their conditions, a failing step's log lines and code,
// and null and empty models. The other units' passes are the weak stand-ins
// of schedule_pass_standins.cpp where their units are not linked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rt_test_log.h"
#include "sched_pass_model.h"
#include "schedule_pass_standins.h"
#include "schedule_passes.h"
#include "schedule_shared.h"
#include "zv_test_case.h"

namespace {

using namespace sched_test;
using Lines = std::vector<std::string>;

class SchedDriver : public testing::Test {
protected:
    void SetUp() override
    {
        rt_test::BindRecordingLogger();
        rt_test::TakeLogLines();
        standin::calls().clear();
        standin::failure() = {};
    }
};

// Layers by letter: D a DLC layer whose export has a ping-pong address, d one
// whose export has none, O an ODSP layer whose output has one, o one without,
// B both sides at once, A ODMA only, E no engine, T a DLC layer with a
// transfer-queue mark.
void AddLayers(Model& model, const std::string& spec)
{
    for (char c : spec) {
        layer_node* l = model.Add(99);
        switch (c) {
            case 'D':
            case 'd':
            case 'T': {
                dlc_slot* s = UseDlc(l, 0, kExport);
                s->addrs[DLC_ADDR_EXPORT].addr2 = c == 'd' ? 0 : 0x1000;
                s->info.transfer_mask = c == 'T' ? 4 : 0;
                break;
            }
            case 'O':
            case 'o':
                OdspDesc(UseOdsp(l, 1, 2, 1), 2)->addr2 = c == 'o' ? 0 : 0x2000;
                break;
            case 'B':
                UseDlc(l, 0);
                UseOdsp(l, 1);
                break;
            case 'A':
                UseOdma(l, 0);
                break;
            default:
                break;
        }
    }
}

std::vector<uint32_t> Groups(const Model& model)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; model.At(i) != nullptr; ++i) out.push_back(model.At(i)->group);
    return out;
}

struct GroupRow : zvtest::NamedCase<GroupRow> {
    uint32_t pingpong;
    std::string layers;
    uint32_t rc;
    std::vector<uint32_t> groups;
    uint32_t model_group;
};

class GroupGen : public SchedDriver, public testing::WithParamInterface<GroupRow> {};

TEST_P(GroupGen, GroupsAndModelGroup)
{
    const GroupRow& row = GetParam();
    Model model;
    model.t.info()->pingpong_index = row.pingpong;
    AddLayers(model, row.layers);
    EXPECT_EQ(model_schedule_group_gen(&model.m), row.rc);
    EXPECT_EQ(Groups(model), row.groups);
    EXPECT_EQ(model.m.model_group, row.model_group);
    const Lines failed = rt_test::LinesWith(rt_test::TakeLogLines(),
                                            "model_schedule_group_gen: ret:500100, Schedule "
                                            "group dlc and odsp pipeline config error");
    EXPECT_EQ(failed.size(), row.rc != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GroupGen,
                         testing::Values(GroupRow{{"no_pingpong"}, 0, "DOD", 0, {99, 99, 99}, 0},
                                         GroupRow{{"dlc_odsp_dlc"}, 1, "DOD", 0, {0, 1, 2}, 3},
                                         GroupRow{{"dlc_only"}, 1, "DDA", 0, {0, 0, 0}, 1},
                                         GroupRow{{"both_sides"}, 1, "DBD", 500100, {0, 99, 99}, 0},
                                         GroupRow{{"empty_after_dlc"}, 1, "DED", 0, {0, 0, 0}, 1},
                                         GroupRow{{"empty_after_odsp"}, 1, "OE", 0, {0, 1}, 2},
                                         GroupRow{{"empty_list"}, 1, "", 0, {}, 1},
                                         GroupRow{{"odsp_output_unplaced"}, 1, "oD", 500100, {0, 99}, 0},
                                         GroupRow{{"dlc_export_unplaced"}, 1, "dO", 500100, {0, 99}, 0},
                                         GroupRow{{"odma_only_hands_over"}, 1, "AO", 0, {0, 1}, 2},
                                         GroupRow{{"transfer_queue_mark"}, 1, "DT", 500100, {0, 99}, 0}),
                         zvtest::CaseName());

TEST_F(SchedDriver, GroupGenNeedsTheModelRecord)
{
    Model model;
    model.m.node = nullptr;
    EXPECT_EQ(model_schedule_group_gen(&model.m), 500082u);
    model.m.node = model.t.info();
    EXPECT_EQ(model_schedule_group_gen(nullptr), 500082u);
}

TEST_F(SchedDriver, NullModelAnswers500082)
{
    EXPECT_EQ(model_schedule_opcode(nullptr), 500082u);
    model_node bare{};
    EXPECT_EQ(model_schedule_opcode(&bare), 500082u);
    EXPECT_EQ(
        rt_test::LinesWith(rt_test::TakeLogLines(), "4 model_schedule_opcode: ret:500082, Failed to create model node")
            .size(),
        2u);
    EXPECT_TRUE(standin::calls().empty());
}

const Lines kOtherPasses = {"model_schedule_odma_load_weight_in_sram",
                            "model_schedule_odsp_duplicate_layer_remove",
                            "model_schedule_partition",
                            "model_schedule_dependence(odma)",
                            "model_schedule_virtual_layer_insertion",
                            "model_schedule_dependence",
                            "model_schedule_odma_src_mask",
                            "model_schedule_odma_cfg_rewrite",
                            "model_schedule_odma_pingpong",
                            "model_schedule_odma_reset",
                            "model_schedule_odma_csr_zero_fill",
                            "model_schedule_cdma_prefetch",
                            "model_schedule_cdma_csr_load",
                            "model_schedule_cdma_pingpong",
                            "model_schedule_locked_weight",
                            "model_schedule_wdma_fw",
                            "model_schedule_insert_wdma_fw_layer",
                            "model_schedule_group_addr",
                            "model_schedule_input_ouput_addr",
                            "model_schedule_input_in_sram"};

Lines Without(Lines l, const std::string& name)
{
    l.erase(std::remove(l.begin(), l.end(), name), l.end());
    return l;
}

// The steps in order; group addresses only with groups, input/output
// addresses only with inputs and outputs.
TEST_F(SchedDriver, StepsInOrderWithTheirConditions)
{
    struct Row {
        const char* name;
        uint32_t pingpong, inouts;
        Lines calls;
    };
    const Row rows[] = {
        {"groups_and_inouts", 1, 2, kOtherPasses},
        {"no_groups", 0, 2, Without(kOtherPasses, "model_schedule_group_addr")},
        {"no_inouts", 1, 0, Without(kOtherPasses, "model_schedule_input_ouput_addr")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        standin::calls().clear();
        Model model;
        model.t.info()->pingpong_index = r.pingpong;
        model.t.info()->inout_index = r.inouts;
        AddLayers(model, "D");
        UseOdma(model.At(0), 0);
        ASSERT_EQ(model_schedule_opcode(&model.m), 0u);
        EXPECT_EQ(standin::calls(), r.calls);
        // The unit's own steps ran: the model done layer with its syncs, the
        // configuration of the working layer.
        ASSERT_EQ(model.t.LayerCount(), 2u);
        EXPECT_EQ(model.At(1)->group_flag, uint32_t{LAYER_GROUP_MODEL_DONE});
        EXPECT_EQ(model.m.model_group, r.pingpong);
        const Lines ops = OpTexts(model.At(0), LAYER_KIND_ODMA, 0);
        EXPECT_NE(std::find(ops.begin(), ops.end(), "4 cfg"), ops.end());
    }
}

// A failing step stops the driver: its own line, then the driver's, and its
// code; nothing after it runs and nothing before it is undone.
TEST_F(SchedDriver, FailingStepStopsTheDriver)
{
    Model model;
    model.t.info()->pingpong_index = 1;
    AddLayers(model, "D");
    standin::failure() = {"model_schedule_cdma_prefetch", 500097};
    EXPECT_EQ(model_schedule_opcode(&model.m), 500097u);
    ASSERT_FALSE(standin::calls().empty());
    EXPECT_EQ(standin::calls().back(), "model_schedule_cdma_prefetch");
    EXPECT_EQ(model.t.LayerCount(), 1u);  // no done layer
    EXPECT_EQ(model.m.model_group, 1u);   // group generation stays
    EXPECT_EQ(
        rt_test::LinesWith(rt_test::TakeLogLines(), "model_schedule_opcode: ret:500097, Schedule ctrans SRC error")
            .size(),
        1u);
}

TEST_F(SchedDriver, OwnStepFailureLogsTwice)
{
    Model model;
    model.m.model_batch = model.m.cluster_batch = 2;
    model.t.info()->pingpong_index = 1;
    AddLayers(model, "DB");
    EXPECT_EQ(model_schedule_opcode(&model.m), 500100u);
    const Lines logs = rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500100");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].find("model_schedule_group_gen: "), std::string::npos);
    EXPECT_NE(logs[1].find("model_schedule_opcode: "), std::string::npos);
    EXPECT_EQ(model.t.LayerCount(), 2u);  // the batch copy did not run
    EXPECT_EQ(standin::calls(), Lines{"model_schedule_odma_load_weight_in_sram"});
}

// An empty layer list runs every step up to the done layers, which find no
// working layer.
TEST_F(SchedDriver, EmptyModel)
{
    Model model;
    model.t.info()->pingpong_index = 1;
    EXPECT_EQ(model_schedule_opcode(&model.m), 500095u);
    EXPECT_EQ(model.m.model_group, 1u);
    EXPECT_EQ(standin::calls(), Without(kOtherPasses, "model_schedule_input_ouput_addr"));
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "model_schedule_opcode: ret:500095, Schedule error").size(),
              1u);
}

}  // namespace
