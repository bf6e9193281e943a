// Weight-buffer read throttling: the case table against its published rows,
// the case of a kernel and stride, the throttle value with and without the
// fp16 clock-ratio term, read gaps, image growth, and the fully connected,
// matrix-product and crop formulas; register names and fields as published.
#include <sstream>
#include <string>

#include "oak_fixture.h"
#include "zv_test_case.h"

namespace {

using oaktest::OakTest;
using oaktest::Record;

// Splits text on commas and parses each item with std::stoi, which skips the leading space, so "1,
// 2" gives {1, 2}; an item that is not a number throws and fails the test instead of yielding a
// short row.
std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    // The last item has no trailing comma but is still read, because getline also returns the text
    // that ends at end of stream.
    while (std::getline(in, item, ',')) {
        out.push_back(std::stoi(item));
    }
    return out;
}

TEST(ThrottleTable, RowsAsPublished)
{
    // The rows A, B, S, P, Q, A', B', S', P', Q' exactly as the hardware notes print them.
    const char* rows[10] = {
        "1, 1, 0, 1, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 2, 3, 1, 3, 1, 0, 3, 2, 0, 3, 0, 0, 0",
        "12, 24, 16, 4, 8, 4, 4, 4, 4, 4, 4, 64, 68, 64, 12, 12, 12, 16, 12, 28, 12, 8, 16, 32, 8, 8, 8, 64",
        "4, 2, 2, 16, 8, 16, 16, 32, 16, 16, 16, 2, 2, 2, 4, 4, 4, 4, 4, 2, 4, 4, 4, 2, 4, 4, 1, 2",
        "28, 26, 26, 28, 28, 28, 28, 28, 28, 28, 28, 16, 16, 16, 24, 24, 24, 24, 26, 26, 26, 26, 26, 26, 26, 26, 19, "
        "21",
        "10, 10, 5, 12, 12, 6, 3, 14, 14, 7, 4, 32, 32, 32, 8, 8, 12, 14, 8, 8, 8, 8, 15, 15, 8, 4, 1, 8",
        "1, 1, 0, 1, 1, 1, 0, 0, 9, 0, 1, 0, 1, 0, 0, 2, 3, 1, 3, 1, 0, 3, 2, 0, 3, 0, 0, 0",
        "24, 48, 32, 8, 16, 8, 8, 8, 8, 8, 8, 128, 136, 128, 24, 24, 24, 32, 24, 56, 24, 16, 32, 64, 16, 16, 16, 128",
        "4, 2, 2, 16, 8, 8, 8, 32, 16, 16, 8, 2, 2, 2, 4, 4, 4, 4, 4, 2, 4, 4, 4, 2, 4, 4, 1, 2",
        "18, 16, 16, 18, 18, 16, 16, 20, 20, 18, 16, 10, 10, 10, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 12, "
        "13",
        "10, 10, 5, 12, 12, 6, 3, 14, 14, 7, 4, 32, 32, 32, 8, 8, 12, 14, 8, 8, 8, 8, 15, 15, 8, 4, 1, 8",
    };
    // Rows 3 and 8 are each two adjacent string literals that the compiler joins, so "19, " "21"
    // parses as 19 and 21 like any other row.
    for (int r = 0; r < 10; ++r) {
        const std::vector<int> row = Numbers(rows[r]);
        // ASSERT stops this test on a row that is not 28 long, so the inner loop never indexes row
        // past its end.
        ASSERT_EQ(row.size(), 28u) << r;
        for (int k = 0; k < 28; ++k) {
            EXPECT_EQ(kThrottleCases[r][k], row[k]) << "row " << r << " case " << k;
        }
    }
}

// Each row is checked against the addr, hi and lo that the csr_field constant carries; the failure
// message prints the offset in hex so a wrong entry can be found.
TEST(OakRegisters, NamesOffsetsAndFieldsAsPublished)
{
    // name, offset, hi, lo: a sample of every register the translators
    // reach, as the register tables print them.
    struct Row {
        csr_field f;
        uint32_t addr, hi, lo;
    };
    const Row rows[] = {
        {oak::CONV_PRECISION_MODE, 0x000, 1, 0},   {oak::ROUNDING_MODE, 0x000, 19, 17},
        {oak::UPSAMPLE_MODE, 0x000, 21, 20},       {oak::GEMM_BOOST_EN, 0x000, 22, 22},
        {oak::KERNEL_SIZE_S, 0x010, 7, 4},         {oak::CONV_RIGHT_PAD, 0x010, 22, 20},
        {oak::ZERO_NINF_PAD, 0x014, 14, 14},       {oak::KERNEL_STRIDE, 0x014, 23, 21},
        {oak::EP_INPUT_HEIGHT, 0x020, 30, 16},     {oak::CUR_LAYER_FROM_PING, 0x034, 4, 4},
        {oak::SCALE_LUT_MASK, 0x234, 2, 2},        {oak::WDDMA_MST_OUTSTANDING, 0x430, 10, 8},
        {oak::THROTTLE_EN, 0x810, 12, 12},         {oak::SRC_MASK, 0x10D8, 12, 9},
        {oak::LUT_3RD_PARAM_MODE, 0x10DC, 24, 24}, {oak::RD_ENGINE_EN, 0x10DC, 25, 25},
        {oak::ADDRH_LUT, 0x10F4, 31, 28},          {oak::LUT_TABLE_SEL, 0x1200, 13, 12},
        {oak::COMPUTE_MODE, 0x1200, 18, 17},       {oak::DATA_EXP_FIFO_THRESHOLD, 0x1800, 10, 4},
        {oak::DATA_EXP_ADDR_L, 0x1808, 31, 0},     {odma::SKIP_LAST_SECT, 0x00, 17, 17},
        {odma::OUTSTAND_WR, 0x24, 15, 8},          {odma::WR_USER, 0x30, 15, 0},
        {odma::dst_addrl(3), 0x24C, 31, 0},        {odma::last_chunk_skip(15), 0x23C, 31, 0},
        {oak::src1_slice(3), 0x1068, 31, 16},      {oak::src0_base(15), 0x105C, 31, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.f.addr, r.addr);
        EXPECT_EQ(r.f.hi, r.hi) << std::hex << r.addr;
        EXPECT_EQ(r.f.lo, r.lo) << std::hex << r.addr;
    }
    // csr_field_mask of bits 12..9 is four ones shifted up by 9: 0xF << 9 = 0x1E00.
    EXPECT_EQ(csr_field_mask(oak::SRC_MASK), 0x1E00u);
    // A field of bits 31..0 checks the full-width mask, where shifting 1u by 32 would be undefined
    // in C++.
    EXPECT_EQ(csr_field_mask(oak::DATA_EXP_ADDR_L), 0xFFFFFFFFu);
}

// Builds a 47-byte opcode-5 record on core 0. Sk is split: its low bit goes to bit 31 of the word
// at 32 and the rest to bits 3..0 of the word at 36, so Sk = 5 gives 1 and 2. pad fills both 4-bit
// pad fields.
Record Conv(uint32_t R, uint32_t Sk, uint32_t sv, uint32_t C, uint32_t p = 0, uint32_t pad = 0)
{
    Record r(47, 5);
    r.bits(0, 12, 2, p).put(24, 8, 2).put(26, 8, 2).put(28, C, 2).put(30, 16, 2);
    // For Sk 1 with R not 1, sh is forced to 1; otherwise sh equals sv. So col5 (R 5, Sk 1, sv 1)
    // gets 1, and k5_s2 gets 2.
    const uint32_t sh = Sk == 1 && R != 1 ? 1 : sv;  // what the stride rule accepts
    r.bits(32, 8, 4, pad).bits(32, 12, 4, pad).bits(32, 16, 5, sv).bits(32, 21, 5, sh);
    r.bits(32, 26, 5, R).bits(32, 31, 1, Sk & 1).bits(36, 0, 4, Sk >> 1).bits(36, 4, 6, 1).bits(36, 10, 6, 1);
    return r;
}

struct CaseRow : zvtest::NamedCase<CaseRow> {
    uint32_t R, Sk, sv;
    bool deconv;
    uint32_t k;
};
class CaseIds : public OakTest, public testing::WithParamInterface<CaseRow> {};

TEST_P(CaseIds, FromKernelStrideAndDeconvolution)
{
    const CaseRow& c = GetParam();
    // The deconvolution flag of core 0 is read from the thread context, and it alone turns k3_s2
    // (case 2) into k3_deconv (case 1) with the same geometry.
    oak_thread_context()->deconv_pending[0] = c.deconv;
    // The DLC slot of core 0 must be mapped first, because conv_case_id also stores the case in
    // that slot's info.
    ASSERT_NE(layer_node_slot_map(layer_, LAYER_KIND_DLC, 0, 0), nullptr);
    EXPECT_EQ(conv_case_id(layer_, Conv(c.R, c.Sk, c.sv, 8).data()), c.k);
    EXPECT_EQ(DlcSlot(0)->info.throttle_case, c.k);
}
INSTANTIATE_TEST_SUITE_P(
    Throttle, CaseIds,
    testing::Values(CaseRow{{"k3_s1"}, 3, 3, 1, false, 0}, CaseRow{{"k3_s2"}, 3, 3, 2, false, 2},
                    CaseRow{{"k3_deconv"}, 3, 3, 2, true, 1}, CaseRow{{"k5_s1"}, 5, 5, 1, false, 3},
                    CaseRow{{"k5_s2"}, 5, 5, 2, false, 5}, CaseRow{{"k5_s3"}, 5, 5, 3, false, 0},
                    CaseRow{{"k5_s4"}, 5, 5, 4, false, 6}, CaseRow{{"k5_deconv"}, 5, 5, 1, true, 4},
                    CaseRow{{"k7_s2"}, 7, 7, 2, false, 9}, CaseRow{{"k1_s1"}, 1, 1, 1, false, 11},
                    CaseRow{{"k1_s2"}, 1, 1, 2, false, 0}, CaseRow{{"k1_deconv"}, 1, 1, 1, true, 13},
                    CaseRow{{"row5"}, 1, 5, 1, false, 14}, CaseRow{{"row7"}, 1, 7, 1, false, 15},
                    CaseRow{{"col5"}, 5, 1, 1, false, 16}, CaseRow{{"col7"}, 7, 1, 1, false, 17},
                    CaseRow{{"row8_s4"}, 1, 8, 4, false, 21}, CaseRow{{"col8_s1"}, 8, 1, 1, false, 22},
                    CaseRow{{"col8_deconv"}, 8, 1, 1, true, 23}, CaseRow{{"k2"}, 2, 2, 1, false, 0}),
    zvtest::CaseName());

TEST_F(OakTest, ThrottleOfAThreeByThreeConvolution)
{
    ASSERT_EQ(Translate(Conv(3, 3, 1, 12)), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x810), 1u | 1u << 12);  // 1 + (12 - 12) x 0.25 x 4
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10F0), std::nullopt);
    // With the fp16 flag: q = 3 / 2, ceil((1 + 12 x 0.25 x 4) x 0.5) = 7, bounded by 3.
    model_.fp16_throttle = 1;
    Record r = Conv(3, 3, 1, 12);
    r.core(1);
    ASSERT_EQ(Translate(r), 0u);
    // Bit 12 of 0x810 is THROTTLE_EN in the register table. 0x10F0 stays unset without the fp16
    // flag (core 0) and is written with it (core 1).
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x810), 4u | 1u << 12);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10F0), 0x0303u);
    // 8-bit layout: 1 + (24 - 16) x 0.125 x 4 = 5.
    Record b = Conv(3, 3, 1, 16, 1);
    b.core(2);
    ASSERT_EQ(Translate(b), 0u);
    EXPECT_EQ(Dlc(2, oak::THROTTLE_VALUE), 5u);
}

TEST_F(OakTest, ReadGapsAndImageGrowthOfAPointwiseConvolution)
{
    ASSERT_EQ(Translate(Conv(1, 1, 1, 8)), 0u);
    // Case 11: 0 + (64 - 8) x 0.25 x 2 = 28; gap g = 32: 69 cycles and 65 at [10:0].
    EXPECT_EQ(Dlc(0, oak::THROTTLE_VALUE), 28u);
    // 0x10E4 holds the two gap figures: 65 in bits 10..0 and 69 from bit 21 up.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10E4), 65u | 69u << 21);
    // pad 4 writes both pad fields. The throttle of the otherwise identical record rises from 28
    // to 36.
    Record grown = Conv(1, 1, 1, 8, 0, 4);  // pads of 4 above and below: 16 output rows
    grown.core(1);
    ASSERT_EQ(Translate(grown), 0u);
    EXPECT_EQ(Dlc(1, oak::THROTTLE_VALUE), 36u);
}

TEST_F(OakTest, AReadGapOfZeroRefusesTheRecord)
{
    // 8-bit 5 x 5, stride 1 (case 3): m = n x 0.125 x 16 = 65,536 keeps 0 in 16 bits.
    EXPECT_EQ(Translate(Conv(5, 5, 1, 32768, 1)), 500122u);
    EXPECT_EQ(Logged("op_compute_standard_conv: ret:500122"), 1);
}

// The matrix product uses opcode 13 on core 0, with 16, 20 and 16 at offsets 24, 26 and 28.
TEST_F(OakTest, MatrixProductAndCropFormulas)
{
    Record gemm(47, 13);
    gemm.put(24, 16, 2).put(26, 20, 2).put(28, 16, 2);
    ASSERT_EQ(Translate(gemm), 0u);
    // h = (64 - 20) / 8 = 5; u = 8, s = 5 - 8 + 25 = 22: 3 x 8 + 2 x 8 + 6.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x810), 5u | 1u << 12);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10E4), 46u);
    Record crop(47, 28);
    // The crop goes to core 1 with C 40, sv 1, R 1 and the low bit of Sk set; its throttle case is
    // 12.
    crop.core(1).put(28, 40, 2).bits(32, 16, 5, 1).bits(32, 26, 5, 1).bits(32, 31, 1, 1);
    ASSERT_EQ(Translate(crop), 0u);
    // h = (68 - 40) / 2 + 1 = 15; u = 35, s = 16 - 35 + 53 = 34: 32 + 0 + 34.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x810), 15u | 1u << 12);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10E4), 66u << 21);
    EXPECT_EQ(DlcSlot(1)->info.throttle_case, 12u);
    // Without a device record nothing is throttled, and the record stands.
    model_.device = nullptr;
    crop.core(2);
    ASSERT_EQ(Translate(crop), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x810), std::nullopt);
}

}  // namespace
