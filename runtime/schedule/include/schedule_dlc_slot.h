// What the scheduling passes read of a DLC slot and of its buffer records,
// under the names the passes use. Translation fills these fields:
// - source-0 flag: the quantization parameters are fetched (source 0);
// - source-1 tag, key byte and key word: the LUT parameters fetched through
//   source 1, with the LUT precision and table select that identify them;
// - source-1 hold flag: the LUT is of third order (its buffer is held);
// - no-merge flag: PReLU parameters, never shared with another layer;
// - slot flags word: one bit per transfer-queue kind (bit 1 the core writes
//   into its weight buffer, bit 2 the read engine is kept on, bit 3 the
//   weight buffer changes before the layer, bit 4 weights from the ODSP).
// A buffer record's producer link is its first two scheduling words:
// producer layer and producer kind (3: none).
#ifndef SCHEDULE_DLC_SLOT_H
#define SCHEDULE_DLC_SLOT_H

#include <stdint.h>

#include "model_data_operations.h"

enum {
    DLC_FLAG_WDBUF_WRITE = 1u << 1,
    DLC_FLAG_READ_ENGINE_ON = 1u << 2,
    DLC_FLAG_WDBUF_CHANGE = 1u << 3,
    PRODUCER_NONE = 3,
};

static inline uint32_t dlc_source0_flag(const dlc_slot* s) { return s->info.quant; }
static inline uint32_t dlc_source1_tag(const dlc_slot* s) { return s->info.lut; }
static inline uint32_t dlc_source1_hold(const dlc_slot* s) { return s->info.lut_3rd; }
static inline uint32_t dlc_source1_key_byte(const dlc_slot* s) { return s->info.lut_precision; }
static inline uint32_t dlc_source1_key_word(const dlc_slot* s) { return s->info.lut_table_sel; }
static inline uint32_t dlc_no_merge(const dlc_slot* s) { return s->info.prelu; }
static inline uint32_t dlc_slot_flags(const dlc_slot* s) { return s->info.transfer_mask; }

static inline bool addr_has_producer(const addr_desc* a) { return a->sched1 != PRODUCER_NONE; }
static inline void addr_drop_producer(addr_desc* a)
{
    a->sched0 = 0;
    a->sched1 = PRODUCER_NONE;
}

#endif
