// Weight-buffer read throttling: a case from the kernel and stride, per-case
// constants, and the throttle, read-gap and extra-delay registers of the
// core (0x810, 0x10E4, 0x10F0).
#include <cmath>

#include "oak_internal.h"

using namespace oakx;

// Ten rows of 28 per-case constants, indexed by the case id k. Rows 0-4 serve the 16-bit layout
// and rows 5-9 the 8-bit one, which row() reaches by adding 5.
const uint8_t kThrottleCases[10][28] = {
    {1, 1, 0, 1, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 2, 3, 1, 3, 1, 0, 3, 2, 0, 3, 0, 0, 0},
    {12, 24, 16, 4, 8, 4, 4, 4, 4, 4, 4, 64, 68, 64, 12, 12, 12, 16, 12, 28, 12, 8, 16, 32, 8, 8, 8, 64},
    {4, 2, 2, 16, 8, 16, 16, 32, 16, 16, 16, 2, 2, 2, 4, 4, 4, 4, 4, 2, 4, 4, 4, 2, 4, 4, 1, 2},
    {28, 26, 26, 28, 28, 28, 28, 28, 28, 28, 28, 16, 16, 16, 24, 24, 24, 24, 26, 26, 26, 26, 26, 26, 26, 26, 19, 21},
    {10, 10, 5, 12, 12, 6, 3, 14, 14, 7, 4, 32, 32, 32, 8, 8, 12, 14, 8, 8, 8, 8, 15, 15, 8, 4, 1, 8},
    {1, 1, 0, 1, 1, 1, 0, 0, 9, 0, 1, 0, 1, 0, 0, 2, 3, 1, 3, 1, 0, 3, 2, 0, 3, 0, 0, 0},
    {24, 48, 32, 8, 16, 8, 8, 8, 8, 8, 8, 128, 136, 128, 24, 24, 24, 32, 24, 56, 24, 16, 32, 64, 16, 16, 16, 128},
    {4, 2, 2, 16, 8, 8, 8, 32, 16, 16, 8, 2, 2, 2, 4, 4, 4, 4, 4, 2, 4, 4, 4, 2, 4, 4, 1, 2},
    {18, 16, 16, 18, 18, 16, 16, 20, 20, 18, 16, 10, 10, 10, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 12, 13},
    {10, 10, 5, 12, 12, 6, 3, 14, 14, 7, 4, 32, 32, 32, 8, 8, 12, 14, 8, 8, 8, 8, 15, 15, 8, 4, 1, 8},
};

namespace {

enum { ROW_A, ROW_B, ROW_S, ROW_P, ROW_Q };
// Row r of the layout: the 16-bit rows, or the 8-bit ones for precision 1.
uint32_t row(uint32_t r, bool byte_layout, uint32_t k) { return kThrottleCases[r + (byte_layout ? 5 : 0)][k]; }

struct In {
    uint32_t c, p, R, Sk, sv;
    bool bytes;  // the 8-bit layout
};
// Sk joins bit 31 of the word at byte 32, as bit 0, with the low 4 bits of the word at byte 36, as
// bits 1-4. For example, 1 and 2 give 5.
In in_of(const uint8_t* r)
{
    const uint32_t w8 = u32(r, 32);
    In x;
    x.c = record_core(r);
    x.p = bits(u32(r, 0), 12, 2);
    x.R = bits(w8, 26, 5);
    x.Sk = bits(w8, 31, 1) | bits(u32(r, 36), 0, 4) << 1;
    x.sv = bits(w8, 16, 5);
    x.bytes = x.p == 1;
    return x;
}

// A double as an unsigned 32-bit value: negative and NaN give 0, values past
// the range saturate.
uint32_t to_u32(double v)
{
    // The negated comparison also sends NaN to 0.
    if (!(v > 0)) {
        return 0;
    }
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
// Truncation towards zero, at least 0.
uint32_t trunc0(double v) { return to_u32(std::trunc(v)); }

// floor(a / b) and the non-negative remainder, b > 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The remainder is always in [0, b). For example, floor_div(-7, 3) is -3 and mod_pos(-7, 3) is 2.
int64_t mod_pos(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// The fp16 clock-ratio term: t = min(ceil(base * (q - 1)), Tm), added to
// both fields of 0x10F0.
uint32_t ratio_term(Csr& w, const soc_info* soc, double base)
{
    // A die without a capacity base has no ratio to add.
    const float q = soc->capacity_base != 0
                        ? static_cast<float>(soc->capacity_ratio) / static_cast<float>(soc->capacity_base)
                        : 1.0f;
    // q is computed in float. A q of 1 or less makes the product non-positive, so t is 0. For
    // example, q 1.5 and base 10 give 5, capped at throttle_max_bound.
    const uint32_t u = to_u32(std::ceil(base * static_cast<double>(q - 1.0f)));
    const uint32_t t = u < soc->throttle_max_bound ? u : soc->throttle_max_bound;
    // The fields are read and increased, so repeated calls on one Csr accumulate. The caller adds
    // the returned t to the throttle value.
    const uint32_t x = w.val(oak::EXTRA_DELAY_X), y = w.val(oak::EXTRA_DELAY_Y);
    w.set(oak::EXTRA_DELAY_X, x + t);
    w.set(oak::EXTRA_DELAY_Y, y + t);
    return t;
}

void set_throttle(Csr& w, uint32_t h)
{
    w.set(oak::THROTTLE_VALUE, h);
    // The throttle is enabled only when its value is non-zero.
    w.set(oak::THROTTLE_EN, h != 0);
}

// 16-bit arithmetic as the read controller counts; m != 0.
uint32_t read_gap_cycles(uint32_t k, uint32_t a, uint32_t P, uint32_t m, uint32_t Sv, uint32_t Qv)
{
    const uint32_t r = P % m, t = P / m;
    // The sum wraps to 16 bits and is read as signed. For example, P 10 and m 4 give r 2 and t 2.
    // With Sv 4, a 16 and Qv 4, u is 25, so D is 1 and v is 6. The sum is 36 and the result is 36
    // + min(1, 4) = 37.
    const int64_t u = static_cast<int16_t>(static_cast<uint16_t>(Sv + a + Qv + r - m + 3));
    const int64_t D = mod_pos(u, m), v = floor_div(u, m);
    const int64_t sum = int64_t{t + 1} * Qv + v * Qv;
    const uint32_t E = sum < 0 ? 0u : static_cast<uint32_t>(sum) & 0xFFFFu;
    const int64_t extra = k >= 11 && k <= 13 ? D : (D < Qv ? D : Qv);
    return static_cast<uint32_t>(E + extra) & 0xFFFFu;
}

}  // namespace

// Maps the kernel R x Sk, the stride sv and a pending deconv on core c to case k. Unmatched shapes
// and strides give 0. For the base cases, deconv gives base+1 and sv 1, 2 and 4 give base, base+2
// and base+3. For example, R = Sk = 5 with sv 2 gives 5. The case is stored in the core's DLC slot
// when that slot exists.
uint32_t conv_case_id(layer_node* l, const uint8_t* record)
{
    const In x = in_of(record);
    const bool deconv = x.c < 8 && oak_thread_context()->deconv_pending[x.c] != 0;
    uint32_t k = 0, base = 0;
    if (x.R == 3 && x.Sk == 3) {
        k = deconv ? 1 : x.sv == 2 ? 2 : 0;
    } else if (x.R == 5 && x.Sk == 5) {
        base = 3;
    } else if (x.R == 7 && x.Sk == 7) {
        base = 7;
    } else if (x.R == 1 && x.Sk == 1) {
        k = deconv ? 13 : x.sv == 1 ? 11 : 0;
    } else if (x.sv == 1 && x.R == 1 && (x.Sk == 5 || x.Sk == 7)) {
        k = x.Sk == 5 ? 14 : 15;
    } else if (x.sv == 1 && x.Sk == 1 && (x.R == 5 || x.R == 7)) {
        k = x.R == 5 ? 16 : 17;
    } else if (x.R == 1 && x.Sk == 8) {
        base = 18;
    } else if (x.R == 8 && x.Sk == 1) {
        base = 22;
    }
    if (base != 0) {
        k = deconv ? base + 1 : x.sv == 1 ? base : x.sv == 2 ? base + 2 : x.sv == 4 ? base + 3 : 0;
    }
    if (auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, x.c))) {
        s->info.throttle_case = k;
    }
    return k;
}

uint32_t throttle_conv(layer_node* l, const uint8_t* record)
{
    const soc_info* soc = soc_of(l->model);
    if (soc == nullptr) {
        return 500082;
    }
    const In x = in_of(record);
    const uint32_t k = conv_case_id(l, record);
    Csr w = dlc_csr(l, x.c);
    const uint32_t n = w.val(oak::CONV_GROUP_IC_NUM);
    uint32_t h = 0;
    if (!x.bytes) {
        // B - n wraps to a signed 16-bit value, so n above B lowers the throttle. For example, A
        // 1, B 12, S 4 and n 20 give 1 - 8 = -7, which trunc0 turns into 0.
        const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(row(ROW_B, false, k) - n));
        const double o = row(ROW_A, false, k) + diff * 0.25 * row(ROW_S, false, k);
        h = trunc0(o);
        if (l->model->fp16_throttle != 0) {
            h += ratio_term(w, soc, h + n * 0.25 * row(ROW_S, false, k));
        }
    } else {
        // The byte layout uses steps of 1/8 and adds no clock-ratio term.
        const double o = row(ROW_A, true, k) + (int64_t{row(ROW_B, true, k)} - n) * 0.125 * row(ROW_S, true, k);
        h = trunc0(o);
    }
    set_throttle(w, h);
    return w.rc;
}

uint32_t throttle_read_gap(layer_node* l, const uint8_t* record)
{
    const In x = in_of(record);
    const uint32_t k = conv_case_id(l, record);
    Csr w = dlc_csr(l, x.c);
    const uint32_t n = w.val(oak::CONV_GROUP_IC_NUM);
    const bool b = x.bytes;
    const double scale = b ? 0.125 : 0.25;
    const uint32_t A = row(ROW_A, b, k), B = row(ROW_B, b, k), S = row(ROW_S, b, k);
    // When n exceeds B, the gap scales with n. Otherwise it uses the case's fixed A + B*scale*S.
    const double m = B < n ? n * scale * S : A + B * scale * S;
    const uint32_t g = trunc0(m) & 0xFFFFu;
    if (g == 0) {
        return ISA_ERR_CONTENT;  // a read gap of 0 cannot divide the cycle count
    }
    const uint32_t P = row(ROW_P, b, k), Qv = row(ROW_Q, b, k);
    const uint32_t v = read_gap_cycles(k, b ? 17 : 16, P, g, S, Qv);
    // Cases above 25 and case 12 return after case selection, without writing either gap register.
    if (k > 25 || k == 12) {
        return w.rc;
    }
    if (k == 11 || k == 13) {
        w.set(oak::READ_GAP_LOW, read_gap_cycles(k, b ? 13 : 12, P, g, S, Qv));
    }
    uint32_t d = 0;
    switch (k) {
        case 2:
            d = 5;
            break;
        case 5:
            d = 6;
            break;
        case 6:
            d = 3;
            break;
        case 9:
            d = 7;
            break;
        case 10:
        case 25:
            d = 4;
            break;
        case 24:
            d = 8;
            break;
        default:
            break;
    }
    // Cases with a divisor d scale v by 8/d and add v mod d. For example, v 12 and d 5 give 2 +
    // 19.2, which truncates to 21.
    w.set(oak::READ_GAP_HIGH, d != 0 ? trunc0((v % d) + v * 8.0 / d) : v);
    return w.rc;
}

uint32_t throttle_image_growth(layer_node* l, const uint8_t* record)
{
    const In x = in_of(record);
    Csr w = dlc_csr(l, x.c);
    const uint32_t hi = w.val(oak::CONV_INPUT_HEIGHT), he = w.val(oak::EP_INPUT_HEIGHT);
    const uint32_t hp = w.val(oak::PEP_OUTPUT_HEIGHT);
    uint32_t T = w.val(oak::THROTTLE_VALUE);
    // e and f are the heights in units of 8 rows, rounded up.
    const uint32_t e = (hi + 7) / 8, f = (he + 7) / 8;
    const bool grows = f < (hp + 7) / 8;
    if (e < f || grows) {
        // Adds 8 when the conv input needs fewer units than the ep input, or when the ep input
        // needs fewer than the pep output. It adds 16 when both hold and R is 8.
        T += e < f && grows && x.R == 8 ? 16 : 8;
    }
    w.update(oak::THROTTLE_VALUE, T);
    return RT_SUCCESS;
}

// Case 27 uses N, case 12 uses C, and any other k uses C, giving each its own throttle and
// read-gap formula. The case is stored in the core's DLC slot when that slot exists.
uint32_t throttle_fc_gemm(layer_node* l, const uint8_t* record, uint32_t k)
{
    const soc_info* soc = soc_of(l->model);
    if (soc == nullptr) {
        return 500082;
    }
    const In x = in_of(record);
    const uint32_t N = u16(record, 26), C = u16(record, 28);
    const bool flag = l->model->fp16_throttle != 0;
    Csr w = dlc_csr(l, x.c);
    uint32_t h = 0;
    if (k == 27) {
        if (!x.bytes) {
            // The integer division happens before trunc0, and N above 64 gives a negative value
            // that becomes 0. For example, N 40 gives 3.
            h = trunc0(static_cast<int16_t>(static_cast<uint16_t>(64 - N)) / 8);
            h += flag ? ratio_term(w, soc, N / 8 + h) : 0;
        } else {
            h = trunc0((128 - static_cast<int32_t>(N)) / 16);
        }
    } else if (k == 12) {
        if (!x.bytes) {
            h = trunc0((68 - static_cast<int32_t>(C)) / 2 + 1);
            h += flag ? ratio_term(w, soc, C / 2 + h) : 0;
        } else {
            h = trunc0((136 - static_cast<int32_t>(C)) / 4 + 1);
        }
    } else {
        h = x.bytes ? trunc0((16 - static_cast<double>(C)) * 0.125) : trunc0((8 - static_cast<double>(C)) * 0.25);
    }
    set_throttle(w, h);
    // Read gap: s = (base mod u) - u + offset as a signed 16-bit value.
    struct Gap {
        uint32_t u, base, offset;
    };
    Gap g{};
    if (k == 27) {
        g = x.bytes ? Gap{N < 129 ? 8 : N / 16, 13, 26} : Gap{N < 65 ? 8 : N / 8, 21, 25};
    } else if (k == 12) {
        g = x.bytes ? Gap{C < 137 ? 35 : C / 4, 10, 54} : Gap{C < 69 ? 35 : C / 2, 16, 53};
    } else {
        g = x.bytes ? Gap{C < 17 ? 2 : trunc0(C * 0.125), 12, 18} : Gap{C < 9 ? 2 : trunc0(C * 0.25), 19, 17};
    }
    const int64_t u = g.u;
    // For example, case 27 in the 16-bit layout with N 40 has u 8, base 21 and offset 25. That
    // gives s = 5 - 8 + 25 = 22, whole 3, floor 2 and a remainder of 6. READ_GAP_LOW is then 24 +
    // 16 + 6 = 46.
    const int64_t s = static_cast<int16_t>(static_cast<uint16_t>(g.base % g.u - g.u + g.offset));
    const int64_t whole = g.base / g.u + 1;
    if (k == 27) {
        const int64_t e = mod_pos(s, u) < 8 ? mod_pos(s, u) : 8;
        w.set(oak::READ_GAP_LOW, whole * 8 + floor_div(s, u) * 8 + e);
    } else if (k == 12) {
        w.set(oak::READ_GAP_HIGH, (whole * 32 + floor_div(s, u) * 32 + mod_pos(s, u)) & 0xFFFF);
    } else {
        // A non-zero remainder adds one more gap unit.
        w.set(oak::READ_GAP_LOW, whole + floor_div(s, u) + (mod_pos(s, u) != 0 ? 1 : 0));
    }
    if (auto* slot = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, x.c))) {
        slot->info.throttle_case = k;
    }
    return w.rc;
}
