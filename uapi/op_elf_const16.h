// The card's DSP instructions that load a 16-bit immediate (CONST16): their
// twelve formats as one table, how an instruction bundle is recognised by it,
// and the decoder and encoder of the immediate driven by it. Both readers of
// operator images (the runtime and libzvcm) move the high halves of addresses
// with it when they relocate an image. The recogniser logs nothing: it says
// what it found, and each reader words its own messages and return values.
#ifndef OP_ELF_CONST16_H
#define OP_ELF_CONST16_H

#include <stddef.h>
#include <stdint.h>

namespace op_elf {
namespace const16 {

// A field of a bundle: bit 0 is bit 0 of byte 0.
struct Bits {
    uint8_t offset;
    uint8_t width;
};

// A field that must hold `value` for the format to apply.
struct Opcode {
    uint8_t offset;
    uint8_t width;
    uint16_t value;
};

// A format: the key test (k = byte 0 | byte 3 << 24 matches when
// (k & mask) == match), the opcode fields that must hold their values, the
// immediate fields (the first in the lowest bits of the gathered value) and,
// for each bit i of the immediate's upper byte, the bit of the gathered value's
// upper byte it is stored in.
struct Format {
    uint32_t mask;
    uint32_t match;
    Opcode opcode[8];
    uint8_t opcode_count;
    Bits imm[8];
    uint8_t imm_count;
    uint8_t high_bit[8];
};

constexpr Format kFormats[] = {
    {0x0B00000F,
     0x0900000F,
     {{93, 1, 0}, {104, 8, 128}, {122, 2, 0}},
     3,
     {{8, 8}, {33, 2}, {60, 1}, {88, 5}},
     4,
     {2, 0, 1, 3, 4, 5, 6, 7}},
    {0x1900000F,
     0x0800000F,
     {{50, 4, 0}, {58, 2, 0}},
     2,
     {{8, 8}, {21, 1}, {33, 2}, {38, 2}, {47, 3}},
     5,
     {0, 1, 2, 3, 4, 5, 6, 7}},
    {0x0B00000F,
     0x0100000F,
     {{59, 1, 0}, {80, 1, 0}, {84, 3, 0}, {88, 3, 0}, {104, 1, 1}, {116, 3, 0}},
     6,
     {{8, 8}, {26, 1}, {30, 2}, {33, 2}, {57, 1}, {74, 1}, {78, 1}},
     7,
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
     {0, 1, 2, 3, 4, 5, 6, 7}},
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
    {0x0900000F,
     0x0000000F,
     {{55, 3, 0}, {62, 1, 0}},
     2,
     {{8, 8}, {21, 1}, {33, 2}, {50, 5}},
     4,
     {0, 1, 2, 3, 4, 5, 6, 7}},
    // The standalone 24-bit form: the one key test that reads byte 0 alone.
    {0x00000008, 0x00000000, {{0, 4, 4}}, 1, {{8, 16}}, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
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

// The table's promises, checked when it is compiled: a format's immediate
// fields hold exactly 16 bits, its high_bit entries are 0..7 each once, and
// no key satisfies two formats' key tests (so the order they are tried in
// never matters).
constexpr bool TableHolds()
{
    constexpr size_t n = sizeof(kFormats) / sizeof(kFormats[0]);
    for (size_t i = 0; i < n; ++i) {
        const Format& f = kFormats[i];
        if (f.opcode_count > 8 || f.imm_count > 8) return false;
        unsigned total = 0;
        for (unsigned j = 0; j < f.imm_count; ++j) total += f.imm[j].width;
        if (total != 16) return false;
        unsigned seen = 0;
        for (unsigned j = 0; j < 8; ++j) seen |= f.high_bit[j] < 8 ? 1u << f.high_bit[j] : 0x100u;
        if (seen != 0xFF) return false;
        for (size_t j = i + 1; j < n; ++j) {
            if (((f.match ^ kFormats[j].match) & f.mask & kFormats[j].mask) == 0) return false;
        }
    }
    return true;
}
static_assert(TableHolds(), "a CONST16 format breaks the table's promises");

// What the recogniser found.
enum class Found {
    kFormat,      // a format, every field of it inside the bytes
    kUnknown,     // no format's key test matches (or there are no bytes)
    kNotConst16,  // the key matches, but an opcode field differs or lies past the bytes
    kCut,         // the opcode fields hold, but an immediate field lies past the bytes
};

// A bundle of fewer than four bytes has no byte 3 for the key: refused as of
// no format, or tried against the key tests that read byte 0 alone.
enum class ShortBundles { kRefused, kByByte0 };

inline bool Fits(size_t avail, unsigned offset, unsigned width) { return offset + width <= avail * 8; }

inline uint32_t GetBits(const uint8_t* p, unsigned offset, unsigned width)
{
    uint32_t v = 0;
    for (unsigned b = 0; b < width; ++b) {
        const unsigned bit = offset + b;
        v |= static_cast<uint32_t>((p[bit / 8] >> (bit % 8)) & 1u) << b;
    }
    return v;
}

inline void SetBits(uint8_t* p, unsigned offset, unsigned width, uint32_t v)
{
    for (unsigned b = 0; b < width; ++b) {
        const unsigned bit = offset + b;
        const uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
        p[bit / 8] = static_cast<uint8_t>(((v >> b) & 1u) ? (p[bit / 8] | m) : (p[bit / 8] & ~m));
    }
}

// The format of the `avail` bytes at insn, with every field of it inside
// them; null otherwise, *found saying why. Reads nothing past the bytes.
inline const Format* Recognise(const uint8_t* insn, size_t avail, ShortBundles short_bundles, Found* found)
{
    const Format* format = nullptr;
    if (insn != nullptr && avail >= 4) {
        const uint32_t k = insn[0] | static_cast<uint32_t>(insn[3]) << 24;
        for (const Format& f : kFormats) {
            if ((k & f.mask) == f.match) format = &f;
        }
    } else if (insn != nullptr && avail >= 1 && short_bundles == ShortBundles::kByByte0) {
        for (const Format& f : kFormats) {
            if ((f.mask & 0xFF000000u) == 0 && (insn[0] & f.mask) == f.match) format = &f;
        }
    }
    if (format == nullptr) {
        *found = Found::kUnknown;
        return nullptr;
    }
    for (uint8_t i = 0; i < format->opcode_count; ++i) {
        const Opcode& o = format->opcode[i];
        if (!Fits(avail, o.offset, o.width) || GetBits(insn, o.offset, o.width) != o.value) {
            *found = Found::kNotConst16;
            return nullptr;
        }
    }
    for (uint8_t i = 0; i < format->imm_count; ++i) {
        if (!Fits(avail, format->imm[i].offset, format->imm[i].width)) {
            *found = Found::kCut;
            return nullptr;
        }
    }
    *found = Found::kFormat;
    return format;
}

// The immediate of an instruction Recognise found to be of format f.
inline uint16_t Decode(const uint8_t* insn, const Format& f)
{
    uint32_t value = 0;
    unsigned shift = 0;
    for (uint8_t i = 0; i < f.imm_count; ++i) {
        value |= GetBits(insn, f.imm[i].offset, f.imm[i].width) << shift;
        shift += f.imm[i].width;
    }
    const uint32_t stored = (value >> 8) & 0xFF;
    uint32_t high = 0;
    for (unsigned i = 0; i < 8; ++i) high |= ((stored >> f.high_bit[i]) & 1u) << i;
    return static_cast<uint16_t>((value & 0xFF) | high << 8);
}

// Writes immediate v into an instruction Recognise found to be of format f,
// leaving every other bit as it was.
inline void Encode(uint8_t* insn, const Format& f, uint16_t v)
{
    uint32_t stored = 0;
    for (unsigned i = 0; i < 8; ++i) stored |= ((static_cast<uint32_t>(v) >> (8 + i)) & 1u) << f.high_bit[i];
    uint32_t o = (v & 0xFFu) | stored << 8;
    for (uint8_t i = 0; i < f.imm_count; ++i) {
        SetBits(insn, f.imm[i].offset, f.imm[i].width, o);
        o >>= f.imm[i].width;
    }
}

}  // namespace const16
}  // namespace op_elf

#endif
