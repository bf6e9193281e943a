// The record builders, one row per builder of the size table: the record's
// size for the row's tensor counts as the size table gives it, the header,
// tensors resolved on the description's core with the message rule, the
// dequantisation and quantisation tables behind the entries, the counted
// arrays, and the push onto that core's ODSP slot.
#include <gtest/gtest.h>

#include <functional>

#include "dsp_kinds.h"
#include "dsp_test_model.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

using dsp_test::Desc;
using dsp_test::Get16;
using dsp_test::Get32;
using dsp_test::Get64;

// One row of the size table. inputs_at is the byte offset in the record where the first tensor
// entry starts, and it is checked against the header word at offset 16.
struct BuildCase : zvtest::NamedCase<BuildCase> {
    uint8_t kind;
    uint32_t inputs;
    uint32_t outputs;
    uint32_t arrays;                                 // counted arrays of the kind (elements 2 each)
    std::function<size_t(size_t i, size_t o)> size;  // the size table's record size
    uint32_t inputs_at;
};

// SetUp registers keys 1 to 16. Key k resolves to address 0x10000*k with offset 8 and descriptor
// type 3, so, for example, key 3's entry is expected to read 0x30008.
class DspBuilder : public testing::TestWithParam<BuildCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        for (uint64_t k = 1; k <= 16; ++k) {
            model_.Add(k, dsp_test::Memory{3, 0x10000 * k, 0x8, 0x100, 1});
        }
    }
    dsp_test::Model model_;
};

TEST_P(DspBuilder, BuildsItsRecordAndPushesItOntoTheCore)
{
    const BuildCase& c = GetParam();
    std::vector<dsp_tensor_desc> in(c.inputs);
    std::vector<dsp_tensor_desc> out(c.outputs);
    // Tensors are numbered across inputs and then outputs. Tensor t gets key t+1, precision
    // 0x20|(t+2) and dims[1] = t+7, and only tensor 0 carries a msg_id (0x12), so every entry and
    // every message-rule effect can be told apart in the record.
    for (uint32_t t = 0; t < c.inputs + c.outputs; ++t) {
        dsp_tensor_desc& d = t < c.inputs ? in[t] : out[t - c.inputs];
        d.key = t + 1;
        d.msg_id = t == 0 ? 0x12 : 0;
        d.precision = static_cast<uint16_t>(0x20 | (t + 2));
        d.dims_num = 2;
        d.dims[1] = static_cast<int32_t>(t + 7);
    }
    // One 256-byte buffer of 0xAB serves as both the dequant and the quant source, so any table
    // the builder copies can be recognised by its first byte.
    std::vector<uint8_t> tables(16 * 16, 0xAB);
    const uint32_t elems[2] = {0x11111111, 0x22222222};
    dsp_op_desc d{};
    // Kinds 11 and 18 take the core number at bit 24, every other kind at bit 26. Either way the
    // record must land in core 2's slot, which Records(2) checks.
    const uint32_t core = c.kind == 11 || c.kind == 18 ? 2u << 24 : 2u << 26;
    // The first word holds 0xFF in the low byte, the kind in bits 8 to 15, 0x7 from bit 16, and
    // the core field.
    d.word0 = 0xFFu | uint32_t{c.kind} << 8 | 0x7u << 16 | core;
    d.op_entry_addr = 0x5000;
    d.input_num = c.inputs;
    d.inputs = in.data();
    d.output_num = c.outputs;
    d.outputs = out.data();
    d.dequant = tables.data();
    d.quant = tables.data();
    for (uint32_t a = 0; a < c.arrays; ++a) {
        d.array_count[a] = 2;
        d.arrays[a] = reinterpret_cast<const uint8_t*>(elems);
    }
    // Expected size: the table's size for these counts plus 8 bytes for each counted array, since
    // each array has two 4-byte elements. For proposal (two inputs, one output, six arrays) this
    // is 144 + 136*3 + 48 = 600.
    const size_t size = c.size(c.inputs, c.outputs) + 4 * 2 * c.arrays;
    EXPECT_EQ(dsp_record_build_size(c.kind, &d), size);
    ASSERT_EQ(dsp_record_build(model_.layer(), &d), 0u);
    ASSERT_EQ(model_.Records(2).size(), 1u);
    const uint8_t* r = model_.Records(2)[0];
    EXPECT_EQ(dsp_record_size(r), size);
    const uint32_t len = Get32(r, 8);
    // len leaves out the 72-byte address descriptor each tensor gets behind the record, while
    // dsp_record_size counts them. For softmax with two outputs: size 180 + 304 = 484, and len =
    // 484 - 216 = 268.
    EXPECT_EQ(len, size - 72 * (c.inputs + c.outputs));
    EXPECT_EQ(Get32(r, 4), 0x5000u);
    EXPECT_EQ(Get32(r, 12), c.inputs);
    EXPECT_EQ(Get32(r, 16), c.inputs_at);
    // Offset 24 holds where the output entries start, directly after the 64-byte input entries.
    EXPECT_EQ(Get32(r, 24), c.inputs_at + 64 * c.inputs);
    const uint32_t w0 = Get32(r, 0);
    EXPECT_EQ(w0 & 0xFFFF, 0xFFu | uint32_t{c.kind} << 8);
    if (c.kind == 19 || c.kind == 193) {
        EXPECT_EQ(w0, d.word0) << "softmax copies the whole first word";
    } else if (c.kind == 16 || c.kind == 25) {
        EXPECT_EQ(w0 >> 16, 0u) << "low 16 bits alone";
    } else {
        EXPECT_EQ(w0 >> 16, 2u) << "p from the first precision";
    }
    for (uint32_t t = 0; t < c.inputs + c.outputs; ++t) {
        const size_t e = c.inputs_at + 64 * t;
        const uint64_t key = t + 1;
        // The message tensor's entry gets bit 63. Each address is the resolved address plus the
        // resolver's offset 8.
        EXPECT_EQ(Get64(r, e), (t == 0 ? uint64_t{1} << 63 : 0) | (0x10000 * key + 8)) << t;
        // msg_id 0x12 is stored with bit 15 set (0x8012), and the other tensors keep 0 there.
        EXPECT_EQ(Get16(r, e + 8), t == 0 ? 0x8012u : 0u);
        EXPECT_EQ(Get16(r, e + 10), 0x20u | (t + 2));
        EXPECT_EQ(Get32(r, e + 20), t + 7);
        // The message tensor's descriptor has type 5, and the rest keep the resolver's type 3 and
        // address.
        EXPECT_EQ(Desc(r, t).type, t == 0 ? 5u : 3u);
        EXPECT_EQ(Desc(r, t).addr, 0x10000 * key);
    }
    // Every resolve the build performed must have used core 2, the core named by the first word.
    for (const dsp_test::Resolve& res : model_.resolves()) {
        EXPECT_EQ(res.core, 2u);
    }
    // Every table offset and array offset the kind names lies inside len, past the entries.
    const dsp_kind* k = dsp_kind_find(c.kind);
    ASSERT_NE(k, nullptr);
    uint32_t arrays = 0;
    for (uint8_t f = 0; f < k->field_count; ++f) {
        const dsp_field& field = k->fields[f];
        // Formats from DSP_QUANT through DSP_DEQ_T_DEC hold a table offset, and 0 means the table
        // is absent. A present table must start past every entry, fit its 16 bytes inside len, and
        // begin with the copied 0xAB.
        if (field.fmt >= DSP_QUANT && field.fmt <= DSP_DEQ_T_DEC) {
            const uint32_t at = Get32(r, field.offset);
            if (at != 0) {
                EXPECT_GE(at, c.inputs_at + 64 * (c.inputs + c.outputs)) << field.name;
                EXPECT_LE(at + 16, len) << field.name;
                EXPECT_EQ(r[at], 0xAB) << field.name;
            }
        } else if (field.fmt == DSP_ARR_F32 || field.fmt == DSP_ARR_I32) {
            ++arrays;
            EXPECT_EQ(Get32(r, field.offset), 2u);
            const uint32_t at = Get32(r, field.aux);
            EXPECT_LE(at + 8, len);
            EXPECT_EQ(Get32(r, at + 4), 0x22222222u);
        }
    }
    // The number of array fields in the kind table must match the row, which keeps the size table
    // and the field table in step.
    EXPECT_EQ(arrays, c.arrays);
}

// Size function for kinds whose record size does not depend on the tensor counts.
auto Fixed(size_t n)
{
    return [n](size_t, size_t) {
        return n;
    };
}

// Rows give name, kind, inputs, outputs, arrays, size and inputs_at. For example, continue_dense
// with two inputs and four arrays gives 132 + 128 + 216 + 32 = 508 bytes.
INSTANTIATE_TEST_SUITE_P(
    SizeTable, DspBuilder,
    testing::Values(
        BuildCase{"softmax", 19, 1, 2, 0, [](size_t, size_t o) { return 180 + 152 * o; }, 44},
        BuildCase{"softmax_193", 193, 1, 1, 0, [](size_t, size_t o) { return 180 + 152 * o; }, 44},
        BuildCase{"softmax_with_calibration", 194, 2, 1, 0, Fixed(452), 44},
        BuildCase{"proposal", 196, 2, 1, 6, [](size_t i, size_t o) { return 144 + 136 * (i + o); }, 144},
        BuildCase{"bilinear_interpolate", 199, 1, 1, 0, Fixed(304), 32},
        BuildCase{"detection", 200, 3, 1, 0, [](size_t i, size_t o) { return 104 + 136 * (i + o); }, 104},
        BuildCase{"attention_mask", 207, 1, 1, 0, Fixed(300), 28},
        BuildCase{"resize_and_space_to_depth", 202, 1, 1, 0, Fixed(328), 40},
        BuildCase{"store", 203, 1, 1, 0, Fixed(312), 40},
        BuildCase{"continue_dense", 208, 2, 1, 4, [](size_t i, size_t) { return 132 + 64 * i + 72 * (i + 1); }, 68},
        BuildCase{"max_bias", 209, 1, 1, 0, Fixed(300), 28},
        BuildCase{"proportion", 210, 1, 3, 0, [](size_t, size_t o) { return 168 + 152 * o; }, 32},
        BuildCase{"bert_qkstore", 211, 2, 2, 0, [](size_t i, size_t o) { return 28 + 136 * (i + o); }, 28},
        BuildCase{"identity_transpose", 30, 2, 1, 0, [](size_t i, size_t o) { return 36 + 152 * (i + o); }, 36},
        BuildCase{"identity_transpose_212", 212, 1, 1, 0, [](size_t i, size_t o) { return 36 + 152 * (i + o); }, 36},
        BuildCase{"pre_detection", 213, 2, 1, 0, [](size_t i, size_t) { return 552 + 136 * i; }, 288},
        BuildCase{"l2_norm", 215, 1, 1, 0, Fixed(344), 40}, BuildCase{"upsampling", 216, 1, 1, 0, Fixed(352), 48},
        BuildCase{"crop_add", 217, 1, 1, 0, Fixed(360), 72}, BuildCase{"pixelsnorm", 218, 1, 1, 0, Fixed(324), 36},
        BuildCase{"shifted_demodulate", 219, 3, 1, 0, [](size_t i, size_t) { return 172 + 152 * i; }, 36},
        BuildCase{"zvcc_qkstore", 220, 1, 2, 0, [](size_t i, size_t o) { return 28 + 136 * (i + o); }, 28},
        BuildCase{"zvcc_proportion", 5, 2, 2, 0, [](size_t i, size_t o) { return 36 + 152 * (i + o); }, 36},
        BuildCase{"zvcc_proportion_221", 221, 1, 1, 0, [](size_t i, size_t o) { return 36 + 152 * (i + o); }, 36},
        BuildCase{"cube_stride_slice", 7, 1, 1, 0, Fixed(348), 44},
        BuildCase{"crf", 8, 2, 1, 0, [](size_t i, size_t o) { return 48 + 152 * (i + o); }, 48},
        BuildCase{"cube2matrix", 9, 1, 1, 0, Fixed(344), 40}, BuildCase{"cube2matrix_27", 27, 1, 1, 0, Fixed(344), 40},
        BuildCase{"matrix_align", 10, 1, 1, 0, Fixed(344), 40},
        BuildCase{"matrix_align_28", 28, 1, 1, 0, Fixed(344), 40},
        BuildCase{"rel_shift", 12, 2, 2, 0, [](size_t i, size_t o) { return 36 + 152 * (i + o); }, 36},
        BuildCase{"pixelshuffle", 11, 1, 1, 0, Fixed(348), 44},
        BuildCase{"conv1d", 18, 2, 1, 0, [](size_t i, size_t o) { return 100 + 136 * (i + o); }, 68},
        BuildCase{"concat_with_mask", 21, 3, 1, 0, [](size_t i, size_t) { return 196 + 152 * i; }, 44},
        BuildCase{"pad", 13, 1, 1, 0, Fixed(368), 80}, BuildCase{"upsampling_recover", 14, 1, 1, 0, Fixed(352), 48},
        BuildCase{"3d_detection_pre", 16, 2, 2, 0, [](size_t i, size_t o) { return 244 + 152 * (i + o); }, 244},
        BuildCase{"deformable_conv_bilinear", 23, 2, 1, 0, [](size_t i, size_t o) { return 44 + 152 * (i + o); }, 44},
        BuildCase{"prelu", 33, 2, 1, 0, [](size_t i, size_t) { return 188 + 152 * i; }, 36},
        BuildCase{"fpn_proposal_pre", 31, 1, 1, 0, Fixed(520), 216},
        BuildCase{"tensor_to_matrix", 25, 1, 2, 0, [](size_t i, size_t o) { return 40 + 152 * (i + o); }, 40}),
    zvtest::CaseName());

TEST(DspBuilderRefusals, KindsWithoutABuilderAndCountsTheKindRefuses)
{
    ASSERT_TRUE(rt_test::BindRecordingLogger());
    dsp_test::Model model;
    model.Add(1, dsp_test::Memory{3, 0x1000, 0, 0, 1});
    dsp_tensor_desc t{};
    t.key = 1;
    dsp_op_desc d{};
    d.input_num = 2;  // bilinear takes one input
    d.inputs = &t;
    d.output_num = 1;
    d.outputs = &t;
    d.word0 = 0xFFu | 199u << 8;
    // A count the kind refuses gives a size of 0, and the build itself returns 500122.
    EXPECT_EQ(dsp_record_build_size(199, &d), 0u);
    EXPECT_EQ(dsp_record_build(model.layer(), &d), 500122u);
    d.word0 = 0xFFu | 6u << 8;  // rearrange: packed from the stream only
    d.input_num = 1;
    EXPECT_EQ(dsp_record_build(model.layer(), &d), 500122u);
    d.word0 = 0xFFu | 199u << 8;
    // Key 99 was never added to this model.
    t.key = 99;  // does not resolve
    EXPECT_EQ(dsp_record_build(model.layer(), &d), 500008u);
    t.key = 1;
    d.word0 |= 7u << 26;  // no ODSP slot 7
    EXPECT_EQ(dsp_record_build(model.layer(), &d), 500006u);
    // None of the refused builds pushed a record.
    EXPECT_EQ(model.RecordCount(), 0u);
    // A null layer is refused with its own code even though the description is otherwise valid.
    EXPECT_EQ(dsp_record_build(nullptr, &d), 500090u);
}

}  // namespace
