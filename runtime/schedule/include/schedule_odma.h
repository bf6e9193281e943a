// ODMA and weight-buffer set-up of the layers: the passes are declared in
// schedule_passes.h (the partition in model_schedule.h); this header adds the
// summary of a layer's ODMA work that several passes compare and the default
// fill that the zero fill runs first.
#ifndef SCHEDULE_ODMA_H
#define SCHEDULE_ODMA_H

#include <stdint.h>

#include "model_data_operations.h"

// Per-branch registers: 16 of each (the branch count of a channel and the
// SOC's branch number are cut to this).
enum { ODMA_BRANCH_REGS = 16 };

typedef struct odma_summary {
    uint32_t mask;     // the layer's ODMA mask
    uint32_t dst0;     // ODMA_ODMA_EN of ODMA 0 AND 0xF00 (its DST_TYPE)
    uint32_t chunks0;  // chunks ODMA 0 moves
    uint32_t dst1;
    uint32_t chunks1;
} odma_summary;

// 0 with the summary; 500090 without a layer or summary.
uint32_t layer_odma_summary(layer_node* l, odma_summary* out);
// ODMA default mode 1: missing ODMA registers of the source records and of
// every layer get their defaults; other modes change nothing.
uint32_t model_schedule_odma_csr_default(model_node* m);

#endif
