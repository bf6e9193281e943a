// DSP operator records: the commands of the instruction stream that describe
// the work of the card's ODSP and VDSP cores, their packing into copies whose
// memory keys are resolved to card addresses, and their printer.
//
// Framing in the stream: an ODSP command is its record (`len` bytes) followed
// by one addr_desc (72 bytes) per tensor, inputs first; a VDSP command is its
// record alone. Every field is little-endian; readers never assume alignment.
#ifndef TARNWICK_DSP_H
#define TARNWICK_DSP_H

#include <stddef.h>
#include <stdint.h>

#include "model_data_operations.h"

enum {
    DSP_OPCODE = 0xFF,     // byte 0 of every DSP compute command
    DSP_HEADER_SIZE = 28,  // seven words; parameters start here
    DSP_TENSOR_SIZE = 64,  // one tensor entry
    DSP_DESC_SIZE = 72,    // one addr_desc of the descriptor area
    DSP_QUANT_ENTRY_SIZE = 16,
};

// Header word offsets.
enum {
    DSP_OFF_WORD0 = 0,
    DSP_OFF_ENTRY = 4,
    DSP_OFF_LEN = 8,
    DSP_OFF_INPUT_NUM = 12,
    DSP_OFF_INPUT_OFFSET = 16,
    DSP_OFF_OUTPUT_NUM = 20,
    DSP_OFF_OUTPUT_OFFSET = 24,
};

// Tensor entry field offsets.
enum {
    DSP_TENSOR_ADDR = 0,
    DSP_TENSOR_MSG_ID = 8,
    DSP_TENSOR_PRECISION = 10,
    DSP_TENSOR_DIMS_NUM = 12,
    DSP_TENSOR_DIMS = 16,
    DSP_TENSOR_ALIGN_DIMS = 40,
};

// The header as read from a command.
typedef struct dsp_op_header {
    uint32_t word0;  // bits 0-7 opcode, 8-15 kind, 16-19 p, 20-25 flags, 26-31 core
    uint32_t op_entry_addr;
    uint32_t len;
    uint32_t input_num;
    uint32_t input_offset;
    uint32_t output_num;
    uint32_t output_offset;
} dsp_op_header;

static_assert(sizeof(dsp_op_header) == DSP_HEADER_SIZE, "dsp_op_header");
static_assert(sizeof(addr_desc) == DSP_DESC_SIZE, "addr_desc");

// The header of `cmd` (DSP_HEADER_SIZE readable bytes).
dsp_op_header dsp_op_header_read(const void* cmd);
// True for the seven kinds that VDSP cores run (carried by the model node).
bool dsp_kind_is_vdsp(uint32_t opcode_ext);

// Stream size of the command at `cmd`, of which `avail` bytes are readable
// (SIZE_MAX when the caller does not know): `len` for a VDSP kind, `len` +
// 72 x (inputs + outputs) otherwise. 0, or 500122 (logged) when the header
// does not fit, `len` is below the header or the command runs past `avail`.
uint32_t dsp_command_size(const void* cmd, size_t avail, size_t* size);

// A packer: owner is the layer_node for ODSP kinds and its model_node for
// VDSP kinds; `cmd` is the stream command with `avail` readable bytes. It
// never modifies `cmd`; on success its heap copy belongs to the owner's list.
// Results: 0; 500000 no memory; 500008 a key does not resolve; 500122 a
// malformed command (counts or offsets past `len`, no tensor to carry the
// core word, a VDSP command without inputs, a zero group count); the push's
// or the VDSP insert's status.
typedef uint32_t (*dsp_packer)(void* owner, const void* cmd, size_t avail);

// The packer the walk selects for a kind (the common packer for every ODSP
// kind without one of its own).
dsp_packer dsp_packer_select(uint32_t opcode_ext);

uint32_t op_odsp_copy_common(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_layernorm(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_post_detection(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_3d_detection_post(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_rearrange(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_mask_slice(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_cache_concat(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_point_pillar_scatter(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_groupnorm(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_delta_to_bbox(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_roi_pooler(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_temporal_shift(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_fpn_proposal_post(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_pre_norm(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_space_to_depth(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_quant(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_resize_and_space_to_depth_2(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_preprocess(void* owner, const void* cmd, size_t avail);
uint32_t op_vdsp_copy_embeddings(void* owner, const void* cmd, size_t avail);
uint32_t op_dsp_copy_timestep_embedding(void* owner, const void* cmd, size_t avail);

// One step of the ODSP compute-command walk: packs the command at `cmd` for
// `layer` (VDSP kinds for the layer's model node; a VDSP command with any of
// bits 26-31 of its first word set is stepped over without packing) and
// stores its stream size in *size (also when it is skipped). The packer's
// status; 500122 when the command cannot be framed (then *size is 0).
uint32_t dsp_command_pack(layer_node* layer, const void* cmd, size_t avail, size_t* size);

// Writes one packed record field by field to the runtime log (module 9,
// information) when ZVCC_RT_MODELSAVE_EN is set. Nothing for a kind outside
// the kind table. Reads stay inside the record's `len`.
void dsp_op_print_info(const void* record);

#endif

// ------------------------------------------------------------ record builders
// A host-side description of one operator, from which a record builder
// assembles a record of its kind (no stream command behind it).
typedef struct dsp_tensor_desc {
    uint64_t key;  // memory key of the model (or a literal address)
    uint16_t msg_id;
    uint16_t precision;
    uint32_t dims_num;
    int32_t dims[6];
    int32_t align_dims[6];
} dsp_tensor_desc;

typedef struct dsp_op_desc {
    uint32_t word0;  // low 16 bits: opcode and kind; bits 26-31 (24-31 for kinds 11, 18): the core
    uint32_t op_entry_addr;
    const uint8_t* params;  // parameter bytes as they sit from byte 28 of the record
    uint32_t params_size;
    uint32_t input_num;
    const dsp_tensor_desc* inputs;
    uint32_t output_num;
    const dsp_tensor_desc* outputs;
    const uint8_t* dequant;  // 16-byte entries, as many as the kind's table holds
    const uint8_t* quant;
    uint32_t array_count[6];   // counted arrays of the kind, in its field order
    const uint8_t* arrays[6];  // 4-byte elements each
} dsp_op_desc;

// Size of the record the builder of `opcode_ext` makes for i inputs and o
// outputs (0 for a kind without a builder, or counts the kind refuses).
size_t dsp_record_build_size(uint32_t opcode_ext, const dsp_op_desc* d);
// Builds the record of d's kind, resolves its tensors on the description's
// core and pushes it onto that core's ODSP slot of `layer`. 0; 500000 no
// memory; 500008 a key does not resolve; 500122 a kind without a builder or
// counts it refuses; the push's status.
uint32_t dsp_record_build(layer_node* layer, const dsp_op_desc* d);
