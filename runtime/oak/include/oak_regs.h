// Register offsets and fields that instruction translation writes: the DLC
// core ("OAK") set and the ODMA engine set. A field is [hi:lo] of the 32-bit
// register at `addr` (an offset from the engine's register base). Registers
// without a name of the hardware's carry names of ours (marked "ours").
#ifndef OAK_REGS_H
#define OAK_REGS_H

#include <stdint.h>

// One bit field [hi:lo] of a 32-bit register. `addr` is a byte offset from the engine's register
// base, and hi >= lo within 0-31.
typedef struct csr_field {
    uint32_t addr;
    uint8_t hi;
    uint8_t lo;
} csr_field;

// Builds the field's in-place mask from its width hi-lo+1. A full 32-bit field is special-cased
// because 1u << 32 is undefined. Example: ROUNDING_MODE [19:17] gives ((1 << 3) - 1) << 17 =
// 0x000E0000.
constexpr uint32_t csr_field_mask(csr_field f)
{
    return f.hi - f.lo >= 31 ? 0xFFFFFFFFu : ((1u << (f.hi - f.lo + 1)) - 1u) << f.lo;
}

// X(name, register offset, hi, lo)
#define OAK_FIELDS(X)                                   \
    X(LAYER_MODE_CONFIG, 0x000, 31, 0)                  \
    X(CONV_PRECISION_MODE, 0x000, 1, 0)                 \
    X(EP_PRECISION_MODE, 0x000, 3, 2)                   \
    X(FC_MODE_EN, 0x000, 4, 4)                          \
    X(GEMM_MODE_EN, 0x000, 5, 5)                        \
    X(DECONV_MODE_EN, 0x000, 6, 6)                      \
    X(DWCONV_MODE_EN, 0x000, 7, 7)                      \
    X(GRP_CONV_MODE_EN, 0x000, 8, 8)                    \
    X(CONV_ELW_MODE_EN, 0x000, 9, 9)                    \
    X(SINGLE_ELW_MODE_EN, 0x000, 10, 10)                \
    X(ELW_ELW_MODE_EN, 0x000, 11, 11)                   \
    X(GEMM_WITH_C_MODE_EN, 0x000, 12, 12)               \
    X(CONV_MODE_EN, 0x000, 13, 13)                      \
    X(SEP_EN, 0x000, 14, 14)                            \
    X(PEP_EN, 0x000, 15, 15)                            \
    X(CTRANS_EN, 0x000, 16, 16)                         \
    X(ROUNDING_MODE, 0x000, 19, 17)                     \
    X(UPSAMPLE_MODE, 0x000, 21, 20)                     \
    X(GEMM_BOOST_EN, 0x000, 22, 22)                     \
    X(DIRECT_SRC_MODE_EN, 0x000, 23, 23) /* ours */     \
    X(OPERAND_A, 0x004, 31, 0)           /* ours */     \
    X(OPERAND_B, 0x008, 31, 0)           /* ours */     \
    X(OPERAND_C, 0x00C, 31, 0)           /* ours */     \
    X(KERNEL_SIZE_R, 0x010, 3, 0)                       \
    X(KERNEL_SIZE_S, 0x010, 7, 4)                       \
    X(STRIDE_STEP, 0x010, 10, 8)                        \
    X(CONV_TOP_PAD, 0x010, 13, 11)                      \
    X(CONV_BOT_PAD, 0x010, 16, 14)                      \
    X(CONV_LEFT_PAD, 0x010, 19, 17)                     \
    X(CONV_RIGHT_PAD, 0x010, 22, 20)                    \
    X(POOL_DATA_MODE, 0x014, 1, 0)                      \
    X(POOL_TOP_PAD, 0x014, 4, 2)                        \
    X(POOL_BOT_PAD, 0x014, 7, 5)                        \
    X(POOL_LEFT_PAD, 0x014, 10, 8)                      \
    X(POOL_RIGHT_PAD, 0x014, 13, 11)                    \
    X(ZERO_NINF_PAD, 0x014, 14, 14)                     \
    X(KERNEL_W, 0x014, 17, 15)                          \
    X(KERNEL_H, 0x014, 20, 18)                          \
    X(KERNEL_STRIDE, 0x014, 23, 21)                     \
    X(CONV_INPUT_WIDTH, 0x018, 15, 0)                   \
    X(CONV_INPUT_HEIGHT, 0x018, 31, 16)                 \
    X(CONV_INPUT_DEPTH, 0x01C, 19, 0)                   \
    X(CONV_INPUT_IMAGE_DEPTH, 0x01C, 31, 0)             \
    X(EP_INPUT_WIDTH, 0x020, 15, 0)                     \
    X(EP_INPUT_HEIGHT, 0x020, 30, 16)                   \
    X(EP_INPUT_OVERRIDE_EN, 0x020, 31, 31)              \
    X(EP_INPUT_DEPTH, 0x024, 15, 0)                     \
    X(PEP_OUTPUT_WIDTH, 0x028, 15, 0)                   \
    X(PEP_OUTPUT_HEIGHT, 0x028, 31, 16)                 \
    X(PING_ONLY_MODE, 0x034, 0, 0)                      \
    X(SLV1_ONLY_MODE, 0x034, 1, 1)                      \
    X(SLV0_ONLY_MODE, 0x034, 2, 2)                      \
    X(NXT_LAYER_FROM_PING, 0x034, 3, 3)                 \
    X(CUR_LAYER_FROM_PING, 0x034, 4, 4)                 \
    X(WDBUF_INUSE_WGHT_START_ADDR, 0x038, 31, 0)        \
    X(WDBUF_INUSE_WGHT_END_ADDR, 0x03C, 31, 0)          \
    X(DISABLE_WDDMA, 0x230, 0, 0)                       \
    X(SCTRL_LAYER_MASKS, 0x234, 3, 0)                   \
    X(CONVOLUTION_MASK, 0x234, 0, 0)                    \
    X(SCALE_FACTOR_MASK, 0x234, 1, 1)                   \
    X(SCALE_LUT_MASK, 0x234, 2, 2)                      \
    X(WDDMA_SOFT_SET_SRC_ADDR_H4, 0x400, 3, 0)          \
    X(WDDMA_SOFT_SET_SRC_ADDR_L32, 0x404, 31, 0)        \
    X(WDDMA_SOFT_SET_DST_ADDR_H4, 0x408, 3, 0)          \
    X(WDDMA_SOFT_SET_DST_ADDR_L32, 0x40C, 31, 0)        \
    X(WDDMA_SOFT_SET_NUM, 0x410, 31, 0)                 \
    X(WDDMA_SOFT_SET_OBJ, 0x414, 1, 0)                  \
    X(WDDMA_MST_BURST_LEN, 0x430, 7, 0)                 \
    X(WDDMA_MST_OUTSTANDING, 0x430, 10, 8)              \
    X(TIEQ_POP_EN, 0x450, 0, 0)     /* ours */          \
    X(TIEQ_POP_FLAG, 0x450, 2, 2)   /* ours */          \
    X(TIEQ_POP_WEIGHT, 0x450, 3, 3) /* ours */          \
    X(TIEQ_POP_BASE, 0x454, 31, 0)  /* ours */          \
    X(TIEQ_POP_ADDR, 0x458, 31, 0)  /* ours */          \
    X(TIEQ_POP_COUNT, 0x45C, 15, 0) /* ours */          \
    X(TIEQ_POP_BLOCK, 0x460, 25, 0) /* ours */          \
    X(TIEQ_POP_LAST, 0x464, 25, 0)  /* ours */          \
    X(CONV_INPUT_DATA_CUBE_NUM, 0x800, 31, 0)           \
    X(CONV_INPUT_WGHT_CUBE_NUM, 0x804, 31, 0)           \
    X(CONV_GROUP_IC_NUM, 0x808, 19, 0)                  \
    X(CONV_GROUP_OC_NUM, 0x80C, 15, 0)                  \
    X(THROTTLE_VALUE, 0x810, 11, 0)                     \
    X(THROTTLE_EN, 0x810, 12, 12)                       \
    X(THROTTLE_TOP, 0x810, 31, 26)                      \
    X(ROW_SELECT_EN, 0x814, 0, 0)     /* ours */        \
    X(ROW_FLAG, 0x814, 1, 1)          /* ours */        \
    X(ROW_SELECT_LOW, 0x818, 15, 0)   /* ours */        \
    X(ROW_SELECT_HIGH, 0x818, 31, 16) /* ours */        \
    X(CTRANS_SRC0_LOOP, 0x1060, 15, 0)                  \
    X(CTRANS_SRC0_SLOT_MASK, 0x1060, 31, 16)            \
    X(CTRANS_SRC1_LOOP, 0x10C4, 15, 0)       /* ours */ \
    X(CTRANS_SRC1_SLOT_MASK, 0x10C4, 31, 16) /* ours */ \
    X(QUANT_PARAM_ADDR, 0x10C8, 31, 0)       /* ours */ \
    X(QUANT_PARAM_COUNT, 0x10CC, 15, 0)      /* ours */ \
    X(LUT_ADDR, 0x10D0, 31, 0)               /* ours */ \
    X(LUT_COUNT, 0x10D4, 15, 0)              /* ours */ \
    X(SLICE_NUM, 0x10D8, 4, 0)                          \
    X(SRC_ADDRH, 0x10D8, 8, 5)                          \
    X(SRC0_FETCH_MASK, 0x10D8, 9, 9)                    \
    X(SRC1_FETCH_MASK, 0x10D8, 10, 10)                  \
    X(QUANT_FETCH_MASK, 0x10D8, 11, 11)                 \
    X(LUT_FETCH_MASK, 0x10D8, 12, 12)                   \
    X(SRC_MASK, 0x10D8, 12, 9)                          \
    X(SRC_BURST, 0x10D8, 17, 13) /* ours */             \
    X(NEXT_LAYER_OC_NUM, 0x10DC, 11, 0)                 \
    X(IMPORT_DATA_FORMAT, 0x10DC, 13, 12)               \
    X(EXPORT_DATA_FORMAT, 0x10DC, 15, 14)               \
    X(DATA_TRANSFORM_MODE, 0x10DC, 18, 16)              \
    X(QUANT_PARAM_FETCH_EN, 0x10DC, 21, 19)             \
    X(PRELU_PARAM_FETCH_EN, 0x10DC, 22, 22)             \
    X(LUT_PARAM_FETCH_EN, 0x10DC, 23, 23)               \
    X(LUT_3RD_PARAM_MODE, 0x10DC, 24, 24)               \
    X(RD_ENGINE_EN, 0x10DC, 25, 25)                     \
    X(READ_GAP_LOW, 0x10E4, 10, 0)       /* ours */     \
    X(READ_GAP_HIGH, 0x10E4, 27, 21)     /* ours */     \
    X(CTRANS_QUEUE_EN, 0x10E8, 0, 0)     /* ours */     \
    X(CTRANS_XFER0_NUM, 0x10E8, 10, 1)   /* ours */     \
    X(CTRANS_XFER1_NUM, 0x10E8, 20, 11)  /* ours */     \
    X(CTRANS_QUEUE_LOOP, 0x10E8, 28, 21) /* ours */     \
    X(CROP_LEFT, 0x10EC, 3, 0)           /* ours */     \
    X(CROP_TOP, 0x10EC, 7, 4)            /* ours */     \
    X(CROP_EN, 0x10EC, 8, 8)             /* ours */     \
    X(EXTRA_DELAY_X, 0x10F0, 7, 0)       /* ours */     \
    X(EXTRA_DELAY_Y, 0x10F0, 15, 8)      /* ours */     \
    X(ADDRH_EXPORT, 0x10F4, 7, 0)        /* ours */     \
    X(ADDRH_SRC0, 0x10F4, 19, 16)        /* ours */     \
    X(ADDRH_SRC1, 0x10F4, 23, 20)        /* ours */     \
    X(ADDRH_QUANT, 0x10F4, 27, 24)       /* ours */     \
    X(ADDRH_LUT, 0x10F4, 31, 28)         /* ours */     \
    X(QUANTA_EN, 0x1200, 0, 0)                          \
    X(QUANTB_EN, 0x1200, 1, 1)                          \
    X(QUANTC_EN, 0x1200, 2, 2)                          \
    X(QUANTA_PEROC_EN, 0x1200, 3, 3)                    \
    X(QUANTB_PEROC_EN, 0x1200, 4, 4)                    \
    X(QUANTC_PEROC_EN, 0x1200, 5, 5)                    \
    X(ELEWISE_ADD_EN, 0x1200, 6, 6)                     \
    X(ELEWISE_MUL_EN, 0x1200, 7, 7)                     \
    X(ACTIVE_FUNC_EN, 0x1200, 8, 8)                     \
    X(RELU_EN, 0x1200, 9, 9)                            \
    X(PRELU_EN, 0x1200, 10, 10)                         \
    X(LUT_EN, 0x1200, 11, 11)                           \
    X(LUT_TABLE_SEL, 0x1200, 13, 12)                    \
    X(LUT_POLY_1ST, 0x1200, 14, 14)                     \
    X(COMPUTE_MODE, 0x1200, 18, 17)                     \
    X(SEP_TAIL_EN, 0x1200, 19, 19)          /* ours */  \
    X(LEAKY_SLOPE_MODE, 0x1234, 0, 0)       /* ours */  \
    X(LEAKY_SLOPE, 0x1234, 16, 1)           /* ours */  \
    X(LUT_PARAM_0, 0x1228, 31, 0)           /* ours */  \
    X(LUT_PARAM_1, 0x1290, 31, 0)           /* ours */  \
    X(LUT_PARAM_2, 0x1294, 31, 0)           /* ours */  \
    X(LUT_PARAM_3, 0x1298, 31, 0)           /* ours */  \
    X(LUT_PARAM_4, 0x129C, 31, 0)           /* ours */  \
    X(EXPORT_QUEUE_THRESHOLD, 0x1600, 6, 0) /* ours */  \
    X(EXPORT_QUEUE_EN, 0x1600, 7, 7)        /* ours */  \
    X(DATA_EXP_MODE, 0x1800, 3, 0)                      \
    X(DATA_EXP_FIFO_THRESHOLD, 0x1800, 10, 4)           \
    X(DATA_EXP_TO_QUEUE, 0x1800, 27, 27) /* ours */     \
    X(DATA_EXP_ADDR_H, 0x1804, 9, 0)                    \
    X(DATA_EXP_ADDR_L, 0x1808, 31, 0)                   \
    X(EXPORT_STRIDE_0, 0x1818, 27, 0) /* ours */        \
    X(EXPORT_STRIDE_1, 0x181C, 27, 0) /* ours */

// Same X(name, offset, hi, lo) table shape as OAK_FIELDS, but the offsets count from the ODMA
// engine's register base.
#define ODMA_FIELDS(X)                        \
    X(CSR_EN, 0x00, 0, 0)                     \
    X(DMA_EN, 0x00, 1, 1)                     \
    X(SRC_TYPE, 0x00, 7, 4)                   \
    X(DST_TYPE, 0x00, 11, 8)                  \
    X(SRC_CHUNK_SKIP, 0x00, 12, 12)           \
    X(COWORK, 0x00, 13, 13)                   \
    X(EVEN_ODD, 0x00, 14, 14)                 \
    X(MULTI_DST, 0x00, 15, 15)                \
    X(SKIP_LAST_SECT, 0x00, 17, 17)           \
    X(SRC_MSK, 0x08, 15, 0)                   \
    X(BRANCH_NUM, 0x0C, 4, 0)                 \
    X(SECTION_NUM, 0x10, 15, 0)               \
    X(CHUNK_LOOP, 0x14, 31, 0)                \
    X(DST_PONG, 0x18, 31, 0)                  \
    X(DST_ADDRH, 0x1C, 31, 0)                 \
    X(SECTION_STRIDE, 0x20, 31, 0) /* ours */ \
    X(OUTSTAND_RD, 0x24, 7, 0)                \
    X(OUTSTAND_WR, 0x24, 15, 8)               \
    X(BURST_BOUND, 0x28, 3, 0)                \
    X(SRC_ADDRH, 0x2C, 31, 0)                 \
    X(WR_USER, 0x30, 15, 0)

namespace oak {
// Expanding OAK_FIELDS makes one constexpr csr_field per row; for example, ROUNDING_MODE becomes
// oak::ROUNDING_MODE{0x000, 19, 17}. Some rows cover others. LAYER_MODE_CONFIG is all of word
// 0x000. CONV_INPUT_IMAGE_DEPTH is all of 0x01C, over CONV_INPUT_DEPTH. SCTRL_LAYER_MASKS [3:0]
// spans the three single-bit masks at 0x234. SRC_MASK [12:9] spans the four fetch-mask bits at
// 0x10D8. Writing a wide field therefore also sets the narrow ones inside it.
#define OAK_DEFINE(name, addr, hi, lo) constexpr csr_field name{addr, hi, lo};
OAK_FIELDS(OAK_DEFINE)
#undef OAK_DEFINE

// Per-slot registers of the read engine (k: source slot 0-15).
constexpr csr_field src0_slice(uint32_t k)
{
    // Two 16-bit slots share each register. An even k takes bits [15:0] and an odd k takes [31:16]
    // of word 0x1000 + 4*(k/2). Example: k = 5 gives 0x1008 [31:16]. Slots 0-15 fill
    // 0x1000-0x101C, just below the src0_base table.
    return csr_field{0x1000 + 4 * (k / 2), static_cast<uint8_t>(k % 2 ? 31 : 15), static_cast<uint8_t>(k % 2 ? 16 : 0)};
}
constexpr csr_field src1_slice(uint32_t k)
{
    // Same layout as src0_slice, starting at 0x1064, just after CTRANS_SRC0 at 0x1060. k = 15
    // gives 0x1080 [31:16], the word before src1_base(0).
    return csr_field{0x1064 + 4 * (k / 2), static_cast<uint8_t>(k % 2 ? 31 : 15), static_cast<uint8_t>(k % 2 ? 16 : 0)};
}
// One whole word per slot. k = 0-15 covers 0x1020-0x105C, ending just before CTRANS_SRC0_LOOP at
// 0x1060.
constexpr csr_field src0_base(uint32_t k) { return csr_field{0x1020 + 4 * k, 31, 0}; }
// k = 0-15 covers 0x1084-0x10C0, ending just before CTRANS_SRC1_LOOP at 0x10C4.
constexpr csr_field src1_base(uint32_t k) { return csr_field{0x1084 + 4 * k, 31, 0}; }
// A whole word at 0x1210 + 4*h. Values of h from 0 to 5 fill 0x1210-0x1224, the words below
// LUT_PARAM_0 at 0x1228.
constexpr csr_field affine_pair(uint32_t h) { return csr_field{0x1210 + 4 * h, 31, 0}; }
}  // namespace oak

namespace odma {
// The ODMA fields go into their own namespace because some names repeat across engines:
// odma::SRC_ADDRH is word 0x2C, while oak::SRC_ADDRH is bits [8:5] of 0x10D8.
#define ODMA_DEFINE(name, addr, hi, lo) constexpr csr_field name{addr, hi, lo};
ODMA_FIELDS(ODMA_DEFINE)
#undef ODMA_DEFINE

// Tables by source s (0-15) or branch b (0-15).
constexpr csr_field src_base(uint32_t s) { return csr_field{0x40 + 4 * s, 31, 0}; }
// Each per-branch table is 16 words (0x40 bytes). The tables follow one another from 0x80 up to
// 0x23C.
constexpr csr_field branch_base(uint32_t b) { return csr_field{0x80 + 4 * b, 31, 0}; }
// Example: branch 3 gives 0xC0 + 12 = 0xCC.
constexpr csr_field last_loop(uint32_t b) { return csr_field{0xC0 + 4 * b, 31, 0}; }
// Only the low 16 bits of each chunk_num word belong to the field.
constexpr csr_field chunk_num(uint32_t b) { return csr_field{0x100 + 4 * b, 15, 0}; }
constexpr csr_field slice_long(uint32_t b) { return csr_field{0x140 + 4 * b, 31, 0}; }
constexpr csr_field slice_short(uint32_t b) { return csr_field{0x180 + 4 * b, 31, 0}; }
// Like chunk_num, slice_sel is a 16-bit field in the low half of its word.
constexpr csr_field slice_sel(uint32_t b) { return csr_field{0x1C0 + 4 * b, 15, 0}; }
// Branch 15 gives 0x23C, the last word of the per-branch tables.
constexpr csr_field last_chunk_skip(uint32_t b) { return csr_field{0x200 + 4 * b, 31, 0}; }
// Indexed by source s, not by branch: 0x240-0x27C for s = 0-15, right after last_chunk_skip.
constexpr csr_field dst_addrl(uint32_t s) { return csr_field{0x240 + 4 * s, 31, 0}; }
}  // namespace odma

#endif
