// Tensors and element data types.
//
// A tensor is described by DLPack's DLTensor record, so that it can be handed
// to other DLPack users as it is: device, element type, dimensions (the
// tensor's own array), no strides, byte offset 0. Storage on host memory
// (kind 1) and on card memory (kind 14, shared device memory of device
// `devIdx`) is allocated and released by the tensor through the runtime call
// layer; storage on any other kind is never allocated or freed by it.
#ifndef ZVCM_TENSOR_H
#define ZVCM_TENSOR_H

#include <dlpack/dlpack.h>

#include <cstdint>
#include <memory>

#include "zvcm_data.h"

namespace tarnwick {
namespace zvcm {

// Element data types: size in bytes and DLPack form. A value is valid when,
// read as unsigned, it is at most zvcmDT_BFLOAT16.
// Size of a valid type into `size` and true; else 0 and false.
bool getDataTypeSize(uint32_t type, uint32_t* size);
// The DLPack form; an invalid value gives code 0, 0 bits, 1 lane.
DLDataType toDLDataType(uint32_t type);
// The data type of a DLPack form (lanes ignored); 0 for forms without one.
uint32_t fromDLDataType(DLDataType dl);

class Tensor {
public:
    Tensor();
    virtual ~Tensor();
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;

    // Describes the tensor (replacing an earlier description and releasing
    // the storage it owned) and, with `allocate`, gives it storage of the
    // size its shape and type need. False, nothing described, for a shape
    // without a true byte size (more than six or negative dimensions, a
    // negative dimension, bytes beyond 64 bits); false when the allocation
    // fails.
    bool init(zvcmDeviceInfo devInfo, const zvcmShape& shape, uint32_t dType, bool allocate);

    // Replaces owned storage with `size` bytes (0: the computed size) on the
    // tensor's device: the new block is had first, then the old one freed, so
    // a refused allocation (false) changes nothing. On a kind other than host
    // or card memory: true with nothing allocated or changed.
    bool allocate(uint64_t size);
    // Frees owned storage on host or card memory.
    void release();

    void* dataHandle() const;
    // Releases owned storage, then keeps `data`, owning it when told.
    void setDataHandle(void* data, bool owns);

    zvcmDeviceInfo deviceInfo() const;
    zvcmShape shape() const { return shape_; }
    // The storage stays as it is. False, with nothing changed, for a shape
    // without a true byte size with the tensor's elements (as for init).
    bool setShape(const zvcmShape& shape);

    uint32_t dataType() const;
    // Storage this tensor owns is reallocated only when the elements become
    // wider (the data is not kept). False with nothing changed (type, shape,
    // storage and its data) when that allocation is refused, or when the
    // shape would have no true byte size with the new elements.
    bool setDataType(uint32_t dType);

    // Bytes the shape and type need (not the storage's size); 0 before init.
    // Every shape a tensor holds has a true 64-bit byte size.
    uint64_t size() const;
    uint64_t storageSize() const { return storageSize_; }
    bool ownsData() const { return ownsData_; }

    // The record handed to DLPack users; null before init.
    const DLTensor* dlTensor() const { return dl_.get(); }

private:
    // The computed size (always true after init).
    bool fullSize(uint64_t* bytes) const;
    // True on the kinds whose storage the tensor allocates (host and card).
    bool allocates() const;
    // `size` new bytes on the tensor's device (host or card memory) into
    // *data; false, nothing allocated, when the allocator refuses.
    bool newStorage(uint64_t size, void** data) const;
    // Frees the storage owned and owns `data` of `size` bytes instead.
    void adopt(void* data, uint64_t size);

    std::unique_ptr<DLTensor> dl_;
    zvcmShape shape_;
    uint64_t storageSize_ = 0;
    bool ownsData_ = false;
};

}  // namespace zvcm
}  // namespace tarnwick

#endif
