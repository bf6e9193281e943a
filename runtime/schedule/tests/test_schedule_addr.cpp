// Group and input/output addresses (tables, ops, slot masks) and the SSRAM
// input head: op words built field by field, table entries read back, the
// sections a multi-destination channel skips, the walks a core's register
// stops, cluster batches, replaced tables and counts from the model that
// must not reach past their tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rt_error.h"
#include "rt_test_log.h"
#include "schedule_passes.h"
#include "schedule_test_model.h"
#include "schedule_test_record.h"

namespace {

using sched_test::Desc;
using sched_test::Op;
using sched_test::SlotOps;
using sched_test::TestModel;

constexpr uint32_t kKeyHigh = 0xA001;
// ODMA registers.
constexpr uint32_t kOdmaEn = 0x0, kSrcMsk = 0x8, kBranchNum = 0xC, kBranchBase = 0x80;
constexpr uint32_t kMultiDst = 1u << 15;
// DLC registers.
constexpr uint32_t kMode = 0x0, kSrcConfig = 0x10D8, kExport = 0x1800;

// Packs an op word: opcode in bits 56-63, type in 48-55, num in 40-47, store id from bit 32 and
// offset in the low 32 bits. Example: Word(51, 5, 33, 0, 0x320) = 0x3321'0005'0000'0320.
constexpr uint64_t Word(uint32_t opcode, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset)
{
    return uint64_t{opcode} << 56 | uint64_t{type} << 48 | uint64_t{num} << 40 | uint64_t{store_id} << 32 | offset;
}
// kAddrPropo ops come from model_schedule_group_addr and kAddr ops from
// model_schedule_input_ouput_addr, as the expectations below show.
constexpr uint32_t kAddr = 50, kAddrPropo = 51;

// A placed descriptor: compiled and assigned addresses, offset, store id, core.
addr_desc Placed(uint32_t key, uint64_t compiled, uint64_t assigned, uint64_t offset, int32_t store_id,
                 uint32_t core = 0, uint32_t type = 0)
{
    addr_desc d = Desc(key, kKeyHigh, type);
    d.addr = compiled;
    // An assigned address of 0 leaves the descriptor unplaced, so the group pass writes neither a
    // table entry nor an op for it (see the ODSP test).
    d.addr2 = assigned;
    d.offset = offset;
    d.index = store_id;
    d.core = core;
    return d;
}
// A model input or output: its input/output address and store id.
addr_desc Inout(uint32_t key, uint64_t io_addr, uint64_t offset, int32_t store_id, uint32_t core = 0)
{
    // Type 2 marks a model input or output, and its input/output address travels in the size field
    // rather than in addr.
    addr_desc d = Desc(key, kKeyHigh, 2);
    d.size = io_addr;
    d.offset = offset;
    d.index = store_id;
    d.core = core;
    return d;
}

// One decoded table entry; operator== and PrintTo let EXPECT_EQ compare two entries and print
// them, with the address in hex.
struct Entry {
    uint32_t store_id;
    uint64_t addr;
    bool operator==(const Entry& o) const { return store_id == o.store_id && addr == o.addr; }
};
void PrintTo(const Entry& e, std::ostream* os) { *os << "{" << e.store_id << ", 0x" << std::hex << e.addr << "}"; }

// Entry i of a table of 24-byte entries: store id (16 bits), 14 zero bytes, address.
Entry TableEntry(const void* table, uint32_t i)
{
    // The size_t cast keeps 24 * i from being computed in 32 bits; entry 5 starts at byte 120.
    const auto* at = static_cast<const uint8_t*>(table) + 24 * size_t{i};
    uint16_t id = 0;
    uint64_t addr = 0;
    // memcpy avoids unaligned loads; the id and the address are read in host byte order.
    std::memcpy(&id, at, 2);
    std::memcpy(&addr, at + 16, 8);
    // Any non-zero padding byte fails the calling test, but the entry is still returned, so the
    // caller's own check also runs.
    for (size_t b = 2; b < 16; ++b) {
        EXPECT_EQ(at[b], 0) << "entry " << i << " byte " << b;
    }
    return Entry{id, addr};
}

class Addr : public testing::Test {
protected:
    void SetUp() override
    {
        // The logger must bind before any pass runs, and draining it here leaves each test's
        // TakeLogLines with only that test's output.
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
};

// ------------------------------------------------------------ group pass
TEST_F(Addr, GroupDestinationsCarryTheTableIndexUpTo256Slots)
{
    struct Case {
        const char* name;
        uint32_t pp;
        uint32_t op_store_id;  // the index 5 + 3 x pp, or the descriptor's own
    };
    // With pp 32 there are 8 x 32 = 256 slots, so the op carries index 5 + 96 = 101. With pp 33
    // there are 264 slots, so the op falls back to store id 5 while the table entry still sits at
    // 104.
    for (const Case& c : {Case{"8 x 32 = 256 slots", 32, 5 + 3 * 32}, Case{"8 x 33 slots", 33, 5}}) {
        SCOPED_TRACE(c.name);
        sched_test::Shape shape;
        shape.model_batch = 8;
        TestModel m(shape);
        m.info()->pingpong_index = c.pp;
        // Core 2's offset 0x300 for key 7 is subtracted from the assigned address in the table
        // (0x5000 - 0x300 = 0x4D00) and added to the descriptor offset in the op (0x300 + 0x20 =
        // 0x320).
        m.SetCoreOffset(7, kKeyHigh, 2, 0x300);
        m.AddLayer().Batch(3).Odma(1, {{kOdmaEn, 1}}).OdmaDesc(1, 24, Placed(7, 0x1000, 0x5000, 0x20, 5, 2)).Update();
        ASSERT_EQ(model_schedule_group_addr(m), 0u);
        const uint32_t i = 5 + 3 * c.pp;
        EXPECT_EQ(TableEntry(m->pong, i), (Entry{i, 0x5000 - 0x300}));
        EXPECT_EQ(TableEntry(m->pong, 0), (Entry{0, 0}));
        // The last slot, 8 x pp - 1 (255 or 263), stays zero: the table spans every slot, and only
        // placed descriptors fill entries.
        EXPECT_EQ(TableEntry(m->pong, 8 * c.pp - 1), (Entry{0, 0}));
        EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODMA, 0),
                  (std::vector<Op>{{5, Word(kAddrPropo, c.op_store_id, 32 + 1, 0, 0x300 + 0x20)}}));
        EXPECT_EQ(m.Layer(0)->odma[1].words[ODMA_WORD_DST_MASK], 0x1u);
    }
}

TEST_F(Addr, GroupBranchesRebaseTheBranchBaseAndRefuseAChangedHighWord)
{
    TestModel m;
    m.info()->pingpong_index = 4;
    // Branch 1's base register (kBranchBase + 4) holds 0x40, and its descriptor sits at index 8 +
    // 1.
    m.AddLayer()
        .Odma(0, {{kBranchNum, 3}, {kBranchBase + 4, 0x40}})
        .OdmaDesc(0, 8 + 1, Placed(1, 0x2000'1000, 0x2000'8000, 0x10, 0))
        .Update();  // branch 0 and 2 are not placed
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    // The offset is the assigned low word plus branch 1's base minus the compiled low word: 0x8000
    // + 0x40 - 0x1000 = 0x7040. The op carries store id 255, with num set to the branch index 1.
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODMA, 0),
              (std::vector<Op>{{5, Word(kAddrPropo, 255, 16, 1, 0x8000 + 0x40 - 0x1000)}}));
    EXPECT_EQ(m.Layer(0)->odma[0].words[ODMA_WORD_BRANCH_MASK], 0x2u);

    TestModel bad;
    bad.info()->pingpong_index = 4;
    bad.AddLayer()
        .Odma(0, {{kBranchNum, 1}})
        .OdmaDesc(0, 8, Placed(1, 0x2000'1000, 0x3FFF'FFF0, 0x10, 0))  // the assigned side crosses 4 GiB
        .Update();
    // Drains earlier lines so the emptiness check below sees only this call's output.
    rt_test::TakeLogLines();
    EXPECT_EQ(model_schedule_group_addr(bad), 0u) << "0x3FFFFFF0 + 0x10 stays below 4 GiB";
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    // 0xFFFFFFF8 + 0x10 = 0x1'0000'0008 carries into the high word, so the pass returns 500100 and
    // logs exactly one line.
    bad.Layer(0)->odma[0].addrs[8].addr2 = 0xFFFF'FFF8;
    EXPECT_EQ(model_schedule_group_addr(bad), 500100u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "model_schedule_group_addr: ret:500100").size(), 1u);
}

TEST_F(Addr, MultiDestinationChannelsSkipTheSourceMaskSections)
{
    TestModel m;
    m.info()->pingpong_index = 8;
    sched_test::LayerBuilder l = m.AddLayer().Odma(0, {{kOdmaEn, kMultiDst}, {kSrcMsk, 0x3}});
    // Descriptors 25, 26 and 27 get store ids 1, 2 and 3 and assigned addresses 0x9001 to 0x9003.
    for (uint32_t s = 1; s < 4; ++s) {
        l.OdmaDesc(0, 24 + s, Placed(s, 0x1000 * s, 0x9000 + s, 0, static_cast<int32_t>(s)));
    }
    l.Update();  // destination descriptor 0 keeps type 7
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    const uint32_t co = 0;  // core 0
    // Source mask 0x3 covers sections 0 and 1, so store id 1 in section 1 yields no op. Sections 2
    // and 3 give ops with num 2 and 3, and the closing op has num 0 and reuses store id 2.
    EXPECT_EQ(SlotOps(l, LAYER_KIND_ODMA, 0), (std::vector<Op>{{5, Word(kAddrPropo, 2, 32, 2, co)},
                                                               {5, Word(kAddrPropo, 3, 32, 3, co)},
                                                               {5, Word(kAddrPropo, 2, 32, 0, co)}}));
    // 0xC marks sections 2 and 3, the ones that produced ops.
    EXPECT_EQ(l.get()->odma[0].words[ODMA_WORD_DST_MASK], 0xCu);
}

TEST_F(Addr, GroupDlcSlicesStopAtACoreWithTheSourceMaskBit)
{
    TestModel m;
    m.info()->pingpong_index = 4;
    sched_test::LayerBuilder l = m.AddLayer();
    // Every core runs mode 1 with source-config low bits 2, and core 2 also sets bit 9. Descriptor
    // 1 (store 2) and descriptor 17 (store 3) have compiled addresses that step by 0x10 per core.
    for (uint32_t c = 0; c < 4; ++c) {
        l.Dlc(c, {{kMode, 1}, {kSrcConfig, (c == 2 ? 1u << 9 : 0u) | 2u}});
        l.DlcDesc(c, 1, Placed(1, 0x100 + 0x10 * c, 0x7000, 0x4, 2, c));
        l.DlcDesc(c, 16 + 1, Placed(2, 0x200 + 0x10 * c, 0x7100, 0, 3, c));
    }
    l.Dlc(0, {{kExport, 1}}).Dlc(3, {{kExport, 1}});
    l.DlcDesc(0, DLC_ADDR_EXPORT, Placed(3, 0x800, 0x7800, 0x8, 1, 0));
    l.DlcDesc(3, DLC_ADDR_EXPORT, Placed(3, 0x830, 0x7830, 0x8, 1, 3));
    l.Update();
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    for (uint32_t c = 0; c < 4; ++c) {
        std::vector<Op> expect;
        if (c < 2) {  // core 2's bit 9 ends the source-0 walk; bit 10 is clear everywhere
            expect.push_back({5, Word(kAddrPropo, 2, 48, 1, 0x10 * c + 0x4)});
        }
        // Source 1 is not cut short, so every core gets its op, at offset 0x10 x core.
        expect.push_back({5, Word(kAddrPropo, 3, 49, 1, 0x10 * c)});
        if (c == 0 || c == 3) {
            // Only cores 0 and 3 export, at offsets 0x8 and 0x38.
            expect.push_back({5, Word(kAddrPropo, 1, 80, 0, 0x10 * c + 0x8)});
        }
        EXPECT_EQ(SlotOps(l, LAYER_KIND_DLC, c), expect) << "core " << c;
        // The mask bit is set only on cores whose walk emitted the op. Core 3 is left out of
        // source 0 because the walk stopped at core 2.
        EXPECT_EQ(l.get()->dlc[c].info.src0_mask, c < 2 ? 0x2u : 0u);
        EXPECT_EQ(l.get()->dlc[c].info.src1_mask, 0x2u);
        EXPECT_EQ(l.get()->dlc[c].info.output_flag, c == 0 || c == 3 ? 1u : 0u);
    }
    EXPECT_EQ(TableEntry(m->pong, 2), (Entry{2, 0x7000}));
    EXPECT_EQ(TableEntry(m->pong, 3), (Entry{3, 0x7100}));
    // Entry 1 keeps core 0's assigned 0x7800, not core 3's 0x7830.
    EXPECT_EQ(TableEntry(m->pong, 1), (Entry{1, 0x7800}));
}

TEST_F(Addr, GroupOdspInputsAndOutputsGoToEveryCoreThatPlacesThem)
{
    TestModel m;
    m.info()->pingpong_index = 4;
    m.AddLayer()
        .Odsp(0, sched_test::DspRecord({Placed(1, 0x100, 0x6000, 0, 0, 0)}, {Placed(2, 0x200, 0x6100, 0x4, 1, 0)}))
        .Odsp(1, sched_test::DspRecord({Placed(1, 0x140, 0x6000, 0, 0, 1)},
                                       {Placed(2, 0x240, 0, 0, 1, 1)}))  // output not placed
        .Update();
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    // Core 0 places both its input and its output. Core 1 gets only its input op, at offset 0x40,
    // from compiled 0x140 against core 0's 0x100.
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODSP, 0),
              (std::vector<Op>{{5, Word(kAddrPropo, 0, 96, 0, 0)}, {5, Word(kAddrPropo, 1, 97, 0, 0x4)}}));
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODSP, 1), (std::vector<Op>{{5, Word(kAddrPropo, 0, 96, 0, 0x40)}}));
    EXPECT_EQ(TableEntry(m->pong, 1), (Entry{1, 0x6100}));
}

TEST_F(Addr, ASecondRunReplacesTheTablesAndRepeatsOnlyOpsThatAreNotOnce)
{
    TestModel m;
    m.info()->pingpong_index = 2;
    m.info()->inout_index = 2;
    m.AddLayer()
        .Odma(0, {{kOdmaEn, 1}})
        .OdmaDesc(0, 24, Placed(1, 0x100, 0x4000, 0, 1))
        .OdmaDesc(0, 0, Inout(2, 0xA000, 0, 1))
        .Update();
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    // Filling both tables with 0xEE makes any byte left unwritten by the second run fail
    // TableEntry's padding or value checks.
    std::memset(m->pong, 0xEE, 2 * 24);
    std::memset(m->inout, 0xEE, 2 * 24);
    ASSERT_EQ(model_schedule_group_addr(m), 0u);
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    EXPECT_EQ(TableEntry(m->pong, 0), (Entry{0, 0}));
    EXPECT_EQ(TableEntry(m->pong, 1), (Entry{1, 0x4000}));
    EXPECT_EQ(TableEntry(m->inout, 0), (Entry{0, 0}));
    EXPECT_EQ(TableEntry(m->inout, 1), (Entry{1, 0xA000}));
    // Each group run appends its op again, while the input/output op appears only once after two
    // runs.
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODMA, 0), (std::vector<Op>{{5, Word(kAddrPropo, 1, 32, 0, 0)},
                                                                        {5, Word(kAddr, 1, 0, 0, 0)},
                                                                        {5, Word(kAddrPropo, 1, 32, 0, 0)}}));
}

// --------------------------------------------------- input/output pass
TEST_F(Addr, InputsAndOutputsOfEveryEngineGetPlainAddressOps)
{
    TestModel m;
    m.info()->inout_index = 4;
    // Core 1's offset 0x100 for key 1 shows up only in the op (0x100 + 0x8), not in table entry 1.
    m.SetCoreOffset(1, kKeyHigh, 1, 0x100);
    sched_test::LayerBuilder l = m.AddLayer()
                                     .Odma(1, {{kSrcMsk, 0x1}})
                                     .OdmaDesc(1, 0, Inout(9, 0xF000, 0, 3))  // masked source
                                     .OdmaDesc(1, 1, Inout(1, 0xA000, 0x8, 1, 1))
                                     .OdmaDesc(1, 2, Placed(4, 0x100, 0x200, 0, 0))  // not an input
                                     .OdmaDesc(1, 26, Inout(5, 0xB000, 0x4, 2));
    // Core 0 also exports. Core 1 sets bit 9, which stops its source-0 walk, so it gets no op.
    l.Dlc(0, {{kMode, 1}, {kSrcConfig, 1}, {kExport, 1}}).Dlc(1, {{kMode, 1}, {kSrcConfig, 1u << 9 | 1u}});
    l.DlcDesc(0, 0, Inout(6, 0xC000, 0, 0)).DlcDesc(1, 0, Inout(6, 0xC000, 0, 0, 1));
    l.DlcDesc(0, DLC_ADDR_EXPORT, Inout(7, 0xD000, 0x10, 3));
    l.Odsp(0, sched_test::DspRecord({Inout(8, 0xE000, 0, 2)}, {}));
    l.Update();
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    // Descriptor 0, a masked source, is skipped and so is descriptor 2, which is not type 2.
    // Descriptor 1 gives type 1 at offset 0x108, and descriptor 26 gives type 33 with num 2 at
    // offset 0x4.
    EXPECT_EQ(SlotOps(l, LAYER_KIND_ODMA, 0),
              (std::vector<Op>{{5, Word(kAddr, 1, 1, 1, 0x100 + 0x8)}, {5, Word(kAddr, 2, 33, 2, 0x4)}}));
    // The pass overwrites both mask words: bit 1 for source descriptor 1 and bit 2 for section 2,
    // and the earlier 0x1 is not kept.
    EXPECT_EQ(l.get()->odma[1].words[ODMA_WORD_SRC_MASK], 0x2u);
    EXPECT_EQ(l.get()->odma[1].words[ODMA_WORD_DST_MASK], 0x4u);
    EXPECT_EQ(SlotOps(l, LAYER_KIND_DLC, 0),
              (std::vector<Op>{{5, Word(kAddr, 0, 48, 0, 0)}, {5, Word(kAddr, 3, 80, 0, 0x10)}}));
    EXPECT_EQ(SlotOps(l, LAYER_KIND_DLC, 1), std::vector<Op>{}) << "its source-0 bit is set";
    EXPECT_EQ(l.get()->dlc[0].info.output_flag, 1u);
    EXPECT_EQ(SlotOps(l, LAYER_KIND_ODSP, 0), (std::vector<Op>{{5, Word(kAddr, 2, 96, 0, 0)}}));
    EXPECT_EQ(TableEntry(m->inout, 1), (Entry{1, 0xA000}));
    EXPECT_EQ(TableEntry(m->inout, 2), (Entry{2, 0xE000}));  // the last writer of entry 2
    EXPECT_EQ(TableEntry(m->inout, 3), (Entry{3, 0xD000}));
    // Entry 0 comes from the DLC input with store id 0. Entry 3 holds the export, not the masked
    // descriptor's 0xF000.
    EXPECT_EQ(TableEntry(m->inout, 0), (Entry{0, 0xC000}));
}

TEST_F(Addr, ClusterBatchesSpreadOverTheModelBatch)
{
    sched_test::Shape shape;
    shape.model_batch = 4;
    TestModel m(shape);
    m->cluster_batch = 2;  // two batches per cluster: 2 model batches per cluster batch
    m.info()->inout_index = 3;
    sched_test::LayerBuilder l = m.AddLayer().Batch(1);
    l.Odma(1, {{kOdmaEn, 1}}).OdmaDesc(1, 0, Inout(1, 0xA000, 0, 0));
    l.Dlc(5, {{kMode, 1}, {kSrcConfig, 1}}).DlcDesc(5, 0, Inout(2, 0xB000, 0, 1, 5));
    l.Dlc(0, {{kMode, 1}, {kSrcConfig, 1}}).DlcDesc(0, 0, Inout(2, 0xB000, 0, 1, 0));
    l.Update();
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    // ODMA channel 1: batch 1 x 2 + 1 = 3; core 0 (first half): 2; core 5 (second half): 3.
    EXPECT_EQ(TableEntry(m->inout, 0 + 3 * 3), (Entry{9, 0xA000}));
    EXPECT_EQ(TableEntry(m->inout, 1 + 2 * 3), (Entry{7, 0xB000}));
    EXPECT_EQ(TableEntry(m->inout, 1 + 3 * 3), (Entry{10, 0xB000}));
    // Core 5's op carries the computed index 10, not the descriptor's store id 1, at offset
    // kCoreOffsetStride x 5.
    EXPECT_EQ(SlotOps(l, LAYER_KIND_DLC, 5),
              (std::vector<Op>{{5, Word(kAddr, 10, 48, 0, sched_test::kCoreOffsetStride * 5)}}));
}

TEST_F(Addr, RuntimeAllocatedInputsGetAZeroedTableAndNoOps)
{
    TestModel m;
    m.info()->inout_index = 2;
    // With per_batch_inout set, the pass zeroes the table and emits no ops for inputs.
    m.info()->per_batch_inout = 1;
    // TableEntry reads 48 bytes, more than this 8-byte block, so the passing checks show the pass
    // installed a new table.
    m->inout = std::calloc(1, 8);  // an earlier table, replaced
    m.AddLayer().Odma(0, {{kOdmaEn, 1}}).OdmaDesc(0, 0, Inout(1, 0xA000, 0, 1)).Update();
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    ASSERT_NE(m->inout, nullptr);
    EXPECT_EQ(TableEntry(m->inout, 1), (Entry{0, 0}));
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODMA, 0), std::vector<Op>{});
}

TEST_F(Addr, MoreThan256InputSlotsCarryTheDescriptorsStoreIds)
{
    sched_test::Shape shape;
    shape.model_batch = 2;
    TestModel m(shape);
    // 129 x 2 = 258 slots, which is over 256.
    m.info()->inout_index = 129;  // 258 slots
    m.AddLayer().Batch(1).Odma(0, {{kOdmaEn, 1}}).OdmaDesc(0, 0, Inout(1, 0xA000, 0, 4)).Update();
    ASSERT_EQ(model_schedule_input_ouput_addr(m), 0u);
    // Batch 1 puts the entry at 4 + 129 = 133 with id 133, but the op carries the descriptor's own
    // store id 4.
    EXPECT_EQ(TableEntry(m->inout, 4 + 129), (Entry{133, 0xA000}));
    EXPECT_EQ(SlotOps(m.Layer(0), LAYER_KIND_ODMA, 0), (std::vector<Op>{{5, Word(kAddr, 4, 0, 0, 0)}}));
}

// ------------------------------------------------------------ bad input
TEST_F(Addr, CountsAndIndexesFromTheModelStayInsideTheirTables)
{
    struct Case {
        const char* name;
        void (*setup)(TestModel&);
        uint32_t group_rc, inout_rc;
    };
    const Case cases[] = {
        {"store id past the pong table",
         [](TestModel& m) { m.AddLayer().Odma(0).OdmaDesc(0, 24, Placed(1, 0x100, 0x200, 0, 9)).Update(); }, 500001, 0},
        {"negative store id",
         [](TestModel& m) { m.AddLayer().Odma(0).OdmaDesc(0, 0, Inout(1, 0x100, 0, -1)).Update(); }, 0, 500001},
        {"layer batch past the model batch",
         [](TestModel& m) { m.AddLayer().Batch(7).Odma(0).OdmaDesc(0, 24, Placed(1, 0x100, 0x200, 0, 0)).Update(); },
         500001, 0},
        {"branch, slice and section counts past the records",
         [](TestModel& m) {
             // A section count of 200 and branch and source counts of 31 exceed what the records
             // hold. Both passes must still return 0.
             m.base().soc.odma_snum = 200;
             m.AddLayer().Odma(0, {{kBranchNum, 31}}).Dlc(0, {{kMode, 1}, {kSrcConfig, 31}}).Update();
         },
         0, 0},
        {"first core past the core table",
         [](TestModel& m) {
             m.info()->core_map[0] = 0xFFFFFFFF;
             m.AddLayer().Dlc(0, {{kMode, 1}, {kSrcConfig, 1}}).DlcDesc(0, 0, Placed(1, 0x1, 0x2, 0, 0)).Update();
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel m;
        // Both tables get 4 slots, so store id 9 in the first case lies past the last index, 3.
        m.info()->pingpong_index = 4;
        m.info()->inout_index = 4;
        c.setup(m);
        rt_test::TakeLogLines();
        EXPECT_EQ(model_schedule_group_addr(m), c.group_rc);
        EXPECT_EQ(model_schedule_input_ouput_addr(m), c.inout_rc);
        // Each failing pass logs exactly one "ret:500001" line, and a pass that succeeds logs
        // none.
        EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500001").size(),
                  (c.group_rc != 0 ? 1u : 0u) + (c.inout_rc != 0 ? 1u : 0u));
    }
}

TEST_F(Addr, PassesRefuseAModelWithoutItsRecords)
{
    TestModel m;
    m.info()->pingpong_index = 4;
    rt_test::TakeLogLines();
    // A null model returns 500082 from both passes, and each call logs a line.
    EXPECT_EQ(model_schedule_group_addr(nullptr), 500082u);
    EXPECT_EQ(model_schedule_input_ouput_addr(nullptr), 500082u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500082").size(), 2u);
    model_node_info* info = m->node;
    // Without its node records all three passes return 500082 and log nothing.
    m->node = nullptr;
    EXPECT_EQ(model_schedule_group_addr(m), 500082u);
    EXPECT_EQ(model_schedule_input_ouput_addr(m), 500082u);
    EXPECT_EQ(model_schedule_input_in_sram(m), 500082u);
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    m->node = info;
    // With no ping-pong slots the group pass succeeds without allocating a table.
    info->pingpong_index = 0;
    EXPECT_EQ(model_schedule_group_addr(m), 0u);
    EXPECT_EQ(m->pong, nullptr) << "no ping-pong slots: nothing to place";
}

// ----------------------------------------------------------- SSRAM inputs
uint32_t RegionFree(model_node_info*) { return 0x8000; }

TEST_F(Addr, InputHeadAndTotalsWhileInputsStayInDdr)
{
    TestModel m;
    // The expected head is ssram_base2 + ssram_base - free region = 0x20000000 + 0x10000 - 0x8000
    // = 0x20008000.
    m.info()->ssram_base = 0x10000;
    m.info()->ssram_base2 = 0x2000'0000;
    m.info()->ops._get_batch_region_free = RegionFree;
    // Map 1 of channel 0 holds the enable, and map 4 holds 0x40/0x44 on channel 0 and 0x40 on
    // channel 1.
    m.AddLayer().Odma(0, {{kOdmaEn, 1}}).Odma(0, {{0x40, 5}, {0x44, 6}}, 4).Odma(1, {{0x40, 7}}, 4).Update();
    layer_node* l = m.Layer(0);
    ASSERT_EQ(ssram_image_new(l, 0, 0x100, 1), 0u);
    ASSERT_EQ(ssram_image_new(l, 0, 0x200, 2), 0u);
    ASSERT_EQ(ssram_image_new(l, 0, 0x400, 1), 0u);  // input 1 again, same layer: dropped
    l->layer_id = 9;
    ASSERT_EQ(ssram_image_new(l, 0, 0x800, 2), 0u);  // input 2 again, another layer: kept, not counted
    rt_test::TakeLogLines();
    ASSERT_EQ(model_schedule_input_in_sram(m), 0u);
    // The total input size 0x300 is 0x100 + 0x200: the dropped 0x400 and the uncounted 0x800 are
    // left out.
    EXPECT_EQ(m->input_head, 0x2001'0000u - 0x8000u);
    EXPECT_EQ(
        rt_test::LinesWith(rt_test::TakeLogLines(), "total_ssram_size:0x00028000, total_input_size:0x00000300").size(),
        1u);
    std::vector<uint64_t> sizes;
    for (rt_list_node* n = m->ssram_images->first; n != nullptr; n = n->next) {
        sizes.push_back(static_cast<ssram_image*>(n->item)->size);
    }
    EXPECT_EQ(sizes, (std::vector<uint64_t>{0x100, 0x200, 0x800}));
    // The pass empties map 4 of both channels but leaves map 1 of channel 0 with its one entry.
    for (uint32_t c = 0; c < 2; ++c) {
        auto* map = static_cast<struct hashmap*>(layer_node_get_map(l, LAYER_KIND_ODMA, c, 4));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(hashmap_count(map), 0u) << "channel " << c;
    }
    EXPECT_EQ(hashmap_count(static_cast<struct hashmap*>(layer_node_get_map(l, LAYER_KIND_ODMA, 0, 1))), 1u);
}

TEST_F(Addr, ANodeAsCreatedRecordsItsHeadWithNoInputs)
{
    TestModel m;
    // No _get_batch_region_free hook is set, so the head is ssram_base itself.
    m.info()->ssram_base = 0x4000;
    m.AddLayer().Odma(0, {{kOdmaEn, 1}}).Odma(0, {{0x40, 5}}, 4).Update();
    rt_test::TakeLogLines();
    ASSERT_EQ(model_schedule_input_in_sram(m), 0u);
    EXPECT_EQ(m->input_head, 0x4000u);
    EXPECT_EQ(
        rt_test::LinesWith(rt_test::TakeLogLines(), "total_ssram_size:0x00000000, total_input_size:0x00000000").size(),
        1u);
    EXPECT_EQ(hashmap_count(static_cast<struct hashmap*>(layer_node_get_map(m.Layer(0), LAYER_KIND_ODMA, 0, 4))), 0u);
}

}  // namespace
