// Rounding helpers of the allocators. Arithmetic is done in 64 bits so that a
// 32-bit range that ends at 4 GiB does not wrap; 0 means "no rounding".
#ifndef RT_ALIGN_H
#define RT_ALIGN_H

#include <stdint.h>

inline uint64_t rt_round_up(uint64_t value, uint64_t unit)
{
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}
inline uint64_t rt_round_down(uint64_t value, uint64_t unit) { return unit == 0 ? value : value / unit * unit; }
// (base + size) rounded down to the alignment, kept inside the 32-bit
// address space so that every chunk's address and size fit their u32 fields.
inline uint64_t rt_range_end(uint32_t base, uint32_t size, uint32_t alignment)
{
    const uint64_t end = rt_round_down(uint64_t{base} + size, alignment);
    const uint64_t last = rt_round_down(0xFFFFFFFFull, alignment);
    return end < last ? end : last;
}
// True when [start, start + size) lies inside one boundary-aligned block.
inline bool rt_within_boundary(uint64_t start, uint64_t size, uint64_t boundary)
{
    return boundary == 0 || start / boundary == (start + size - 1) / boundary;
}

#endif
