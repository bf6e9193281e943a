// Instruction translation: a model compiler opens and closes the layers of a
// model node (zvccrt_layer_split) and hands batches of AI-engine instructions
// (zvccrt_isa2csr) that become register settings, address records and DSP
// operator records of the open layer. The translators below work on the
// layer they are given; the exports find it through the calling thread's
// translation context.
#ifndef TARNWICK_OAK_H
#define TARNWICK_OAK_H

#include <stddef.h>
#include <stdint.h>

#include "model_data_operations.h"
#include "tarnwick_model.h"
#include "zvccrt.h"

// Record sizes of the instruction stream.
enum { ISA_COMPUTE_LONG = 47, ISA_COMPUTE_SHORT = 36, ISA_TRANSFER = 56, ISA_TIEQ = 69, ISA_DESC = 72 };
// The codes of the translation.
enum {
    ISA_ERR_TYPE = 500121,     // unknown opcode
    ISA_ERR_CONTENT = 500122,  // bad field, mode, format, alignment, zero divisor, core index
    ISA_ERR_SEQUENCE = 500120,
};

// The calling thread's translation context.
typedef struct oak_context {
    model_node* model;
    uint64_t serial;  // the model node's serial when it became current
    uint8_t upsample_pending[8];
    uint8_t deconv_pending[8];
} oak_context;
oak_context* oak_thread_context(void);

// The layer split on a model node that passed the common checks (begin:
// open a layer with its register defaults; end: finish and close it).
uint32_t oak_layer_begin(model_node* m, const zvccrt_layer_desc* desc);
uint32_t oak_layer_end(model_node* m, const uint64_t* export_keys, const uint64_t* export_offsets,
                       uint32_t core_num_in_use);
// One batch into the most recent layer of the model node.
uint32_t oak_translate(model_node* m, const uint8_t* commands, uint32_t count);

// Dispatchers (first record, record count).
uint32_t parse_compute_cmd_array(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t parse_compute_cmd(layer_node* l, const uint8_t* record);
uint32_t parse_trans_cmd(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t parse_odsp_trans_cmd(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t parse_odsp_compute_cmd(layer_node* l, const uint8_t* records, uint32_t count);

// Transfer instructions.
uint32_t op_wdma_load(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t op_cdma_load_buf(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t op_cdma_matrix2cube(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t op_cdma_load_param(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t op_cdma_load_quant(layer_node* l, const uint8_t* record);
uint32_t op_cdma_load_lut(layer_node* l, const uint8_t* record);
uint32_t parse_odsp_trans_tieq(layer_node* l, const uint8_t* records, uint32_t count);
uint32_t op_odma_load(layer_node* l, const uint8_t* records, uint32_t count);

// Weight-buffer read throttling of a compute record (47 bytes) on core c.
uint32_t conv_case_id(layer_node* l, const uint8_t* record);
uint32_t throttle_conv(layer_node* l, const uint8_t* record);
uint32_t throttle_read_gap(layer_node* l, const uint8_t* record);
uint32_t throttle_image_growth(layer_node* l, const uint8_t* record);
uint32_t throttle_fc_gemm(layer_node* l, const uint8_t* record, uint32_t k);
// The ten rows of the case table (A, B, S, P, Q, then the 8-bit A'..Q').
extern const uint8_t kThrottleCases[10][28];

#endif
