// From a translated model node to its scheduled layer list: the records the
// scheduling fills, the per-batch copies of the layer list and the remap of
// its cores (model_layer_batch_copy.cpp) and the scheduling passes
// (schedule_driver.cpp). The model image built from the result is in model_image.h.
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

#endif
