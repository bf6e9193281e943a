// The format table with its layout steps, and the skeleton kit steps.
#include "gralloc_kit.h"
#include "gralloc_module.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace zvgfx {

namespace {

// Sizes are checked at every step: a descriptor whose layout does not fit
// the types it is computed in is refused like one that cannot be allocated.
constexpr int kTooLarge = -ENOMEM;

// v rounded up to a multiple of a; false when that does not fit.
bool align(int32_t v, int32_t a, int32_t& out)
{
    // The add comes before the division, so a value already on a multiple stays put: v=100, a=16
    // gives 115, then 115/16*16 = 112, and v=112 gives 127, again 112. Only the add can overflow,
    // because the result never exceeds v+a-1.
    int32_t sum = 0;
    if (__builtin_add_overflow(v, a - 1, &sum)) return false;
    out = sum / a * a;
    return true;
}

// Bytes of stride x rows pixels of bitsPerPixel bits; false when they do
// not fit 64 bits.
bool plane_bytes(int32_t stride, int32_t rows, int32_t bitsPerPixel, int64_t& out)
{
    int64_t bits = 0;
    // Bits are counted first and rounded to whole bytes only at the end, so formats with fewer
    // than 8 bits per pixel are sized correctly. RAW10 at stride 112 and 50 rows is 56000 bits;
    // adding 7 and dividing by 8 gives 7000 bytes.
    if (__builtin_mul_overflow(int64_t{stride}, int64_t{rows}, &bits) ||
        __builtin_mul_overflow(bits, int64_t{bitsPerPixel}, &bits) || __builtin_add_overflow(bits, 7, &bits))
        return false;
    out = bits / 8;
    return true;
}

// One plane: the preset stride and rows.
int layout_single(const FormatRecord& f, Layout& l)
{
    l.planeCount = 1;
    if (!plane_bytes(l.stride[0], l.strideV[0], f.bitsPerPixel, l.virtBytes[0])) return kTooLarge;
    l.physBytes[0] = l.virtBytes[0];
    return 0;
}

// 4:2:0 with one interleaved chroma plane (NV12, P010): even sizes, chroma
// after luma in the same memory.
int layout_semiplanar(const FormatRecord& f, Layout& l)
{
    // Width and height are rounded up to even in place, so the caller reads the padded size back
    // from the Layout. The preset stride is replaced by the even width rounded to 16: 101x51
    // becomes 102x52 with stride 112.
    if (!align(l.width, 2, l.width) || !align(l.height, 2, l.height) || !align(l.width, 16, l.stride[0]))
        return kTooLarge;
    l.strideV[0] = l.height;
    // The P010 row (value 0x36) takes two bytes per luma sample when placing chroma; NV12 takes
    // one.
    const uint64_t lumaBytes = f.value == 0x36 ? 2 : 1;
    l.planeCount = 2;
    l.stride[1] = l.stride[0] / 2;
    l.strideV[1] = l.strideV[0] / 2;
    uint64_t chromaOffset = 0;
    // The chroma offset is stride x height x lumaBytes, so NV12 at 112x52 puts chroma at 5824. The
    // slot 0 size comes separately from the table's bits per pixel: 112 x 52 x 12 / 8 = 8736
    // bytes, which covers luma and chroma together.
    if (__builtin_mul_overflow(static_cast<uint64_t>(l.stride[0]), static_cast<uint64_t>(l.strideV[0]),
                               &chromaOffset) ||
        __builtin_mul_overflow(chromaOffset, lumaBytes, &chromaOffset) ||
        !plane_bytes(l.stride[0], l.strideV[0], f.bitsPerPixel, l.virtBytes[0]))
        return kTooLarge;
    l.planeOffset[1] = chromaOffset;
    l.physBytes[0] = l.virtBytes[0];
    return 0;
}

// YV12: luma, then Cr, then Cb, chroma strides 16-aligned.
int layout_yv12(const FormatRecord&, Layout& l)
{
    if (!align(l.width, 2, l.width) || !align(l.height, 2, l.height) || !align(l.width, 16, l.stride[0]))
        return kTooLarge;
    l.strideV[0] = l.height;
    l.planeCount = 3;
    // Each chroma stride is half the luma stride rounded up to 16, so 112 gives 56 and then 64.
    // Each chroma plane has half the even height in rows.
    for (int p = 1; p < 3; ++p) {
        if (!align(l.stride[0] / 2, 16, l.stride[p])) return kTooLarge;
        l.strideV[p] = l.height / 2;
    }
    int64_t luma = 0;
    int64_t chroma = 0;
    int64_t total = 0;
    // Everything lives in slot 0: luma, then Cr, then Cb. At 112x52, luma is 5824 bytes and each
    // chroma plane is 64 x 26 = 1664, so the offsets are 5824 and 7488 and the total is 9152.
    if (__builtin_mul_overflow(int64_t{l.stride[0]}, int64_t{l.strideV[0]}, &luma) ||
        __builtin_mul_overflow(int64_t{l.stride[1]}, int64_t{l.strideV[1]}, &chroma) ||
        __builtin_add_overflow(luma, chroma, &total) || __builtin_add_overflow(total, chroma, &total))
        return kTooLarge;
    l.planeOffset[1] = static_cast<uint64_t>(luma);
    l.planeOffset[2] = static_cast<uint64_t>(luma + chroma);
    l.virtBytes[0] = l.physBytes[0] = total;
    return 0;
}

// BLOB: width bytes in one row.
int layout_blob(const FormatRecord&, Layout& l)
{
    // Bits per pixel and the preset stride are ignored here, so the size is exactly width x height
    // bytes with no 16-alignment.
    l.planeCount = 1;
    l.stride[0] = l.width;
    l.strideV[0] = l.height;
    if (__builtin_mul_overflow(int64_t{l.width}, int64_t{l.height}, &l.virtBytes[0])) return kTooLarge;
    l.physBytes[0] = l.virtBytes[0];
    return 0;
}

// Every row has a layout step and a flags value of 0, so no shown format sets either import flag
// bit.
const FormatRecord kFormats[] = {
    {"RGBA_FP16", 0x16, 64, 0, layout_single},      {"RGBA_1010102", 0x2b, 32, 0, layout_single},
    {"RGBA_8888", 0x1, 32, 0, layout_single},       {"RGBX_8888", 0x2, 32, 0, layout_single},
    {"BGRA_8888", 0x5, 32, 0, layout_single},       {"BGRX_8888", 0x107, 32, 0, layout_single},
    {"sRGB_A_8888", 0x108, 32, 0, layout_single},   {"sRGB_X_8888", 0x109, 32, 0, layout_single},
    {"sBGR_A_8888", 0x10a, 32, 0, layout_single},   {"sBGR_X_8888", 0x10b, 32, 0, layout_single},
    {"RGB_888", 0x3, 24, 0, layout_single},         {"RGB_565", 0x4, 16, 0, layout_single},
    {"Y8", 0x20203859, 8, 0, layout_single},        {"Y16", 0x20363159, 16, 0, layout_single},
    {"RAW16", 0x20, 16, 0, layout_single},          {"RAW12", 0x26, 12, 0, layout_single},
    {"RAW10", 0x25, 10, 0, layout_single},          {"BLOB", 0x21, 8, 0, layout_blob},
    {"YCbCr_P010", 0x36, 24, 0, layout_semiplanar}, {"NV12", 0x106, 12, 0, layout_semiplanar},
    {"YV12", 0x32315659, 12, 0, layout_yv12},
};

}  // namespace

// The search is linear and the first row with a matching value wins. The returned pointer is into
// the static table; an unknown value gives null.
const FormatRecord* find_format(int32_t format)
{
    for (const auto& f : kFormats)
        if (f.value == format) return &f;
    return nullptr;
}

const FormatRecord* GrallocKit::resolve_format(int32_t format) const { return find_format(format); }

int32_t GrallocKit::plain_lock(GrallocModule& module, MapperMemDesc& record, uint64_t usage, const gralloc1_rect_t&,
                               void** data, int acquireFence)
{
    // The fence is closed whether the wait succeeds, times out (poll returns 0) or fails (-1).
    // Either failure returns a bad value without the buffer being touched.
    if (acquireFence >= 0) {
        pollfd p{acquireFence, POLLIN, 0};
        const int n = poll(&p, 1, kFenceWaitMs);
        close(acquireFence);
        if (n != 1) return GRALLOC1_ERROR_BAD_VALUE;
    }
    // Only plane 0 is mapped, and the rectangle and usage are not consulted.
    std::lock_guard<std::recursive_mutex> guard(record.mutex);
    void* addr = nullptr;
    if (module.services().acquire_cpu_mapping(record.mem[0], &addr) != 0) return GRALLOC1_ERROR_NO_RESOURCES;
    if (record.initialised == 0) record.initialised = 1;  // the kit clears a buffer at its first lock
    ++record.handle->lockCount;
    if (data != nullptr) *data = addr;
    return GRALLOC1_ERROR_NONE;
}

int32_t GrallocKit::plain_unlock(GrallocModule& module, MapperMemDesc& record, int* releaseFence)
{
    std::lock_guard<std::recursive_mutex> guard(record.mutex);
    // An unlock without a matching lock is refused before anything is released, so mappings stay
    // paired with plain_lock calls.
    if (record.handle->lockCount <= 0) return GRALLOC1_ERROR_BAD_HANDLE;
    --record.handle->lockCount;
    module.services().release_cpu_mapping(record.mem[0]);
    if (releaseFence != nullptr) *releaseFence = -1;
    return GRALLOC1_ERROR_NONE;
}

int GrallocKit::blit(GrallocModule& module, MapperMemDesc& src, MapperMemDesc& dst, int, int, int fenceIn,
                     int* fenceOut)
{
    // The fence is set to -1 first, so every early return leaves the caller with no fence to
    // close.
    if (fenceOut != nullptr) *fenceOut = -1;
    if (fenceIn >= 0) {
        pollfd p{fenceIn, POLLIN, 0};
        const int n = poll(&p, 1, kFenceWaitMs);
        close(fenceIn);
        if (n != 1) return -62;  // ETIME
    }
    void* from = nullptr;
    void* to = nullptr;
    auto& s = module.services();
    if (s.acquire_cpu_mapping(src.mem[0], &from) != 0) return -14;
    if (s.acquire_cpu_mapping(dst.mem[0], &to) != 0) {
        s.release_cpu_mapping(src.mem[0]);
        return -14;
    }
    // The byte count is the smallest of both plane 0 extents and both slot 0 import sizes, so the
    // copy stays inside both buffers. Width and height are unused.
    std::memcpy(to, from, std::min({src.plane0Extent, dst.plane0Extent, src.size[0], dst.size[0]}));
    s.release_cpu_mapping(dst.mem[0]);
    s.release_cpu_mapping(src.mem[0]);
    return 0;
}

}  // namespace zvgfx
