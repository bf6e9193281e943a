// The layer split on a model node of the test: register defaults of a new
// layer, and what the end call finishes (transfer masks, weight-buffer
// modes, write-user masks, pooling padding, output size, core-count check,
// data-export addresses) before it closes the layer.
#include "oak_fixture.h"
#include "zv_test_case.h"

namespace {

using oaktest::OakTest;

TEST_F(OakTest, BeginPutsDefaultsIntoEveryCoreAndRaisesThePartition)
{
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(
            Map(LAYER_KIND_DLC, c),
            (std::map<uint32_t, uint32_t>{{0x234, 7}, {0x1200, 1u << 19}, {0x10D8, 0xFu << 9 | 8u << 13}, {0x814, 0}}))
            << "core " << c;
    }
    EXPECT_EQ(layer_->wdbuf_partition_data_wg, 4u);
    EXPECT_EQ(model_.wdbuf_partition_data_wg, 4u);
    // A second layer may not open while this one is open.
    EXPECT_EQ(Begin(1, 8), 500120u);
    EXPECT_EQ(Logged("ret:500120, Incorrect pipe sequence"), 2);  // create, then the split
    ASSERT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), 0u);   // no work: the layer is dropped
    EXPECT_EQ(model_.layers->count, 0u);
    oak_thread_context()->deconv_pending[1] = 1;
    ASSERT_EQ(Begin(1, 2), 0u);
    EXPECT_EQ(layer_->layer_id, 0u);
    EXPECT_EQ(model_.wdbuf_partition_data_wg, 4u);  // only raised
    EXPECT_EQ(oak_thread_context()->deconv_pending[1], 0);
}

struct BufferCase : zvtest::NamedCase<BufferCase> {
    uint32_t odma_slots;  // active ODMA slots (the layer's ODMA mask)
    bool ping_only;
    uint32_t rc;
    std::optional<uint32_t> wdbuf_cfg;  // OAK_WDBUF_DATA_CFG of core 0
};

class WeightBufferModes : public OakTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(WeightBufferModes, FollowTheOdmaMask)
{
    const BufferCase& c = GetParam();
    SetDlc(0, oak::CONV_MODE_EN, 1);  // core 0 carries work (register 0)
    for (uint32_t e = 0; e < 4; ++e) {
        if ((c.odma_slots >> e) & 1u) {
            SetReg(LAYER_KIND_ODMA, e, 0x00, 0);  // ODMA_ODMA_EN present, MULTI_DST 0
        }
    }
    layer_->ping_only = c.ping_only;
    EXPECT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), c.rc);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x34), c.wdbuf_cfg);
}

INSTANTIATE_TEST_SUITE_P(Split, WeightBufferModes,
                         testing::Values(BufferCase{{"none"}, 0, false, 0, std::nullopt},
                                         BufferCase{{"odma0"}, 1, false, 0, 0x4},
                                         BufferCase{{"odma1"}, 2, false, 0, 0x2},
                                         BufferCase{{"both"}, 3, false, 0, 0x0},
                                         BufferCase{{"both_ping_only"}, 3, true, 0, 0x1},
                                         BufferCase{{"odma2"}, 4, false, 500122, std::nullopt}),
                         zvtest::CaseName());

TEST_F(OakTest, WriteUserMaskOnlyForSingleDestinationEngines)
{
    for (uint32_t c = 0; c < 4; ++c) {
        SetDlc(c, oak::CONV_MODE_EN, 1);
    }
    SetReg(LAYER_KIND_ODMA, 0, 0x00, 0);         // single destination
    SetReg(LAYER_KIND_ODMA, 1, 0x00, 1u << 15);  // MULTI_DST
    ASSERT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), 0u);
    EXPECT_EQ(Odma(0, odma::WR_USER), 0xFu);  // the DLC core mask: all four cores carry defaults
    EXPECT_EQ(Odma(1, odma::WR_USER), std::nullopt);
}

TEST_F(OakTest, EndPadsPoolingToEightAndSetsTheOutputSize)
{
    SetDlc(0, oak::EP_INPUT_HEIGHT, 13);
    SetDlc(0, oak::EP_INPUT_WIDTH, 16);
    SetDlc(0, oak::PEP_EN, 0);
    SetDlc(1, oak::EP_INPUT_HEIGHT, 13);
    SetDlc(1, oak::EP_INPUT_WIDTH, 9);
    SetDlc(1, oak::FC_MODE_EN, 0);           // PEP_EN 0 as well
    SetDlc(1, oak::DATA_TRANSFORM_MODE, 2);  // no pooling pads, but the size
    SetDlc(2, oak::PEP_EN, 1);
    SetDlc(2, oak::EP_INPUT_WIDTH, 9);
    SetReg(LAYER_KIND_DLC, 0, 0x10E4, 0);
    SetReg(LAYER_KIND_DLC, 0, 0x10F0, 0x0302);
    SetDlc(3, oak::CONV_MODE_EN, 1);
    SetDlc(3, oak::SRC_MASK, 0x1);  // not both low bits: 0x10E4 stays
    SetReg(LAYER_KIND_DLC, 3, 0x10E4, 0);
    ASSERT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), 0u);
    // KERNEL_W/H/STRIDE 1, pad(13) = 3 at [7:5], pad(16) = 0 at [13:11].
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x14), 1u << 15 | 1u << 18 | 1u << 21 | 3u << 5);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x28), 13u << 16 | 16u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x14), std::nullopt);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x28), 13u << 16 | 9u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 2, 0x28), std::nullopt);  // PEP on: left alone
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10E4), 64u | 16u << 21);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 1, 0x10E4), std::nullopt);  // update only
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 3, 0x10E4), 0u);
    EXPECT_EQ(Reg(LAYER_KIND_DLC, 0, 0x10F0), 0x0303u);  // x raised to y
    EXPECT_EQ(Dlc(0, oak::ROUNDING_MODE), 0u);
}

TEST_F(OakTest, CoresBeyondCoreNumInUseFailTheEnd)
{
    SetDlc(2, oak::CONV_MODE_EN, 1);
    EXPECT_EQ(oak_layer_end(&model_, nullptr, nullptr, 2), 500001u);
    EXPECT_EQ(Logged("pipeline 0 core_num_in_use from nnlib no equal achieved core num!"), 1);
    EXPECT_EQ(model_.layer_open, 1u);                             // still open
    EXPECT_EQ(oak_layer_end(&model_, nullptr, nullptr, 32), 0u);  // a shift of 32 counts as zero
}

TEST_F(OakTest, DataExportAddressesFromTheKeys)
{
    Key(0xA00000000001ull, MEM_TYPE_INOUT, 0x1'2000'0000ull);
    Key(0x100000000001ull, MEM_TYPE_WEIGHT_DDR, 0x3000);
    for (uint32_t c : {0u, 1u, 2u}) {
        SetDlc(c, oak::DATA_EXP_MODE, 0);  // register 0x1800: in the export mask
    }
    DlcSlot(2)->info.transfer_mask = 1;                                           // exports to a queue: no address
    const uint64_t keys[4] = {0xA00000000001ull, 0x55ull, 0xA0000000000Full, 0};  // core 2's is never resolved
    const uint64_t offsets[4] = {0x40, 0x8, 0, 0};
    ASSERT_EQ(oak_layer_end(&model_, keys, offsets, 4), 0u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_ADDR_H), 1u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_ADDR_L), 0x20000040u);
    EXPECT_EQ(DlcSlot(0)->addrs[DLC_ADDR_EXPORT].offset, 0x40u);
    EXPECT_EQ(DlcSlot(0)->addrs[DLC_ADDR_EXPORT].core, 0u);
    EXPECT_EQ(Dlc(1, oak::DATA_EXP_ADDR_L), 0x5Du);  // a literal address plus its offset
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_ADDR_L), 0u);
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_ADDR_H), 0u);
    for (uint32_t c : {0u, 1u, 2u}) {
        EXPECT_EQ(Dlc(c, oak::DATA_EXP_FIFO_THRESHOLD), 48u);
        EXPECT_EQ(Reg(LAYER_KIND_DLC, c, 0x1600), 0xC0u);
        EXPECT_EQ(Dlc(c, oak::ADDRH_EXPORT), 65u);
    }
    EXPECT_EQ(model_.layer_open, 0u);
}

TEST_F(OakTest, DataExportRefusesWeightsAndUnknownKeys)
{
    Key(0x100000000001ull, MEM_TYPE_WEIGHT_DDR, 0x3000);
    SetDlc(0, oak::DATA_EXP_MODE, 0);
    const uint64_t offsets[4] = {};
    for (uint64_t key : {0x100000000001ull, 0xA00000000009ull}) {
        const uint64_t keys[4] = {key, 0, 0, 0};
        EXPECT_EQ(oak_layer_end(&model_, keys, offsets, 4), 500008u);
    }
    EXPECT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), 500002u);  // keys needed but none given
}

TEST_F(OakTest, TransferMasksReachTheOdspSlots)
{
    // Core 1: DLC transfers to queues 1 and 3 with an ODSP slot; core 0's
    // ODSP mask word is added to every later ODSP slot.
    SetDlc(1, oak::CONV_MODE_EN, 1);  // the slot carries work, so it stays
    DlcSlot(1)->info.transfer_mask = 0b101;
    ASSERT_NE(layer_node_slot_map(layer_, LAYER_KIND_ODSP, 0, 0), nullptr);
    ASSERT_NE(layer_node_slot_map(layer_, LAYER_KIND_ODSP, 1, 0), nullptr);
    ASSERT_NE(layer_node_slot_map(layer_, LAYER_KIND_ODSP, 2, 0), nullptr);
    auto odsp = [&](uint32_t c) {
        return static_cast<odsp_slot*>(layer_node_slot_get(layer_, LAYER_KIND_ODSP, c));
    };
    odsp(0)->words[0] = 0b10000;
    ASSERT_EQ(oak_layer_end(&model_, nullptr, nullptr, 4), 0u);
    EXPECT_EQ(odsp(0)->words[0], 0b10000u);
    EXPECT_EQ(odsp(1)->words[0], 0b10101u);
    EXPECT_EQ(odsp(2)->words[0], 0b10000u);
}

}  // namespace
