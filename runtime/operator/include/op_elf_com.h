// Operator images: the size an image takes in the operator's memory, and the
// DSP's CONST16 instructions (recognising their twelve formats and reading
// or rewriting the 16-bit immediate they carry).
#ifndef OP_ELF_COM_H
#define OP_ELF_COM_H

#include <cstddef>
#include <cstdint>

// The immediate of the CONST16 instruction at insn, or -1 when the bytes are
// no CONST16 of a known format. Only the `avail` bytes from insn are read: a
// format whose fields reach past them is refused.
// The size of the operator's memory that the image's loadable segments need:
// their largest end above 0x80000000, rounded up to 64 KiB (0 without
// loadable segments). -1 when the image has no program headers, or when its
// header or program header table does not lie inside its `size` bytes.
int64_t get_elf_bin_size(const uint8_t* image, size_t size);

int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail);

// Writes immediate v into the CONST16 instruction at insn, leaving every
// other bit as it was: 1 written, 0 refused (as decoding refuses).
int try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t v);

#endif
