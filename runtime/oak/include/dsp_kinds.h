// The DSP kind table: per operator kind its carrier (ODSP or VDSP), the title
// its printer shows and how the printer lays the record out. Internal to the
// packer and the printer.
#ifndef DSP_KINDS_H
#define DSP_KINDS_H

#include <stddef.h>
#include <stdint.h>

typedef struct dsp_kind {
    uint8_t kind;  // opcode_ext
    bool vdsp;     // run by a VDSP core, carried by the model node
    const char* title;
} dsp_kind;

// The row of a kind, or NULL for a kind outside the table.
const dsp_kind* dsp_kind_find(uint32_t opcode_ext);
// Every row, in kind order.
const dsp_kind* dsp_kind_rows(size_t* count);

#endif
