// Instruction records and a model node on the simulator for the end-to-end
// tests of the translation exports.
#pragma once

#include <cstdint>
#include <vector>

#include "device_fixture.h"
#include "zvccrt.h"

namespace oaksim {

// A little-endian record of `size` bytes with opcode `op` on DLC core `core`.
inline std::vector<uint8_t> Record(size_t size, uint8_t op, uint32_t core)
{
    std::vector<uint8_t> r(size, 0);
    r[0] = op;
    r[5] = static_cast<uint8_t>(core << 2);  // word 1 bits 10-15
    return r;
}
inline void Put(std::vector<uint8_t>& r, size_t off, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        r[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// Opcode 41: the export mode of a core (word 0 bits 14-17).
inline std::vector<uint8_t> ExportMode(uint32_t core, uint32_t mode)
{
    std::vector<uint8_t> r = Record(36, 41, core);
    r[1] = static_cast<uint8_t>((mode & 3u) << 6);
    r[2] = static_cast<uint8_t>(mode >> 2);
    return r;
}
// A 3 x 3 convolution, stride 1, 8 x 8 x 8 in, 16 out (opcode 5).
inline std::vector<uint8_t> Conv3x3(uint32_t core)
{
    std::vector<uint8_t> r = Record(47, 5, core);
    Put(r, 24, 8, 2);
    Put(r, 26, 8, 2);
    Put(r, 28, 8, 2);
    Put(r, 30, 16, 2);
    Put(r, 32, uint64_t{1} << 16 | uint64_t{1} << 21 | uint64_t{3} << 26 | uint64_t{1} << 31, 4);
    Put(r, 36, 1 | 1u << 4 | 1u << 10, 4);
    return r;
}
// A buffer load (0x83) of slot 0, conv+elementwise mode, from `key`.
inline std::vector<uint8_t> BufferLoad(uint32_t core, uint64_t key)
{
    std::vector<uint8_t> r = Record(56, 0x83, core);
    Put(r, 0, 0x83 | 2u << 8 | core << 20, 4);
    r[5] = static_cast<uint8_t>(core << 2);
    Put(r, 6, 0x400, 6);
    Put(r, 12, key, 6);
    Put(r, 46, 0x100, 4);
    return r;
}

inline zvccrt_layer_desc Desc(uint32_t pipeline, uint32_t wg = 4)
{
    zvccrt_layer_desc d{};
    d.pipeline = pipeline;
    d.wdbuf_partition_data_wg = wg;
    return d;
}

}  // namespace oaksim
