// The C interface: data buffers, datasets, tensors and data types.
#include <memory>

#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_buffer.h"
#include "zvcm_dataset.h"
#include "zvcm_half.h"
#include "zvcm_tensor.h"

using namespace tarnwick::zvcm;

namespace {

// The object behind a handle into `var`; a handle without one (null, never
// handed out or destroyed) or a null out-parameter is refused.
#define ZVCM_GETTER_CHECK(fn, Type, var, obj, out) \
    Type* var = objectOf<Type>(obj);               \
    if (var == nullptr || (out) == nullptr) return invalidParameter(fn, ZVCM_GETTER_CONDITION(obj, out));
// This is the getter check for calls without an out-parameter: only the handle is checked, and the
// refusal names only the handle.
#define ZVCM_HANDLE_CHECK(fn, Type, var, obj) \
    Type* var = objectOf<Type>(obj);          \
    if (var == nullptr) return invalidParameter(fn, ZVCM_CELL_CONDITION(obj));

// Checks the out-parameter and the shape, then a new tensor described as
// given into *out: with storage of its own when `allocate`, else over
// `handle` (owned when owner is 1). 101041 for a type that is not one of
// zvcmDataType (as zvcmGetDataTypeSize answers); 101018, nothing left, when
// the description or the storage fails, and for storage asked on a kind the
// tensor cannot allocate (neither host nor card memory).
uint32_t newTensor(const char* fn, zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType, bool allocate,
                   void* handle, uint32_t owner, zvcmTensor* out)
{
    // The checks run in this order: out-parameter, then shape, then type, then device kind, and
    // all of them before anything is made. With both the out-parameter and the shape null, the
    // refusal names the tensor.
    if (out == nullptr) return invalidParameter(fn, "NULL != tensor");
    if (shape == nullptr) return invalidParameter(fn, "NULL != shape");
    uint32_t elementSize = 0;
    // elementSize only proves that dType is a type; its value is not used here.
    if (!getDataTypeSize(dType, &elementSize)) return kZvcmBadDataType;
    if (allocate && devInfo.dev != ZVCM_DEVICE_HOST && devInfo.dev != ZVCM_DEVICE_CARD) return kZvcmBadTensorConfig;
    // The unique_ptr deletes the tensor on the early return below, so a failed init leaves no
    // object behind.
    std::unique_ptr<Tensor> tensor(new Tensor());
    if (!tensor->init(devInfo, *shape, dType, allocate)) return kZvcmBadTensorConfig;
    // Only an owner of exactly 1 hands the handle to the tensor. A value of 0, 2 or anything else
    // leaves the storage with the caller.
    if (!allocate) tensor->setDataHandle(handle, owner == 1);
    *out = newCell<zvcmTensorCell>(tensor.release());
    return kZvcmSuccess;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------- data buffers

uint32_t zvcmCreateDataBuffer(zvcmDeviceInfo devInfo, uint64_t handle, uint64_t size, zvcmDataBuffer* buffer)
{
    // __func__ is taken outside the lambda because inside it the name would be the lambda's call
    // operator.
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, 0x%llx, %lu, 0x%llx", traceText(devInfo).c_str(),
                       static_cast<unsigned long long>(handle), static_cast<unsigned long>(size), traceAddr(buffer));
        // A buffer is either empty (handle 0 and size 0) or real (both nonzero). Handle 0 with
        // size 16 is refused, and so is a nonzero handle with size 0.
        if (!((handle == 0 && size == 0) || (handle != 0 && size != 0)) || buffer == nullptr)
            return invalidParameter(
                fn, "((NULL == handle && 0 == size) || (NULL != handle && 0 != size)) && NULL != buffer");
        *buffer = newCell<zvcmDataBufferCell>(new DataBuffer(handle, size, devInfo));
        return kZvcmSuccess;
    });
}

uint32_t zvcmCreateDataBufferFromContext(uint32_t dev, uint64_t handle, uint64_t size, zvcmDataBuffer* buffer)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx, %lu, 0x%llx", dev, static_cast<unsigned long long>(handle),
                       static_cast<unsigned long>(size), traceAddr(buffer));
        // Host memory keeps index 0. Only card memory asks for the current device, and a failure
        // there answers kZvcmBadDevice before any buffer is made.
        uint32_t index = 0;
        // Card memory lives on the current device, asked as zvcmGetDevice asks.
        if (dev == ZVCM_DEVICE_CARD && zvcmGetDevice(&index) != kZvcmSuccess) return kZvcmBadDevice;
        // The call goes through the public function, so its handle and size rule and its
        // out-parameter check apply here too.
        return zvcmCreateDataBuffer(zvcmDeviceInfo{dev, index}, handle, size, buffer);
    });
}

uint32_t zvcmDestroyDataBuffer(zvcmDataBuffer buffer)
{
    return apiDestroy<DataBuffer>(__func__, buffer, ZVCM_CELL_CONDITION(buffer));
}

// The getters go through apiGet with the object type, the handle, the out-parameter, the condition
// text of the getter check and a reader of the value to hand out.
uint32_t zvcmGetDataBufferAddr(zvcmDataBuffer buffer, uint64_t* handle)
{
    return apiGet<DataBuffer>(__func__, buffer, handle, ZVCM_GETTER_CONDITION(buffer, handle),
                              [](const DataBuffer& o) { return o.handle(); });
}

uint32_t zvcmGetDataBufferSize(zvcmDataBuffer buffer, uint64_t* size)
{
    return apiGet<DataBuffer>(__func__, buffer, size, ZVCM_GETTER_CONDITION(buffer, size),
                              [](const DataBuffer& o) { return o.size(); });
}

uint32_t zvcmGetDataBufferDeviceInfo(zvcmDataBuffer buffer, zvcmDeviceInfo* devInfo)
{
    return apiGet<DataBuffer>(__func__, buffer, devInfo, ZVCM_GETTER_CONDITION(buffer, devInfo),
                              [](const DataBuffer& o) { return o.deviceInfo(); });
}

uint32_t zvcmUpdateDataBuffer(zvcmDataBuffer buffer, zvcmDeviceInfo devInfo, uint64_t handle, uint64_t size)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %s, 0x%llx, %lu", traceAddr(buffer), traceText(devInfo).c_str(),
                       static_cast<unsigned long long>(handle), static_cast<unsigned long>(size));
        // A handle with no object is refused. Whether the new address, size and device are
        // accepted is up to DataBuffer::update, and a refusal answers kZvcmBadDataBuffer.
        ZVCM_HANDLE_CHECK(fn, DataBuffer, object, buffer)
        return object->update(handle, size, devInfo) ? kZvcmSuccess : kZvcmBadDataBuffer;
    });
}

// ----------------------------------------------------------------- datasets

uint32_t zvcmCreateDataset(uint32_t mode, zvcmDataset* dataset)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", mode, traceAddr(dataset));
        // Only the buffer and tensor modes are accepted. Any other value is refused with the same
        // message as a null out-parameter.
        if (dataset == nullptr || (mode != zvcmDM_BUFFER && mode != zvcmDM_TENSOR))
            return invalidParameter(fn, "NULL != dataset && (mode == zvcmDM_BUFFER || mode == zvcmDM_TENSOR)");
        *dataset = newCell<zvcmDatasetCell>(new Dataset(mode));
        return kZvcmSuccess;
    });
}

uint32_t zvcmDestroyDataset(zvcmDataset dataset)
{
    return apiDestroy<Dataset>(__func__, dataset, ZVCM_CELL_CONDITION(dataset));
}

uint32_t zvcmAddDatasetBuffer(zvcmDataset dataset, zvcmDataBuffer buffer)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(buffer));
        // The buffer handle takes the out-parameter's place in the getter check, so a null buffer
        // is refused like a null out-parameter. A buffer the dataset does not take is reported as
        // a mode error.
        ZVCM_GETTER_CHECK(fn, Dataset, object, dataset, buffer)
        return object->addBuffer(buffer) ? kZvcmSuccess : kZvcmBadDatasetMode;
    });
}

uint32_t zvcmGetDatasetBufferCount(zvcmDataset dataset, uint32_t* count)
{
    return apiGet<Dataset>(__func__, dataset, count, ZVCM_GETTER_CONDITION(dataset, count),
                           [](const Dataset& o) { return static_cast<uint32_t>(o.bufferCount()); });
}

uint32_t zvcmGetDatasetBuffer(zvcmDataset dataset, int32_t index, zvcmDataBuffer* buffer)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, 0x%llx", traceAddr(dataset), index, traceAddr(buffer));
        // The index is passed unchecked to Dataset::buffer. The answer is whatever it returns, and
        // the call succeeds whenever the dataset and the out-parameter pass.
        ZVCM_GETTER_CHECK(fn, Dataset, object, dataset, buffer)
        *buffer = object->buffer(index);
        return kZvcmSuccess;
    });
}

uint32_t zvcmAddDatasetTensor(zvcmDataset dataset, zvcmTensor tensor)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(tensor));
        // As with buffers, a null tensor handle fails the check, and a refusal by the dataset is
        // reported as a mode error.
        ZVCM_GETTER_CHECK(fn, Dataset, object, dataset, tensor)
        return object->addTensor(tensor) ? kZvcmSuccess : kZvcmBadDatasetMode;
    });
}

uint32_t zvcmGetDatasetTensorCount(zvcmDataset dataset, uint32_t* count)
{
    return apiGet<Dataset>(__func__, dataset, count, ZVCM_GETTER_CONDITION(dataset, count),
                           [](const Dataset& o) { return static_cast<uint32_t>(o.tensorCount()); });
}

uint32_t zvcmGetDatasetTensor(zvcmDataset dataset, int32_t index, zvcmTensor* tensor)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, 0x%llx", traceAddr(dataset), index, traceAddr(tensor));
        ZVCM_GETTER_CHECK(fn, Dataset, object, dataset, tensor)
        *tensor = object->tensor(index);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDatasetMode(zvcmDataset dataset, int32_t* mode)
{
    // The mode is answered as signed, matching the int32_t out-parameter.
    return apiGet<Dataset>(__func__, dataset, mode, ZVCM_GETTER_CONDITION(dataset, mode),
                           [](const Dataset& o) { return static_cast<int32_t>(o.mode()); });
}

uint32_t zvcmGetDatasetUserCtx(zvcmDataset dataset, uint64_t* userCtx)
{
    return apiGet<Dataset>(__func__, dataset, userCtx, ZVCM_GETTER_CONDITION(dataset, userCtx),
                           [](const Dataset& o) { return o.userCtx(); });
}

uint32_t zvcmSetDatasetUserCtx(zvcmDataset dataset, uint64_t userCtx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), static_cast<unsigned long long>(userCtx));
        // The context is a plain value, not a pointer, so only the handle is checked and any
        // 64-bit value is stored, 0 included.
        ZVCM_HANDLE_CHECK(fn, Dataset, object, dataset)
        object->setUserCtx(userCtx);
        return kZvcmSuccess;
    });
}

uint32_t zvcmClearDataset(zvcmDataset dataset)
{
    // apiOnObject runs the lambda only on the dataset behind the handle, and the call answers
    // success whenever there is one.
    return apiOnObject<Dataset>(__func__, dataset, ZVCM_CELL_CONDITION(dataset), [](Dataset* d) {
        d->clear();
        return uint32_t{kZvcmSuccess};
    });
}

// ------------------------------------------------------------------ tensors

uint32_t zvcmCreateTensor(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType, zvcmTensor* tensor)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, %s, %u, 0x%llx", traceText(devInfo).c_str(), traceText(shape).c_str(), dType,
                       traceAddr(tensor));
        // With allocate set, the tensor gets storage of its own, so only host or card devices pass
        // newTensor.
        return newTensor(fn, devInfo, shape, dType, true, nullptr, 0, tensor);
    });
}

uint32_t zvcmCreateTensorWithDataHandle(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType, void* handle,
                                        uint32_t owner, zvcmTensor* tensor)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, %s, %u, 0x%llx, %u, 0x%llx", traceText(devInfo).c_str(), traceText(shape).c_str(),
                       dType, traceAddr(handle), owner, traceAddr(tensor));
        // With allocate unset, no storage is made and the caller's handle is attached. newTensor
        // does not check the handle itself.
        return newTensor(fn, devInfo, shape, dType, false, handle, owner, tensor);
    });
}

uint32_t zvcmDestroyTensor(zvcmTensor tensor)
{
    return apiDestroy<Tensor>(__func__, tensor, ZVCM_CELL_CONDITION(tensor));
}

uint32_t zvcmGetTensorDataHandle(zvcmTensor tensor, void** handle)
{
    return apiGet<Tensor>(__func__, tensor, handle, ZVCM_GETTER_CONDITION(tensor, handle),
                          [](const Tensor& o) { return o.dataHandle(); });
}

uint32_t zvcmSetTensorDataHandle(zvcmTensor tensor, void* handle, uint32_t owner)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx, %u", traceAddr(tensor), traceAddr(handle), owner);
        // The data handle takes the out-parameter's place in the getter check, so a null handle is
        // refused here.
        ZVCM_GETTER_CHECK(fn, Tensor, object, tensor, handle)
        object->setDataHandle(handle, owner == 1);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetTensorDeviceInfo(zvcmTensor tensor, zvcmDeviceInfo* devInfo)
{
    return apiGet<Tensor>(__func__, tensor, devInfo, ZVCM_GETTER_CONDITION(tensor, devInfo),
                          [](const Tensor& o) { return o.deviceInfo(); });
}

uint32_t zvcmGetTensorShape(zvcmTensor tensor, zvcmShape* shape)
{
    return apiGet<Tensor>(__func__, tensor, shape, ZVCM_GETTER_CONDITION(tensor, shape),
                          [](const Tensor& o) { return o.shape(); });
}

uint32_t zvcmSetTensorShape(zvcmTensor tensor, const zvcmShape* shape)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(shape));
        // A null shape is refused by the check before setShape is reached.
        ZVCM_GETTER_CHECK(fn, Tensor, object, tensor, shape)
        // A shape the tensor cannot describe changes nothing.
        return object->setShape(*shape) ? kZvcmSuccess : kZvcmBadTensorConfig;
    });
}

uint32_t zvcmGetTensorDataType(zvcmTensor tensor, uint32_t* dType)
{
    return apiGet<Tensor>(__func__, tensor, dType, ZVCM_GETTER_CONDITION(tensor, dType),
                          [](const Tensor& o) { return o.dataType(); });
}

uint32_t zvcmSetTensorDataType(zvcmTensor tensor, uint32_t dType)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "v0x%llx, %u", traceAddr(tensor), dType);
        ZVCM_HANDLE_CHECK(fn, Tensor, object, tensor)
        uint32_t elementSize = 0;
        // The type is checked before the tensor is asked, so an unknown type answers
        // kZvcmBadDataType without reaching setDataType.
        if (!getDataTypeSize(dType, &elementSize)) return kZvcmBadDataType;
        // False when the shape has no byte size with these elements, or when
        // wider elements needed new storage and none was had.
        return object->setDataType(dType) ? kZvcmSuccess : kZvcmBadTensorConfig;
    });
}

uint32_t zvcmGetTensorSize(zvcmTensor tensor, uint64_t* size)
{
    return apiGet<Tensor>(__func__, tensor, size, ZVCM_GETTER_CONDITION(tensor, size),
                          [](const Tensor& o) { return o.size(); });
}

// --------------------------------------------------------------- data types

uint32_t zvcmGetDataTypeSize(uint32_t dType, int32_t* size)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", dType, traceAddr(size));
        if (size == nullptr) return invalidParameter(fn, "NULL != size");
        // bytes starts at 0, so for an unknown type *size gets 0 unless getDataTypeSize wrote
        // something else.
        uint32_t bytes = 0;
        const bool known = getDataTypeSize(dType, &bytes);
        *size = static_cast<int32_t>(bytes);
        return known ? kZvcmSuccess : kZvcmBadDataType;
    });
}

uint32_t zvcmFloat16ToFloat32(uint16_t valIn, float* valOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", static_cast<unsigned>(valIn), traceAddr(valOut));
        if (valOut == nullptr) return invalidParameter(fn, "NULL != valOut");
        *valOut = float16ToFloat32(valIn);
        return kZvcmSuccess;
    });
}

uint32_t zvcmFloat32ToFloat16(float valIn, uint16_t* valOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%f, 0x%llx", static_cast<double>(valIn), traceAddr(valOut));
        if (valOut == nullptr) return invalidParameter(fn, "NULL != valOut");
        *valOut = float32ToFloat16(valIn);
        return kZvcmSuccess;
    });
}

uint32_t zvcmFloat16ToFloat32Array(const uint16_t* valIn, uint32_t count, float* valOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx", traceAddr(valIn), count, traceAddr(valOut));
        if (valIn == nullptr || valOut == nullptr) return invalidParameter(fn, "NULL != valIn && NULL != valOut");
        // A conversion the helper refuses is reported as kZvcmBadFloat16, and as kZvcmBadFloat32
        // in the other direction below.
        return float16ToFloat32Array(valIn, count, valOut) ? kZvcmSuccess : kZvcmBadFloat16;
    });
}

uint32_t zvcmFloat32ToFloat16Array(const float* valIn, uint32_t count, uint16_t* valOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx", traceAddr(valIn), count, traceAddr(valOut));
        if (valIn == nullptr || valOut == nullptr) return invalidParameter(fn, "NULL != valIn && NULL != valOut");
        return float32ToFloat16Array(valIn, count, valOut) ? kZvcmSuccess : kZvcmBadFloat32;
    });
}

uint32_t zvcmDLDataTypeToDataType(DLDataType dlType, uint32_t* dTypeOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        // Unlike the calls above, this call and the next do not trace.
        if (dTypeOut == nullptr) return invalidParameter(fn, "NULL != dTypeOut");
        *dTypeOut = fromDLDataType(dlType);
        // 0 is also the answer for a form without a type: such a form (no
        // type has its code and width) is refused, the answer kept.
        const DLDataType back = toDLDataType(*dTypeOut);
        // Only code and bits are compared, not lanes. A form with 4 lanes is accepted when its
        // code and bits round-trip.
        return back.code == dlType.code && back.bits == dlType.bits ? kZvcmSuccess : kZvcmBadDataType;
    });
}

uint32_t zvcmDataTypeToDLDataType(uint32_t dType, DLDataType* dTypeOut)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        if (dTypeOut == nullptr) return invalidParameter(fn, "NULL != dTypeOut");
        // A value that is not a type gets the empty form (0 bits) and 101041,
        // as zvcmGetDataTypeSize answers it.
        *dTypeOut = toDLDataType(dType);
        uint32_t elementSize = 0;
        // The output form is written before the type is checked, so it is filled even when the
        // answer is kZvcmBadDataType.
        return getDataTypeSize(dType, &elementSize) ? kZvcmSuccess : kZvcmBadDataType;
    });
}

}  // extern "C"
