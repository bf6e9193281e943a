// Register names of the DLC core ("OAK") and ODMA register sets, written as
// data: per register its offset, name and fields ("NAME low-high" bit ranges,
// in the order they print), and the register detail printer over them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "model_data_operations.h"
#include "rt_log.h"

namespace {

// One row of a register table: offset is matched against a csr_entry's addr, and fields lists the
// bit ranges that are printed separately.
struct CsrName {
    uint32_t offset;
    const char* name;
    const char* fields;  // "" for a register printed whole
};

// Register set 1. The order of the rows is the order in which model_node_print_csr_detail prints
// the registers.
const CsrName kOak[] = {
    {0, "OAK_LAYER_MODE_CONFIG",
     "CONV_PRECISION_MODE 0-1, EP_PRECISION_MODE 2-3, FC_MODE_EN 4, GEMM_MODE_EN 5, DECONV_MODE_EN 6, "
     "DWCONV_MODE_EN 7, GRP_CONV_MODE_EN 8, CONV_ELW_MODE_EN 9, SINGLE_ELW_MODE_EN 10, ELW_ELW_MODE_EN 11, "
     "GEMM_WITH_C_MODE_EN 12, CONV_MODE_EN 13, SEP_EN 14, PEP_EN 15, CTRANS_EN 16, ROUNDING_MODE 17-19, "
     "UPSAMPLE_MODE 20-21, GEMM_BOOST_EN 22, SPARE 24-31"},
    {16, "OAK_CONV_CONFIG",
     "KERNEL_SIZE_R 0-3, KERNEL_SIZE_S 4-7, STRIDE_STEP 8-10, TOP_PAD 11-13, BOT_PAD 14-16, LEFT_PAD 17-19, "
     "RIGHT_PAD 20-22"},
    {20, "OAK_POOLING_CFG",
     "DATA_MODE 0-1, TOP_PAD 2-4, BOT_PAD 5-7, LEFT_PAD 8-10, RIGHT_PAD 11-13, ZERO_NINF_PAD 14, KERNEL_W 15-17, "
     "KERNEL_H 18-20, KERNEL_STRIDE 21-23"},
    {24, "OAK_CONV_INPUT_IMAGE_SIZE", "CONV_INPUT_IMAGE_WIDTH 0-15, CONV_INPUT_IMAGE_HEIGHT 16-31"},
    {28, "OAK_CONV_INPUT_IMAGE_DEPTH", ""},
    {32, "OAK_EP_INPUT_IMAGE_SIZE",
     "EP_INPUT_IMAGE_WIDTH 0-15, EP_INPUT_IMAGE_HEIGHT 16-30, EP_INPUT_IMAGE_OVERRIDE_EN 31"},
    {36, "OAK_EP_INPUT_IMAGE_DEPTH", ""},
    {40, "OAK_PEP_OUTPUT_IMAGE_SIZE", "PEP_OUTPUT_IMAGE_WIDTH 0-15, PEP_OUTPUT_IMAGE_HEIGHT 16-31"},
    {44, "OAK_OTF_WGHT_MIN_ADDR", ""},
    {48, "OAK_OTF_WGHT_MAX_ADDR", ""},
    {52, "OAK_WDBUF_DATA_CFG",
     "PING_ONLY_MODE 0, SLV1_ONLY_MODE 1, SLV0_ONLY_MODE 2, NXT_LAYER_FROM_PING 3, CUR_LAYER_FROM_PING 4"},
    {56, "OAK_WDBUF_INUSE_WGHT_START_ADDR", ""},
    {60, "OAK_WDBUF_INUSE_WGHT_END_ADDR", ""},
    {544, "OAK_SCTRL_IMAGE_START", ""},
    {560, "OAK_DISABLE_WDDMA", ""},
    {564, "OAK_SCTRL_LAYER", "CONVOLUTION_MASK 0, SCALE_FACTOR_MASK 1, SCALE_LUT_MASK 2"},
    {1024, "OAK_WDDMA_SOFT_SET_SRC_ADDR_H4", ""},
    {1028, "OAK_WDDMA_SOFT_SET_SRC_ADDR_L32", ""},
    {1032, "OAK_WDDMA_SOFT_SET_DST_ADDR_H4", ""},
    {1036, "OAK_WDDMA_SOFT_SET_DST_ADDR_L32", ""},
    {1040, "OAK_WDDMA_SOFT_SET_NUM", ""},
    {1044, "OAK_WDDMA_SOFT_SET_OBJ", ""},
    {1072, "OAK_WDDMA_MST_CFG", "WDDMA_MST_CFG_BURST_LEN 0-7, WDDMA_MST_CFG_OUTSTAND 8-10"},
    {1536, "OAK_WDBUF_PARTITION", "DATA_WGHT 0-1, SLV0_SLV1 2-17, SPARE0 18-31"},
    {2048, "OAK_CONV_INPUT_DATA_CUBE_NUM", ""},
    {2052, "OAK_CONV_INPUT_WGHT_CUBE_NUM", ""},
    {2056, "OAK_CONV_GROUP_IC_NUM", ""},
    {2060, "OAK_CONV_GROUP_OC_NUM", ""},
    {2064, "OAK_WDBUF_RD_CTRL_THROTTLING", ""},
    {4096, "OAK_CTRANS_RD_ENGINE_SRC0_CONFIG0", "slice_len0 0-15, slice_len1 16-31"},
    {4128, "OAK_CTRANS_RD_ENGINE_SRC0_CONFIG8", "src_base0 0-31"},
    {4192, "OAK_CTRANS_RD_ENGINE_SRC0_CONFIG24", "loop_num 0-31"},
    {4312, "OAK_CTRANS_RD_ENGINE_SRC_CONFIG", "SLICE_NUM 0-4, SRC_ADDRH 5-8, SRC_MASK 9-12"},
    {4316, "OAK_CTRANS_RD_ENGINE_CONFIG",
     "NEXT_LAYER_OC_NUM 0-11, IMPORT_DATA_FORMAT 12-13, EXPORT_DATA_FORMAT 14-15, DATA_TRANSFORM_MODE 16-18, "
     "QUANTA_PARAM_FETCH_EN 19, QUANTB_PARAM_FETCH_EN 20, QUANTC_PARAM_FETCH_EN 21, PRELU_PARAM_FETCH_EN 22, "
     "LUT_PARAM_FETCH_EN 23, LUT_3RD_PARAM_MODE 24, RD_ENGINE_EN 25, RD_ENGINE_CSR_LOAD 26"},
    {4608, "OAK_SEP_CFG",
     "QUANTA_EN 0, QUANTB_EN 1, QUANTC_EN 2, QUANTA_PEROC_EN 3, QUANTB_PEROC_EN 4, QUANTC_PEROC_EN 5, "
     "ELEWISE_ADD_EN 6, ELEWISE_MUL_EN 7, ACTIVE_FUNC_EN 8, RELU_EN 9, PRELU_EN 10, LUT_EN 11, LUT_TABLE_SEL 12-13, "
     "LUT_POLY_1ST 14, LRN_EN 15, TAIL_FORMAT_BYPASS 16, COMPUTE_MODE 17-18, MISC 20-25"},
    {6144, "OAK_DATA_EXP_OUTPUT_CFG", "MODE 0-3, FIFO_THRESHOLD 4-10, PREFETCH_THRESHOLD 11-26"},
    {6148, "OAK_DATA_EXP_ADDR_H", ""},
    {6152, "OAK_DATA_EXP_ADDR_L", ""},
};

// Register set 0, with rows in the same format as kOak.
const CsrName kOdma[] = {
    {0, "ODMA_ODMA_EN",
     "CSR_EN 0, DMA_EN 1, SPARE0 2-3, SRC_TYPE 4-7, DST_TYPE 8-11, SRC_CHUNK_SKIP 12, COWORK 13, EVEN_ODD 14, "
     "MULTI_DST 15, SKIP_LAST_SECT 17"},
    {8, "ODMA_ODMA_SRC_MSK", ""},
    {12, "ODMA_ODMA_BRANCH_NUM", ""},
    {16, "ODMA_ODMA_SECTION_NUM", ""},
    {20, "ODMA_ODMA_CHUNK_LOOP", ""},
    {24, "ODMA_ODMA_DST_PONG", ""},
    {28, "ODMA_ODMA_DST_ADDRH", ""},
    {36, "ODMA_ODMA_OUTSTAND_NUM", "OUTSTAND_NUM_RD 0-7, OUTSTAND_NUM_WR 8-15"},
    {40, "ODMA_ODMA_BURST_BOUND", ""},
    {44, "ODMA_ODMA_SRC_ADDRH", ""},
    {48, "ODMA_ODMA_WR_USER", ""},
    {64, "ODMA_ODMA_SRC_BASE00", ""},
    {68, "ODMA_ODMA_SRC_BASE01", ""},
    {72, "ODMA_ODMA_SRC_BASE02", ""},
    {76, "ODMA_ODMA_SRC_BASE03", ""},
    {128, "ODMA_ODMA_BRANCH_BASE00", ""},
    {192, "ODMA_ODMA_LAST_LOOP00", ""},
    {256, "ODMA_ODMA_CHUNK_NUM00", ""},
    {320, "ODMA_ODMA_SLICE_L00", ""},
    {384, "ODMA_ODMA_SLICE_S00", ""},
    {448, "ODMA_ODMA_SLICE_SEL00", ""},
    {512, "ODMA_ODMA_LAST_CHUNK_SKIP00", ""},
    {576, "ODMA_ODMA_DST_ADDRL00", ""},
};

// Linear scan that returns the first row with a matching offset, so a duplicated offset would
// always resolve to its earlier row; nullptr when no row matches.
template <size_t N>
const CsrName* find(const CsrName (&table)[N], uint32_t offset)
{
    for (const CsrName& r : table) {
        if (r.offset == offset) {
            return &r;
        }
    }
    return nullptr;
}

// Registers that hold addresses print their values in hexadecimal.
bool is_address(const std::string& name)
{
    // Upper-cases a copy so the match ignores case; lower-case field names such as "src_base0" in
    // kOak also select hexadecimal output.
    std::string upper = name;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find("ADDR") != std::string::npos || upper.find("BASE") != std::string::npos;
}

// Width to which the register or field name is padded, so the values line up in one column.
constexpr int kFieldColumn = 40;

// Logs the register name, then either the whole value or one line per field, each field shifted
// down to bit 0.
void print_register(const CsrName& r, uint32_t value)
{
    constexpr const char* fn = "model_node_print_csr_detail";
    auto line = [&](const std::string& field, uint32_t v) {
        // Hexadecimal is chosen if either the register's name or the field's name contains ADDR or
        // BASE, so every field of an address register prints in hex.
        const bool hex = is_address(r.name) || is_address(field);
        rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, fn, __FILE__, __LINE__, hex ? "    %-*s0x%08x" : "    %-*s%d",
               kFieldColumn, field.c_str(), v);
    };
    rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, fn, __FILE__, __LINE__, "  %s", r.name);
    // A register with no fields prints its full 32-bit value on a line labelled with its own name.
    if (*r.fields == '\0') {
        line(r.name, value);
        return;
    }
    // "NAME low-high" or "NAME bit", separated by ", ".
    for (const char* p = r.fields; *p != '\0';) {
        // Each item ends at the next ", "; the last item runs to the end of the string, and p then
        // lands on its terminator, which ends the loop.
        const char* end = std::strstr(p, ", ");
        const std::string item = end != nullptr ? std::string(p, end) : std::string(p);
        p = end != nullptr ? end + 2 : p + item.size();
        // The name is everything before the last space and the bit range everything after it.
        const size_t space = item.rfind(' ');
        unsigned low = 0;
        unsigned high = 0;
        const std::string bits = item.substr(space + 1);
        // A single bit such as "RD_ENGINE_EN 25" makes sscanf match only one number, so high is
        // set to low and the width becomes 1.
        if (std::sscanf(bits.c_str(), "%u-%u", &low, &high) != 2) {
            high = low;
        }
        // Example: "ROUNDING_MODE 17-19" gives width 3 and mask 7, and the field prints as (value
        // >> 17) & 7.
        const unsigned width = high - low + 1;
        // A full-width field such as "src_base0 0-31" takes the all-ones mask directly, since
        // shifting 1u by 32 is undefined.
        const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        line(item.substr(0, space), (value >> low) & mask);
    }
}

}  // namespace

// Set 1 names the DLC core registers and set 0 the ODMA registers; any other set, or an offset
// found in no row, gives nullptr.
const char* csr_register_name(uint32_t set, uint32_t offset)
{
    const CsrName* r = set == 1 ? find(kOak, offset) : set == 0 ? find(kOdma, offset) : nullptr;
    return r != nullptr ? r->name : nullptr;
}

// Nothing is printed for NULL entries or a set above 1. A count of 0 also prints nothing.
void model_node_print_csr_detail(const csr_entry* entries, uint32_t count, uint32_t set)
{
    if (entries == nullptr || set > 1) {
        return;
    }
    const CsrName* table = set == 1 ? kOak : kOdma;
    const size_t rows = set == 1 ? sizeof kOak / sizeof kOak[0] : sizeof kOdma / sizeof kOdma[0];
    // The table is the outer loop, so output follows table order rather than entry order. An entry
    // whose addr matches no row is skipped, and entries repeating one addr print once each; the
    // cost is rows times count.
    for (size_t t = 0; t < rows; ++t) {
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].addr == table[t].offset) {
                print_register(table[t], entries[i].value);
            }
        }
    }
}
