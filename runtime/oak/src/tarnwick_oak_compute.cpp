// Compute instructions: convolutions, fully connected and matrix products,
// pooling, crop, activations, element-wise operations, export settings and
// mode switches, each into the registers of its DLC core (map 1).
#include <cstring>

#include "oak_internal.h"

using namespace oakx;

namespace {

// The fields every 47-byte shape record carries.
struct Shape {
    // H, W, C and K are 16-bit fields at bytes 24, 26, 28 and 30.
    uint32_t H, W, C, K;
    uint32_t left, right, top, bottom;
    uint32_t sv, sh, R, Sk, dv, dh, G;
};
// Each pad is 4 bits (0 to 15), the strides and kernel sizes are 5 bits, and the dilations are 6
// bits. Two fields cross a word boundary. Sk takes bit 31 of the word at byte 32 as its low bit,
// so that bit set plus a low nibble of 1 gives Sk = 3. G joins 6 bits from one word with 10 bits
// from the next, giving a range of 0 to 65535.
Shape shape_of(const uint8_t* r)
{
    const uint32_t w8 = u32(r, 32), w9 = u32(r, 36), w10 = u32(r, 40);
    Shape s;
    s.H = u16(r, 24);
    s.W = u16(r, 26);
    s.C = u16(r, 28);
    s.K = u16(r, 30);
    s.left = bits(w8, 0, 4);
    s.right = bits(w8, 4, 4);
    s.top = bits(w8, 8, 4);
    s.bottom = bits(w8, 12, 4);
    s.sv = bits(w8, 16, 5);
    s.sh = bits(w8, 21, 5);
    s.R = bits(w8, 26, 5);
    s.Sk = bits(w8, 31, 1) | bits(w9, 0, 4) << 1;
    s.dv = bits(w9, 4, 6);
    s.dh = bits(w9, 10, 6);
    s.G = bits(w9, 26, 6) | bits(w10, 0, 10) << 6;
    return s;
}

// Output height and width; false for a stride of 0.
bool output_size(const Shape& s, int32_t* ho, int32_t* wo)
{
    // Uses signed arithmetic: H=224, pads 1 and 1, R=3, dv=1 and sv=2 give (226 − 2 − 1) / 2 + 1 =
    // 112. A kernel larger than the padded input gives a negative numerator, and truncating
    // division then yields a size of 0 or less.
    if (s.sv == 0 || s.sh == 0) {
        return false;
    }
    const int32_t sv = static_cast<int32_t>(s.sv), sh = static_cast<int32_t>(s.sh);
    *ho = (static_cast<int32_t>(s.top + s.H + s.bottom) - static_cast<int32_t>((s.R - 1) * s.dv) - 1) / sv + 1;
    *wo = (static_cast<int32_t>(s.left + s.W + s.right) - static_cast<int32_t>((s.Sk - 1) * s.dh) - 1) / sh + 1;
    return true;
}

// The state built for one record. p is the precision from bits 12 and 13 of word 0. f is the
// number of channels per cube: 8 at precision 1, otherwise 4. mode is the export mode from bits 14
// to 17. keep_mode is true when bits 8 and 9 are non-zero. w is the core's register view, and slot
// is its DLC slot.
struct Ctx {
    layer_node* l;
    const uint8_t* r;
    uint32_t op, c, p, f, mode;
    bool keep_mode;
    Csr w;
    dlc_slot* slot;
};

// Counts 8-wide blocks: 0 gives 0, 1 gives 1, 8 gives 1 and 9 gives 2.
uint32_t ceil8(uint32_t x) { return (x + 7) / 8; }

void export_mode_if_allowed(Ctx& x)
{
    // keep_mode only guards translators that call this helper. Pooling, bias, fc_bias, the export
    // and the switch translators write DATA_EXP_MODE directly.
    if (!x.keep_mode) {
        x.w.set(oak::DATA_EXP_MODE, x.mode);
    }
}
// SEP_EN and the precision in the three places the side paths read it.
void side_precision(Ctx& x)
{
    x.w.set(oak::SEP_EN, 1);
    x.w.set(oak::EP_PRECISION_MODE, x.p);
    x.w.set(oak::EXPORT_DATA_FORMAT, x.p);
    x.w.set(oak::COMPUTE_MODE, x.p);
}
void ep_size(Csr& w, uint32_t h, uint32_t wd, uint32_t depth)
{
    w.set(oak::EP_INPUT_HEIGHT, h);
    w.set(oak::EP_INPUT_WIDTH, wd);
    w.set(oak::EP_INPUT_DEPTH, depth);
}
// Logs under the translator's name; parse_compute_cmd then logs the same code again under its own
// name.
uint32_t refuse(const char* fn) { return log_ret(fn, ISA_ERR_CONTENT); }
uint32_t done(Ctx& x) { return x.w.rc; }

// Indexed by op − 5, which is valid because only ops 5, 6 and 7 are dispatched to conv.
const char* const kConvNames[] = {"op_compute_standard_conv", "op_compute_depthwise_conv", "op_compute_group_conv"};

// Registers written before a refusal below are not reset by this function.
uint32_t conv(Ctx& x)
{
    const char* fn = kConvNames[x.op - 5];
    const Shape s = shape_of(x.r);
    oak_context* ctx = oak_thread_context();
    // Pending means an upsample (op 72) or deconvolution marker (op 29) appeared earlier in this
    // layer on this core. It sets deconvolution mode and halves the input height and width,
    // rounding up: 15 gives 8.
    const bool pending = ctx->upsample_pending[x.c] != 0 || ctx->deconv_pending[x.c] != 0;
    Csr& w = x.w;
    w.set(oak::CONV_MODE_EN, 1);
    w.set(oak::CONVOLUTION_MASK, 0);
    w.set(oak::DWCONV_MODE_EN, x.op == 6);
    w.set(oak::DECONV_MODE_EN, pending);
    w.set(oak::GRP_CONV_MODE_EN, x.op == 7);
    if (x.op == 7) {
        x.slot->info.group_conv = 1;
    }
    w.set(oak::CONV_PRECISION_MODE, x.p);
    x.slot->info.precision = static_cast<uint8_t>(x.p);
    export_mode_if_allowed(x);
    // ROW_FLAG is set only for a standard convolution at precision 1 with exactly 4 input
    // channels.
    if (x.op == 5 && x.p == 1 && s.C == 4) {
        w.set(oak::ROW_FLAG, 1);
    }
    const uint32_t cubes = (s.C + x.f - 1) / x.f;  // C rounded up to f, in units of f
    // Example: C=20 with f=8 gives 3 cubes. With H=30 and W=17 the data count is 4 × 3 × 3 = 36,
    // and K=64 gives 3 × 16 = 48 weight cubes.
    w.set(oak::CONV_INPUT_DATA_CUBE_NUM, uint64_t{ceil8(s.H)} * cubes * ceil8(s.W));
    w.set(oak::CONV_INPUT_WGHT_CUBE_NUM, cubes * (s.K / 4));
    w.set(oak::CONV_INPUT_HEIGHT, pending ? (s.H + 1) / 2 : s.H);
    w.set(oak::CONV_INPUT_WIDTH, pending ? (s.W + 1) / 2 : s.W);
    w.set(oak::CONV_INPUT_DEPTH, s.C);
    // Only the low 3 bits of each pad are programmed, so a pad of 9 becomes 1.
    w.set(oak::CONV_LEFT_PAD, s.left & 7);
    w.set(oak::CONV_RIGHT_PAD, s.right & 7);
    w.set(oak::CONV_TOP_PAD, s.top & 7);
    w.set(oak::CONV_BOT_PAD, s.bottom & 7);
    // A tall, 1-wide kernel must have horizontal stride 1, and a wide, 1-tall kernel must have
    // vertical stride 1. Any other shape needs equal strides. Only sv is programmed, so R=3, Sk=1,
    // sv=2, sh=1 is accepted with a step of 2.
    const bool stride_ok = s.Sk == 1 && s.R != 1 ? s.sh == 1 : s.R == 1 && s.Sk != 1 ? s.sv == 1 : s.sv == s.sh;
    if (!stride_ok) {
        return refuse(fn);
    }
    w.set(oak::STRIDE_STEP, s.sv);
    w.set(oak::KERNEL_SIZE_R, s.R);
    w.set(oak::KERNEL_SIZE_S, s.Sk);
    if (x.op == 7 && s.G == 0) {
        return refuse(fn);
    }
    // Grouped convolution divides both channel counts by G. G=0 was refused above, so there is no
    // division by zero. C=64, K=128 and G=4 give 16 and 32.
    const uint32_t ic = x.op == 7 ? s.C / s.G : s.C;
    x.slot->info.input_channels = ic;
    w.set(oak::CONV_GROUP_IC_NUM, ic);
    w.set(oak::CONV_GROUP_OC_NUM, x.op == 7 ? s.K / s.G : s.K);
    if (x.op == 6) {
        w.set(oak::THROTTLE_VALUE, 32);
        w.set(oak::THROTTLE_EN, 1);
    }
    w.set(oak::THROTTLE_TOP, 0);
    int32_t ho = 0, wo = 0;
    if (!output_size(s, &ho, &wo)) {
        return refuse(fn);
    }
    // Depthwise convolutions skip this rule. Vertical stride 4 gives a delay of 6, and stride 2
    // gives 4. Stride 1 gives 8 only when padding widens the output past the input's 8-blocks:
    // W=16 with wo=18 compares 2 < 3.
    if (x.op != 6) {
        if (s.sv == 4) {
            w.set(oak::EXTRA_DELAY_X, 6);
        } else if (s.sv == 2) {
            w.set(oak::EXTRA_DELAY_X, 4);
        } else if (s.sv == 1 && static_cast<int64_t>(ceil8(s.W)) < (int64_t{wo} + 7) / 8) {
            w.set(oak::EXTRA_DELAY_X, 8);
        }
    }
    w.set(oak::EP_INPUT_HEIGHT, static_cast<uint32_t>(ho));
    w.set(oak::EP_INPUT_WIDTH, static_cast<uint32_t>(wo));
    w.set(oak::EP_INPUT_DEPTH, s.K);
    if (x.op != 6) {
        throttle_conv(x.l, x.r);
        if (uint32_t rc = throttle_read_gap(x.l, x.r)) {
            // A read-gap result of ISA_ERR_CONTENT is logged as a refusal. Any other non-zero
            // result returns the register status instead. Either way, throttle_image_growth is
            // skipped.
            return rc == ISA_ERR_CONTENT ? refuse(fn) : done(x);
        }
        throttle_image_growth(x.l, x.r);
    }
    return done(x);
}

uint32_t fc(Ctx& x)
{
    const uint32_t C = u16(x.r, 28), K = u16(x.r, 30);
    Csr& w = x.w;
    w.set(oak::CONV_MODE_EN, 1);
    w.set(oak::FC_MODE_EN, 1);
    w.set(oak::CONVOLUTION_MASK, 0);
    w.set(oak::DATA_TRANSFORM_MODE, 2);
    w.set(oak::CONV_PRECISION_MODE, x.p);
    x.slot->info.precision = static_cast<uint8_t>(x.p);
    export_mode_if_allowed(x);
    // Cubes are counted in 512-channel units at precision 1 and in 256-channel units otherwise.
    // C=4096 gives 8 and 16 respectively.
    w.set(oak::CONV_INPUT_DATA_CUBE_NUM, C >> (x.p == 1 ? 9 : 8));
    w.set(oak::CONV_INPUT_WGHT_CUBE_NUM, K);
    w.set(oak::CONV_INPUT_HEIGHT, 1);
    w.set(oak::CONV_INPUT_WIDTH, 1);
    w.set(oak::CONV_INPUT_IMAGE_DEPTH, C);
    ep_size(w, 1, 1, K);
    x.slot->info.input_channels = C;
    w.set(oak::CONV_GROUP_IC_NUM, C);
    w.set(oak::CONV_GROUP_OC_NUM, K);
    w.set(oak::KERNEL_SIZE_R, 0);
    w.set(oak::KERNEL_SIZE_S, 0);
    w.set(oak::SEP_TAIL_EN, 0);
    throttle_fc_gemm(x.l, x.r, 26);
    return done(x);
}

uint32_t gemm(Ctx& x)
{
    // M, N and Kd are 16-bit fields at bytes 24, 26 and 28.
    const uint32_t M = u16(x.r, 24), N = u16(x.r, 26), Kd = u16(x.r, 28);
    Csr& w = x.w;
    w.set(oak::CONV_MODE_EN, 1);
    w.set(oak::GEMM_BOOST_EN, 1);
    w.set(oak::GEMM_MODE_EN, 1);
    w.set(oak::CONVOLUTION_MASK, 0);
    w.set(oak::CONV_PRECISION_MODE, x.p);
    x.slot->info.precision = static_cast<uint8_t>(x.p);
    x.slot->info.input_channels = Kd;
    export_mode_if_allowed(x);
    w.set(oak::OPERAND_A, M);
    w.set(oak::OPERAND_B, Kd);
    w.set(oak::OPERAND_C, N);
    w.set(oak::EP_INPUT_WIDTH, Kd / 2);
    w.set(oak::EP_INPUT_HEIGHT, 8);
    w.set(oak::EP_INPUT_DEPTH, M / 4);
    w.set(oak::PEP_OUTPUT_WIDTH, Kd / 2);
    w.set(oak::PEP_OUTPUT_HEIGHT, 8);
    const uint32_t n_unit = x.p == 1 ? 32 : 16;
    // Example: M=100, N=70 and precision 1 give 7 × 3 = 21 cubes. The EP depth M/4 truncates: 100
    // gives 25.
    w.set(oak::CONV_INPUT_DATA_CUBE_NUM, ((M + 15) / 16) * ((N + n_unit - 1) / n_unit));
    w.set(oak::CONV_INPUT_WGHT_CUBE_NUM, 1);
    w.set(oak::CONV_GROUP_IC_NUM, 0);
    w.set(oak::CONV_GROUP_OC_NUM, 0);
    w.set(oak::ROW_SELECT_EN, 0);
    w.set(oak::ROW_FLAG, 0);
    w.set(oak::CONV_INPUT_WIDTH, 0);
    w.set(oak::CONV_INPUT_HEIGHT, 0);
    w.set(oak::CONV_INPUT_IMAGE_DEPTH, 0);
    // Zeroing all convolution geometry keeps earlier settings on this core from carrying into the
    // matrix product.
    for (csr_field f : {oak::KERNEL_SIZE_R, oak::KERNEL_SIZE_S, oak::STRIDE_STEP, oak::CONV_TOP_PAD, oak::CONV_BOT_PAD,
                        oak::CONV_LEFT_PAD, oak::CONV_RIGHT_PAD}) {
        w.set(f, 0);
    }
    w.set(oak::PEP_EN, 0);
    w.set(oak::SEP_TAIL_EN, 0);
    throttle_fc_gemm(x.l, x.r, 27);
    return done(x);
}

uint32_t pooling(Ctx& x)
{
    const char* fn = x.op == 64 ? "op_compute_max_pooling" : "op_compute_dropout";
    const Shape s = shape_of(x.r);
    Csr& w = x.w;
    w.set(oak::PEP_EN, 1);
    w.set(oak::POOL_DATA_MODE, x.op == 64 ? 0 : 1);
    // For max pooling, ZERO_NINF_PAD comes from bit 20 of word 0. Op 27 always receives 0.
    w.set(oak::ZERO_NINF_PAD, x.op == 64 ? bits(u32(x.r, 0), 20, 1) : 0);
    x.slot->info.pooling = 1;
    w.set(oak::EP_INPUT_OVERRIDE_EN, 0);
    int32_t ho = 0, wo = 0;
    if (!output_size(s, &ho, &wo)) {
        return refuse(fn);
    }
    w.set(oak::PEP_OUTPUT_HEIGHT, static_cast<uint32_t>(ho));
    w.set(oak::PEP_OUTPUT_WIDTH, static_cast<uint32_t>(wo));
    w.set(oak::EP_PRECISION_MODE, x.p);
    w.set(oak::DATA_EXP_MODE, x.mode);
    // The input cube count is set only when no convolution on this core set CONV_MODE_EN first. Op
    // 27 uses C·H·W shifted by 9 or 8: C=64, H=W=8 at precision 0 gives 4096 >> 8 = 16.
    if (w.val(oak::CONV_MODE_EN) == 0) {
        if (x.op == 64) {
            w.set(oak::CONV_INPUT_DATA_CUBE_NUM, uint64_t{(s.C + x.f - 1) / x.f} * ceil8(s.H) * ceil8(s.W));
            w.set(oak::EP_INPUT_OVERRIDE_EN, 1);
        } else {
            w.set(oak::CONV_INPUT_DATA_CUBE_NUM, (uint64_t{s.C} * s.H * s.W) >> (x.p == 1 ? 9 : 8));
        }
    }
    ep_size(w, s.H, s.W, s.C);
    w.set(oak::POOL_LEFT_PAD, s.left & 7);
    w.set(oak::POOL_RIGHT_PAD, s.right & 7);
    w.set(oak::POOL_TOP_PAD, s.top & 7);
    w.set(oak::POOL_BOT_PAD, s.bottom & 7);
    // Unequal strides are refused. Only sv is programmed as the kernel stride.
    if (s.sv != s.sh) {
        return refuse(fn);
    }
    w.set(oak::KERNEL_STRIDE, s.sv);
    w.set(oak::KERNEL_H, s.R);
    w.set(oak::KERNEL_W, s.Sk);
    throttle_image_growth(x.l, x.r);
    // With stride 1, EXTRA_DELAY_Y takes the bottom pad. If the preceding convolution used stride
    // 2 or 4, the pad is also added to EXTRA_DELAY_X: stride 2 gives X=4, which becomes 5 with a
    // bottom pad of 1.
    if (s.sv == 1) {
        w.set(oak::EXTRA_DELAY_Y, s.bottom);
        const uint32_t delay = w.val(oak::EXTRA_DELAY_X), stride = w.val(oak::STRIDE_STEP);
        if (stride == 4 || stride == 2) {
            w.set(oak::EXTRA_DELAY_X, delay + s.bottom);
        }
    }
    // Op 27 is accepted only when the 16-bit field at byte 34 and the low four bits of the word at
    // byte 36 hold the tested values. This check runs after every register above has been written.
    if (x.op == 27 && (u16(x.r, 34) != 0x842 || bits(u32(x.r, 36), 0, 4) != 1)) {
        return refuse(fn);
    }
    return done(x);
}

uint32_t crop(Ctx& x)
{
    const uint64_t v = un(x.r, 40, 7);  // words 10 and 11 up to bit 55: the record ends at byte 47
    // Left and top are 4-bit offsets. 16-bit right and bottom amounts sit at bits 14 and 34 of v.
    const uint32_t left = bits(v, 10, 4), top = bits(v, 30, 4);
    Csr& w = x.w;
    w.set(oak::CROP_LEFT, left);
    w.set(oak::CROP_TOP, top);
    w.set(oak::CROP_EN, (left | top) != 0);
    w.set(oak::EP_INPUT_OVERRIDE_EN, 1);
    // The cropped height is H minus top minus bottom: 32 − 2 − 3 = 27. Width is reduced the same
    // way.
    w.set(oak::EP_INPUT_HEIGHT, u16(x.r, 24) - top - bits(v, 34, 16));
    w.set(oak::EP_INPUT_WIDTH, u16(x.r, 26) - left - bits(v, 14, 16));
    if ((bits(u32(x.r, 32), 16, 16) & 0xFC1Fu) == 0x8401u && bits(u32(x.r, 36), 0, 4) == 0) {
        throttle_fc_gemm(x.l, x.r, 12);
    }
    return done(x);
}

uint32_t activation(Ctx& x)
{
    Csr& w = x.w;
    w.set(oak::SEP_EN, 1);
    w.set(oak::EP_PRECISION_MODE, x.p);
    w.set(oak::EXPORT_DATA_FORMAT, x.p);
    w.set(oak::COMPUTE_MODE, x.p);
    export_mode_if_allowed(x);
    w.set(oak::ACTIVE_FUNC_EN, 1);
    ep_size(w, u16(x.r, 24), u16(x.r, 26), u16(x.r, 28));
    // Op 32 is ReLU. Op 33 is PReLU with a fixed 16-bit slope from byte 6. Op 34 is PReLU driven
    // by the lookup table.
    switch (x.op) {
        case 32:
            w.set(oak::RELU_EN, 1);
            break;
        case 33:
            w.set(oak::PRELU_EN, 1);
            w.set(oak::LEAKY_SLOPE_MODE, 0);
            w.set(oak::LEAKY_SLOPE, u16(x.r, 6));
            break;
        case 34:
            w.set(oak::PRELU_EN, 1);
            w.set(oak::LEAKY_SLOPE_MODE, 1);
            w.set(oak::LUT_EN, 1);
            w.set(oak::LUT_POLY_1ST, 1);
            x.slot->info.prelu = 1;
            break;
        default: {  // 35: the parameter block named by a host address at bytes 6-13
            const uint64_t address = un(x.r, 6, 8);
            if (address == 0) {
                return refuse("op_compute_lut_activation");
            }
            uint8_t block[24];
            std::memcpy(block, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof block);
            auto pair = [&](int i) {
                // Joins two little 16-bit halves into one 32-bit value: pair(i) covers bytes 2i to
                // 2i+3, so pair(10) reads bytes 20 to 23, the end of the block.
                return u16(block, 2 * i) | u16(block, 2 * i + 2) << 16;
            };
            // The first-order polynomial flag is set only when the low two bits of pair(10) are
            // zero.
            w.set(oak::LUT_POLY_1ST, (pair(10) & 3u) == 0);
            w.set(oak::LUT_PARAM_0, pair(6));
            w.set(oak::LUT_PARAM_1, pair(8));
            w.set(oak::LUT_PARAM_2, pair(0));
            w.set(oak::LUT_PARAM_3, pair(2));
            w.set(oak::LUT_PARAM_4, pair(4));
            w.set(oak::ACTIVE_FUNC_EN, 1);
            w.set(oak::LUT_EN, 1);
            w.set(oak::LUT_TABLE_SEL, 1);
            x.slot->info.lut_table_sel = bits(u32(x.r, 0), 21, 8);
            x.slot->info.lut_precision = static_cast<uint8_t>(x.p);
            break;
        }
    }
    return done(x);
}

// The 36-byte element-wise records: height, width, depth at bytes 28, 30, 32.
void eltwise_ep(Ctx& x) { ep_size(x.w, u16(x.r, 28), u16(x.r, 30), u16(x.r, 32)); }

uint32_t eltwise(Ctx& x)
{
    const char* fn = x.op == 57 ? "op_compute_add" : x.op == 58 ? "op_compute_multiply" : "op_compute_affine";
    Csr& w = x.w;
    // Export mode 2 reads its operands from bytes 28 and 32 and skips the EP size. Mode 1 uses
    // data transform 2.
    if (x.mode == 2) {
        w.set(oak::SEP_TAIL_EN, 0);
        w.set(oak::DATA_TRANSFORM_MODE, 1);
        w.set(oak::OPERAND_A, u16(x.r, 28));
        w.set(oak::OPERAND_B, u16(x.r, 32));
    } else if (x.mode == 1) {
        w.set(oak::SEP_TAIL_EN, 0);
        w.set(oak::DATA_TRANSFORM_MODE, 2);
    }
    side_precision(x);
    export_mode_if_allowed(x);
    if (x.mode != 2) {
        eltwise_ep(x);
    }
    if (x.op == 57 || x.op == 58) {
        w.set(x.op == 57 ? oak::ELEWISE_ADD_EN : oak::ELEWISE_MUL_EN, 1);
        // The 48-bit selector at byte 6 picks the mode flag. Values 0 and 3 both select the
        // convolution element-wise mode, and any value above 4 is refused.
        const uint64_t e = u48(x.r, 6);
        if (e > 4) {
            return refuse(fn);
        }
        static const csr_field kModes[] = {oak::CONV_ELW_MODE_EN, oak::GEMM_WITH_C_MODE_EN, oak::ELW_ELW_MODE_EN,
                                           oak::CONV_ELW_MODE_EN, oak::SINGLE_ELW_MODE_EN};
        w.set(kModes[e], 1);
        return done(x);
    }
    // For the affine op, q (bits 18 and 19) chooses per-output-channel quantisation (1) or a fixed
    // pair (2). Any other q sets nothing. h (bits 20 to 23) picks stage A, B or C.
    const uint32_t w0 = u32(x.r, 0), q = bits(w0, 18, 2), h = bits(w0, 20, 4);
    static const csr_field kQuant[] = {oak::QUANTA_EN, oak::QUANTB_EN, oak::QUANTC_EN};
    static const csr_field kPerOc[] = {oak::QUANTA_PEROC_EN, oak::QUANTB_PEROC_EN, oak::QUANTC_PEROC_EN};
    if (q == 1 || q == 2) {
        if (h > 2) {
            return refuse(fn);
        }
        w.set(kQuant[h], 1);
        if (q == 1) {
            w.set(kPerOc[h], 1);
        } else {
            // The pair is the 16-bit field at byte 20 in the low half and the field at byte 18 in
            // the high half.
            w.set(oak::affine_pair(h), u16(x.r, 20) | u16(x.r, 18) << 16);
        }
    }
    return done(x);
}

uint32_t fc_bias(Ctx& x)
{
    Csr& w = x.w;
    w.set(oak::DATA_EXP_MODE, x.mode);
    side_precision(x);
    const uint32_t h = bits(u32(x.r, 0), 20, 4);
    if (h > 1) {
        return refuse("op_compute_fc_bias");
    }
    // h=0 selects add and h=1 selects multiply. Higher values were refused above.
    w.set(oak::ELEWISE_ADD_EN, h == 0);
    w.set(oak::ELEWISE_MUL_EN, h == 1);
    eltwise_ep(x);
    w.set(oak::SEP_TAIL_EN, 0);
    return done(x);
}

uint32_t bias(Ctx& x)
{
    Csr& w = x.w;
    w.set(oak::DATA_EXP_MODE, x.mode);
    side_precision(x);
    // Op 61 selects add and op 62 selects multiply.
    w.set(x.op == 61 ? oak::ELEWISE_ADD_EN : oak::ELEWISE_MUL_EN, 1);
    w.set(oak::OPERAND_A, u16(x.r, 28));
    w.set(oak::OPERAND_B, u16(x.r, 32));
    w.set(oak::SEP_TAIL_EN, 0);
    return done(x);
}

uint32_t export_scale(Ctx& x)
{
    const uint32_t v = u32(x.r, 24);
    // The value must be a sign-extended 16-bit number: 0x00001234 and 0xFFFF8000 pass, but
    // 0x00018000 fails. Failures return without a log here.
    if ((v >> 16) != ((v & 0x8000u) != 0 ? 0xFFFFu : 0u)) {
        return ISA_ERR_CONTENT;
    }
    // Scales 1, 2 and 4 select export modes 3, 4 and 5. Any other valid scale leaves DATA_EXP_MODE
    // untouched.
    const uint32_t mode = v == 1 ? 3 : v == 2 ? 4 : v == 4 ? 5 : 0;
    if (mode != 0) {
        x.w.set(oak::DATA_EXP_MODE, mode);
    }
    return done(x);
}

uint32_t export_shape(Ctx& x)
{
    Csr& w = x.w;
    w.set(oak::DATA_EXP_MODE, x.mode);
    // Mode 0 takes height, width and depth from bytes 24, 26 and 28. Mode 1 takes the depth only,
    // and mode 2 takes two operands. Modes 3 and up are refused, after DATA_EXP_MODE has already
    // been written.
    switch (x.mode) {
        case 2:
            w.set(oak::OPERAND_A, u16(x.r, 24));
            w.set(oak::OPERAND_B, u16(x.r, 26));
            w.set(oak::SEP_TAIL_EN, 0);
            break;
        case 1:
            ep_size(w, 1, 1, u16(x.r, 28));
            w.set(oak::SEP_TAIL_EN, 0);
            break;
        case 0:
            ep_size(w, u16(x.r, 24), u16(x.r, 26), u16(x.r, 28));
            break;
        default:
            return ISA_ERR_CONTENT;
    }
    return done(x);
}

uint32_t switches(Ctx& x)
{
    Csr& w = x.w;
    switch (x.op) {
        case 40:
            w.set(oak::DATA_EXP_MODE, x.mode);
            // The field at byte 30 goes to stride 0 and the field at byte 28 to stride 1.
            w.set(oak::EXPORT_STRIDE_0, u16(x.r, 30));
            w.set(oak::EXPORT_STRIDE_1, u16(x.r, 28));
            break;
        case 41:
            w.set(oak::DATA_EXP_MODE, x.mode);
            break;
        case 49:
            w.set(oak::SEP_EN, 1);
            w.set(oak::EP_PRECISION_MODE, bits(u32(x.r, 0), 18, 2));
            break;
        case 50:
            w.set(oak::ROW_FLAG, 1);
            break;
        default:  // 51
            w.set(oak::ROW_SELECT_EN, 1);
            w.set(oak::ROW_SELECT_LOW, u16(x.r, 20));
            w.set(oak::ROW_SELECT_HIGH, u16(x.r, 18));
            break;
    }
    return done(x);
}

// Deconvolution marker (29) and upsample (72).
uint32_t resample(Ctx& x)
{
    // These flags are read by conv later in the same layer on the same core, and cleared by the
    // next oak_layer_begin.
    oak_context* ctx = oak_thread_context();
    if (x.op == 72) {
        x.w.set(oak::UPSAMPLE_MODE, 1);
        ctx->upsample_pending[x.c] = 1;
    } else {
        ctx->deconv_pending[x.c] = 1;
    }
    const uint32_t v = u16(x.r, 26);
    // The check is driven by the 16-bit field at byte 26. v=4 compares 8 < 16 and sets the skip.
    // v=5 compares 16 < 16 and does not.
    if (((2 * v + 7) & ~7u) < ((2 * v + 14) & ~0xEu)) {
        const uint32_t engines = x.l->model != nullptr ? x.l->model->odma_num : 0;
        // The loop is bounded by the model's ODMA count, the layer's count and 32. The first
        // engine error is stored in w.rc, so it becomes this translator's result.
        for (uint32_t i = 0; i < engines && i < x.l->odma_count && i < 32; ++i) {
            if (((x.l->odma_load_mask >> i) & 1u) != 0) {
                Csr e = odma_csr(x.l, i);
                e.set(odma::SKIP_LAST_SECT, 1);
                if (x.w.rc == 0) {
                    x.w.rc = e.rc;
                }
            }
        }
    }
    return done(x);
}

using Translator = uint32_t (*)(Ctx&);
// Maps opcodes to translators. A null entry is refused by parse_compute_cmd, and the non-null
// entries must match the sizes in kOpSizes.
struct Dispatch {
    Translator fn[128];
    constexpr Dispatch() : fn()
    {
        fn[5] = fn[6] = fn[7] = conv;
        fn[12] = fc;
        fn[13] = gemm;
        fn[24] = export_scale;
        fn[25] = export_shape;
        fn[27] = fn[64] = pooling;
        fn[28] = crop;
        fn[29] = fn[72] = resample;
        fn[32] = fn[33] = fn[34] = fn[35] = activation;
        fn[40] = fn[41] = fn[49] = fn[50] = fn[51] = switches;
        fn[57] = fn[58] = fn[59] = eltwise;
        fn[60] = fc_bias;
        fn[61] = fn[62] = bias;
    }
};
constexpr Dispatch kDispatch;

}  // namespace

// record is the zero-padded 48-byte copy made by parse_compute_cmd_array.
uint32_t parse_compute_cmd(layer_node* l, const uint8_t* record)
{
    constexpr const char* fn = "parse_compute_cmd";
    const uint32_t op = record[0];
    if (op >= 128 || kDispatch.fn[op] == nullptr) {
        return log_ret(fn, ISA_ERR_TYPE);
    }
    const uint32_t w0 = u32(record, 0), c = record_core(record);
    // The core indexes the layer's slots and the thread's pending bytes.
    if (!core_ok(l, c) || c >= 8) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    dlc_slot* slot = dlc_slot_of(l, c);
    if (slot == nullptr) {
        return log_ret(fn, RT_ERR_NO_MEMORY);
    }
    const uint32_t p = bits(w0, 12, 2);
    // Bit fields of word 0: precision in bits 12 and 13, export mode in bits 14 to 17, and the
    // mode-keeping flag in bits 8 and 9.
    Ctx x{l, record, op, c, p, p == 1 ? 8u : 4u, bits(w0, 14, 4), bits(w0, 8, 2) != 0, dlc_csr(l, c), slot};
    const uint32_t rc = kDispatch.fn[op](x);
    return rc != RT_SUCCESS ? log_ret(fn, rc) : rc;
}
