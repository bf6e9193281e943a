/* The zvcm C interface of libzvcm. Every function returns an unsigned 32-bit
 * result code (0 for success; zvcmGetErrDesc gives its text) unless its
 * comment says otherwise; no exception or signal leaves it. A refused
 * argument answers 101011 after an "Invalid parameter: " message. Functions
 * that act on "the current device" use the device of the calling thread's
 * context, else the lowest-numbered device the process has set.
 *
 * A handle of a buffer, dataset, tensor, event, mutex, condition variable or
 * operator set is used only while the object it was created for lives: a
 * handle already destroyed (a second destroy included), or one the library
 * never handed out, is refused like a handle whose cell holds no object
 * (101011; contexts answer 101012), and nothing behind it is read. */
#ifndef ZVCM_H
#define ZVCM_H

#include <dlpack/dlpack.h>
#include <stdint.h>

#include "zvcm_data.h"
#include "zvcm_op.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVCM_EXPORT __attribute__((visibility("default")))

/* Handles: an 8-byte cell whose only field holds the object's address. */
typedef struct zvcmContextCell {
    void* ptr_;
} * zvcmContext;
typedef struct zvcmEventCell {
    void* ptr_;
} * zvcmEvent;
typedef struct zvcmMutexCell {
    void* ptr_;
} * zvcmMutex;
typedef struct zvcmCondVariableCell {
    void* ptr_;
} * zvcmCondVariable;

/* Copy kinds of zvcmMemcpy. */
enum {
    zvcmMK_DEVICE_TO_HOST = 0,
    zvcmMK_HOST_TO_DEVICE = 1,
    zvcmMK_DEVICE_TO_DEVICE = 2,
};

/* ---- library */

/* *ver = the version text; each non-null number pointer receives its part. */
ZVCM_EXPORT uint32_t zvcmGetVersion(const char** ver, uint32_t* major, uint32_t* minor, uint32_t* patch,
                                    uint32_t* build);
/* The text of a result code, cut to bufSize - 1 characters: 0, or 101002
 * (empty text) for a code without one. */
ZVCM_EXPORT uint32_t zvcmGetErrDesc(uint32_t code, char* errDesc, uint32_t bufSize);
/* Starts the logger and the library (counted); cfgPath may be null. 0, the
 * logger's code, or 101001 (also for a name that is no regular file, such
 * as a FIFO, and for a file of more than 1 MiB: neither is waited on or
 * read). */
ZVCM_EXPORT uint32_t zvcmInitialize(const char* cfgPath);
/* Undoes one zvcmInitialize; the last tears devices and contexts down. 0. */
ZVCM_EXPORT uint32_t zvcmUninitialize(void);

/* ---- devices and contexts */

/* Sets the device for the calling thread (counted) and loads its customized
 * operators: 0, 101013 for a device that is not valid, else the operator
 * loading's code (200011 when no op file loads, although the device is set). */
ZVCM_EXPORT uint32_t zvcmSetDevice(uint32_t devIdx);
/* Undoes one zvcmSetDevice; the last destroys the device's contexts. 0, 101013. */
ZVCM_EXPORT uint32_t zvcmResetDevice(uint32_t devIdx);
/* *devIdx = the current device, 0xFFFFFFFF when there is none (written in
 * every case). 0 when that device is one discovered, else 101013. Sets
 * nothing. */
ZVCM_EXPORT uint32_t zvcmGetDevice(uint32_t* devIdx);
/* The device's host device index, render node index and video node index
 * (-1 each for a node that does not open when ZVCM_DEVICE_CHECK is on). The
 * device need not be set. 0; 101013 for 0xFFFFFFFF; 999991 when the runtime
 * lacks the entry; or the runtime's code. The outputs are written only on 0. */
ZVCM_EXPORT uint32_t zvcmGetDeviceIdInfo(uint32_t devIdx, uint32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx);
/* A new context of a set device, bound to the calling thread. *ctx is
 * written also on failure (null, 101013). */
ZVCM_EXPORT uint32_t zvcmCreateContext(uint32_t devIdx, zvcmContext* ctx);
/* 0, or 101012 for a context that is not known (a destroyed one included). */
ZVCM_EXPORT uint32_t zvcmDestroyContext(zvcmContext ctx);
ZVCM_EXPORT uint32_t zvcmSetCurrentContext(zvcmContext ctx);
/* 101012, *ctx untouched, when the thread has no context. */
ZVCM_EXPORT uint32_t zvcmGetCurrentContext(zvcmContext* ctx);

/* ---- data buffers: a block the caller holds (a card address or a host
 * pointer), its size and its device; the buffer never allocates or frees it */

/* Handle and size are both 0 or both not 0. */
ZVCM_EXPORT uint32_t zvcmCreateDataBuffer(zvcmDeviceInfo devInfo, uint64_t handle, uint64_t size,
                                          zvcmDataBuffer* buffer);
/* Kind 14 (card memory) is placed on the current device (101013 without
 * one); any other kind on index 0. */
ZVCM_EXPORT uint32_t zvcmCreateDataBufferFromContext(uint32_t dev, uint64_t handle, uint64_t size,
                                                     zvcmDataBuffer* buffer);
ZVCM_EXPORT uint32_t zvcmDestroyDataBuffer(zvcmDataBuffer buffer);
ZVCM_EXPORT uint32_t zvcmGetDataBufferAddr(zvcmDataBuffer buffer, uint64_t* handle);
ZVCM_EXPORT uint32_t zvcmGetDataBufferSize(zvcmDataBuffer buffer, uint64_t* size);
ZVCM_EXPORT uint32_t zvcmGetDataBufferDeviceInfo(zvcmDataBuffer buffer, zvcmDeviceInfo* devInfo);
ZVCM_EXPORT uint32_t zvcmUpdateDataBuffer(zvcmDataBuffer buffer, zvcmDeviceInfo devInfo, uint64_t handle,
                                          uint64_t size);

/* ---- datasets: data buffers or tensors (by the mode) in order, and one
 * value of the caller; a dataset owns none of its members */

/* mode: zvcmDM_BUFFER or zvcmDM_TENSOR. */
ZVCM_EXPORT uint32_t zvcmCreateDataset(uint32_t mode, zvcmDataset* dataset);
/* The members are not touched. */
ZVCM_EXPORT uint32_t zvcmDestroyDataset(zvcmDataset dataset);
/* 101016 for a dataset of tensors. */
ZVCM_EXPORT uint32_t zvcmAddDatasetBuffer(zvcmDataset dataset, zvcmDataBuffer buffer);
ZVCM_EXPORT uint32_t zvcmGetDatasetBufferCount(zvcmDataset dataset, uint32_t* count);
/* A null handle for an index out of range. */
ZVCM_EXPORT uint32_t zvcmGetDatasetBuffer(zvcmDataset dataset, int32_t index, zvcmDataBuffer* buffer);
/* 101016 for a dataset of buffers. */
ZVCM_EXPORT uint32_t zvcmAddDatasetTensor(zvcmDataset dataset, zvcmTensor tensor);
ZVCM_EXPORT uint32_t zvcmGetDatasetTensorCount(zvcmDataset dataset, uint32_t* count);
ZVCM_EXPORT uint32_t zvcmGetDatasetTensor(zvcmDataset dataset, int32_t index, zvcmTensor* tensor);
ZVCM_EXPORT uint32_t zvcmGetDatasetMode(zvcmDataset dataset, int32_t* mode);
ZVCM_EXPORT uint32_t zvcmGetDatasetUserCtx(zvcmDataset dataset, uint64_t* userCtx);
ZVCM_EXPORT uint32_t zvcmSetDatasetUserCtx(zvcmDataset dataset, uint64_t userCtx);
/* Empties the member list and the caller's value. */
ZVCM_EXPORT uint32_t zvcmClearDataset(zvcmDataset dataset);
/* Frees what a dataset holds and the dataset: each tensor, or for buffers
 * each buffer's memory (card memory of kind 14 on the current device, any
 * other as host memory of zvcmMallocHost) and the buffer. The first failing
 * step's code, after a message; what was destroyed stays destroyed and the
 * dataset survives. */
ZVCM_EXPORT uint32_t zvcmDestroyDatasetAll(zvcmDataset dataset);

/* ---- tensors (DLPack's DLTensor): storage on host (kind 1) and card memory
 * (kind 14) is allocated and freed by the tensor */

/* With storage of the size shape and type need, on host (kind 1) or card
 * memory (kind 14); 101018 when that fails or for another kind, and for a
 * shape without a true byte size (more than six or negative dimensions, a
 * negative dimension, bytes beyond 64 bits); 101041 for a type that is not
 * one of zvcmDataType. */
ZVCM_EXPORT uint32_t zvcmCreateTensor(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType,
                                      zvcmTensor* tensor);
/* Over the caller's storage, owned by the tensor when owner is 1; any device
 * kind. 101018 and 101041 as for zvcmCreateTensor. */
ZVCM_EXPORT uint32_t zvcmCreateTensorWithDataHandle(zvcmDeviceInfo devInfo, const zvcmShape* shape, uint32_t dType,
                                                    void* handle, uint32_t owner, zvcmTensor* tensor);
ZVCM_EXPORT uint32_t zvcmDestroyTensor(zvcmTensor tensor);
ZVCM_EXPORT uint32_t zvcmGetTensorDataHandle(zvcmTensor tensor, void** handle);
/* Frees owned storage, then keeps handle (owned when owner is 1). */
ZVCM_EXPORT uint32_t zvcmSetTensorDataHandle(zvcmTensor tensor, void* handle, uint32_t owner);
ZVCM_EXPORT uint32_t zvcmGetTensorDeviceInfo(zvcmTensor tensor, zvcmDeviceInfo* devInfo);
ZVCM_EXPORT uint32_t zvcmGetTensorShape(zvcmTensor tensor, zvcmShape* shape);
/* The storage stays; 101018, nothing changed, for a shape without a true
 * byte size (see zvcmCreateTensor). */
ZVCM_EXPORT uint32_t zvcmSetTensorShape(zvcmTensor tensor, const zvcmShape* shape);
ZVCM_EXPORT uint32_t zvcmGetTensorDataType(zvcmTensor tensor, uint32_t* dType);
/* Owned storage is reallocated when the elements become wider (101018 when
 * that fails). 101041 for a type that is not one of zvcmDataType; 101018,
 * nothing changed, when the shape would have no true byte size. */
ZVCM_EXPORT uint32_t zvcmSetTensorDataType(zvcmTensor tensor, uint32_t dType);
/* The bytes shape and type need. */
ZVCM_EXPORT uint32_t zvcmGetTensorSize(zvcmTensor tensor, uint64_t* size);

/* ---- data types */

/* 101041 (size 0) for a type that is not one of zvcmDataType. */
ZVCM_EXPORT uint32_t zvcmGetDataTypeSize(uint32_t dType, int32_t* size);
/* The card's half precision: binary16 without infinities or NaNs. */
ZVCM_EXPORT uint32_t zvcmFloat16ToFloat32(uint16_t valIn, float* valOut);
ZVCM_EXPORT uint32_t zvcmFloat32ToFloat16(float valIn, uint16_t* valOut);
ZVCM_EXPORT uint32_t zvcmFloat16ToFloat32Array(const uint16_t* valIn, uint32_t count, float* valOut);
ZVCM_EXPORT uint32_t zvcmFloat32ToFloat16Array(const float* valIn, uint32_t count, uint16_t* valOut);
/* Lanes are ignored. A form without a type (and a value that is not a type)
 * gives the empty answer (0, and code 0, 0 bits, 1 lane) and 101041. */
ZVCM_EXPORT uint32_t zvcmDLDataTypeToDataType(DLDataType dlType, uint32_t* dTypeOut);
ZVCM_EXPORT uint32_t zvcmDataTypeToDLDataType(uint32_t dType, DLDataType* dTypeOut);

/* ---- memory on the current device; card addresses are 64-bit values.
 * 101013 without a current device unless said otherwise; failures of the
 * runtime come back unchanged. The runtime takes 32-bit card addresses and
 * sizes: a wider one is refused with 500002 before it is asked. */

/* Shared card memory. */
ZVCM_EXPORT uint32_t zvcmMalloc(uint64_t size, uint64_t* handle);
ZVCM_EXPORT uint32_t zvcmFree(uint64_t handle);
/* Model input/output memory. */
ZVCM_EXPORT uint32_t zvcmMallocModelInOut(uint64_t size, uint64_t* handle);
ZVCM_EXPORT uint32_t zvcmFreeModelInOut(uint64_t handle);
/* Stream memory. */
ZVCM_EXPORT uint32_t zvcmMallocStream(uint64_t size, uint64_t* handle);
ZVCM_EXPORT uint32_t zvcmFreeStream(uint64_t handle);
/* kind: zvcmMK_*; any other kind copies device to host. */
ZVCM_EXPORT uint32_t zvcmMemcpy(uint64_t handleSrc, uint64_t handleDst, uint64_t size, uint32_t kind);
/* Completion through evt (zvcmWaitEvent then waits through the runtime);
 * 999991 when the runtime has no asynchronous copy. */
ZVCM_EXPORT uint32_t zvcmMemcpyAsync(uint64_t handleSrc, uint64_t handleDst, uint64_t size, uint32_t kind,
                                     zvcmEvent evt);
/* Between two devices; 101013 when either is 0xFFFFFFFF; 500002 for a size
 * beyond 32 bits or an address beyond 40. */
ZVCM_EXPORT uint32_t zvcmMemcpyDevices(uint64_t handleSrc, uint32_t srcDevIdx, uint64_t handleDst, uint32_t dstDevIdx,
                                       uint64_t size);
/* Not provided: 999991. */
ZVCM_EXPORT uint32_t zvcmMemcpyDevicesAsync(uint64_t handleSrc, uint32_t srcDevIdx, uint64_t handleDst,
                                            uint32_t dstDevIdx, uint64_t size, zvcmEvent evt);
/* Fills with value & 0xFF; without a current device the runtime answers. */
ZVCM_EXPORT uint32_t zvcmMemset(uint64_t handle, int32_t value, uint64_t size);
/* Not provided: 999991. */
ZVCM_EXPORT uint32_t zvcmMemsetAsync(uint64_t handle, int32_t value, uint64_t size, zvcmEvent evt);
/* Host memory, from the runtime or the heap as the settings say; freed the
 * way it came. 101022 when the heap has none (or for more than the machine's
 * memory); 101024 for a pointer that zvcmMallocHost did not hand out, or
 * freed already. */
ZVCM_EXPORT uint32_t zvcmMallocHost(uint64_t size, void** handle);
ZVCM_EXPORT uint32_t zvcmFreeHost(void* handle);
/* The runtime's record of a zone of the current device, freed by
 * zvcmFreeZoneInfo. */
ZVCM_EXPORT uint32_t zvcmGetZoneInfo(uint32_t zone, void* zInfo);
ZVCM_EXPORT uint32_t zvcmFreeZoneInfo(void* zInfo);

/* ---- stream runs on the current device; records in the runtime's formats */
ZVCM_EXPORT uint32_t zvcmRunStream(void* run);
ZVCM_EXPORT uint32_t zvcmRunStreamSync(uint32_t streamAddr, uint32_t timeout, void* out);
ZVCM_EXPORT uint32_t zvcmRunStreamWithOpInfo(void* run, uint64_t opInfo, uint32_t count);
ZVCM_EXPORT uint32_t zvcmRunStreamWithOpInfoSync(uint64_t opInfo, uint32_t count, uint32_t timeout, void* out);

/* ---- events, mutexes, condition variables; waits answer 101033 at their
 * limit (milliseconds) */

/* autoReset not 0: one wait consumes one set. */
ZVCM_EXPORT uint32_t zvcmCreateEvent(uint32_t autoReset, zvcmEvent* evt);
ZVCM_EXPORT uint32_t zvcmWaitEvent(zvcmEvent evt, uint32_t timeoutMs);
ZVCM_EXPORT uint32_t zvcmSetEvent(zvcmEvent evt);
ZVCM_EXPORT uint32_t zvcmResetEvent(zvcmEvent evt);
ZVCM_EXPORT uint32_t zvcmDestroyEvent(zvcmEvent evt);
/* Recursive. */
ZVCM_EXPORT uint32_t zvcmCreateMutex(zvcmMutex* mtx);
ZVCM_EXPORT uint32_t zvcmLockMutex(zvcmMutex mtx);
/* *locked = 1 when taken, else 0. */
ZVCM_EXPORT uint32_t zvcmTryLockMutex(zvcmMutex mtx, int32_t* locked);
/* 101034 when the caller does not hold the mutex. */
ZVCM_EXPORT uint32_t zvcmUnlockMutex(zvcmMutex mtx);
ZVCM_EXPORT uint32_t zvcmDestroyMutex(zvcmMutex mtx);
ZVCM_EXPORT uint32_t zvcmCreateCondVariable(zvcmCondVariable* cdv);
/* mtx, held by the caller, is released while the wait blocks. */
ZVCM_EXPORT uint32_t zvcmWaitCondVariable(zvcmCondVariable cdv, zvcmMutex mtx, uint32_t timeoutMs);
ZVCM_EXPORT uint32_t zvcmNotifyCondVariable(zvcmCondVariable cdv);
ZVCM_EXPORT uint32_t zvcmNotifyAllCondVariable(zvcmCondVariable cdv);
ZVCM_EXPORT uint32_t zvcmDestroyCondVariable(zvcmCondVariable cdv);

/* ---- errors, diagnostics, process facts */

/* Raw firmware status words (1..99999) become firmware codes (800000 + low
 * byte, else 803000 + second byte); other codes are kept. */
ZVCM_EXPORT uint32_t zvcmNormalizeErrorCode(uint32_t code, uint32_t* errNorm);
/* A diagnostic entry (1: a heap round trip, 2: the management library's
 * start, device count and stop); always 0. */
ZVCM_EXPORT uint32_t zvcmInternalCall(const int32_t* code);
/* The process id. */
ZVCM_EXPORT int zvcmGetProcessId(void);
/* The calling thread's kernel id. */
ZVCM_EXPORT int64_t zvcmGetThreadId(void);
/* The monotonic clock in microseconds. */
ZVCM_EXPORT int64_t zvcmGetCurrentTickCountMIs(void);

/* ---- customized VDSP operators */

/* Loads the op file at path for the current device (not entered in the
 * registry): 0, 101013 without a valid current device, 200003, 200011 (also
 * for a name that is no regular file, such as a FIFO, and for a file of
 * more than 1 GiB: neither is waited on or read). */
ZVCM_EXPORT uint32_t zvcmLoadCustomizedOps(const char* path, zvcmOpInfo* opInfo);
/* Drops one reference to the operator set; the last destroys it. 0 for
 * null; 101011 for a set already destroyed. */
ZVCM_EXPORT uint32_t zvcmOpInfoDelete(zvcmOpInfo opInfo);
/* Empties the set once: 0, then 101001. */
ZVCM_EXPORT uint32_t zvcmOpInfoDestroyOp(zvcmOpInfo opInfo);
/* The device the set was loaded for; -1 for a null set. */
ZVCM_EXPORT int zvcmOpInfoGetOpDevice(zvcmOpInfo opInfo);
/* The number of operators seen from the current device; -1 for a null set. */
ZVCM_EXPORT int zvcmOpInfoGetOpCount(zvcmOpInfo opInfo);
/* The name of operator `index`: at most bufSize - 2 characters and a zero
 * (nothing when bufSize is 0 or 1); 0 or 101001. */
ZVCM_EXPORT uint32_t zvcmOpInfoGetOpNameByIndex(zvcmOpInfo opInfo, uint32_t index, char* buf, uint32_t bufSize);
/* 1 when the set has the operator for the current device, else 0. */
ZVCM_EXPORT int zvcmOpInfoIsValid(zvcmOpInfo opInfo, const char* name);
/* The operator's card address, 0 when it is not found. */
ZVCM_EXPORT uint64_t zvcmOpInfoGetOpAddress(zvcmOpInfo opInfo, const char* name);
/* The registry's set of the current device (no reference taken): 0, 200012. */
ZVCM_EXPORT uint32_t zvcmGetElfOpInfo(zvcmOpInfo* opInfo);

#ifdef __cplusplus
}
#endif

#endif
