// Half-precision conversions: the single-element forms follow the format's
// bit rules step by step; the array forms compute the same results four
// lanes at a time with the compiler's vector types (SSE2 on x86-64, NEON on
// Arm), using no per-lane variable shift: the one data-dependent shift of the
// subnormal encoding is done as an exact multiplication by a power of two.
#include "zvcm_half.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace zvcm {
namespace {

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));
typedef uint16_t V4h __attribute__((vector_size(8)));

// Four results of float16ToFloat32, as float bit patterns.
inline V4u halfToFloatBits(V4u h)
{
    const V4u sign = (h & 0x8000u) << 16;
    // Exponent e != 0: exponent e + 112, fraction moved up by 13 bits.
    const V4u normal = ((h & 0x7FFFu) << 13) + (112u << 23);
    // Exponent 0: the fraction counts units of 2^-24 (exact in float).
    const V4f sub = __builtin_convertvector((V4i)(h & 0x3FFu), V4f) * 0x1p-24f;
    const V4u isSub = (V4u)((V4i)(h & 0x7C00u) == 0);
    return sign | ((V4u)sub & isSub) | (normal & ~isSub);
}

inline bool anyLane(V4i mask)
{
#if defined(__SSE2__)
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// a < b ? a : b per lane, so a NaN in `a` gives `b`.
inline V4f lesser(V4f a, V4f b)
{
#if defined(__SSE2__)
    return reinterpret_cast<V4f>(_mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
    return a < b ? a : b;
#endif
}

// Four results of float32ToFloat16, sign-extended to 32 bits (so that a
// saturating pack keeps them). `b` is magnitude + 0x1000, as in
// float32ToFloat16, after clamping the magnitude to the largest pattern that
// does not saturate: every larger one then encodes as 0x7FFF by the normal
// rule. The clamp compares as floats, where a NaN compares false and takes
// the bound.
inline V4i floatToHalfLanes(V4i x)
{
    const V4i sign = (x >> 16) & static_cast<int32_t>(0xFFFF8000u);
    const V4f mag = (V4f)(x & 0x7FFFFFFF);
    const V4f bound = (V4f)(V4i{} + 0x47FFEFFF);
    const V4i b = (V4i)lesser(mag, bound) + 0x1000;  // exponent field at most 143
    // Exponent field above 112: ((e - 112) << 10) | fraction is the shifted
    // pattern less the exponent bias difference.
    const V4i big = b > (113 << 23) - 1;
    V4i r = sign | (((b >> 13) - (112 << 10)) & big);
    const V4i small = (b > (102 << 23) - 1) ^ big;  // big lanes are in both
    if (anyLane(small)) {
        // Subnormal: ((n >> (125 - e)) + 1) >> 1, the shift done as the
        // exact product n * 2^(e - 125) (n < 2^24) truncated towards zero.
        // The mask keeps the scale small in the lanes that do not use it.
        const V4i e = b >> 23;
        const V4i n = (b & 0x7FFFFF) + 0x7FF000;
        const V4i scaleBits = ((e + 2) & 0x7F) << 23;
        const V4f shifted = __builtin_convertvector(n, V4f) * (V4f)scaleBits;
        r |= ((__builtin_convertvector(shifted, V4i) + 1) >> 1) & small;
    }
    return r;
}

}  // namespace

float float16ToFloat32(uint16_t value)
{
    const uint32_t sign = static_cast<uint32_t>(value & 0x8000u) << 16;
    const uint32_t e = (value >> 10) & 0x1Fu;
    const uint32_t f = value & 0x3FFu;
    if (e != 0) return floatOf(sign | ((e + 112u) << 23) | (f << 13));
    if (f == 0) return floatOf(sign);
    // Subnormal: normalise through the float form of the shifted fraction.
    const uint32_t m = f << 13;
    const uint32_t v = bitsOf(static_cast<float>(m)) >> 23;
    return floatOf(sign | ((v - 37u) << 23) | ((m << (150u - v)) & 0x7FE000u));
}

uint16_t float32ToFloat16(float value)
{
    const uint32_t x = bitsOf(value);
    const uint32_t sign = (x >> 16) & 0x8000u;
    // The rounding increment goes to the magnitude alone, so that a NaN
    // whose payload carries out of bit 30 neither flips the sign nor turns
    // into a zero: it saturates like every other NaN.
    const uint32_t b = (x & 0x7FFFFFFFu) + 0x1000u;
    const uint32_t e = b >> 23;  // 0 .. 256
    uint32_t r = sign;
    if (e > 112)
        r |= (((e - 112u) & 31u) << 10) | ((b >> 13) & 0x3FFu);
    else if (e >= 102)
        r |= ((((b & 0x7FFFFFu) + 0x7FF000u) >> (125u - e)) + 1u) >> 1;
    if (e > 143) r |= 0x7FFFu;
    return static_cast<uint16_t>(r);
}

bool float16ToFloat32Array(const uint16_t* in, uint32_t count, float* out)
{
    uint32_t i = 0;
    for (; count - i >= 4; i += 4) {
        V4h h;
        std::memcpy(&h, in + i, sizeof(h));
        const V4u r = halfToFloatBits(__builtin_convertvector(h, V4u));
        std::memcpy(out + i, &r, sizeof(r));
    }
    for (; i < count; ++i) out[i] = float16ToFloat32(in[i]);
    return true;
}

bool float32ToFloat16Array(const float* in, uint32_t count, uint16_t* out)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    // Two steps of four per pass, packed together.
    for (; count - i >= 8; i += 8) {
        V4i x0, x1;
        std::memcpy(&x0, in + i, sizeof(x0));
        std::memcpy(&x1, in + i + 4, sizeof(x1));
        const __m128i r = _mm_packs_epi32(reinterpret_cast<__m128i>(floatToHalfLanes(x0)),
                                          reinterpret_cast<__m128i>(floatToHalfLanes(x1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
    }
#endif
    for (; count - i >= 4; i += 4) {
        V4i x;
        std::memcpy(&x, in + i, sizeof(x));
        const V4h r = __builtin_convertvector(floatToHalfLanes(x), V4h);
        std::memcpy(out + i, &r, sizeof(r));
    }
    for (; i < count; ++i) out[i] = float32ToFloat16(in[i]);
    return true;
}

}  // namespace zvcm
}  // namespace tarnwick
