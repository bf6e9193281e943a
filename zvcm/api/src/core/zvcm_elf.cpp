// The VDSP operator file loader (see zvcm_elf.h).
#include "zvcm_elf.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "op_elf.h"
#include "op_elf_const16.h"
#include "zvcm_file.h"
#include "zvcm_runtime.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

namespace {

// Log levels handed to ZVCM_LOG; registerOps checks kTrace with logEnabled before it builds its
// listing of ops.
enum : int { kTrace = 0, kInfo = 2, kWarning = 3, kError = 4 };

// The image granule: elf_bin_size rounds the image size up to a multiple of it, and
// parse_num_of_op and upload_bin_file refuse a base not on it (64 KiB, as their messages say). For
// example, segments ending 0x12345 bytes past the link base give an image of 0x20000 bytes.
constexpr uint32_t kImageUnit = 0x10000;
// The two symbols that findSymbol looks up: the op table read by parse_num_of_op and the version
// record read by parse_version.
constexpr const char kOpTableSymbol[] = "_tarnwick_register_op_obj";
constexpr const char kVersionSymbol[] = "_tarnwick_op_version";

// ------------------------------------------------------------------ CONST16

namespace const16 = op_elf::const16;

// The format of the instruction with its fields checked, or null (logged for
// `function` with its two texts, except for an immediate cut short by the end
// of the bytes, refused without a word). A bundle of fewer than four bytes is
// tried against the standalone 24-bit form by byte 0 alone.
const const16::Format* recognise(const uint8_t* insn, size_t avail, const char* function, const char* unknown,
                                 const char* notConst16)
{
    // Recognise reports in `found` why it failed, so that recognise can tell an immediate cut off
    // by `avail` (kCut, refused without a log) from an unknown format or a format that is not
    // CONST16.
    const16::Found found;
    const const16::Format* format = const16::Recognise(insn, avail, const16::ShortBundles::kByByte0, &found);
    if (format == nullptr && found != const16::Found::kCut) {
        ZVCM_LOG(kError, function, "%s", found == const16::Found::kUnknown ? unknown : notConst16);
    }
    return format;
}

// ------------------------------------------------------------- ELF reading

using op_elf::Image;

// Filled by openElf and read by findSymbol and relocate; while hasSections is false, both treat
// the file as having no sections.
struct Elf {
    Image im;
    Elf32_Ehdr eh;
    bool hasSections;  // a section table that lies inside the file
};

// A symbol found in the symbol table, with the file offset of its data.
enum class Lookup { kFound, kAbsent, kMalformed };

// Compares the name together with its terminating NUL, so "ab" does not match a stored "abc". The
// bounds are written as `n <= size - offset` so the sum cannot wrap: with sh_size 10 and offset 8,
// "ab" (n = 3) is refused because only 2 bytes remain.
bool nameIs(const Image& im, const Elf32_Shdr& strtab, uint32_t offset, const char* name)
{
    const size_t n = std::strlen(name) + 1;
    return offset < strtab.sh_size && n <= strtab.sh_size - offset &&
           std::memcmp(im.data + strtab.sh_offset + offset, name, n) == 0;
}

// The first symbol with a non-zero name and size called `name` in the last
// symbol table; its data's file offset in *dataOffset, checked to lie with
// its size inside the file.
Lookup findSymbol(const Elf& elf, const char* name, const char* func, Elf32_Sym* out, uint64_t* dataOffset)
{
    // With no section table there is no symbol table, so the symbol counts as absent, not
    // malformed.
    if (!elf.hasSections) return Lookup::kAbsent;
    Elf32_Shdr symtab{};
    bool found = false;
    // Every section is scanned and the last SHT_SYMTAB is kept. Section's result is not checked
    // here because hasSections means openElf accepted the section table.
    for (uint32_t i = 0; i < elf.eh.e_shnum; ++i) {
        Elf32_Shdr sh;
        op_elf::Section(elf.im, elf.eh, i, &sh);
        if (sh.sh_type == SHT_SYMTAB) {
            symtab = sh;
            found = true;
        }
    }
    if (!found) return Lookup::kAbsent;
    Elf32_Shdr strtab;
    // sh_link names the symbol table's string table. Both tables must lie inside the file before
    // any entry or name is read.
    if (!op_elf::Section(elf.im, elf.eh, symtab.sh_link, &strtab) || !op_elf::SectionBytes(elf.im, strtab) ||
        !op_elf::SectionBytes(elf.im, symtab)) {
        ZVCM_LOG(kError, func, "The symbol table or its names lie outside the file.");
        return Lookup::kMalformed;
    }
    // An entry size of 0 yields no entries instead of a division by zero; sh_size 160 with entsize
    // 16 gives 10 symbols.
    const uint32_t count = symtab.sh_entsize == 0 ? 0 : symtab.sh_size / symtab.sh_entsize;
    // Each Read takes a whole Elf32_Sym from the start of an entry, so a stride shorter than that
    // is refused.
    if (count != 0 && symtab.sh_entsize < sizeof(Elf32_Sym)) {
        ZVCM_LOG(kError, func, "Symbol entry size %u is too small.", symtab.sh_entsize);
        return Lookup::kMalformed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Elf32_Sym sym;
        // The offset is computed in 64 bits so that a large index times the entry size cannot
        // wrap.
        op_elf::Read(elf.im, uint64_t{symtab.sh_offset} + uint64_t{i} * symtab.sh_entsize, &sym);
        // Nameless and empty symbols are skipped. The first match ends the search, whether it is
        // found or malformed.
        if (sym.st_name == 0 || sym.st_size == 0 || !nameIs(elf.im, strtab, sym.st_name, name)) continue;
        Elf32_Shdr sec;
        if (!op_elf::Section(elf.im, elf.eh, sym.st_shndx, &sec)) {
            ZVCM_LOG(kError, func, "Symbol %s names section %u of %u.", name, sym.st_shndx, elf.eh.e_shnum);
            return Lookup::kMalformed;
        }
        // Turns the symbol's address into a file offset: st_value − sh_addr + sh_offset. For
        // example, 0x1040 − 0x1000 + 0x200 gives 0x240.
        const uint64_t offset = uint64_t{sym.st_value} - sec.sh_addr + sec.sh_offset;
        // Refuses a value that would make the offset negative, and an offset whose st_size bytes
        // run past the end of the file.
        if (uint64_t{sym.st_value} + sec.sh_offset < sec.sh_addr || !op_elf::Within(elf.im, offset, sym.st_size)) {
            ZVCM_LOG(kError, func, "Symbol %s (%u bytes) lies outside the file.", name, sym.st_size);
            return Lookup::kMalformed;
        }
        *out = sym;
        *dataOffset = offset;
        return Lookup::kFound;
    }
    return Lookup::kAbsent;
}

// Opens the file's tables: the header, and the section table when it has one.
bool openElf(const uint8_t* file, size_t size, const char* func, Elf* elf)
{
    // The Image views the caller's bytes; every later read through it is bounds-checked against
    // `size`.
    elf->im = Image{file, size};
    if (!op_elf::Header(elf->im, &elf->eh)) {
        ZVCM_LOG(kError, func, "The file of %zu bytes is shorter than its ELF header.", size);
        return false;
    }
    // A section table counts only when both its offset and its count are non-zero.
    elf->hasSections = elf->eh.e_shoff != 0 && elf->eh.e_shnum != 0;
    if (elf->hasSections && !op_elf::SectionTable(elf->im, elf->eh)) {
        ZVCM_LOG(kError, func, "The section table lies outside the file.");
        return false;
    }
    return true;
}

// --------------------------------------------------------------- relocation

// The CONST16 high half at `insn` (avail bytes to the end of its section).
bool relocateConst16(uint8_t* insn, size_t avail, uint32_t delta)
{
    // A negative result means the bytes are not a recognised CONST16 instruction.
    const int32_t value = try_to_decode_imm16_of_const16(insn, avail);
    if (value < 0) return false;
    if (value < 0x8000) return true;  // not the high half of an address above the link base
    // Adds the upper 16 bits of delta to the high half. For example, 0x8010 with delta 0x00230000
    // becomes 0x8033.
    return try_to_encode_imm16_of_const16(insn, avail, static_cast<uint16_t>(value + (delta >> 16)));
}

// kNone lets upload_bin_file tell a file without relocation sections from a relocation that
// failed.
enum class Reloc { kDone, kNone, kFailed };

// Relocates every REL and RELA section whose target lies at or above the
// link base; kNone without any relocation section.
Reloc relocate(uint8_t* file, const Elf& elf, uint32_t delta)
{
    if (!elf.hasSections) return Reloc::kNone;
    bool any = false;
    for (uint32_t s = 0; s < elf.eh.e_shnum; ++s) {
        Elf32_Shdr rel;
        op_elf::Section(elf.im, elf.eh, s, &rel);
        // REL and RELA entries are both read as Elf32_Rel. Only their first eight bytes (offset
        // and info) are used, so any addend is ignored and the entry size must be at least 8.
        if (rel.sh_type != SHT_REL && rel.sh_type != SHT_RELA) continue;
        any = true;
        Elf32_Shdr target;
        if (!op_elf::Section(elf.im, elf.eh, rel.sh_info, &target)) {
            ZVCM_LOG(kError, "upload_bin_file", "Relocation section %u targets section %u of %u.", s, rel.sh_info,
                     elf.eh.e_shnum);
            return Reloc::kFailed;
        }
        // Sections whose target lies below the link base are skipped, and so are sections too
        // small to hold one entry.
        if (target.sh_addr < kElfLinkBase || rel.sh_size < rel.sh_entsize) continue;
        if (rel.sh_entsize < 8 || !op_elf::SectionBytes(elf.im, rel) || !op_elf::SectionBytes(elf.im, target)) {
            ZVCM_LOG(kError, "upload_bin_file",
                     "Relocation section %u (entry size %u) or its target lies outside the file.", s, rel.sh_entsize);
            return Reloc::kFailed;
        }
        // Bytes left over after the last whole entry are ignored.
        const uint32_t count = rel.sh_size / rel.sh_entsize;
        for (uint32_t i = 0; i < count; ++i) {
            // `at` is the entry's own offset in the file, used below to write back the shifted
            // r_offset.
            const uint64_t at = uint64_t{rel.sh_offset} + uint64_t{i} * rel.sh_entsize;
            Elf32_Rel r;
            op_elf::Read(elf.im, at, &r);
            const uint32_t type = ELF32_R_TYPE(r.r_info);
            // The place, relative to the target section's bytes in the file.
            const uint64_t place = uint64_t{r.r_offset} - target.sh_addr;
            // When the place lies outside the target's address range, p points at the section's
            // start with avail 0, so the sized cases jump to `outside`. Example: sh_addr 0x1000,
            // size 0x100 and r_offset 0x10F8 give place 0xF8 and avail 8.
            const bool inside = r.r_offset >= target.sh_addr && place < target.sh_size;
            uint8_t* p = file + target.sh_offset + (inside ? place : 0);
            const size_t avail = inside ? target.sh_size - place : 0;
            switch (type) {
                case 0:   // R_XTENSA_NONE
                case 20:  // R_XTENSA_SLOT0_OP: the low half stays, the base being 64 KiB aligned
                    break;
                case 1: {  // R_XTENSA_32
                    uint32_t word;
                    if (avail < 4) goto outside;
                    std::memcpy(&word, p, 4);
                    word += delta;
                    std::memcpy(p, &word, 4);
                    break;
                }
                case 11:  // R_XTENSA_ASM_EXPAND
                case 35:  // R_XTENSA_SLOT0_ALT
                    if (avail == 0) goto outside;
                    if (!relocateConst16(p, avail, delta)) return Reloc::kFailed;
                    break;
                // Unknown types are only logged at trace level; their bytes are left as they are,
                // but r_offset is still shifted below.
                default:
                    ZVCM_LOG(kTrace, "upload_bin_file", "Error:unknown f_info! offset is %d",
                             static_cast<int>(r.r_offset - target.sh_addr));
                    break;
            }
            // Each handled entry's r_offset is shifted by delta and written back into the file
            // bytes. Running relocate twice on the same buffer would therefore apply delta twice.
            r.r_offset += delta;
            std::memcpy(file + at, &r.r_offset, 4);
            continue;
        // A misplaced entry fails the whole pass, while the entries already patched in the file
        // stay patched.
        outside:
            ZVCM_LOG(kError, "upload_bin_file", "Relocation %u of section %u at 0x%x lies outside section %u.", i, s,
                     r.r_offset, rel.sh_info);
            return Reloc::kFailed;
        }
    }
    return any ? Reloc::kDone : Reloc::kNone;
}

// Copies the loadable segments into the image.
bool copySegments(const Elf& elf, std::vector<uint8_t>& image)
{
    // Loadable segments are copied from the file bytes, which relocate has already patched.
    for (uint32_t i = 0; i < elf.eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        op_elf::Segment(elf.im, elf.eh, i, &ph);
        // A segment without file bytes stays zero, as the whole image starts.
        if (!op_elf::Loadable(ph) || ph.p_filesz == 0) continue;
        // `dst` and `p_filesz` are checked against the image separately, so their sum never
        // overflows.
        const uint64_t dst = ph.p_vaddr - kElfLinkBase;
        if (!op_elf::Within(elf.im, ph.p_offset, ph.p_filesz) || dst > image.size() ||
            ph.p_filesz > image.size() - dst) {
            ZVCM_LOG(kError, "upload_bin_file", "Segment %u (%u bytes at file offset 0x%x) does not fit.", i,
                     ph.p_filesz, ph.p_offset);
            return false;
        }
        std::memcpy(image.data() + dst, elf.im.data + ph.p_offset, ph.p_filesz);
    }
    return true;
}

void registerOps(uint32_t base, const uint8_t* file, size_t size, OpLoadTarget& target, int* malformed)
{
    // Records for at most kMaxOpRecords ops, filled with the raw bytes of the file's op table.
    opRecord records[kMaxOpRecords];
    const int count = parse_num_of_op(base, file, size, records, kMaxOpRecords);
    *malformed = count == -2;
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
        // A name field need not end in NUL, so strnlen bounds each name to its field.
        target.registerOp(std::string(records[i].name, strnlen(records[i].name, sizeof(records[i].name))),
                          records[i].address);
    }
    // The listing is built only when trace logging is on, so that it costs nothing otherwise.
    if (logEnabled(kLogZvcm, kTrace)) {
        std::string text = "Found ops: " + std::to_string(static_cast<unsigned>(count)) + "\n";
        char line[96];
        for (int i = 0; i < count; ++i) {
            snprintf(line, sizeof(line), "  %.32s: 0x%x\n", records[i].name, records[i].address);
            text += line;
        }
        ZVCM_LOG(kTrace, "upload_bin_file", "%s", text.c_str());
    }
}

// The version record: true when it is supported, absent or oddly sized;
// *malformed when it lies outside the file.
bool parse_version(const uint8_t* file, size_t size, OpLoadTarget& target, bool* malformed)
{
    *malformed = false;
    // The file is reopened here so that this function can be called on its own.
    Elf elf;
    if (!openElf(file, size, "parse_version", &elf)) {
        *malformed = true;
        return false;
    }
    Elf32_Sym sym;
    uint64_t offset = 0;
    switch (findSymbol(elf, kVersionSymbol, "parse_version", &sym, &offset)) {
        case Lookup::kMalformed:
            *malformed = true;
            return false;
        case Lookup::kAbsent:
            ZVCM_LOG(kWarning, "parse_version", "Not found VDSP version info!");
            return true;
        case Lookup::kFound:
            break;
    }
    // A record of the wrong size is logged but accepted, so loading goes on without setting a
    // version.
    if (sym.st_size != sizeof(opVersionRecord)) {
        ZVCM_LOG(kError, "parse_version", "Op version size in elf file is wrong!");
        return true;
    }
    opVersionRecord record;
    // findSymbol checked that st_size bytes lie in the file, and st_size equals the record's size.
    std::memcpy(&record, file + offset, sizeof(record));
    ZVCM_LOG(kInfo, "parse_version", "\nVDSP version: %s, git_hash=%.*s, build_time=%.*s",
             formatOpVersion(record.version).c_str(), static_cast<int>(strnlen(record.git_hash, 48)), record.git_hash,
             static_cast<int>(strnlen(record.build_time, 32)), record.build_time);
    // The fields are terminated only after logging, where strnlen bounded them. setVersion gets
    // NUL-ended text, and a field that was full loses its last character.
    record.git_hash[47] = '\0';
    record.build_time[31] = '\0';
    target.setVersion(record);
    return check_dsp_version(record.version);
}

}  // namespace

// ------------------------------------------------------------------ exports

uint32_t OpLoadTarget::createImage(const char* id, uint32_t size, uint32_t* base)
{
    // Forwards to the target's device; a non-zero result is an error code that upload_bin_file
    // logs.
    return zvcmUtilsCreateOperatorOn(device(), id, size, base);
}

uint32_t OpLoadTarget::loadImage(const char* id, const void* data, uint32_t size)
{
    return zvcmUtilsLoadOperatorOn(device(), id, data, size);
}

// `id` needs room for 33 chars: 32 hex digits and a NUL. A failed digest leaves it empty. Each
// byte becomes two lower-case digits, so 0xA7 gives "a7".
void opFileId(const uint8_t* data, size_t size, char* id)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    id[0] = '\0';
    // 16 is the size of an MD5 digest; any other length leaves the id empty.
    if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1 || length != 16) return;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        id[2 * i] = kHex[digest[i] >> 4];
        id[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    id[2 * length] = '\0';
}

bool read_elf_file(const char* path, std::vector<uint8_t>* bytes, char* id, size_t idSize)
{
    bytes->clear();
    // The id is cleared first so that every failure returns with it empty.
    if (idSize > 0) id[0] = '\0';
    // Only a regular file has a length to read (a folder, a FIFO or a device
    // is refused without waiting on it), and an op file of more than
    // kMaxOpFileSize bytes is refused before a byte of it is read.
    zvcmfile::BoundedFile file;
    const zvcmfile::ReadStatus opened = file.open(path, zvcmfile::Links::kFollow);
    if (opened == zvcmfile::ReadStatus::kOpenFailed) {
        ZVCM_LOG(kError, "read_elf_file", "Open file %s failed!", path);
        return false;
    }
    // An open status other than kOk, a size of zero or less, or a size above kMaxOpFileSize is
    // refused before any byte is read.
    if (opened != zvcmfile::ReadStatus::kOk || file.info().st_size <= 0 ||
        static_cast<uint64_t>(file.info().st_size) > kMaxOpFileSize) {
        ZVCM_LOG(kError, "read_elf_file", " File size error!");
        return false;
    }
    // The length is used only in the allocation-failure message.
    const long length = static_cast<long>(file.info().st_size);
    // The read is capped at kMaxOpFileSize, and each failure status gets its own message.
    switch (file.read(kMaxOpFileSize, bytes)) {
        case zvcmfile::ReadStatus::kOk:
            break;
        case zvcmfile::ReadStatus::kNoMemory:
            ZVCM_LOG(kError, "read_elf_file", "Error malloc %ld bytes failed!", length);
            return false;
        case zvcmfile::ReadStatus::kTooLarge:
            ZVCM_LOG(kError, "read_elf_file", " File size error!");
            return false;
        default:
            ZVCM_LOG(kError, "read_elf_file", "Erro file: %s read not enough bytes!", path);
            return false;
    }
    // A file that reads back empty is refused as well.
    if (bytes->empty()) {
        ZVCM_LOG(kError, "read_elf_file", " File size error!");
        return false;
    }
    char digest[33];
    opFileId(bytes->data(), bytes->size(), digest);
    // The digest is copied only when the caller gave room for an id.
    if (idSize > 0) zvcmUtilsCopyText(id, idSize, digest, std::strlen(digest));
    ZVCM_LOG(kTrace, "read_elf_file", "Loaded op from %s (size: %zu, id: %s)", path, bytes->size(), digest);
    return true;
}

bool elf_bin_size(const uint8_t* file, size_t size, uint32_t* out)
{
    const Image im{file, size};
    Elf32_Ehdr eh;
    if (!op_elf::Header(im, &eh)) {
        ZVCM_LOG(kError, "elf_bin_size", "The file of %zu bytes is shorter than its ELF header.", size);
        return false;
    }
    // A zero offset means the file has no segment table.
    if (eh.e_phoff == 0) {
        ZVCM_LOG(kError, "elf_bin_size", "Can not find segment info in this elf!");
        return false;
    }
    if (!op_elf::SegmentTable(im, eh)) {
        ZVCM_LOG(kError, "elf_bin_size", "The segment table lies outside the file.");
        return false;
    }
    // `end` starts at the link base and grows to the highest p_vaddr + p_memsz. With one segment
    // at base + 0x100 and memsz 0x18000, end − base is 0x18100, which rounds up to 0x20000.
    uint64_t end = kElfLinkBase;
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        op_elf::Segment(im, eh, i, &ph);
        if (op_elf::Loadable(ph) && uint64_t{ph.p_vaddr} + ph.p_memsz > end) end = uint64_t{ph.p_vaddr} + ph.p_memsz;
    }
    // Rounded up in 64 bits to a whole number of kImageUnit.
    const uint64_t bytes = (end - kElfLinkBase + kImageUnit - 1) / kImageUnit * kImageUnit;
    // Refuses an end past 4 GiB or an image above 2 GiB, so the size fits in 32 bits.
    if (end > 0x100000000ull || bytes > 0x80000000ull) {
        ZVCM_LOG(kError, "elf_bin_size", "A segment ends past 4 GiB.");
        return false;
    }
    *out = static_cast<uint32_t>(bytes);
    return true;
}

int parse_num_of_op(uint32_t base, const uint8_t* file, size_t size, opRecord* records, size_t capacity)
{
    // Alignment is checked first and returns −1, not the malformed code.
    if (base % kImageUnit != 0) {
        ZVCM_LOG(kError, "parse_num_of_op", "new base must align to 64KB!");
        return -1;
    }
    Elf elf;
    // −2 marks a file that cannot be parsed; every other refusal below returns −1.
    if (!openElf(file, size, "parse_num_of_op", &elf)) return -2;
    Elf32_Sym sym;
    uint64_t offset = 0;
    switch (findSymbol(elf, kOpTableSymbol, "parse_num_of_op", &sym, &offset)) {
        case Lookup::kMalformed:
            return -2;
        case Lookup::kAbsent:
            ZVCM_LOG(kError, "parse_num_of_op", "Can not find registered op info!");
            return -1;
        case Lookup::kFound:
            break;
    }
    // The symbol must hold a whole number of records.
    if (sym.st_size % sizeof(opRecord) != 0) {
        ZVCM_LOG(kError, "parse_num_of_op", "Op struct number in elf file is wrong!");
        return -1;
    }
    const size_t count = sym.st_size / sizeof(opRecord);
    if (count > capacity) {
        ZVCM_LOG(kError, "parse_num_of_op", "Input op buffer is not enough!");
        return -1;
    }
    // findSymbol has already checked that these st_size bytes lie inside the file.
    std::memcpy(records, file + offset, sym.st_size);
    return static_cast<int>(count);
}

std::string formatOpVersion(uint32_t version)
{
    // Uses the same rule as check_dsp_version: versions below kMinOpVersion and the value 0x100000
    // print as "N/A".
    if (version < kMinOpVersion || version == 0x100000) return "N/A";
    char text[32];
    // The fields are bits 16 and up, bits 8–15 and bits 0–7, so 0x020103 would print as "2.1.3".
    snprintf(text, sizeof(text), "%u.%u.%u", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

bool check_dsp_version(uint32_t version)
{
    if (version >= kMinOpVersion && version != 0x100000) return true;
    // Read only from a caller the process trusts: a privileged process takes
    // no version waiver from its environment.
    const char* waiver = secure_getenv("ZVCM_CHECK_ELF_VERSION");
    // Only "0" or "n", in either case, waive the check; an unset variable or any other value keeps
    // it an error.
    const bool waived = waiver != nullptr && (strcasecmp(waiver, "0") == 0 || strcasecmp(waiver, "n") == 0);
    ZVCM_LOG(waived ? kWarning : kError, "check_dsp_version",
             "VDSP Op version is not supported: current: 0x%x, expected: 0x%x", version, kMinOpVersion);
    return waived;
}

int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail)
{
    const const16::Format* f = recognise(insn, avail, "try_to_decode_imm16_of_const16", "Unknown instruction format!",
                                         "Not a Const16 Instruction!");
    // −1 reaches relocateConst16 as a failure; otherwise the decoded 16-bit immediate is returned.
    return f == nullptr ? -1 : const16::Decode(insn, *f);
}

bool try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t value)
{
    const const16::Format* f = recognise(insn, avail, "try_to_encode_imm16_of_const16", ": Unknown instruction format!",
                                         " Not a Const16 Instruction!");
    if (f == nullptr) return false;
    // The new immediate is written into the instruction bytes in place.
    const16::Encode(insn, *f, value);
    return true;
}

bool upload_bin_file(uint8_t* file, size_t size, const char* id, OpLoadTarget& target)
{
    // Steps, in order: size the image, open the tables, reserve the image on the device, relocate
    // the file bytes, copy the segments, load the image, then register the ops and check the
    // version.
    uint32_t imageSize = 0;
    if (!elf_bin_size(file, size, &imageSize)) {
        ZVCM_LOG(kError, "upload_bin_file", "Elf bin size error!");
        return false;
    }
    Elf elf;
    if (!openElf(file, size, "upload_bin_file", &elf)) return false;
    uint32_t base = 0;
    // `base` is where the device placed the image; `delta` below moves every address from the link
    // base to it.
    const uint32_t rc = target.createImage(id, imageSize, &base);
    if (rc != 0) {
        ZVCM_LOG(kError, "upload_bin_file", "Failed to malloc for the customized op. Error code is %d",
                 static_cast<int>(rc));
        return false;
    }
    if (base % kImageUnit != 0) {
        ZVCM_LOG(kError, "upload_bin_file", "new base must align to 64KB!");
        return false;
    }
    std::vector<uint8_t> image;
    try {
        // The image starts zeroed, so memory past each segment's file bytes stays zero.
        image.assign(imageSize, 0);
    } catch (const std::bad_alloc&) {
        ZVCM_LOG(kError, "upload_bin_file", "failed to malloc for elf bin!");
        return false;
    }
    // Must come before copySegments, which copies from the patched file. If base lies below the
    // link base, delta wraps, but unsigned addition modulo 2^32 still gives base + (address − link
    // base).
    switch (relocate(file, elf, base - kElfLinkBase)) {
        case Reloc::kFailed:
            return false;
        // A file without relocation sections cannot be moved to a new base, so it is refused.
        case Reloc::kNone:
            ZVCM_LOG(kError, "upload_bin_file", "Can not find reloc segment info in this elf!");
            return false;
        case Reloc::kDone:
            break;
    }
    if (!copySegments(elf, image)) return false;
    const uint32_t loaded = target.loadImage(id, image.data(), imageSize);
    if (loaded != 0) {
        ZVCM_LOG(kError, "upload_bin_file", "Failed to copy customized op from host to device. Error code is %d.",
                 static_cast<int>(loaded));
        return false;
    }
    int malformed = 0;
    // Ops are registered only after the image has loaded. Only a malformed op table fails here.
    registerOps(base, file, size, target, &malformed);
    if (malformed) return false;
    bool badVersion = false;
    // The version is checked last; an unsupported version without a waiver makes the upload return
    // false.
    const bool ok = parse_version(file, size, target, &badVersion);
    return ok && !badVersion;
}

}  // namespace zvcm
}  // namespace tarnwick
