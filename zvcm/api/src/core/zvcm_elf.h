// The library's own loader of VDSP operator files (ELF32, little-endian,
// linked at 0x80000000): reads a file and names it by its MD5 digest,
// relocates it in place to the card base of its operator image, builds the
// image from the loadable segments, uploads it, and hands the operators of
// its op table and its version record to an operator set.
//
// Every header field, table offset, count, section index, symbol and
// relocation place is checked against the file and the image before it is
// read or written: a file that points outside itself fails the load with a
// message. Image bytes that no segment covers are zero.
#ifndef ZVCM_ELF_H
#define ZVCM_ELF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zvccrt.h"

namespace tarnwick {
namespace zvcm {

constexpr uint32_t kElfLinkBase = 0x80000000u;
constexpr size_t kOpIdSize = 64;       // the id buffer: 32 hex digits and a zero
constexpr size_t kMaxOpRecords = 128;  // records taken from the op table
constexpr uint32_t kMinOpVersion = 0x10100;
// The largest op file read. Its image is one block of a card's VDSP
// operator zone, which lies below 4 GiB with four other zones; 1 GiB is
// far above any such image with its tables, and a bound on what a file can
// make the library hold.
constexpr uint64_t kMaxOpFileSize = uint64_t{1} << 30;

#pragma pack(push, 1)
// One operator of the op table `_tarnwick_register_op_obj`.
struct opRecord {
    uint32_t address;
    char name[32];
};
#pragma pack(pop)
static_assert(sizeof(opRecord) == 36, "op record");
// The version record `_tarnwick_op_version`: the runtime's record.
using opVersionRecord = zvccrt_op_version;
static_assert(sizeof(opVersionRecord) == 88, "version record");

// What the loader needs of an operator set: its device, where the operators
// and the version go, and the card (by default through the runtime call
// layer on the set's device).
class OpLoadTarget {
public:
    virtual ~OpLoadTarget() = default;
    virtual uint32_t device() const = 0;
    virtual bool registerOp(const std::string& name, uint64_t address) = 0;
    virtual void setVersion(const opVersionRecord& record) = 0;
    // Creates the operator image `id` of `size` bytes; its card base in *base.
    virtual uint32_t createImage(const char* id, uint32_t size, uint32_t* base);
    // Copies the host image into the operator image `id`.
    virtual uint32_t loadImage(const char* id, const void* data, uint32_t size);
};

// The whole file at `path` and its id (lowercase hex MD5, in `id` of `idSize`
// bytes, at least 33). False, logged, when the file cannot be opened, is no
// regular file, is empty or longer than kMaxOpFileSize, or cannot be read.
bool read_elf_file(const char* path, std::vector<uint8_t>* bytes, char* id, size_t idSize);

// The lowercase hex MD5 digest of the bytes (32 characters and a zero in
// `id`, which holds at least 33 bytes).
void opFileId(const uint8_t* data, size_t size, char* id);

// The image size: the end of the loadable segments above the link base,
// rounded up to 64 KiB (0 without any). False, logged, without a program
// header table or with one that lies outside the file or past 4 GiB.
bool elf_bin_size(const uint8_t* file, size_t size, uint32_t* out);

// Relocates, builds, uploads and registers (see the file comment); the file
// bytes are relocated in place. False, logged, on any failure.
bool upload_bin_file(uint8_t* file, size_t size, const char* id, OpLoadTarget& target);

// The records of the op table (at most `capacity`), their count; -1 when the
// base is not 64 KiB aligned or the table is missing or of a bad size, -2
// when the table lies outside the file.
int parse_num_of_op(uint32_t base, const uint8_t* file, size_t size, opRecord* records, size_t capacity);

// "N/A" below 1.1.0 and for 0x100000, else "major.minor.patch".
std::string formatOpVersion(uint32_t version);

// Whether the version is supported; an unsupported one passes (with a
// warning) when ZVCM_CHECK_ELF_VERSION is "0" or "n" (case ignored).
bool check_dsp_version(uint32_t version);

// CONST16 immediates (the 16 bits the instruction at `insn` loads), for the
// `avail` bytes from insn: -1 (logged) when it is no CONST16 of a known
// format or its fields reach past them.
int32_t try_to_decode_imm16_of_const16(const uint8_t* insn, size_t avail);
bool try_to_encode_imm16_of_const16(uint8_t* insn, size_t avail, uint16_t value);

}  // namespace zvcm
}  // namespace tarnwick

#endif
