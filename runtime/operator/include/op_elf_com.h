// The DSP's CONST16 instructions: recognising their twelve formats and
// reading or rewriting the 16-bit immediate they carry.
#ifndef OP_ELF_COM_H
#define OP_ELF_COM_H

#include <cstddef>
#include <cstdint>

// The immediate of the CONST16 instruction at insn, or -1 when the bytes are
// no CONST16 of a known format. Only the `avail` bytes from insn are read: a
// format whose fields reach past them is refused.
int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail);

// Writes immediate v into the CONST16 instruction at insn, leaving every
// other bit as it was: 1 written, 0 refused (as decoding refuses).
int try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t v);

#endif
