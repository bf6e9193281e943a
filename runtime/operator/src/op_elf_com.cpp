// The image size of an operator image, and CONST16 coding: one table of the
// formats, one decoder and one encoder driven by it.
#include "op_elf_com.h"

#include "op_elf.h"
#include "rt_log.h"

namespace {

struct BitField {
    uint8_t offset;  // bit 0 = bit 0 of byte 0
    uint8_t width;   // 0: no bits
};

struct OpcodeField {
    uint8_t offset;
    uint8_t width;
    uint16_t value;
};

// A format: the key test (k = byte 0 | byte 3 << 24), the opcode fields
// that must hold their values, the immediate fields (the first in the
// lowest bits) and where each bit of the immediate's upper byte is stored.
struct Const16Format {
    uint32_t mask;
    uint32_t match;
    OpcodeField opcode[8];
    uint8_t opcode_count;
    BitField imm[9];
    uint8_t imm_count;
    uint8_t high_bit[8];
};

#define IDENTITY               \
    {                          \
        0, 1, 2, 3, 4, 5, 6, 7 \
    }

// Tested in order; the last format whose key test matches decides.
const Const16Format kFormats[] = {
    {0x0B00000F,
     0x0900000F,
     {{93, 1, 0}, {104, 8, 128}, {122, 2, 0}},
     3,
     {{8, 8}, {33, 2}, {60, 1}, {88, 5}},
     4,
     {2, 0, 1, 3, 4, 5, 6, 7}},
    {0x1900000F, 0x0800000F, {{50, 4, 0}, {58, 2, 0}}, 2, {{8, 8}, {21, 1}, {33, 2}, {38, 2}, {47, 3}}, 5, IDENTITY},
    {0x0B00000F,
     0x0100000F,
     {{59, 1, 0}, {80, 1, 0}, {84, 3, 0}, {88, 3, 0}, {104, 1, 1}, {116, 3, 0}},
     6,
     {{8, 8}, {26, 1}, {30, 2}, {33, 2}, {57, 1}, {0, 0}, {74, 1}, {78, 1}},
     8,
     {7, 1, 4, 5, 6, 0, 2, 3}},
    {0x1900000F,
     0x1800000F,
     {{42, 9, 256}, {58, 3, 0}},
     2,
     {{8, 8}, {25, 1}, {33, 2}, {36, 4}, {41, 1}},
     5,
     {0, 3, 4, 1, 2, 5, 6, 7}},
    {0x3700000F,
     0x2300000F,
     {{34, 1, 0}, {59, 1, 0}, {72, 2, 0}, {78, 1, 0}, {84, 1, 0}, {86, 1, 0}, {88, 2, 2}, {113, 4, 0}},
     8,
     {{8, 8}, {27, 1}, {30, 2}, {33, 1}, {57, 1}, {74, 1}, {80, 1}, {85, 1}},
     8,
     {1, 4, 6, 7, 5, 0, 2, 3}},
    {0x0800000F,
     0x0800000E,
     {{78, 1, 0}, {86, 1, 0}, {89, 2, 0}, {93, 1, 0}, {99, 2, 0}, {102, 2, 2}, {126, 1, 0}},
     7,
     {{8, 8}, {28, 2}, {40, 1}, {52, 2}, {75, 3}},
     5,
     IDENTITY},
    {0x0800000F,
     0x0000000E,
     {{92, 2, 0}, {100, 7, 64}},
     2,
     {{8, 8}, {25, 1}, {34, 1}, {73, 2}, {78, 1}, {89, 3}},
     6,
     {4, 0, 1, 2, 3, 5, 6, 7}},
    {0x3700000F,
     0x3300000F,
     {{84, 3, 0}, {97, 6, 32}, {115, 4, 0}},
     3,
     {{8, 8}, {30, 1}, {57, 1}, {59, 1}, {72, 1}, {74, 1}, {80, 3}},
     7,
     {0, 1, 5, 6, 7, 2, 3, 4}},
    {0x0900000F, 0x0000000F, {{55, 3, 0}, {62, 1, 0}}, 2, {{8, 8}, {21, 1}, {33, 2}, {50, 5}}, 4, IDENTITY},
    {0x00000008, 0x00000000, {{0, 4, 4}}, 1, {{8, 16}}, 1, IDENTITY},
    {0x3700000F,
     0x0300000F,
     {{84, 3, 0}, {101, 6, 33}, {117, 3, 0}},
     3,
     {{8, 8}, {27, 1}, {30, 1}, {57, 1}, {59, 1}, {80, 4}},
     6,
     {0, 1, 3, 2, 4, 5, 6, 7}},
    {0x3700000F,
     0x1300000F,
     {{84, 3, 0}, {101, 6, 32}, {116, 3, 0}},
     3,
     {{8, 8}, {27, 1}, {30, 1}, {57, 1}, {59, 1}, {72, 1}, {78, 1}, {81, 2}},
     8,
     {5, 1, 2, 6, 7, 0, 3, 4}},
};

#undef IDENTITY

bool Fits(size_t avail, unsigned offset, unsigned width) { return offset + width <= avail * 8; }

uint32_t GetBits(const uint8_t* p, unsigned offset, unsigned width)
{
    uint32_t v = 0;
    for (unsigned b = 0; b < width; ++b) {
        const unsigned bit = offset + b;
        v |= static_cast<uint32_t>((p[bit / 8] >> (bit % 8)) & 1u) << b;
    }
    return v;
}

void SetBits(uint8_t* p, unsigned offset, unsigned width, uint32_t v)
{
    for (unsigned b = 0; b < width; ++b) {
        const unsigned bit = offset + b;
        const uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
        p[bit / 8] = static_cast<uint8_t>(((v >> b) & 1u) ? (p[bit / 8] | m) : (p[bit / 8] & ~m));
    }
}

// The format of the instruction with its opcode fields checked, or null
// (logged on behalf of `function` with the two texts).
const Const16Format* Recognise(const uint8_t* insn, size_t avail, const char* function, const char* unknown,
                               const char* not_const16)
{
    if (insn == nullptr || avail < 4) {
        RT_LOG(function, RT_LOG_ERROR, "%s", unknown);
        return nullptr;
    }
    const uint32_t k = insn[0] | static_cast<uint32_t>(insn[3]) << 24;
    const Const16Format* format = nullptr;
    for (const Const16Format& f : kFormats) {
        if ((k & f.mask) == f.match) format = &f;
    }
    if (format == nullptr) {
        RT_LOG(function, RT_LOG_ERROR, "%s", unknown);
        return nullptr;
    }
    for (uint8_t i = 0; i < format->opcode_count; ++i) {
        const OpcodeField& o = format->opcode[i];
        if (!Fits(avail, o.offset, o.width) || GetBits(insn, o.offset, o.width) != o.value) {
            RT_LOG(function, RT_LOG_ERROR, "%s", not_const16);
            return nullptr;
        }
    }
    for (uint8_t i = 0; i < format->imm_count; ++i) {
        if (!Fits(avail, format->imm[i].offset, format->imm[i].width)) {
            RT_LOG(function, RT_LOG_ERROR, "%s", not_const16);
            return nullptr;
        }
    }
    return format;
}

}  // namespace

int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail)
{
    const Const16Format* f = Recognise(insn, avail, "try_to_decode_imm16_of_const16", "Unknown instruction format!",
                                       "Not a Const16 Instruction!");
    if (f == nullptr) return -1;
    uint32_t value = 0;
    unsigned shift = 0;
    for (uint8_t i = 0; i < f->imm_count; ++i) {
        value |= GetBits(insn, f->imm[i].offset, f->imm[i].width) << shift;
        shift += f->imm[i].width;
    }
    const uint32_t stored = (value >> 8) & 0xFF;
    uint32_t high = 0;
    for (unsigned i = 0; i < 8; ++i) high |= ((stored >> f->high_bit[i]) & 1u) << i;
    return static_cast<int32_t>((value & 0xFF) | high << 8);
}

int try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t v)
{
    const Const16Format* f = Recognise(insn, avail, "try_to_encode_imm16_of_const16", ": Unknown instruction format!",
                                       " Not a Const16 Instruction!");
    if (f == nullptr) return 0;
    uint32_t stored = 0;
    for (unsigned i = 0; i < 8; ++i) stored |= ((static_cast<uint32_t>(v) >> (8 + i)) & 1u) << f->high_bit[i];
    uint32_t o = (v & 0xFFu) | stored << 8;
    for (uint8_t i = 0; i < f->imm_count; ++i) {
        SetBits(insn, f->imm[i].offset, f->imm[i].width, o);
        o >>= f->imm[i].width;
    }
    return 1;
}

int64_t get_elf_bin_size(const uint8_t* image, size_t size)
{
    const op_elf::Image im{image, size};
    Elf32_Ehdr eh;
    if (!op_elf::Header(im, &eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The image of %zu bytes is shorter than its header.", size);
        return -1;
    }
    if (eh.e_phoff == 0) {
        RT_LOG(__func__, RT_LOG_ERROR, "Can not find segment info in this elf!");
        return -1;
    }
    if (!op_elf::SegmentTable(im, eh)) {
        RT_LOG(__func__, RT_LOG_ERROR, "The segment table lies outside the image.");
        return -1;
    }
    uint64_t end = op_elf::kWindow;
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        op_elf::Segment(im, eh, i, &ph);
        if (op_elf::Loadable(ph) && uint64_t{ph.p_vaddr} + ph.p_memsz > end) end = uint64_t{ph.p_vaddr} + ph.p_memsz;
    }
    constexpr uint64_t kUnit = 0x10000;
    return static_cast<int64_t>((end - op_elf::kWindow + kUnit - 1) / kUnit * kUnit);
}
