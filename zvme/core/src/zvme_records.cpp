/*
 * Copies records between the public and library layouts by tables of rows, each a public offset, a
 * library offset and a width. Towards a library the whole destination is zeroed and then each
 * row's bytes are copied into it. Back towards the caller only the rows' bytes are written, and
 * the rest of the public record keeps what the caller had. The decoder parameter record is instead
 * filled field by field from a zeroed start. Both parameter records get the device descriptor in
 * their first field, and enProfiling is set to 1 when profiling is forced.
 */
#include "zvme_records.h"

#include <cstring>

namespace tarnwick {
namespace zvme {
namespace {

// One copied field: its offset in the public record, in the library record,
// and its width in bytes.
struct Row {
    uint16_t pub;
    uint16_t lib;
    uint16_t width;
};

// Both sides use the same offsets. Public bytes 12-15, 28-31 and 108-111 are never copied, so they
// arrive as zero in the library record and are left untouched on the way back.
constexpr Row kStreamRows[] = {
    {0, 0, 8}, {8, 8, 4}, {16, 16, 8}, {24, 24, 4}, {32, 32, 8}, {40, 40, 4}, {44, 44, 64}, {112, 112, 48},
};

// Up to public byte 47 the offsets match. From byte 48 the library offset runs 4 ahead, and from
// byte 72 it runs 8 ahead: public 48-55 land at library 52-59, and public 72-79 at library 80-87.
// Library bytes that no row covers stay zero.
constexpr Row kFrameRows[] = {
    {0, 0, 16},    {16, 16, 8},   {24, 24, 16},  {40, 40, 8},   {48, 52, 8},   {56, 60, 4},   {60, 64, 4},
    {64, 68, 4},   {68, 72, 4},   {72, 80, 8},   {80, 88, 4},   {84, 92, 4},   {88, 96, 16},  {104, 112, 4},
    {108, 116, 4}, {112, 120, 4}, {116, 124, 4}, {120, 128, 4}, {128, 136, 8}, {136, 144, 4}, {144, 152, 8},
};

// The four head fields move by 4, the configuration union by 8; public
// bytes 188-191 are not passed.
constexpr Row kEncParamRows[] = {{0, 4, 16}, {16, 24, 172}};

// Public bytes 4-7 of the frame parameter record are not copied.
constexpr Row kFrameParamRows[] = {{0, 0, 4}, {8, 8, 256}};

template <size_t N>
void toLib(const Row (&rows)[N], const void* pub, void* lib, size_t libSize)
{
    // Zeroing first is what leaves every byte outside the rows at zero, so libSize must be the
    // size of the whole library record.
    std::memset(lib, 0, libSize);
    for (const Row& r : rows) {
        std::memcpy(static_cast<uint8_t*>(lib) + r.lib, static_cast<const uint8_t*>(pub) + r.pub, r.width);
    }
}

template <size_t N>
void fromLib(const Row (&rows)[N], const void* lib, void* pub)
{
    for (const Row& r : rows) {
        std::memcpy(static_cast<uint8_t*>(pub) + r.pub, static_cast<const uint8_t*>(lib) + r.lib, r.width);
    }
}

}  // namespace

void toLibrary(const zvmeStream& from, zmppStream* to) { toLib(kStreamRows, &from, to, sizeof *to); }

void fromLibrary(const zmppStream& from, zvmeStream* to) { fromLib(kStreamRows, &from, to); }

void toLibrary(const zvmeFrame& from, zmppFrame* to) { toLib(kFrameRows, &from, to, sizeof *to); }

void fromLibrary(const zmppFrame& from, zvmeFrame* to) { fromLib(kFrameRows, &from, to); }

void toLibrary(const zvmeEncFrameParam& from, zmppEncFrameParam* to) { toLib(kFrameParamRows, &from, to, sizeof *to); }

void toLibrary(const zvmeDecChannelParam& from, int device, bool forceProfiling, zmppDecChannelParam* to)
{
    std::memset(to, 0, sizeof *to);
    to->device = static_cast<uint32_t>(device);
    to->codecType = from.codecType;
    to->sourceMode = from.sourceMode;
    to->decodeMode = from.decodeMode;
    to->pixelFormat = from.pixelFormat;
    // These three come from the fixed constants in zvme_records.h and never from the caller's
    // record.
    to->maxWidth = kDecMaxWidth;
    to->maxHeight = kDecMaxHeight;
    to->streamBufferSize = kDecStreamBufferSize;
    to->extraBufferNumber = from.extraBufferNumber;
    to->enProfiling = forceProfiling ? 1 : from.enProfiling;
    to->coreMode = from.coreMode;
    to->memoryMode = from.memoryMode;
    to->outputAlign = from.outputAlign;
    to->apiMode = from.apiMode;
}

void toLibrary(const zvmeEncChannelParam& from, int device, bool forceProfiling, zmppEncChannelParam* to)
{
    // After the table copy, library bytes 0-3 and 20-23 are still zero. The descriptor then fills
    // the first field.
    toLib(kEncParamRows, &from, to, sizeof *to);
    to->device = static_cast<uint32_t>(device);
    // This is set after the copy so that forcing overrides the caller's value; without forcing,
    // the copied value stays.
    if (forceProfiling) to->enProfiling = 1;
}

}  // namespace zvme
}  // namespace tarnwick
