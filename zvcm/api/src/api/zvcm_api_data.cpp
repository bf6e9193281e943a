// The C interface: data buffers, datasets, tensors and data types.
#include <new>

#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_buffer.h"
#include "zvcm_dataset.h"
#include "zvcm_half.h"
#include "zvcm_tensor.h"

using namespace tarnwick::zvcm;

namespace {

DataBuffer* bufferOf(zvcmDataBuffer h) { return static_cast<DataBuffer*>(h->ptr_); }
Dataset* datasetOf(zvcmDataset h) { return static_cast<Dataset*>(h->ptr_); }
Tensor* tensorOf(zvcmTensor h) { return static_cast<Tensor*>(h->ptr_); }

// A cell for a new object; the object is destroyed when no cell can be had.
template <typename Cell, typename T>
Cell* newCell(T* object) {
    Cell* cell = new (std::nothrow) Cell{object};
    if (cell == nullptr) {
        delete object;
        throw std::bad_alloc();
    }
    return cell;
}

// The getters of one object share their check: the handle, its cell's
// object and the out-parameter.
#define ZVCM_GETTER_CHECK(fn, obj, out)                                                              \
    if ((obj) == nullptr || (obj)->ptr_ == nullptr || (out) == nullptr)                              \
        return invalidParameter(fn, "NULL != " #obj " && NULL != " #obj "->ptr_ && NULL != " #out);
#define ZVCM_HANDLE_CHECK(fn, obj) \
    if ((obj) == nullptr || (obj)->ptr_ == nullptr) return invalidParameter(fn, "NULL != " #obj " && NULL != " #obj "->ptr_");

}  // namespace

extern "C" {

// ------------------------------------------------------------- data buffers

uint32_t zvcmCreateDataBuffer(zvcmDeviceInfo devInfo, uint64_t handle, uint64_t size, zvcmDataBuffer* buffer) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, 0x%llx, %lu, 0x%llx", traceText(devInfo).c_str(),
                       static_cast<unsigned long long>(handle), static_cast<unsigned long>(size), traceAddr(buffer));
        if (!((handle == 0 && size == 0) || (handle != 0 && size != 0)) || buffer == nullptr)
            return invalidParameter(
                fn, "((NULL == handle && 0 == size) || (NULL != handle && 0 != size)) && NULL != buffer");
        *buffer = newCell<zvcmDataBufferCell>(new DataBuffer(handle, size, devInfo));
        return kZvcmSuccess;
    });
}

uint32_t zvcmCreateDataBufferFromContext(uint32_t dev, uint64_t handle, uint64_t size, zvcmDataBuffer* buffer) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx, %lu, 0x%llx", dev, static_cast<unsigned long long>(handle),
                       static_cast<unsigned long>(size), traceAddr(buffer));
        uint32_t index = 0;
        // Card memory lives on the current device, asked as zvcmGetDevice asks.
        if (dev == ZVCM_DEVICE_CARD && zvcmGetDevice(&index) != kZvcmSuccess) return kZvcmBadDevice;
        return zvcmCreateDataBuffer(zvcmDeviceInfo{dev, index}, handle, size, buffer);
    });
}

uint32_t zvcmDestroyDataBuffer(zvcmDataBuffer buffer) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(buffer));
        ZVCM_HANDLE_CHECK(fn, buffer)
        delete bufferOf(buffer);
        delete buffer;
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDataBufferAddr(zvcmDataBuffer buffer, uint64_t* handle) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(buffer), traceAddr(handle));
        ZVCM_GETTER_CHECK(fn, buffer, handle)
        *handle = bufferOf(buffer)->handle();
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDataBufferSize(zvcmDataBuffer buffer, uint64_t* size) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(buffer), traceAddr(size));
        ZVCM_GETTER_CHECK(fn, buffer, size)
        *size = bufferOf(buffer)->size();
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDataBufferDeviceInfo(zvcmDataBuffer buffer, zvcmDeviceInfo* devInfo) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(buffer), traceAddr(devInfo));
        ZVCM_GETTER_CHECK(fn, buffer, devInfo)
        *devInfo = bufferOf(buffer)->deviceInfo();
        return kZvcmSuccess;
    });
}

uint32_t zvcmUpdateDataBuffer(zvcmDataBuffer buffer, zvcmDeviceInfo devInfo, uint64_t handle, uint64_t size) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %s, 0x%llx, %lu", traceAddr(buffer), traceText(devInfo).c_str(),
                       static_cast<unsigned long long>(handle), static_cast<unsigned long>(size));
        ZVCM_HANDLE_CHECK(fn, buffer)
        return bufferOf(buffer)->update(handle, size, devInfo) ? kZvcmSuccess : kZvcmBadDataBuffer;
    });
}

// ----------------------------------------------------------------- datasets

uint32_t zvcmCreateDataset(uint32_t mode, zvcmDataset* dataset) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", mode, traceAddr(dataset));
        if (dataset == nullptr || (mode != zvcmDM_BUFFER && mode != zvcmDM_TENSOR))
            return invalidParameter(fn, "NULL != dataset && (mode == zvcmDM_BUFFER || mode == zvcmDM_TENSOR)");
        *dataset = newCell<zvcmDatasetCell>(new Dataset(mode));
        return kZvcmSuccess;
    });
}

uint32_t zvcmDestroyDataset(zvcmDataset dataset) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(dataset));
        ZVCM_HANDLE_CHECK(fn, dataset)
        delete datasetOf(dataset);
        delete dataset;
        return kZvcmSuccess;
    });
}

uint32_t zvcmAddDatasetBuffer(zvcmDataset dataset, zvcmDataBuffer buffer) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(buffer));
        ZVCM_GETTER_CHECK(fn, dataset, buffer)
        return datasetOf(dataset)->addBuffer(buffer) ? kZvcmSuccess : kZvcmBadDatasetMode;
    });
}

uint32_t zvcmGetDatasetBufferCount(zvcmDataset dataset, uint32_t* count) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(count));
        ZVCM_GETTER_CHECK(fn, dataset, count)
        *count = static_cast<uint32_t>(datasetOf(dataset)->bufferCount());
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDatasetBuffer(zvcmDataset dataset, int32_t index, zvcmDataBuffer* buffer) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, 0x%llx", traceAddr(dataset), index, traceAddr(buffer));
        ZVCM_GETTER_CHECK(fn, dataset, buffer)
        *buffer = datasetOf(dataset)->buffer(index);
        return kZvcmSuccess;
    });
}

uint32_t zvcmAddDatasetTensor(zvcmDataset dataset, zvcmTensor tensor) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(tensor));
        ZVCM_GETTER_CHECK(fn, dataset, tensor)
        return datasetOf(dataset)->addTensor(tensor) ? kZvcmSuccess : kZvcmBadDatasetMode;
    });
}

uint32_t zvcmGetDatasetTensorCount(zvcmDataset dataset, uint32_t* count) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(count));
        ZVCM_GETTER_CHECK(fn, dataset, count)
        *count = static_cast<uint32_t>(datasetOf(dataset)->tensorCount());
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDatasetTensor(zvcmDataset dataset, int32_t index, zvcmTensor* tensor) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, 0x%llx", traceAddr(dataset), index, traceAddr(tensor));
        ZVCM_GETTER_CHECK(fn, dataset, tensor)
        *tensor = datasetOf(dataset)->tensor(index);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDatasetMode(zvcmDataset dataset, int32_t* mode) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(mode));
        ZVCM_GETTER_CHECK(fn, dataset, mode)
        *mode = static_cast<int32_t>(datasetOf(dataset)->mode());
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDatasetUserCtx(zvcmDataset dataset, uint64_t* userCtx) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), traceAddr(userCtx));
        ZVCM_GETTER_CHECK(fn, dataset, userCtx)
        *userCtx = datasetOf(dataset)->userCtx();
        return kZvcmSuccess;
    });
}

uint32_t zvcmSetDatasetUserCtx(zvcmDataset dataset, uint64_t userCtx) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(dataset), static_cast<unsigned long long>(userCtx));
        ZVCM_HANDLE_CHECK(fn, dataset)
        datasetOf(dataset)->setUserCtx(userCtx);
        return kZvcmSuccess;
    });
}

uint32_t zvcmClearDataset(zvcmDataset dataset) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(dataset));
        ZVCM_HANDLE_CHECK(fn, dataset)
        datasetOf(dataset)->clear();
        return kZvcmSuccess;
    });
}

// ------------------------------------------------------------------ tensors

uint32_t zvcmCreateTensor(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType, zvcmTensor* tensor) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, %s, %u, 0x%llx", traceText(devInfo).c_str(), traceText(shape).c_str(), dType,
                       traceAddr(tensor));
        if (tensor == nullptr) return invalidParameter(fn, "NULL != tensor");
        if (shape == nullptr) return invalidParameter(fn, "NULL != shape");
        zvcmTensor cell = newCell<zvcmTensorCell>(new Tensor());
        if (!tensorOf(cell)->init(devInfo, *shape, dType, true)) {
            delete tensorOf(cell);
            delete cell;
            return kZvcmBadTensorConfig;
        }
        *tensor = cell;
        return kZvcmSuccess;
    });
}

uint32_t zvcmCreateTensorWithDataHandle(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType,
                                        void* handle, uint32_t owner, zvcmTensor* tensor) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%s, %s, %u, 0x%llx, %u, 0x%llx", traceText(devInfo).c_str(), traceText(shape).c_str(),
                       dType, traceAddr(handle), owner, traceAddr(tensor));
        if (tensor == nullptr) return invalidParameter(fn, "NULL != tensor");
        if (shape == nullptr) return invalidParameter(fn, "NULL != shape");
        zvcmTensor cell = newCell<zvcmTensorCell>(new Tensor());
        if (!tensorOf(cell)->init(devInfo, *shape, dType, false)) {
            delete tensorOf(cell);
            delete cell;
            return kZvcmBadTensorConfig;
        }
        tensorOf(cell)->setDataHandle(handle, owner == 1);
        *tensor = cell;
        return kZvcmSuccess;
    });
}

uint32_t zvcmDestroyTensor(zvcmTensor tensor) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(tensor));
        ZVCM_HANDLE_CHECK(fn, tensor)
        delete tensorOf(tensor);
        delete tensor;
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetTensorDataHandle(zvcmTensor tensor, void** handle) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(handle));
        ZVCM_GETTER_CHECK(fn, tensor, handle)
        *handle = tensorOf(tensor)->dataHandle();
        return kZvcmSuccess;
    });
}

uint32_t zvcmSetTensorDataHandle(zvcmTensor tensor, void* handle, uint32_t owner) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx, %u", traceAddr(tensor), traceAddr(handle), owner);
        ZVCM_GETTER_CHECK(fn, tensor, handle)
        tensorOf(tensor)->setDataHandle(handle, owner == 1);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetTensorDeviceInfo(zvcmTensor tensor, zvcmDeviceInfo* devInfo) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(devInfo));
        ZVCM_GETTER_CHECK(fn, tensor, devInfo)
        *devInfo = tensorOf(tensor)->deviceInfo();
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetTensorShape(zvcmTensor tensor, zvcmShape* shape) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(shape));
        ZVCM_GETTER_CHECK(fn, tensor, shape)
        *shape = tensorOf(tensor)->shape();
        return kZvcmSuccess;
    });
}

uint32_t zvcmSetTensorShape(zvcmTensor tensor, const zvcmShape* shape) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(shape));
        ZVCM_GETTER_CHECK(fn, tensor, shape)
        // A shape of more than six or of negative dimensions changes nothing.
        return tensorOf(tensor)->setShape(*shape) ? kZvcmSuccess : kZvcmBadTensorConfig;
    });
}

uint32_t zvcmGetTensorDataType(zvcmTensor tensor, uint32_t* dType) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(dType));
        ZVCM_GETTER_CHECK(fn, tensor, dType)
        *dType = tensorOf(tensor)->dataType();
        return kZvcmSuccess;
    });
}

uint32_t zvcmSetTensorDataType(zvcmTensor tensor, uint32_t dType) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "v0x%llx, %u", traceAddr(tensor), dType);
        ZVCM_HANDLE_CHECK(fn, tensor)
        // False when wider elements needed new storage and none was had.
        return tensorOf(tensor)->setDataType(dType) ? kZvcmSuccess : kZvcmBadTensorConfig;
    });
}

uint32_t zvcmGetTensorSize(zvcmTensor tensor, uint64_t* size) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx", traceAddr(tensor), traceAddr(size));
        ZVCM_GETTER_CHECK(fn, tensor, size)
        *size = tensorOf(tensor)->size();
        return kZvcmSuccess;
    });
}

// --------------------------------------------------------------- data types

uint32_t zvcmGetDataTypeSize(uint32_t dType, int32_t* size) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", dType, traceAddr(size));
        if (size == nullptr) return invalidParameter(fn, "NULL != size");
        uint32_t bytes = 0;
        const bool known = getDataTypeSize(dType, &bytes);
        *size = static_cast<int32_t>(bytes);
        return known ? kZvcmSuccess : kZvcmBadDataType;
    });
}

uint32_t zvcmFloat16ToFloat32(uint16_t valIn, float* valOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", static_cast<unsigned>(valIn), traceAddr(valOut));
        if (valOut == nullptr) return invalidParameter(fn, "NULL != valOut");
        *valOut = float16ToFloat32(valIn);
        return kZvcmSuccess;
    });
}

uint32_t zvcmFloat32ToFloat16(float valIn, uint16_t* valOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%f, 0x%llx", static_cast<double>(valIn), traceAddr(valOut));
        if (valOut == nullptr) return invalidParameter(fn, "NULL != valOut");
        *valOut = float32ToFloat16(valIn);
        return kZvcmSuccess;
    });
}

uint32_t zvcmFloat16ToFloat32Array(const uint16_t* valIn, uint32_t count, float* valOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx", traceAddr(valIn), count, traceAddr(valOut));
        if (valIn == nullptr || valOut == nullptr) return invalidParameter(fn, "NULL != valIn && NULL != valOut");
        return float16ToFloat32Array(valIn, count, valOut) ? kZvcmSuccess : kZvcmBadFloat16;
    });
}

uint32_t zvcmFloat32ToFloat16Array(const float* valIn, uint32_t count, uint16_t* valOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx", traceAddr(valIn), count, traceAddr(valOut));
        if (valIn == nullptr || valOut == nullptr) return invalidParameter(fn, "NULL != valIn && NULL != valOut");
        return float32ToFloat16Array(valIn, count, valOut) ? kZvcmSuccess : kZvcmBadFloat32;
    });
}

uint32_t zvcmDLDataTypeToDataType(DLDataType dlType, uint32_t* dTypeOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        if (dTypeOut == nullptr) return invalidParameter(fn, "NULL != dTypeOut");
        *dTypeOut = fromDLDataType(dlType);
        return kZvcmSuccess;
    });
}

uint32_t zvcmDataTypeToDLDataType(uint32_t dType, DLDataType* dTypeOut) {
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        if (dTypeOut == nullptr) return invalidParameter(fn, "NULL != dTypeOut");
        *dTypeOut = toDLDataType(dType);
        return kZvcmSuccess;
    });
}

}  // extern "C"
