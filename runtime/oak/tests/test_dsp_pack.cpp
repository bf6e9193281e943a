// DSP packing: each packer's copy byte for byte (resolved addresses, the
// descriptors behind the record, the message-tensor rule, the cores keys
// resolve on, the parameter words packers set), the slot or VDSP list the
// copy lands in, the walk step and its VDSP skip bit, and the refusals of
// malformed commands, each held in a heap block of exactly its size.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dsp_kinds.h"
#include "dsp_test_model.h"
#include "rt_error.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

using dsp_test::Command;
using dsp_test::Desc;
using dsp_test::Get16;
using dsp_test::Get32;
using dsp_test::Get64;
using dsp_test::Memory;
using dsp_test::Resolve;
using dsp_test::Tensor;

constexpr uint64_t kOnZero = 0x100000;  // what the test resolver adds on core 0

// The command in a heap block of exactly its size, so that ASan sees a read past it.
struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
struct Block {
    // The block copies the whole vector and frees it with std::free when the Block goes away.
    explicit Block(const std::vector<uint8_t>& b) : size(b.size()), bytes(static_cast<uint8_t*>(std::malloc(b.size())))
    {
        std::memcpy(bytes.get(), b.data(), b.size());
    }
    size_t size;
    std::unique_ptr<uint8_t, FreeBytes> bytes;
};

// Keys 1 to 8 resolve to address 0x10000*k, offset 0x10*k and allocated size 0x800*k. Key 3, for
// example, gives an entry of 0x30030 and alloc_size 0x1800.
class DspPack : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
        for (uint64_t k = 1; k <= 8; ++k) {
            model_.Add(k, Memory{3, 0x10000 * k, 0x10 * k, 0x800 * k, 1});
        }
    }
    // The owner is the caller's when given, otherwise the model node for VDSP commands and the
    // layer for ODSP ones. After the call the block is compared with the built bytes, because
    // packers must work on their own copy.
    uint32_t Pack(dsp_packer packer, const Command& c, void* owner = nullptr)
    {
        const std::vector<uint8_t> b = c.Bytes();
        Block block(b);
        void* o = owner != nullptr ? owner : (c.vdsp ? static_cast<void*>(model_.node()) : model_.layer());
        const uint32_t rc = packer(o, block.bytes.get(), block.size);
        EXPECT_EQ(std::memcmp(block.bytes.get(), b.data(), b.size()), 0) << "the stream command was changed";
        return rc;
    }
    static Command Softmax(uint32_t core, std::vector<Tensor> in, std::vector<Tensor> out)
    {
        Command c;
        c.kind = 19;
        c.core = core;
        c.inputs = std::move(in);
        c.outputs = std::move(out);
        return c;
    }
    dsp_test::Model model_;
};

TEST_F(DspPack, CommonPackerPatchesEveryEntryAndLandsOnTheCoreOfTheFirstDescriptor)
{
    // The words at offsets 28 and 32 are parameters that must reach the record unchanged.
    Command c = Softmax(2, {{1}, {2}}, {{3}});
    c.words = {{28, 0x77}, {32, 5}};
    const std::vector<uint8_t> in = c.Bytes();
    ASSERT_EQ(Pack(op_odsp_copy_common, c), 0u);
    ASSERT_EQ(model_.Records(2).size(), 1u);
    EXPECT_EQ(model_.RecordCount(), 1u);
    const uint8_t* r = model_.Records(2)[0];
    const uint32_t len = Get32(r, 8);
    // Three tensors mean three 72-byte descriptors behind len.
    EXPECT_EQ(dsp_record_size(r), len + 3u * 72);
    // The first entry starts at offset 64, so the first 64 bytes are header and parameters only.
    EXPECT_EQ(std::memcmp(r, in.data(), 64), 0) << "header and parameters are copied as they are";
    for (uint32_t t = 0; t < 3; ++t) {
        const uint64_t key = t + 1;
        const size_t entry = 64 + 64 * t;
        // Each entry is the resolved address plus its offset. Key 2, for example, gives 0x20020.
        EXPECT_EQ(Get64(r, entry), 0x10000 * key + 0x10 * key) << t;
        const addr_desc d = Desc(r, t);
        EXPECT_EQ(d.core, 2u);
        EXPECT_EQ(d.type, 3u);
        EXPECT_EQ(d.key_low, key);
        EXPECT_EQ(d.addr, 0x10000 * key);
        EXPECT_EQ(d.alloc_size, 0x800 * key);
        EXPECT_EQ(d.sched1, 3u) << "the resolver's default record is copied whole";
    }
    // Resolves run in entry order, inputs and then outputs, all on the command's core.
    EXPECT_EQ(model_.resolves(), (std::vector<Resolve>{{1, 2}, {2, 2}, {3, 2}}));
}

TEST_F(DspPack, MessageTensorsGetBit15Bit63AndAMessageDescriptor)
{
    // The first input carries msg_id 0x12, and the second output already has bit 15 set (0x8001).
    Command c = Softmax(1, {{1, 0x0012}}, {{2, 0}, {3, 0x8001}});
    ASSERT_EQ(Pack(op_odsp_copy_common, c), 0u);
    const uint8_t* r = model_.Records(1).at(0);
    // 0x12 gains bit 15 and becomes 0x8012. The descriptor for the 0x8001 output keeps that value.
    EXPECT_EQ(Get16(r, 64 + 8), 0x8012u);
    EXPECT_EQ(Get64(r, 64), (uint64_t{1} << 63) | (0x10000 + 0x10));
    addr_desc d = Desc(r, 0);
    // A message descriptor is type 5, with the msg_id in key_low and zero in key_high.
    EXPECT_EQ(d.type, 5u);
    EXPECT_EQ(d.key_low, 0x8012u);
    EXPECT_EQ(d.key_high, 0u);
    EXPECT_EQ(d.addr, 0x10000u) << "the rest of the resolved record stays";
    EXPECT_EQ(Get16(r, 128 + 8), 0u);
    EXPECT_EQ(Desc(r, 1).type, 3u);
    EXPECT_EQ(Get16(r, 192 + 8), 0x8001u);
    EXPECT_EQ(Desc(r, 2).key_low, 0x8001u);
}

// Which entries each live ODSP packer patches and the core each key resolves on.
struct CoreCase : zvtest::NamedCase<CoreCase> {
    uint8_t kind;
    uint32_t inputs;
    uint32_t outputs;
    uint32_t core;
    // Words written into the descriptor area before packing, by byte offset; they are read as
    // hints by the packers that use them.
    std::vector<std::pair<uint32_t, uint64_t>> desc_words;
    std::vector<Resolve> resolves;  // in order; keys 1.. inputs, then outputs
    std::vector<bool> patched;      // per entry, inputs then outputs
};

class DspPackCores : public DspPack, public testing::WithParamInterface<CoreCase> {};

TEST_P(DspPackCores, ResolvesOnTheRightCoresAndPatchesOnlyItsEntries)
{
    const CoreCase& k = GetParam();
    Command c;
    c.kind = k.kind;
    c.core = k.core;
    c.desc_words = k.desc_words;
    c.words = {{36, 8}};  // groupnorm's num_group, rearrange's buffer offset unused here
    // With parameters ending at 96, the entries start at offset 96.
    c.params_end = 96;
    for (uint32_t i = 0; i < k.inputs + k.outputs; ++i) {
        (i < k.inputs ? c.inputs : c.outputs).push_back(Tensor{i + 1u, 0, 0, 2, {16, 32}});
    }
    // Rearrange keeps a 16-byte buffer record after the entries, and word 36 gives its offset. Key
    // 8 is written into its first 8 bytes, which is why key 8 appears in that row's resolves.
    if (k.kind == 6) {  // rearrange: a buffer record behind the outputs
        c.len = 96 + 64 * (k.inputs + k.outputs) + 16;
        c.words = {{36, c.len - 16}};
    }
    std::vector<uint8_t> b = c.Bytes();
    if (k.kind == 6) {
        const uint64_t key = 8;
        std::memcpy(&b[c.len - 16], &key, 8);
    }
    Block block(b);
    // dsp_packer_select chooses the packer for the kind, and the owner is always the layer here.
    ASSERT_EQ(dsp_packer_select(k.kind)(model_.layer(), block.bytes.get(), block.size), 0u);
    EXPECT_EQ(model_.resolves(), k.resolves);
    const uint8_t* r = model_.Records(k.core).at(0);
    for (uint32_t t = 0; t < k.inputs + k.outputs; ++t) {
        const size_t entry = 96 + 64 * t;
        // An entry that was not patched still holds its raw key t+1, and its descriptor still
        // holds key_low 0xD0+t as the command supplied it.
        const bool patched = Get64(r, entry) != t + 1u;
        EXPECT_EQ(patched, k.patched[t]) << "entry " << t;
        EXPECT_EQ(Desc(r, t).key_low, patched ? t + 1u : 0xD0 + t) << "descriptor " << t;
        if (patched) {
            EXPECT_EQ(Desc(r, t).core, k.core);
        }
    }
}

const uint64_t kX = 0x24;  // layernorm's first-input extra offset
// In these rows, layernorm resolves its first input on core 0. Pillar resolves on core 0 the
// inputs whose bits are set in descriptor word 100: 0b101 selects inputs 1 and 3. Groupnorm with
// word 64 zero puts inputs 2 and 3 on core 0, and with it set puts all four inputs there. Rows
// whose patched list holds false leave those entries as given.
INSTANTIATE_TEST_SUITE_P(
    Packers, DspPackCores,
    testing::Values(
        CoreCase{"common", 19, 2, 2, 3, {}, {{1, 3}, {2, 3}, {3, 3}, {4, 3}}, {true, true, true, true}},
        CoreCase{"layernorm_x_first_on_zero",
                 205,
                 2,
                 3,
                 1,
                 {{32, kX}},
                 {{1, 0}, {2, 1}, {3, 1}},
                 {true, true, true, false, false}},
        CoreCase{"layernorm_two_outputs", 206, 1, 2, 1, {}, {{1, 1}, {2, 1}, {3, 1}}, {true, true, true}},
        CoreCase{"post_detection", 214, 2, 2, 1, {}, {{1, 1}, {3, 1}, {4, 1}}, {true, false, true, true}},
        CoreCase{"3d_detection_post", 17, 2, 2, 1, {}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {true, true, true, true}},
        CoreCase{"rearrange", 6, 2, 2, 3, {}, {{1, 3}, {3, 3}, {8, 3}}, {true, false, true, false}},
        CoreCase{"mask_slice", 22, 3, 2, 2, {}, {{1, 0}, {2, 2}, {3, 2}, {4, 2}}, {true, true, true, true, false}},
        CoreCase{"cache_concat", 34, 3, 2, 2, {}, {{1, 2}, {2, 0}, {3, 2}, {4, 2}}, {true, true, true, true, false}},
        CoreCase{
            "pillar_mask", 15, 3, 1, 2, {{100, 0b101}}, {{1, 0}, {2, 2}, {3, 0}, {4, 2}}, {true, true, true, true}},
        CoreCase{"pillar_core_zero", 15, 2, 1, 0, {{100, 0b11}}, {{1, 0}, {2, 0}, {3, 0}}, {true, true, true}},
        CoreCase{"groupnorm_g_zero",
                 20,
                 4,
                 2,
                 3,
                 {},
                 {{1, 3}, {2, 0}, {3, 0}, {4, 3}, {5, 3}},
                 {true, true, true, true, true, false}},
        CoreCase{"groupnorm_g_set",
                 20,
                 4,
                 1,
                 3,
                 {{64, 1}},
                 {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 3}},
                 {true, true, true, true, true}},
        CoreCase{"temporal_shift", 29, 2, 2, 1, {}, {{1, 1}, {3, 1}}, {true, false, true, false}},
        CoreCase{"fpn_proposal_post", 32, 2, 2, 1, {}, {{1, 1}, {3, 1}}, {true, false, true, false}},
        CoreCase{"delta_to_bbox", 26, 2, 1, 1, {}, {{1, 1}, {2, 1}, {3, 1}}, {true, true, true}},
        CoreCase{"roi_pooler", 24, 2, 1, 1, {}, {{1, 1}, {2, 1}, {3, 1}}, {true, true, true}}),
    zvtest::CaseName());

TEST_F(DspPack, LayernormMovesItsEntriesByTheHintsAndClearsThem)
{
    Command c;
    c.kind = 205;
    c.core = 2;
    c.inputs = {{1}, {2}};
    c.outputs = {{3}, {4}};
    // Descriptor word 32 carries X and word 64 carries Y. Only X's low 32 bits, 0x40, are used.
    c.desc_words = {{32, 0xAAAA'0000'0000'0040}, {64, 0x2000}};  // X is the low word only
    ASSERT_EQ(Pack(op_dsp_copy_layernorm, c), 0u);
    const uint8_t* r = model_.Records(2).at(0);
    // 0x10000 + 0x100000 + 0x10 + 0x2000 + 0x40 = 0x112050. The first input is resolved on core 0
    // and moved by Y and X.
    EXPECT_EQ(Get64(r, 64), 0x10000 + kOnZero + 0x10 + 0x2000 + 0x40) << "first input on core 0, + Y + X";
    // The second input gets neither hint, while both outputs get Y added.
    EXPECT_EQ(Get64(r, 128), 0x20000u + 0x20) << "other inputs as usual";
    EXPECT_EQ(Get64(r, 192), 0x30000u + 0x30 + 0x2000);
    EXPECT_EQ(Get64(r, 256), 0x40000u + 0x40 + 0x2000);
    EXPECT_EQ(Desc(r, 0).offset, 0x10u) << "the resolved record replaced the hints";
}

TEST_F(DspPack, DetectionInputAlignComesFromSpreadMemoryOrTheSsramAlignment)
{
    // Memory's first field sets the memory type and the last its core count. Only key 9 (type 1
    // over two cores) gives its allocated size as the align.
    model_.Add(9, Memory{1, 0x90000, 0, 0x12345, 2});  // spread over two cores
    model_.Add(10, Memory{6, 0xA0000, 0, 0x777, 2});   // literal address
    model_.Add(11, Memory{1, 0xB0000, 0, 0x555, 1});   // one core
    struct Row {
        uint8_t kind;
        std::vector<uint64_t> keys;
        uint32_t align;
    };
    // A literal address or a single core gives the default 0x40. Kind 17 takes the align from its
    // last input: {9,10} gives 0x40 and {10,9} gives 0x12345. The 0xDEAD word at 56 is always
    // overwritten.
    for (const Row& row : {Row{214, {9}, 0x12345}, Row{214, {10}, 0x40}, Row{214, {11}, 0x40},
                           Row{214, {9, 10}, 0x12345}, Row{17, {9, 10}, 0x40}, Row{17, {10, 9}, 0x12345}}) {
        Command c;
        c.kind = row.kind;
        c.words = {{56, 0xDEAD}};
        for (uint64_t k : row.keys) {
            c.inputs.push_back({k});
        }
        c.outputs = {{1}};
        ASSERT_EQ(Pack(dsp_packer_select(row.kind), c), 0u);
        EXPECT_EQ(Get32(model_.Records(0).back(), 56), row.align) << int{row.kind} << " " << row.keys.size();
    }
}

TEST_F(DspPack, GroupnormMovesTheFirstInputByWholeDataCubesAndRefusesAZeroGroupCount)
{
    struct Row {
        const char* name;
        uint16_t precision;
        int32_t dims1;
        int32_t num_group;
        int32_t group_offset;
        uint64_t g;
        int64_t moved;
        bool not_multiple;
    };
    // The move is dims1 / num_group * group_offset channels, divided by the data cube and times
    // 512. In cube4, 64/4*2 = 32 channels and 32/4*512 = 4096. In not_multiple, 10 channels with a
    // cube of 8 truncates to 512 and logs a warning. The rows show precision 0x0102 and 0x0002
    // with a cube of 4, and 0x0003 and 0x0001 with a cube of 8.
    const Row rows[] = {
        {"g_zero", 0, 64, 4, 1, 0, 0, false},
        {"cube4", 0x0102, 64, 4, 2, 5, 32 / 4 * 512, false},  // channel 32
        {"cube8", 0x0003, 64, 4, 1, 5, 16 / 8 * 512, false},  // channel 16
        {"not_multiple", 0x0001, 60, 6, 1, 5, 10 / 8 * 512, true},
        {"negative", 0x0002, 64, 4, -3, 5, -48 / 4 * 512, false},
    };
    for (const Row& row : rows) {
        rt_test::TakeLogLines();
        Command c;
        c.kind = 20;
        c.core = 1;
        c.words = {{36, static_cast<uint32_t>(row.num_group)}, {40, static_cast<uint32_t>(row.group_offset)}};
        c.inputs = {{1, 0, row.precision, 2, {1, row.dims1}}, {2}};
        c.outputs = {{3}};
        c.desc_words = {{64, row.g}};
        ASSERT_EQ(Pack(op_dsp_copy_groupnorm, c), 0u) << row.name;
        const uint8_t* r = model_.Records(1).back();
        // A nonzero hint g resolves the first input on core 0 and logs the offset line. g = 0
        // leaves the entry at its plain resolved address.
        const uint64_t base = 0x10000 + (row.g != 0 ? kOnZero : 0) + 0x10;
        EXPECT_EQ(Get64(r, 64), base + static_cast<uint64_t>(row.moved)) << row.name;
        const auto lines = rt_test::TakeLogLines();
        EXPECT_EQ(rt_test::LinesWith(lines, "groupnorm channel need multipy of data_cube").size(),
                  row.not_multiple ? 1u : 0u)
            << row.name;
        EXPECT_EQ(rt_test::LinesWith(lines, "groupnorm need offset addr for cores, current offset is:" +
                                                std::to_string(row.group_offset))
                      .size(),
                  row.g != 0 ? 1u : 0u)
            << row.name;
    }
    // A zero num_group with g set is refused with 500122. Nothing is pushed, and one log line
    // names the packer and the code.
    Command zero;
    zero.kind = 20;
    zero.words = {{36, 0}};
    zero.inputs = {{1, 0, 0, 2, {1, 64}}};
    zero.outputs = {{3}};
    zero.desc_words = {{64, 1}};
    const size_t before = model_.RecordCount();
    rt_test::TakeLogLines();
    EXPECT_EQ(Pack(op_dsp_copy_groupnorm, zero), 500122u);
    EXPECT_EQ(model_.RecordCount(), before);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "op_dsp_copy_groupnorm: ret:500122").size(), 1u);
}

TEST_F(DspPack, RearrangeTemporalShiftAndFpnSetTheirParameterWords)
{
    Command re;
    re.kind = 6;
    re.core = 1;
    re.inputs = {{1}};
    re.outputs = {{2}};
    // One input and one output entry (128 bytes) follow the 64-byte header, and the 16-byte buffer
    // record comes after them.
    re.len = 64 + 128 + 16;
    re.words = {{36, 64 + 128}};
    std::vector<uint8_t> b = re.Bytes();
    const uint64_t key = 5;
    std::memcpy(&b[64 + 128], &key, 8);
    Block block(b);
    ASSERT_EQ(op_dsp_copy_rearrange(model_.layer(), block.bytes.get(), block.size), 0u);
    const uint8_t* r = model_.Records(1).back();
    // The buffer gets key 5's address without its 0x50 offset, followed by its allocated size,
    // 0x2800.
    EXPECT_EQ(Get64(r, 192), 0x50000u) << "card address alone";
    EXPECT_EQ(Get64(r, 200), 0x800u * 5) << "allocated size";

    Command ts;
    ts.kind = 29;
    ts.inputs = {{3}};
    ts.outputs = {{4}};
    ts.words = {{36, 0xFFFF}};
    model_.batch_offset = 0x4000;
    ASSERT_EQ(Pack(op_dsp_copy_temporal_shift, ts), 0u);
    // 0xFFFF is replaced by batch_offset plus the first input's key plus 1: 0x4000 + 3 + 1.
    EXPECT_EQ(Get32(model_.Records(0).back(), 36), 0x4000u + 3 + 1) << "first input's key, batch 1";

    Command fpn;
    fpn.kind = 32;
    fpn.inputs = {{3}};
    fpn.outputs = {{4}};
    fpn.words = {{36, 7}};
    ASSERT_EQ(Pack(op_dsp_copy_fpn_proposal_post, fpn), 0u);
    // The 7 placed at word 36 is replaced by 128.
    EXPECT_EQ(Get32(model_.Records(0).back(), 36), 128u);
}

TEST_F(DspPack, DeltaAndRoiResolveAnInputOfType2AgainOnCoreZero)
{
    // Key 12 has memory type 2, address 0xC0000 and offset 4.
    model_.Add(12, Memory{2, 0xC0000, 4, 0, 1});
    for (uint8_t kind : {26, 24}) {
        model_.resolves().clear();
        Command c;
        c.kind = kind;
        c.core = 3;
        c.inputs = {{12}, {1}};
        c.outputs = {{12}};
        ASSERT_EQ(Pack(dsp_packer_select(kind), c), 0u);
        // The type-2 input is resolved on the command's core and then again on core 0, and that
        // second result patches entry 0. Key 1 and the output are resolved once each, on core 3.
        EXPECT_EQ(model_.resolves(), (std::vector<Resolve>{{12, 3}, {12, 0}, {1, 3}, {12, 3}})) << int{kind};
        const uint8_t* r = model_.Records(3).back();
        EXPECT_EQ(Get64(r, 64), 0xC0000u + kOnZero + 4);
        EXPECT_EQ(Desc(r, 0).type, 4u);
        // The output entry for key 12 keeps the core-3 result, 0xC0004.
        EXPECT_EQ(Get64(r, 192), 0xC0004u) << "outputs are not resolved again";
    }
}

// VDSP packers: the entries each patches, resolved on the core the first
// input's msg_id names.
struct VdspCase : zvtest::NamedCase<VdspCase> {
    uint8_t kind;
    uint32_t inputs;
    uint32_t outputs;
    // Output entries built into the command but left out of the output count at offset 20.
    uint32_t entries_after;  // room for entries the count does not name
    std::vector<uint64_t> resolved_keys;
    // Whether patched output entries keep their 0x55 msg_id or have it cleared.
    bool outputs_keep_msg;
};

class DspPackVdsp : public DspPack, public testing::WithParamInterface<VdspCase> {};

TEST_P(DspPackVdsp, PatchesItsEntriesOnTheMessageCoreAndHandsTheCopyToTheModelNode)
{
    const VdspCase& k = GetParam();
    Command c;
    c.kind = k.kind;
    c.vdsp = true;
    for (uint32_t i = 0; i < k.inputs; ++i) {
        // The first input's msg_id 3 names the core, so every resolve must use core 3. Other
        // inputs carry 0x44 and outputs 0x55, so cleared and kept values can be told apart.
        c.inputs.push_back({i + 1u, static_cast<uint16_t>(i == 0 ? 3 : 0x44)});
    }
    for (uint32_t j = 0; j < k.outputs + k.entries_after; ++j) {
        c.outputs.push_back({k.inputs + j + 1u, 0x55});
    }
    std::vector<uint8_t> b = c.Bytes();
    const uint32_t n = k.outputs;
    // Only the count is shrunk. For resize_s2d_2 and preprocess, the rows still expect the
    // trailing entries to be resolved: key 4, and keys 3 to 8.
    std::memcpy(&b[20], &n, 4);  // the count; the room behind stays
    Block block(b);
    ASSERT_EQ(dsp_packer_select(k.kind)(model_.node(), block.bytes.get(), block.size), 0u);
    std::vector<uint64_t> keys;
    for (const Resolve& r : model_.resolves()) {
        EXPECT_EQ(r.core, 3u);
        keys.push_back(r.key);
    }
    EXPECT_EQ(keys, k.resolved_keys);
    // The copy becomes the single item on the node's vdsp_ops list. vdsp_bytes holds its bytes as
    // the model node received them.
    ASSERT_EQ(model_.node()->vdsp_ops->count, 1u);
    const auto* r = static_cast<const uint8_t*>(model_.node()->vdsp_ops->first->item);
    ASSERT_EQ(model_.vdsp_bytes().size(), 1u);
    EXPECT_EQ(model_.vdsp_bytes()[0], std::vector<uint8_t>(r, r + b.size())) << "the model node record gets the copy";
    EXPECT_EQ(Get16(r, 64 + 8), 0u) << "the core is cleared";
    for (uint64_t key : k.resolved_keys) {
        // Keys number the entries in order, so key k's entry sits at 64 + 64*(k-1).
        const size_t entry = 64 + 64 * (key - 1);
        EXPECT_EQ(Get64(r, entry), 0x10000 * key + 0x10 * key) << key;
        if (key > k.inputs) {
            EXPECT_EQ(Get16(r, entry + 8), k.outputs_keep_msg ? 0x55u : 0u) << key;
        } else if (key > 1) {
            EXPECT_EQ(Get16(r, entry + 8), 0x44u) << "inputs keep their msg_id";
        }
    }
    // VDSP packing pushes nothing into any ODSP slot.
    EXPECT_EQ(model_.RecordCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Packers, DspPackVdsp,
                         testing::Values(VdspCase{"pre_norm", 4, 2, 2, 0, {1, 3}, false},
                                         VdspCase{"space_to_depth", 201, 1, 1, 0, {1, 2}, false},
                                         VdspCase{"quant", 197, 2, 1, 0, {1, 3}, false},
                                         VdspCase{"resize_s2d_2_one_output", 195, 2, 1, 1, {1, 3, 4}, false},
                                         VdspCase{
                                             "preprocess_six_outputs", 198, 2, 1, 5, {1, 2, 3, 4, 5, 6, 7, 8}, false},
                                         VdspCase{"embeddings", 204, 2, 2, 0, {1, 2, 3, 4}, true},
                                         VdspCase{"timestep_embedding", 35, 2, 3, 0, {1, 2, 3, 4, 5}, false}),
                         zvtest::CaseName());

TEST_F(DspPack, WalkStepsOverEachCommandAndSkipsVdspCommandsWithACoreField)
{
    Command odsp = Softmax(1, {{1}, {2}}, {{3}});
    odsp.params_end = 28;
    odsp.len = 236;
    size_t size = 0;
    Block a(odsp.Bytes());
    // The reported step for an ODSP command is len plus 72 bytes for each tensor descriptor: 236 +
    // 216.
    ASSERT_EQ(dsp_command_pack(model_.layer(), a.bytes.get(), a.size, &size), 0u);
    EXPECT_EQ(size, 236u + 3 * 72);
    Command v;
    v.kind = 4;
    v.vdsp = true;
    v.len = 236;
    v.inputs = {{1}};
    v.outputs = {{2}};
    v.word0_high = 1u << 10;  // bit 26
    Block skipped(v.Bytes());
    // With the core-field bit set, the VDSP command is stepped over by len alone and nothing is
    // added to the node's list.
    ASSERT_EQ(dsp_command_pack(model_.layer(), skipped.bytes.get(), skipped.size, &size), 0u);
    EXPECT_EQ(size, 236u);
    EXPECT_EQ(model_.node()->vdsp_ops->count, 0u);
    v.word0_high = 0;
    Block packed(v.Bytes());
    ASSERT_EQ(dsp_command_pack(model_.layer(), packed.bytes.get(), packed.size, &size), 0u);
    EXPECT_EQ(model_.node()->vdsp_ops->count, 1u);
    // The only ODSP record is the softmax's, in core 1's slot.
    EXPECT_EQ(model_.Records(1).size(), 1u);
    // Every kind of the table has its carrier; any other kind packs as ODSP.
    size_t n = 0;
    const dsp_kind* rows = dsp_kind_rows(&n);
    size_t vdsp = 0;
    for (size_t i = 0; i < n; ++i) {
        vdsp += rows[i].vdsp ? 1 : 0;
        EXPECT_EQ(dsp_kind_is_vdsp(rows[i].kind), rows[i].vdsp);
    }
    // Seven kinds are VDSP, the same count as the VDSP packer rows above.
    EXPECT_EQ(vdsp, 7u);
    EXPECT_FALSE(dsp_kind_is_vdsp(100));
    EXPECT_EQ(dsp_packer_select(100), op_odsp_copy_common);
    EXPECT_EQ(dsp_packer_select(19), op_odsp_copy_common);
}

TEST_F(DspPack, FailuresReleaseTheCopyAndPushNothing)
{
    // A key that does not resolve: 500008, nothing logged of its own.
    rt_test::TakeLogLines();
    // Key 99 does not resolve, so the common packer returns 500008.
    EXPECT_EQ(Pack(op_odsp_copy_common, Softmax(1, {{1}, {99}}, {{3}})), 500008u);
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    Command v;
    v.kind = 198;
    v.vdsp = true;
    v.inputs = {{1}};
    // The first of the six preprocess outputs does not resolve.
    v.outputs = {{99}, {2}, {2}, {2}, {2}, {2}};
    EXPECT_EQ(Pack(op_dsp_copy_preprocess, v), 500008u);
    // A core without an ODSP slot: the push's 500006.
    EXPECT_EQ(Pack(op_odsp_copy_common, Softmax(4, {{1}}, {{2}})), 500006u);
    EXPECT_EQ(model_.RecordCount(), 0u);
    EXPECT_EQ(model_.node()->vdsp_ops->count, 0u);
    // A refused VDSP insert: the copy already belongs to the model node's list.
    model_.FailVdspInsert(true);
    v.outputs[0] = {2};
    // The insert reports 500093 while the list count shows the copy was kept.
    EXPECT_EQ(Pack(op_dsp_copy_preprocess, v), 500093u);
    EXPECT_EQ(model_.node()->vdsp_ops->count, 1u);
    // A null owner gives one code for the common ODSP packer and another for the pre_norm VDSP
    // packer.
    EXPECT_EQ(op_odsp_copy_common(nullptr, v.Bytes().data(), 1000), 500090u);
    EXPECT_EQ(op_dsp_copy_pre_norm(nullptr, v.Bytes().data(), 1000), 500082u);
}

// Malformed commands: each refused with 500122 and a log line, nothing read
// outside the command (the block is exactly the command's size).
struct BadCase : zvtest::NamedCase<BadCase> {
    dsp_packer packer;
    Command command;
    std::vector<std::pair<size_t, uint32_t>> patch;  // header words written after building
    size_t cut = 0;                                  // bytes taken off the end
};

class DspPackRefused : public DspPack, public testing::WithParamInterface<BadCase> {};

TEST_P(DspPackRefused, RefusesWith500122)
{
    const BadCase& k = GetParam();
    std::vector<uint8_t> b = k.command.Bytes();
    // Header words are patched after building: 8 is len, 12 the input count, 16 the input entries'
    // offset, 20 the output count, 24 the output entries' offset and 36 rearrange's buffer offset.
    for (auto [at, v] : k.patch) {
        std::memcpy(&b[at], &v, 4);
    }
    b.resize(b.size() - k.cut);
    Block block(b);
    void* owner = k.command.vdsp ? static_cast<void*>(model_.node()) : model_.layer();
    rt_test::TakeLogLines();
    EXPECT_EQ(k.packer(owner, block.bytes.get(), block.size), 500122u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500122, (ISA) Incorrect parameter content").size(), 1u);
    EXPECT_EQ(model_.RecordCount(), 0u);
    EXPECT_EQ(model_.node()->vdsp_ops->count, 0u);
    EXPECT_TRUE(model_.resolves().empty()) << "refused before any resolve";
    // The walk step refuses it too (framing or packer), without packing anything.
    size_t size = 1;
    EXPECT_EQ(dsp_command_pack(model_.layer(), block.bytes.get(), block.size, &size), 500122u);
    EXPECT_EQ(model_.RecordCount() + model_.node()->vdsp_ops->count, 0u);
}

// Every input entry uses key 1 and every output entry key 2, both registered by SetUp.
Command Odsp(uint8_t kind, size_t inputs, size_t outputs)
{
    Command c;
    c.kind = kind;
    c.inputs.resize(inputs, Tensor{1});
    c.outputs.resize(outputs, Tensor{2});
    return c;
}
Command Vdsp(uint8_t kind, size_t inputs, size_t outputs)
{
    Command c = Odsp(kind, inputs, outputs);
    c.vdsp = true;
    return c;
}

// Each row breaks one framing rule. For example, len_below_header sets len to 20,
// input_offset_in_header points the input entries at byte 8, and the huge rows check that count
// and offset arithmetic cannot wrap.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DspPackRefused,
    testing::Values(
        BadCase{"len_below_header", op_odsp_copy_common, Odsp(19, 1, 1), {{8, 20}}},
        BadCase{"input_entries_past_len", op_odsp_copy_common, Odsp(19, 1, 1), {{12, 3}}},
        BadCase{"output_entries_past_len", op_odsp_copy_common, Odsp(19, 1, 1), {{24, 129}}},
        BadCase{"input_offset_in_header", op_odsp_copy_common, Odsp(19, 1, 1), {{16, 8}}},
        BadCase{"huge_count", op_odsp_copy_common, Odsp(19, 1, 1), {{20, 0xFFFFFFFF}}},
        BadCase{"huge_offset", op_odsp_copy_common, Odsp(19, 1, 1), {{16, 0xFFFFFFF0}}},
        BadCase{"descriptor_area_cut", op_odsp_copy_common, Odsp(19, 1, 1), {}, 1},
        BadCase{"header_cut", op_odsp_copy_common, Odsp(19, 0, 0), {}, 40},
        BadCase{"no_tensor", op_odsp_copy_common, Odsp(19, 0, 0), {{12, 0}}},
        BadCase{"vdsp_without_inputs", op_dsp_copy_pre_norm, Vdsp(4, 0, 1), {{12, 0}}},
        BadCase{"vdsp_len_past_block", op_dsp_copy_quant, Vdsp(197, 1, 1), {}, 1},
        BadCase{"preprocess_six_outputs_past_len", op_dsp_copy_preprocess, Vdsp(198, 1, 5), {{20, 1}}},
        BadCase{"resize_second_output_past_len", op_dsp_copy_resize_and_space_to_depth_2, Vdsp(195, 1, 1), {{20, 1}}},
        BadCase{"rearrange_buffer_past_len", op_dsp_copy_rearrange, Odsp(6, 1, 1), {{36, 64 + 128 - 15}}},
        BadCase{"rearrange_buffer_in_header", op_dsp_copy_rearrange, Odsp(6, 1, 1), {{36, 4}}},
        BadCase{"pillar_without_second_descriptor", op_dsp_copy_point_pillar_scatter, Odsp(15, 1, 0), {{20, 0}}}),
    zvtest::CaseName());

}  // namespace
