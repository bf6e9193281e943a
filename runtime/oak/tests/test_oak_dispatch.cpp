// Command dispatch: the class of a batch by its first byte, the record
// stride by the first opcode, unknown opcodes, core indices out of range and
// the DSP walk; a batch is never read past the records its count describes.
#include <cstdlib>

#include "oak_fixture.h"

namespace {

using oaktest::Batch;
using oaktest::OakTest;
using oaktest::Record;

// Opcode 41 (36 bytes) sets only the export mode of its core.
Record ExportMode(uint32_t core, uint32_t mode) { return Record(36, 41).core(core).bits(0, 14, 4, mode); }
// Opcode 24 (47 bytes): export scale 1 sets export mode 3.
Record ExportScale(uint32_t core) { return Record(47, 24).core(core).put(24, 1, 4); }

TEST_F(OakTest, UntranslatedClassesAndEmptyBatchesChangeNothing)
{
    const auto before = Map(LAYER_KIND_DLC, 0);
    for (uint8_t first : {0xC0, 0xC5, 0xDF, 0xE2, 0xF0, 0xFE}) {
        Record r(69, first);
        r.put(1, 0xFFFFFFFFFFFFull, 6);
        EXPECT_EQ(Translate(Batch({r, r, r}), 3), 0u) << int(first);
    }
    for (uint8_t first : {0x05, 0x81, 0xE0, 0xE1, 0xFF}) {
        EXPECT_EQ(Translate(Record(69, first), 0), 0u) << int(first);  // count 0: nothing is read
    }
    EXPECT_EQ(oak_translate(&model_, nullptr, 0), 0u);
    EXPECT_EQ(Map(LAYER_KIND_DLC, 0), before);
    EXPECT_EQ(model_.layers->count, 1u);
}

TEST_F(OakTest, OdspTransferOfAnUnsupportedKindIsRefused)
{
    EXPECT_EQ(Translate(Record(69, 0xE0)), 500122u);
    const auto lines = rt_test::TakeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("parse_odsp_trans_cmd: ret:500122, (ISA) Incorrect parameter content"), std::string::npos);
    EXPECT_NE(lines[1].find("zvccrt_isa2csr: ret:500122"), std::string::npos);
}

TEST_F(OakTest, TheFirstOpcodeFixesTheStrideAndEachRecordItsTranslator)
{
    // 36-byte stride: records at 0, 36, 72, whatever the later opcodes are.
    ASSERT_EQ(Translate(Batch({ExportMode(0, 1), ExportMode(1, 2), ExportMode(2, 6)}), 3), 0u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_MODE), 1u);
    EXPECT_EQ(Dlc(1, oak::DATA_EXP_MODE), 2u);
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_MODE), 6u);
    // 47-byte stride with a 36-byte record in the middle, read by its own opcode.
    Record middle(47, 41);
    middle.core(1).bits(0, 14, 4, 9);
    ASSERT_EQ(Translate(Batch({ExportScale(0), middle, ExportScale(2)}), 3), 0u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_MODE), 3u);
    EXPECT_EQ(Dlc(1, oak::DATA_EXP_MODE), 9u);
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_MODE), 3u);
}

TEST_F(OakTest, ALongRecordAtTheEndOfAShortBatchIsNotReadPastTheBatch)
{
    // A crop (47 bytes) as the second record of a 36-byte batch: its last
    // eleven bytes lie beyond the batch and read as 0 (the heap block ends
    // exactly at the batch, so a read past it shows under the sanitizers).
    const auto bytes = Batch({ExportMode(0, 1), Record(36, 28).core(1).put(24, 20, 2).put(26, 30, 2)});
    auto* exact = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(exact, bytes.data(), bytes.size());
    EXPECT_EQ(oak_translate(&model_, exact, 2), 0u);
    std::free(exact);
    EXPECT_EQ(Dlc(1, oak::EP_INPUT_HEIGHT), 20u);
    EXPECT_EQ(Dlc(1, oak::EP_INPUT_WIDTH), 30u);
    EXPECT_EQ(Dlc(1, oak::CROP_EN), 0u);
}

TEST_F(OakTest, UnknownOpcodesAreRefusedAfterTheRecordsBeforeThem)
{
    EXPECT_EQ(Translate(Record(47, 0)), 500121u);
    EXPECT_EQ(Logged("parse_compute_cmd_array: ret:500121, (ISA) Incorrect type"), 1);
    EXPECT_EQ(Translate(Batch({ExportMode(0, 5), Record(36, 42), ExportMode(2, 5)}), 3), 500121u);
    EXPECT_EQ(Dlc(0, oak::DATA_EXP_MODE), 5u);            // the record before stays
    EXPECT_EQ(Dlc(2, oak::DATA_EXP_MODE), std::nullopt);  // never reached
    EXPECT_EQ(Logged("parse_compute_cmd: ret:500121"), 1);
    for (uint8_t op : {0x80, 0x87, 0xBF}) {
        EXPECT_EQ(Translate(Record(56, op)), 500121u) << int(op);
        EXPECT_EQ(Logged("parse_trans_cmd: ret:500121"), 1);
    }
}

TEST_F(OakTest, CoreIndicesBeyondTheModelNodeAreRefused)
{
    EXPECT_EQ(Translate(ExportMode(4, 1)), 500122u);  // core count 4
    EXPECT_EQ(Translate(ExportMode(63, 1)), 500122u);
    EXPECT_EQ(Translate(Record(56, 0x82).core(4)), 500122u);
    Record tieq(69, 0xE1);
    tieq.bits(0, 8, 6, 9).bits(0, 14, 8, 1);
    EXPECT_EQ(Translate(tieq), 500122u);
    EXPECT_EQ(Map(LAYER_KIND_DLC, 0).count(0x1800), 0u);
}

TEST_F(OakTest, OdspComputeCommandsWalkByTheirOwnFraming)
{
    // Two ODSP records of an unknown kind with one input and one output
    // each (the common packer): each occupies len + 2 * 72 bytes.
    Key(0xA00000000001ull, MEM_TYPE_INOUT, 0x10000);
    auto command = [](uint32_t core) {
        Record r(28 + 2 * 64 + 2 * 72, 0xFF);
        r.put(1, 0x77, 1).put(8, 28 + 2 * 64, 4).put(12, 1, 4).put(16, 28, 4).put(20, 1, 4).put(24, 28 + 64, 4);
        r.put(28, 0xA00000000001ull, 8).put(28 + 64, 0xA00000000001ull, 8);
        r.put(28 + 128 + 28, core, 4);  // core word of the first descriptor
        return r;
    };
    ASSERT_EQ(Translate(Batch({command(1), command(2)}), 2), 0u);
    void* record = nullptr;
    ASSERT_EQ(layer_odsp_record_first(layer_, 1, &record), 0u);
    EXPECT_NE(record, nullptr);
    ASSERT_EQ(layer_odsp_record_first(layer_, 2, &record), 0u);
    EXPECT_NE(record, nullptr);
    // A header that names fewer bytes than itself cannot be framed.
    Record bad = command(1);
    bad.put(8, 10, 4);
    EXPECT_EQ(Translate(bad), 500122u);
}

}  // namespace
