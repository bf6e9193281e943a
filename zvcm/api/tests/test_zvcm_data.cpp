// Data-type tables and their DLPack forms, data buffers, datasets, and
// tensors on host memory and on device kinds the tensor does not allocate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zvcm_buffer.h"
#include "zvcm_dataset.h"
#include "zvcm_tensor.h"
#include "zvcm_test_shape.h"
#include "zvcm_runtime.h"

using tarnwick::zvcm::DataBuffer;
using tarnwick::zvcm::Dataset;
using tarnwick::zvcm::fromDLDataType;
using tarnwick::zvcm::getDataTypeSize;
using tarnwick::zvcm::Tensor;
using tarnwick::zvcm::toDLDataType;
using zvcm_test::shapeOf;

namespace {

uint32_t packed(DLDataType t)
{
    uint32_t u;
    std::memcpy(&u, &t, sizeof(u));
    return u;
}

DLDataType dl(uint8_t code, uint8_t bits, uint16_t lanes)
{
    DLDataType t;
    t.code = code;
    t.bits = bits;
    t.lanes = lanes;
    return t;
}

const zvcmDeviceInfo kHost = {ZVCM_DEVICE_HOST, 0};

TEST(DataTypes, TableOfSizesAndDLPackForms)
{
    struct Row {
        uint32_t type, size, packed;  // packed: code | bits << 8 | lanes << 16
    } rows[] = {
        {zvcmDT_UINT8, 1, 0x10801},   {zvcmDT_INT8, 1, 0x10800},    {zvcmDT_UINT16, 2, 0x11001},
        {zvcmDT_INT16, 2, 0x11000},   {zvcmDT_UINT32, 4, 0x12001},  {zvcmDT_INT32, 4, 0x12000},
        {zvcmDT_FLOAT16, 2, 0x11002}, {zvcmDT_FLOAT32, 4, 0x12002}, {zvcmDT_BFLOAT16, 2, 0x11004},
    };
    for (const Row& r : rows) {
        uint32_t size = 99;
        EXPECT_TRUE(getDataTypeSize(r.type, &size)) << r.type;
        EXPECT_EQ(r.size, size) << r.type;
        EXPECT_EQ(r.packed, packed(toDLDataType(r.type))) << r.type;
        EXPECT_EQ(r.type, fromDLDataType(toDLDataType(r.type))) << r.type;
    }
    // Out of range, also when the value is negative read as signed.
    for (uint32_t bad : {9u, 100u, 0x80000000u, 0xFFFFFFFFu}) {
        uint32_t size = 99;
        EXPECT_FALSE(getDataTypeSize(bad, &size)) << bad;
        EXPECT_EQ(0u, size) << bad;
        EXPECT_EQ(0x10000u, packed(toDLDataType(bad))) << bad;
    }
}

TEST(DataTypes, FromDLPackByCodeAndWidthLanesIgnored)
{
    const uint8_t widths[] = {8, 16, 32, 64, 1, 0};
    // By code 0..5, the type for each width above.
    const uint32_t expect[6][6] = {
        {zvcmDT_INT8, zvcmDT_INT16, zvcmDT_INT32, 0, 0, 0},
        {zvcmDT_UINT8, zvcmDT_UINT16, zvcmDT_UINT32, 0, 0, 0},
        {0, zvcmDT_FLOAT16, zvcmDT_FLOAT32, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {0, zvcmDT_BFLOAT16, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
    };
    for (uint8_t code = 0; code < 6; ++code)
        for (int w = 0; w < 6; ++w)
            for (uint16_t lanes : {1, 4, 0})
                EXPECT_EQ(expect[code][w], fromDLDataType(dl(code, widths[w], lanes)))
                    << int(code) << "/" << int(widths[w]) << "/" << lanes;
    EXPECT_EQ(0u, fromDLDataType(dl(255, 16, 1)));
}

TEST(DataBuffers, KeepTheirValuesAndUpdateWithoutChecks)
{
    DataBuffer b(0x1000, 64, {ZVCM_DEVICE_CARD, 3});
    EXPECT_EQ(0x1000u, b.handle());
    EXPECT_EQ(64u, b.size());
    EXPECT_EQ(14u, b.deviceInfo().dev);
    EXPECT_EQ(3u, b.deviceInfo().devIdx);
    EXPECT_TRUE(b.update(0, 16, kHost));
    EXPECT_EQ(0u, b.handle());
    EXPECT_EQ(16u, b.size());
    EXPECT_EQ(1u, b.deviceInfo().dev);
    EXPECT_EQ(0u, b.deviceInfo().devIdx);
}

TEST(Datasets, OnlyTheModesKindIsHeldAndIndexedInRange)
{
    DataBuffer b0(0x10, 1, kHost), b1(0x20, 2, kHost);
    zvcmDataBufferCell c0{&b0}, c1{&b1};
    Tensor t;
    zvcmTensorCell tc{&t};

    Dataset buffers(zvcmDM_BUFFER);
    EXPECT_EQ(0u, buffers.bufferCount());
    EXPECT_EQ(nullptr, buffers.buffer(0)) << "empty";
    EXPECT_TRUE(buffers.addBuffer(&c0));
    EXPECT_TRUE(buffers.addBuffer(&c1));
    EXPECT_TRUE(buffers.addBuffer(&c0));  // the same handle again
    EXPECT_FALSE(buffers.addTensor(&tc));
    EXPECT_EQ(3u, buffers.bufferCount());
    EXPECT_EQ(0u, buffers.tensorCount());
    EXPECT_EQ(&c0, buffers.buffer(0));
    EXPECT_EQ(&c1, buffers.buffer(1));
    EXPECT_EQ(&c0, buffers.buffer(2)) << "last added";
    EXPECT_EQ(nullptr, buffers.buffer(3)) << "index equal to the count";
    EXPECT_EQ(nullptr, buffers.buffer(-1));
    EXPECT_EQ(nullptr, buffers.buffer(INT32_MIN));
    EXPECT_EQ(nullptr, buffers.tensor(0));

    Dataset tensors(zvcmDM_TENSOR);
    EXPECT_FALSE(tensors.addBuffer(&c0));
    EXPECT_EQ(0u, tensors.bufferCount());
    EXPECT_EQ(nullptr, tensors.buffer(0));
    EXPECT_TRUE(tensors.addTensor(&tc));
    EXPECT_TRUE(tensors.addTensor(&tc));
    EXPECT_EQ(2u, tensors.tensorCount());
    EXPECT_EQ(&tc, tensors.tensor(1));
    EXPECT_EQ(nullptr, tensors.tensor(2));
    EXPECT_EQ(1u, tensors.mode());

    // Any other mode holds nothing.
    Dataset other(7);
    EXPECT_FALSE(other.addBuffer(&c0));
    EXPECT_FALSE(other.addTensor(&tc));
    EXPECT_EQ(nullptr, other.buffer(0));
}

TEST(Datasets, ClearEmptiesTheModesListAndResetsTheUserValue)
{
    DataBuffer b(0x10, 1, kHost);
    zvcmDataBufferCell cell{&b};
    Tensor t;
    zvcmTensorCell tc{&t};
    Dataset buffers(zvcmDM_BUFFER), tensors(zvcmDM_TENSOR);
    EXPECT_EQ(0u, buffers.userCtx());
    EXPECT_TRUE(buffers.setUserCtx(0xFEEDFACECAFEull));
    EXPECT_EQ(0xFEEDFACECAFEull, buffers.userCtx());
    ASSERT_TRUE(buffers.addBuffer(&cell));
    ASSERT_TRUE(tensors.addTensor(&tc));
    tensors.setUserCtx(5);
    buffers.clear();
    tensors.clear();
    EXPECT_EQ(0u, buffers.bufferCount());
    EXPECT_EQ(0u, tensors.tensorCount());
    EXPECT_EQ(0u, buffers.userCtx());
    EXPECT_EQ(0u, tensors.userCtx());
    // The members removed are untouched.
    EXPECT_EQ(&b, cell.ptr_);
    EXPECT_EQ(0x10u, b.handle());
    EXPECT_TRUE(buffers.addBuffer(&cell));
    EXPECT_EQ(&cell, buffers.buffer(0));
}

TEST(Tensors, BeforeInitNothingIsDescribed)
{
    Tensor t;
    EXPECT_EQ(nullptr, t.dlTensor());
    EXPECT_EQ(nullptr, t.dataHandle());
    EXPECT_EQ(1u, t.deviceInfo().dev);
    EXPECT_EQ(0u, t.deviceInfo().devIdx);
    EXPECT_EQ(0u, t.dataType());
    EXPECT_EQ(0u, t.size());
    EXPECT_EQ(0, t.shape().ndims);
    EXPECT_FALSE(t.allocate(16));
    char byte = 0;
    t.setDataHandle(&byte, false);
    EXPECT_EQ(nullptr, t.dataHandle());
    EXPECT_TRUE(t.setShape(shapeOf({4})));
    EXPECT_EQ(4, t.shape().shapes[0]);
    EXPECT_EQ(0u, t.size());
}

TEST(Tensors, TheDLPackRecordDescribesTheTensor)
{
    Tensor t;
    ASSERT_TRUE(t.init({ZVCM_DEVICE_CARD, 5}, shapeOf({2, 3, 4}), zvcmDT_BFLOAT16, false));
    const DLTensor* d = t.dlTensor();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, d->data);
    uint32_t device[2];
    std::memcpy(device, &d->device, sizeof(device));
    EXPECT_EQ(14u, device[0]);
    EXPECT_EQ(5u, device[1]);
    EXPECT_EQ(3, d->ndim);
    EXPECT_EQ(0x11004u, packed(d->dtype));
    EXPECT_EQ(nullptr, d->strides);
    EXPECT_EQ(0u, d->byte_offset);
    ASSERT_NE(nullptr, d->shape);
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), std::vector<int64_t>(d->shape, d->shape + 3));
    EXPECT_EQ(14u, t.deviceInfo().dev);
    EXPECT_EQ(5u, t.deviceInfo().devIdx);
    EXPECT_EQ(zvcmDT_BFLOAT16, t.dataType());
    EXPECT_FALSE(t.ownsData());
    // The record follows a new shape.
    ASSERT_TRUE(t.setShape(shapeOf({7})));
    EXPECT_EQ(1, d->ndim);
    EXPECT_EQ(7, d->shape[0]);
}

TEST(Tensors, SizeIsTheProductOfTheDimensionsTimesTheElementSize)
{
    zvcmShape firstOnly = shapeOf({3, 9, 9});
    firstOnly.ndims = 1;
    const struct {
        const char* name;
        zvcmShape shape;
        uint32_t type;
        uint64_t size;
    } rows[] = {
        {"float16_2x3", shapeOf({2, 3}), zvcmDT_FLOAT16, 12},
        {"no_dimensions_is_one_element", shapeOf({}), zvcmDT_INT32, 4},
        {"six_dimensions", shapeOf({2, 2, 2, 2, 2, 3}), zvcmDT_UINT8, 96},
        {"a_zero_dimension", shapeOf({4, 0, 4}), zvcmDT_FLOAT32, 0},
        {"dimensions_beyond_ndims_ignored", firstOnly, zvcmDT_UINT16, 6},
        {"invalid_type_has_empty_elements", shapeOf({8}), 42, 0},
    };
    for (const auto& r : rows) {
        Tensor t;
        ASSERT_TRUE(t.init({5, 0}, r.shape, r.type, true)) << r.name;
        EXPECT_EQ(r.size, t.size()) << r.name;
    }
}

TEST(Tensors, AShapeBeyondSixDimensionsIsRefused)
{
    zvcmShape seven = shapeOf({1, 1, 1, 1, 1, 1});
    seven.ndims = 7;
    zvcmShape negative = shapeOf({});
    negative.ndims = -1;
    for (const zvcmShape& bad : {seven, negative}) {
        Tensor t;
        EXPECT_FALSE(t.init(kHost, bad, zvcmDT_UINT8, true));
        EXPECT_EQ(nullptr, t.dlTensor());
        ASSERT_TRUE(t.init(kHost, shapeOf({2}), zvcmDT_UINT8, false));
        EXPECT_FALSE(t.setShape(bad));
        EXPECT_EQ(1, t.dlTensor()->ndim);
        EXPECT_EQ(1, t.shape().ndims);
    }
}

// A shape whose bytes have no true 64-bit value (the unsigned product
// would wrap, or a negative dimension would count) is described nowhere: not
// at init on any kind, with or without storage, not by setShape, and no
// type change makes a held shape reach it.
TEST(Tensors, AShapeWithoutATrueByteSizeIsNeverDescribed)
{
    const struct {
        const char* name;
        zvcmShape shape;
        uint32_t type;
    } rows[] = {
        // 2^62 * 8 * 1 byte wraps to 0; 2^61 * 4 * 2 bytes wraps to 0.
        {"elements_beyond_64_bits", shapeOf({int64_t(1) << 62, 8}), zvcmDT_UINT8},
        {"bytes_beyond_64_bits", shapeOf({int64_t(1) << 61, 4}), zvcmDT_FLOAT16},
        // -1 * -1 would be one element.
        {"negative_dimensions", shapeOf({-1, -1}), zvcmDT_UINT8},
        {"one_negative_dimension", shapeOf({4, -2}), zvcmDT_INT32},
    };
    for (const auto& r : rows) {
        // Refused before any storage is asked for (no runtime here).
        for (const zvcmDeviceInfo dev : {kHost, zvcmDeviceInfo{ZVCM_DEVICE_CARD, 0}, zvcmDeviceInfo{5, 0}}) {
            for (const bool allocate : {true, false}) {
                Tensor t;
                EXPECT_FALSE(t.init(dev, r.shape, r.type, allocate)) << r.name << " kind " << dev.dev;
                EXPECT_EQ(nullptr, t.dlTensor()) << r.name;
                EXPECT_EQ(0u, t.size()) << r.name;
            }
        }
        Tensor t;
        ASSERT_TRUE(t.init(kHost, shapeOf({2, 3}), r.type, true)) << r.name;
        void* storage = t.dataHandle();
        EXPECT_FALSE(t.setShape(r.shape)) << r.name;
        EXPECT_EQ(2, t.dlTensor()->ndim) << r.name;
        EXPECT_EQ(2, t.shape().ndims) << r.name;
        EXPECT_EQ(6u * (r.type == zvcmDT_UINT8 ? 1 : r.type == zvcmDT_FLOAT16 ? 2 : 4), t.size()) << r.name;
        EXPECT_EQ(storage, t.dataHandle()) << r.name;
    }
    // 2^62 one-byte elements are 2^62 bytes; as four-byte elements they would
    // wrap: the type change is refused and changes nothing.
    Tensor t;
    ASSERT_TRUE(t.init({5, 0}, shapeOf({int64_t(1) << 62}), zvcmDT_UINT8, false));
    EXPECT_EQ(uint64_t(1) << 62, t.size());
    EXPECT_FALSE(t.setDataType(zvcmDT_FLOAT32));
    EXPECT_EQ(zvcmDT_UINT8, t.dataType());
    EXPECT_EQ(uint64_t(1) << 62, t.size());
    ASSERT_TRUE(t.setDataType(zvcmDT_INT8));
    // An explicit size stays the caller's choice.
    Tensor host;
    ASSERT_TRUE(host.init(kHost, shapeOf({4}), zvcmDT_UINT8, false));
    EXPECT_TRUE(host.allocate(64));
    EXPECT_EQ(64u, host.storageSize());
}

TEST(Tensors, OtherDeviceKindsSucceedWithoutStorage)
{
    Tensor t;
    ASSERT_TRUE(t.init({5, 2}, shapeOf({16}), zvcmDT_FLOAT32, true));
    EXPECT_EQ(nullptr, t.dataHandle());
    EXPECT_FALSE(t.ownsData());
    EXPECT_EQ(0u, t.storageSize());
    EXPECT_TRUE(t.allocate(100));
    EXPECT_EQ(nullptr, t.dataHandle());
    // Memory handed over with ownership on such a kind is never freed by the
    // tensor (a stack block: freeing it would fault).
    char block[64];
    t.setDataHandle(block, true);
    t.setDataHandle(block + 8, true);
    EXPECT_EQ(block + 8, t.dataHandle());
    EXPECT_TRUE(t.ownsData());
    t.release();
    EXPECT_EQ(block + 8, t.dataHandle());
    ASSERT_TRUE(t.setDataType(zvcmDT_UINT8));  // narrower: nothing to do
    EXPECT_TRUE(t.setDataType(zvcmDT_FLOAT32));
    EXPECT_EQ(block + 8, t.dataHandle()) << "no reallocation on this kind";
}

TEST(Tensors, HostStorageFollowsOwnershipAndWidth)
{
    Tensor t;
    ASSERT_TRUE(t.init(kHost, shapeOf({2, 3}), zvcmDT_UINT8, true));
    ASSERT_NE(nullptr, t.dataHandle());
    EXPECT_TRUE(t.ownsData());
    EXPECT_EQ(6u, t.storageSize());
    std::memset(t.dataHandle(), 0xA5, 6);

    // Wider elements on owned storage: new storage of the new size.
    ASSERT_TRUE(t.setDataType(zvcmDT_INT32));
    EXPECT_EQ(24u, t.size());
    EXPECT_EQ(24u, t.storageSize());
    ASSERT_NE(nullptr, t.dataHandle());
    std::memset(t.dataHandle(), 0x5A, 24);
    void* wide = t.dataHandle();

    // Narrower elements keep the storage; the size follows the type.
    ASSERT_TRUE(t.setDataType(zvcmDT_UINT8));
    EXPECT_EQ(wide, t.dataHandle());
    EXPECT_EQ(24u, t.storageSize());
    EXPECT_EQ(6u, t.size());
    // Same width, other type: nothing moves.
    ASSERT_TRUE(t.setDataType(zvcmDT_INT8));
    EXPECT_EQ(wide, t.dataHandle());
    EXPECT_EQ(zvcmDT_INT8, t.dataType());

    // A larger shape keeps the storage.
    ASSERT_TRUE(t.setShape(shapeOf({10, 10})));
    EXPECT_EQ(100u, t.size());
    EXPECT_EQ(wide, t.dataHandle());
    EXPECT_EQ(24u, t.storageSize());

    // An explicit size.
    ASSERT_TRUE(t.allocate(1000));
    EXPECT_EQ(1000u, t.storageSize());
    std::memset(t.dataHandle(), 0, 1000);

    // Storage of the caller: the owned block is freed first; without
    // ownership the tensor never reallocates or frees it.
    std::vector<uint8_t> mine(4);
    t.setDataHandle(mine.data(), false);
    EXPECT_EQ(mine.data(), t.dataHandle());
    EXPECT_FALSE(t.ownsData());
    ASSERT_TRUE(t.setDataType(zvcmDT_FLOAT32));
    EXPECT_EQ(mine.data(), t.dataHandle());
    t.release();
    EXPECT_EQ(mine.data(), t.dataHandle());

    // Ownership of a block the host path never handed out: the release is
    // refused below the tensor (freeing a stack block would fault) and the
    // tensor lets go of it.
    char stackBlock[16];
    t.setDataHandle(stackBlock, true);
    t.release();
    EXPECT_EQ(nullptr, t.dataHandle());
    EXPECT_FALSE(t.ownsData());
}

TEST(Tensors, HostMemoryHandedOverWithOwnershipIsReleasedWithTheTensor)
{
    void* block = nullptr;
    ASSERT_EQ(0u, tarnwick::zvcm::zvcmUtilsMallocHost(256, &block));
    Tensor* t = new Tensor();
    ASSERT_TRUE(t->init(kHost, shapeOf({64}), zvcmDT_FLOAT32, false));
    t->setDataHandle(block, true);
    std::memset(t->dataHandle(), 1, 256);
    delete t;  // the sanitizer build reports the block if it stays
}

}  // namespace
