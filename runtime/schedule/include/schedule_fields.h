// Register fields as the scheduling passes name them ({offset, mask, shift}
// in a slot's register map 1) and the text of a runtime code for their log
// lines.
#ifndef SCHEDULE_FIELDS_H
#define SCHEDULE_FIELDS_H

#include <stdint.h>

#include "model_data_operations.h"
#include "rt_error.h"

typedef struct sched_field {
    uint32_t addr;
    uint32_t mask;
    uint32_t shift;
} sched_field;

// Bits lo .. hi (inclusive) of the register at addr.
constexpr sched_field sched_bits(uint32_t addr, uint32_t lo, uint32_t hi)
{
    return {addr, static_cast<uint32_t>((hi - lo == 31 ? 0xFFFFFFFFull : ((1ull << (hi - lo + 1)) - 1)) << lo), lo};
}

// The field of slot (kind, index); 0 for an absent register (*present false).
inline uint32_t sched_field_get(layer_node* l, uint32_t kind, uint32_t index, sched_field f, bool* present = nullptr)
{
    uint32_t v = 0;
    const uint32_t rc = layer_node_csr_field_get(l, kind, 1, index, &v, f.addr, f.mask, f.shift);
    if (present != nullptr) {
        *present = rc == RT_SUCCESS;
    }
    return v;
}
// Creates the register (and the slot) when absent.
inline uint32_t sched_field_set(layer_node* l, uint32_t kind, uint32_t index, sched_field f, uint32_t v)
{
    return layer_node_csr_field_set(l, kind, 1, index, v, f.addr, f.mask, f.shift);
}
// Writes an existing register only: an absent one stays absent (0).
inline uint32_t sched_field_update(layer_node* l, uint32_t kind, uint32_t index, sched_field f, uint32_t v)
{
    const uint32_t rc = layer_node_csr_field_update(l, kind, 1, index, v, f.addr, f.mask, f.shift);
    return rc == RT_ERR_LIST_NODE ? uint32_t{RT_SUCCESS} : rc;
}

inline const char* sched_error_text(uint32_t rc)
{
    const char* t = rt_error_string(rc);
    return t != nullptr ? t : "undefined error";
}

#endif
