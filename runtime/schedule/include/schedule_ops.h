// The op builders of the scheduling passes: each puts one kind of micro-op,
// or a fixed short sequence of them, into the op list of one engine slot of a
// layer (or of a weight-DMA firmware layer, a locked weight, an ODMA source),
// and the message builders that hand work from one engine to another.
// Every builder returns 0 (also when an identical "once" op is already there)
// or a runtime code; none keeps state of its own.
#ifndef SCHEDULE_OPS_H
#define SCHEDULE_OPS_H

#include <stdint.h>

#include "model_data_operations.h"

// Opcodes (bits 56-63 of an op word).
enum {
    opcode_csr_cfg = 0,
    opcode_csr_en = 10,
    opcode_csr_en_cache = 11,
    opcode_send = 20,
    opcode_recv = 21,
    opcode_poll = 30,
    opcode_set_val = 40,
    opcode_addr = 50,
    opcode_addr_propo = 51,
    opcode_jump_propo = 61,
    opcode_input_done = 70,
};

// ------------------------------------------------------ store-id addresses
uint32_t schedule_addr_odma(layer_node* l, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset);
uint32_t schedule_addr_odma_group(layer_node* l, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset);
uint32_t schedule_addr_dlc(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                           uint32_t offset);
uint32_t schedule_addr_dlc_group(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                                 uint32_t offset);
uint32_t schedule_addr_odsp(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                            uint32_t offset);
uint32_t schedule_addr_odsp_group(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                                  uint32_t offset);

// ------------------------------------------------ one-register ops of layers
uint32_t schedule_jump_propo(layer_node* l, uint32_t kind, uint32_t index);
uint32_t schedule_odma_dma_dis(layer_node* l, uint32_t i);
uint32_t schedule_odma_csr_en_cache(layer_node* l, uint32_t i);
uint32_t schedule_odma_csr_en_cache_ordered(layer_node* l, uint32_t i);
uint32_t schedule_odma_poll_4(layer_node* l, uint32_t i);
uint32_t schedule_odma_poll_4_ordered(layer_node* l, uint32_t i);
uint32_t schedule_odma_poll_idle(layer_node* l, uint32_t i);
uint32_t schedule_odma_pulse_100018(layer_node* l, uint32_t i);
uint32_t schedule_input_done(layer_node* l, uint32_t i);
uint32_t schedule_dlc_en_228(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_228(layer_node* l, uint32_t i);
uint32_t schedule_dlc_en_450_k28(layer_node* l, uint32_t i);
uint32_t schedule_dlc_en_450_k20(layer_node* l, uint32_t i);
uint32_t schedule_dlc_dis_450_k42(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_7c(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_7c_once(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_en_468_k30(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_en_468_k22(layer_node* l, uint32_t i);
uint32_t schedule_dlc_csr_load_en(layer_node* l, uint32_t i);
uint32_t schedule_dlc_csr_load_dis(layer_node* l, uint32_t i);
uint32_t schedule_dlc_pulse_230_22c(layer_node* l, uint32_t i);
uint32_t schedule_dlc_pulse_42c_k47(layer_node* l, uint32_t i);
uint32_t schedule_dlc_pulse_42c_k10(layer_node* l, uint32_t i);
uint32_t schedule_dlc_poll_en_424(layer_node* l, uint32_t i);
uint32_t schedule_odsp_en_clear(layer_node* l, uint32_t i);
uint32_t schedule_odsp_set_val_k43(layer_node* l, uint32_t i, uint32_t value);
uint32_t schedule_odsp_set_val_k8(layer_node* l, uint32_t i, uint32_t value);
uint32_t schedule_odsp_set_val_k44(layer_node* l, uint32_t i, uint32_t value);

// ------------------------------- firmware layers, locked weights, ODMA sources
uint32_t schedule_wdma_fw_start_ops(wdma_fw_layer* f, uint32_t i, uint32_t mst_cfg);
uint32_t schedule_wdma_fw_set_428(wdma_fw_layer* f, uint32_t i, uint32_t v);
uint32_t schedule_wdma_locked_ops(wdma_locked_weight* w, uint32_t i);
uint32_t schedule_odma_src_start(model_node* m, odma_src_node* s);
uint32_t schedule_odma_src_wait(model_node* m, odma_src_node* s);

// --------------------------------------------------------------- messages
// c: core index; t: 1 (DLC) or 2 (ODSP); (a, b), (d, e): engine type and
// index; m: message id (0 .. 0xFFFF).
uint32_t schedule_send_no_shadow(layer_node* l, uint32_t c, uint32_t m);
uint32_t schedule_recv_no_shadow(layer_node* l, uint32_t c, uint32_t m);
uint32_t schedule_send_cfg(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_cfg(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_send_en(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_en(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_send_tieq(layer_node* l, uint32_t c, uint32_t m);
uint32_t schedule_send_tieq_data(layer_node* l, uint32_t c, uint32_t m);
uint32_t schedule_send_tieq_weight(layer_node* l, uint32_t c, uint32_t m);
uint32_t schedule_send_done(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_done(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_done_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_done_model(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_send_done_oak(layer_node* l, uint32_t t, uint32_t c, uint32_t m);
uint32_t schedule_recv_done_oak_sync(layer_node* l, uint32_t t, uint32_t c, uint32_t m);
uint32_t schedule_send_done_oak_multi(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m);
uint32_t schedule_recv_done_oak_multi(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m);
uint32_t schedule_recv_done_oak_multi_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m);
uint32_t schedule_send_done_odma(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_done_odma(layer_node* l, uint32_t a, uint32_t b, uint32_t m);
uint32_t schedule_recv_done_odma_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t m);

#endif
