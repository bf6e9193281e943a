// The layer split, the per-thread translation context and the command
// dispatch: a batch is classed by its first byte and handed to the compute,
// transfer, transfer-queue or DSP translators.
#include "tarnwick_oak.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "oak_internal.h"
#include "rt_api.h"
#include "rt_model.h"
#include "tarnwick_dsp.h"

using namespace oakx;

namespace {

constexpr const char* kSplit = "zvccrt_layer_split";

// Returns the layer most recently appended to the model's list, or null when the model, its list
// or the list's tail is missing. Begin, end and translate all work on this tail layer, so a layer
// must be created before any command for it is translated.
layer_node* last_layer(model_node* m)
{
    return m != nullptr && m->layers != nullptr && m->layers->last != nullptr
               ? static_cast<layer_node*>(m->layers->last->item)
               : nullptr;
}

// Compute opcodes by record size: 47 or 36 bytes, 0 for none.
struct OpSizes {
    // Indexed by opcode 0..127. The value-initialising constructor zeroes every entry, so an
    // opcode missing from both lists below reads as "not a compute record".
    uint8_t size[128];
    constexpr OpSizes() : size()
    {
        // The two lists must stay disjoint: an opcode in both would end up with the short size,
        // because the second loop runs last. Each opcode given a size here also needs a translator
        // in the compute file's dispatch table, or parse_compute_cmd refuses it with ISA_ERR_TYPE.
        for (int op : {5, 6, 7, 12, 13, 24, 25, 27, 28, 29, 32, 33, 34, 35, 50, 64, 72}) {
            size[op] = ISA_COMPUTE_LONG;
        }
        for (int op : {40, 41, 49, 51, 57, 58, 59, 60, 61, 62}) {
            size[op] = ISA_COMPUTE_SHORT;
        }
    }
};
// Built at compile time and read by parse_compute_cmd_array, both for the batch stride and for
// each record's own length.
constexpr OpSizes kOpSizes;

// ---------------------------------------------------------- layer end steps
void merge_transfer_masks(layer_node* l)
{
    // running carries forward the first word of the latest ODSP slot whose index is 0. Each later
    // slot with a non-zero index ORs that word into its own first word. Example: core 0 has index
    // 0 and word 0x5, and core 1 has index 1 and word 0x2; core 1 ends with 0x7. The walk runs in
    // ascending core order, so a sharing slot only inherits from an index-0 slot on a lower core.
    uint32_t running = 0;
    for (uint32_t c = 0; c < l->core_count; ++c) {
        auto* d = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
        auto* o = static_cast<odsp_slot*>(layer_node_slot_get(l, LAYER_KIND_ODSP, c));
        // Only the low two bits decide whether the DLC transfer mask is merged, but the whole mask
        // is ORed in. The merge happens before running is captured, so an index-0 slot passes
        // these bits on to its followers.
        if (d != nullptr && o != nullptr && (d->info.transfer_mask & 3u) != 0) {
            o->words[0] |= d->info.transfer_mask;
        }
        if (o != nullptr) {
            if (o->index != 0) {
                o->words[0] |= running;
            } else {
                running = o->words[0];
            }
        }
    }
}

// For each core this programs the DLC weight-buffer slave flags, then sets the ODMA engine's
// WR_USER. It stops at the first error. The DLC test masks the shift count with 31, whereas the
// ODMA test skips cores from 32 on.
uint32_t weight_buffer_modes(layer_node* l)
{
    for (uint32_t c = 0; c < l->core_count; ++c) {
        if (l->odma_mask != 0 && ((l->dlc_mask >> (c & 31)) & 1u) != 0) {
            Csr w = dlc_csr(l, c);
            if (l->ping_only != 0) {
                w.set(oak::PING_ONLY_MODE, 1);
            }
            // odma_mask selects the slave flags: 1 gives SLV0 only, 2 gives SLV1 only, and 3
            // clears both. Any other non-zero mask, such as 4 or 5, aborts the whole layer end
            // with ISA_ERR_CONTENT.
            switch (l->odma_mask) {
                case 1:
                    w.set(oak::SLV0_ONLY_MODE, 1);
                    w.set(oak::SLV1_ONLY_MODE, 0);
                    break;
                case 2:
                    w.set(oak::SLV0_ONLY_MODE, 0);
                    w.set(oak::SLV1_ONLY_MODE, 1);
                    break;
                case 3:
                    w.set(oak::SLV0_ONLY_MODE, 0);
                    w.set(oak::SLV1_ONLY_MODE, 0);
                    break;
                default:
                    return log_ret(kSplit, ISA_ERR_CONTENT);
            }
            // The sets above are checked once here, through w.rc, rather than one by one.
            if (w.rc != 0) {
                return log_ret(kSplit, w.rc);
            }
        }
        if (c < 32 && ((l->odma_mask >> c) & 1u) != 0) {
            Csr e = odma_csr(l, c);
            uint32_t multi = 0;
            // WR_USER receives the layer's whole DLC mask only when MULTI_DST can be read and is
            // 0. If the read fails, WR_USER is left as it was.
            if (e.get(odma::MULTI_DST, &multi) && multi == 0) {
                e.set(odma::WR_USER, l->dlc_mask);
            }
            if (e.rc != 0) {
                return log_ret(kSplit, e.rc);
            }
        }
    }
    return RT_SUCCESS;
}

// Padding up to the next multiple of 8: 13 gives 3, 16 gives 0, and 0 gives 0.
uint32_t pad8(uint32_t x) { return x % 8 != 0 ? 8 - x % 8 : 0; }

// For each DLC core in dlc_mask (the first 32 only), this clears the rounding mode. It then fills
// in a pooling stage whenever the core has none, so the PEP output always matches the EP input.
// Example: height 13 and width 20 give bottom pad 3 and right pad 4.
uint32_t shape_outputs(layer_node* l)
{
    for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
        if (((l->dlc_mask >> c) & 1u) == 0) {
            continue;
        }
        Csr w = dlc_csr(l, c);
        w.set(oak::ROUNDING_MODE, 0);
        uint32_t pep = 0;
        // The pass-through window is programmed only when PEP_EN reads 0. Cores whose pooling
        // translator enabled PEP keep their own kernel, stride and padding.
        if (w.get(oak::PEP_EN, &pep) && pep == 0) {
            const uint32_t fc = w.val(oak::FC_MODE_EN);
            const uint32_t transform = w.val(oak::DATA_TRANSFORM_MODE);
            const uint32_t width = w.val(oak::EP_INPUT_WIDTH);
            const uint32_t height = w.val(oak::EP_INPUT_HEIGHT);
            if (width != 0) {
                // Fully connected layers, and transform modes other than 0 and 3, get only the
                // output size. They do not get the 1x1 window.
                if (fc == 0 && (transform == 0 || transform == 3)) {
                    w.set(oak::KERNEL_W, 1);
                    w.set(oak::KERNEL_H, 1);
                    w.set(oak::KERNEL_STRIDE, 1);
                    w.set(oak::POOL_BOT_PAD, pad8(height));
                    w.set(oak::POOL_RIGHT_PAD, pad8(width));
                    w.set(oak::POOL_TOP_PAD, 0);
                    w.set(oak::POOL_LEFT_PAD, 0);
                }
                w.set(oak::PEP_OUTPUT_WIDTH, width);
                w.set(oak::PEP_OUTPUT_HEIGHT, height);
            }
        }
        // oak_layer_begin sets SRC_MASK to 0xF, so the read gaps are adjusted unless a translator
        // has cleared one of the two low source bits.
        if ((w.val(oak::SRC_MASK) & 3u) == 3u) {
            w.update(oak::READ_GAP_LOW, 64);
            w.update(oak::READ_GAP_HIGH, 16);
        }
        // Raises EXTRA_DELAY_X to at least EXTRA_DELAY_Y: X=4 with Y=6 becomes 6, while X=8 with
        // Y=6 stays 8.
        const uint32_t x = w.val(oak::EXTRA_DELAY_X), y = w.val(oak::EXTRA_DELAY_Y);
        if (x < y) {
            w.set(oak::EXTRA_DELAY_X, y);
        }
        if (w.rc != 0) {
            return log_ret(kSplit, w.rc);
        }
    }
    return RT_SUCCESS;
}

// The export FIFO and queue settings are written for every core flagged in data_export_mask. A
// resolved address is only used when the DLC slot exists and has no low transfer bits. Otherwise
// the export address registers receive 0.
uint32_t data_export(layer_node* l, const uint64_t* keys, const uint64_t* offsets)
{
    model_node* m = l->model;
    for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
        if (((l->data_export_mask >> c) & 1u) == 0) {
            continue;
        }
        auto* d = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
        uint64_t a = 0;
        if (d != nullptr && (d->info.transfer_mask & 3u) == 0) {
            // keys and offsets are required only once a core actually needs a resolved address, so
            // a mask with no such core accepts null arrays. When needed, both arrays must hold
            // entries up to the highest flagged core index.
            if (keys == nullptr || offsets == nullptr) {
                RT_PARAM_NULL(kSplit, keys == nullptr ? "export_keys" : "export_offsets");
                return RT_ERR_ARGUMENT;
            }
            addr_desc rec;
            // The 64-bit key is split into its low and high 32-bit halves for the resolver. A
            // failed resolve, or a record in either weight memory type, returns RT_ERR_INVALID_KEY
            // without logging.
            if (m->fns.model_addr_resolve(m, static_cast<uint32_t>(keys[c]), static_cast<uint32_t>(keys[c] >> 32), c,
                                          &rec) != 0 ||
                rec.type == MEM_TYPE_WEIGHT_SSRAM || rec.type == MEM_TYPE_WEIGHT_DDR) {
                return RT_ERR_INVALID_KEY;
            }
            rec.offset = offsets[c];
            rec.core = c;
            d->addrs[DLC_ADDR_EXPORT] = rec;
            // The address is the resolved base plus the offset. For example, base 0x100000000 with
            // offset 0x40 gives 0x100000040, so ADDR_H receives a >> 32, which is 1.
            a = rec.addr + offsets[c];
        }
        Csr w = dlc_csr(l, c);
        w.set(oak::DATA_EXP_ADDR_H, a >> 32);
        w.set(oak::DATA_EXP_ADDR_L, a);
        w.set(oak::DATA_EXP_FIFO_THRESHOLD, 48);
        w.set(oak::ADDRH_EXPORT, 65);
        w.set(oak::EXPORT_QUEUE_THRESHOLD, 64);
        w.set(oak::EXPORT_QUEUE_EN, 1);
        if (w.rc != 0) {
            return log_ret(kSplit, w.rc);
        }
    }
    return RT_SUCCESS;
}

// Validates the descriptor, finds the model node and binds it to this thread's context. It then
// either opens a new layer or closes the current one.
uint32_t layer_split(uint32_t dev_id, const char* name, uint32_t begin, const uint64_t* keys, const uint64_t* offsets,
                     uint32_t core_num_in_use, const zvccrt_layer_desc* desc)
{
    if (desc == nullptr) {
        return log_ret(kSplit, ISA_ERR_SEQUENCE);
    }
    // Works from a local copy, so the pipeline id checked here is the same one oak_layer_begin
    // uses.
    zvccrt_layer_desc d;
    std::memcpy(&d, desc, sizeof d);
    if (d.pipeline > 0xFFFF) {
        OAK_LOG(kSplit, "pipeline id is exceeding maximum limits");
        return RT_ERR_ASSERT;
    }
    device_info* device = nullptr;
    void* record = nullptr;
    if (uint32_t rc = get_model_node_info(dev_id, name, &device, &record)) {
        return rc;
    }
    auto* n = static_cast<model_node_info*>(record);
    // A model already in the RT_READY state is reported as success. Nothing is changed, not even
    // the thread context.
    if (n->ops.get_state(n) == RT_READY) {
        return RT_SUCCESS;
    }
    auto* m = static_cast<model_node*>(n->object);
    if (m == nullptr) {  // the object was released by scheduling
        return log_ret(kSplit, 500082);
    }
    oak_context* ctx = oak_thread_context();
    // Storing the model and its serial is what lets later zvccrt_isa2csr calls on this same thread
    // find the layer. They can also detect a node that was released in the meantime.
    ctx->model = m;
    ctx->serial = model_node_serial(m);
    // Begin ignores keys, offsets and core_num_in_use. End uses desc only for the pipeline check
    // above.
    return begin != 0 ? oak_layer_begin(m, &d) : oak_layer_end(m, keys, offsets, core_num_in_use);
}

}  // namespace

oak_context* oak_thread_context(void)
{
    // Each thread has one context, zero-initialised on first use. Commands translated on a thread
    // go into whichever model last passed through layer_split on that thread.
    static thread_local oak_context ctx;
    return &ctx;
}

uint32_t oak_layer_begin(model_node* m, const zvccrt_layer_desc* desc)
{
    if (uint32_t rc = model_layer_create(m, desc->pipeline)) {
        return log_ret(kSplit, rc);
    }
    layer_node* l = last_layer(m);
    if (l == nullptr) {
        return log_ret(kSplit, RT_ERR_LIST_NODE);
    }
    oak_context* ctx = oak_thread_context();
    // Clearing both arrays confines an upsample or deconvolution marker to convolutions later in
    // the same layer.
    std::memset(ctx->upsample_pending, 0, sizeof ctx->upsample_pending);
    std::memset(ctx->deconv_pending, 0, sizeof ctx->deconv_pending);
    // Defaults are written on all m->core_num cores, not only on the cores the layer later uses.
    for (uint32_t c = 0; c < m->core_num; ++c) {
        Csr w = dlc_csr(l, c);
        w.set(oak::SCTRL_LAYER_MASKS, 7);
        w.set(oak::QUANTA_EN, 0);
        w.set(oak::SEP_TAIL_EN, 1);
        w.set(oak::SRC_MASK, 0xF);
        w.set(oak::SRC_BURST, 8);
        w.set(oak::ROW_FLAG, 0);
        if (w.rc != 0) {
            return log_ret(kSplit, w.rc);
        }
    }
    l->wdbuf_partition_data_wg = desc->wdbuf_partition_data_wg;
    // The model keeps the largest value seen across its layers: layers with 2, 5 and 3 leave the
    // model at 5.
    m->wdbuf_partition_data_wg = std::max(m->wdbuf_partition_data_wg, desc->wdbuf_partition_data_wg);
    return RT_SUCCESS;
}

// The steps run in a fixed order and return at the first failure, so a failing step skips
// model_layer_end.
uint32_t oak_layer_end(model_node* m, const uint64_t* keys, const uint64_t* offsets, uint32_t core_num_in_use)
{
    layer_node* l = last_layer(m);
    if (l == nullptr) {
        return log_ret(kSplit, RT_ERR_LIST_NODE);
    }
    if (uint32_t rc = model_layer_update(l)) {
        return log_ret(kSplit, rc);
    }
    merge_transfer_masks(l);
    if (uint32_t rc = weight_buffer_modes(l)) {
        return rc;
    }
    if (uint32_t rc = shape_outputs(l)) {
        return rc;
    }
    // Rejects a layer that used a DLC core at or above core_num_in_use. With core_num_in_use 2 and
    // dlc_mask 0b101, 0b101 >> 2 = 1 and the call fails, while mask 0b011 passes. A value of 32 or
    // more skips the check.
    if (core_num_in_use < 32 && (l->dlc_mask >> core_num_in_use) != 0) {
        OAK_LOG(kSplit, "pipeline %d core_num_in_use from nnlib no equal achieved core num!",
                static_cast<int>(l->pipeline));
        return RT_ERR_ASSERT;
    }
    if (uint32_t rc = data_export(l, keys, offsets)) {
        return rc;
    }
    if (uint32_t rc = model_layer_end(m)) {
        return log_ret(kSplit, rc);
    }
    return RT_SUCCESS;
}

// Only the first byte classifies the batch, and every record goes to the translator it picks. A
// first byte matching no branch, such as 0xC0 to 0xDF, returns success without reading anything
// further.
uint32_t oak_translate(model_node* m, const uint8_t* commands, uint32_t count)
{
    constexpr const char* fn = "zvccrt_isa2csr";
    if (count == 0) {
        return RT_SUCCESS;  // nothing described, nothing read
    }
    layer_node* l = last_layer(m);
    if (l == nullptr) {
        return log_ret(fn, RT_ERR_LIST_NODE);
    }
    const uint8_t first = commands[0];
    uint32_t rc = RT_SUCCESS;
    if (first < 0x80) {
        rc = parse_compute_cmd_array(l, commands, count);
    } else if (first < 0xC0) {
        rc = parse_trans_cmd(l, commands, count);
    } else if (first == 0xE1) {
        rc = parse_odsp_trans_tieq(l, commands, count);
    } else if (first == 0xE0) {
        rc = parse_odsp_trans_cmd(l, commands, count);
    } else if (first == 0xFF) {
        rc = parse_odsp_compute_cmd(l, commands, count);
    }
    return rc != RT_SUCCESS ? log_ret(fn, rc) : rc;
}

// The batch stride comes from the first record's size, and record i starts at i × stride.
uint32_t parse_compute_cmd_array(layer_node* l, const uint8_t* records, uint32_t count)
{
    if (count == 0) {
        return RT_SUCCESS;
    }
    const uint32_t stride = kOpSizes.size[records[0] & 0x7F];
    // The lookup above masks the opcode to 7 bits so it stays inside the table. This test then
    // rejects opcodes of 0x80 and above.
    if (records[0] >= 0x80 || stride == 0) {
        return log_ret("parse_compute_cmd_array", ISA_ERR_TYPE);
    }
    // Each record is dispatched by its own opcode and read with its own size,
    // but never beyond the batch: the bytes past its end read as 0.
    uint8_t record[48];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + size_t{i} * stride;
        // An opcode with no size, or one at 0x80 or above, falls back to the stride.
        // parse_compute_cmd later refuses it with ISA_ERR_TYPE.
        const uint32_t own = r[0] < 0x80 && kOpSizes.size[r[0]] != 0 ? kOpSizes.size[r[0]] : stride;
        const size_t left = size_t{count - i} * stride;
        // Example: a 36-byte first record followed by a 47-byte one leaves 36 bytes for the
        // second, so its bytes 36 to 46 read as 0. Re-zeroing on every pass stops one record's
        // tail from leaking into the next.
        std::memset(record, 0, sizeof record);
        std::memcpy(record, r, std::min<size_t>(own, left));
        if (uint32_t rc = parse_compute_cmd(l, record)) {
            return log_ret("parse_compute_cmd_array", rc);
        }
    }
    return RT_SUCCESS;
}

// Chooses the transfer handler by the first byte only and passes it the whole batch and count.
// Opcodes 0x84 and 0x85 share one handler.
uint32_t parse_trans_cmd(layer_node* l, const uint8_t* records, uint32_t count)
{
    constexpr const char* fn = "parse_trans_cmd";
    uint32_t rc = RT_SUCCESS;
    switch (records[0]) {
        case 0x81:
            rc = op_odma_load(l, records, count);
            break;
        case 0x82:
            rc = op_wdma_load(l, records, count);
            break;
        case 0x83:
            rc = op_cdma_load_buf(l, records, count);
            break;
        case 0x84:
        case 0x85:
            rc = op_cdma_load_param(l, records, count);
            break;
        case 0x86:
            rc = op_cdma_matrix2cube(l, records, count);
            break;
        default:
            return log_ret(fn, ISA_ERR_TYPE);
    }
    return rc != RT_SUCCESS ? log_ret(fn, rc) : rc;
}

// Forwards to the transfer-queue parser only when the batch starts with 0xE1. An empty batch, or
// any other first byte, returns ISA_ERR_CONTENT.
uint32_t parse_odsp_trans_cmd(layer_node* l, const uint8_t* records, uint32_t count)
{
    if (count != 0 && records[0] == 0xE1) {
        return parse_odsp_trans_tieq(l, records, count);
    }
    return log_ret("parse_odsp_trans_cmd", ISA_ERR_CONTENT);
}

uint32_t parse_odsp_compute_cmd(layer_node* l, const uint8_t* records, uint32_t count)
{
    const uint8_t* r = records;
    for (uint32_t i = 0; i < count; ++i) {
        // The batch carries no byte length: each command's own framing bounds it.
        size_t size = 0;
        if (uint32_t rc = dsp_command_pack(l, r, SIZE_MAX, &size)) {
            return log_ret("parse_odsp_compute_cmd", rc);
        }
        // count is a number of commands, not bytes. Each step advances by the size that
        // dsp_command_pack reported.
        r += size;
    }
    return RT_SUCCESS;
}

extern "C" {

// The fourth argument is ignored.
ZVCCRT_EXPORT uint32_t zvccrt_layer_split(uint32_t dev_id, const char* model_name, uint32_t begin, uint32_t,
                                          const uint64_t* export_keys, const uint64_t* export_offsets,
                                          uint32_t core_num_in_use, const zvccrt_layer_desc* desc)
{
    return rt_api(__func__, [&]() {
        return layer_split(dev_id, model_name, begin, export_keys, export_offsets, core_num_in_use, desc);
    });
}

// The first two arguments are ignored. The target model comes only from the thread context that
// the last layer_split call on this thread set.
ZVCCRT_EXPORT uint32_t zvccrt_isa2csr(uint32_t, uint32_t, const void* commands, uint32_t count)
{
    constexpr const char* fn = "zvccrt_isa2csr";
    return rt_api(fn, [&]() -> uint32_t {
        if (count == 0) {
            return RT_SUCCESS;
        }
        if (commands == nullptr) {
            RT_PARAM_NULL(fn, "commands");
            return RT_ERR_ARGUMENT;
        }
        oak_context* ctx = oak_thread_context();
        // No current model node, or one released (by scheduling or destroy)
        // since it became current: nothing to write into.
        if (ctx->model == nullptr || ctx->serial == 0 || model_node_serial(ctx->model) != ctx->serial) {
            ctx->model = nullptr;
            return log_ret(fn, RT_ERR_LIST_NODE);
        }
        return oak_translate(ctx->model, static_cast<const uint8_t*>(commands), count);
    });
}

}  // extern "C"
