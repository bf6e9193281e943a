// The DSP kind table: per operator kind its carrier (ODSP or VDSP), the title
// its printer shows and how the printer lays the record out (prefixes, header
// lines, parameter fields in print order with their formats). Internal to
// the packer and the printer.
#ifndef DSP_KINDS_H
#define DSP_KINDS_H

#include <stddef.h>
#include <stdint.h>

// How a parameter field prints.
enum dsp_fmt : uint8_t {
    DSP_I32,        // "%d"
    DSP_HEX,        // "0x%x"
    DSP_HEX2,       // "0x%02x"
    DSP_HEX3,       // "0x%03x"
    DSP_F32,        // "%f"
    DSP_EPS,        // "%.15lf"
    DSP_QUANT,      // quantisation table, one entry (offset word at `offset`)
    DSP_QUANT_OUT,  // quantisation table, one entry per output
    DSP_DEQ,        // dequantisation table, one entry
    DSP_DEQ_IN,     // dequantisation table, one entry per input
    DSP_DEQ_T,      // ... one entry with dtype ("0x%02x")
    DSP_DEQ_IN_T,   // ... one per input with dtype
    DSP_DEQ_T_DEC,  // ... one entry with dtype in decimal
    DSP_ARR_F32,    // counted array: count word at `offset`, offset word at `aux`
    DSP_ARR_I32,
    DSP_FIX_F32,      // `aux` f32 elements from `offset`, one line each
    DSP_FIX_I32,      // `aux` words from `offset`, one line each
    DSP_F32X4,        // four f32 on one line "%f,%f,%f,%f"
    DSP_F32X3,        // three f32 on one line "%f,%f,%f"
    DSP_F32X8,        // eight f32 on one line, comma-separated
    DSP_DECODE,       // "name: [%f, %f, %f, %f]"
    DSP_ANCHOR4,      // "name: " then num_anchors (word at `aux`) rows "[%10.5f, ...]" of 4 f32
    DSP_ANCHOR3D,     // per anchor (count word at `aux`): cycle, shape triple, rotation, height
    DSP_STRIDES,      // f32 array at the offset held in word `offset`, count word at `aux`
    DSP_BUFFER_SIZE,  // u64 size of the buffer record at the offset held in word `offset` ("0x%02x")
};

typedef struct dsp_field {
    const char* name;
    uint16_t offset;
    uint8_t fmt;       // dsp_fmt
    uint16_t aux;      // see dsp_fmt
    const char* elem;  // element name of arrays (NULL: the field's name)
} dsp_field;

// Header lines beyond opcode, opcode_ext and op_entry_addr.
enum {
    DSP_HDR_P = 1,              // "p:" bits 16-19
    DSP_HDR_STATIC_HEX = 2,     // "is_static:" bits 20-25, "0x%x"
    DSP_HDR_STATIC_DEC = 4,     // "is_static:" bits 20-25, "%d"
    DSP_HDR_ALIGN_20 = 8,       // "align_corners:" bits 20-21
    DSP_HDR_ALIGN_16 = 16,      // "align_corners:" bits 16-17
    DSP_HDR_LEN_WIDE = 32,      // len as "0x%08x" (else "0x%03x")
    DSP_HDR_INDEX = 64,         // an "index:" line before each input
    DSP_HDR_SIX_OUTPUTS = 128,  // exactly six output entries
    DSP_HDR_END_NO_BLANK = 256,
};

typedef struct dsp_kind {
    uint8_t kind;  // opcode_ext
    bool vdsp;     // run by a VDSP core, carried by the model node
    const char* title;
    const char* prefix;      // of the title line
    const char* end_prefix;  // of the end line
    const char* end_title;   // title word of the end line
    uint16_t header;         // DSP_HDR_* flags
    const dsp_field* fields;
    uint8_t field_count;
} dsp_kind;

// The row of a kind, or NULL for a kind outside the table.
const dsp_kind* dsp_kind_find(uint32_t opcode_ext);
// Every row, in kind order.
const dsp_kind* dsp_kind_rows(size_t* count);

#endif
