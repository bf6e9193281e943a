// Parameter fetches of the DLC cores' CTRANS read engines: source 0 carries
// the quantization parameters, source 1 the PReLU and LUT parameters. The
// passes (schedule_passes.h) drop fetches an earlier layer already made, move
// each fetch one layer earlier, add the CSR-load handshake and alternate the
// parameter buffer halves; the two routines below work on one source of one
// core of a layer's register map 1.
#ifndef SCHEDULE_CTRANS_H
#define SCHEDULE_CTRANS_H

#include <stdint.h>

#include "model_data_operations.h"

// Masks off source s (0 or 1) of core c: 0; 500097 for another source,
// 500090 without a layer, 500000 (each logged).
uint32_t schedule_cdma_csr_clear(layer_node* l, uint32_t c, uint32_t s);
// Moves source s's fetch of core c from `src` into `dst` (src keeps the
// masked-off reset values): 0; 500097, 500090, 500000 (each logged).
uint32_t schedule_cdma_csr_cpy(layer_node* dst, layer_node* src, uint32_t c, uint32_t s);

#endif
