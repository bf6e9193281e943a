// The CONST16 coder over every format: immediates written and read back,
// no other bit of the bundle touched, and instructions of no format or with
// a wrong opcode field, or cut short, refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "const16_layouts.h"
#include "op_elf_com.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

// True if any log line taken now contains text; taking the lines means later checks see only newer
// lines.
bool Logged(const std::string& text)
{
    for (const std::string& line : rt_test::TakeLogLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// A format as the instruction set manual lays it out.
struct Format : zvtest::NamedCase<Format> {
    // A CONST16 layout from Const16Layouts, named by its label.
    optest::Const16Layout layout;
};

std::vector<Format> Formats()
{
    std::vector<Format> rows;
    // One test case per layout.
    for (const optest::Const16Layout& l : optest::Const16Layouts()) {
        Format f;
        f.name = l.label;
        f.layout = l;
        rows.push_back(f);
    }
    return rows;
}

using optest::Bundle;
using optest::Field;
// Put and Get write and read a bit field of the given width at a bit offset in the bundle.
void Put(std::vector<uint8_t>& b, unsigned offset, unsigned width, uint32_t v)
{
    optest::PutBits(b.data(), offset, width, v);
}
uint32_t Get(const std::vector<uint8_t>& b, unsigned offset, unsigned width)
{
    return optest::GetBits(b.data(), offset, width);
}

class Const16 : public testing::TestWithParam<Format> {
protected:
    // Binds the recording logger so that Logged can see the coder's messages.
    void SetUp() override { ASSERT_TRUE(rt_test::BindRecordingLogger()); }
};

TEST_P(Const16, ImmediatesGoToTheFormatsFieldsAndReadBack)
{
    const optest::Const16Layout& f = GetParam().layout;
    // A fixed seed gives the same random bundles on every run.
    std::mt19937 rng(7);
    // The values cover zero, the byte boundaries, the sign bit and all ones.
    for (uint16_t v : {0x0000, 0x00FF, 0x0100, 0x8000, 0x8001, 0xA5C3, 0xFFFF, 0x7FFF}) {
        std::vector<uint8_t> b = Bundle(f, rng);
        // want is the bundle with only the immediate bits replaced, so equality after encoding
        // proves that no other bit changed.
        const std::vector<uint8_t> want = optest::WithImmediate(f, b, v);
        // Encoding returns 1 on success.
        ASSERT_EQ(try_to_encode_imm16_of_const16(b.data(), b.size(), v), 1) << v;
        EXPECT_EQ(b, want) << "immediate " << v;
        EXPECT_EQ(try_to_decode_imm16_of_const16(b.data(), b.size()), v);
    }
}

TEST_P(Const16, WrongOpcodeFieldsAndShortBundlesAreRefusedUntouched)
{
    const optest::Const16Layout& f = GetParam().layout;
    std::mt19937 rng(11);
    const std::vector<uint8_t> good = Bundle(f, rng);
    unsigned reach = 0;
    // reach is the highest bit end over the opcode and immediate fields.
    for (const Field& x : f.opcode) reach = std::max(reach, x.offset + x.width);
    for (const optest::Bits& x : f.imm) reach = std::max(reach, x.offset + x.width);
    // Cut before the last byte a field reaches.
    std::vector<uint8_t> b = good;
    // (reach - 1) / 8 bytes stops short of the last byte a field touches; for example, reach 24
    // gives 2 bytes and cuts the third.
    EXPECT_EQ(try_to_decode_imm16_of_const16(b.data(), (reach - 1) / 8), -1);
    // A refused encode returns 0.
    EXPECT_EQ(try_to_encode_imm16_of_const16(b.data(), (reach - 1) / 8, 0x8000), 0);
    EXPECT_EQ(b, good);
    for (const Field& o : f.opcode) {
        b = good;
        // Flipping the lowest bit of each opcode field makes the instruction match no format.
        Put(b, o.offset, 1, Get(b, o.offset, 1) ^ 1u);
        const std::vector<uint8_t> wrong = b;
        EXPECT_EQ(try_to_decode_imm16_of_const16(b.data(), b.size()), -1) << o.offset;
        EXPECT_EQ(try_to_encode_imm16_of_const16(b.data(), b.size(), 0x8000), 0) << o.offset;
        // A refused encode leaves the bundle unchanged.
        EXPECT_EQ(b, wrong);
    }
    EXPECT_TRUE(Logged("Not a Const16 Instruction!"));
}

INSTANTIATE_TEST_SUITE_P(Formats, Const16, testing::ValuesIn(Formats()), zvtest::CaseName());

TEST(Const16Coder, TheStandaloneFormKeepsItsImmediateInBits8To23)
{
    ASSERT_TRUE(rt_test::BindRecordingLogger());
    std::vector<uint8_t> b = {0x34, 0x12, 0x80, 0x00};
    // Bits 8 to 23 are 0x12 from byte 1 and 0x80 from byte 2, giving 0x8012.
    EXPECT_EQ(try_to_decode_imm16_of_const16(b.data(), b.size()), 0x8012);
    ASSERT_EQ(try_to_encode_imm16_of_const16(b.data(), b.size(), 0x8005), 1);
    // Encoding 0x8005 rewrites only bytes 1 and 2, to 0x05 and 0x80.
    EXPECT_EQ(b, (std::vector<uint8_t>{0x34, 0x05, 0x80, 0x00}));
    // Byte 0 with bit 3 set and no format's key: refused.
    std::vector<uint8_t> unknown = {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(try_to_decode_imm16_of_const16(unknown.data(), unknown.size()), -1);
    // A null buffer is refused with -1.
    EXPECT_EQ(try_to_decode_imm16_of_const16(nullptr, 16), -1);
    EXPECT_TRUE(Logged("Unknown instruction format!"));
}

}  // namespace
