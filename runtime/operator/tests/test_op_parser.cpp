// The image loader over the synthetic operator image: its size, the
// relocated operator memory byte for byte at several load addresses, the
// function table and version record, each refusal with its result, and
// damaged or cut images refused without a read outside them (every image
// is handed over in a heap block of exactly its size).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "op_elf_com.h"
#include "op_parser.h"
#include "op_test_image.h"
#include "rt_operator.h"
#include "rt_test_log.h"
#include "zv_test_case.h"
#include "zvccrt.h"

namespace {

using optest::ImageOptions;
using optest::MakeOperatorImage;
using optest::OperatorImage;

bool Logged(const std::string& text) { return !rt_test::LinesWith(rt_test::TakeLogLines(), text).empty(); }

// An image in a heap block of exactly its size.
struct Exact {
    // Allocates exactly the image's length, so any read past the image leaves the heap block. An
    // empty image still gets one byte, so data is a real block while size stays 0 and the loader
    // is told the image is empty.
    explicit Exact(const std::vector<uint8_t>& b)
        : size(b.size()), data(static_cast<uint8_t*>(std::malloc(b.size() + (b.empty() ? 1 : 0))))
    {
        // The copy is skipped for an empty vector, whose data() need not point anywhere.
        if (!b.empty()) std::memcpy(data, b.data(), b.size());
    }
    ~Exact() { std::free(data); }
    // Copying is refused because two copies would free the same block.
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    // The length the loader functions are told, always the vector's length.
    size_t size;
    uint8_t* data;
};

// One return value per loader function; size is 64-bit so that both -1 and an end such as
// 0x100010000 fit.
struct Results {
    int64_t size;
    int relocation, vdsp, odsp, version;
};

// Every loader function over the image, with buffers of exactly their room.
Results RunAll(const std::vector<uint8_t>& file, uint32_t load_addr = 0x82000000u)
{
    // Zero-initialized: a field no call sets reads as success (0).
    Results r{};
    {
        // Each loader call gets a fresh copy of the image, so nothing one call does to its input
        // block reaches the next.
        Exact im(file);
        r.size = get_elf_bin_size(im.data, im.size);
    }
    {
        Exact im(file);
        // The measured size is used as the buffer room only when it lies between 1 byte and 1 MiB.
        // For example, -1, 0 or 0x100010000 fall back to kImageSize, so a damaged size never asks
        // for a huge buffer.
        const size_t room = r.size > 0 && r.size <= (1 << 20) ? static_cast<size_t>(r.size) : optest::kImageSize;
        std::vector<uint8_t> buf(room, 0);
        r.relocation = dsp_ops_relocation(im.data, im.size, load_addr, buf.data(), buf.size());
    }
    // Kind 0 fills vdsp and kind 1 fills odsp, each with room for exactly the 200 records it
    // allows.
    for (uint32_t kind : {0u, 1u}) {
        Exact im(file);
        std::vector<uint8_t> out(200 * optest::RecordSize(kind));
        uint32_t count = 0;
        (kind == 0 ? r.vdsp : r.odsp) = parse_dsp_ops(im.data, im.size, kind, 200, out.data(), &count);
    }
    {
        Exact im(file);
        std::vector<uint8_t> out(OP_VERSION_SIZE);
        r.version = get_dsp_ops_version(im.data, im.size, out.data());
    }
    return r;
}

// Every test binds the recording logger and then drains the lines logged before the test, so
// Logged sees only the test's own lines.
class Loader : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
};

// An image with one loadable segment of `memsz` bytes from 0x80000000.
std::vector<uint8_t> OneSegment(uint32_t memsz, uint32_t paddr = optest::kWindow)
{
    // The segment covers an 8-byte section filled with ones at kWindow; memsz alone sets how far
    // the loadable end reaches.
    optest::ElfWriter w;
    const uint32_t text = w.AddSection(SHT_PROGBITS, optest::kWindow, std::vector<uint8_t>(8, 1));
    // paddr is the value the size test moves out of the window to make the segment not loadable.
    w.AddSegment({optest::kWindow, paddr, text, memsz});
    return w.Write();
}

// The size is the loadable end rounded up to 64 KiB. For example, memsz 0x10001 ends one byte past
// 0x10000 and becomes 0x20000, while memsz 8 still takes a whole 0x10000.
TEST_F(Loader, ImageSizeIsTheLoadableEndRoundedTo64KiB)
{
    struct Case {
        std::vector<uint8_t> file;
        int64_t size;
    } cases[] = {
        {MakeOperatorImage().file, optest::kImageSize},
        {OneSegment(0x10000), 0x10000},
        {OneSegment(0x10001), 0x20000},
        {OneSegment(8), 0x10000},
        {OneSegment(0x10000, 0x1000), 0},  // not loadable
    };
    for (const Case& c : cases) {
        Exact im(c.file);
        EXPECT_EQ(get_elf_bin_size(im.data, im.size), c.size);
    }
    std::vector<uint8_t> no_segments = OneSegment(8);
    const uint32_t zero = 0;
    // Zeroing e_phoff leaves the image with no segment table; the size is then -1 with its log
    // line.
    std::memcpy(&no_segments[offsetof(Elf32_Ehdr, e_phoff)], &zero, 4);
    Exact im(no_segments);
    EXPECT_EQ(get_elf_bin_size(im.data, im.size), -1);
    EXPECT_TRUE(Logged("Can not find segment info in this elf!"));
}

TEST_F(Loader, RelocationGivesTheOperatorMemoryAtEachLoadAddress)
{
    for (uint32_t kind : {0u, 1u}) {
        ImageOptions o;
        o.kind = kind;
        const OperatorImage image = MakeOperatorImage(o);
        // The load addresses run from the window start up to 0xFFFF0000, the highest 64 KiB step.
        for (uint32_t load : {0x80000000u, 0x80010000u, 0x82000000u, 0x82350000u, 0xFFFF0000u}) {
            Exact im(image.file);
            std::vector<uint8_t> buf(optest::kImageSize, 0);
            ASSERT_EQ(dsp_ops_relocation(im.data, im.size, load, buf.data(), buf.size()), OP_IMAGE_OK);
            EXPECT_EQ(buf, image.Memory(load)) << std::hex << "kind " << kind << " at 0x" << load;
        }
    }
    // A successful relocation at every address must log nothing.
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
}

TEST_F(Loader, AnImmediateOf0x8000MovesByTheLoadAddressIn64KiBSteps)
{
    // The first code bundle holds 0x8000, the second 0x7FFF (left alone).
    const OperatorImage image = MakeOperatorImage();
    for (uint32_t n : {0u, 1u, 0x200u, 0x7FFFu}) {
        Exact im(image.file);
        std::vector<uint8_t> buf(optest::kImageSize, 0);
        // Loading n steps of 64 KiB above kWindow adds n to the first bundle's 0x8000. For
        // example, n = 0x200 gives 0x8200 and n = 0x7FFF gives 0xFFFF. The second bundle, 16 bytes
        // on, keeps 0x7FFF.
        ASSERT_EQ(dsp_ops_relocation(im.data, im.size, optest::kWindow + n * 0x10000u, buf.data(), buf.size()), 0);
        EXPECT_EQ(try_to_decode_imm16_of_const16(buf.data(), 16), static_cast<int32_t>(0x8000 + n));
        EXPECT_EQ(try_to_decode_imm16_of_const16(buf.data() + 16, 16), 0x7FFF);
    }
}

TEST_F(Loader, FunctionTableAndVersionRecordAreCopiedOut)
{
    for (uint32_t kind : {0u, 1u}) {
        ImageOptions o;
        o.kind = kind;
        o.functions = 5;
        const OperatorImage image = MakeOperatorImage(o);
        Exact im(image.file);
        // Filled with 0xEE so that a byte written past the last record shows.
        std::vector<uint8_t> out(200 * optest::RecordSize(kind), 0xEE);
        uint32_t count = 0;
        ASSERT_EQ(parse_dsp_ops(im.data, im.size, kind, 200, out.data(), &count), OP_IMAGE_OK);
        ASSERT_EQ(count, 5u);
        for (uint32_t i = 0; i < count; ++i) {
            // A record starts with its 4-byte address; the name follows at byte 4 for kind 0 and
            // at byte 8 for kind 1.
            const uint8_t* r = &out[i * optest::RecordSize(kind)];
            uint32_t value;
            std::memcpy(&value, r, 4);
            // Function i sits kFunctionStride bytes after function i-1, starting at kTextAddr.
            EXPECT_EQ(value, optest::kTextAddr + i * optest::kFunctionStride);
            EXPECT_STREQ(reinterpret_cast<const char*>(r + (kind == 0 ? 4 : 8)), optest::FunctionName(i).c_str());
        }
        // The byte right after record count must still be 0xEE.
        EXPECT_EQ(out[count * optest::RecordSize(kind)], 0xEE);  // nothing past the table
        std::vector<uint8_t> version(OP_VERSION_SIZE);
        ASSERT_EQ(get_dsp_ops_version(im.data, im.size, version.data()), OP_IMAGE_OK);
        EXPECT_EQ(version, optest::VersionRecord());
    }
}

// One refused image: its options, the kind handed to parse_dsp_ops, the three expected results (0
// for a call that succeeds) and a piece of the expected log line.
struct Refusal : zvtest::NamedCase<Refusal> {
    ImageOptions options;
    uint32_t parse_kind;
    int relocation, parse, version;
    const char* log;
};

Refusal Row(const char* name, ImageOptions o, uint32_t parse_kind, int relocation, int parse, int version,
            const char* log)
{
    Refusal r;
    r.name = name;
    r.options = o;
    r.parse_kind = parse_kind;
    r.relocation = relocation;
    r.parse = parse;
    r.version = version;
    r.log = log;
    return r;
}

// The ODSP image carries a 73-byte table, 201 functions exceed the cap of 200, an unknown kind 2
// is asked for, the version record holds 87 bytes, and a text relocation of type 36 or 2 is added.
// An unchanged image read as kind 1 is refused like the 73-byte table.
std::vector<Refusal> Refusals()
{
    ImageOptions odsp73;
    odsp73.kind = 1;
    odsp73.functions = 1;
    odsp73.table_bytes = 73;
    ImageOptions many;
    many.functions = 201;
    ImageOptions version87;
    version87.version_bytes = 87;
    ImageOptions type36, type2;
    type36.extra_text_reloc = 36;
    type2.extra_text_reloc = 2;
    return {
        Row("odsp_table_of_73_bytes", odsp73, 1, 0, OP_IMAGE_RECORD_SIZE, 0,
            "ODSP, Op struct number in elf file is wrong!"),
        Row("vdsp_table_read_as_odsp", ImageOptions(), 1, 0, OP_IMAGE_RECORD_SIZE, 0, "ODSP, Op struct number"),
        Row("201_functions", many, 0, 0, OP_IMAGE_TOO_MANY, 0, "Input op buffer is not enough!"),
        Row("kind_2", ImageOptions(), 2, 0, OP_IMAGE_NO_SYMBOL, 0, " Opeartor type error."),
        Row("version_of_87_bytes", version87, 0, 0, 0, OP_IMAGE_VERSION_SIZE, " Op version size in elf file is wrong!"),
        Row("relocation_type_36", type36, 0, OP_IMAGE_RELOCATION_TYPE, 0, 0, "Error:unknown f_info! offset is 0"),
        Row("relocation_type_2", type2, 0, OP_IMAGE_RELOCATION_TYPE, 0, 0, "Error:unknown f_info!"),
    };
}

// The fixture's logger set-up runs for each row, so each row's log check sees only that row's
// lines.
class ImageRefusal : public Loader, public testing::WithParamInterface<Refusal> {};

TEST_P(ImageRefusal, GivesItsResultAndLogLine)
{
    const Refusal& c = GetParam();
    const OperatorImage image = MakeOperatorImage(c.options);
    Exact im(image.file);
    std::vector<uint8_t> buf(optest::kImageSize);
    EXPECT_EQ(dsp_ops_relocation(im.data, im.size, 0x82000000u, buf.data(), buf.size()), c.relocation);
    // Room for exactly 200 records: a longer table must not be written past it.
    std::vector<uint8_t> out(200 * optest::RecordSize(c.parse_kind == 1 ? 1 : 0));
    // Preset to 0xFFFF so that a refused parse which still writes the count shows.
    uint32_t count = 0xFFFF;
    EXPECT_EQ(parse_dsp_ops(im.data, im.size, c.parse_kind, 200, out.data(), &count), c.parse);
    if (c.parse != 0) {
        EXPECT_EQ(count, 0xFFFFu);
    }
    std::vector<uint8_t> version(OP_VERSION_SIZE);
    EXPECT_EQ(get_dsp_ops_version(im.data, im.size, version.data()), c.version);
    // The log text is compared as a substring of any line logged during the row.
    EXPECT_TRUE(Logged(c.log)) << c.log;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRefusal, testing::ValuesIn(Refusals()), zvtest::CaseName());

// ------------------------------------------------------------ damaged images
template <typename T>
void Edit(std::vector<uint8_t>& f, size_t offset, const std::function<void(T&)>& change)
{
    // The value is copied out and back with memcpy, so the offset need not be aligned for T. The
    // offset plus sizeof(T) must lie inside f, because nothing checks it.
    T v;
    std::memcpy(&v, &f[offset], sizeof v);
    change(v);
    std::memcpy(&f[offset], &v, sizeof v);
}
Elf32_Ehdr Header(const std::vector<uint8_t>& f)
{
    Elf32_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    return eh;
}
// The position of section header i, from e_shoff and the Elf32_Shdr size (e_shentsize is not
// read).
size_t SectionAt(const std::vector<uint8_t>& f, uint32_t i) { return Header(f).e_shoff + i * sizeof(Elf32_Shdr); }
// The position of program header i, from e_phoff and the Elf32_Phdr size.
size_t SegmentAt(const std::vector<uint8_t>& f, uint32_t i) { return Header(f).e_phoff + i * sizeof(Elf32_Phdr); }
Elf32_Shdr SectionOf(const std::vector<uint8_t>& f, uint32_t i)
{
    Elf32_Shdr sh;
    std::memcpy(&sh, &f[SectionAt(f, i)], sizeof sh);
    return sh;
}
// The function table's symbol (after the null symbol and two decoys).
size_t TableSymbolAt(const OperatorImage& im, const std::vector<uint8_t>& f)
{
    // Three Elf32_Sym entries past the symbol table's start.
    return SectionOf(f, im.symtab).sh_offset + 3 * sizeof(Elf32_Sym);
}
size_t RelocAt(const std::vector<uint8_t>& f, uint32_t section, uint32_t k)
{
    const Elf32_Shdr sh = SectionOf(f, section);
    // Entries are stepped by the section's own sh_entsize, so the same helper serves Elf32_Rel and
    // Elf32_Rela tables.
    return sh.sh_offset + k * sh.sh_entsize;
}

// An expected size of kAny skips the size comparison.
constexpr int kAny = -100;
constexpr int kBad = OP_IMAGE_MALFORMED;

// One damaged image: the edit applied to a copy of the default image, and the results every loader
// function must give.
struct Damage : zvtest::NamedCase<Damage> {
    std::function<void(const OperatorImage&, std::vector<uint8_t>&)> edit;
    int64_t size;
    int relocation, parse, version;
};

Damage Harm(const char* name, std::function<void(const OperatorImage&, std::vector<uint8_t>&)> edit, int64_t size,
            int relocation, int parse, int version)
{
    Damage d;
    d.name = name;
    d.edit = std::move(edit);
    d.size = size;
    d.relocation = relocation;
    d.parse = parse;
    d.version = version;
    return d;
}

using Image = const OperatorImage&;
using File = std::vector<uint8_t>&;

// Each edit changes one header, symbol or relocation field so that it points outside the image,
// outside its section or at nothing. The rows say which functions refuse it (kBad is
// OP_IMAGE_MALFORMED) and which still succeed.
std::vector<Damage> Damages()
{
    return {
        Harm(
            "segment_table_past_the_end",
            [](Image, File f) {
                // The segment table is made to start 40 bytes before the end of the file.
                Edit<Elf32_Ehdr>(f, 0, [&](Elf32_Ehdr& e) { e.e_phoff = static_cast<uint32_t>(f.size() - 40); });
            },
            -1, kBad, 0, 0),
        Harm(
            "segment_count_65535",
            [](Image, File f) { Edit<Elf32_Ehdr>(f, 0, [](Elf32_Ehdr& e) { e.e_phnum = 0xFFFF; }); }, -1, kBad, 0, 0),
        Harm(
            "no_segments", [](Image, File f) { Edit<Elf32_Ehdr>(f, 0, [](Elf32_Ehdr& e) { e.e_phoff = 0; }); }, -1,
            OP_IMAGE_NO_SEGMENTS, 0, 0),
        Harm(
            "section_table_past_the_end",
            [](Image, File f) { Edit<Elf32_Ehdr>(f, 0, [](Elf32_Ehdr& e) { e.e_shoff = 0xFFFFFFF0u; }); },
            optest::kImageSize, kBad, kBad, kBad),
        Harm(
            "no_sections", [](Image, File f) { Edit<Elf32_Ehdr>(f, 0, [](Elf32_Ehdr& e) { e.e_shnum = 0; }); },
            optest::kImageSize, 0, OP_IMAGE_NO_SYMBOLS, OP_IMAGE_NO_SYMBOLS),
        Harm(
            "no_symbol_table",
            [](Image im, File f) {
                // With its type changed, no section is the symbol table any more.
                Edit<Elf32_Shdr>(f, SectionAt(f, im.symtab), [](Elf32_Shdr& s) { s.sh_type = SHT_PROGBITS; });
            },
            optest::kImageSize, 0, OP_IMAGE_NO_SYMBOLS, OP_IMAGE_NO_SYMBOLS),
        Harm(
            "symbol_table_past_the_end",
            [](Image im, File f) {
                Edit<Elf32_Shdr>(f, SectionAt(f, im.symtab), [](Elf32_Shdr& s) { s.sh_size = 0x7FFFFFF0u; });
            },
            optest::kImageSize, 0, kBad, kBad),
        Harm(
            "names_in_no_section",
            [](Image im, File f) {
                // The symbol table's link points at a section index that does not exist.
                Edit<Elf32_Shdr>(f, SectionAt(f, im.symtab), [](Elf32_Shdr& s) { s.sh_link = 999; });
            },
            optest::kImageSize, 0, kBad, kBad),
        Harm(
            "names_past_the_end",
            [](Image im, File f) {
                Edit<Elf32_Shdr>(f, SectionAt(f, im.strtab), [](Elf32_Shdr& s) { s.sh_offset = 0xFFFFFF00u; });
            },
            optest::kImageSize, 0, kBad, kBad),
        Harm(
            "name_offset_past_the_names",
            [](Image im, File f) {
                // The table symbol's name offset lies far past the name section, so the symbol is
                // not found rather than refused as malformed.
                Edit<Elf32_Sym>(f, TableSymbolAt(im, f), [](Elf32_Sym& s) { s.st_name = 0xFFFFFFF0u; });
            },
            optest::kImageSize, 0, OP_IMAGE_NO_SYMBOL, 0),
        Harm(
            "table_in_no_section",
            [](Image im, File f) { Edit<Elf32_Sym>(f, TableSymbolAt(im, f), [](Elf32_Sym& s) { s.st_shndx = 500; }); },
            optest::kImageSize, 0, kBad, 0),
        Harm(
            "table_past_its_section",
            [](Image im, File f) {
                Edit<Elf32_Sym>(f, TableSymbolAt(im, f), [](Elf32_Sym& s) { s.st_size = 36 * 1000; });
            },
            optest::kImageSize, 0, kBad, 0),
        Harm(
            "table_below_its_section",
            [](Image im, File f) {
                // The table symbol is moved 36 bytes below kDataAddr.
                Edit<Elf32_Sym>(f, TableSymbolAt(im, f), [](Elf32_Sym& s) { s.st_value = optest::kDataAddr - 36; });
            },
            optest::kImageSize, 0, kBad, 0),
        Harm(
            "relocation_entries_of_0_bytes",
            [](Image im, File f) {
                // An entry size of 0 for the text relocations refuses relocation only.
                Edit<Elf32_Shdr>(f, SectionAt(f, im.rela_text), [](Elf32_Shdr& s) { s.sh_entsize = 0; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "relocation_entries_past_the_end",
            [](Image im, File f) {
                Edit<Elf32_Shdr>(f, SectionAt(f, im.rel_data), [](Elf32_Shdr& s) { s.sh_offset = 0xFFFFFFF0u; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "relocation_for_no_section",
            [](Image im, File f) {
                Edit<Elf32_Shdr>(f, SectionAt(f, im.rel_data), [](Elf32_Shdr& s) { s.sh_info = 999; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "address_patched_past_its_section",
            [](Image im, File f) {
                const uint32_t end = optest::kDataAddr + SectionOf(f, im.data).sh_size;
                // The first data relocation is aimed at two bytes before the end of the data
                // section.
                Edit<Elf32_Rel>(f, RelocAt(f, im.rel_data, 0), [&](Elf32_Rel& r) { r.r_offset = end - 2; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "address_patched_below_its_section",
            [](Image im, File f) {
                Edit<Elf32_Rel>(f, RelocAt(f, im.rel_data, 0),
                                [](Elf32_Rel& r) { r.r_offset = optest::kDataAddr - 4; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "const16_cut_by_its_section_end",
            [](Image im, File f) {
                const uint32_t end = optest::kTextAddr + SectionOf(f, im.text).sh_size;
                // The first text relocation is aimed three bytes before the text section's end, so
                // its instruction is cut and decoding refuses it.
                Edit<Elf32_Rela>(f, RelocAt(f, im.rela_text, 0), [&](Elf32_Rela& r) { r.r_offset = end - 3; });
            },
            optest::kImageSize, OP_IMAGE_DECODE, 0, 0),
        Harm(
            "const16_on_no_instruction",
            [](Image im, File f) {
                const uint32_t end = optest::kTextAddr + SectionOf(f, im.text).sh_size;
                // The first text relocation is aimed at the text section's last 16 bytes, which
                // hold no instruction to decode.
                Edit<Elf32_Rela>(f, RelocAt(f, im.rela_text, 0), [&](Elf32_Rela& r) { r.r_offset = end - 16; });
            },
            optest::kImageSize, OP_IMAGE_DECODE, 0, 0),
        Harm(
            "file_bytes_past_the_end",
            [](Image, File f) {
                Edit<Elf32_Phdr>(f, SegmentAt(f, 1), [](Elf32_Phdr& p) { p.p_offset = 0xFFFFFF00u; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "more_file_bytes_than_memory",
            [](Image, File f) {
                // The second segment's memory size is made one byte smaller than its file size.
                Edit<Elf32_Phdr>(f, SegmentAt(f, 1), [](Elf32_Phdr& p) { p.p_memsz = p.p_filesz - 1; });
            },
            optest::kImageSize, kBad, 0, 0),
        Harm(
            "segment_past_the_operator_memory",
            [](Image, File f) { Edit<Elf32_Phdr>(f, SegmentAt(f, 2), [](Elf32_Phdr& p) { p.p_memsz = 0xFFFFFFFFu; }); },
            0x100010000ll, kBad, 0, 0),
    };
}

class DamagedImage : public Loader, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedImage, IsRefusedWithoutReadingOutsideIt)
{
    const Damage& d = GetParam();
    const OperatorImage image = MakeOperatorImage();
    std::vector<uint8_t> file = image.file;
    d.edit(image, file);
    const Results r = RunAll(file);
    // kAny rows leave the size unchecked.
    if (d.size != kAny) {
        EXPECT_EQ(r.size, d.size);
    }
    EXPECT_EQ(r.relocation, d.relocation);
    EXPECT_EQ(r.vdsp, d.parse);
    // odsp is compared only for refused parses. The default image read as kind 1 is refused even
    // undamaged (see vdsp_table_read_as_odsp).
    if (d.parse != 0) {
        EXPECT_EQ(r.odsp, d.parse);
    }
    EXPECT_EQ(r.version, d.version);
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImage, testing::ValuesIn(Damages()), zvtest::CaseName());

TEST_F(Loader, EveryCutOfTheImageIsRefused)
{
    for (uint32_t kind : {0u, 1u}) {
        ImageOptions o;
        o.kind = kind;
        const std::vector<uint8_t> full = MakeOperatorImage(o).file;
        // Every prefix length from 0 up to one byte short of the whole image is tried, for both
        // kinds.
        for (size_t n = 0; n < full.size(); ++n) {
            const Results r = RunAll(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n)));
            // The section headers come last: without them nothing is relocated or found.
            EXPECT_NE(r.relocation, 0) << n;
            EXPECT_NE(kind == 0 ? r.vdsp : r.odsp, 0) << n;
            EXPECT_NE(r.version, 0) << n;
        }
    }
}

// ------------------------------------------------------------ operator names
struct NameCase : zvtest::NamedCase<NameCase> {
    const char* text;
    int result;
    const char* id;
    const char* second;
};

TEST(OperatorName, SplitsIntoIdAndSecondNameAndRefusesAThirdField)
{
    // The inner braces set the NamedCase base's name, and the fields follow in order. Any of the
    // separators '/', ':' or ';' splits the text, a third field refuses it, and the id keeps its
    // first 32 characters.
    const NameCase cases[] = {
        {{"id_and_function"}, "abcd/fn", 0, "abcd", "fn"},
        {{"colon"}, "abcd:fn", 0, "abcd", "fn"},
        {{"semicolon"}, "abcd;fn", 0, "abcd", "fn"},
        {{"id_alone"}, "abcd", 0, "abcd", ""},
        {{"three_fields"}, "abcd:x:1", -1, "", ""},
        {{"four_fields"}, "abcd/x/1/y", -1, "", ""},
        {{"empty"}, "", -1, "", ""},
        {{"only_separators"}, "//", -1, "", ""},
        {{"id_kept_to_32"}, "0123456789abcdef0123456789abcdefXYZ/f", 0, "0123456789abcdef0123456789abcdef", "f"},
    };
    for (const NameCase& c : cases) {
        operator_key key;
        EXPECT_EQ(rt_operator_key_parse(c.text, &key), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_STREQ(key.id, c.id) << c.name;
            EXPECT_STREQ(key.name, c.second) << c.name;
        }
    }
    operator_key key;
    // A null text is refused with -1.
    EXPECT_EQ(rt_operator_key_parse(nullptr, &key), -1);
    const std::string long_name = "id/" + std::string(300, 'n');
    ASSERT_EQ(rt_operator_key_parse(long_name.c_str(), &key), 0);
    // A 300-character second name is kept to its first 127 characters.
    EXPECT_EQ(std::strlen(key.name), 127u);
}

TEST(OperatorName, IdIsFourWordsOfEightHexDigits)
{
    struct {
        const char* id;
        uint32_t words[4];
    } cases[] = {
        {"0123456789abcdef0011223344556677", {0x01234567, 0x89abcdef, 0x00112233, 0x44556677}},
        {"abcd", {0xabcd, 0, 0, 0}},
        {"0123456789", {0x01234567, 0x89, 0, 0}},
        {"zz345678ABCDEF01", {0, 0xABCDEF01, 0, 0}},
        {"12z45678", {0x12, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Preset to 9 so that a word the call leaves unwritten fails the check.
        uint32_t w[4] = {9, 9, 9, 9};
        rt_operator_id_words(c.id, w);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], c.words[i]) << c.id << " word " << i;
    }
}

}  // namespace
