// Operator images: relocation to the operator's place in card memory, the
// table of functions an image offers and its version record. Every function
// takes the image with its size and reads or patches nothing outside it.
#ifndef OP_PARSER_H
#define OP_PARSER_H

#include <stddef.h>
#include <stdint.h>

// Results of the image functions.
enum op_image_result {
    OP_IMAGE_OK = 0,
    OP_IMAGE_NO_SEGMENTS = 1,      // no program headers
    OP_IMAGE_NO_SYMBOLS = 2,       // no sections or no symbol table
    OP_IMAGE_RECORD_SIZE = 3,      // function table not a whole number of records
    OP_IMAGE_TOO_MANY = 4,         // more functions than the caller has room for
    OP_IMAGE_VERSION_SIZE = 5,     // version record not 88 bytes
    OP_IMAGE_DECODE = 6,           // a relocated CONST16 could not be read
    OP_IMAGE_ENCODE = 7,           // ... or not be rewritten
    OP_IMAGE_RELOCATION_TYPE = 8,  // unknown relocation type
    OP_IMAGE_NO_SYMBOL = 9,        // symbol missing, or an operator kind other than 0 and 1
    OP_IMAGE_MALFORMED = 10,       // a header, table, entry or range lies outside the image or its section
};

// Sizes of the records an image carries.
enum { OP_VDSP_FUNCTION_SIZE = 36, OP_ODSP_FUNCTION_SIZE = 72, OP_VERSION_SIZE = 88 };

// Relocates the image (patched in place) to load address `load_addr` (the
// operator address) and lays its loadable segments out in `buf` of
// `buf_size` bytes, which the caller has cleared: segment bytes from the
// file, or zeros for a segment without file bytes.
int dsp_ops_relocation(uint8_t* image, size_t size, uint32_t load_addr, uint8_t* buf, size_t buf_size);

// Copies the function table (`_tarnwick_register_op_obj`) into `out`, room
// for `capacity` records of the kind's size (36 bytes for kind 0, 72 for
// kind 1), and sets *count.
int parse_dsp_ops(const uint8_t* image, size_t size, uint32_t kind, uint32_t capacity, void* out, uint32_t* count);

// Copies the 88-byte version record (`_tarnwick_op_version`) into `out`.
int get_dsp_ops_version(const uint8_t* image, size_t size, void* out);

#endif
