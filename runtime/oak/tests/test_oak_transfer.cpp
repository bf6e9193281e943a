// Transfer instructions: WDMA lengths and the wdma_bud boundary, read-engine
// sources by mode, quantization parameters, LUTs, matrix-to-cube loads and
// the transfer-queue (TIEQ) records.
#include "oak_fixture.h"
#include "zv_test_case.h"

namespace {

using oaktest::Batch;
using oaktest::OakTest;
using oaktest::Record;

// The three keys name buffers that each test registers with Key(); a record refers to a buffer
// only by its key, and the registered address is what reaches the registers.
constexpr uint64_t kWeight = 0x100000000001ull;  // weight in DDR
constexpr uint64_t kSram = 0x900000000001ull;    // weight held in SSRAM (the destination)
constexpr uint64_t kData = 0xA00000000001ull;    // input/output buffer
// 32 MiB: the window that a WDMA weight range must not leave.
constexpr uint64_t kBud = 0x2000000;

Record Wdma(uint32_t core, uint64_t length, uint64_t src_offset, uint64_t dst_offset = 0)
{
    Record r(56, 0x82);
    // The length, source key, source offset, destination key and destination offset are six-byte
    // fields at bytes 6, 12, 18, 24 and 30.
    r.core(core).put(6, length, 6).put(12, kWeight, 6).put(18, src_offset, 6).put(24, kSram, 6).put(30, dst_offset, 6);
    return r;
}

// rc is the expected translation result; a nonzero rc also expects the boundary message once.
struct WdmaCase : zvtest::NamedCase<WdmaCase> {
    uint64_t offset, length;
    uint32_t rc;
};
class WdmaBoundary : public OakTest, public testing::WithParamInterface<WdmaCase> {};

TEST_P(WdmaBoundary, TheWeightRangeStaysInsideOneBoundary)
{
    // The weight buffer spans three windows, so a range crossing from the first window into the
    // second is still inside the buffer and only the boundary rule can refuse it.
    Key(kWeight, MEM_TYPE_WEIGHT_DDR, 3 * kBud);
    Key(kSram, MEM_TYPE_WEIGHT_SSRAM, 0x100);
    EXPECT_EQ(Translate(Wdma(1, GetParam().length, GetParam().offset)), GetParam().rc);
    // An accepted range must log nothing, and a refused one must log the message exactly once.
    EXPECT_EQ(Logged("should be within a 32MB boundary."), GetParam().rc != 0 ? 1 : 0);
}
// At offset kBud - 1, one byte ends exactly at the boundary and is accepted, while two bytes reach
// into the next window; zero bytes at kBud are refused; offset 0 with length kBud fills one window
// exactly.
INSTANTIATE_TEST_SUITE_P(Transfer, WdmaBoundary,
                         testing::Values(WdmaCase{{"last_byte"}, kBud - 1, 1, 0},
                                         WdmaCase{{"across"}, kBud - 1, 2, 500043},
                                         WdmaCase{{"empty_at_boundary"}, kBud, 0, 500043},
                                         WdmaCase{{"whole_window"}, 0, kBud, 0}),
                         zvtest::CaseName());

TEST_F(OakTest, WdmaLoadProgramsTheSoftSetRegisters)
{
    // Address 0x3'1000'0000 splits into the high part 3 (0x400) and the low part 0x1000'0000, and
    // 0x404 holds the low part plus source offset 0x40.
    Key(kWeight, MEM_TYPE_WEIGHT_DDR, 0x3'1000'0000ull);
    Key(kSram, MEM_TYPE_WEIGHT_SSRAM, 0xE0000000);
    ASSERT_EQ(Translate(Wdma(2, 200, 0x40, 0x100)), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x230), 1u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x400), 3u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x404), 0x10000040u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x408), 0u);
    // The destination is the SSRAM address plus the destination offset: 0xE000'0000 + 0x100.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x40C), 0xE0000100u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x410), 2u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x414), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x38), 0xE0000100u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x3C), 0xE0000100u + 255);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x430), 15u | 7u << 8);
    // The weight descriptor keeps the buffer address, the source offset and the core apart from
    // the registers.
    const addr_desc& a = DlcSlot(2)->addrs[DLC_ADDR_WEIGHT];
    EXPECT_EQ(a.offset, 0x40u);
    EXPECT_EQ(a.core, 2u);
    EXPECT_EQ(a.addr, 0x3'1000'0000ull);
    // Buffers are no weight source or destination; unknown keys resolve to nothing.
    Key(kData, MEM_TYPE_INOUT, 0x1000);
    // Each record differs from an accepted load in one key: an INOUT buffer as source, as
    // destination, or a key never registered.
    Record bad_src = Wdma(0, 8, 0);
    bad_src.put(12, kData, 6);
    Record bad_dst = Wdma(0, 8, 0);
    bad_dst.put(24, kData, 6);
    Record unknown = Wdma(0, 8, 0);
    unknown.put(12, 0x100000000099ull, 6);
    for (const Record* r : {&bad_src, &bad_dst, &unknown}) {
        EXPECT_EQ(Translate(*r), 500008u);
    }
}

// A buffer load (0x83): mode m, source slot k, source type, import format.
Record Buffer(uint32_t core, uint64_t mode, uint32_t slot, uint64_t length, uint32_t slice, uint64_t offset = 0,
              uint32_t import = 0, uint32_t type = 2, uint32_t transform = 0)
{
    Record r(56, 0x83);
    // Word 0 holds type in bits 8-11, import in 12-13, transform in 14-17, core in 20-27 and slot
    // in 28-31; the slice is a four-byte field at byte 46.
    r.bits(0, 8, 4, type).bits(0, 12, 2, import).bits(0, 14, 4, transform).bits(0, 20, 8, core).bits(0, 28, 4, slot);
    r.core(core).put(6, length, 6).put(12, kData, 6).put(18, offset, 6).put(24, mode, 6).put(46, slice, 4);
    return r;
}

// layer_mode_bit is the one bit expected in DLC 0x000; transform, when set, replaces the record's
// 6; source picks the src0 or src1 bank; slot_mask expects 0xF in the loop register's high half.
struct ModeCase : zvtest::NamedCase<ModeCase> {
    uint64_t mode;
    uint32_t layer_mode_bit;
    std::optional<uint32_t> transform;
    uint32_t source;
    bool slot_mask;
};
class BufferModes : public OakTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(BufferModes, SelectLayerModeTransformAndSource)
{
    const ModeCase& c = GetParam();
    Key(kData, MEM_TYPE_INOUT, 0x2'0000'1000ull);
    // Length 1000 in slices of 100 gives 10 loops; offset 0x200 on buffer 0x2'0000'1000 gives the
    // low address 0x1200 and the high part 2.
    ASSERT_EQ(Translate(Buffer(1, c.mode, 3, 1000, 100, 0x200, 0, 2, 6)), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x000), 1u << c.layer_mode_bit);
    EXPECT_EQ(Dlc(1, oak::DATA_TRANSFORM_MODE), c.transform.value_or(6));  // else the record's own
    // Each bank holds one address word per slot, from 0x1020 (src0) or 0x1084 (src1), so slot 3 is
    // 12 bytes in.
    const uint32_t base = c.source == 0 ? 0x1020 + 12 : 0x1084 + 12;
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, base), 0x1200u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, c.source == 0 ? 0x1004 : 0x1068), 100u << 16);  // odd slot: high half
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, c.source == 0 ? 0x1060 : 0x10C4), 10u | (c.slot_mask ? 0xFu << 16 : 0u));
    EXPECT_EQ(Dlc(1, c.source == 0 ? oak::ADDRH_SRC0 : oak::ADDRH_SRC1), 2u);
    // SLICE_NUM comes out as one more than the slot, 3 + 1.
    EXPECT_EQ(Dlc(1, oak::SLICE_NUM), 4u);
    EXPECT_EQ(Dlc(1, oak::RD_ENGINE_EN), 1u);
    EXPECT_EQ(Dlc(1, c.source == 0 ? oak::SRC0_FETCH_MASK : oak::SRC1_FETCH_MASK), 0u);
    // Descriptors are indexed by source * 16 + slot.
    const addr_desc& a = DlcSlot(1)->addrs[c.source * 16 + 3];
    EXPECT_EQ(a.offset, 0x200u);
    EXPECT_EQ(a.core, 1u);
}
// Modes 0 and 3 share a layer bit and a transform and differ only in source; modes 2 and 4 keep
// the record's own transform.
INSTANTIATE_TEST_SUITE_P(
    Transfer, BufferModes,
    testing::Values(ModeCase{{"conv_elw"}, 0, 9, 0, 0, false}, ModeCase{{"gemm_with_c"}, 1, 12, 1, 0, true},
                    ModeCase{{"elw_elw"}, 2, 11, std::nullopt, 0, true}, ModeCase{{"conv_elw_src1"}, 3, 9, 0, 1, false},
                    ModeCase{{"single_elw"}, 4, 10, std::nullopt, 0, false}, ModeCase{{"direct"}, 5, 23, 2, 0, false}),
    zvtest::CaseName());

TEST_F(OakTest, BufferLoadRefusals)
{
    Key(kData, MEM_TYPE_INOUT, 0x1'0000'0000ull);
    // Modes 0-5 are accepted above; mode 6 is refused.
    EXPECT_EQ(Translate(Buffer(0, 6, 0, 100, 10)), 500122u);
    // 100 × 65536 bytes in slices of 100 make 65,536 loops, one more than 16 bits hold.
    EXPECT_EQ(Translate(Buffer(0, 0, 0, 100 * 65536, 100)), 500001u);  // 65,536 loops
    EXPECT_EQ(Logged("pipeline 0's ctrans loop num is exceeding maximum limits"), 1);
    // A zero length and a zero slice are each refused.
    EXPECT_EQ(Translate(Buffer(0, 0, 0, 0, 100)), 500122u);
    EXPECT_EQ(Translate(Buffer(0, 0, 0, 100, 0)), 500122u);
    // Elementwise-elementwise sources are 256 (int8) or 512 (fp16) aligned.
    EXPECT_EQ(Translate(Buffer(0, 2, 0, 100, 10, 0x100, 1)), 0u);
    // Slot 1 at 0x80 breaks the int8 rule, and slot 1 at 0x100 with fp16 import (0) breaks the
    // 512-byte rule.
    EXPECT_EQ(Translate(Buffer(0, 2, 1, 100, 10, 0x80, 1)), 500122u);
    EXPECT_EQ(Logged("should be 256-Byte aligned in ELW-ELW model (int8)"), 1);
    EXPECT_EQ(Translate(Buffer(0, 2, 1, 100, 10, 0x100, 0)), 500122u);
    EXPECT_EQ(Logged("be 512-Byte aligned in ELW-ELW model (fp16)"), 1);
    // A later slot whose address nibble differs from the one programmed.
    Key(0xA00000000002ull, MEM_TYPE_INOUT, 0x2'0000'0000ull);
    // The record is built first and then pointed at the second buffer, whose high part 2 differs
    // from the 1 that slot 0 programmed on core 2.
    Record other = Buffer(2, 0, 1, 100, 10);
    ASSERT_EQ(Translate(Buffer(2, 0, 0, 100, 10)), 0u);
    other.put(12, 0xA00000000002ull, 6);
    EXPECT_EQ(Translate(other), 500122u);
}

TEST_F(OakTest, TwoElementwiseLoadsOfOneSlotUseBothSources)
{
    Key(kData, MEM_TYPE_INOUT, 0x4000);
    // Both records name slot 0 of core 0 in mode 2; the first fills src0 (0x4000 + 0x200) and the
    // second fills src1 (0x4000 + 0x400).
    ASSERT_EQ(Translate(Batch({Buffer(0, 2, 0, 64, 64, 0x200), Buffer(0, 2, 0, 64, 64, 0x400)}), 2), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x1020), 0x4200u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x1084), 0x4400u);
}

TEST_F(OakTest, MatrixToCubeLoad)
{
    Key(kData, MEM_TYPE_INOUT, 0x8000);
    // Mode 4, slot 2 and transform 5 with 65,536 loops, a count that a plain buffer load refuses.
    Record m = Buffer(3, 4, 2, 100 * 65536, 100, 0x10, 0, 2, 5);
    // Opcode 0x86 in byte 0 makes this a matrix-to-cube load.
    m.b[0] = 0x86;
    // Bits 18-19 carry precision 2; two-byte fields at 50, 52 and 54 hold 64, 7 and 9.
    m.bits(0, 18, 2, 2).put(50, 64, 2).put(52, 7, 2).put(54, 9, 2);
    ASSERT_EQ(Translate(m), 0u);
    EXPECT_EQ(Dlc(3, oak::CTRANS_SRC0_LOOP), 0u);  // 65,536 loops keep their low 16 bits
    // Slot 2 sits 8 bytes into the src0 bank, 0x8000 + 0x10; its slice 100 lands in the low half
    // of the second slice word because the slot is even.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1028), 0x8010u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x1004), 100u);
    EXPECT_EQ(Dlc(3, oak::SINGLE_ELW_MODE_EN), 1u);
    EXPECT_EQ(Dlc(3, oak::EP_PRECISION_MODE), 2u);
    EXPECT_EQ(Dlc(3, oak::DATA_TRANSFORM_MODE), 5u);
    // Byte 54 goes to the high half of 0x20, byte 52 to its low half, and byte 50 alone to 0x24.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x20), 9u << 16 | 7u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x24), 64u);
    EXPECT_EQ(Dlc(3, oak::DATA_EXP_MODE), 0u);
    EXPECT_EQ(Dlc(3, oak::SLICE_NUM), 3u);
    // An int8 import (1) is refused in this mode, and so is mode 3 in place of 4.
    Record int8 = m;
    int8.bits(0, 12, 2, 1);
    EXPECT_EQ(Translate(int8), 500122u);
    EXPECT_EQ(Logged("pipeline 0 In Matrix2Cube mode, Src0 or Src1 fetched data should be FP16 or BFP16 mode"), 1);
    Record mode = m;
    mode.put(24, 3, 6);
    EXPECT_EQ(Translate(mode), 500122u);
}

Record Param(uint8_t op, uint32_t core, uint64_t size, uint64_t flags, uint64_t key)
{
    Record r(56, op);
    // Size at byte 6, buffer key at 12, the fixed offset 0x20 at 18 and flags at 24; the core is
    // also placed in bits 20-27 of word 0.
    r.core(core).bits(0, 20, 8, core).put(6, size, 6).put(12, key, 6).put(18, 0x20, 6).put(24, flags, 6);
    return r;
}

TEST_F(OakTest, QuantizationParameters)
{
    Key(kWeight, MEM_TYPE_WEIGHT_DDR, 0x5'0000'1000ull);
    ASSERT_EQ(Translate(Param(0x84, 1, 100, 5, kWeight)), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10CC), 8u);  // ceil(100 / 32) x two flags
    // The low address is the buffer's 0x1000 plus the record's offset 0x20; its high part 5 goes
    // to ADDRH_QUANT.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10C8), 0x1020u);
    EXPECT_EQ(Dlc(1, oak::ADDRH_QUANT), 5u);
    EXPECT_EQ(Dlc(1, oak::NEXT_LAYER_OC_NUM), 100u);  // the low 32 bits of the size
    EXPECT_EQ(Dlc(1, oak::QUANT_PARAM_FETCH_EN), 5u);
    EXPECT_EQ(Dlc(1, oak::SCALE_FACTOR_MASK), 0u);
    EXPECT_EQ(Dlc(1, oak::RD_ENGINE_EN), 1u);
    EXPECT_EQ(Dlc(1, oak::SLICE_NUM), 1u);  // was 0
    EXPECT_EQ(DlcSlot(1)->info.quant, 1u);
    EXPECT_EQ(DlcSlot(1)->addrs[DLC_ADDR_QUANT].offset, 0x20u);
    // No flags: refused after the address is programmed.
    ASSERT_EQ(Translate(Param(0x84, 2, 100, 0, kWeight)), 500122u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x10C8), 0x1020u);
    // The refusal comes before the count is written, so 0x10CC holds nothing.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x10CC), std::nullopt);
}

struct LutCase : zvtest::NamedCase<LutCase> {
    // rc is the expected result; fetch and oc read as 0 where nothing is written.
    uint64_t size, flags;
    uint32_t rc;
    uint32_t fetch;  // bits 19-24 of the read config (PReLU 22, LUT 23, third order 24)
    uint32_t oc;     // NEXT_LAYER_OC_NUM
};
class LutLoads : public OakTest, public testing::WithParamInterface<LutCase> {};

TEST_P(LutLoads, OrderDecidesTheFetchModes)
{
    const LutCase& c = GetParam();
    Key(kWeight, MEM_TYPE_WEIGHT_DDR, 0x6000);
    EXPECT_EQ(Translate(Param(0x85, 0, c.size, c.flags, kWeight)), c.rc);
    EXPECT_EQ((Reg(LAYER_KIND_DLC, 0, 0x10DC).value_or(0) >> 19) & 0x3F, c.fetch);
    EXPECT_EQ(Dlc(0, oak::NEXT_LAYER_OC_NUM).value_or(0), c.oc);
    // Every case reaches the address step, so 0x10D0 holds 0x6000 + 0x20 even when the order is
    // refused.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10D0), 0x6020u);
    // lut_3rd is set only by an accepted third-order (flags 2) load.
    EXPECT_EQ(DlcSlot(0)->info.lut_3rd, c.flags == 2 && c.rc == 0 ? 1 : 0);
}
// Third order takes at most 16 × 128 bytes and first order 8 × 128, and one byte more gives
// 500001; flags 0 selects PReLU, whose 65 × 128 bytes give 64 × 65 = 4160, cut to its low 12 bits,
// 64; flags 3 is refused.
INSTANTIATE_TEST_SUITE_P(Transfer, LutLoads,
                         testing::Values(LutCase{{"third_order"}, 16 * 128, 2, 0, 0b00110000, 0},
                                         LutCase{{"third_order_too_long"}, 16 * 128 + 1, 2, 500001, 0, 0},
                                         LutCase{{"first_order"}, 8 * 128, 1, 0, 0b00010000, 0},
                                         LutCase{{"first_order_too_long"}, 8 * 128 + 1, 1, 500001, 0, 0},
                                         LutCase{{"prelu"}, 65 * 128, 0, 0, 0b00011000, (64 * 65) & 0xFFF},
                                         LutCase{{"unknown_order"}, 128, 3, 500122, 0, 0}),
                         zvtest::CaseName());

TEST_F(OakTest, LutTablesComeFromWeightsOnly)
{
    Key(kData, MEM_TYPE_INOUT, 0x6000);
    // An INOUT buffer and an unregistered literal are refused with the same code as a bad WDMA
    // key.
    EXPECT_EQ(Translate(Param(0x85, 0, 128, 1, kData)), 500008u);
    EXPECT_EQ(Translate(Param(0x85, 0, 128, 2, 0x1234)), 500008u);  // a literal address
}

// A transfer-queue record (0xE1, 69 bytes): core, kind q, message id.
Record Tieq(uint32_t core, uint32_t q, uint32_t id, uint32_t mark = 0)
{
    Record r(69, 0xE1);
    // Core in bits 8-13 and kind in bits 14-21 of word 0; bytes 5-8 hold the mark in the low byte
    // and the id above it.
    r.bits(0, 8, 6, core).bits(0, 14, 8, q).put(5, mark | id << 8, 4);
    return r;
}

TEST_F(OakTest, TieqKindsProgramTheirMapsAndMessageRecords)
{
    // Seeded with 0 so that the pop record's mask can be seen replacing it.
    SetReg(LAYER_KIND_ODMA, 1, 0x30, 0);
    Record exp = Tieq(1, 1, 0x12);
    // Bits 24-27 carry 7, which shows up in the low bits of DLC 0x1800.
    exp.bits(0, 24, 4, 7);
    Record pop = Tieq(1, 2, 0x13);
    pop.put(9, 1u | 5u << 2, 4);  // flag 1 and ODMA 1 (bits 0-1), five ones for its write-user mask
    Record ctrans = Tieq(1, 3, 0x14);
    // Compute mode 2 at byte 4, transform 3 in bits 28-31, and src0 and src1 totals and slices of
    // 1000 and 256 at bytes 13-28.
    ctrans.bits(0, 24, 4, 7)
        .bits(0, 28, 4, 3)
        .put(4, 2, 1)
        .put(13, 1000, 4)
        .put(17, 256, 4)
        .put(21, 1000, 4)
        .put(25, 256, 4);
    Record data = Tieq(1, 4, 0x15);
    // Ping flag 0 at byte 29, address 0x1000 at 33, extra offset 0x40 at 45, total 1000 at 49 and
    // unit 64 at 53.
    data.put(29, 0, 4).put(33, 0x1000, 4).put(41, 300, 4).put(45, 0x40, 4).put(49, 1000, 4).put(53, 64, 4);
    Record weight = Tieq(1, 5, 0x16);
    weight.put(57, 0x2000, 4).put(65, 0x300, 4);
    // Five records of five kinds set five transfer_mask bits, 0x1F.
    ASSERT_EQ(Translate(Batch({exp, pop, ctrans, data, weight}), 5), 0u);
    dlc_slot* s = DlcSlot(1);
    EXPECT_EQ(s->info.transfer_mask, 0x1Fu);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x1800), 7u | 1u << 27);
    // Each TIEQ id is stored with bit 15 set, so 0x12 becomes 0x8012, and likewise for 0x14, 0x15
    // and 0x16.
    EXPECT_EQ(s->addrs[DLC_ADDR_EXPORT].addr, 0x8012u);
    EXPECT_EQ(s->addrs[DLC_ADDR_EXPORT].type, 5u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x450), 0x5u);
    EXPECT_EQ(Reg(LAYER_KIND_ODMA, 1, 0x30), 0x1Fu);  // updated: it existed
    // ctrans: loop ceil(1000 / 256) = 4, both transfer counts ceil(256 / 128) = 2;
    // compute mode 2 sets ELW_ELW and needs equal counts.
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10E8), 1u | 2u << 1 | 2u << 11 | 4u << 21);
    EXPECT_EQ(Dlc(1, oak::ELW_ELW_MODE_EN), 1u);
    EXPECT_EQ(Dlc(1, oak::DATA_TRANSFORM_MODE), 3u);
    EXPECT_EQ(s->info.tieq_ctrans_id, 0x8014u);
    // pop data: block = 64 x min(5, 16) = 320, count 4, last 1000 mod 320 = 40,
    // address with the extra offset (ping flag 0).
    EXPECT_EQ(Map(LAYER_KIND_DLC, 1, 2),
              (std::map<uint32_t, uint32_t>{
                  {0x450, 0}, {0x454, 0x1000}, {0x458, 0x1040}, {0x45C, 4}, {0x460, 320}, {0x464, 40}}));
    EXPECT_EQ(Dlc(1, oak::SLV0_ONLY_MODE), 1u);
    EXPECT_EQ(Dlc(1, oak::CUR_LAYER_FROM_PING), 1u);
    EXPECT_EQ(Dlc(1, oak::PING_ONLY_MODE), 0u);
    // The weight record gives map 3 one block of 0x300 bytes at 0x2000, with 8 at 0x450 and no
    // extra address.
    EXPECT_EQ(Map(LAYER_KIND_DLC, 1, 3),
              (std::map<uint32_t, uint32_t>{
                  {0x450, 8}, {0x454, 0x2000}, {0x458, 0}, {0x45C, 1}, {0x460, 0x300}, {0x464, 0x300}}));
    EXPECT_EQ(s->addrs[DLC_ADDR_TIEQ_DATA].addr, 0x8015u);
    EXPECT_EQ(s->addrs[DLC_ADDR_TIEQ_WEIGHT].type, 5u);
    EXPECT_EQ(s->info.tieq_weight_id, 0x8016u);
}

TEST_F(OakTest, TieqOdspMarkUsesOnlyTheFirstRecord)
{
    // Mark 1 on the first record, with 0x5A at byte 8, sends the batch to the ODSP slot of core 2.
    Record marked = Tieq(2, 3, 0, 1);
    marked.put(8, 0x5A, 1);
    ASSERT_EQ(Translate(Batch({marked, Tieq(2, 9, 0)}), 2), 0u);  // the second (a bad kind) is not read
    auto* o = static_cast<odsp_slot*>(layer_node_slot_get(layer_, LAYER_KIND_ODSP, 2));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->words[0], 0b100u);
    EXPECT_EQ(o->words[1], 0x5Au);
}

TEST_F(OakTest, TieqRefusals)
{
    EXPECT_EQ(Translate(Tieq(0, 6, 1)), 500122u);
    // A data record with a total of 100 but a unit of 0.
    Record zero_unit = Tieq(0, 4, 1);
    zero_unit.put(49, 100, 4).put(41, 100, 4);
    EXPECT_EQ(Translate(zero_unit), 500122u);
    Record zero_total = zero_unit;
    zero_total.put(53, 8, 4).put(41, 0, 4);  // block 0
    EXPECT_EQ(Translate(zero_total), 500122u);
    // A ctrans record with a src0 total but no slice fails an assertion (500001) instead of
    // getting the general refusal.
    Record no_slice = Tieq(0, 3, 1);
    no_slice.put(13, 100, 4);
    EXPECT_EQ(Translate(no_slice), 500001u);
    EXPECT_EQ(Logged("ret:500001, assert error: ctrans_src0_slice is 0"), 1);
    Record mode = Tieq(0, 3, 1);
    // Slice 128 makes the counts valid, so only compute mode 6 is left to refuse.
    mode.put(13, 100, 4).put(17, 128, 4).put(4, 6, 1);
    EXPECT_EQ(Translate(mode), 500122u);
    // No refused record leaves a transfer bit behind.
    EXPECT_EQ(DlcSlot(0)->info.transfer_mask, 0u);
}

}  // namespace
