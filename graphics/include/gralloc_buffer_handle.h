// The buffer handle of a graphics buffer: a native handle of 164 bytes
// (41 32-bit words) that the gralloc module writes at allocation and that the
// display path and the video decoder read in other processes. It crosses
// process boundaries as descriptors plus integers, so its layout is fixed
// field by field; every offset below is checked at compile time.
//
// The record is packed: paddr sits at a 4-byte boundary. Read and write its
// 64-bit fields by value; never bind a reference or a pointer to them.
//
// This header depends on nothing but the C library: any layer above the
// gralloc module (display, video decoder) includes it directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvgfx {

#pragma pack(push, 4)
struct GrallocBufferHandle {
    int32_t version;          // 0x00: 12, the size of the three header words
    int32_t numFds;           // 0x04: descriptors carried (2 or 3)
    int32_t numInts;          // 0x08: 35 plus the free descriptor slots
    int32_t fd[3];            // 0x0c: planes, then metadata, then reserved; -1 when empty
    uint64_t bufferID;        // 0x18: import id of plane 0 (low word at 0x18, high at 0x1c)
    uint32_t usage;           // 0x20: low 32 bits of consumer | producer usage
    int32_t width;            // 0x24
    int32_t height;           // 0x28
    int32_t format;           // 0x2c
    int32_t bitsPerPixel;     // 0x30
    int32_t planeCount;       // 0x34: 1 to 3
    int32_t stride[3];        // 0x38: per plane, in pixels of that plane
    int32_t strideV[3];       // 0x44: per plane, in rows
    uint64_t planeOffset[3];  // 0x50: per plane, bytes from the start of the memory
    int32_t fdKind[3];        // 0x68: GrallocFdKind of each slot
    int32_t virtChunks[3];    // 0x74
    int32_t physChunks[3];    // 0x80
    int32_t numFdsCopy;       // 0x8c
    int32_t layerCount;       // 0x90
    uint32_t privateUsage;    // 0x94: consumer usage bits 48-63 | producer usage bits 48-63 << 16
    int32_t lockCount;        // 0x98: per process, locks minus unlocks
    uint64_t paddr;           // 0x9c: device physical address of plane 0
};
#pragma pack(pop)

static_assert(sizeof(GrallocBufferHandle) == 164, "the handle is 41 words");
static_assert(offsetof(GrallocBufferHandle, version) == 0x00);
static_assert(offsetof(GrallocBufferHandle, numFds) == 0x04);
static_assert(offsetof(GrallocBufferHandle, numInts) == 0x08);
static_assert(offsetof(GrallocBufferHandle, fd) == 0x0c);
static_assert(offsetof(GrallocBufferHandle, bufferID) == 0x18);
static_assert(offsetof(GrallocBufferHandle, usage) == 0x20);
static_assert(offsetof(GrallocBufferHandle, width) == 0x24);
static_assert(offsetof(GrallocBufferHandle, height) == 0x28);
static_assert(offsetof(GrallocBufferHandle, format) == 0x2c);
static_assert(offsetof(GrallocBufferHandle, bitsPerPixel) == 0x30);
static_assert(offsetof(GrallocBufferHandle, planeCount) == 0x34);
static_assert(offsetof(GrallocBufferHandle, stride) == 0x38);
static_assert(offsetof(GrallocBufferHandle, strideV) == 0x44);
static_assert(offsetof(GrallocBufferHandle, planeOffset) == 0x50);
static_assert(offsetof(GrallocBufferHandle, fdKind) == 0x68);
static_assert(offsetof(GrallocBufferHandle, virtChunks) == 0x74);
static_assert(offsetof(GrallocBufferHandle, physChunks) == 0x80);
static_assert(offsetof(GrallocBufferHandle, numFdsCopy) == 0x8c);
static_assert(offsetof(GrallocBufferHandle, layerCount) == 0x90);
static_assert(offsetof(GrallocBufferHandle, privateUsage) == 0x94);
static_assert(offsetof(GrallocBufferHandle, lockCount) == 0x98);
static_assert(offsetof(GrallocBufferHandle, paddr) == 0x9c);

// The header words of every handle this module writes.
inline constexpr int32_t kGrallocHandleVersion = 12;
// numFds + numInts of a valid handle; every validation refuses other sums.
inline constexpr int32_t kGrallocHandleWords = 38;
// numInts when all three slots carry descriptors.
inline constexpr int32_t kGrallocHandleMinInts = 35;

// Kinds of the descriptor slots (fdKind).
enum GrallocFdKind : int32_t {
    kGrallocFdEmpty = 0,
    kGrallocFdPlane = 1,
    kGrallocFdMetadata = 2,
    kGrallocFdReserved = 4,
};

// First words of the side buffers ("meta" and "resv" read as big-endian words).
inline constexpr uint32_t kGrallocMetadataMagic = 0x6d657461;
inline constexpr uint32_t kGrallocReservedMagic = 0x72657376;
inline constexpr uint32_t kGrallocMetadataSize = 0x210;

// The handle behind a native handle pointer when its header words match the
// layout above, else null.
template <typename NativeHandle>
inline const GrallocBufferHandle* gralloc_handle_cast(const NativeHandle* h)
{
    if (h == nullptr) return nullptr;
    const auto* g = reinterpret_cast<const GrallocBufferHandle*>(h);
    if (g->version != kGrallocHandleVersion || g->numFds < 0 || g->numInts < 0 ||
        g->numFds + g->numInts != kGrallocHandleWords)
        return nullptr;
    return g;
}

template <typename NativeHandle>
inline GrallocBufferHandle* gralloc_handle_cast(NativeHandle* h)
{
    return const_cast<GrallocBufferHandle*>(gralloc_handle_cast(static_cast<const NativeHandle*>(h)));
}

}  // namespace zvgfx
