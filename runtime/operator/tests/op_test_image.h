// A synthetic operator image (ELF32, little-endian) built by the tests, and
// the operator memory it must become once relocated to a load address.
//
// Layout: a code section at 0x80000000 of CONST16 instructions in several
// formats (immediates at and above 0x8000 move with the load address, those
// below stay), a data section at 0x80008000 with the function table, the
// version record and 32-bit addresses, a cleared segment that ends one byte
// past 0x80010000 (so the image takes 128 KiB), relocations of types 1, 11
// and 35 and the types that do nothing, a relocation section for a section
// outside the window (with a type the loader would refuse), decoy symbols,
// and segments that are not loadable.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "const16_layouts.h"

namespace optest {

constexpr uint32_t kWindow = 0x80000000u;
constexpr uint32_t kTextAddr = 0x80000000u;
constexpr uint32_t kDataAddr = 0x80008000u;
constexpr uint32_t kBssAddr = 0x8000F000u;
constexpr uint32_t kBssSize = 0x1001;  // ends one byte past 64 KiB
constexpr uint32_t kImageSize = 0x20000;
constexpr uint32_t kFunctionStride = 0x40;  // function i starts at 0x80000000 + i * stride

struct ImageOptions {
    uint32_t kind = 0;  // 0 VDSP function records, 1 ODSP
    uint32_t functions = 3;
    uint32_t table_bytes = 0;  // size of the table symbol; 0: functions x record size
    uint32_t version_bytes = 88;
    uint32_t extra_text_reloc = 0;  // a further code relocation of this type, when not 0
};

inline std::string FunctionName(uint32_t i) { return "op_fn_" + std::to_string(i); }
inline uint32_t RecordSize(uint32_t kind) { return kind == 0 ? 36 : 72; }

// The version record the image carries.
inline std::vector<uint8_t> VersionRecord()
{
    std::vector<uint8_t> v(88, 0);
    const uint32_t version = 0x00010203;
    std::memcpy(&v[4], &version, 4);
    std::memcpy(&v[8], "3f2a9c1", 7);
    std::memcpy(&v[56], "Dec 14 2026 01:02:03", 20);
    return v;
}

struct Reloc {
    uint32_t offset;  // in the target section
    uint32_t type;
};

// Section contents for one displacement (0: as in the file).
struct Contents {
    std::vector<uint8_t> text, data;
    std::vector<Reloc> text_relocs, data_relocs;
    uint32_t version_offset = 0, table_offset = 0;
};

inline Contents MakeContents(const ImageOptions& o, uint32_t displacement)
{
    Contents c;
    std::mt19937 rng(2026);
    const std::vector<Const16Layout> layouts = Const16Layouts();
    // Immediates: the high halves of window addresses and plain constants.
    const uint16_t imms[] = {0x8000, 0x7FFF, 0x8001, 0x0000, 0x9ABC, 0x8000, 0xFFFF, 0x1234};
    const char* formats[] = {"f1", "f4", "f7", "f12", "f3", "f10_24bit", "f5", "f11"};
    uint32_t type = 11;
    for (size_t i = 0; i < sizeof(imms) / sizeof(imms[0]); ++i) {
        const Const16Layout* l = nullptr;
        for (const Const16Layout& x : layouts) {
            if (std::string(x.label) == formats[i]) l = &x;
        }
        std::vector<uint8_t> b = Bundle(*l, rng);
        const uint16_t imm = imms[i];
        const uint16_t moved = imm >= 0x8000 ? static_cast<uint16_t>(imm + (displacement >> 16)) : imm;
        b = WithImmediate(*l, b, moved);
        if (l->imm.size() == 1) b.resize(4);  // the stand-alone form: three bytes and one more
        c.text_relocs.push_back({static_cast<uint32_t>(c.text.size()), type});
        type = type == 11 ? 35 : 11;
        c.text.insert(c.text.end(), b.begin(), b.end());
    }
    // Relocations that do nothing, at places that are no instructions.
    for (uint32_t t : {0u, 12u, 19u, 20u}) c.text_relocs.push_back({static_cast<uint32_t>(c.text.size()) + t, t});
    c.text.resize(c.text.size() + 32, 0x5A);
    if (o.extra_text_reloc != 0) c.text_relocs.push_back({0, o.extra_text_reloc});

    auto word = [&](uint32_t v, bool relocate) {
        if (relocate) {
            c.data_relocs.push_back({static_cast<uint32_t>(c.data.size()), 1});
            v += displacement;
        }
        const size_t at = c.data.size();
        c.data.resize(at + 4);
        std::memcpy(&c.data[at], &v, 4);
    };
    const uint32_t record = RecordSize(o.kind);
    c.table_offset = 0;
    for (uint32_t i = 0; i < o.functions; ++i) {
        word(kTextAddr + i * kFunctionStride, true);
        if (o.kind == 1) word(0xA5A5A5A5u, false);
        const size_t at = c.data.size();
        c.data.resize(at + record - (o.kind == 1 ? 8 : 4), 0);
        const std::string name = FunctionName(i);
        std::memcpy(&c.data[at], name.data(), name.size());
    }
    c.data.resize(c.table_offset + (o.table_bytes != 0 ? o.table_bytes : o.functions * record), 0);
    c.data.resize((c.data.size() + 3) & ~size_t{3}, 0);
    c.version_offset = static_cast<uint32_t>(c.data.size());
    const std::vector<uint8_t> v = VersionRecord();
    c.data.insert(c.data.end(), v.begin(), v.end());
    c.data.resize(c.version_offset + ((o.version_bytes + 3) & ~3u), 0);
    // Addresses in the window, and a constant that no relocation touches.
    word(kDataAddr + 0x10, true);
    word(kBssAddr, true);
    word(0x80001234u, false);
    return c;
}

// Builds an ELF32 file from sections, symbols and segments.
class ElfWriter {
public:
    struct Section {
        Elf32_Shdr sh;
        std::vector<uint8_t> bytes;
    };
    struct Segment {
        uint32_t vaddr, paddr, section, memsz;  // section 0: no file bytes
    };

    ElfWriter() { sections_.push_back(Section{}); }

    uint32_t AddSection(uint32_t type, uint32_t addr, std::vector<uint8_t> bytes, uint32_t link = 0, uint32_t info = 0,
                        uint32_t entsize = 0)
    {
        Section s{};
        s.sh.sh_type = type;
        s.sh.sh_addr = addr;
        s.sh.sh_size = static_cast<uint32_t>(bytes.size());
        s.sh.sh_link = link;
        s.sh.sh_info = info;
        s.sh.sh_entsize = entsize;
        s.sh.sh_addralign = 4;
        s.bytes = std::move(bytes);
        sections_.push_back(std::move(s));
        return static_cast<uint32_t>(sections_.size() - 1);
    }
    Section& At(uint32_t index) { return sections_[index]; }
    void AddSegment(Segment s) { segments_.push_back(s); }

    std::vector<uint8_t> Write()
    {
        Elf32_Ehdr eh{};
        std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
        eh.e_ident[EI_CLASS] = ELFCLASS32;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_ident[EI_VERSION] = EV_CURRENT;
        eh.e_type = ET_EXEC;
        eh.e_machine = 94;  // the DSP
        eh.e_version = EV_CURRENT;
        eh.e_ehsize = sizeof(Elf32_Ehdr);
        eh.e_phentsize = sizeof(Elf32_Phdr);
        eh.e_shentsize = sizeof(Elf32_Shdr);
        eh.e_phnum = static_cast<Elf32_Half>(segments_.size());
        eh.e_shnum = static_cast<Elf32_Half>(sections_.size());
        eh.e_phoff = sizeof(Elf32_Ehdr);
        std::vector<uint8_t> out(sizeof(Elf32_Ehdr) + segments_.size() * sizeof(Elf32_Phdr));
        for (Section& s : sections_) {
            if (s.bytes.empty()) continue;
            out.resize((out.size() + 3) & ~size_t{3});
            s.sh.sh_offset = static_cast<uint32_t>(out.size());
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
        out.resize((out.size() + 3) & ~size_t{3});
        eh.e_shoff = static_cast<uint32_t>(out.size());
        for (const Section& s : sections_) {
            const size_t at = out.size();
            out.resize(at + sizeof(Elf32_Shdr));
            std::memcpy(&out[at], &s.sh, sizeof(Elf32_Shdr));
        }
        for (size_t i = 0; i < segments_.size(); ++i) {
            const Segment& g = segments_[i];
            Elf32_Phdr ph{};
            ph.p_type = PT_LOAD;
            ph.p_vaddr = g.vaddr;
            ph.p_paddr = g.paddr;
            ph.p_memsz = g.memsz;
            if (g.section != 0) {
                ph.p_offset = sections_[g.section].sh.sh_offset;
                ph.p_filesz = sections_[g.section].sh.sh_size;
            }
            std::memcpy(&out[sizeof(Elf32_Ehdr) + i * sizeof(Elf32_Phdr)], &ph, sizeof ph);
        }
        std::memcpy(out.data(), &eh, sizeof eh);
        return out;
    }

private:
    std::vector<Section> sections_;
    std::vector<Segment> segments_;
};

template <typename T>
void Append(std::vector<uint8_t>& b, const T& v)
{
    const size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(&b[at], &v, sizeof(T));
}

inline std::vector<uint8_t> RelocBytes(const std::vector<Reloc>& relocs, bool with_addend)
{
    std::vector<uint8_t> b;
    for (const Reloc& r : relocs) {
        Append(b, r.offset + 0u);  // r_offset is rebased by the caller
        Append(b, r.type);
        if (with_addend) Append(b, uint32_t{0});
    }
    return b;
}

inline std::vector<uint8_t> RebasedRelocs(std::vector<Reloc> relocs, uint32_t base, bool with_addend)
{
    for (Reloc& r : relocs) r.offset += base;
    return RelocBytes(relocs, with_addend);
}

struct OperatorImage {
    ImageOptions options;
    std::vector<uint8_t> file;
    // Section indices, for tests that damage the image.
    uint32_t text = 0, data = 0, rela_text = 0, rel_data = 0, symtab = 0, strtab = 0;

    // The operator memory (kImageSize bytes) the image becomes at load_addr.
    std::vector<uint8_t> Memory(uint32_t load_addr) const
    {
        const Contents c = MakeContents(options, load_addr - kWindow);
        std::vector<uint8_t> m(kImageSize, 0);
        std::memcpy(&m[kTextAddr - kWindow], c.text.data(), c.text.size());
        std::memcpy(&m[kDataAddr - kWindow], c.data.data(), c.data.size());
        return m;
    }
    // The value a function has at load_addr.
    static uint32_t FunctionValue(uint32_t load_addr, uint32_t i) { return load_addr + i * kFunctionStride; }
};

inline OperatorImage MakeOperatorImage(const ImageOptions& o = ImageOptions())
{
    OperatorImage im;
    im.options = o;
    const Contents c = MakeContents(o, 0);
    ElfWriter w;
    im.text = w.AddSection(SHT_PROGBITS, kTextAddr, c.text);
    im.data = w.AddSection(SHT_PROGBITS, kDataAddr, c.data);
    const uint32_t bss = w.AddSection(SHT_NOBITS, kBssAddr, {});
    w.At(bss).sh.sh_size = kBssSize;
    const uint32_t comment = w.AddSection(SHT_PROGBITS, 0, std::vector<uint8_t>(16, 0x11));
    // Symbol names.
    std::vector<uint8_t> names(1, 0);
    auto name = [&](const std::string& s) {
        const uint32_t at = static_cast<uint32_t>(names.size());
        names.insert(names.end(), s.begin(), s.end());
        names.push_back(0);
        return at;
    };
    std::vector<uint8_t> syms;
    auto sym = [&](uint32_t n, uint32_t value, uint32_t size, uint32_t section) {
        Elf32_Sym s{};
        s.st_name = n;
        s.st_value = value;
        s.st_size = size;
        s.st_shndx = static_cast<Elf32_Half>(section);
        Append(syms, s);
    };
    sym(0, 0, 0, 0);
    const uint32_t table_name = name("_tarnwick_register_op_obj");
    // Decoys: the name without a size, and a longer name.
    sym(table_name, kDataAddr, 0, im.data);
    sym(name("_tarnwick_register_op_obj_old"), kDataAddr, 36, im.data);
    sym(table_name, kDataAddr + c.table_offset, o.table_bytes != 0 ? o.table_bytes : o.functions * RecordSize(o.kind),
        im.data);
    sym(name("_tarnwick_op_version"), kDataAddr + c.version_offset, o.version_bytes, im.data);
    for (uint32_t i = 0; i < o.functions && i < 4; ++i)
        sym(name(FunctionName(i)), kTextAddr + i * kFunctionStride, 4, im.text);
    im.strtab = w.AddSection(SHT_STRTAB, 0, names);
    im.symtab = w.AddSection(SHT_SYMTAB, 0, syms, im.strtab, 0, sizeof(Elf32_Sym));
    im.rela_text = w.AddSection(SHT_RELA, 0, RebasedRelocs(c.text_relocs, kTextAddr, true), im.symtab, im.text, 12);
    im.rel_data = w.AddSection(SHT_REL, 0, RebasedRelocs(c.data_relocs, kDataAddr, false), im.symtab, im.data, 8);
    // Outside the window: never applied, so its unknown type does no harm.
    w.AddSection(SHT_REL, 0, RelocBytes({{0, 99}, {4, 1}}, false), im.symtab, comment, 8);
    w.AddSegment({kTextAddr, kTextAddr, im.text, static_cast<uint32_t>(c.text.size()) + 0x40});
    w.AddSegment({kDataAddr, kDataAddr, im.data, static_cast<uint32_t>(c.data.size())});
    w.AddSegment({kBssAddr, kBssAddr, 0, kBssSize});
    // Not loadable: another physical address, or below the window.
    w.AddSegment({kTextAddr, 0x1000, im.text, 0x100000});
    w.AddSegment({0x1000, 0x1000, im.data, 0x200000});
    im.file = w.Write();
    return im;
}

}  // namespace optest
