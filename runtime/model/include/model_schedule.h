// From a translated model node to what the card runs: the per-batch copies
// of the layer list and the remap of its cores (model_layer_batch_copy.cpp),
// the scheduling passes (tarnwick_schedule.cpp), and the model info image
// and weight-DMA firmware image with their loading (tarnwick_model_bin.cpp).
#ifndef MODEL_SCHEDULE_H
#define MODEL_SCHEDULE_H

#include <stddef.h>
#include <stdint.h>

#include "model_data_operations.h"
#include "tarnwick_model.h"

// ----------------------------------------------------- records of scheduling
// One ping-pong buffer of one batch (the node's pong array, batch-major).
typedef struct model_pong_record {
    uint32_t store_id;
    uint32_t words[3];
    uint64_t addr;
} model_pong_record;

// One input or output of one batch (the node's input/output array); `data`
// goes into the image as it is.
typedef struct model_inout_record {
    uint32_t id;
    uint32_t word;
    uint32_t data[4];
} model_inout_record;

static_assert(sizeof(model_pong_record) == 24, "model_pong_record");
static_assert(offsetof(model_pong_record, addr) == 16, "model_pong_record");
static_assert(sizeof(model_inout_record) == 24, "model_inout_record");

// ------------------------------------------------------ batch copy, remap
// Logical to physical cores, then (twin node, two or more batches) the twin
// half filled from the first half and its addresses resolved again.
uint32_t model_layer_cluster_src_update(model_node* m);
uint32_t model_layer_core_remap(model_node* m);
// C - 1 copies of every layer for the further batches of the cluster batch C,
// their card addresses moved to their batch; then the layers renumbered.
uint32_t model_layer_batch_copy(model_node* m);
// The layer list's print callback: "  layer%u, pipeline%u, batch%u\n".
void layer_node_print(void* layer);

// -------------------------------------------------------------- scheduling
uint32_t model_schedule_partition(model_node* m);
uint32_t model_schedule_opcode(model_node* m);
// The start registers of a core's weight DMA: in the firmware layer's map
// (0; 500098 without a layer; 500006 for an absent register) ...
uint32_t wdma_fw_layer_csr_fill(wdma_fw_layer* f, uint32_t high, uint32_t low);
// ... and in map 1 of the layer's DLC slot of the firmware layer's core.
void layer_wdma_fw_csr_fill(layer_node* l, wdma_fw_layer* f, uint32_t high, uint32_t low);

// ------------------------------------------------------------ model image
enum {
    MODEL_IMAGE_MARK = 0xAAAAAAAAu,
    MODEL_IMAGE_VERSION = 0x00060102u,
    MODEL_IMAGE_ODSP_VERSION = 0x00030000u,
    MODEL_IMAGE_HEADER_SIZE = 96,
    MODEL_IMAGE_DIR_SIZE = 24,
    MODEL_IMAGE_SECTION_ALIGN = 64,
    MODEL_FW_LAYER_ALIGN = 128,
};

// Builds both images of a scheduled node, takes their card blocks and fills
// them: 0; 500082, 500080, 500095, 500000.
uint32_t zvccrt_model_gen_model_info(model_node* m);

// The exports' bodies (device id and model name first).
uint32_t model_schedule(uint32_t dev_id, const char* name);
uint32_t model_load(uint32_t dev_id, const char* name);
uint32_t model_run(uint32_t dev_id, const char* name, uint32_t timeout, int32_t* result);
uint32_t model_entry_addr(uint32_t dev_id, const char* name, uint64_t* addr);

#endif
