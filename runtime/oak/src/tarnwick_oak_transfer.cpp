// Transfer instructions: weight DMA loads, read-engine sources (buffer and
// matrix-to-cube loads), quantization parameters, activation tables and the
// transfer queues (TIEQ) of a DLC core. Each record is resolved and written
// before the next one is read; the first failure ends the array.
#include "oak_internal.h"

using namespace oakx;

namespace {

// The fields of a 56-byte transfer record.
struct Transfer {
    // w0 is the record's first word, which the source and parameter loads split into bit fields. c
    // is the core that receives the register writes.
    uint32_t w0, c;
    uint64_t length, key, offset;
};
// length, key and offset are 48-bit values at bytes 6, 12 and 18.
Transfer transfer_of(const uint8_t* r)
{
    return Transfer{u32(r, 0), record_core(r), u48(r, 6), u48(r, 12), u48(r, 18)};
}

// x rounded up to a multiple of b (x itself for b = 0).
uint64_t round_up(uint64_t x, uint64_t b) { return b != 0 ? (x + b - 1) / b * b : x; }

// Programs a weight DMA copy on core c: the source is the resolved key plus offset, and the
// destination is the key and offset at bytes 24 and 30. The source range must not cross a
// soc->wdma_bud boundary. The slot keeps the source descriptor under DLC_ADDR_WEIGHT.
uint32_t wdma_one(layer_node* l, const uint8_t* r)
{
    const Transfer t = transfer_of(r);
    const soc_info* soc = soc_of(l->model);
    if (!core_ok(l, t.c)) {
        return ISA_ERR_CONTENT;
    }
    if (soc == nullptr) {
        return 500082;
    }
    addr_desc src;
    // The source must resolve on core c, must not be an in/out buffer, and its type must be at
    // most 5. Otherwise the record is rejected before any register is written.
    if (resolve(l, t.key, t.c, &src) != 0 || src.type == MEM_TYPE_INOUT || src.type > 5) {
        return RT_ERR_INVALID_KEY;
    }
    const uint64_t A = src.addr + t.offset, E = A + t.length;
    // Ordering the two ends keeps lo <= hi even if A + length wraps around 64 bits.
    const uint64_t lo = A < E ? A : E, hi = A < E ? E : A;
    // Both ends must round up to the same boundary. Example with bud 0x2000000: A = 0x1FFFF00 and
    // length 0x200 give hi 0x2000100. That rounds to 0x4000000, while lo + 1 rounds to 0x2000000,
    // so the record fails with 500043.
    if (round_up(hi, soc->wdma_bud) != round_up(lo + 1, soc->wdma_bud)) {
        OAK_LOG("op_wdma_load",
                "[layer:%u, pipeline:%u, key:0x%llx] (wdma src) weight core%u , addr_tmp_src start:0x%llx , "
                "addr_tmp_src end:0x%llx, should be within a 32MB boundary.",
                l->layer_id, l->pipeline, static_cast<unsigned long long>(t.key), t.c,
                static_cast<unsigned long long>(A), static_cast<unsigned long long>(E));
        return 500043;
    }
    addr_desc dst;
    if (resolve(l, u48(r, 24), t.c, &dst) != 0 || dst.type == MEM_TYPE_INOUT) {
        return RT_ERR_INVALID_KEY;
    }
    const uint64_t D = dst.addr + u48(r, 30);
    Csr w = dlc_csr(l, t.c);
    w.set(oak::DISABLE_WDDMA, 1);
    w.set(oak::WDDMA_SOFT_SET_SRC_ADDR_H4, A >> 32);
    w.set(oak::WDDMA_SOFT_SET_SRC_ADDR_L32, A);
    w.set(oak::WDDMA_SOFT_SET_DST_ADDR_H4, D >> 32);
    w.set(oak::WDDMA_SOFT_SET_DST_ADDR_L32, D);
    dlc_slot* slot = dlc_slot_of(l, t.c);
    if (slot == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    // The stored descriptor keeps the record's offset and core next to the resolved base address,
    // not the sum A.
    src.offset = t.offset;
    src.core = t.c;
    slot->addrs[DLC_ADDR_WEIGHT] = src;
    // The count is in 128-byte units. A length of 300 gives n = 3, so the in-use window ends at D
    // + 383, truncated to 32 bits.
    const uint64_t n = ceil_div(t.length, 128);
    w.set(oak::WDDMA_SOFT_SET_NUM, n);
    w.set(oak::WDDMA_SOFT_SET_OBJ, 0);
    w.set(oak::WDBUF_INUSE_WGHT_START_ADDR, static_cast<uint32_t>(D));
    w.set(oak::WDBUF_INUSE_WGHT_END_ADDR, static_cast<uint32_t>(D) + static_cast<uint32_t>(128 * n) - 1);
    w.set(oak::WDDMA_MST_BURST_LEN, 15);
    w.set(oak::WDDMA_MST_OUTSTANDING, 7);
    return w.rc;
}

// Fields of a read-engine source record (0x83, 0x86).
struct Source {
    // Bit fields of w0: type 8-11, import 12-13, transform 14-17, export format 18-19, tag 20-27,
    // slot 28-31. The tag is the core used to resolve the key and is stored as the descriptor's
    // core.
    Transfer t;
    uint32_t type, import, transform, export_format, tag, slot, slice;
    uint64_t mode;
};
Source source_of(const uint8_t* r)
{
    Source s;
    s.t = transfer_of(r);
    s.type = bits(s.t.w0, 8, 4);
    s.import = bits(s.t.w0, 12, 2);
    s.transform = bits(s.t.w0, 14, 4);
    s.export_format = bits(s.t.w0, 18, 2);
    s.tag = bits(s.t.w0, 20, 8);
    s.slot = bits(s.t.w0, 28, 4);
    // mode is a 48-bit value at byte 24 and slice a 32-bit value at byte 46.
    s.mode = u48(r, 24);
    s.slice = u32(r, 46);
    return s;
}

// The registers of one read-engine source (0 or 1).
struct SourceRegs {
    // base and slice take the slot number. first_record is where this source's slot descriptors
    // start in dlc_slot::addrs: source 0 from index 0, source 1 from DLC_ADDR_SRC1.
    csr_field (*base)(uint32_t);
    csr_field (*slice)(uint32_t);
    csr_field high, loop, slot_mask, fetch_mask;
    uint32_t first_record;
};
const SourceRegs kSources[2] = {
    {oak::src0_base, oak::src0_slice, oak::ADDRH_SRC0, oak::CTRANS_SRC0_LOOP, oak::CTRANS_SRC0_SLOT_MASK,
     oak::SRC0_FETCH_MASK, 0},
    {oak::src1_base, oak::src1_slice, oak::ADDRH_SRC1, oak::CTRANS_SRC1_LOOP, oak::CTRANS_SRC1_SLOT_MASK,
     oak::SRC1_FETCH_MASK, DLC_ADDR_SRC1},
};

// Programs one read-engine buffer load. The record's mode picks the layer mode and which of the
// two sources gets the address, the slice and the loop count. The slot remembers the resolved
// descriptor, and SLICE_NUM is set to slot + 1.
uint32_t buf_one(layer_node* l, const uint8_t* r)
{
    constexpr const char* fn = "op_cdma_load_buf";
    const Source s = source_of(r);
    if (!core_ok(l, s.t.c) || !core_ok(l, s.tag)) {
        return ISA_ERR_CONTENT;
    }
    Csr w = dlc_csr(l, s.t.c);
    w.set(oak::IMPORT_DATA_FORMAT, s.import);
    w.set(oak::EXPORT_DATA_FORMAT, s.export_format);
    // Only the low three transform bits are written here. Modes 0, 1, 3 and 5 overwrite the value
    // below.
    w.set(oak::DATA_TRANSFORM_MODE, s.transform & 7u);
    addr_desc rec;
    if (resolve(l, s.t.key, s.tag, &rec) != 0 || rec.type > 5) {
        return RT_ERR_INVALID_KEY;
    }
    const uint64_t Sa = rec.addr + s.t.offset;
    if (s.mode > 5) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    // By mode: the layer-mode bit, the transform mode (-1: not written),
    // the source (2: source 1 when source 0 of the slot is taken) and the
    // slot mask.
    struct Mode {
        csr_field bit;
        int transform;
        int source;
        bool slot_mask;
    };
    static const Mode kModes[6] = {{oak::CONV_ELW_MODE_EN, 0, 0, false},    {oak::GEMM_WITH_C_MODE_EN, 1, 0, true},
                                   {oak::ELW_ELW_MODE_EN, -1, 2, true},     {oak::CONV_ELW_MODE_EN, 0, 1, false},
                                   {oak::SINGLE_ELW_MODE_EN, -1, 0, false}, {oak::DIRECT_SRC_MODE_EN, 2, 0, false}};
    // Mode was checked to be 0..5 above, so the lookup stays inside the table.
    const Mode& m = kModes[s.mode];
    w.set(m.bit, 1);
    if (m.transform >= 0) {
        w.set(oak::DATA_TRANSFORM_MODE, static_cast<uint32_t>(m.transform));
    }
    int source = m.source;
    if (source == 2) {
        // ELW-ELW mode fills source 0 of the slot first. When its base register already holds a
        // nonzero value, this record goes to source 1.
        source = w.val(oak::src0_base(s.slot)) != 0 ? 1 : 0;
        const uint32_t align = s.import == 1 ? 256 : 512;
        // Only the low 32 bits of the address are checked. Going by the log text, import format 1
        // (int8) needs 256-byte alignment and other formats need 512.
        if (static_cast<uint32_t>(Sa) % align != 0) {
            if (s.import == 1) {
                OAK_LOG(fn, "pipeline %d's src 0x%16llx should be 256-Byte aligned in ELW-ELW model (int8)",
                        static_cast<int>(l->pipeline), static_cast<unsigned long long>(Sa));
                return ISA_ERR_CONTENT;
            }
            OAK_LOG(fn, "pipeline %d's src 0x%16llx be 512-Byte aligned in ELW-ELW model (fp16)",
                    static_cast<int>(l->pipeline), static_cast<unsigned long long>(Sa));
            return log_ret(fn, ISA_ERR_CONTENT);
        }
    }
    const SourceRegs& g = kSources[source];
    w.set(g.base(s.slot), Sa);
    uint32_t high = 0;
    // The high register is shared by all slots of a source. For slots above 0, a high value that
    // is already present must equal bits 32-35 of Sa. Slot 0 always sets it.
    if (s.slot != 0 && w.get(g.high, &high) && high != ((Sa >> 32) & 0xFu)) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    w.set(g.high, Sa >> 32);
    w.set(g.slice(s.slot), s.slice);
    // Base and slice are already written when a zero length or slice is rejected. The failure then
    // ends the whole array.
    if (s.t.length == 0 || s.slice == 0) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    // Example: a length of 1000 with a slice of 64 gives 16 loops. The hardware count must stay
    // below 65536.
    const uint64_t loops = ceil_div(s.t.length, s.slice);
    if (loops >= 65536) {
        OAK_LOG(fn, "pipeline %d's ctrans loop num is exceeding maximum limits", static_cast<int>(l->pipeline));
        return RT_ERR_ASSERT;
    }
    w.set(g.loop, loops);
    if (m.slot_mask && s.type == 2) {
        // Enables slots 0 through s.slot. For example, slot 2 gives mask 0b111.
        w.set(g.slot_mask, (uint32_t{2} << s.slot) - 1);
    }
    w.set(g.fetch_mask, 0);
    dlc_slot* slot = dlc_slot_of(l, s.t.c);
    if (slot == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    rec.offset = s.t.offset;
    rec.core = s.tag;
    slot->addrs[g.first_record + s.slot] = rec;
    w.set(oak::RD_ENGINE_EN, 1);
    w.set(oak::SLICE_NUM, s.slot + 1);
    return w.rc;
}

// Like buf_one but restricted to mode 4 (single ELW) on source 0. Import format 1 is refused. The
// record also carries the export-path input height, width and depth at bytes 54, 52 and 50.
uint32_t matrix2cube_one(layer_node* l, const uint8_t* r)
{
    constexpr const char* fn = "op_cdma_matrix2cube";
    const Source s = source_of(r);
    if (!core_ok(l, s.t.c) || !core_ok(l, s.tag)) {
        return ISA_ERR_CONTENT;
    }
    addr_desc rec;
    if (resolve(l, s.t.key, s.tag, &rec) != 0 || rec.type > 5) {
        return RT_ERR_INVALID_KEY;
    }
    const uint64_t Sa = rec.addr + s.t.offset;
    if (s.import == 1) {
        OAK_LOG(fn, "pipeline %d In Matrix2Cube mode, Src0 or Src1 fetched data should be FP16 or BFP16 mode",
                static_cast<int>(l->pipeline));
        return ISA_ERR_CONTENT;
    }
    Csr w = dlc_csr(l, s.t.c);
    w.set(oak::IMPORT_DATA_FORMAT, s.import);
    w.set(oak::EXPORT_DATA_FORMAT, s.export_format);
    if (s.mode != 4) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    w.set(oak::SINGLE_ELW_MODE_EN, 1);
    w.set(oak::src0_base(s.slot), Sa);
    w.set(oak::ADDRH_SRC0, Sa >> 32);
    w.set(oak::src0_slice(s.slot), s.slice);
    if (s.t.length == 0 || s.slice == 0) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    // No upper-limit check here: the loop count is kept to its low 16 bits.
    w.set(oak::CTRANS_SRC0_LOOP, ceil_div(s.t.length, s.slice) & 0xFFFFu);
    w.set(oak::SLICE_NUM, s.slot + 1);
    w.set(oak::SRC0_FETCH_MASK, 0);
    dlc_slot* slot = dlc_slot_of(l, s.t.c);
    if (slot == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    rec.offset = s.t.offset;
    rec.core = s.tag;
    slot->addrs[s.slot] = rec;
    w.set(oak::DATA_TRANSFORM_MODE, s.transform);
    w.set(oak::RD_ENGINE_EN, 1);
    w.set(oak::SEP_EN, 0);
    w.set(oak::PEP_EN, 0);
    w.set(oak::EP_PRECISION_MODE, s.export_format);
    w.set(oak::EP_INPUT_HEIGHT, u16(r, 54));
    w.set(oak::EP_INPUT_WIDTH, u16(r, 52));
    w.set(oak::EP_INPUT_DEPTH, u16(r, 50));
    w.set(oak::DATA_EXP_MODE, 0);
    return w.rc;
}

// Calls One on each of count records spaced size bytes apart. It stops at the first nonzero code,
// so records before a failure stay applied.
template <uint32_t (*One)(layer_node*, const uint8_t*)>
uint32_t each(layer_node* l, const uint8_t* records, uint32_t count, uint32_t size)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (uint32_t rc = One(l, records + size_t{i} * size)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

// Counts the set bits among the low three bits of f. For example, f = 5 gives 2.
uint32_t popcount3(uint64_t f) { return (f & 1u) + ((f >> 1) & 1u) + ((f >> 2) & 1u); }

}  // namespace

uint32_t op_wdma_load(layer_node* l, const uint8_t* records, uint32_t count)
{
    return each<wdma_one>(l, records, count, ISA_TRANSFER);
}

uint32_t op_cdma_load_buf(layer_node* l, const uint8_t* records, uint32_t count)
{
    return each<buf_one>(l, records, count, ISA_TRANSFER);
}

uint32_t op_cdma_matrix2cube(layer_node* l, const uint8_t* records, uint32_t count)
{
    return each<matrix2cube_one>(l, records, count, ISA_TRANSFER);
}

// Loads quantization parameters from a key resolved on the tag core. Registers go to core c, and
// the slot's DLC_ADDR_QUANT entry and quant flag are set.
uint32_t op_cdma_load_quant(layer_node* l, const uint8_t* r)
{
    const Transfer t = transfer_of(r);
    const uint32_t tag = bits(t.w0, 20, 8);
    if (!core_ok(l, t.c) || !core_ok(l, tag)) {
        return ISA_ERR_CONTENT;
    }
    addr_desc rec;
    if (resolve(l, t.key, tag, &rec) != 0 || rec.type == MEM_TYPE_INOUT || rec.type > 5) {
        return RT_ERR_INVALID_KEY;
    }
    const uint64_t Q = rec.addr + t.offset, F = u48(r, 24);
    Csr w = dlc_csr(l, t.c);
    w.set(oak::QUANT_PARAM_ADDR, Q);
    w.set(oak::ADDRH_QUANT, Q >> 32);
    w.set(oak::NEXT_LAYER_OC_NUM, u32(r, 6));
    w.set(oak::QUANT_FETCH_MASK, 0);
    w.set(oak::SCALE_FACTOR_MASK, 0);
    dlc_slot* slot = dlc_slot_of(l, t.c);
    if (slot == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    rec.offset = t.offset;
    rec.core = tag;
    slot->addrs[DLC_ADDR_QUANT] = rec;
    // The descriptor and quant flag are stored before F is checked, so a zero F returns an error
    // with them already in place.
    slot->info.quant = 1;
    if (F == 0) {
        return ISA_ERR_CONTENT;
    }
    // The count is 32-byte units times the number of enabled fetch bits. Example: length 100 and F
    // = 5 give 4 * 2 = 8.
    w.set(oak::QUANT_PARAM_COUNT, ceil_div(t.length, 32) * popcount3(F));
    w.set(oak::QUANT_PARAM_FETCH_EN, F);
    return w.rc;
}

// Loads an activation table from weight memory only (SSRAM or DDR). The table size is counted in
// 128-byte loops, and F selects third-order (2), first-order (1) or PReLU (0) fetching, each with
// its own loop limit.
uint32_t op_cdma_load_lut(layer_node* l, const uint8_t* r)
{
    constexpr const char* fn = "op_cdma_load_lut";
    const Transfer t = transfer_of(r);
    const uint32_t tag = bits(t.w0, 20, 8);
    if (!core_ok(l, t.c) || !core_ok(l, tag)) {
        return ISA_ERR_CONTENT;
    }
    addr_desc rec;
    if (resolve(l, t.key, tag, &rec) != 0 || (rec.type != MEM_TYPE_WEIGHT_SSRAM && rec.type != MEM_TYPE_WEIGHT_DDR)) {
        return RT_ERR_INVALID_KEY;
    }
    // Example: a length of 1024 gives n = 8. That passes both the first-order limit of 8 and the
    // third-order limit of 16.
    const uint64_t T = rec.addr + t.offset, F = u48(r, 24), n = ceil_div(t.length, 128);
    Csr w = dlc_csr(l, t.c);
    w.set(oak::LUT_ADDR, T);
    w.set(oak::ADDRH_LUT, T >> 32);
    w.set(oak::LUT_COUNT, n);
    w.set(oak::LUT_FETCH_MASK, 0);
    w.set(oak::SCALE_LUT_MASK, 0);
    dlc_slot* slot = dlc_slot_of(l, t.c);
    if (slot == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    rec.offset = t.offset;
    rec.core = tag;
    slot->addrs[DLC_ADDR_LUT] = rec;
    slot->info.lut = 1;
    switch (F) {
        case 2:
            if (n > 16) {
                return log_assert(fn, "3rd-order lut loop_num is greater than 16");
            }
            w.set(oak::LUT_PARAM_FETCH_EN, 1);
            w.set(oak::LUT_3RD_PARAM_MODE, 1);
            slot->info.lut_3rd = 1;
            break;
        case 1:
            if (n > 8) {
                return log_assert(fn, "first-order lut loop_num is greater than 8");
            }
            w.set(oak::LUT_PARAM_FETCH_EN, 1);
            break;
        case 0:
            w.set(oak::PRELU_PARAM_FETCH_EN, 1);
            w.set(oak::LUT_PARAM_FETCH_EN, 1);
            // The PReLU channel count is 64 per loop, kept to 12 bits. For example, n = 8 gives
            // 512.
            w.set(oak::NEXT_LAYER_OC_NUM, (64 * n) & 0xFFFu);
            break;
        default:
            return ISA_ERR_CONTENT;
    }
    return w.rc;
}

uint32_t op_cdma_load_param(layer_node* l, const uint8_t* records, uint32_t count)
{
    // The first record's byte 0 decides, for the whole array, whether every record is a LUT load
    // or a quant load.
    const bool lut = records[0] == 0x85;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + size_t{i} * ISA_TRANSFER;
        if (uint32_t rc = lut ? op_cdma_load_lut(l, r) : op_cdma_load_quant(l, r)) {
            return rc;
        }
        // The same core the load wrote to, since record_core gives the Transfer's c.
        Csr w = dlc_csr(l, record_core(r));
        w.set(oak::RD_ENGINE_EN, 1);
        // A SLICE_NUM already set by a source load (slot + 1) is kept. Without one, the read
        // engine is given a single slice.
        if (w.val(oak::SLICE_NUM) == 0) {
            w.set(oak::SLICE_NUM, 1);
        }
        if (w.rc != 0) {
            return w.rc;
        }
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ transfer queues
namespace {

// Fills the ctrans queue from one TIEQ record. Lengths and slices for sources 0 and 1 sit at bytes
// 13, 17, 21 and 25. The loop count comes from source 0, or from source 1 when source 0's length
// is zero, and the compute mode comes from byte 4.
uint32_t tieq_ctrans(const uint8_t* r, Csr& w, uint32_t export_mode, uint32_t transform)
{
    constexpr const char* fn = "parse_odsp_trans_tieq";
    w.set(oak::DATA_EXP_MODE, export_mode);
    w.set(oak::DATA_TRANSFORM_MODE, transform);
    const uint32_t len0 = u32(r, 13), slice0 = u32(r, 17), len1 = u32(r, 21), slice1 = u32(r, 25);
    if (len0 == 0 && slice1 == 0) {
        return log_assert(fn, "ctrans_src1_slice is 0");
    }
    if (len0 != 0 && slice0 == 0) {
        return log_assert(fn, "ctrans_src0_slice is 0");
    }
    // Example: len0 = 1000 and slice0 = 300 give 4 loops.
    const uint64_t loop = len0 == 0 ? ceil_div(len1, slice1) : ceil_div(len0, slice0);
    w.set(oak::CTRANS_QUEUE_EN, 1);
    // Transfer sizes are in 128-byte units. A slice of 300 gives 3.
    const uint64_t a = ceil_div(slice0, 128), b = ceil_div(slice1, 128);
    const uint32_t v = w.val(oak::CTRANS_XFER0_NUM);
    // The first ctrans record sets both transfer counts. A later record with a nonzero a, on a
    // core whose XFER0 is already set, only replaces XFER1 with its own source-0 size.
    if (a == 0 || v == 0) {
        w.set(oak::CTRANS_XFER0_NUM, a);
        w.set(oak::CTRANS_XFER1_NUM, b);
    } else {
        w.set(oak::CTRANS_XFER1_NUM, a);
    }
    w.set(oak::CTRANS_QUEUE_LOOP, loop);
    const uint32_t compute = bits(u8(r, 4), 0, 4);
    static const csr_field kModes[6] = {oak::CONV_ELW_MODE_EN, oak::GEMM_WITH_C_MODE_EN, oak::ELW_ELW_MODE_EN,
                                        oak::CONV_ELW_MODE_EN, oak::SINGLE_ELW_MODE_EN,  oak::DIRECT_SRC_MODE_EN};
    if (compute > 5) {
        return log_ret(fn, ISA_ERR_CONTENT);
    }
    w.set(kModes[compute], 1);
    // Double-eltwise mode (compute 2) needs both transfer counts equal after the update above.
    if (compute == 2 && w.val(oak::CTRANS_XFER0_NUM) != w.val(oak::CTRANS_XFER1_NUM)) {
        return log_assert(fn, "ctrans_xfer0_num not equal ctrans_xfer1_num in ctrans double eltw model");
    }
    return RT_SUCCESS;
}

// Programs a data pop on core c. The normal register writer sets the ping/slave mode, and the
// writer opened with the extra argument 2 gets the pop geometry. The first failing writer's code
// is returned.
uint32_t tieq_pop_data(layer_node* l, const uint8_t* r, uint32_t core)
{
    Csr w = dlc_csr(l, core);
    const uint32_t ping = u32(r, 29);
    w.set(oak::SLV0_ONLY_MODE, 1);
    w.set(oak::CUR_LAYER_FROM_PING, 1);
    w.set(oak::PING_ONLY_MODE, ping & 1u);
    const uint64_t a = u32(r, 33), total = u32(r, 41), extra = u32(r, 45), len = u32(r, 49), unit = u32(r, 53);
    if (unit == 0) {
        return log_ret("parse_odsp_trans_tieq", ISA_ERR_CONTENT);
    }
    // The block is the smaller of total and len, each rounded up to whole units. Example: unit 64,
    // total 256, len 1000 give chunks = min(4, 16) = 4, block 256, count 4 and last 1000 % 256 =
    // 232.
    const uint64_t chunks = ceil_div(total, unit) < ceil_div(len, unit) ? ceil_div(total, unit) : ceil_div(len, unit);
    const uint64_t block = unit * chunks;
    if (block == 0) {
        return log_ret("parse_odsp_trans_tieq", ISA_ERR_CONTENT);
    }
    const uint64_t count = ceil_div(len, block), last = len % block != 0 ? len % block : block;
    Csr d = dlc_csr(l, core, 2);
    d.set(oak::TIEQ_POP_WEIGHT, 0);
    d.set(oak::TIEQ_POP_BASE, a);
    // With bit 0 of the ping word clear, the pop starts extra bytes past the base.
    d.set(oak::TIEQ_POP_ADDR, ping == 0 ? a + extra : a);
    d.set(oak::TIEQ_POP_COUNT, count);
    d.set(oak::TIEQ_POP_BLOCK, block);
    d.set(oak::TIEQ_POP_LAST, last);
    return w.rc != 0 ? w.rc : d.rc;
}

// A weight pop is a single block: the base comes from byte 57, and block and last both come from
// byte 65.
uint32_t tieq_pop_weight(layer_node* l, const uint8_t* r, uint32_t core)
{
    Csr d = dlc_csr(l, core, 3);
    d.set(oak::TIEQ_POP_WEIGHT, 1);
    d.set(oak::TIEQ_POP_BASE, u32(r, 57));
    d.set(oak::TIEQ_POP_ADDR, 0);
    d.set(oak::TIEQ_POP_COUNT, 1);
    d.set(oak::TIEQ_POP_BLOCK, u32(r, 65));
    d.set(oak::TIEQ_POP_LAST, u32(r, 65));
    return d.rc;
}

}  // namespace

// Applies TIEQ records. Bits 8-13 of each first word give the core and bits 14-21 the queue kind.
// A record marked ODSP only sets ODSP slot words. Otherwise each record programs its queue,
// records the message id and sets bit q-1 of the slot's transfer mask.
uint32_t parse_odsp_trans_tieq(layer_node* l, const uint8_t* records, uint32_t count)
{
    constexpr const char* fn = "parse_odsp_trans_tieq";
    if (count == 0) {
        return RT_SUCCESS;
    }
    if (bits(u32(records, 5), 0, 8) == 1) {  // the ODSP mark: only the first record counts
        const uint32_t w0 = u32(records, 0), c = bits(w0, 8, 6), q = bits(w0, 14, 8);
        if (!core_ok(l, c)) {
            return ISA_ERR_CONTENT;
        }
        if (layer_node_slot_map(l, LAYER_KIND_ODSP, c, 0) == nullptr) {
            return RT_ERR_NO_MEMORY;
        }
        auto* o = static_cast<odsp_slot*>(layer_node_slot_get(l, LAYER_KIND_ODSP, c));
        // Queue kinds 1..32 map to bits 0..31. A zero q or one above 32 sets no bit.
        if (q != 0 && q <= 32) {
            o->words[0] |= 1u << (q - 1);
        }
        o->words[1] = u8(records, 8);
        return RT_SUCCESS;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + size_t{i} * ISA_TIEQ;
        const uint32_t w0 = u32(r, 0), c = bits(w0, 8, 6), q = bits(w0, 14, 8);
        if (!core_ok(l, c)) {
            return ISA_ERR_CONTENT;
        }
        // Bit 15 is always set, on top of 15 bits taken from bit 8 of the word at byte 5.
        const uint32_t id = 0x8000u | bits(u32(r, 5), 8, 15);
        dlc_slot* slot = dlc_slot_of(l, c);
        if (slot == nullptr) {
            return RT_ERR_NO_MEMORY;
        }
        Csr w = dlc_csr(l, c);
        uint32_t rc = RT_SUCCESS;
        int record = -1;
        uint32_t* message = nullptr;
        switch (q) {
            case 1:
                w.set(oak::DATA_EXP_TO_QUEUE, 1);
                w.set(oak::DATA_EXP_MODE, bits(w0, 24, 4));
                record = DLC_ADDR_EXPORT;
                break;
            case 2: {
                const uint32_t y = u32(r, 9), ones = bits(y, 2, 8);
                w.set(oak::TIEQ_POP_EN, 1);
                w.set(oak::TIEQ_POP_FLAG, y & 1u);
                if (ones != 0) {
                    // The user mask has ones low bits set, for example 3 gives 0x7. Counts of 32
                    // or more set every bit, because shifting by 32 would be undefined. The low
                    // two bits of y pick which of the core's odma register sets is written.
                    odma_csr(l, y & 3u).update(odma::WR_USER, ones >= 32 ? 0xFFFFFFFFu : (1u << ones) - 1);
                }
                break;
            }
            case 3:
                rc = tieq_ctrans(r, w, bits(w0, 24, 4), bits(w0, 28, 4));
                record = DLC_ADDR_TIEQ_CTRANS;
                message = &slot->info.tieq_ctrans_id;
                break;
            case 4:
                rc = tieq_pop_data(l, r, c);
                record = DLC_ADDR_TIEQ_DATA;
                message = &slot->info.tieq_data_id;
                break;
            case 5:
                rc = tieq_pop_weight(l, r, c);
                record = DLC_ADDR_TIEQ_WEIGHT;
                message = &slot->info.tieq_weight_id;
                break;
            default:
                return log_ret(fn, ISA_ERR_CONTENT);
        }
        // A helper's error wins over the writer's own code.
        if (rc == RT_SUCCESS) {
            rc = w.rc;
        }
        if (rc != RT_SUCCESS) {
            return rc;
        }
        if (record >= 0) {
            // Queue entries record the message id instead of an address, with type 5. Kind 2
            // stores no descriptor and no message but still sets its mask bit.
            slot->addrs[record].addr = id;
            slot->addrs[record].type = 5;
        }
        if (message != nullptr) {
            *message = id;
        }
        // Example: q = 3 sets bit 2 (0x4).
        slot->info.transfer_mask |= 1u << (q - 1);
    }
    return RT_SUCCESS;
}
