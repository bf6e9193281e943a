// Compute instructions: a convolution's whole register set, the stride
// rules, zero divisors, pooling and dropout, element-wise and activation
// modes, export settings and the upsample marker.
#include "oak_fixture.h"
#include "zv_test_case.h"

namespace {

using oaktest::Batch;
using oaktest::OakTest;
using oaktest::Record;

// Fields of a convolution-style instruction with defaults (op 5, core 0, 7 x 9 x 8 input, 16
// outputs, pads 1, strides 1, 3 x 3 kernel, dilation 1, one group) packed into a 47-byte Record.
struct Conv {
    uint8_t op = 5;
    uint32_t core = 0, p = 0, H = 7, W = 9, C = 8, K = 16;
    uint32_t left = 1, right = 1, top = 1, bottom = 1, sv = 1, sh = 1, R = 3, Sk = 3, dv = 1, dh = 1, G = 1;
    Record build() const
    {
        Record r(47, op);
        // p goes to bits 12-13 of byte 0; H, W, C and K are 16-bit values at 24, 26, 28 and 30.
        r.core(core).bits(0, 12, 2, p).put(24, H, 2).put(26, W, 2).put(28, C, 2).put(30, K, 2);
        r.bits(32, 0, 4, left).bits(32, 4, 4, right).bits(32, 8, 4, top).bits(32, 12, 4, bottom);
        // Sk straddles two words: bit 0 at word 32 bit 31, the rest at word 36 bits 0-3, so Sk = 3
        // gives 1 and 1.
        r.bits(32, 16, 5, sv).bits(32, 21, 5, sh).bits(32, 26, 5, R).bits(32, 31, 1, Sk & 1);
        // G is split too: its low six bits at word 36 bits 26-31, the rest at word 40 bits 0-9; G
        // = 3 leaves word 40 zero.
        r.bits(36, 0, 4, Sk >> 1).bits(36, 4, 6, dv).bits(36, 10, 6, dh).bits(36, 26, 6, G & 0x3F);
        r.bits(40, 0, 10, G >> 6);
        return r;
    }
};

TEST_F(OakTest, ConvolutionAfterUpsampleGolden)
{
    // The upsample comes first on core 0, so the convolution translated next on that core sees it.
    ASSERT_EQ(Translate(Record(47, 72)), 0u);  // upsample on core 0
    ASSERT_EQ(Translate(Conv{}.build()), 0u);
    // Input halved (ceil(7 / 2) x ceil(9 / 2)), deconvolution mode; output
    // 7 x 9 with pads of 1; throttle case 0 with n = 8: 1 + (12 - 8) x 0.25 x 4 = 5;
    // read gap: m = 1 + 12 x 0.25 x 4 = 13 -> 49 cycles in 0x10E4 [27:21].
    const std::map<uint32_t, uint32_t> expected = {
        {0x000, 1u << 13 | 1u << 6 | 1u << 20},
        {0x010, 3u | 3u << 4 | 1u << 8 | 1u << 11 | 1u << 14 | 1u << 17 | 1u << 20},
        {0x018, 4u << 16 | 5u},
        {0x01C, 8},
        {0x020, 7u << 16 | 9u},
        {0x024, 16},
        {0x234, 6},
        {0x800, 4},
        {0x804, 8},
        {0x808, 8},
        {0x80C, 16},
        {0x810, 5u | 1u << 12},
        {0x814, 0},
        {0x10D8, 0xFu << 9 | 8u << 13},
        {0x10E4, 49u << 21},
        {0x1200, 1u << 19},
        {0x1800, 0},
    };
    // Map equality also fails on any extra register written for DLC core 0.
    EXPECT_EQ(Map(LAYER_KIND_DLC, 0), expected);
    EXPECT_EQ(DlcSlot(0)->info.input_channels, 8u);
    EXPECT_EQ(DlcSlot(0)->info.throttle_case, 0u);
}

TEST_F(OakTest, ConvolutionCubesPrecisionAndKinds)
{
    Conv c;
    c.p = 1;
    c.C = 4;
    c.K = 16;
    c.R = c.Sk = 1;
    ASSERT_EQ(Translate(c.build()), 0u);
    EXPECT_EQ(Dlc(0, oak::CONV_INPUT_WGHT_CUBE_NUM), 4u);  // C' = 8: 1 x (16 / 4)
    EXPECT_EQ(Dlc(0, oak::ROW_FLAG), 1u);
    EXPECT_EQ(DlcSlot(0)->info.precision, 1u);
    c.op = 6;
    c.core = 1;
    ASSERT_EQ(Translate(c.build()), 0u);
    EXPECT_EQ(Dlc(1, oak::ROW_FLAG), 0u);  // standard convolutions only
    EXPECT_EQ(Dlc(1, oak::DWCONV_MODE_EN), 1u);
    // The depthwise form on core 1 writes 0x810 differently from the standard form's 5 | 1 << 12.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x810), 32u | 1u << 12);
    c.op = 7;
    c.core = 2;
    c.p = 0;
    c.C = 12;
    c.K = 24;
    c.G = 3;
    ASSERT_EQ(Translate(c.build()), 0u);
    // Group counts per group: 12 / 3 = 4 input channels and 24 / 3 = 8 outputs.
    EXPECT_EQ(Dlc(2, oak::GRP_CONV_MODE_EN), 1u);
    EXPECT_EQ(Dlc(2, oak::CONV_GROUP_IC_NUM), 4u);
    EXPECT_EQ(Dlc(2, oak::CONV_GROUP_OC_NUM), 8u);
    EXPECT_EQ(DlcSlot(2)->info.group_conv, 1u);
    // Bits 8-9 keep the export mode; otherwise it is written.
    Record keep = c.build();
    // Export mode 5 in bits 14-17, with 1 in bits 8-9, so DATA_EXP_MODE keeps 0; clearing bits 8-9
    // lets 5 through.
    keep.bits(0, 14, 4, 5).bits(0, 8, 2, 1);
    ASSERT_EQ(Translate(keep), 0u);
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_MODE), 0u);
    keep.bits(0, 8, 2, 0);
    ASSERT_EQ(Translate(keep), 0u);
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_MODE), 5u);
}

// R and Sk are the kernel fields, sv and sh the strides, rc the expected result and step the
// expected STRIDE_STEP.
struct StrideCase : zvtest::NamedCase<StrideCase> {
    uint32_t R, Sk, sv, sh;
    uint32_t rc;
    uint32_t step;  // 0: not programmed (the pads are)
};
class StrideRules : public OakTest, public testing::WithParamInterface<StrideCase> {};

TEST_P(StrideRules, KernelShapeDecidesWhichStrideMustMatch)
{
    const StrideCase& s = GetParam();
    Conv c;
    c.R = s.R;
    c.Sk = s.Sk;
    c.sv = s.sv;
    c.sh = s.sh;
    EXPECT_EQ(Translate(c.build()), s.rc);
    EXPECT_EQ(Dlc(0, oak::STRIDE_STEP), s.step);
    // A refused case logs the failure exactly once; a passing one never logs it.
    EXPECT_EQ(Logged("op_compute_standard_conv: ret:500122"), s.rc != 0 ? 1 : 0);
}
// The cases show the rule: a kernel with R = 1 needs sv = 1 (step 1), one with Sk = 1 needs sh = 1
// (step 2), and a square one needs sv = sh.
INSTANTIATE_TEST_SUITE_P(Compute, StrideRules,
                         testing::Values(StrideCase{{"row_kernel_sv2"}, 1, 3, 2, 2, 500122, 0},
                                         StrideCase{{"row_kernel_sv1_sh2"}, 1, 3, 1, 2, 0, 1},
                                         StrideCase{{"column_kernel_sv2_sh1"}, 3, 1, 2, 1, 0, 2},
                                         StrideCase{{"column_kernel_sh2"}, 3, 1, 2, 2, 500122, 0},
                                         StrideCase{{"square_sv2_sh1"}, 3, 3, 2, 1, 500122, 0},
                                         StrideCase{{"square_sv2_sh2"}, 3, 3, 2, 2, 0, 2}),
                         zvtest::CaseName());

TEST_F(OakTest, ZeroStridesAndGroupsAreRefused)
{
    Conv zero;
    zero.sv = zero.sh = 0;
    EXPECT_EQ(Translate(zero.build()), 500122u);
    Conv row;  // R = 1: only sv is checked, sh still divides the width
    row.R = 1;
    row.sh = 0;
    EXPECT_EQ(Translate(row.build()), 500122u);
    Conv group;
    // Op 7 is the grouped form, where G = 0 is refused like a zero stride.
    group.op = 7;
    group.G = 0;
    EXPECT_EQ(Translate(group.build()), 500122u);
    Conv pool;
    // Op 64 is checked by the pooling path, whose log name is checked below.
    pool.op = 64;
    pool.sv = pool.sh = 0;
    EXPECT_EQ(Translate(pool.build()), 500122u);
    EXPECT_EQ(Logged("op_compute_max_pooling: ret:500122"), 1);
}

TEST_F(OakTest, PoolingAndDropout)
{
    Conv pool;
    pool.op = 64;
    pool.H = 16;
    pool.W = 16;
    pool.C = 32;
    pool.R = pool.Sk = 2;
    pool.sv = pool.sh = 2;
    // Right and bottom pads keep their default 1.
    pool.left = pool.top = 0;
    Record r = pool.build();
    // Bit 20 of byte 0 and export mode 4; PEP_EN and DATA_EXP_MODE 4 follow below.
    r.bits(0, 20, 1, 1).bits(0, 14, 4, 4);
    ASSERT_EQ(Translate(r), 0u);
    EXPECT_EQ(Dlc(0, oak::PEP_EN), 1u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x14), 1u << 14 | 1u << 11 | 1u << 5 | 2u << 15 | 2u << 18 | 2u << 21);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x28), 8u << 16 | 8u);  // (0 + 16 + 1 - 1 - 1) / 2 + 1
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x800), 8u * 2 * 2);    // no convolution: C / 4 x H / 8 x W / 8
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x20), 1u << 31 | 16u << 16 | 16u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_MODE), 4u);
    EXPECT_EQ(DlcSlot(0)->info.pooling, 1u);
    // Unequal strides fail after the mode, pads and output size are written.
    pool.core = 1;
    pool.sh = 1;
    EXPECT_EQ(Translate(pool.build()), 500122u);
    EXPECT_EQ(Dlc(1, oak::PEP_EN), 1u);
    EXPECT_EQ(Dlc(1, oak::POOL_RIGHT_PAD), 1u);
    EXPECT_EQ(Dlc(1, oak::PEP_OUTPUT_WIDTH), 16u);
    EXPECT_EQ(Dlc(1, oak::KERNEL_STRIDE), 0u);  // not reached
    // Dropout needs a 2 x 2 window of stride 2.
    Conv drop = pool;
    drop.op = 27;
    drop.core = 2;
    drop.sh = 2;
    ASSERT_EQ(Translate(drop.build()), 0u);
    EXPECT_EQ(Dlc(2, oak::POOL_DATA_MODE), 1u);
    // 32 x 16 x 16 = 8192, shifted down by 8 gives 32 cubes.
    EXPECT_EQ(Dlc(2, oak::CONV_INPUT_DATA_CUBE_NUM), (32u * 16 * 16) >> 8);
    drop.R = drop.Sk = 3;
    // A 3 x 3 window with stride 2 is refused.
    EXPECT_EQ(Translate(drop.build()), 500122u);
    EXPECT_EQ(Logged("op_compute_dropout: ret:500122"), 1);
}

// A 36-byte instruction: mode a in bits 14-17 of byte 0, a 6-byte value e at 6, and 16-bit 5, 6, 7
// at 28, 30, 32.
Record Eltwise(uint8_t op, uint32_t core, uint32_t a, uint64_t e)
{
    Record r(36, op);
    r.core(core).bits(0, 14, 4, a).put(6, e, 6).put(28, 5, 2).put(30, 6, 2).put(32, 7, 2);
    return r;
}

TEST_F(OakTest, ElementwiseModes)
{
    // Mode 0 with e = 3 enables add; 0x20 packs the values at 28 and 30 as 5 << 16 | 6.
    ASSERT_EQ(Translate(Eltwise(57, 0, 0, 3)), 0u);
    EXPECT_EQ(Dlc(0, oak::CONV_ELW_MODE_EN), 1u);
    EXPECT_EQ(Dlc(0, oak::ELEWISE_ADD_EN), 1u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x20), 5u << 16 | 6u);
    // e = 5 is refused, with one failure log line.
    EXPECT_EQ(Translate(Eltwise(57, 0, 0, 5)), 500122u);
    EXPECT_EQ(Logged("op_compute_add: ret:500122"), 1);
    ASSERT_EQ(Translate(Eltwise(58, 1, 2, 1)), 0u);
    EXPECT_EQ(Dlc(1, oak::GEMM_WITH_C_MODE_EN), 1u);
    EXPECT_EQ(Dlc(1, oak::ELEWISE_MUL_EN), 1u);
    // In mode 2 the values at 28 and 32 go to 0x004 and 0x008 and 0x20 is not written.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x004), 5u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x008), 7u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x20), std::nullopt);  // mode 2: no EP size
    EXPECT_EQ(Dlc(1, oak::DATA_TRANSFORM_MODE), 1u);
    // Affine: q = 1 per-channel quantizer h, q = 2 a coefficient pair.
    Record affine = Eltwise(59, 2, 0, 0);
    // Bits 18-19 give q = 2 and bits 20-23 give 1; the pair at 18 and 20 is packed into 0x1214
    // with the first in the high half.
    affine.bits(0, 18, 2, 2).bits(0, 20, 4, 1).put(18, 0xAAAA, 2).put(20, 0x5555, 2);
    ASSERT_EQ(Translate(affine), 0u);
    EXPECT_EQ(Dlc(2, oak::QUANTB_EN), 1u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x1214), 0xAAAA5555u);
    affine.bits(0, 18, 2, 1).bits(0, 20, 4, 2);
    ASSERT_EQ(Translate(affine), 0u);
    EXPECT_EQ(Dlc(2, oak::QUANTC_PEROC_EN), 1u);
    affine.bits(0, 20, 4, 3);
    // Value 3 in bits 20-23 is refused for this instruction.
    EXPECT_EQ(Translate(affine), 500122u);
    Record bias = Eltwise(60, 3, 1, 0);
    bias.bits(0, 20, 4, 1);
    ASSERT_EQ(Translate(bias), 0u);
    // Value 1 sets bit 7 and clears bit 6 of 0x1200; value 2 is refused.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1200).value_or(0) & 0xC0u, 0x80u);
    bias.bits(0, 20, 4, 2);
    EXPECT_EQ(Translate(bias), 500122u);
}

TEST_F(OakTest, Activations)
{
    Record relu(47, 32);
    relu.bits(0, 12, 2, 1).put(24, 4, 2).put(26, 5, 2).put(28, 6, 2);
    ASSERT_EQ(Translate(relu), 0u);
    // p = 1 at bits 12-13 plus the three 16-bit values at 24, 26 and 28.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x1200), 1u << 19 | 1u << 17 | 1u << 8 | 1u << 9);
    EXPECT_EQ(Dlc(0, oak::EXPORT_DATA_FORMAT), 1u);
    Record leaky(47, 33);
    // The 16-bit value at 6 appears in 0x1234 shifted left by one.
    leaky.core(1).put(6, 0x1234, 2);
    ASSERT_EQ(Translate(leaky), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x1234), 0x1234u << 1);
    Record prelu(47, 34);
    prelu.core(2);
    ASSERT_EQ(Translate(prelu), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x1234), 1u);
    EXPECT_EQ(DlcSlot(2)->info.prelu, 1u);
    // The LUT activation's parameter block is named by its host address.
    uint16_t block[12];
    for (uint16_t i = 0; i < 12; ++i) {
        block[i] = static_cast<uint16_t>(0x100 + i);
    }
    block[10] = 4;  // low two bits clear: first-order polynomial
    Record lut(47, 35);
    // Bits 21-28 hold the table select 0x9C, and the 8 bytes at 6 hold the block's address; the
    // block must outlive Translate.
    lut.core(3).bits(0, 21, 8, 0x9C).put(6, reinterpret_cast<uintptr_t>(block), 8);
    ASSERT_EQ(Translate(lut), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1228), 0x01070106u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1290), 0x01090108u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1294), 0x01010100u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1298), 0x01030102u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x129C), 0x01050104u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1200).value_or(0) & 0x7F00u, 1u << 14 | 1u << 12 | 1u << 11 | 1u << 8);
    EXPECT_EQ(DlcSlot(3)->info.lut_table_sel, 0x9Cu);
    Record no_block(47, 35);
    // Without an address the LUT instruction is refused.
    EXPECT_EQ(Translate(no_block), 500122u);
}

TEST_F(OakTest, ExportSettingsFcGemmAndCrop)
{
    Record scale(47, 24);
    // The 32-bit value at 24 selects the export mode: 1, 2 and 4 give 3, 4 and 5.
    for (auto [value, mode] : {std::pair{1u, 3u}, {2u, 4u}, {4u, 5u}}) {
        scale.put(24, value, 4);
        ASSERT_EQ(Translate(scale), 0u);
        EXPECT_EQ(Dlc(0, oak::DATA_EXP_MODE), mode);
    }
    scale.put(24, 0x00018000u, 4);  // halves differ
    EXPECT_EQ(Translate(scale), 500122u);
    Record shape(47, 25);
    // Mode 1 with 33 at 28 gives 0x20 = 1 << 16 | 1 and 0x24 = 33; mode 3 is refused.
    shape.core(1).bits(0, 14, 4, 1).put(28, 33, 2);
    ASSERT_EQ(Translate(shape), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x20), 1u << 16 | 1u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x24), 33u);
    shape.bits(0, 14, 4, 3);
    EXPECT_EQ(Translate(shape), 500122u);
    Record fc(47, 12);
    fc.core(2).put(28, 64, 2).put(30, 32, 2);
    ASSERT_EQ(Translate(fc), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x810), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x10E4), 3u);  // u = 16, s = 4: 2 + 0 + 1
    EXPECT_EQ(DlcSlot(2)->info.throttle_case, 26u);
    Record gemm(47, 13);
    // Values 40, 20 and 66 at 24, 26 and 28; the registers below and throttle case 27 follow from
    // them.
    gemm.core(3).put(24, 40, 2).put(26, 20, 2).put(28, 66, 2);
    ASSERT_EQ(Translate(gemm), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x800), 3u * 2);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x20), 8u << 16 | 33u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x24), 10u);
    EXPECT_EQ(DlcSlot(3)->info.throttle_case, 27u);
    Record crop(47, 28);
    crop.put(24, 100, 2)
        .put(26, 80, 2)
        .put(40, uint64_t{3} << 10 | uint64_t{5} << 14 | uint64_t{2} << 30 | uint64_t{7} << 34, 7);
    ASSERT_EQ(Translate(crop), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10EC), 3u | 2u << 4 | 1u << 8);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x20), 1u << 31 | 91u << 16 | 72u);
}

TEST_F(OakTest, UpsampleSkipsTheLastSectionOfLoadedEngines)
{
    // ODMA engine 1 is preset to 0 so that reading 0 later shows it was not rewritten.
    SetReg(LAYER_KIND_ODMA, 1, 0x00, 0);
    layer_->odma_load_mask = 0b11;  // engines 0 and 1 named by loads
    Record up(47, 72);
    up.core(2).put(26, 8, 2);  // 16 is not below 16
    ASSERT_EQ(Translate(up), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_ODMA, 1, 0x00), 0u);
    up.put(26, 4, 2);  // 8 < 16
    ASSERT_EQ(Translate(up), 0u);
    // Only the engines in the load mask get bit 17; engine 2 is left unwritten, and core 2 is
    // marked upsample-pending.
    EXPECT_EQ(Reg(LAYER_KIND_ODMA, 0, 0x00), 1u << 17);
    EXPECT_EQ(Reg(LAYER_KIND_ODMA, 1, 0x00), 1u << 17);
    EXPECT_EQ(Reg(LAYER_KIND_ODMA, 2, 0x00), std::nullopt);
    EXPECT_EQ(oak_thread_context()->upsample_pending[2], 1);
    Record deconv(47, 29);
    deconv.core(3);
    ASSERT_EQ(Translate(deconv), 0u);
    // The deconvolution on core 3 only marks itself pending and writes no DLC register 0.
    EXPECT_EQ(oak_thread_context()->deconv_pending[3], 1);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x000), std::nullopt);
}

}  // namespace
