// The C interface: error normalisation, dataset teardown, diagnostics and
// process facts.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_device.h"
#include "zvcm_module.h"
#include "zvcm_runtime.h"

using namespace tarnwick::zvcm;

namespace {

// Logs a failed step of the dataset teardown with the code's text; the code.
uint32_t teardownFailed(const char* step, uint32_t rc)
{
    // Zero-filled, so the logged text is an empty string should the description call write
    // nothing.
    char text[256] = {0};
    zvcmGetErrDesc(rc, text, sizeof text);
    // Every failed step is logged under zvcmDestroyDatasetAll, whichever helper it came from; rc
    // is returned unchanged so the failing call's code reaches the caller.
    ZVCM_LOG(ZVCM_LOG_ERROR, "zvcmDestroyDatasetAll", "Failed to call %s : %s", step, text);
    return rc;
}

// Runs one step; a non-zero code ends the teardown.
#define ZVCM_STEP(call, text)                                      \
    do {                                                           \
        const uint32_t rc_ = (call);                               \
        if (rc_ != kZvcmSuccess) return teardownFailed(text, rc_); \
    } while (0)

// Destroys each tensor in index order. The first failing call stops the loop and its code is
// returned, leaving later tensors and the dataset itself alive. A count of 0 succeeds at once.
uint32_t destroyTensors(zvcmDataset dataset)
{
    uint32_t count = 0;
    ZVCM_STEP(zvcmGetDatasetTensorCount(dataset, &count), "zvcmGetDatasetTensorCount(dataset, &count)");
    for (uint32_t i = 0; i < count; ++i) {
        zvcmTensor tensor = nullptr;
        ZVCM_STEP(zvcmGetDatasetTensor(dataset, static_cast<int32_t>(i), &tensor),
                  "zvcmGetDatasetTensor(dataset, i, &tensor)");
        ZVCM_STEP(zvcmDestroyTensor(tensor), "zvcmDestroyTensor(tensor)");
    }
    return kZvcmSuccess;
}

// For each buffer in index order, frees the memory it describes and then the buffer object; the
// first failure stops everything after it.
uint32_t destroyBuffers(zvcmDataset dataset)
{
    uint32_t count = 0;
    ZVCM_STEP(zvcmGetDatasetBufferCount(dataset, &count), "zvcmGetDatasetBufferCount(dataset, &count)");
    for (uint32_t i = 0; i < count; ++i) {
        zvcmDataBuffer buffer = nullptr;
        ZVCM_STEP(zvcmGetDatasetBuffer(dataset, static_cast<int32_t>(i), &buffer),
                  "zvcmGetDatasetBuffer(dataset, i, &buffer)");
        // The device info and the address are read before the buffer is destroyed, because the
        // free below needs both.
        zvcmDeviceInfo devInfo{};
        ZVCM_STEP(zvcmGetDataBufferDeviceInfo(buffer, &devInfo), "zvcmGetDataBufferDeviceInfo(buffer, &devInfo)");
        uint64_t handle = 0;
        ZVCM_STEP(zvcmGetDataBufferAddr(buffer, &handle), "zvcmGetDataBufferAddr(buffer, &handle)");
        // An address of 0 means no memory is attached, so only the buffer object is destroyed.
        if (handle != 0) {
            // Card memory is freed through zvcmFree with the raw address; any other device is
            // treated as host memory, and the value is turned back into a pointer for
            // zvcmFreeHost.
            if (devInfo.dev == ZVCM_DEVICE_CARD)
                ZVCM_STEP(zvcmFree(handle), "zvcmFree(handle)");
            else
                ZVCM_STEP(zvcmFreeHost(reinterpret_cast<void*>(handle)), "zvcmFreeHost(handle)");
        }
        ZVCM_STEP(zvcmDestroyDataBuffer(buffer), "zvcmDestroyDataBuffer(buffer)");
    }
    return kZvcmSuccess;
}

}  // namespace

extern "C" {

// A null errNorm is refused, and the code from invalidParameter is returned with nothing written.
uint32_t zvcmNormalizeErrorCode(uint32_t code, uint32_t* errNorm)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        if (errNorm == nullptr) return invalidParameter(fn, "NULL != errNorm");
        *errNorm = normalizeErrorCode(code);
        return kZvcmSuccess;
    });
}

uint32_t zvcmDestroyDatasetAll(zvcmDataset dataset)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(dataset));
        if (dataset == nullptr) return invalidParameter(fn, "NULL != dataset");
        int32_t mode = 0;
        ZVCM_STEP(zvcmGetDatasetMode(dataset, &mode), "zvcmGetDatasetMode(dataset, &mode)");
        // Any mode other than zvcmDM_BUFFER takes the tensor path.
        const uint32_t rc = mode != zvcmDM_BUFFER ? destroyTensors(dataset) : destroyBuffers(dataset);
        // A failed member step returns before zvcmDestroyDataset, so the dataset and its members
        // not yet reached are left in place.
        if (rc != kZvcmSuccess) return rc;
        ZVCM_STEP(zvcmDestroyDataset(dataset), "zvcmDestroyDataset(dataset)");
        return kZvcmSuccess;
    });
}

// Chooses an exercise by *code. For 1 it allocates an aligned block and frees it; for 2 it starts
// the ML module, reads its device counts and shuts it down. A null pointer or any other value does
// nothing. The lambda always answers success.
uint32_t zvcmInternalCall(const int32_t* code)
{
    return apiCall(__func__, [&]() -> uint32_t {
        if (code == nullptr) return kZvcmSuccess;
        if (*code == 1) {
            // The heap's aligned form: 1000 bytes on 16, the raw block kept before them.
            void* p = zvcmUtilsAlignedAlloc(1000, 16);
            // Only a non-null block is written, but the free below runs either way.
            if (p != nullptr) std::memcpy(p, "abcd", 4);
            zvcmUtilsAlignedFree(p);
        } else if (*code == 2) {
            MLModule& ml = MLModule::instance();
            // Shutdown runs only after a successful init, so a failed init is not undone here; the
            // counts read are discarded.
            if (ml.init() == 0) {
                uint32_t ai = 0, codec = 0;
                ml.getDeviceCount(&ai, &codec);
                ml.shutdown();
            }
        }
        return kZvcmSuccess;
    });
}

int zvcmGetProcessId(void) { return static_cast<int>(getpid()); }

// The kernel thread id cached per thread by currentThreadId, not a pthread handle.
int64_t zvcmGetThreadId(void) { return static_cast<int64_t>(currentThreadId()); }

int64_t zvcmGetCurrentTickCountMIs(void) { return zvcmUtilsTickCountUs(); }

}  // extern "C"
