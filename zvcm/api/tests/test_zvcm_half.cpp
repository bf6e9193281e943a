// Half precision: the format's edge values, every 16-bit pattern against its
// exact value, float32 inputs against an independent rounding reference, and
// the vectorised array forms against the single-element forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "zvcm_half.h"

using tarnwick::zvcm::float16ToFloat32;
using tarnwick::zvcm::float16ToFloat32Array;
using tarnwick::zvcm::float32ToFloat16;
using tarnwick::zvcm::float32ToFloat16Array;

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

// The value of a 16-bit pattern: exponent 31 is an ordinary exponent.
double halfValue(uint16_t h)
{
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    const double mag = e != 0 ? std::ldexp(1024 + f, e - 25) : std::ldexp(f, -24);
    return (h & 0x8000) != 0 ? -mag : mag;
}

// Reference for float32 -> half: the nearest half magnitude, half-way cases
// away from zero, everything at or beyond the largest value and every NaN
// saturated to 0x7FFF, the sign kept.
uint16_t nearestHalf(float x)
{
    const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    const double a = std::fabs(static_cast<double>(x));
    if (std::isnan(x) || a >= halfValue(0x7FFF)) return sign | 0x7FFF;
    if (a == 0) return sign;
    // The half values around a: q and q + 1 units of the binade's spacing,
    // whose patterns are consecutive.
    const int e = std::max(std::ilogb(a), -14);
    const double unit = std::ldexp(1.0, e - 10);
    const double q = std::floor(a / unit);
    const int below = q < 1024 ? static_cast<int>(q) : ((e + 15) << 10) | (static_cast<int>(q) - 1024);
    const bool up = (q + 1) * unit - a <= a - q * unit;
    return sign | static_cast<uint16_t>(below + (up ? 1 : 0));
}

TEST(HalfPrecision, HalfEdgeValuesGiveTheFormatsValue)
{
    const struct {
        const char* name;
        uint16_t half;
        uint32_t bits;
    } rows[] = {
        {"one", 0x3C00, 0x3F800000},
        {"minus_two", 0xC000, 0xC0000000},
        {"exponent_31_is_a_number", 0x7C00, bitsOf(65536.0f)},
        {"largest", 0x7FFF, bitsOf(131008.0f)},
        {"largest_negative", 0xFFFF, bitsOf(-131008.0f)},
        {"largest_ieee_finite", 0x7BFF, bitsOf(65504.0f)},
        {"smallest_subnormal", 0x0001, bitsOf(std::ldexp(1.0f, -24))},
        {"largest_subnormal", 0x03FF, bitsOf(std::ldexp(1023.0f, -24))},
        {"negative_subnormal", 0x8200, bitsOf(-std::ldexp(1.0f, -15))},
        {"zero", 0x0000, 0x00000000},
        {"negative_zero", 0x8000, 0x80000000},
    };
    for (const auto& r : rows) EXPECT_EQ(r.bits, bitsOf(float16ToFloat32(r.half))) << r.name;
}

TEST(HalfPrecision, Float32EdgeValuesRoundAndSaturate)
{
    const struct {
        const char* name;
        uint32_t bits;
        uint16_t half;
    } rows[] = {
        {"one", 0x3F800000, 0x3C00},
        {"million", bitsOf(1e6f), 0x7FFF},
        {"minus_million", bitsOf(-1e6f), 0xFFFF},
        {"largest_ieee_finite", bitsOf(65504.0f), 0x7BFF},
        {"65536_is_a_number", bitsOf(65536.0f), 0x7C00},
        {"largest", bitsOf(131008.0f), 0x7FFF},
        {"half_way_above_largest_saturates", bitsOf(131040.0f), 0x7FFF},
        {"infinity", 0x7F800000, 0x7FFF},
        {"minus_infinity", 0xFF800000, 0xFFFF},
        {"quiet_nan", 0x7FC00000, 0x7FFF},
        {"negative_quiet_nan", 0xFFC00000, 0xFFFF},
        // A payload that carries out of the magnitude in the rounding step.
        {"nan_all_ones", 0x7FFFFFFF, 0x7FFF},
        {"negative_nan_all_ones", 0xFFFFFFFF, 0xFFFF},
        {"nan_high_payload", 0x7FFFF000, 0x7FFF},
        {"half_way_rounds_away", bitsOf(1.0f + std::ldexp(1.0f, -11)), 0x3C01},
        {"below_half_way", bitsOf(1.0f + std::ldexp(1.0f, -11)) - 1, 0x3C00},
        {"smallest_subnormal", bitsOf(std::ldexp(1.0f, -24)), 0x0001},
        {"half_of_smallest_rounds_up", bitsOf(std::ldexp(1.0f, -25)), 0x0001},
        {"just_below_half_of_smallest", bitsOf(std::ldexp(1.0f, -25)) - 1, 0x0000},
        {"negative_tiny_keeps_sign", bitsOf(-std::ldexp(1.0f, -30)), 0x8000},
        {"subnormal_rounds_into_normal", bitsOf(std::ldexp(1.0f, -14)) - 1, 0x0400},
        {"negative_zero", 0x80000000, 0x8000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.half, float32ToFloat16(floatOf(r.bits)));
        const float v = floatOf(r.bits);
        const float in[5] = {v, v, v, v, v};
        uint16_t out[5] = {};
        ASSERT_TRUE(float32ToFloat16Array(in, 5, out));  // one vector step and one single element
        for (uint16_t h : out) EXPECT_EQ(r.half, h);
    }
}

TEST(HalfPrecision, EveryHalfPatternGivesItsExactValueAlsoInArrays)
{
    std::vector<uint16_t> in(65536 + 3);
    for (uint32_t i = 0; i < 65536; ++i) in[i] = static_cast<uint16_t>(i);
    std::vector<float> single(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        single[i] = float16ToFloat32(in[i]);
        if (halfValue(in[i]) != static_cast<double>(single[i]) || ((i & 0x8000) != 0) != std::signbit(single[i]))
            FAIL() << std::hex << i << ": " << single[i];
    }
    // Every start offset within a vector and every tail length.
    for (uint32_t shift = 0; shift < 4; ++shift) {
        std::vector<float> out(65536 + 3, -1.0f);
        ASSERT_TRUE(float16ToFloat32Array(in.data() + shift, 65536 - shift, out.data() + shift));
        for (uint32_t i = shift; i < 65536; ++i)
            if (bitsOf(single[i]) != bitsOf(out[i])) FAIL() << std::hex << i << " shift " << shift << ": " << out[i];
    }
}

TEST(HalfPrecision, Float32SweepMatchesTheReferenceAndTheArrayForm)
{
    // Patterns spread over all 2^32 with an odd stride, so that neighbouring
    // lanes of one vector step fall into different exponent classes, plus
    // every pattern of the subnormal and saturation borders sampled densely.
    std::vector<uint32_t> patterns;
    patterns.reserve(4u << 20);
    for (uint64_t u = 0; u < (1ull << 32); u += 0x80B) patterns.push_back(static_cast<uint32_t>(u));
    for (uint32_t e : {100u, 101u, 102u, 103u, 111u, 112u, 113u, 142u, 143u, 144u, 255u})
        for (uint32_t m = 0; m < (1u << 23); m += 127)
            for (uint32_t s : {0u, 0x80000000u}) patterns.push_back(s | e << 23 | m);
    std::vector<float> in(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) in[i] = floatOf(patterns[i]);
    std::vector<uint16_t> out(in.size() + 1, 0xABCD);
    ASSERT_TRUE(float32ToFloat16Array(in.data(), static_cast<uint32_t>(in.size()), out.data()));
    EXPECT_EQ(0xABCD, out.back()) << "wrote past the end";
    size_t checked = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const uint16_t h = float32ToFloat16(in[i]);
        if (h != out[i]) FAIL() << std::hex << patterns[i] << ": " << h << " single, " << out[i] << " array";
        if (i % 4 != 0) continue;
        ++checked;
        if (h != nearestHalf(in[i]))
            FAIL() << std::hex << patterns[i] << ": " << h << ", nearest " << nearestHalf(in[i]);
    }
    EXPECT_GT(checked, 800000u);
}

TEST(HalfPrecision, ArrayFormsConvertExactlyCountElements)
{
    const float values[] = {1.0f, -2.0f, 0.5f, 1e6f, -0.0f, std::ldexp(1.0f, -20), 3.0f, 7.5f, -1e-9f, 100.0f, 9.0f};
    for (uint32_t count = 0; count <= 11; ++count) {
        std::vector<uint16_t> half(12, 0x5555);
        ASSERT_TRUE(float32ToFloat16Array(values, count, half.data()));
        std::vector<float> back(12, -7.0f);
        ASSERT_TRUE(float16ToFloat32Array(half.data(), count, back.data()));
        for (uint32_t i = 0; i < 12; ++i) {
            if (i < count) {
                EXPECT_EQ(float32ToFloat16(values[i]), half[i]) << count << ":" << i;
                EXPECT_EQ(bitsOf(float16ToFloat32(half[i])), bitsOf(back[i])) << count << ":" << i;
            } else {
                EXPECT_EQ(0x5555, half[i]) << count << ":" << i;
                EXPECT_EQ(-7.0f, back[i]) << count << ":" << i;
            }
        }
    }
    EXPECT_TRUE(float32ToFloat16Array(nullptr, 0, nullptr));
    EXPECT_TRUE(float16ToFloat32Array(nullptr, 0, nullptr));
}

}  // namespace
