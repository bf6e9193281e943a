// DSP operator packing: each DSP compute command of the instruction stream
// becomes one heap copy whose memory keys are replaced by the card addresses
// the model node resolves them to, with one addr_desc per tensor behind the
// record; ODSP copies go onto the record list of their core's ODSP slot, VDSP
// copies to the model node.
//
// The twenty packers differ only in which entries they patch, on which core
// each key resolves and a few parameter words they set: one row each in
// kPackers, run by one packer. Every offset and count read from the command
// is checked against its `len` before anything is read through it.
#include "tarnwick_dsp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dsp_kinds.h"
#include "rt_error.h"
#include "rt_log.h"

namespace {

constexpr uint32_t kBadContent = 500122;
constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kDescCore = 28;  // addr_desc: core index
constexpr uint32_t kDescLow = 64;   // addr_desc: offset (hint words of the first descriptor)
constexpr uint32_t kMessageType = 5;

uint32_t rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint64_t rd64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
void wr64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t rd16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void log_ret(const char* fn, uint32_t rc)
{
    RT_LOG(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
}

// Which entries of a direction a packer patches.
enum class Span : uint8_t {
    kAll,        // every entry the count names
    kFirst,      // entry 0 (ODSP: when the count names it)
    kTwo,        // entries 0 and 1, whatever the count says (VDSP)
    kSix,        // entries 0 to 5, whatever the count says (VDSP)
    kLayernorm,  // entry 0, and entry 1 when the count is exactly 2
};

// The core an input resolves on.
enum class InputCore : uint8_t {
    kRecord,      // the record's core c
    kLayernorm,   // input 0 on core 0 when X is non-zero
    kFirstZero,   // input 0 on core 0
    kSecondZero,  // input 1 on core 0
    kPillar,      // input i on core 0 when c != 0 and bit i of M is set
    kGroupnorm,   // every input on core 0 when G != 0, inputs 1 and 2 always
};

// Parameter words a packer sets.
enum class Param : uint8_t {
    kNone,
    kAlignFirst,   // input_align (56) after the first input
    kAlignEach,    // input_align (56) after every input: the last decides
    kRearrange,    // the buffer record at buffer_offset (36) after patching
    kBatchOffset,  // batch_offset (36) before patching
    kFpnAlign,     // input_align (36) := 128 before patching
};

struct PackerRow {
    const char* name;
    const char* alloc_message;
    bool vdsp;
    Span inputs;
    Span outputs;
    InputCore core;
    Param param;
    bool retry_type2;   // an input of type 2 resolves again on core 0
    bool keep_out_msg;  // VDSP: outputs keep their msg_id
};

constexpr const char* kRtErrMalloc = "error: rtErrMalloc";
constexpr const char* kDevMalloc = "error: zvccDevRtErrorMalloc";
constexpr const char* kVdspMalloc = "error:rtErrMalloc";

enum PackerId {
    P_COMMON,
    P_LAYERNORM,
    P_POST_DETECTION,
    P_3D_POST,
    P_REARRANGE,
    P_MASK_SLICE,
    P_CACHE_CONCAT,
    P_PILLAR,
    P_GROUPNORM,
    P_DELTA_TO_BBOX,
    P_ROI_POOLER,
    P_TEMPORAL_SHIFT,
    P_FPN_POST,
    P_PRE_NORM,
    P_SPACE_TO_DEPTH,
    P_QUANT,
    P_RESIZE_S2D_2,
    P_PREPROCESS,
    P_EMBEDDINGS,
    P_TIMESTEP,
    P_COUNT
};

using S = Span;
using C = InputCore;
using P = Param;
const PackerRow kPackers[P_COUNT] = {
    {"op_odsp_copy_common", kRtErrMalloc, false, S::kAll, S::kAll, C::kRecord, P::kNone, false, false},
    {"op_dsp_copy_layernorm", kRtErrMalloc, false, S::kAll, S::kLayernorm, C::kLayernorm, P::kNone, false, false},
    {"op_dsp_copy_post_detection", "error: dsp_post_detection rtErrMalloc", false, S::kFirst, S::kAll, C::kRecord,
     P::kAlignFirst, false, false},
    {"op_dsp_copy_3d_detection_post", kDevMalloc, false, S::kAll, S::kAll, C::kRecord, P::kAlignEach, false, false},
    {"op_dsp_copy_rearrange", kDevMalloc, false, S::kFirst, S::kFirst, C::kRecord, P::kRearrange, false, false},
    {"op_dsp_copy_mask_slice", kDevMalloc, false, S::kAll, S::kFirst, C::kFirstZero, P::kNone, false, false},
    {"op_dsp_copy_cache_concat", kDevMalloc, false, S::kAll, S::kFirst, C::kSecondZero, P::kNone, false, false},
    {"op_dsp_copy_point_pillar_scatter", kDevMalloc, false, S::kAll, S::kFirst, C::kPillar, P::kNone, false, false},
    {"op_dsp_copy_groupnorm", kDevMalloc, false, S::kAll, S::kFirst, C::kGroupnorm, P::kNone, false, false},
    {"op_dsp_copy_delta_to_bbox", kDevMalloc, false, S::kAll, S::kAll, C::kRecord, P::kNone, true, false},
    {"op_dsp_copy_roi_pooler", kDevMalloc, false, S::kAll, S::kAll, C::kRecord, P::kNone, true, false},
    {"op_dsp_copy_temporal_shift", kDevMalloc, false, S::kFirst, S::kFirst, C::kRecord, P::kBatchOffset, false, false},
    {"op_dsp_copy_fpn_proposal_post", kDevMalloc, false, S::kFirst, S::kFirst, C::kRecord, P::kFpnAlign, false, false},
    {"op_dsp_copy_pre_norm", kVdspMalloc, true, S::kFirst, S::kFirst, C::kRecord, P::kNone, false, false},
    {"op_dsp_copy_space_to_depth", kVdspMalloc, true, S::kFirst, S::kFirst, C::kRecord, P::kNone, false, false},
    {"op_dsp_copy_quant", kVdspMalloc, true, S::kFirst, S::kFirst, C::kRecord, P::kNone, false, false},
    {"op_dsp_copy_resize_and_space_to_depth_2", kVdspMalloc, true, S::kFirst, S::kTwo, C::kRecord, P::kNone, false,
     false},
    {"op_dsp_copy_preprocess", kVdspMalloc, true, S::kAll, S::kSix, C::kRecord, P::kNone, false, false},
    {"op_vdsp_copy_embeddings", kVdspMalloc, true, S::kAll, S::kTwo, C::kRecord, P::kNone, false, true},
    {"op_dsp_copy_timestep_embedding", kVdspMalloc, true, S::kAll, S::kAll, C::kRecord, P::kNone, false, false},
};

// Number of entries a span patches given the command's count. ODSP entries
// beyond the count have no descriptor, so a fixed span is capped by it there.
uint32_t span_count(Span s, uint32_t num, bool vdsp)
{
    switch (s) {
        case Span::kAll:
            return num;
        case Span::kFirst:
            return vdsp ? 1u : (num < 1 ? num : 1u);
        case Span::kTwo:
            return vdsp ? 2u : (num < 2 ? num : 2u);
        case Span::kSix:
            return vdsp ? 6u : (num < 6 ? num : 6u);
        case Span::kLayernorm:
            return num == 2 ? 2u : (num < 1 ? num : 1u);
    }
    return 0;
}

// True when `count` entries from `offset` lie inside [DSP_HEADER_SIZE, len).
bool entries_fit(uint32_t offset, uint64_t count, uint32_t len)
{
    return count == 0 || (offset >= DSP_HEADER_SIZE && uint64_t{offset} + count * DSP_TENSOR_SIZE <= len);
}
bool word_fits(uint64_t offset, uint64_t width, uint32_t len) { return offset + width <= len; }

struct Pack {
    const PackerRow& row;
    model_node* m;
    layer_node* layer;
    dsp_op_header h;
    uint8_t* copy = nullptr;
    uint32_t c = 0;     // the record's core (ODSP) or the VDSP core
    uint64_t x = 0;     // layernorm: extra offset of the first input
    uint64_t y = 0;     // layernorm: offset of every patched entry
    uint64_t g = 0;     // groupnorm switch
    uint32_t mask = 0;  // point pillar scatter
    uint32_t n_in = 0;
    uint32_t n_out = 0;

    uint8_t* entry(bool output, uint32_t i) const
    {
        return copy + (output ? h.output_offset : h.input_offset) + size_t{i} * DSP_TENSOR_SIZE;
    }
    uint8_t* desc(uint32_t t) const { return copy + h.len + size_t{t} * DSP_DESC_SIZE; }
};

uint32_t resolve(Pack& p, uint64_t key, uint32_t core, addr_desc* r)
{
    return p.m->fns.model_addr_resolve(p.m, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), core, r);
}

// The addresses the packer's own rules add to an entry.
uint64_t entry_addr(Pack& p, bool output, uint32_t i, const addr_desc& r, bool* refused)
{
    uint64_t addr = r.addr + r.offset;
    if (p.row.core == InputCore::kLayernorm && (output || i == 0)) {
        addr += p.y + (output ? 0 : p.x);
    }
    if (p.row.core == InputCore::kGroupnorm && !output && i == 0 && p.g != 0) {
        const uint8_t* e = p.entry(false, 0);
        const int32_t num_group = static_cast<int32_t>(rd32(p.copy + 36));
        const int32_t group_offset = static_cast<int32_t>(rd32(p.copy + 40));
        if (num_group == 0) {
            *refused = true;
            return 0;
        }
        const int32_t dims1 = static_cast<int32_t>(rd32(e + DSP_TENSOR_DIMS + 4));
        // 32-bit arithmetic as the firmware does it, wrapping instead of trapping.
        const auto per_group = static_cast<int32_t>(static_cast<uint32_t>(int64_t{dims1} / num_group));
        const auto channel = static_cast<int32_t>(static_cast<uint32_t>(int64_t{group_offset} * int64_t{per_group}));
        const int32_t data_cube =
            ((rd16(e + DSP_TENSOR_PRECISION) & 0xFF) == 0 || (rd16(e + DSP_TENSOR_PRECISION) & 0xFF) == 2) ? 4 : 8;
        if (channel % data_cube != 0) {
            RT_LOG(p.row.name, RT_LOG_INFO, "groupnorm channel need multipy of data_cube, current channel is:%d for %d",
                   channel, data_cube);
        }
        addr = r.addr + static_cast<uint64_t>(int64_t{channel / data_cube} * 512) + r.offset;
        RT_LOG(p.row.name, RT_LOG_INFO, "groupnorm need offset addr for cores, current offset is:%d", group_offset);
    }
    return addr;
}

uint32_t input_core(const Pack& p, uint32_t i)
{
    switch (p.row.core) {
        case InputCore::kRecord:
            return p.c;
        case InputCore::kLayernorm:
            return i == 0 && p.x != 0 ? 0 : p.c;
        case InputCore::kFirstZero:
            return i == 0 ? 0 : p.c;
        case InputCore::kSecondZero:
            return i == 1 ? 0 : p.c;
        case InputCore::kPillar:
            return p.c != 0 && i < 32 && ((p.mask >> i) & 1u) != 0 ? 0 : p.c;
        case InputCore::kGroupnorm:
            return p.g != 0 || i == 1 || i == 2 ? 0 : p.c;
    }
    return p.c;
}

// input_align := the allocated size of memory spread over several cores,
// else the device's SSRAM alignment.
uint32_t input_align(Pack& p, const addr_desc& r)
{
    if (r.type == 1) {
        uint32_t count = 0;
        if (p.m->fns.model_get_mem_core_num(p.m, r.key_low, r.key_high, &count) == 0 && count != 1) {
            return static_cast<uint32_t>(r.alloc_size);
        }
    }
    const device_info* d = p.m->device;
    return d != nullptr && d->base != nullptr ? d->base->soc.alig_ssram : 0u;
}

// Patches entry i of a direction of an ODSP command.
uint32_t patch_odsp(Pack& p, bool output, uint32_t i)
{
    uint8_t* e = p.entry(output, i);
    const uint64_t key = rd64(e + DSP_TENSOR_ADDR);
    const uint32_t core = output ? p.c : input_core(p, i);
    addr_desc r;
    if (resolve(p, key, core, &r) != 0) {
        return RT_ERR_INVALID_KEY;
    }
    if (!output && p.row.retry_type2 && r.type == 2 && resolve(p, key, 0, &r) != 0) {
        return RT_ERR_INVALID_KEY;
    }
    if (!output && (p.row.param == Param::kAlignEach || (p.row.param == Param::kAlignFirst && i == 0))) {
        wr32(p.copy + 56, input_align(p, r));
    }
    r.core = p.c;
    bool refused = false;
    uint64_t addr = entry_addr(p, output, i, r, &refused);
    if (refused) {
        return kBadContent;
    }
    uint16_t msg = rd16(e + DSP_TENSOR_MSG_ID);
    if (msg != 0) {
        msg = static_cast<uint16_t>(msg | 0x8000u);
        wr16(e + DSP_TENSOR_MSG_ID, msg);
        addr |= uint64_t{1} << 63;
        r.type = kMessageType;
        r.key_low = msg;
        r.key_high = 0;
    }
    std::memcpy(p.desc(output ? p.n_in + i : i), &r, sizeof r);
    wr64(e + DSP_TENSOR_ADDR, addr);
    return RT_SUCCESS;
}

// Patches entry i of a direction of a VDSP command.
uint32_t patch_vdsp(Pack& p, bool output, uint32_t i)
{
    uint8_t* e = p.entry(output, i);
    if (output && !p.row.keep_out_msg) {
        wr16(e + DSP_TENSOR_MSG_ID, 0);
    }
    addr_desc r;
    if (resolve(p, rd64(e + DSP_TENSOR_ADDR), p.c, &r) != 0) {
        return RT_ERR_INVALID_KEY;
    }
    wr64(e + DSP_TENSOR_ADDR, r.addr + r.offset);
    return RT_SUCCESS;
}

// Checks every place the row reads or writes; false for a malformed command.
bool command_fits(const PackerRow& row, const uint8_t* cmd, const dsp_op_header& h, size_t avail)
{
    if (h.len < DSP_HEADER_SIZE) {
        return false;
    }
    const uint64_t tensors = uint64_t{h.input_num} + h.output_num;
    const uint64_t size = row.vdsp ? h.len : h.len + tensors * DSP_DESC_SIZE;
    if (size > avail || !entries_fit(h.input_offset, h.input_num, h.len) ||
        !entries_fit(h.output_offset, h.output_num, h.len)) {
        return false;
    }
    // Entries a fixed span patches whatever the count says.
    if (!entries_fit(h.input_offset, span_count(row.inputs, h.input_num, row.vdsp), h.len) ||
        !entries_fit(h.output_offset, span_count(row.outputs, h.output_num, row.vdsp), h.len)) {
        return false;
    }
    if (row.vdsp) {
        return h.input_num >= 1;  // its first input carries the core
    }
    if (tensors == 0) {
        return false;  // the first descriptor carries the core
    }
    switch (row.param) {
        case Param::kAlignFirst:
        case Param::kAlignEach:
            return word_fits(56, 4, h.len);
        case Param::kRearrange: {
            if (!word_fits(36, 4, h.len)) {
                return false;
            }
            const uint32_t at = rd32(cmd + 36);
            return at >= DSP_HEADER_SIZE && word_fits(at, 16, h.len);
        }
        case Param::kBatchOffset:
        case Param::kFpnAlign:
            return word_fits(36, 4, h.len);
        case Param::kNone:
            break;
    }
    if (row.core == InputCore::kPillar) {
        return tensors >= 2;  // M sits in the second descriptor
    }
    if (row.core == InputCore::kGroupnorm) {
        return word_fits(40, 4, h.len);
    }
    return true;
}

// The buffer record {u64 key, u64 size} of rearrange: the key becomes the
// card address alone and the size the allocated size.
uint32_t patch_rearrange_buffer(Pack& p)
{
    // Checked against len before the copy, but a tensor entry patched since
    // may overlap the word: checked again.
    const uint32_t at = rd32(p.copy + 36);
    if (at < DSP_HEADER_SIZE || !word_fits(at, 16, p.h.len)) {
        return kBadContent;
    }
    addr_desc r;
    if (resolve(p, rd64(p.copy + at), p.c, &r) != 0) {
        return RT_ERR_INVALID_KEY;
    }
    wr64(p.copy + at, r.addr);
    wr64(p.copy + at + 8, r.alloc_size);
    return RT_SUCCESS;
}

// Patches the entries the row's spans name, inputs first; the first failure.
uint32_t patch_spans(Pack& p, uint32_t (*patch)(Pack&, bool, uint32_t))
{
    for (const bool output : {false, true}) {
        const uint32_t n =
            span_count(output ? p.row.outputs : p.row.inputs, output ? p.h.output_num : p.h.input_num, p.row.vdsp);
        for (uint32_t i = 0; i < n; ++i) {
            if (uint32_t rc = patch(p, output, i); rc != 0) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

uint32_t run_odsp(Pack& p)
{
    uint8_t* first = p.desc(0);
    p.c = rd32(first + kDescCore);
    if (p.row.core == InputCore::kLayernorm) {
        p.x = rd32(first + 32);
        p.y = rd64(first + kDescLow);
        std::memset(first + 32, 0, 8);
        std::memset(first + kDescLow, 0, 8);
    } else if (p.row.core == InputCore::kGroupnorm) {
        p.g = rd64(first + kDescLow);
        std::memset(first + kDescLow, 0, 8);
    } else if (p.row.core == InputCore::kPillar) {
        p.mask = rd32(p.desc(1) + kDescCore);
    }
    if (p.row.param == Param::kFpnAlign) {
        wr32(p.copy + 36, 128);
    } else if (p.row.param == Param::kBatchOffset && p.h.input_num >= 1) {
        const uint64_t key = rd64(p.entry(false, 0) + DSP_TENSOR_ADDR);
        wr32(p.copy + 36,
             p.m->fns.model_get_batch_offset(p.m, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), 1));
    }
    if (uint32_t rc = patch_spans(p, patch_odsp); rc != 0) {
        return rc;
    }
    return p.row.param == Param::kRearrange ? patch_rearrange_buffer(p) : RT_SUCCESS;
}

uint32_t run_vdsp(Pack& p)
{
    uint8_t* first = p.entry(false, 0);
    p.c = rd16(first + DSP_TENSOR_MSG_ID);
    wr16(first + DSP_TENSOR_MSG_ID, 0);
    return patch_spans(p, patch_vdsp);
}

uint32_t pack(PackerId id, void* owner, const void* cmd, size_t avail)
{
    const PackerRow& row = kPackers[id];
    if (owner == nullptr) {
        return row.vdsp ? kNoModelNode : kNoLayer;
    }
    if (cmd == nullptr || avail < DSP_HEADER_SIZE) {
        log_ret(row.name, kBadContent);
        return kBadContent;
    }
    layer_node* layer = row.vdsp ? nullptr : static_cast<layer_node*>(owner);
    model_node* m = row.vdsp ? static_cast<model_node*>(owner) : layer->model;
    if (m == nullptr) {
        return kNoModelNode;
    }
    Pack p{row, m, layer, dsp_op_header_read(cmd)};
    if (!command_fits(row, static_cast<const uint8_t*>(cmd), p.h, avail)) {
        log_ret(row.name, kBadContent);
        return kBadContent;
    }
    p.n_in = p.h.input_num;
    p.n_out = p.h.output_num;
    const size_t size = row.vdsp ? p.h.len : p.h.len + (size_t{p.h.input_num} + p.h.output_num) * DSP_DESC_SIZE;
    // An ODSP copy is built inside the list node that will carry it.
    rt_list_node* node = row.vdsp ? nullptr : rt_list_node_new(size);
    void* copy = row.vdsp ? std::malloc(size) : node != nullptr ? node->item : nullptr;
    p.copy = static_cast<uint8_t*>(copy);
    if (p.copy == nullptr) {
        RT_LOG(row.name, RT_LOG_ERROR, "%s", row.alloc_message);
        return RT_ERR_NO_MEMORY;
    }
    const auto release = [&]() {
        if (node != nullptr) {
            rt_list_node_free(node);
        } else {
            std::free(p.copy);
        }
    };
    std::memcpy(p.copy, cmd, size);
    uint32_t rc = row.vdsp ? run_vdsp(p) : run_odsp(p);
    if (rc == kBadContent) {
        log_ret(row.name, rc);
    }
    if (rc != 0) {
        release();
        return rc;
    }
    if (!row.vdsp) {
        rc = layer_odsp_record_link(layer, p.c, node);
        if (rc != 0) {
            release();
        }
        return rc;
    }
    rc = model_node_vdsp_insert(m, p.copy);
    // Once appended the copy belongs to the model node's list, whatever followed.
    if (rc != 0 && (m->vdsp_ops == nullptr || m->vdsp_ops->last == nullptr || m->vdsp_ops->last->item != p.copy)) {
        std::free(p.copy);
    }
    return rc;
}

struct Selection {
    uint8_t kind;
    PackerId packer;
};
const Selection kSelection[] = {
    {4, P_PRE_NORM},        {6, P_REARRANGE},   {15, P_PILLAR},       {17, P_3D_POST},
    {20, P_GROUPNORM},      {22, P_MASK_SLICE}, {24, P_ROI_POOLER},   {26, P_DELTA_TO_BBOX},
    {29, P_TEMPORAL_SHIFT}, {32, P_FPN_POST},   {34, P_CACHE_CONCAT}, {35, P_TIMESTEP},
    {195, P_RESIZE_S2D_2},  {197, P_QUANT},     {198, P_PREPROCESS},  {201, P_SPACE_TO_DEPTH},
    {204, P_EMBEDDINGS},    {205, P_LAYERNORM}, {206, P_LAYERNORM},   {214, P_POST_DETECTION},
};

}  // namespace

#define ZV_DSP_PACKER(fn, id) \
    uint32_t fn(void* owner, const void* cmd, size_t avail) { return pack(id, owner, cmd, avail); }
ZV_DSP_PACKER(op_odsp_copy_common, P_COMMON)
ZV_DSP_PACKER(op_dsp_copy_layernorm, P_LAYERNORM)
ZV_DSP_PACKER(op_dsp_copy_post_detection, P_POST_DETECTION)
ZV_DSP_PACKER(op_dsp_copy_3d_detection_post, P_3D_POST)
ZV_DSP_PACKER(op_dsp_copy_rearrange, P_REARRANGE)
ZV_DSP_PACKER(op_dsp_copy_mask_slice, P_MASK_SLICE)
ZV_DSP_PACKER(op_dsp_copy_cache_concat, P_CACHE_CONCAT)
ZV_DSP_PACKER(op_dsp_copy_point_pillar_scatter, P_PILLAR)
ZV_DSP_PACKER(op_dsp_copy_groupnorm, P_GROUPNORM)
ZV_DSP_PACKER(op_dsp_copy_delta_to_bbox, P_DELTA_TO_BBOX)
ZV_DSP_PACKER(op_dsp_copy_roi_pooler, P_ROI_POOLER)
ZV_DSP_PACKER(op_dsp_copy_temporal_shift, P_TEMPORAL_SHIFT)
ZV_DSP_PACKER(op_dsp_copy_fpn_proposal_post, P_FPN_POST)
ZV_DSP_PACKER(op_dsp_copy_pre_norm, P_PRE_NORM)
ZV_DSP_PACKER(op_dsp_copy_space_to_depth, P_SPACE_TO_DEPTH)
ZV_DSP_PACKER(op_dsp_copy_quant, P_QUANT)
ZV_DSP_PACKER(op_dsp_copy_resize_and_space_to_depth_2, P_RESIZE_S2D_2)
ZV_DSP_PACKER(op_dsp_copy_preprocess, P_PREPROCESS)
ZV_DSP_PACKER(op_vdsp_copy_embeddings, P_EMBEDDINGS)
ZV_DSP_PACKER(op_dsp_copy_timestep_embedding, P_TIMESTEP)
#undef ZV_DSP_PACKER

namespace {
const dsp_packer kPackerFns[P_COUNT] = {
    op_odsp_copy_common,
    op_dsp_copy_layernorm,
    op_dsp_copy_post_detection,
    op_dsp_copy_3d_detection_post,
    op_dsp_copy_rearrange,
    op_dsp_copy_mask_slice,
    op_dsp_copy_cache_concat,
    op_dsp_copy_point_pillar_scatter,
    op_dsp_copy_groupnorm,
    op_dsp_copy_delta_to_bbox,
    op_dsp_copy_roi_pooler,
    op_dsp_copy_temporal_shift,
    op_dsp_copy_fpn_proposal_post,
    op_dsp_copy_pre_norm,
    op_dsp_copy_space_to_depth,
    op_dsp_copy_quant,
    op_dsp_copy_resize_and_space_to_depth_2,
    op_dsp_copy_preprocess,
    op_vdsp_copy_embeddings,
    op_dsp_copy_timestep_embedding,
};
}  // namespace

dsp_op_header dsp_op_header_read(const void* cmd)
{
    dsp_op_header h;
    std::memcpy(&h, cmd, sizeof h);
    return h;
}

bool dsp_kind_is_vdsp(uint32_t opcode_ext)
{
    const dsp_kind* k = dsp_kind_find(opcode_ext);
    return k != nullptr && k->vdsp;
}

dsp_packer dsp_packer_select(uint32_t opcode_ext)
{
    for (const Selection& s : kSelection) {
        if (s.kind == opcode_ext) {
            return kPackerFns[s.packer];
        }
    }
    return op_odsp_copy_common;
}

uint32_t dsp_command_size(const void* cmd, size_t avail, size_t* size)
{
    if (size != nullptr) {
        *size = 0;
    }
    if (cmd == nullptr || size == nullptr || avail < DSP_HEADER_SIZE) {
        log_ret("dsp_command_size", kBadContent);
        return kBadContent;
    }
    const dsp_op_header h = dsp_op_header_read(cmd);
    const uint64_t n = dsp_kind_is_vdsp((h.word0 >> 8) & 0xFF)
                           ? h.len
                           : h.len + (uint64_t{h.input_num} + h.output_num) * DSP_DESC_SIZE;
    if (h.len < DSP_HEADER_SIZE || n > avail) {
        log_ret("dsp_command_size", kBadContent);
        return kBadContent;
    }
    *size = static_cast<size_t>(n);
    return RT_SUCCESS;
}

uint32_t dsp_command_pack(layer_node* layer, const void* cmd, size_t avail, size_t* size)
{
    if (layer == nullptr) {
        if (size != nullptr) {
            *size = 0;
        }
        return kNoLayer;
    }
    if (uint32_t rc = dsp_command_size(cmd, avail, size); rc != 0) {
        return rc;
    }
    const dsp_op_header h = dsp_op_header_read(cmd);
    const uint32_t kind = (h.word0 >> 8) & 0xFF;
    if (!dsp_kind_is_vdsp(kind)) {
        return dsp_packer_select(kind)(layer, cmd, avail);
    }
    if ((h.word0 >> 26) != 0) {
        return RT_SUCCESS;
    }
    return dsp_packer_select(kind)(layer->model, cmd, avail);
}
