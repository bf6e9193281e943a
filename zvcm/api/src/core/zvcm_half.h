// Half precision: the card's 16-bit float format and its conversions.
//
// The format is binary16 (1 sign bit, 5 exponent bits with bias 15, 10
// fraction bits) without infinities and NaNs: exponent 31 holds ordinary
// numbers, so the largest magnitude is 131008 (0x7FFF). Converting to half
// rounds half-way cases away from zero and saturates everything of magnitude
// 131072 or more, infinities and NaNs included, to +-0x7FFF.
//
// The array forms convert four elements per step with vector instructions
// and give exactly the results of the single-element forms.
#ifndef ZVCM_HALF_H
#define ZVCM_HALF_H

#include <cstdint>

namespace tarnwick {
namespace zvcm {

float float16ToFloat32(uint16_t value);
uint16_t float32ToFloat16(float value);

// `count` elements from `in` to `out`; a count of 0 does nothing. Always true.
bool float16ToFloat32Array(const uint16_t* in, uint32_t count, float* out);
bool float32ToFloat16Array(const float* in, uint32_t count, uint16_t* out);

}  // namespace zvcm
}  // namespace tarnwick

#endif
