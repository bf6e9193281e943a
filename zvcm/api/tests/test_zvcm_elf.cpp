// The operator file loader: CONST16 immediates of every format, relocation,
// image building, op table and version, file reading and naming, and files
// that point outside themselves. Operator files are built by the runtime's
// test image writer (optest), independent of this loader.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "const16_layouts.h"
#include "op_test_image.h"
#include "zv_scratch.h"
#include "zv_test_case.h"
#include "zvcm_elf.h"
#include "zvcm_elf_target.h"
#include "zvcm_log_capture.h"

namespace zv = tarnwick::zvcm;
using zvcm_test::RecordingTarget;

namespace {

// How many of the lines carry exactly this text.
size_t countIn(const std::vector<zvcm_test::LogLine>& lines, const std::string& text)
{
    size_t n = 0;
    // Each bool adds 0 or 1, so a line that only contains the text, or holds it with an extra
    // prefix, is not counted.
    for (const auto& l : lines) n += l.text == text;
    return n;
}

// The file comes by value so the loader can rewrite its own copy (the relocation test reads such
// rewritten words back) while the caller's image stays as built; "id0" is the id the Upload test
// later finds on the target.
bool upload(std::vector<uint8_t> file, RecordingTarget& t)
{
    return zv::upload_bin_file(file.data(), file.size(), "id0", t);
}

// ------------------------------------------------------------------ CONST16

TEST(Const16, EveryFormatDecodesAndRewritesOnlyItsImmediate)
{
    // A fixed seed keeps the random filler bits the same on every run, while still varying the
    // bits around the immediate so that a decoder reading the wrong bits fails.
    std::mt19937 rng(7);
    for (const optest::Const16Layout& l : optest::Const16Layouts()) {
        SCOPED_TRACE(l.label);
        // These values cover zero, the lowest bit, both byte boundaries, the top bit, all ones and
        // a mixed pattern, so a swapped or shifted bit group shows up in at least one of them.
        for (uint16_t v : {0x0000, 0x0001, 0x00FF, 0x0100, 0x8000, 0x8001, 0xA5C3, 0xFFFF}) {
            std::vector<uint8_t> b = optest::WithImmediate(l, optest::Bundle(l, rng), v);
            EXPECT_EQ(v, zv::try_to_decode_imm16_of_const16(b.data(), b.size()));
            // XOR with 0x5AA5 changes half the bits of every value; for example 0x00FF becomes
            // 0x5A5A, so a rewrite that did nothing cannot pass.
            const uint16_t w = static_cast<uint16_t>(v ^ 0x5AA5);
            // The expected bytes come from the test's own layout writer applied to the same
            // bundle, so comparing the whole vector also proves that no bit outside the immediate
            // changed.
            const std::vector<uint8_t> want = optest::WithImmediate(l, b, w);
            ASSERT_TRUE(zv::try_to_encode_imm16_of_const16(b.data(), b.size(), w));
            EXPECT_EQ(want, b);
        }
    }
}

TEST(Const16, TwentyFourBitFormKeepsItsImmediateInBits8To23)
{
    // The immediate sits little-endian in bytes 1 and 2: 0x34 and 0x92 decode to 0x9234, and
    // encoding 0xA001 must put 0x01 in byte 1 and 0xA0 in byte 2 while byte 0 keeps 0x04.
    uint8_t insn[3] = {0x04, 0x34, 0x92};  // format 10 in its three bytes
    EXPECT_EQ(0x9234, zv::try_to_decode_imm16_of_const16(insn, 3));
    ASSERT_TRUE(zv::try_to_encode_imm16_of_const16(insn, 3, 0xA001));
    EXPECT_EQ(0x04, insn[0]);
    EXPECT_EQ(0x01, insn[1]);
    EXPECT_EQ(0xA0, insn[2]);
}

TEST(Const16, NullBundleWithALengthIsRefusedNotRead)
{
    zvcm_test::LogCapture log;
    // A null pointer paired with a nonzero length must be caught before the length is trusted;
    // decode signals refusal with -1 and encode with false.
    EXPECT_EQ(-1, zv::try_to_decode_imm16_of_const16(nullptr, 16));
    EXPECT_FALSE(zv::try_to_encode_imm16_of_const16(nullptr, 16, 0x1234));
}

// Each case holds the bytes and the exact log text expected from decode and from encode; the two
// texts differ only in their leading characters, so each call's message is counted apart.
struct RefusedCase : zvtest::NamedCase<RefusedCase> {
    std::vector<uint8_t> insn;
    const char* decodeText;
    const char* encodeText;
};

class Const16Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Const16Refused, WithTheirMessages)
{
    zvcm_test::LogCapture log;
    std::vector<uint8_t> b = GetParam().insn;
    // The copy lets the test show that a refused encode leaves every byte as it was.
    const std::vector<uint8_t> before = b;
    EXPECT_EQ(-1, zv::try_to_decode_imm16_of_const16(b.data(), b.size()));
    EXPECT_FALSE(zv::try_to_encode_imm16_of_const16(b.data(), b.size(), 0x1234));
    EXPECT_EQ(before, b);
    const auto lines = log.take();
    // Exactly one of each: a second line would mean a call logged twice, and none would mean the
    // refusal happened on another path.
    EXPECT_EQ(1u, countIn(lines, GetParam().decodeText));
    EXPECT_EQ(1u, countIn(lines, GetParam().encodeText));
}

std::vector<uint8_t> format9WithBadOpcode()
{
    std::vector<uint8_t> b(16, 0);
    b[0] = 0x0F;           // format 9: o & 0x0900000F == 0x0F
    // Bit 62 lies in byte 62 / 8 = 7 at position 62 % 8 = 6, so setting 1 << 6 there sets the one
    // opcode bit that must stay clear.
    b[62 / 8] |= 1u << 6;  // opcode field 62:1 must be 0
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, Const16Refused,
                         testing::Values(
                             // o = 0x0F | 0x09 << 24 matches format 1's key, but byte 3 = 0x0B
                             // with byte 0 = 0x0F matches none.
                             RefusedCase{{"unknown_format"},
                                         {0x0F, 0, 0, 0x2F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                         "Unknown instruction format!",
                                         ": Unknown instruction format!"},
                             RefusedCase{{"opcode_field_differs"},
                                         format9WithBadOpcode(),
                                         "Not a Const16 Instruction!",
                                         " Not a Const16 Instruction!"},
                             // Format 1's fields reach bit 123; only eight bytes are there.
                             RefusedCase{{"fields_past_the_bytes"},
                                         {0x0F, 0, 0, 0x09, 0, 0, 0, 0},
                                         "Not a Const16 Instruction!",
                                         " Not a Const16 Instruction!"}),
                         zvtest::CaseName());

// ------------------------------------------------------------ whole files

struct BaseCase : zvtest::NamedCase<BaseCase> {
    // The address the recording target hands the loader for the created memory; the three cases
    // put it above, below and at the link base 0x80000000.
    uint32_t base;
};

class Upload : public testing::TestWithParam<BaseCase> {};

TEST_P(Upload, BuildsTheRelocatedImageAndRegistersTheOpTable)
{
    zvcm_test::LogCapture log;
    const optest::OperatorImage im = optest::MakeOperatorImage();
    RecordingTarget t;
    t.base = GetParam().base;
    // The image comes from the test image writer rather than from this loader, so the expected
    // memory and addresses below do not depend on the code under test.
    ASSERT_TRUE(upload(im.file, t));
    EXPECT_EQ(optest::kImageSize, t.createdSize);
    // The id given to upload reaches the target in both recorded calls.
    ASSERT_EQ(2u, t.ids.size());
    EXPECT_EQ("id0", t.ids[0]);
    EXPECT_EQ("id0", t.ids[1]);
    // im.Memory(base) is the writer's own view of the image relocated to that base, compared byte
    // for byte with what the target received.
    EXPECT_EQ(im.Memory(t.base), t.image);
    ASSERT_EQ(3u, t.ops.size());
    // Each of the three function addresses must be moved by the same base delta as the image.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(optest::OperatorImage::FunctionValue(t.base, i), t.ops.at(optest::FunctionName(i)));
    }
    ASSERT_TRUE(t.hasVersion);
    // The version word is read as major in bits 16 and up, minor in bits 8 to 15 and patch in bits
    // 0 to 7, so 0x00010203 is the 1.2.3 of the log line below.
    EXPECT_EQ(0x00010203u, t.version.version);
    EXPECT_STREQ("3f2a9c1", t.version.git_hash);
    EXPECT_STREQ("Dec 14 2026 01:02:03", t.version.build_time);
    const auto lines = log.take();
    EXPECT_EQ(1u, countIn(lines, "VDSP version: 1.2.3, git_hash=3f2a9c1, build_time=Dec 14 2026 01:02:03"));
    // Types 12 and 19 are unknown: logged at trace level and passed over.
    EXPECT_EQ(1u, countIn(lines, "Error:unknown f_info! offset is 128"));
    // Both unknown entries are logged once each by their offset and do not stop the load.
    EXPECT_EQ(1u, countIn(lines, "Error:unknown f_info! offset is 135"));
    EXPECT_EQ(1u, countIn(lines, "Found ops: 3"));
}

INSTANTIATE_TEST_SUITE_P(Bases, Upload,
                         testing::Values(BaseCase{{"above_link_base"}, 0x90000000u},
                                         BaseCase{{"below_link_base"}, 0x70000000u},
                                         BaseCase{{"at_link_base"}, 0x80000000u}),
                         zvtest::CaseName());

// createRc and loadRc are the return codes the target gives for creating and loading the memory;
// loaded records whether the load call was made at all.
struct CardCase : zvtest::NamedCase<CardCase> {
    uint32_t base, createRc, loadRc;
    const char* message;
    bool loaded;
};

class CardRefusals : public testing::TestWithParam<CardCase> {};

TEST_P(CardRefusals, FailTheLoadWithTheirMessage)
{
    zvcm_test::LogCapture log;
    const CardCase& c = GetParam();
    RecordingTarget t;
    t.base = c.base;
    t.createRc = c.createRc;
    t.loadRc = c.loadRc;
    // Every refusal makes the whole upload fail, and the empty ops check shows that no op table is
    // registered after it.
    EXPECT_FALSE(upload(optest::MakeOperatorImage().file, t));
    EXPECT_EQ(1u, log.count(c.message));
    // Only load_fails reaches the load call; 0x90008000 has 0x8000 in its low 16 bits, so that
    // base is refused before anything is copied.
    EXPECT_EQ(c.loaded, t.loaded);
    EXPECT_TRUE(t.ops.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardRefusals,
    testing::Values(CardCase{{"create_fails"},
                             0x90000000u,
                             500041,
                             0,
                             "Failed to malloc for the customized op. Error code is 500041",
                             false},
                    CardCase{{"base_not_64KiB_aligned"}, 0x90008000u, 0, 0, "new base must align to 64KB!", false},
                    CardCase{{"load_fails"},
                             0x90000000u,
                             0,
                             500089,
                             "Failed to copy customized op from host to device. Error code is 500089.",
                             true}),
    zvtest::CaseName());

// A file of one text section (CONST16 bundles at 16-byte steps, each with a
// high-half relocation), an op table and a version record.
struct TextFile {
    std::vector<uint8_t> file;
    std::vector<uint32_t> relocs;  // r_offset places in the file
};

// Builds a text section from the bundles with one relocation record per bundle; version and
// opRecords feed the version record and the op table, so tests can push either past its limit.
TextFile textFile(const std::vector<std::vector<uint8_t>>& bundles, uint32_t relocType, uint32_t version = 0x10100,
                  uint32_t opRecords = 1)
{
    std::vector<uint8_t> text;
    std::vector<uint8_t> rel;
    for (const auto& b : bundles) {
        // r_offset is the bundle's linked address: the text starts at 0x80000000, and the bundle's
        // offset within the text is added to it.
        optest::Append(rel, uint32_t{0x80000000u} + static_cast<uint32_t>(text.size()));
        optest::Append(rel, relocType);
        text.insert(text.end(), b.begin(), b.end());
        // Pads to the next multiple of 16, so 4 bytes become 16 and 17 become 32; bundle i
        // therefore always starts at 16 * i, which the high-half test relies on.
        text.resize((text.size() + 15) & ~size_t{15});
    }
    TextFile f;
    f.file = zvcm_test::textOpFile(text, rel, 0x80004000u, opRecords, version);
    return f;
}

struct HalfCase : zvtest::NamedCase<HalfCase> {
    uint32_t base;
    uint16_t before, after;
};

class Const16HighHalf : public testing::TestWithParam<HalfCase> {};

TEST_P(Const16HighHalf, MovesWithTheBaseInEveryFormatUnderBothTypes)
{
    const HalfCase& c = GetParam();
    std::mt19937 rng(11);
    const auto layouts = optest::Const16Layouts();
    std::vector<std::vector<uint8_t>> bundles;
    for (const auto& l : layouts) bundles.push_back(optest::WithImmediate(l, optest::Bundle(l, rng), c.before));
    // Both relocation types must move the high half in the same way; a fresh target for each type
    // keeps one load's image from mixing into the other.
    for (uint32_t type : {11u, 35u}) {
        SCOPED_TRACE(type);
        RecordingTarget t;
        t.base = c.base;
        ASSERT_TRUE(upload(textFile(bundles, type).file, t));
        for (size_t i = 0; i < layouts.size(); ++i) {
            SCOPED_TRACE(layouts[i].label);
            // The image is read at 16 * i because textFile padded every bundle to a 16-byte step.
            EXPECT_EQ(c.after, zv::try_to_decode_imm16_of_const16(&t.image[16 * i], 16));
            EXPECT_EQ(optest::WithImmediate(layouts[i], bundles[i], c.after),
                      std::vector<uint8_t>(t.image.begin() + 16 * i, t.image.begin() + 16 * i + 16));
        }
    }
}

// Moving from 0x80000000 to 0x90000000 adds 0x1000 to a high half: 0x8001 becomes 0x9001, 0xFFFF
// wraps modulo 0x10000 to 0x0FFF, moving to 0x70000000 gives 0x7001, and 0x7FFF is left as it is.
INSTANTIATE_TEST_SUITE_P(Cases, Const16HighHalf,
                         testing::Values(HalfCase{{"up"}, 0x90000000u, 0x8001, 0x9001},
                                         HalfCase{{"below_0x8000_stays"}, 0x90000000u, 0x7FFF, 0x7FFF},
                                         HalfCase{{"down_modulo"}, 0x70000000u, 0x8001, 0x7001},
                                         HalfCase{{"wraps"}, 0x90000000u, 0xFFFF, 0x0FFF}),
                         zvtest::CaseName());

TEST(Relocation, UnknownTypeIsSkippedAndItsOffsetStillMoves)
{
    zvcm_test::LogCapture log;
    std::vector<uint8_t> word(16, 0xAB);
    // Type 7 is not a relocation type the loader knows, so the bundle's bytes must come through
    // unchanged.
    TextFile f = textFile({word}, 7);
    RecordingTarget t;
    // A named copy is handed to the loader so the test can afterwards read the words the loader
    // rewrote in it.
    std::vector<uint8_t> file = f.file;
    ASSERT_TRUE(zv::upload_bin_file(file.data(), file.size(), "id", t));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xAB), std::vector<uint8_t>(t.image.begin(), t.image.begin() + 16));
    EXPECT_EQ(1u, log.count("Error:unknown f_info! offset is 0"));
    // The r_offset word in the relocated file moved by the delta.
    Elf32_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    Elf32_Shdr rel;
    // The test reads the last section header as the relocation section, as textFile lays the file
    // out.
    std::memcpy(&rel, &file[eh.e_shoff + (eh.e_shnum - 1) * sizeof(Elf32_Shdr)], sizeof rel);
    uint32_t offset;
    std::memcpy(&offset, &file[rel.sh_offset], 4);
    // The first bundle's r_offset was 0x80000000, so reading 0x90000000 shows that the default
    // target base moved it by 0x10000000 even though its type was skipped.
    EXPECT_EQ(0x90000000u, offset);
}

TEST(ImageSize, SegmentEndsRoundUpTo64KiB)
{
    optest::ElfWriter w;
    w.AddSegment({0x80012000u, 0x80012000u, 0, 0x345});
    w.AddSegment({0x80000000u, 0x80000000u, 0, 0x100});
    // Were this entry counted, its 0x900000 bytes would decide the size on their own.
    w.AddSegment({0x80000000u, 0x1000u, 0, 0x900000});  // not loadable
    const std::vector<uint8_t> file = w.Write();
    uint32_t size = 0;
    ASSERT_TRUE(zv::elf_bin_size(file.data(), file.size(), &size));
    // The loadable segments span 0x80000000 up to 0x80012000 + 0x345, which is 0x12345 bytes, and
    // that rounds up to the next 64 KiB multiple, 0x20000.
    EXPECT_EQ(0x20000u, size);
    optest::ElfWriter none;  // a program header table without entries
    const std::vector<uint8_t> empty = none.Write();
    // An empty program header table is no error: it is a size of zero.
    ASSERT_TRUE(zv::elf_bin_size(empty.data(), empty.size(), &size));
    EXPECT_EQ(0u, size);
}

TEST(OpTable, OverCapacityOrBadSizeLoadsWithoutOperators)
{
    zvcm_test::LogCapture log;
    RecordingTarget t;
    // 129 records exceed the table's 128 slots; the upload still succeeds, but it registers no
    // operator at all rather than a truncated table.
    ASSERT_TRUE(upload(textFile({std::vector<uint8_t>(4, 0)}, 0, 0x10100, 129).file, t));
    EXPECT_TRUE(t.ops.empty());
    EXPECT_EQ(1u, log.count("Input op buffer is not enough!"));
    RecordingTarget full;
    // Exactly 128 records fill the table and are all registered.
    ASSERT_TRUE(upload(textFile({std::vector<uint8_t>(4, 0)}, 0, 0x10100, 128).file, full));
    EXPECT_EQ(128u, full.ops.size());
    // Addresses are taken as they stand in the file (this one relocates none).
    EXPECT_EQ(0x80000000u, full.ops.at("op127"));
    // A misaligned base is refused before the table is read.
    zv::opRecord rec[1];
    const auto f = textFile({std::vector<uint8_t>(4, 0)}, 0).file;
    // 0x90001000 has 0x1000 in its low 16 bits, so parse_num_of_op returns -1 before it reads any
    // record.
    EXPECT_EQ(-1, zv::parse_num_of_op(0x90001000u, f.data(), f.size(), rec, 1));
    EXPECT_EQ(1u, log.count("new base must align to 64KB!"));
}

struct VersionCase : zvtest::NamedCase<VersionCase> {
    uint32_t version;
    const char* env;  // null: unset
    bool ok;
};

class Version : public testing::TestWithParam<VersionCase> {};

TEST_P(Version, RuleWithItsWaiver)
{
    const VersionCase& c = GetParam();
    if (c.env != nullptr) {
        // The third argument 1 overwrites any value left over from an earlier case.
        setenv("ZVCM_CHECK_ELF_VERSION", c.env, 1);
    } else {
        unsetenv("ZVCM_CHECK_ELF_VERSION");
    }
    RecordingTarget t;
    EXPECT_EQ(c.ok, upload(textFile({std::vector<uint8_t>(4, 0)}, 0, c.version).file, t));
    // The upload and check_dsp_version must agree on every case, so the waiver is applied the same
    // way on both paths.
    EXPECT_EQ(c.ok, zv::check_dsp_version(c.version));
    // Unset again so that later tests always run with the check's default.
    unsetenv("ZVCM_CHECK_ELF_VERSION");
}

// Only "N" and "0" waive a refused version; "1" and an empty value do not, and without the
// variable 0x10000 and 0x100000 are refused.
INSTANTIATE_TEST_SUITE_P(Cases, Version,
                         testing::Values(VersionCase{{"supported"}, 0x10100, nullptr, true},
                                         VersionCase{{"too_old"}, 0x10000, nullptr, false},
                                         VersionCase{{"excluded_word"}, 0x100000, nullptr, false},
                                         VersionCase{{"waived_N"}, 0x10000, "N", true},
                                         VersionCase{{"waived_0"}, 0x10000, "0", true},
                                         VersionCase{{"not_waived_by_1"}, 0x10000, "1", false},
                                         VersionCase{{"not_waived_by_empty"}, 0x10000, "", false}),
                         zvtest::CaseName());

TEST(Version, Texts)
{
    EXPECT_EQ("2.3.1", zv::formatOpVersion(0x20301));
    // 0x100000 and 0x100FF print as N/A, while 0xFFFFFFFF still prints its fields, with major
    // taking all 16 upper bits.
    EXPECT_EQ("N/A", zv::formatOpVersion(0x100000));
    EXPECT_EQ("N/A", zv::formatOpVersion(0x100FF));
    EXPECT_EQ("1.1.0", zv::formatOpVersion(0x10100));
    EXPECT_EQ("65535.255.255", zv::formatOpVersion(0xFFFFFFFFu));
}

// -------------------------------------------------------- reading, naming

TEST(ReadFile, GivesBytesAndTheirMd5)
{
    zvcm_test::LogCapture log;
    // A scratch folder keeps the test file apart from any other test's files.
    zvtest::ScratchDir dir("zvcm-elf-");
    const std::string path = dir / "op";
    // The temporary stream is closed at the end of the statement, so "abc" is on disk before the
    // read.
    std::ofstream(path) << "abc";
    std::vector<uint8_t> bytes;
    char id[zv::kOpIdSize];
    ASSERT_TRUE(zv::read_elf_file(path.c_str(), &bytes, id, sizeof id));
    EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c'}), bytes);
    // The id is the 32 hex digits of the bytes' MD5 and its terminator.
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", id);
    EXPECT_EQ(1u, log.count("Loaded op from " + path + " (size: 3, id: 900150983cd24fb0d6963f7d28e17f72)"));
    std::ofstream(path, std::ios::trunc).close();
    // An empty file is refused as a size error, and the id is cleared to an empty string rather
    // than keeping the last one.
    EXPECT_FALSE(zv::read_elf_file(path.c_str(), &bytes, id, sizeof id));
    EXPECT_STREQ("", id);
    EXPECT_EQ(1u, log.count(" File size error!"));
    unlink(path.c_str());
    // Once the file is unlinked, the open itself fails with its own message.
    EXPECT_FALSE(zv::read_elf_file(path.c_str(), &bytes, id, sizeof id));
    EXPECT_EQ(1u, log.count("Open file " + path + " failed!"));
    // Neither a folder nor a device has a length to read.
    EXPECT_FALSE(zv::read_elf_file(dir.path().c_str(), &bytes, id, sizeof id));
    EXPECT_FALSE(zv::read_elf_file("/dev/zero", &bytes, id, sizeof id));
    EXPECT_EQ(2u, log.count(" File size error!"));
    char md5[33];
    // The null pointer with length 0 gives the id of no bytes; md5 holds 32 digits and the
    // terminator.
    zv::opFileId(nullptr, 0, md5);
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", md5);
}

// ------------------------------------------------------ malformed files

// Damage done to the good file, with the line it must be refused with.
struct DamageCase : zvtest::NamedCase<DamageCase> {
    // Changes the good image in place; message is the exact line the loader must log once.
    void (*damage)(optest::OperatorImage& im);
    const char* message;
};

// memcpy reads a field at any offset without alignment or aliasing trouble; at must leave room for
// sizeof(T) bytes.
template <typename T>
T get(const std::vector<uint8_t>& f, size_t at)
{
    T v;
    std::memcpy(&v, &f[at], sizeof v);
    return v;
}
template <typename T>
void put(std::vector<uint8_t>& f, size_t at, T v)
{
    std::memcpy(&f[at], &v, sizeof v);
}
// Offset in the file of section header i, taken from the header's e_shoff.
size_t shdr(const optest::OperatorImage& im, uint32_t i)
{
    return get<uint32_t>(im.file, offsetof(Elf32_Ehdr, e_shoff)) + i * sizeof(Elf32_Shdr);
}
// Assumes the program header table follows the ELF header directly, as the test image writer lays
// it out.
size_t phdr(uint32_t i) { return sizeof(Elf32_Ehdr) + i * sizeof(Elf32_Phdr); }
size_t symbol(const optest::OperatorImage& im, uint32_t i)
{
    // Offset of symbol entry i, found through the symbol table section's sh_offset.
    return get<uint32_t>(im.file, shdr(im, im.symtab) + offsetof(Elf32_Shdr, sh_offset)) + i * sizeof(Elf32_Sym);
}

class Malformed : public testing::TestWithParam<DamageCase> {};

TEST_P(Malformed, FailsWithItsMessageAndLoadsNothing)
{
    zvcm_test::LogCapture log;
    optest::OperatorImage im = optest::MakeOperatorImage();
    GetParam().damage(im);
    RecordingTarget t;
    EXPECT_FALSE(upload(im.file, t));
    EXPECT_EQ(1u, log.count(GetParam().message));
    // No version record reached the target, so each refusal comes before the version is handed
    // over.
    EXPECT_FALSE(t.hasVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    testing::Values(
        DamageCase{{"short_header"},
                   [](optest::OperatorImage& im) { im.file.resize(40); },
                   "The file of 40 bytes is shorter than its ELF header."},
        DamageCase{{"no_program_headers"},
                   [](optest::OperatorImage& im) { put<uint32_t>(im.file, offsetof(Elf32_Ehdr, e_phoff), 0); },
                   "Can not find segment info in this elf!"},
        DamageCase{{"program_headers_past_end"},
                   [](optest::OperatorImage& im) { put<uint16_t>(im.file, offsetof(Elf32_Ehdr, e_phnum), 0xFFFF); },
                   "The segment table lies outside the file."},
        DamageCase{
            {"section_table_past_end"},
            [](optest::OperatorImage& im) { put<uint32_t>(im.file, offsetof(Elf32_Ehdr, e_shoff), 0xFFFFFFF0u); },
            "The section table lies outside the file."},
        DamageCase{{"no_sections"},
                   [](optest::OperatorImage& im) { put<uint16_t>(im.file, offsetof(Elf32_Ehdr, e_shnum), 0); },
                   "Can not find reloc segment info in this elf!"},
        DamageCase{{"relocation_target_index"},
                   [](optest::OperatorImage& im) {
                       // Index 999 is far past the image's 10 sections.
                       put<uint32_t>(im.file, shdr(im, im.rela_text) + offsetof(Elf32_Shdr, sh_info), 999);
                   },
                   "Relocation section 7 targets section 999 of 10."},
        DamageCase{{"relocation_entry_size_zero"},
                   [](optest::OperatorImage& im) {
                       // An entry size of zero is refused instead of being used to count entries.
                       put<uint32_t>(im.file, shdr(im, im.rel_data) + offsetof(Elf32_Shdr, sh_entsize), 0);
                   },
                   "Relocation section 8 (entry size 0) or its target lies outside the file."},
        DamageCase{{"relocation_entries_past_end"},
                   [](optest::OperatorImage& im) {
                       // A size of 0x7FFFFFF0 bytes runs far past the end of the file.
                       put<uint32_t>(im.file, shdr(im, im.rel_data) + offsetof(Elf32_Shdr, sh_size), 0x7FFFFFF0u);
                   },
                   "Relocation section 8 (entry size 8) or its target lies outside the file."},
        DamageCase{{"relocation_place_outside_target"},
                   [](optest::OperatorImage& im) {
                       const size_t rel =
                           get<uint32_t>(im.file, shdr(im, im.rel_data) + offsetof(Elf32_Shdr, sh_offset));
                       // Points the first data relocation at 0x8FFFFFFC, an address outside the
                       // section it targets.
                       put<uint32_t>(im.file, rel, 0x8FFFFFFCu);
                   },
                   "Relocation 0 of section 8 at 0x8ffffffc lies outside section 2."},
        DamageCase{{"const16_place_at_section_start_minus_one"},
                   [](optest::OperatorImage& im) {
                       const size_t rel =
                           get<uint32_t>(im.file, shdr(im, im.rela_text) + offsetof(Elf32_Shdr, sh_offset));
                       // 0x7FFFFFFF is one byte below the text section's start at 0x80000000, so
                       // the place must be refused even though it lies so close.
                       put<uint32_t>(im.file, rel, 0x7FFFFFFFu);
                   },
                   "Relocation 0 of section 7 at 0x7fffffff lies outside section 1."},
        DamageCase{{"segment_bytes_past_end"},
                   [](optest::OperatorImage& im) {
                       put<uint32_t>(im.file, phdr(1) + offsetof(Elf32_Phdr, p_offset), 0xFFFFFF00u);
                       // 0xFFFFFF00 + 0x100 is 2^32, which wraps to 0 in 32-bit arithmetic; the
                       // check must still find that the bytes do not fit.
                       put<uint32_t>(im.file, phdr(1) + offsetof(Elf32_Phdr, p_filesz), 0x100u);
                   },
                   "Segment 1 (256 bytes at file offset 0xffffff00) does not fit."},
        DamageCase{{"segment_past_4GiB"},
                   [](optest::OperatorImage& im) {
                       // A memory size of 2 GiB carries the segment's end past 2^32.
                       put<uint32_t>(im.file, phdr(2) + offsetof(Elf32_Phdr, p_memsz), 0x80000000u);
                   },
                   "A segment ends past 4 GiB."},
        DamageCase{{"string_table_index"},
                   [](optest::OperatorImage& im) {
                       // Link 77 names no section, so the symbol names cannot be found.
                       put<uint32_t>(im.file, shdr(im, im.symtab) + offsetof(Elf32_Shdr, sh_link), 77);
                   },
                   "The symbol table or its names lie outside the file."},
        DamageCase{{"symbol_entry_size"},
                   [](optest::OperatorImage& im) {
                       // Four bytes are smaller than one Elf32_Sym, so entries read at that size
                       // would overlap.
                       put<uint32_t>(im.file, shdr(im, im.symtab) + offsetof(Elf32_Shdr, sh_entsize), 4);
                   },
                   "Symbol entry size 4 is too small."},
        DamageCase{{"op_table_section_index"},
                   [](optest::OperatorImage& im) {
                       // Symbol 3 is the op table symbol named in the message, pointed at section
                       // 500 of 10.
                       put<uint16_t>(im.file, symbol(im, 3) + offsetof(Elf32_Sym, st_shndx), 500);
                   },
                   "Symbol _tarnwick_register_op_obj names section 500 of 10."},
        DamageCase{{"version_past_end"},
                   [](optest::OperatorImage& im) {
                       // Moving the version symbol to 0xF0000000 leaves its 88 bytes outside the
                       // file.
                       put<uint32_t>(im.file, symbol(im, 4) + offsetof(Elf32_Sym, st_value), 0xF0000000u);
                   },
                   "Symbol _tarnwick_op_version (88 bytes) lies outside the file."}),
    zvtest::CaseName());

TEST(Malformed, EveryTruncationFailsWithoutTouchingMemoryOutside)
{
    const optest::OperatorImage im = optest::MakeOperatorImage();
    zvcm_test::LogCapture log;
    // Every seventh length from 0 up, each shorter than the whole file, so each cut loses some
    // part that the loader needs.
    for (size_t n = 0; n < im.file.size(); n += 7) {
        // A copy of exactly n bytes, so the sanitizers see any read past it.
        std::vector<uint8_t> cut(im.file.begin(), im.file.begin() + static_cast<long>(n));
        // A request to drop spare capacity, so the buffer ends as close to n bytes as possible.
        cut.shrink_to_fit();
        RecordingTarget t;
        // Each cut must be refused, whichever structure it breaks.
        EXPECT_FALSE(zv::upload_bin_file(cut.data(), cut.size(), "id", t)) << n;
    }
}

}  // namespace
