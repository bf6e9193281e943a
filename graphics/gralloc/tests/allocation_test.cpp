// Card-local allocation: flag words, import flags and annotations, the handle
// the allocation writes, and the clean-up of every failing step.
#include "gralloc_fixture.h"

#include <zv_test_case.h>

namespace zvgfx::test {
namespace {

struct FlagCase : zvtest::NamedCase<FlagCase> {
    uint64_t consumer;
    uint64_t producer;
    bool svm;
    uint64_t planeFlags;   // card-heap allocation of the plane
    uint64_t importFlags;  // import of the plane
};

class AllocationFlags : public GrallocTest, public testing::WithParamInterface<FlagCase> {};

TEST_P(AllocationFlags, PlaneAndSideBuffersUseTheirFlagWords)
{
    const FlagCase& c = GetParam();
    // For the two svm rows, the fake's svm_supported answer is set before start(), so it is
    // already in place when the module opens its services.
    if (c.svm) fake_.fail("svm_supported", 1, 0, true);
    start();
    GrallocBufferHandle* h = allocate_ok(64, 32, kRgba8888, c.consumer, c.producer);
    ASSERT_NE(h, nullptr);
    // calls() lists the recorded calls in order, and start() has already cleared the earlier ones.
    // Index 0 is therefore the plane and index 1 the metadata buffer.
    const auto allocs = fake_.calls("dmabuf_alloc");
    ASSERT_EQ(allocs.size(), 2u) << "plane and metadata";
    EXPECT_EQ(allocs[0].flags, c.planeFlags);
    // 64 × 32 pixels × 4 bytes = 8192. A width of 64 is already a multiple of 16, so no stride
    // padding is added.
    EXPECT_EQ(allocs[0].size, 64 * 32 * 4);
    EXPECT_EQ(allocs[0].annotation, "FrameBuffer");
    EXPECT_EQ(allocs[1].flags, kCpuHeapFlags) << "the metadata buffer is allocated with CPU usage";
    EXPECT_EQ(allocs[1].size, 528);
    EXPECT_EQ(allocs[1].annotation, "FrameBuffer");
    const auto imports = fake_.calls("dmabuf_import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].flags, c.importFlags);
    char annotation[64];
    // Worked example: cpu_only gives 0x3 | 0x30 = 0x33, which %.4x prints as 0033. The expected
    // annotation is then "Ion 64x32 64x32 0x1 0x0033".
    std::snprintf(annotation, sizeof annotation, "Ion 64x32 64x32 0x1 0x%.4x",
                  static_cast<unsigned>(c.consumer | c.producer));
    EXPECT_EQ(imports[0].annotation, annotation);
    EXPECT_EQ(imports[1].flags, kSideBufferImportFlags);
    EXPECT_EQ(imports[1].annotation, "mapper metadata");
    // Every usage row expects exactly four of these calls for this one allocation.
    EXPECT_EQ(fake_.calls("log2_page_size").size(), 4u) << "twice per card-heap allocation";
}

// The svm rows reuse the cpu_only usages. svm_cpu_only expects an import word different from
// cpu_only, while svm_protected (consumer 0x4003) expects the same import word as the non-svm CPU
// rows.
INSTANTIATE_TEST_SUITE_P(
    Usages, AllocationFlags,
    testing::Values(FlagCase{{"cpu_only"}, 0x3, 0x30, false, 0x9800000000001833, 0x80081b33},
                    FlagCase{{"cpu_and_gpu"}, 0x103, 0x830, false, 0x2000000000000033, 0x80081b33},
                    FlagCase{{"no_cpu_no_hardware"}, 0, 0, false, 0x2000000000000033, 0x80000333},
                    FlagCase{{"gpu_only"}, 0x100, 0x200, false, 0x2000000000000033, 0x333},
                    FlagCase{{"cpu_write_texture"}, 0x100, 0x20, false, 0x2000000000000033, 0x80081b33},
                    FlagCase{{"svm_cpu_only"}, 0x3, 0x30, true, 0x9800000000001833, 0x800a1b33},
                    FlagCase{{"svm_protected"}, 0x4003, 0x30, true, 0x9800000000001833, 0x80081b33}),
    zvtest::CaseName());

TEST_F(GrallocTest, SinglePlaneHandleLayout)
{
    start();
    GrallocBufferHandle* h = nullptr;
    // Consumer and producer each carry a bit at 48 or above besides 0x100 and 0x200. The handle's
    // usage keeps 0x100 | 0x200 = 0x300, and the expected privateUsage 0x00020001 matches the
    // producer's 2 in its upper half and the consumer's 1 in its lower half. The reserved size is
    // 0 and the layer count is 3.
    ASSERT_EQ(allocate(70, 33, kRgba8888, (uint64_t{1} << 48) | 0x100, (uint64_t{2} << 48) | 0x200, &h, 0, 3),
              GRALLOC1_ERROR_NONE);
    EXPECT_EQ(h->version, 12);
    // There are two descriptors (plane and metadata) and 36 integers. The total of 38 holds in
    // every handle, as the reserved-buffer test shows with 3 and 35.
    EXPECT_EQ(h->numFds, 2);
    EXPECT_EQ(h->numInts, 36);
    EXPECT_EQ(h->numFdsCopy, 2);
    EXPECT_GE(h->fd[0], 0);
    EXPECT_GE(h->fd[1], 0);
    // Without a reserved buffer, slot 2 holds descriptor -1 and kind 0. Kinds 1 and 2 mark the
    // plane and the metadata.
    EXPECT_EQ(h->fd[2], -1);
    EXPECT_EQ((std::vector<int>{h->fdKind[0], h->fdKind[1], h->fdKind[2]}), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(h->usage, 0x300u);
    EXPECT_EQ(h->privateUsage, 0x00020001u);
    EXPECT_EQ(h->width, 70);
    EXPECT_EQ(h->height, 33);
    EXPECT_EQ(h->format, kRgba8888);
    EXPECT_EQ(h->bitsPerPixel, 32);
    EXPECT_EQ(h->planeCount, 1);
    // Width 70 is padded to a stride of 80, the next multiple of 16: (70 + 15) / 16 × 16 = 80.
    // Only plane 0 has a stride.
    EXPECT_EQ((std::vector<int>{h->stride[0], h->stride[1], h->stride[2]}), (std::vector<int>{80, 0, 0}));
    EXPECT_EQ((std::vector<int>{h->strideV[0], h->strideV[1], h->strideV[2]}), (std::vector<int>{33, 0, 0}));
    EXPECT_EQ(h->planeOffset[0], 0u);
    EXPECT_EQ((std::vector<int>{h->virtChunks[0], h->virtChunks[1], h->physChunks[0], h->physChunks[1]}),
              (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(h->layerCount, 3);
    EXPECT_EQ(h->lockCount, 0);
    const uint64_t paddr = h->paddr;  // a 4-byte-aligned field: read by value
    EXPECT_NE(paddr, 0u);
    // The display path sign-extends the word at 0x1c: import ids keep its bit 31 clear.
    uint32_t words[2];
    // memcpy copies the two 32-bit words out of the handle's bytes without a 64-bit load. The
    // checks pin bufferID to byte 0x18, with its low half first.
    std::memcpy(words, reinterpret_cast<const char*>(h) + 0x18, sizeof words);
    EXPECT_EQ(words[0], static_cast<uint32_t>(h->bufferID));
    EXPECT_EQ(words[1], static_cast<uint32_t>(h->bufferID >> 32));
    EXPECT_EQ(words[1] & 0x80000000u, 0u);
    // The metadata descriptor starts with the metadata magic word. The plane file is sized by the
    // padded stride, not the width: 80 × 33 × 4 = 10560 bytes.
    EXPECT_EQ(first_word(h->fd[1]), kGrallocMetadataMagic);
    EXPECT_EQ(fd_size(h->fd[0]), 80 * 33 * 4);
    uint32_t stride = 0;
    // GetStride reports the padded 80, the same value as stride[0], not the requested width of 70.
    EXPECT_EQ(module_->GetStride(reinterpret_cast<buffer_handle_t>(h), &stride), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(stride, 80u);
}

TEST_F(GrallocTest, ReservedBufferTakesTheLastSlot)
{
    start();
    GrallocBufferHandle* h = nullptr;
    // A reserved size of 100 adds a third descriptor in slot 2 with kind 4. numInts drops to 35,
    // so descriptors plus integers stay at 38.
    ASSERT_EQ(allocate(64, 16, kRgba8888, 0x100, 0x200, &h, 100), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(h->numFds, 3);
    EXPECT_EQ(h->numInts, 35);
    EXPECT_EQ((std::vector<int>{h->fdKind[0], h->fdKind[1], h->fdKind[2]}), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(first_word(h->fd[1]), kGrallocMetadataMagic);
    EXPECT_EQ(first_word(h->fd[2]), kGrallocReservedMagic);
    EXPECT_EQ(fd_size(h->fd[2]), 104) << "4 bytes more than asked";
    // The reserved buffer is the third import, after plane and metadata, and uses the same
    // side-buffer flags as the metadata.
    const auto imports = fake_.calls("dmabuf_import");
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(imports[2].annotation, "reserved");
    EXPECT_EQ(imports[2].flags, kSideBufferImportFlags);
}

// Each row holds the requested format and size, then the expected values. These are bits per
// pixel, plane count, the handle's width and height after rounding, the plane-0 strides, the
// offsets of planes 1 and 2 inside the single allocation, and the plane file's byte size.
struct FormatCase : zvtest::NamedCase<FormatCase> {
    int32_t format;
    uint32_t width, height;
    int32_t bpp, planes, outWidth, outHeight;
    int32_t stride0, strideV0;
    uint64_t offset1, offset2;
    int64_t bytes;
};

class Formats : public GrallocTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, LayoutOfEachFormat)
{
    const FormatCase& c = GetParam();
    start();
    GrallocBufferHandle* h = allocate_ok(c.width, c.height, c.format, 0x100, 0x200);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->bitsPerPixel, c.bpp);
    EXPECT_EQ(h->planeCount, c.planes);
    EXPECT_EQ(h->width, c.outWidth);
    EXPECT_EQ(h->height, c.outHeight);
    EXPECT_EQ(h->stride[0], c.stride0);
    EXPECT_EQ(h->strideV[0], c.strideV0);
    EXPECT_EQ(h->planeOffset[1], c.offset1);
    EXPECT_EQ(h->planeOffset[2], c.offset2);
    // Every plane past planeCount must keep a zero stride.
    for (int p = c.planes; p < 3; ++p) EXPECT_EQ(h->stride[p], 0) << "plane " << p;
    EXPECT_EQ(fd_size(h->fd[0]), c.bytes);
    EXPECT_EQ(h->numFds, 2) << "every format is one allocation";
}

// NV12_odd: 63 × 31 becomes 64 × 32, the chroma plane starts after 64 × 32 = 2048 luma bytes, and
// the file holds 2048 × 3 / 2 = 3072 bytes. YV12: planes start at 2048 and 2048 + 32 × 16 = 2560,
// and the total is 2048 + 2 × 512 = 3072. RGB_888 pads width 20 to stride 32, giving 32 × 10 × 3 =
// 960 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    testing::Values(
        FormatCase{{"RGBA_8888"}, 0x1, 64, 32, 32, 1, 64, 32, 64, 32, 0, 0, 64 * 32 * 4},
        FormatCase{{"RGBA_FP16"}, 0x16, 16, 16, 64, 1, 16, 16, 16, 16, 0, 0, 16 * 16 * 8},
        FormatCase{{"RGB_888"}, 0x3, 20, 10, 24, 1, 20, 10, 32, 10, 0, 0, 32 * 10 * 3},
        FormatCase{{"RGB_565"}, 0x4, 32, 8, 16, 1, 32, 8, 32, 8, 0, 0, 32 * 8 * 2},
        FormatCase{{"BGRX_8888"}, 0x107, 16, 4, 32, 1, 16, 4, 16, 4, 0, 0, 16 * 4 * 4},
        FormatCase{{"RAW10"}, 0x25, 32, 4, 10, 1, 32, 4, 32, 4, 0, 0, 32 * 4 * 10 / 8},
        FormatCase{{"RAW12"}, 0x26, 32, 4, 12, 1, 32, 4, 32, 4, 0, 0, 32 * 4 * 12 / 8},
        FormatCase{{"Y8"}, 0x20203859, 16, 4, 8, 1, 16, 4, 16, 4, 0, 0, 64},
        FormatCase{{"Y16"}, 0x20363159, 16, 4, 16, 1, 16, 4, 16, 4, 0, 0, 128},
        FormatCase{{"BLOB"}, 0x21, 1000, 1, 8, 1, 1000, 1, 1000, 1, 0, 0, 1000},
        FormatCase{{"NV12_odd"}, 0x106, 63, 31, 12, 2, 64, 32, 64, 32, 64 * 32, 0, 64 * 32 * 3 / 2},
        FormatCase{{"P010"}, 0x36, 64, 32, 24, 2, 64, 32, 64, 32, 64 * 32 * 2, 0, 64 * 32 * 3},
        FormatCase{
            {"YV12"}, 0x32315659, 64, 32, 12, 3, 64, 32, 64, 32, 64 * 32, 64 * 32 + 32 * 16, 64 * 32 + 2 * 32 * 16}),
    zvtest::CaseName());

// Descriptors whose sizes do not fit what the layout is computed in: every
// step (rounding, rows times stride times bits, plane offsets and sums) is
// checked, and each is refused as too large before anything is allocated.
// The odd sizes make the plane's bit count pass 2^64 by less than a few
// megabytes, so a wrapped product would look like a small buffer.
struct OversizedCase : zvtest::NamedCase<OversizedCase> {
    int32_t format;
    uint32_t width, height;
};

class Oversized : public GrallocTest, public testing::WithParamInterface<OversizedCase> {};

TEST_P(Oversized, IsRefusedAsTooLarge)
{
    const OversizedCase& c = GetParam();
    start();
    const int before = open_fds();
    GrallocBufferHandle* h = nullptr;
    // Each row must fail with NO_RESOURCES before any heap allocation. No handle, registered
    // buffer or extra open descriptor may remain.
    EXPECT_EQ(allocate(c.width, c.height, c.format, 0x3, 0x30, &h), GRALLOC1_ERROR_NO_RESOURCES);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(fake_.calls("dmabuf_alloc").empty());
    EXPECT_EQ(module_->registeredBuffers(), 0u);
    EXPECT_EQ(open_fds(), before);
}

// With this width, the stride rounding's width + 15 is INT32_MAX − 1 and still fits an int32.
// kMaxHeight is the largest int32 height.
constexpr uint32_t kMaxWidth = INT32_MAX - 16;
constexpr uint32_t kMaxHeight = INT32_MAX;

// The *_largest rows test the extreme sizes. The *_odd_height rows pair a 16-pixel width with the
// odd height INT32_MAX, which the planar formats refuse while INT32_MAX − 1 still lays out.
INSTANTIATE_TEST_SUITE_P(Table, Oversized,
                         testing::Values(OversizedCase{{"RGBA_8888"}, 0x1, 805316384, 2147456939},
                                         OversizedCase{{"RGBA_8888_largest"}, 0x1, kMaxWidth, kMaxHeight},
                                         OversizedCase{{"RGBA_FP16"}, 0x16, 553718368, 1561608172},
                                         OversizedCase{{"RGBA_1010102"}, 0x2b, 1485383072, 388088947},
                                         OversizedCase{{"RGBX_8888"}, 0x2, 1485383072, 388088947},
                                         OversizedCase{{"BGRA_8888"}, 0x5, 1485383072, 388088947},
                                         OversizedCase{{"BGRX_8888"}, 0x107, 1485383072, 388088947},
                                         OversizedCase{{"sRGB_A_8888"}, 0x108, 1485383072, 388088947},
                                         OversizedCase{{"sRGB_X_8888"}, 0x109, 1485383072, 388088947},
                                         OversizedCase{{"sBGR_A_8888"}, 0x10a, 1485383072, 388088947},
                                         OversizedCase{{"sBGR_X_8888"}, 0x10b, 1485383072, 388088947},
                                         OversizedCase{{"RGB_888"}, 0x3, 662839424, 1159578487},
                                         OversizedCase{{"RGB_565"}, 0x4, 1877017520, 1228461101},
                                         OversizedCase{{"Y8"}, 0x20203859, 1150883616, 2003541433},
                                         OversizedCase{{"Y16"}, 0x20363159, 1877017520, 1228461101},
                                         OversizedCase{{"RAW16"}, 0x20, 1877017520, 1228461101},
                                         OversizedCase{{"RAW12"}, 0x26, 817819664, 1879667047},
                                         OversizedCase{{"RAW10"}, 0x25, 1086890320, 1697203824},
                                         OversizedCase{{"BLOB"}, 0x21, kMaxWidth, kMaxHeight},
                                         OversizedCase{{"YCbCr_P010"}, 0x36, 1382171616, 1112183650},
                                         OversizedCase{{"YCbCr_P010_odd_height"}, 0x36, 16, kMaxHeight},
                                         OversizedCase{{"NV12"}, 0x106, 1043009824, 1473839112},
                                         OversizedCase{{"NV12_odd_height"}, 0x106, 16, kMaxHeight},
                                         OversizedCase{{"NV12_largest"}, 0x106, kMaxWidth, kMaxHeight - 1},
                                         OversizedCase{{"YV12"}, 0x32315659, 65536, 65536},
                                         OversizedCase{{"YV12_odd_height"}, 0x32315659, 16, kMaxHeight},
                                         OversizedCase{{"YV12_largest"}, 0x32315659, kMaxWidth, kMaxHeight - 1}),
                         zvtest::CaseName());

// The layout steps at the edge of what they compute in: the largest sizes
// come out exact, one row or pixel more is refused.
TEST(LayoutSteps, LargestSizesAreExactAndOneMoreIsRefused)
{
    // Each row holds a format, a requested size, the expected layout() result, the expected
    // plane-0 byte count (virtual and physical alike) and the plane-1 offset. The last two are
    // checked only when the result is 0.
    struct Row {
        const char* name;
        int32_t format;
        int32_t width, height;
        int result;
        int64_t bytes;
        uint64_t offset1;
    };
    // RGBA_FP16 at 2^30 × (2^27 − 1) gives 2^30 × (2^27 − 1) × 8 = 2^60 − 2^33 bytes. One more row
    // raises rows × stride × 64 bits from 2^63 − 2^36 to exactly 2^63, and that size is refused.
    // BLOB expects width × height rather than stride × height: (2^31 − 17) × (2^31 − 1) =
    // 4611685979772682257.
    const Row rows[] = {
        {"RGBA_FP16_fits", 0x16, 1 << 30, (1 << 27) - 1, 0, 1152921496016912384, 0},
        {"RGBA_FP16_one_row_more", 0x16, 1 << 30, 1 << 27, -ENOMEM, 0, 0},
        {"NV12_fits", 0x106, 16, INT32_MAX - 1, 0, int64_t{24} * (INT32_MAX - 1), uint64_t{16} * (INT32_MAX - 1)},
        {"NV12_odd_height", 0x106, 16, INT32_MAX, -ENOMEM, 0, 0},
        {"YV12_fits", 0x32315659, INT32_MAX - 16, INT32_MAX - 1, 0, 6917528986838892576, 4611685979772682272},
        {"YV12_odd_height", 0x32315659, 16, INT32_MAX, -ENOMEM, 0, 0},
        {"BLOB_fits", 0x21, INT32_MAX - 16, INT32_MAX, 0, 4611685979772682257, 0},
    };
    // For the YV12 row, offset1 is the luma plane, stride (2^31 − 16) × height (2^31 − 2). The
    // total adds two chroma planes of 2^30 × (2^30 − 1), each using half the luma stride rounded
    // up to 16 and half the height.
    for (const Row& r : rows) {
        const FormatRecord* f = find_format(r.format);
        ASSERT_NE(f, nullptr) << r.name;
        Layout l;
        l.width = r.width;
        l.height = r.height;
        l.format = r.format;
        // The strides are filled in here the way the module pads them, width rounded up to a
        // multiple of 16. The format's layout function is then called directly, without the module
        // or the fake.
        l.stride[0] = (r.width + 15) / 16 * 16;
        l.strideV[0] = r.height;
        // layout() returns 0 or -ENOMEM and fills in l's byte counts and plane offsets.
        ASSERT_EQ(f->layout(*f, l), r.result) << r.name;
        if (r.result != 0) continue;
        EXPECT_EQ(l.virtBytes[0], r.bytes) << r.name;
        EXPECT_EQ(l.physBytes[0], r.bytes) << r.name;
        EXPECT_EQ(l.planeOffset[1], r.offset1) << r.name;
    }
}

TEST_F(GrallocTest, EveryFormatOfTheTableAllocates)
{
    struct Row {
        const char* name;
        int32_t value;
        int32_t bpp;
    };
    const Row rows[] = {
        {"RGBA_FP16", 0x16, 64},    {"RGBA_1010102", 0x2b, 32}, {"RGBA_8888", 0x1, 32},     {"RGBX_8888", 0x2, 32},
        {"BGRA_8888", 0x5, 32},     {"BGRX_8888", 0x107, 32},   {"sRGB_A_8888", 0x108, 32}, {"sRGB_X_8888", 0x109, 32},
        {"sBGR_A_8888", 0x10a, 32}, {"sBGR_X_8888", 0x10b, 32}, {"RGB_888", 0x3, 24},       {"RGB_565", 0x4, 16},
        {"Y8", 0x20203859, 8},      {"Y16", 0x20363159, 16},    {"RAW16", 0x20, 16},        {"RAW12", 0x26, 12},
        {"RAW10", 0x25, 10},        {"BLOB", 0x21, 8},          {"YCbCr_P010", 0x36, 24},   {"NV12", 0x106, 12},
        {"YV12", 0x32315659, 12},
    };
    start();
    for (const Row& r : rows) {
        GrallocBufferHandle* h = nullptr;
        // Each format is allocated at 32 × 16 and released at the end of its iteration, so handles
        // do not pile up across rows.
        ASSERT_EQ(allocate(32, 16, r.value, 0x100, 0x200, &h), GRALLOC1_ERROR_NONE) << r.name;
        EXPECT_EQ(h->format, r.value) << r.name;
        EXPECT_EQ(h->bitsPerPixel, r.bpp) << r.name;
        // The descriptor and integer counts add up to 38 whatever the format.
        EXPECT_EQ(h->numFds + h->numInts, 38) << r.name;
        EXPECT_GE(h->planeCount, 1) << r.name;
        EXPECT_LE(h->planeCount, 3) << r.name;
        // The plane file must hold at least 32 × 16 pixels at the format's bits, e.g. 32 × 16 × 10
        // / 8 = 640 bytes for RAW10. Padding may make it larger.
        EXPECT_GE(fd_size(h->fd[0]), static_cast<off_t>(int64_t{32} * 16 * r.bpp / 8)) << r.name;
        EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(h)), GRALLOC1_ERROR_NONE);
    }
    // A format value that matches no row yields no record.
    EXPECT_EQ(find_format(0x7777), nullptr);
}

// One failing step of the allocation: the call that fails, after how many
// successful calls of it, and the gralloc1 result.
struct FailureCase : zvtest::NamedCase<FailureCase> {
    const char* call;
    int skip;
    // reserved is the descriptor's reserved size. The reserved_* rows set 16 so that a third
    // buffer is made.
    uint32_t reserved;
    int32_t result;
    const char* message;  // one line the failure logs ("" for none checked)
};

class AllocationFailure : public GrallocTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(AllocationFailure, LeavesNothingBehind)
{
    const FailureCase& c = GetParam();
    start();
    const int before = open_fds();
    // The named call fails with -5 after c.skip successful calls. Within one allocation,
    // dmabuf_alloc and dmabuf_import run plane, metadata, reserved, and acquire_cpu_mapping runs
    // metadata, reserved. This order is how the table's skip counts pick out a step.
    fake_.fail(c.call, -5, c.skip);
    GrallocBufferHandle* h = nullptr;
    EXPECT_EQ(allocate(64, 64, kRgba8888, 0x100, 0x200, &h, c.reserved), c.result);
    EXPECT_EQ(h, nullptr);
    // A failing step must close every descriptor and memory descriptor the earlier steps created,
    // and must leave no buffer registered.
    EXPECT_EQ(open_fds(), before) << "a descriptor was left open";
    EXPECT_EQ(fake_.live_memdescs(), 0);
    EXPECT_EQ(module_->registeredBuffers(), 0u);
    if (c.message[0] != '\0') {
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
    // The module still allocates afterwards.
    fake_.clear_failures();
    EXPECT_NE(allocate_ok(64, 64, kRgba8888, 0x100, 0x200), nullptr);
}

// The plane_alloc message names size 16384, which is 64 × 64 × 4. Most steps map to NO_RESOURCES;
// the import-id and device-address steps map to UNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Steps, AllocationFailure,
    testing::Values(FailureCase{{"plane_alloc"},
                                "dmabuf_alloc",
                                0,
                                0,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GenericLmaHeapAlloc@269: Allocating memory (size:16384) via ddk heap "
                                "mem_alloc_mask=0x2000000000000033 failed (-5)"},
                    FailureCase{
                        {"plane_release"},
                        "free_device_memory",
                        0,
                        0,
                        GRALLOC1_ERROR_NO_RESOURCES,
                        "GenericLmaHeapAlloc@280: Allocating memory via ddk heap mem_alloc_mask=0x2000000000000033 "
                        "failed (0)"},
                    FailureCase{{"plane_import"}, "dmabuf_import", 0, 0, GRALLOC1_ERROR_NO_RESOURCES, ""},
                    FailureCase{{"metadata_alloc"},
                                "dmabuf_alloc",
                                1,
                                0,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GenericSharedMemoryAlloc: Failed to allocate 528 size memory."},
                    FailureCase{{"metadata_import"},
                                "dmabuf_import",
                                1,
                                0,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GrallocMetaDataAlloc: Failed to import metadata"},
                    FailureCase{{"metadata_map"},
                                "acquire_cpu_mapping",
                                0,
                                0,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GrallocMetaDataAlloc: Failed to acquire virtual address"},
                    FailureCase{{"reserved_alloc"},
                                "dmabuf_alloc",
                                2,
                                16,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GrallocAllocReserved: Failed to allocate reserved buffer size=16"},
                    FailureCase{{"reserved_import"}, "dmabuf_import", 2, 16, GRALLOC1_ERROR_NO_RESOURCES, ""},
                    FailureCase{{"reserved_map"},
                                "acquire_cpu_mapping",
                                1,
                                16,
                                GRALLOC1_ERROR_NO_RESOURCES,
                                "GrallocAllocReserved: Failed to acquire virtual address"},
                    FailureCase{{"import_id"},
                                "get_import_id",
                                0,
                                0,
                                GRALLOC1_ERROR_UNSUPPORTED,
                                "GrallocAllocGeneric: Failed to get MEMDESC UID (services error)"},
                    FailureCase{{"device_address"}, "get_device_phys_addr", 0, 0, GRALLOC1_ERROR_UNSUPPORTED, ""}),
    zvtest::CaseName());

// A format whose layout asks for two allocations.
int two_slots(const FormatRecord&, Layout& l)
{
    // With two planes and two byte counts, GenericAllocN makes a 4096-byte allocation followed by
    // an 8192-byte one.
    l.planeCount = 2;
    l.stride[1] = l.stride[0];
    l.strideV[1] = l.strideV[0];
    l.virtBytes[0] = l.physBytes[0] = 4096;
    l.virtBytes[1] = l.physBytes[1] = 8192;
    return 0;
}

TEST_F(GrallocTest, SecondPlaneFailureClosesTheFirst)
{
    start();
    const int before = open_fds();
    const FormatRecord format{"TWO", 0x7001, 8, 0, two_slots};
    Layout layout;
    layout.width = layout.height = 64;
    layout.stride[0] = 64;
    layout.strideV[0] = 64;
    AllocRecord record;
    // The second dmabuf_alloc fails. The first plane's descriptor must then be closed and every fd
    // slot of the record left at -1.
    fake_.fail("dmabuf_alloc", -5, 1);
    EXPECT_EQ(module_->GenericAllocN(format, layout, record), -12);
    EXPECT_EQ((std::vector<int>{record.fd[0], record.fd[1], record.fd[2]}), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(open_fds(), before);
    ASSERT_EQ(fake_.calls("dmabuf_alloc").size(), 2u);
    EXPECT_EQ(fake_.calls("dmabuf_alloc")[1].size, 8192);

    // A format record with a null layout function makes GenericAllocN return -14 and log the
    // format's name.
    const FormatRecord noLayout{"NOLAYOUT", 0x7002, 8, 0, nullptr};
    EXPECT_EQ(module_->GenericAllocN(noLayout, layout, record), -14);
    EXPECT_TRUE(logged("GenericAllocN: Buffer format 'NOLAYOUT' must implement pfnCompute() before enabling SHARING."));
}

// A plane whose physical backing is smaller than its virtual range.
int sparse(const FormatRecord&, Layout& l)
{
    // The plane has four pages of virtual range over 2 × 4096 − 100 = 8092 physical bytes, which
    // round up to ceil(8092 / 4096) = 2 pages.
    l.planeCount = 1;
    l.virtBytes[0] = 4 * 4096;
    l.physBytes[0] = 2 * 4096 - 100;
    return 0;
}

TEST_F(GrallocTest, SparsePlaneIsImportedWithItsChunkCounts)
{
    // Rows in extra are searched before the kit's own table, which lets this test add an unknown
    // format value.
    kit_.extra.push_back(FormatRecord{"SPARSE", 0x7003, 8, 0, sparse});
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, 0x7003, 0x100, 0x200);
    ASSERT_NE(h, nullptr);
    // Physical bytes are fewer than virtual here, so the plane goes through dmabuf_sparse_import
    // with the full 16384-byte range. The heap allocation asks only for the 8092 physical bytes.
    ASSERT_EQ(fake_.calls("dmabuf_sparse_import").size(), 1u);
    EXPECT_EQ(fake_.calls("dmabuf_sparse_import")[0].size, 4 * 4096);
    EXPECT_EQ(h->virtChunks[0], 4);
    EXPECT_EQ(h->physChunks[0], 2);
    EXPECT_EQ(fake_.calls("dmabuf_alloc")[0].size, 2 * 4096 - 100) << "the physical bytes are allocated";
}

TEST_F(GrallocTest, AllocateEntryResults)
{
    start();
    gralloc1_buffer_descriptor_t d = 0;
    ASSERT_EQ(module_->CreateDescriptor(&d), GRALLOC1_ERROR_NONE);
    module_->WithDescriptor(d, [](BufferDescriptor& b) {
        b.width = 16;
        b.height = 16;
        b.format = kRgba8888;
    });
    // With a valid descriptor and a null output pointer, the call reports success but allocates
    // nothing.
    EXPECT_EQ(module_->Gralloc1Allocate(d, nullptr), GRALLOC1_ERROR_NONE) << "a test only";
    EXPECT_TRUE(fake_.calls("dmabuf_alloc").empty());
    // An unknown format is UNSUPPORTED with or without an output pointer. An unknown descriptor id
    // is BAD_DESCRIPTOR, and out stays null on each failure.
    module_->WithDescriptor(d, [](BufferDescriptor& b) { b.format = 0x7777; });
    EXPECT_EQ(module_->Gralloc1Allocate(d, nullptr), GRALLOC1_ERROR_UNSUPPORTED);
    buffer_handle_t out = nullptr;
    EXPECT_EQ(module_->Gralloc1Allocate(d, &out), GRALLOC1_ERROR_UNSUPPORTED);
    EXPECT_EQ(module_->Gralloc1Allocate(d + 100, &out), GRALLOC1_ERROR_BAD_DESCRIPTOR);
    EXPECT_EQ(out, nullptr);
    // A plane that does not fit 32 bits is refused, not truncated.
    module_->WithDescriptor(d, [](BufferDescriptor& b) {
        b.format = 0x16;
        b.width = 32768;
        b.height = 32768;
    });
    EXPECT_EQ(module_->Gralloc1Allocate(d, &out), GRALLOC1_ERROR_NO_RESOURCES);
    EXPECT_TRUE(fake_.calls("dmabuf_alloc").empty());
}

TEST_F(GrallocTest, ReleaseClosesEveryDescriptor)
{
    start();
    const int before = open_fds();
    GrallocBufferHandle* h = nullptr;
    // A reserved size of 8 gives three descriptors. Release must close all of them and free every
    // memory descriptor.
    ASSERT_EQ(allocate(64, 64, kRgba8888, 0x100, 0x200, &h, 8), GRALLOC1_ERROR_NONE);
    EXPECT_GT(open_fds(), before);
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(h)), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(fake_.live_memdescs(), 0);
    // A handle with consistent counts that was never allocated is refused, and so is one whose
    // counts do not add up to 38.
    GrallocBufferHandle bogus{};
    bogus.version = 12;
    bogus.numFds = 2;
    bogus.numInts = 36;
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(&bogus)), GRALLOC1_ERROR_BAD_HANDLE);
    bogus.numInts = 35;
    EXPECT_EQ(module_->Release(reinterpret_cast<buffer_handle_t>(&bogus)), GRALLOC1_ERROR_BAD_HANDLE);
}

TEST_F(GrallocTest, GpuInitByteOfARecord)
{
    start();
    GrallocBufferHandle* h = allocate_ok(16, 16, kRgba8888, 0x100, 0x200);
    ASSERT_NE(h, nullptr);
    MapperMemDesc* rec = module_->FindRecord(h->bufferID);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(GetGPUInit(rec), 0);
    // The expected values follow the lowest bit: 3, 1 and -1 store 1, while 2 and 0 store 0. A
    // fresh record reads 0.
    const std::pair<int, int> cases[] = {{3, 1}, {2, 0}, {1, 1}, {0, 0}, {-1, 1}};
    for (const auto& [value, stored] : cases) {
        SetGPUInit(rec, value);
        EXPECT_EQ(GetGPUInit(rec), stored) << "SetGPUInit(" << value << ")";
    }
}

TEST_F(GrallocTest, HeapAllocationWithoutConnection)
{
    // start() is not called, so the module has no services connection. The heap allocation must
    // then fail with -1 and log why.
    int fd = 7;
    const uint32_t usage = 0x66;
    EXPECT_EQ(module_->GenericLmaHeapAlloc(4096, &usage, &fd), -1);
    EXPECT_TRUE(logged("GenericLmaHeapAlloc: psDevConnection is null"));
}

}  // namespace
}  // namespace zvgfx::test
