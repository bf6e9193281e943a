// Weight DMA scheduling of a model node (schedule_wdma.cpp): weights that
// live in on-chip SRAM (the layers read them there; ODMA source records copy
// them in before the run), the per-core weight-DMA firmware that streams the
// layers' weights through a ring in each core's weight-buffer window, and the
// weights locked at the top of that window. The passes themselves are
// declared in schedule_passes.h; these are the routines they share and the
// record fields they read.
#ifndef SCHEDULE_WDMA_H
#define SCHEDULE_WDMA_H

#include <stdint.h>

#include "model_schedule.h"

// Layer flags word: the layer node was made for a firmware layer (bit 0); a
// firmware layer ends at this layer (bit 1).
enum { LAYER_FLAG_FW_NODE = 1u << 0, LAYER_FLAG_FW_END = 1u << 1 };
// DLC slot flags (dlc_slot_info.transfer_mask): the weights of the core are
// handed over by the ODSP.
enum { DLC_SLOT_ODSP_WEIGHT = 1u << 4 };
// Cursors of a core's firmware record.
enum { WDMA_CURSOR_READ = 0, WDMA_CURSOR_WRITE = 1 };
// Locked-layer ordinals of a core's firmware record (wdma_fw_core.words).
enum { WDMA_LOCKED_FIRST = 0, WDMA_LOCKED_END1 = 1, WDMA_LOCKED_START2 = 2, WDMA_LOCKED_END2 = 3 };

// The model parameters' per-layer marks: weights read from on-chip SRAM
// (the hardware flag) and weights locked in the weight buffer (the hardware
// value).
static inline bool layer_weight_substitute(const layer_node* l) { return l->hw_flag != 0; }
static inline bool layer_weight_locked(const layer_node* l) { return l->hw_value != 0; }

// 128-bit firmware ops: a bare op of a type, and a load of num_trans
// 128-byte transfers from src (36 bits) to dst (36 bits) for a pipeline.
wdma_fw_op wdma_fw_op_make(uint32_t type);
wdma_fw_op wdma_fw_op_load(uint32_t num_trans, uint64_t dst, uint64_t src, uint32_t pipeline);
static inline uint32_t wdma_fw_op_type(const wdma_fw_op* op) { return static_cast<uint32_t>(op->low & 0xFF); }

// Rewrites the descriptors and source registers of the layers that read
// their weights from SRAM (run by model_schedule_odma_load_weight_in_sram).
uint32_t model_schedule_weight_store_substitute_address(model_node* m);

// Removes the weight soft-set registers (0x230, 0x400-0x414, 0x430) from the
// layer's DLC map of the core.
uint32_t schedule_wdma_csr_remove(layer_node* l, uint32_t core);
// The weights' in-use range of the core copied from `src` to `dst`, whose
// soft-set registers go.
uint32_t schedule_branch_wdma_copy(layer_node* src, layer_node* dst, uint32_t core);
// A firmware wait for the layer's weights on the core, and the DLC's poll of it.
uint32_t schedule_wdma_fw_weight_wait(model_node* m, layer_node* l, uint32_t core);
// Puts one firmware op into the core's firmware, closing the current firmware
// layer and opening the next one where the rules ask for it: the firmware
// layer that took the op, or NULL (logged).
wdma_fw_layer* schedule_wdma_fw_node_insert_fw_op(wdma_fw_core* r, layer_node* l, uint32_t core, const wdma_fw_op* op);

#endif
