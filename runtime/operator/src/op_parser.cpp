// Operator images: relocation, the function table and the version record.
// An image is outside input: each offset and size it gives is checked
// against the image (and each patch place against its section) before use.
#include "op_parser.h"

#include <cstring>

#include "op_elf.h"
#include "op_elf_com.h"
#include "rt_log.h"

namespace {

using op_elf::Image;

// Lets the helpers log under the name of the public function that called them.
#define LOG_AT(function, level, ...) RT_LOG((function), (level), __VA_ARGS__)

// Relocation types: nothing to do, a 32-bit absolute address, a CONST16.
bool Ignored(uint32_t type) { return type == 0 || type == 12 || type == 19 || type == 20; }
bool Absolute(uint32_t type) { return type == 1; }
bool Const16(uint32_t type) { return type == 11 || type == 35; }

// The file offset of `length` bytes at address `addr` of section `sh`, when
// they lie inside the section and the section inside the image.
bool PlaceIn(const Image& im, const Elf32_Shdr& sh, uint64_t addr, uint64_t length, uint64_t* offset)
{
    // addr is checked against sh_addr before the subtraction, so rel cannot wrap.
    if (addr < sh.sh_addr || !op_elf::SectionBytes(im, sh)) return false;
    const uint64_t rel = addr - sh.sh_addr;
    // rel is tested before sh_size - rel, so that subtraction cannot underflow; with sh_size
    // 0x100, rel 0xFE and length 4, the range is refused.
    if (rel > sh.sh_size || length > sh.sh_size - rel) return false;
    *offset = sh.sh_offset + rel;
    return true;
}

// Patches the entries of one relocation section.
int RelocateSection(uint8_t* image, const Image& im, const Elf32_Ehdr& eh, uint32_t index, const Elf32_Shdr& rs,
                    uint32_t displacement)
{
    // sh_info of a relocation section names the section whose bytes it patches.
    Elf32_Shdr target;
    if (!op_elf::Section(im, eh, rs.sh_info, &target)) {
        LOG_AT("dsp_ops_relocation", RT_LOG_ERROR, "Relocation section %u names no section (%u).", index, rs.sh_info);
        return OP_IMAGE_MALFORMED;
    }
    // Sections placed below the window are left as they are, and their entries are never read.
    if (target.sh_addr < op_elf::kWindow) return OP_IMAGE_OK;
    // Each entry is read as an 8-byte Elf32_Rel; a smaller size is refused, which also keeps the
    // division below from dividing by zero.
    if (rs.sh_entsize < 8) {
        LOG_AT("dsp_ops_relocation", RT_LOG_ERROR, "Relocation section %u has entries of %u bytes.", index,
               rs.sh_entsize);
        return OP_IMAGE_MALFORMED;
    }
    // Fewer bytes than one entry means there is nothing to patch.
    if (rs.sh_size < rs.sh_entsize) return OP_IMAGE_OK;
    if (!op_elf::SectionBytes(im, rs)) {
        LOG_AT("dsp_ops_relocation", RT_LOG_ERROR, "Relocation section %u lies outside the image.", index);
        return OP_IMAGE_MALFORMED;
    }
    // Trailing bytes short of a whole entry are ignored; entries larger than 8 bytes are stepped
    // at their own size, but only offset and info are read.
    const uint32_t entries = rs.sh_size / rs.sh_entsize;
    for (uint32_t k = 0; k < entries; ++k) {
        Elf32_Rel r;
        op_elf::Read(im, uint64_t{rs.sh_offset} + uint64_t{k} * rs.sh_entsize, &r);
        // The low byte of r_info is the relocation type.
        const uint32_t type = r.r_info & 0xFF;
        if (Ignored(type)) continue;
        if (!Absolute(type) && !Const16(type)) {
            LOG_AT("dsp_ops_relocation", RT_LOG_ERROR, "Error:unknown f_info! offset is %d",
                   static_cast<int>(r.r_offset - target.sh_addr));
            return OP_IMAGE_RELOCATION_TYPE;
        }
        uint64_t place = 0;
        // An absolute relocation needs all 4 bytes inside the section; a CONST16 needs only its
        // first byte here, and the decoder checks the rest against avail.
        if (!PlaceIn(im, target, r.r_offset, Absolute(type) ? 4 : 1, &place)) {
            LOG_AT("dsp_ops_relocation", RT_LOG_ERROR, "Relocation %u of section %u patches 0x%x outside section %u.",
                   k, index, r.r_offset, rs.sh_info);
            return OP_IMAGE_MALFORMED;
        }
        uint8_t* p = image + place;
        if (Absolute(type)) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            // The word moves by the displacement modulo 2^32, so a word of kWindow + 0x10 becomes
            // load_addr + 0x10.
            word += displacement;
            std::memcpy(p, &word, 4);
            continue;
        }
        // The rest of the section is all the instruction may take.
        const size_t avail = static_cast<size_t>(target.sh_offset + uint64_t{target.sh_size} - place);
        const int32_t imm = try_to_decode_imm16_of_const16(p, avail);
        // An undecodable CONST16 stops the relocation, and entries already handled stay patched.
        if (imm < 0) return OP_IMAGE_DECODE;
        // Only the upper half of an address in the window moves.
        if (imm >= 0x8000 &&
            try_to_encode_imm16_of_const16(p, avail, static_cast<uint16_t>(imm + (displacement >> 16))) != 1) {
            return OP_IMAGE_ENCODE;
        }
    }
    return OP_IMAGE_OK;
}

// The bytes of the first symbol named `name` with a non-zero size: their
// file offset and size.
int FindSymbol(const char* function, const Image& im, const char* name, uint64_t* offset, uint32_t* size)
{
    Elf32_Ehdr eh;
    if (!op_elf::Header(im, &eh)) {
        LOG_AT(function, RT_LOG_ERROR, "The image of %zu bytes is shorter than its header.", im.size);
        return OP_IMAGE_MALFORMED;
    }
    // A zero table offset or a zero section count both mean there are no sections.
    if (eh.e_shoff == 0 || eh.e_shnum == 0) {
        LOG_AT(function, RT_LOG_ERROR, "Can not find section info in this elf!");
        return OP_IMAGE_NO_SYMBOLS;
    }
    if (!op_elf::SectionTable(im, eh)) {
        LOG_AT(function, RT_LOG_ERROR, "The section table lies outside the image.");
        return OP_IMAGE_MALFORMED;
    }
    // When several symbol tables exist the last one counts.
    Elf32_Shdr symtab{};
    bool found = false;
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr sh;
        op_elf::Section(im, eh, i, &sh);
        if (sh.sh_type == SHT_SYMTAB) {
            symtab = sh;
            found = true;
        }
    }
    if (!found) {
        LOG_AT(function, RT_LOG_ERROR, "Can not find the symbol table in this elf!");
        return OP_IMAGE_NO_SYMBOLS;
    }
    Elf32_Shdr strtab;
    // The symbol table's sh_link names its string section; both must lie inside the image.
    if (!op_elf::SectionBytes(im, symtab) || !op_elf::Section(im, eh, symtab.sh_link, &strtab) ||
        !op_elf::SectionBytes(im, strtab)) {
        LOG_AT(function, RT_LOG_ERROR, "The symbol table or its names lie outside the image.");
        return OP_IMAGE_MALFORMED;
    }
    const size_t length = std::strlen(name);
    // Bytes past the last whole Elf32_Sym are ignored.
    const uint32_t count = symtab.sh_size / sizeof(Elf32_Sym);
    for (uint32_t i = 0; i < count; ++i) {
        Elf32_Sym sym;
        op_elf::Read(im, uint64_t{symtab.sh_offset} + uint64_t{i} * sizeof(Elf32_Sym), &sym);
        // The name with its terminator must lie inside the string section.
        if (sym.st_size == 0 || sym.st_name >= strtab.sh_size || strtab.sh_size - sym.st_name < length + 1) continue;
        const uint8_t* text = im.data + strtab.sh_offset + sym.st_name;
        // The match must be exact: the first length bytes agree and the next byte is the
        // terminator, so a longer name sharing the prefix is skipped.
        if (std::memcmp(text, name, length) != 0 || text[length] != '\0') continue;
        Elf32_Shdr home;
        // st_value is taken as an address in the section st_shndx names, and all st_size bytes
        // must fit there; a bad place ends the search with an error.
        if (!op_elf::Section(im, eh, sym.st_shndx, &home) || !PlaceIn(im, home, sym.st_value, sym.st_size, offset)) {
            LOG_AT(function, RT_LOG_ERROR, "The bytes of %s lie outside its section or the image.", name);
            return OP_IMAGE_MALFORMED;
        }
        *size = sym.st_size;
        return OP_IMAGE_OK;
    }
    // Every symbol seen had a zero size or another name.
    return OP_IMAGE_NO_SYMBOL;
}

}  // namespace

int dsp_ops_relocation(uint8_t* image, size_t size, uint32_t load_addr, uint8_t* buf, size_t buf_size)
{
    const Image im{image, size};
    // Computed modulo 2^32; every relocated address moves by this amount.
    const uint32_t displacement = load_addr - op_elf::kWindow;
    Elf32_Ehdr eh;
    if (!op_elf::Header(im, &eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The image of %zu bytes is shorter than its header.", size);
        return OP_IMAGE_MALFORMED;
    }
    // An image without sections skips relocation but still has its segments laid out.
    if (eh.e_shoff != 0 && eh.e_shnum != 0) {
        if (!op_elf::SectionTable(im, eh)) {
            RT_LOG(__func__, RT_LOG_ERROR, "The section table lies outside the image.");
            return OP_IMAGE_MALFORMED;
        }
        for (uint32_t i = 0; i < eh.e_shnum; ++i) {
            Elf32_Shdr sh;
            op_elf::Section(im, eh, i, &sh);
            // REL and RELA sections are handled alike.
            if (sh.sh_type != SHT_RELA && sh.sh_type != SHT_REL) continue;
            const int rc = RelocateSection(image, im, eh, i, sh, displacement);
            // The first failing section stops the loop, and sections before it stay patched in the
            // image.
            if (rc != OP_IMAGE_OK) return rc;
        }
    }
    if (eh.e_phoff == 0) {
        RT_LOG(__func__, RT_LOG_ERROR, "Can not find segment info in this elf");
        return OP_IMAGE_NO_SEGMENTS;
    }
    if (!op_elf::SegmentTable(im, eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The segment table lies outside the image.");
        return OP_IMAGE_MALFORMED;
    }
    // Segments are copied after relocation, so buf receives the patched bytes.
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        op_elf::Segment(im, eh, i, &ph);
        if (!op_elf::Loadable(ph)) continue;
        // The segment's place in buf is its address minus the window start.
        const uint64_t at = ph.p_vaddr - op_elf::kWindow;
        // The checks run in this order so that buf_size - at cannot underflow; a segment with more
        // file bytes than memory bytes is refused.
        if (ph.p_filesz > ph.p_memsz || at > buf_size || ph.p_memsz > buf_size - at ||
            !op_elf::Within(im, ph.p_offset, ph.p_filesz)) {
            RT_LOG(__func__, RT_LOG_ERROR, "Segment %u lies outside the image or the operator's memory.", i);
            return OP_IMAGE_MALFORMED;
        }
        // With file bytes, only p_filesz bytes are written and the rest of p_memsz keeps the
        // caller's zeros; without them, the whole p_memsz is cleared.
        if (ph.p_filesz != 0) {
            std::memcpy(buf + at, image + ph.p_offset, ph.p_filesz);
        } else {
            std::memset(buf + at, 0, ph.p_memsz);
        }
    }
    return OP_IMAGE_OK;
}

int parse_dsp_ops(const uint8_t* image, size_t size, uint32_t kind, uint32_t capacity, void* out, uint32_t* count)
{
    uint64_t offset = 0;
    uint32_t bytes = 0;
    const int rc = FindSymbol(__func__, Image{image, size}, "_tarnwick_register_op_obj", &offset, &bytes);
    if (rc != OP_IMAGE_OK) return rc;
    // The symbol is looked up first, so a missing table is reported ahead of a bad kind.
    if (kind > 1) {
        RT_LOG(__func__, RT_LOG_ERROR, " Opeartor type error.");
        return OP_IMAGE_NO_SYMBOL;
    }
    const uint32_t record = kind == 0 ? OP_VDSP_FUNCTION_SIZE : OP_ODSP_FUNCTION_SIZE;
    // For kind 0, 144 bytes make 4 records, while 150 bytes would be refused.
    if (bytes % record != 0) {
        RT_LOG(__func__, RT_LOG_ERROR, "%s, Op struct number in elf file is wrong!", kind == 0 ? "VDSP" : "ODSP");
        return OP_IMAGE_RECORD_SIZE;
    }
    // out must have room for capacity records of this size; with capacity 3, 4 records are
    // refused.
    if (bytes / record > capacity) {
        RT_LOG(__func__, RT_LOG_ERROR, "Input op buffer is not enough!");
        return OP_IMAGE_TOO_MANY;
    }
    // *count is written only on success.
    std::memcpy(out, image + offset, bytes);
    *count = bytes / record;
    return OP_IMAGE_OK;
}

int get_dsp_ops_version(const uint8_t* image, size_t size, void* out)
{
    uint64_t offset = 0;
    uint32_t bytes = 0;
    const int rc = FindSymbol(__func__, Image{image, size}, "_tarnwick_op_version", &offset, &bytes);
    if (rc != OP_IMAGE_OK) return rc;
    // The record must be exactly 88 bytes; a larger symbol is refused, not cut short.
    if (bytes != OP_VERSION_SIZE) {
        RT_LOG(__func__, RT_LOG_ERROR, " Op version size in elf file is wrong!");
        return OP_IMAGE_VERSION_SIZE;
    }
    std::memcpy(out, image + offset, OP_VERSION_SIZE);
    return OP_IMAGE_OK;
}
