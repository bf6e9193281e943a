// The conversions between the public records and the codec libraries'
// records, field by field against the offsets the libraries fix: every
// listed field arrives, every byte no field names is zero on the library
// side and untouched on the caller's side.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "zv_test_case.h"
#include "zvme_records.h"
#include "zvme_test_support.h"

namespace {

using tarnwick::zvme::fromLibrary;
using tarnwick::zvme::toLibrary;
using zvme_test::patterned;

// One byte range a conversion carries: name labels failures, pub and lib are its offsets in the
// public and library records, and width is its length in bytes.
struct Field {
    const char* name;
    size_t pub;
    size_t lib;
    size_t width;
};

// The layouts as the record tables give them (public offset, library
// offset, width).
const std::vector<Field> kStreamFields = {
    {"stream", 0, 0, 8},   {"len", 8, 8, 4},      {"pts", 16, 16, 8},      {"word24", 24, 24, 4},
    {"remain", 32, 32, 8}, {"word40", 40, 40, 4}, {"words44", 44, 44, 64}, {"words112", 112, 112, 48},
};

// From "u64 48" on, library offsets run 4 ahead of public ones, so library bytes 48-51 hold a word
// with no public counterpart; from "pts" on they run 8 ahead, leaving library bytes 76-79 unlisted
// too. Public bytes 124-127 and 140-143 are named by no field.
const std::vector<Field> kFrameFields = {
    {"picture", 0, 0, 16},     {"u64 16", 16, 16, 8},    {"bytes24", 24, 24, 16},     {"u64 40", 40, 40, 8},
    {"u64 48", 48, 52, 8},     {"u32 56", 56, 60, 4},    {"dataSize", 60, 64, 4},     {"width", 64, 68, 4},
    {"height", 68, 72, 4},     {"pts", 72, 80, 8},       {"u32 80", 80, 88, 4},       {"u32 84", 84, 92, 4},
    {"eos block", 88, 96, 16}, {"u32 104", 104, 112, 4}, {"crop width", 108, 116, 4}, {"crop height", 112, 120, 4},
    {"crop x", 116, 124, 4},   {"crop y", 120, 128, 4},  {"u64 128", 128, 136, 8},    {"u32 136", 136, 144, 4},
    {"u64 144", 144, 152, 8},
};

// Checks the library record against the public one: listed fields equal,
// everything else zero.
void expectToLibrary(const std::vector<Field>& fields, const void* pub, const void* lib, size_t libSize,
                     const std::set<size_t>& preset = {})
{
    // covered is indexed by library offset, so every field's lib plus width must stay within
    // libSize.
    std::vector<bool> covered(libSize, false);
    for (const Field& f : fields) {
        EXPECT_EQ(
            0, std::memcmp(static_cast<const uint8_t*>(pub) + f.pub, static_cast<const uint8_t*>(lib) + f.lib, f.width))
            << f.name;
        for (size_t i = 0; i < f.width; ++i) covered[f.lib + i] = true;
    }
    for (size_t i = 0; i < libSize; ++i) {
        // preset names library bytes that the conversion fills from its other arguments, such as
        // the device word, and exempts them from the zero rule.
        if (!covered[i] && preset.count(i) == 0) {
            EXPECT_EQ(0, static_cast<const uint8_t*>(lib)[i]) << "byte " << i;
        }
    }
}

// Checks the caller's record after a conversion back: listed fields from
// the library record, every other byte as the caller left it.
void expectFromLibrary(const std::vector<Field>& fields, const void* lib, const void* pub, const void* before,
                       size_t pubSize)
{
    // Here coverage is by public offset, since the bytes that must be left alone are those of the
    // caller's record.
    std::vector<bool> covered(pubSize, false);
    for (const Field& f : fields) {
        EXPECT_EQ(
            0, std::memcmp(static_cast<const uint8_t*>(pub) + f.pub, static_cast<const uint8_t*>(lib) + f.lib, f.width))
            << f.name;
        for (size_t i = 0; i < f.width; ++i) covered[f.pub + i] = true;
    }
    for (size_t i = 0; i < pubSize; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(static_cast<const uint8_t*>(before)[i], static_cast<const uint8_t*>(pub)[i]) << "byte " << i;
        }
    }
}

// The library record starts from another pattern rather than zeros, so the zero check shows that
// toLibrary clears the unlisted bytes (12-15, 28-31, 108-111 and any past 159) itself.
TEST(ZvmeRecords, StreamGoesToTheLibraryFieldByField)
{
    const zvmeStream pub = patterned<zvmeStream>(3);
    zmppStream lib = patterned<zmppStream>(99);
    toLibrary(pub, &lib);
    expectToLibrary(kStreamFields, &pub, &lib, sizeof lib);
}

TEST(ZvmeRecords, StreamComesBackFieldByField)
{
    const zmppStream lib = patterned<zmppStream>(5);
    // before keeps the caller's original, so the bytes fromLibrary must not touch can be compared
    // after the call.
    const zvmeStream before = patterned<zvmeStream>(200);
    zvmeStream pub = before;
    fromLibrary(lib, &pub);
    expectFromLibrary(kStreamFields, &lib, &pub, &before, sizeof pub);
}

TEST(ZvmeRecords, FrameGoesToTheLibraryWithItsGaps)
{
    const zvmeFrame pub = patterned<zvmeFrame>(11);
    zmppFrame lib = patterned<zmppFrame>(77);
    toLibrary(pub, &lib);
    expectToLibrary(kFrameFields, &pub, &lib, sizeof lib);  // the u32 at 48 and the gaps are zero
}

TEST(ZvmeRecords, FrameComesBackWithoutTheLibrarysExtraWord)
{
    zmppFrame lib = patterned<zmppFrame>(13);
    // A recognizable value in the library's extra word at bytes 48-51; the scan below checks that
    // it lands nowhere in the public record.
    lib.reserved48 = 0xabcdef01;
    const zvmeFrame before = patterned<zvmeFrame>(150);
    zvmeFrame pub = before;
    fromLibrary(lib, &pub);
    expectFromLibrary(kFrameFields, &lib, &pub, &before, sizeof pub);
    // The bytes of 0xabcdef01 in little-endian order, as the word sits in memory on such a host.
    const uint8_t word[4] = {0x01, 0xef, 0xcd, 0xab};
    // Every 4-byte window, aligned or not, is checked, so a shifted copy of the extra word would
    // also fail.
    for (size_t at = 0; at + 4 <= sizeof pub; ++at) {
        EXPECT_NE(0, std::memcmp(reinterpret_cast<const uint8_t*>(&pub) + at, word, 4)) << "at " << at;
    }
}

TEST(ZvmeRecords, FrameRoundTripKeepsEveryListedField)
{
    const zvmeFrame original = patterned<zvmeFrame>(21);
    // lib is left uninitialized, so only what toLibrary writes into it can come back.
    zmppFrame lib;
    toLibrary(original, &lib);
    EXPECT_EQ(original.width, lib.width);
    EXPECT_EQ(original.pts, lib.pts);
    EXPECT_EQ(original.eos, lib.eos);
    EXPECT_EQ(original.frameType, lib.frameType);
    EXPECT_EQ(original.cropInfo.yOffset, lib.cropYOffset);
    zvmeFrame back;
    // back starts at zero so the two public gaps, which fromLibrary leaves alone, compare equal to
    // the zeros set in expected.
    std::memset(&back, 0, sizeof back);
    fromLibrary(lib, &back);
    zvmeFrame expected = original;
    expected.reserved124 = 0;  // bytes 124-127 and 140-143 are not carried
    expected.reserved140 = 0;
    EXPECT_EQ(0, std::memcmp(&expected, &back, sizeof back));
}

TEST(ZvmeRecords, DecoderParametersCarryTheDeviceAndFixedSettings)
{
    struct Case {
        bool forced;
        uint32_t enProfiling;
        uint32_t expected;
    };
    // When not forced, enProfiling passes through (0 stays 0, 1 stays 1); forcing makes it 1
    // whatever the caller set, even 7.
    for (const Case& c : {Case{false, 0, 0}, Case{false, 1, 1}, Case{true, 0, 1}, Case{true, 7, 1}}) {
        zvmeDecChannelParam pub = zvme_test::decParam(2);
        pub.enProfiling = c.enProfiling;
        zmppDecChannelParam lib = patterned<zmppDecChannelParam>(1);
        toLibrary(pub, -1, c.forced, &lib);
        // The whole library record as 32-bit words: the device -1 appears as 0xffffffff in the
        // first, the tenth is enProfiling, and the rest come from decParam(2) and the conversion's
        // fixed settings.
        const uint32_t expected[14] = {0xffffffffu, 2, 1, 2, 3, 4096, 4096, 0x1000000, 4, c.expected, 5, 6, 64, 7};
        EXPECT_EQ(0, std::memcmp(expected, &lib, sizeof lib)) << "forced " << c.forced << " en " << c.enProfiling;
    }
}

TEST(ZvmeRecords, EncoderParametersMoveByEightAndZeroTheLongTermFields)
{
    zvmeEncChannelParam pub = patterned<zvmeEncChannelParam>(9);
    zmppEncChannelParam lib = patterned<zmppEncChannelParam>(90);
    toLibrary(pub, 17, false, &lib);
    // Public bytes 0-15 land at library 4-19 and bytes 16-187 at 24-195; library bytes 0-3 take
    // the device argument, hence the preset, and library 20-23 must be zero.
    const std::vector<Field> fields = {{"head", 0, 4, 16}, {"configuration", 16, 24, 172}};
    expectToLibrary(fields, &pub, &lib, sizeof lib, {0, 1, 2, 3});
    EXPECT_EQ(17u, lib.device);
    EXPECT_EQ(0u, lib.videoConfig.ltrInterval);  // whatever the caller wrote at 188
    EXPECT_EQ(0, lib.videoConfig.ltrQpDelta);
    EXPECT_EQ(0u, lib.videoConfig.ltrRefGap);

    // A forced call on the same record sets enProfiling to 1 and still copies outbufNum from the
    // caller.
    toLibrary(pub, 17, true, &lib);
    EXPECT_EQ(1u, lib.enProfiling);
    EXPECT_EQ(pub.outbufNum, lib.outbufNum);
}

TEST(ZvmeRecords, JpegCommentAddressPassesInFull)
{
    zvmeEncChannelParam pub = zvme_test::encParam(ZVME_CODEC_ENC_JPEG);
    // A value that uses all 64 bits, so a narrowing of pCom anywhere in the conversion would show.
    pub.jpegConfig.pCom = 0x123456789abcdef0ull;
    pub.jpegConfig.losslessEn = 1;
    zmppEncChannelParam lib;
    toLibrary(pub, 3, false, &lib);
    EXPECT_EQ(0x123456789abcdef0ull, lib.jpegConfig.pCom);
    // The coding width encParam gives a JPEG channel, showing that the rest of the JPEG block
    // travels alongside the address.
    EXPECT_EQ(640u, lib.jpegConfig.codingWidth);
    EXPECT_EQ(1u, lib.jpegConfig.losslessEn);
}

TEST(ZvmeRecords, FrameParametersCopyTheirWordsAndZeroTheRest)
{
    const zvmeEncFrameParam pub = patterned<zvmeEncFrameParam>(4);
    zmppEncFrameParam lib = patterned<zmppEncFrameParam>(44);
    toLibrary(pub, &lib);
    // Public bytes 0-3 and 8-263 land at the same library offsets; library bytes 4-7 and any past
    // 263 must be zero.
    expectToLibrary({{"control", 0, 0, 4}, {"words", 8, 8, 256}}, &pub, &lib, sizeof lib);
}

}  // namespace
