// The CONST16 formats as the instruction set manual lays them out, written
// independently of the runtime's coder: the tests build instructions with
// them and predict where an immediate's bits go.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace optest {

// An opcode bit field: width bits at offset, which Bundle forces to value.
struct Field {
    unsigned offset, width, value;
};
// One slice of the immediate's bits within the bundle.
struct Bits {
    unsigned offset, width;
};

struct Const16Layout {
    const char* label;
    uint8_t byte0, byte3;  // key bytes that select the format
    std::vector<Field> opcode;
    std::vector<Bits> imm;  // the first in the lowest bits
    // high_bit[i] is the position, within the stored high byte, that bit 8 + i of the immediate
    // goes to.
    unsigned high_bit[8];
};

inline std::vector<Const16Layout> Const16Layouts()
{
    auto f = [](const char* label, uint32_t match, std::vector<Field> opcode, std::vector<Bits> imm,
                std::vector<unsigned> p) {
        Const16Layout r;
        r.label = label;
        // match gives both key bytes: 0x0900000F sets byte0 to 0x0F and byte3 to 0x09.
        r.byte0 = static_cast<uint8_t>(match);
        r.byte3 = static_cast<uint8_t>(match >> 24);
        r.opcode = opcode;
        r.imm = imm;
        // p must hold at least eight positions.
        for (unsigned i = 0; i < 8; ++i) r.high_bit[i] = p[i];
        return r;
    };
    // The identity order, for formats that keep the high byte's bits in place.
    const std::vector<unsigned> id = {0, 1, 2, 3, 4, 5, 6, 7};
    return {
        f("f1", 0x0900000F, {{93, 1, 0}, {104, 8, 128}, {122, 2, 0}}, {{8, 8}, {33, 2}, {60, 1}, {88, 5}},
          {2, 0, 1, 3, 4, 5, 6, 7}),
        f("f2", 0x0800000F, {{50, 4, 0}, {58, 2, 0}}, {{8, 8}, {21, 1}, {33, 2}, {38, 2}, {47, 3}}, id),
        f("f3", 0x0100000F, {{59, 1, 0}, {80, 1, 0}, {84, 3, 0}, {88, 3, 0}, {104, 1, 1}, {116, 3, 0}},
          {{8, 8}, {26, 1}, {30, 2}, {33, 2}, {57, 1}, {74, 1}, {78, 1}}, {7, 1, 4, 5, 6, 0, 2, 3}),
        f("f4", 0x1800000F, {{42, 9, 256}, {58, 3, 0}}, {{8, 8}, {25, 1}, {33, 2}, {36, 4}, {41, 1}},
          {0, 3, 4, 1, 2, 5, 6, 7}),
        f("f5", 0x2300000F,
          {{34, 1, 0}, {59, 1, 0}, {72, 2, 0}, {78, 1, 0}, {84, 1, 0}, {86, 1, 0}, {88, 2, 2}, {113, 4, 0}},
          {{8, 8}, {27, 1}, {30, 2}, {33, 1}, {57, 1}, {74, 1}, {80, 1}, {85, 1}}, {1, 4, 6, 7, 5, 0, 2, 3}),
        f("f6", 0x0800000E, {{78, 1, 0}, {86, 1, 0}, {89, 2, 0}, {93, 1, 0}, {99, 2, 0}, {102, 2, 2}, {126, 1, 0}},
          {{8, 8}, {28, 2}, {40, 1}, {52, 2}, {75, 3}}, id),
        f("f7", 0x0000000E, {{92, 2, 0}, {100, 7, 64}}, {{8, 8}, {25, 1}, {34, 1}, {73, 2}, {78, 1}, {89, 3}},
          {4, 0, 1, 2, 3, 5, 6, 7}),
        f("f8", 0x3300000F, {{84, 3, 0}, {97, 6, 32}, {115, 4, 0}},
          {{8, 8}, {30, 1}, {57, 1}, {59, 1}, {72, 1}, {74, 1}, {80, 3}}, {0, 1, 5, 6, 7, 2, 3, 4}),
        f("f9", 0x0000000F, {{55, 3, 0}, {62, 1, 0}}, {{8, 8}, {21, 1}, {33, 2}, {50, 5}}, id),
        f("f10_24bit", 0x00000004, {{0, 4, 4}}, {{8, 16}}, id),
        f("f11", 0x0300000F, {{84, 3, 0}, {101, 6, 33}, {117, 3, 0}},
          {{8, 8}, {27, 1}, {30, 1}, {57, 1}, {59, 1}, {80, 4}}, {0, 1, 3, 2, 4, 5, 6, 7}),
        f("f12", 0x1300000F, {{84, 3, 0}, {101, 6, 32}, {116, 3, 0}},
          {{8, 8}, {27, 1}, {30, 1}, {57, 1}, {59, 1}, {72, 1}, {78, 1}, {81, 2}}, {5, 1, 2, 6, 7, 0, 3, 4}),
    };
}

// Bits are numbered little-endian across the buffer: bit 13 is bit 5 of byte 1. Each bit is
// cleared and then set from v, so earlier contents do not leak through.
inline void PutBits(uint8_t* b, unsigned offset, unsigned width, uint32_t v)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = offset + i;
        b[bit / 8] = static_cast<uint8_t>((b[bit / 8] & ~(1u << (bit % 8))) | (((v >> i) & 1u) << (bit % 8)));
    }
}
// Inverse of PutBits: the first bit read becomes bit 0 of the result.
inline uint32_t GetBits(const uint8_t* b, unsigned offset, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= ((b[(offset + i) / 8] >> ((offset + i) % 8)) & 1u) << i;
    return v;
}

// A 16-byte bundle of the format with random other bits.
inline std::vector<uint8_t> Bundle(const Const16Layout& f, std::mt19937& rng)
{
    std::vector<uint8_t> b(16);
    // The key bytes and opcode fields are written after the random fill, so they override it.
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    b[0] = f.byte0;
    b[3] = f.byte3;
    for (const Field& o : f.opcode) PutBits(b.data(), o.offset, o.width, o.value);
    return b;
}

// The bundle with immediate v where the manual puts its bits.
inline std::vector<uint8_t> WithImmediate(const Const16Layout& f, std::vector<uint8_t> b, uint16_t v)
{
    uint32_t stored = 0;
    // Example for f1, whose high_bit starts {2, 0, 1}: v = 0x0100 puts bit 8 at stored bit 2, so o
    // = 0x400.
    for (unsigned i = 0; i < 8; ++i) stored |= ((v >> (8 + i)) & 1u) << f.high_bit[i];
    uint32_t o = (v & 0xFFu) | stored << 8;
    // Slices take o from its lowest bits in order: for f1 and o = 0x400, the 8 bits at 8 get 0x00,
    // the 2 bits at 33 get 0, and the bit at 60 gets 1.
    for (const Bits& i : f.imm) {
        PutBits(b.data(), i.offset, i.width, o);
        o >>= i.width;
    }
    return b;
}

}  // namespace optest
