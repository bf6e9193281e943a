// The scheduling passes of a model node, in the order model_schedule_opcode
// runs them (model_schedule.h declares the driver, the partition check, the
// batch copy and the cluster update). Each takes the model node, changes it
// in place and returns 0 or the runtime code of its first failure; a failing
// pass leaves what it changed before the failure.
#ifndef SCHEDULE_PASSES_H
#define SCHEDULE_PASSES_H

#include <stdint.h>

#include "model_schedule.h"

// ------------------------------------------------------------ producer links
// A buffer descriptor (addr_desc) that a layer reads names the layer whose
// engine produces it: sched0 holds the producing layer's serial (0: none),
// sched1 the producer's engine kind, the low byte of sched2 the flag of a DLC
// producer whose wait the consumer does not need. model_schedule_dependence
// gives every layer of the list a serial (layer_node.sched[0], unique within
// the model node); layers made after it have none and produce nothing.
enum {
    SCHEDULE_PRODUCER_ODMA = 0,
    SCHEDULE_PRODUCER_DLC = 1,
    SCHEDULE_PRODUCER_ODSP = 2,
    SCHEDULE_PRODUCER_NONE = 3,
};
// The layers of a model node by serial, for looking producers up in O(1);
// made once per pass (layers inserted later are not in it, and never
// producers). NULL when memory runs out.
typedef struct schedule_layer_index schedule_layer_index;
schedule_layer_index* schedule_layer_index_new(model_node* m);
void schedule_layer_index_free(schedule_layer_index* x);
// The list node (or layer) of the descriptor's producer: NULL when it has
// none or its layer is not in the index.
rt_list_node* schedule_producer_node(const schedule_layer_index* x, const addr_desc* d);
layer_node* schedule_producer(const schedule_layer_index* x, const addr_desc* d);

// Weights placed in on-chip SRAM.
uint32_t model_schedule_odma_load_weight_in_sram(model_node* m);
// Layer groups: maximal runs of consecutive layers of one side.
uint32_t model_schedule_group_gen(model_node* m);
// Producer dependences, ODSP batch merging and virtual layers.
uint32_t model_schedule_odsp_duplicate_layer_remove(model_node* m);
uint32_t model_schedule_dependence(model_node* m, uint32_t odma);
uint32_t model_schedule_virtual_layer_insertion(model_node* m);
// Its two steps: a virtual layer in front of each ODMA reader of an ODSP
// result, then the virtual layers that change the cores' weight buffers.
uint32_t schedule_odsp_send_remove(model_node* m);
uint32_t schedule_lmcu_send_remove(model_node* m);
// ODMA.
uint32_t model_schedule_odma_src_mask(model_node* m);
uint32_t model_schedule_odma_cfg_rewrite(model_node* m);
uint32_t model_schedule_odma_pingpong(model_node* m);
uint32_t model_schedule_odma_reset(model_node* m);
uint32_t model_schedule_odma_csr_zero_fill(model_node* m);
// CSR transfers.
uint32_t model_schedule_cdma_prefetch(model_node* m);
uint32_t model_schedule_cdma_csr_load(model_node* m);
uint32_t model_schedule_cdma_pingpong(model_node* m);
// Weight DMA: locked weights and firmware.
uint32_t model_schedule_locked_weight(model_node* m);
uint32_t model_schedule_wdma_fw(model_node* m);
uint32_t model_schedule_insert_wdma_fw_layer(model_node* m);
// Group and input/output addresses, input images in SSRAM.
uint32_t model_schedule_group_addr(model_node* m);
uint32_t model_schedule_input_ouput_addr(model_node* m);
uint32_t model_schedule_input_in_sram(model_node* m);
// Engine synchronisation and CSR clean-up.
uint32_t model_schedule_odsp_tieq(model_node* m);
uint32_t model_schedule_unused_csr_clean(model_node* m);
uint32_t model_schedule_shadow(model_node* m);
uint32_t model_schedule_send_recv(model_node* m);
uint32_t model_schedule_all_csr_reset(model_node* m);
uint32_t model_schedule_constraint_output_throttle_num(model_node* m);
uint32_t model_schedule_constraint_check(model_node* m);
uint32_t model_schedule_duplicate_csr_remove(model_node* m);
uint32_t model_schedule_done(model_node* m);
uint32_t model_schedule_cfg_en(model_node* m);

#endif
