// The record builders: one builder over the size table, one row per builder
// (record length as base + per input x i + per output x o + 4 x the counted
// array lengths; where the tensor entries start; how many tensors the kind
// takes; its dequantisation and quantisation tables). Where each table and
// counted array's offset word sits comes from the kind table. Tables follow
// the tensor entries (dequantisation first), counted arrays follow them.
#include <cstdlib>
#include <cstring>

#include "dsp_kinds.h"
#include "rt_error.h"
#include "rt_log.h"
#include "tarnwick_dsp.h"

namespace {

// Number of 16-byte table entries a builder asks for. kNone asks for none and kOne for a single
// entry. kPerTensor asks for one entry per input for the dequantisation table, or one per output
// for the quantisation table (see table_entries).
enum Table : uint8_t { kNone, kOne, kPerTensor };  // per input (dequant) or per output (quant)
// How header word 0 comes from the description's word0. kWhole copies all 32 bits and kLow keeps
// the low 16. kLowAndP keeps the low 16 and puts the first input's precision (low 4 bits) into
// bits 16..19, or only the low 16 when there are no inputs.
enum Word0 : uint8_t { kLowAndP, kWhole, kLow };

// One row per buildable record layout. kinds holds one or two opcode-ext values, and a zero second
// slot matches nothing. base, per_in and per_out give the body length before counted arrays.
// inputs_at is where the first 64-byte tensor entry starts; it also bounds the parameter area and
// where table offset words may sit.
struct Builder {
    const char* name;
    uint8_t kinds[2];
    uint16_t base;
    uint16_t per_in;
    uint16_t per_out;
    uint16_t inputs_at;
    // A nonzero value is the exact count build_len demands; outputs work the same way.
    uint8_t inputs;   // 0: any number
    uint8_t outputs;  // 0: any number
    Table dequant;
    Table quant;
    Word0 word0;
    bool dev_malloc;  // "error: zvccDevRtErrorMalloc" rather than "error: rtErrMalloc"
};

// len = base + per_in * i + per_out * o (+ arrays); record = len + 72 * (i + o).
const Builder kBuilders[] = {
    {"op_odsp_copy_softmax", {19, 193}, 108, 0, 80, 44, 1, 0, kNone, kPerTensor, kWhole, false},
    {"op_odsp_copy_softmax_with_calibration", {194, 0}, 236, 0, 0, 44, 2, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_proposalctx", {196, 0}, 144, 64, 64, 144, 0, 0, kNone, kNone, kLowAndP, false},
    {"op_odsp_copy_bilinear_interpolate", {199, 0}, 160, 0, 0, 32, 1, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_detection", {200, 0}, 104, 64, 64, 104, 0, 0, kNone, kNone, kLowAndP, false},
    {"op_odsp_copy_attention_mask", {207, 0}, 156, 0, 0, 28, 1, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_resize_and_space_to_depth", {202, 0}, 184, 0, 0, 40, 1, 1, kNone, kOne, kLowAndP, false},
    {"op_odsp_copy_store", {203, 0}, 168, 0, 0, 40, 1, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_continue_dense", {208, 0}, 132, 64, 0, 68, 0, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_max_bias", {209, 0}, 156, 0, 0, 28, 1, 1, kNone, kNone, kLowAndP, true},
    {"op_dsp_copy_proportion", {210, 0}, 96, 0, 80, 32, 1, 0, kNone, kPerTensor, kLowAndP, true},
    {"op_dsp_copy_bert_qkstore", {211, 0}, 28, 64, 64, 28, 0, 0, kNone, kNone, kLowAndP, true},
    {"op_dsp_copy_identity_transpose", {30, 212}, 36, 80, 80, 36, 0, 0, kPerTensor, kPerTensor, kLowAndP, true},
    {"op_dsp_copy_pre_detection", {213, 0}, 480, 64, 0, 288, 0, 1, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_l2_norm", {215, 0}, 200, 0, 0, 40, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_upsampling", {216, 0}, 208, 0, 0, 48, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_crop_add", {217, 0}, 216, 0, 0, 72, 1, 1, kNone, kOne, kLowAndP, false},
    {"op_dsp_copy_pixelsnorm", {218, 0}, 180, 0, 0, 36, 1, 1, kOne, kNone, kLowAndP, false},
    {"op_dsp_copy_shifted_demodulate", {219, 0}, 100, 80, 0, 36, 0, 1, kPerTensor, kNone, kLowAndP, false},
    {"op_dsp_copy_zvcc_qkstore", {220, 0}, 28, 64, 64, 28, 0, 0, kNone, kNone, kLowAndP, false},
    {"op_dsp_copy_zvcc_proportion", {5, 221}, 36, 80, 80, 36, 0, 0, kPerTensor, kPerTensor, kLowAndP, false},
    {"op_dsp_copy_cube_stride_slice", {7, 0}, 204, 0, 0, 44, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_crf", {8, 0}, 48, 80, 80, 48, 0, 0, kPerTensor, kPerTensor, kLowAndP, false},
    {"op_dsp_copy_cube2matrix", {9, 27}, 200, 0, 0, 40, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_matrix_align", {10, 28}, 200, 0, 0, 40, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_rel_shift", {12, 0}, 36, 80, 80, 36, 0, 0, kPerTensor, kPerTensor, kLowAndP, false},
    {"op_dsp_copy_pixelshuffle", {11, 0}, 204, 0, 0, 44, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_zvcc_conv1d", {18, 0}, 100, 64, 64, 68, 0, 0, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_concat_with_mask", {21, 0}, 124, 80, 0, 44, 0, 1, kPerTensor, kOne, kLowAndP, false},
    {"op_dsp_copy_pad", {13, 0}, 224, 0, 0, 80, 1, 1, kOne, kNone, kLowAndP, false},
    {"op_dsp_copy_upsampling_recover", {14, 0}, 208, 0, 0, 48, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_3d_detection_pre", {16, 0}, 244, 80, 80, 244, 0, 0, kPerTensor, kPerTensor, kLow, false},
    {"op_dsp_copy_deformable_conv_bilinear", {23, 0}, 44, 80, 80, 44, 2, 1, kPerTensor, kPerTensor, kLowAndP, false},
    {"op_dsp_copy_prelu", {33, 0}, 116, 80, 0, 36, 0, 1, kPerTensor, kOne, kLowAndP, false},
    {"op_dsp_copy_fpn_proposal_pre", {31, 0}, 376, 0, 0, 216, 1, 1, kOne, kOne, kLowAndP, false},
    {"op_dsp_copy_tensor_to_matrix", {25, 0}, 40, 80, 80, 40, 0, 0, kPerTensor, kPerTensor, kLow, false},
};
// This count must change with every row added or removed.
static_assert(sizeof kBuilders / sizeof kBuilders[0] == 36, "36 record builders");

// Linear scan that returns the first row listing kind. Kind 0 never matches, so the zero filler in
// kinds[1] cannot select a row, and unknown kinds give nullptr.
const Builder* builder_of(uint32_t kind)
{
    for (const Builder& b : kBuilders) {
        if (kind != 0 && (b.kinds[0] == kind || b.kinds[1] == kind)) {
            return &b;
        }
    }
    return nullptr;
}

uint32_t table_entries(Table t, uint32_t n) { return t == kNone ? 0 : t == kOne ? 1 : n; }

// The record's length, 0 when the counts do not fit the builder.
uint64_t build_len(const Builder& b, const dsp_op_desc& d)
{
    // Counts must equal any fixed inputs/outputs, at least one tensor must exist, and neither
    // count may exceed 4096. The 64-bit sum keeps the zero check from wrapping.
    if ((b.inputs != 0 && d.input_num != b.inputs) || (b.outputs != 0 && d.output_num != b.outputs) ||
        d.input_num + uint64_t{d.output_num} == 0 || d.input_num > 4096 || d.output_num > 4096) {
        return 0;
    }
    // Example for kind 19 (base 108, per_out 80) with one input, two outputs and no arrays: 108 +
    // 80 x 2 = 268. That is exactly 44 + 64 for the input entry + 128 for two output entries + 32
    // for two 16-byte quant entries.
    uint64_t len = b.base + uint64_t{b.per_in} * d.input_num + uint64_t{b.per_out} * d.output_num;
    // Each of the six counted arrays adds 4 bytes per element, summed in 64-bit arithmetic.
    for (uint32_t a = 0; a < 6; ++a) {
        len += 4ull * d.array_count[a];
    }
    return len;
}

// Stores v in host byte order at any alignment.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// Full allocation size: the body plus one 72-byte address slot per tensor, or 0 for an unknown
// kind, a null description or rejected counts. The kind 19 example gives 268 + 72 x 3 = 484.
size_t dsp_record_build_size(uint32_t opcode_ext, const dsp_op_desc* d)
{
    const Builder* b = builder_of(opcode_ext);
    const uint64_t len = b != nullptr && d != nullptr ? build_len(*b, *d) : 0;
    return len == 0 ? 0 : static_cast<size_t>(len + 72ull * (d->input_num + uint64_t{d->output_num}));
}

uint32_t dsp_record_build(layer_node* layer, const dsp_op_desc* d)
{
    // 500090 is returned, without logging, when there is no layer or owning model.
    if (layer == nullptr || layer->model == nullptr) {
        return 500090;
    }
    // The kind sits in bits 8..15 of word0.
    const uint32_t kind = d != nullptr ? (d->word0 >> 8) & 0xFF : 0;
    const Builder* b = builder_of(kind);
    const dsp_kind* k = dsp_kind_find(kind);
    const size_t size = dsp_record_build_size(kind, d);
    // A kind needs both a builder row and a kind-table row, and each nonzero count or size needs
    // its pointer. Any failure logs and returns 500122.
    if (b == nullptr || k == nullptr || size == 0 || (d->input_num != 0 && d->inputs == nullptr) ||
        (d->output_num != 0 && d->outputs == nullptr) || (d->params_size != 0 && d->params == nullptr)) {
        RT_LOG("dsp_record_build", RT_LOG_ERROR, "ret:%d, %s", 500122, rt_error_string(500122));
        return 500122;
    }
    // Recovers the build_len value by taking the address slots off again.
    const uint32_t len = static_cast<uint32_t>(size - 72ull * (d->input_num + uint64_t{d->output_num}));
    // calloc leaves every byte not written below at zero, including skipped tables, uncopied
    // arrays and gaps.
    auto* r = static_cast<uint8_t*>(std::calloc(1, size));
    if (r == nullptr) {
        RT_LOG(b->name, RT_LOG_ERROR, "%s", b->dev_malloc ? "error: zvccDevRtErrorMalloc" : "error: rtErrMalloc");
        return RT_ERR_NO_MEMORY;
    }
    // Header.
    uint32_t word0 = d->word0 & 0xFFFF;
    if (b->word0 == kWhole) {
        word0 = d->word0;
    } else if (b->word0 == kLowAndP && d->input_num != 0) {
        word0 |= uint32_t{d->inputs[0].precision & 0xFu} << 16;
    }
    const uint32_t outputs_at = b->inputs_at + 64 * d->input_num;
    // Seven 32-bit header words: word0, entry address, body length, input count and offset, output
    // count and offset. Outputs start 64 bytes per input after inputs_at.
    const uint32_t head[7] = {word0, d->op_entry_addr, len, d->input_num, b->inputs_at, d->output_num, outputs_at};
    std::memcpy(r, head, sizeof head);
    // Parameters up to the first tensor entry.
    const uint32_t room = b->inputs_at > DSP_HEADER_SIZE ? b->inputs_at - DSP_HEADER_SIZE : 0;
    // Parameters fill the bytes from DSP_HEADER_SIZE up to the first tensor entry, cut to that
    // room. The table and array offset words written afterwards overwrite whatever parameters put
    // in the same place.
    if (d->params_size != 0 && room != 0) {
        std::memcpy(r + DSP_HEADER_SIZE, d->params, d->params_size < room ? d->params_size : room);
    }
    // Tables, then counted arrays, after the tensor entries.
    uint32_t at = outputs_at + 64 * d->output_num;
    // Places n 16-byte entries at the cursor and records their position in the given word. This
    // happens only when that word lies before the tensor entries and the table ends within len;
    // otherwise nothing is written and the cursor stays. A null source leaves the entries zeroed.
    auto place_table = [&](bool deq, uint32_t word) {
        const uint32_t n = deq ? table_entries(b->dequant, d->input_num) : table_entries(b->quant, d->output_num);
        const uint8_t* src = deq ? d->dequant : d->quant;
        if (n != 0 && word + 4u <= b->inputs_at && at + 16ull * n <= len) {
            put32(r + word, at);
            if (src != nullptr) {
                std::memcpy(r + at, src, 16 * n);
            }
            at += 16 * n;
        }
    };
    // Kinds whose printer shows no tables keep them at words 28 and 32.
    bool named_tables = false;
    // Looks for any field whose format lies in the range DSP_QUANT..DSP_DEQ_T_DEC.
    for (uint8_t f = 0; f < k->field_count; ++f) {
        named_tables = named_tables || (k->fields[f].fmt >= DSP_QUANT && k->fields[f].fmt <= DSP_DEQ_T_DEC);
    }
    if (!named_tables) {
        place_table(true, 28);
        place_table(false, 32);
    }
    uint32_t array = 0;
    // Walks the fields in kind-table order. Table fields place their table at the field's offset.
    // Each counted-array field takes the next of the six array descriptions, writing its count at
    // offset and its data position at aux.
    for (uint8_t f = 0; f < k->field_count; ++f) {
        const dsp_field& field = k->fields[f];
        const bool deq = field.fmt == DSP_DEQ || field.fmt == DSP_DEQ_IN || field.fmt == DSP_DEQ_T ||
                         field.fmt == DSP_DEQ_IN_T || field.fmt == DSP_DEQ_T_DEC;
        const bool q = field.fmt == DSP_QUANT || field.fmt == DSP_QUANT_OUT;
        if (deq || q) {
            place_table(deq, field.offset);
        } else if ((field.fmt == DSP_ARR_F32 || field.fmt == DSP_ARR_I32) && array < 6) {
            const uint32_t n = d->array_count[array];
            put32(r + field.offset, n);
            put32(r + field.aux, at);
            // Data is copied only when it fits inside len, but the cursor advances by the count
            // either way, so later arrays keep their computed positions.
            if (n != 0 && d->arrays[array] != nullptr && at + 4ull * n <= len) {
                std::memcpy(r + at, d->arrays[array], 4ull * n);
            }
            at += 4 * n;
            ++array;
        }
    }
    // Tensors, resolved on the description's core.
    const uint32_t core = (kind == 11 || kind == 18) ? d->word0 >> 24 : d->word0 >> 26;
    model_node* m = layer->model;
    for (uint32_t t = 0; t < d->input_num + d->output_num; ++t) {
        const dsp_tensor_desc& td = t < d->input_num ? d->inputs[t] : d->outputs[t - d->input_num];
        uint8_t* e = r + b->inputs_at + 64ull * t;
        addr_desc a;
        // Each tensor key is resolved on that core. The first failure frees the record and returns
        // RT_ERR_INVALID_KEY, so nothing is pushed.
        if (m->fns.model_addr_resolve(m, static_cast<uint32_t>(td.key), static_cast<uint32_t>(td.key >> 32), core,
                                      &a) != 0) {
            std::free(r);
            return RT_ERR_INVALID_KEY;
        }
        uint64_t addr = a.addr + a.offset;
        uint16_t msg = td.msg_id;
        // A nonzero message id sets bit 15 of the id and bit 63 of the address, and turns the
        // address record into type 5 keyed by that id.
        if (msg != 0) {
            msg = static_cast<uint16_t>(msg | 0x8000u);
            addr |= uint64_t{1} << 63;
            a.type = 5;
            a.key_low = msg;
            a.key_high = 0;
        }
        // The address record goes to the tensor's 72-byte slot after the body. The 64-byte entry
        // holds the address, id, precision, dimension count and 24 bytes each of dims and
        // align_dims.
        std::memcpy(r + len + 72ull * t, &a, sizeof a);
        std::memcpy(e, &addr, 8);
        std::memcpy(e + 8, &msg, 2);
        std::memcpy(e + 10, &td.precision, 2);
        std::memcpy(e + 12, &td.dims_num, 4);
        std::memcpy(e + 16, td.dims, 24);
        std::memcpy(e + 40, td.align_dims, 24);
    }
    // On success the record stays with the layer for this core; on failure it is freed here.
    const uint32_t rc = layer_odsp_record_push(layer, core, r);
    if (rc != 0) {
        std::free(r);
    }
    return rc;
}
