/*
 * Formats a float as fixed-point decimal text using only integer arithmetic. FixedText writes the
 * magnitude as a 24-bit mantissa over a power of two and multiplies it by 10^precision in 128
 * bits. It then shifts the power of two away with round-half-to-even and writes the digits and the
 * point. ByPrintf handles every case outside that range.
 */
#include "smi_fixed.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace smi {
namespace {

std::string ByPrintf(float value, int precision)
{
    char text[352];
    const int n = std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(value));
    if (n < 0) return std::string();
    // A result longer than the buffer is cut to what snprintf stored, leaving out its terminator.
    return std::string(text, static_cast<size_t>(n) < sizeof(text) ? static_cast<size_t>(n) : sizeof(text) - 1);
}

}  // namespace

std::string FixedText(float value, int precision)
{
    constexpr int kMaxPrecision = 9;
    if (!std::isfinite(value) || precision < 0 || precision > kMaxPrecision) return ByPrintf(value, precision);
    // |value| = mantissa / 2^shift exactly: a float has at most 24 significant bits.
    int exponent = 0;
    const float fraction = std::frexp(std::fabs(value), &exponent);
    // Example: 0.1f gives a fraction of about 0.8 and exponent -3, so mantissa 13421773 and shift
    // 27; at precision 2 the scaled 1342177300 shifts down to quotient 10, which is printed as
    // 0.10.
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));
    int shift = 24 - exponent;
    if (shift < 0) {
        if (shift < -30) return ByPrintf(value, precision);  // 2^54 and above
        mantissa <<= -shift;
        shift = 0;
    }
    static const uint64_t kPow10[kMaxPrecision + 1] = {1,      10,      100,      1000,      10000,
                                                       100000, 1000000, 10000000, 100000000, 1000000000};
    // Below 2^54 * 10^9 < 2^84: exact in 128 bits.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPow10[precision];
    unsigned __int128 quotient = 0;
    if (shift == 0) {
        quotient = scaled;
    } else if (shift < 120) {
        quotient = scaled >> shift;
        const unsigned __int128 rest = scaled - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // A remainder exactly at half goes to the even quotient, matching how printf rounds.
        if (rest > half || (rest == half && (quotient & 1) != 0)) ++quotient;
    }  // else: below 2^84 / 2^119, far under half a unit of the last place

    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(quotient % 10));
        quotient /= 10;
    } while (quotient != 0);
    while (n <= precision) digits[n++] = '0';  // at least one digit before the point

    std::string out;
    out.reserve(static_cast<size_t>(n) + 2);
    if (std::signbit(value)) out.push_back('-');
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(digits[i]);
        if (i == precision && precision > 0) out.push_back('.');
    }
    return out;
}

}  // namespace smi
