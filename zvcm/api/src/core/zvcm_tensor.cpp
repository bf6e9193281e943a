// Tensors: DLPack description, storage by device kind, data-type tables.
#include "zvcm_tensor.h"

#include <cstddef>
#include <cstring>

#include "zvcm_runtime.h"

namespace tarnwick {
namespace zvcm {

// The device word of a tensor is zvcmDeviceInfo bit for bit. It is copied,
// never read as DLPack's device-type enumeration: card memory (14) and any
// kind a caller names may lie outside it.
static_assert(sizeof(DLDevice) == sizeof(zvcmDeviceInfo), "DLDevice is two 32-bit words");
static_assert(offsetof(DLDevice, device_id) == offsetof(zvcmDeviceInfo, devIdx), "device index in the high word");
static_assert(sizeof(DLDataType) == 4 && offsetof(DLDataType, bits) == 1 && offsetof(DLDataType, lanes) == 2,
              "DLDataType is code, bits, lanes in 32 bits");

namespace {

constexpr uint32_t kTypeCount = zvcmDT_BFLOAT16 + 1;
// By data type: DLPack code, bits per lane | lanes << 8, size in bytes.
constexpr uint8_t kDlCodes[kTypeCount] = {kDLUInt, kDLInt,   kDLUInt,  kDLInt,   kDLUInt,
                                          kDLInt,  kDLFloat, kDLFloat, kDLBfloat};
constexpr uint32_t kDlBitsLanes[kTypeCount] = {0x108, 0x108, 0x110, 0x110, 0x120, 0x120, 0x110, 0x120, 0x110};
constexpr uint32_t kSizes[kTypeCount] = {1, 1, 2, 2, 4, 4, 2, 4, 2};

// The reverse: by DLPack code (0 int, 1 unsigned, 2 float, 3 unused, 4
// bfloat) and width (8, 16, 32 bits).
constexpr uint32_t kFromDl[5][3] = {
    {zvcmDT_INT8, zvcmDT_INT16, zvcmDT_INT32},
    {zvcmDT_UINT8, zvcmDT_UINT16, zvcmDT_UINT32},
    {0, zvcmDT_FLOAT16, zvcmDT_FLOAT32},
    {0, 0, 0},
    {0, zvcmDT_BFLOAT16, 0},
};

bool validType(uint32_t type) { return type < kTypeCount; }

uint64_t elementBytes(DLDataType t) { return (static_cast<uint64_t>(t.bits) * t.lanes + 7) >> 3; }

// The bytes of `shape` with elements of type `t`; false for a shape the
// DLPack record cannot describe (more than six or negative dimensions), a
// negative dimension, or bytes beyond 64 bits.
bool shapeBytes(const zvcmShape& shape, DLDataType t, uint64_t* bytes)
{
    if (shape.ndims < 0 || shape.ndims > ZVCM_MAX_DIMS) return false;
    uint64_t n = elementBytes(t);
    for (int32_t i = 0; i < shape.ndims; ++i)
        if (shape.shapes[i] < 0 || __builtin_mul_overflow(n, static_cast<uint64_t>(shape.shapes[i]), &n)) return false;
    *bytes = n;
    return true;
}

}  // namespace

bool getDataTypeSize(uint32_t type, uint32_t* size)
{
    *size = validType(type) ? kSizes[type] : 0;
    return validType(type);
}

DLDataType toDLDataType(uint32_t type)
{
    DLDataType t;
    t.code = validType(type) ? kDlCodes[type] : 0;
    const uint32_t bitsLanes = validType(type) ? kDlBitsLanes[type] : 0x100;
    t.bits = static_cast<uint8_t>(bitsLanes & 0xFF);
    t.lanes = static_cast<uint16_t>(bitsLanes >> 8);
    return t;
}

uint32_t fromDLDataType(DLDataType dl)
{
    int width;
    switch (dl.bits) {
        case 8:
            width = 0;
            break;
        case 16:
            width = 1;
            break;
        case 32:
            width = 2;
            break;
        default:
            return 0;
    }
    return dl.code < 5 ? kFromDl[dl.code][width] : 0;
}

Tensor::Tensor() { std::memset(&shape_, 0, sizeof(shape_)); }

Tensor::~Tensor() { release(); }

bool Tensor::init(zvcmDeviceInfo devInfo, const zvcmShape& shape, uint32_t dType, bool allocate)
{
    uint64_t bytes = 0;
    if (!shapeBytes(shape, toDLDataType(dType), &bytes)) return false;
    release();
    dl_.reset(new DLTensor());
    dl_->data = nullptr;
    std::memcpy(&dl_->device, &devInfo, sizeof(devInfo));
    dl_->dtype = toDLDataType(dType);
    dl_->strides = nullptr;
    dl_->byte_offset = 0;
    ownsData_ = false;
    setShape(shape);
    return allocate ? this->allocate(0) : true;
}

bool Tensor::allocate(uint64_t size)
{
    if (!dl_) return false;
    if (!allocates()) return true;
    if (size == 0 && !fullSize(&size)) return false;
    void* data = nullptr;
    if (!newStorage(size, &data)) return false;
    adopt(data, size);
    return data != nullptr;
}

bool Tensor::allocates() const
{
    const zvcmDeviceInfo dev = deviceInfo();
    return dev.dev == ZVCM_DEVICE_CARD || dev.dev == ZVCM_DEVICE_HOST;
}

bool Tensor::newStorage(uint64_t size, void** data) const
{
    *data = nullptr;
    const zvcmDeviceInfo dev = deviceInfo();
    if (dev.dev == ZVCM_DEVICE_HOST) return zvcmUtilsMallocHost(size, data) == 0;
    uint64_t addr = 0;
    if (zvcmUtilsMallocOn(dev.devIdx, size, &addr, kDeviceMemShared) != 0) return false;
    *data = reinterpret_cast<void*>(static_cast<uintptr_t>(addr));
    return true;
}

void Tensor::adopt(void* data, uint64_t size)
{
    release();
    dl_->data = data;
    storageSize_ = size;
    ownsData_ = true;
}

void Tensor::release()
{
    if (!dl_ || !ownsData_ || dl_->data == nullptr) return;
    const zvcmDeviceInfo dev = deviceInfo();
    if (dev.dev == ZVCM_DEVICE_CARD)
        zvcmUtilsFreeOn(dev.devIdx, reinterpret_cast<uintptr_t>(dl_->data), kDeviceMemShared);
    else if (dev.dev == ZVCM_DEVICE_HOST)
        zvcmUtilsFreeHost(dl_->data);
    else
        return;
    dl_->data = nullptr;
    ownsData_ = false;
}

void* Tensor::dataHandle() const { return dl_ ? dl_->data : nullptr; }

void Tensor::setDataHandle(void* data, bool owns)
{
    if (!dl_) return;
    release();
    dl_->data = data;
    ownsData_ = owns;
}

zvcmDeviceInfo Tensor::deviceInfo() const
{
    zvcmDeviceInfo info = {ZVCM_DEVICE_HOST, 0};
    if (dl_) std::memcpy(&info, &dl_->device, sizeof(info));
    return info;
}

bool Tensor::setShape(const zvcmShape& shape)
{
    uint64_t bytes = 0;
    const DLDataType type = dl_ ? dl_->dtype : toDLDataType(zvcmDT_UINT8);
    if (!shapeBytes(shape, type, &bytes)) return false;
    shape_ = shape;
    if (dl_) {
        dl_->ndim = shape_.ndims;
        dl_->shape = shape_.shapes;
    }
    return true;
}

uint32_t Tensor::dataType() const { return dl_ ? fromDLDataType(dl_->dtype) : 0; }

bool Tensor::setDataType(uint32_t dType)
{
    if (!dl_) return true;
    const DLDataType next = toDLDataType(dType);
    const DLDataType prev = dl_->dtype;
    uint64_t bytes = 0;
    if (!shapeBytes(shape_, next, &bytes)) return false;  // the shape has no byte size with these elements
    const bool wider = static_cast<uint64_t>(prev.bits) * prev.lanes < static_cast<uint64_t>(next.bits) * next.lanes;
    if (!wider || !ownsData_ || !allocates()) {
        dl_->dtype = next;
        return true;
    }
    // Wider elements on storage of our own: new storage of the new size, its
    // contents undefined. Without it the type and the storage stay.
    void* data = nullptr;
    if (!newStorage(bytes, &data)) return false;
    adopt(data, bytes);
    dl_->dtype = next;
    return data != nullptr;
}

bool Tensor::fullSize(uint64_t* bytes) const { return shapeBytes(shape_, dl_->dtype, bytes); }

uint64_t Tensor::size() const
{
    if (!dl_) return 0;
    uint64_t n = 1;
    for (int32_t i = 0; i < dl_->ndim; ++i) n *= static_cast<uint64_t>(dl_->shape[i]);
    return n * elementBytes(dl_->dtype);
}

}  // namespace zvcm
}  // namespace tarnwick
