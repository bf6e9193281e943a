// The C interface: the library's version, texts, start and stop; devices
// and contexts.
#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_opinfo.h"
#include "zvcm_runtime.h"

using namespace tarnwick::zvcm;

namespace {
// contextOf and handleOf convert between the C handle zvcmContext and the internal ContextHandle
// with reinterpret_cast in both directions, so a handle returned by handleOf turns back into the
// same ContextHandle; nothing here checks it, and the zvcmUtils context functions decide whether
// it names a live context.
ContextHandle contextOf(zvcmContext ctx) { return reinterpret_cast<ContextHandle>(ctx); }
zvcmContext handleOf(ContextHandle h) { return reinterpret_cast<zvcmContext>(h); }
}  // namespace

extern "C" {

// ------------------------------------------------------------------ library

uint32_t zvcmGetVersion(const char** ver, uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build)
{
    // __func__ supplies the export's own name for every trace and log line, and the lambda
    // captures it by reference.
    const char* fn = __func__;
    // apiCall runs the lambda inside the firewall, so any exception is logged under fn and becomes
    // kZvceUnknownError rather than crossing the C boundary.
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE_LINE(fn, "ZV_API: %s, Args:[0x%llx, 0x%llx, 0x%llx, 0x%llx, 0x%llx]", fn, traceAddr(ver),
                            traceAddr(major), traceAddr(minor), traceAddr(patch), traceAddr(build));
        // Only ver is required; the four numeric out-pointers go to zvcmUtilsGetVersion unchecked.
        if (ver == nullptr) return invalidParameter(fn, "NULL != ver");
        *ver = zvcmUtilsGetVersion(major, minor, patch, build);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetErrDesc(uint32_t code, char* errDesc, uint32_t bufSize)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE_LINE(fn, "ZV_API: %s, Args:[%u, 0x%llx, %u] ", fn, code, traceAddr(errDesc), bufSize);
        // A zero-sized buffer is refused up front, so lookupErrorText always gets at least one
        // byte to write into.
        if (errDesc == nullptr || bufSize == 0) return invalidParameter(fn, "NULL != errDesc && 0 != bufSize");
        // An unknown code answers kZvcmBadErrorCode, not a bad parameter.
        return lookupErrorText(code, errDesc, bufSize) ? kZvcmSuccess : kZvcmBadErrorCode;
    });
}

uint32_t zvcmInitialize(const char* cfgPath)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        // cfgPath may be null; the trace prints "(null)" and the null is passed on as given.
        ZVCM_API_TRACE_LINE(fn, "ZV_API: %s, Args:[%s] ", fn, cfgPath != nullptr ? cfgPath : "(null)");
        // The logger is started before the utilities so that anything zvcmUtilsInitialize logs has
        // somewhere to go; a nonzero logger code is returned as it stands, cast to uint32_t.
        const int rc = zvcmInitLogger();
        if (rc != 0) return static_cast<uint32_t>(rc);
        return zvcmUtilsInitialize(cfgPath) ? kZvcmSuccess : kZvcmBadEnvironment;
    });
}

uint32_t zvcmUninitialize(void)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE_LINE(fn, "ZV_API: %s, Args:[] ", fn);
        // Answers success whenever zvcmUtilsUninitialize returns without throwing.
        zvcmUtilsUninitialize();
        return kZvcmSuccess;
    });
}

// ------------------------------------------------------ devices and contexts

uint32_t zvcmSetDevice(uint32_t devIdx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u", devIdx);
        // A refused index answers kZvcmBadDevice before any customized ops are loaded.
        if (!zvcmUtilsSetDevice(devIdx)) return kZvcmBadDevice;
        ZVCM_LOG(ZVCM_LOG_INFO, fn, "Set device %u success.", devIdx);
        // The device is already set and logged by now, so a failing load still returns its own
        // code with the device left set.
        return zvcmUtilsLoadCustomizedOps(devIdx);
    });
}

uint32_t zvcmResetDevice(uint32_t devIdx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u", devIdx);
        if (!zvcmUtilsResetDevice(devIdx)) return kZvcmBadDevice;
        ZVCM_LOG(ZVCM_LOG_INFO, fn, "Reset device %u success.", devIdx);
        return kZvcmSuccess;
    });
}

uint32_t zvcmGetDevice(uint32_t* devIdx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(devIdx));
        if (devIdx == nullptr) return invalidParameter(fn, "NULL != devIdx");
        // Written in every case, kNoDevice included; nothing is set or changed.
        *devIdx = zvcmUtilsGetCurrentDevice();
        // The index is written first, so a caller sees the stored value even when the answer is
        // kZvcmBadDevice.
        return zvcmUtilsIsValidDevice(*devIdx) ? kZvcmSuccess : kZvcmBadDevice;
    });
}

uint32_t zvcmGetDeviceIdInfo(uint32_t devIdx, uint32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx)
{
    const char* fn = __func__;
    // Unlike its neighbours, this export writes no trace line.
    return apiCall(fn, [&]() -> uint32_t {
        if (hostDevIdx == nullptr || renderIdx == nullptr || videoIdx == nullptr)
            return invalidParameter(fn, "NULL != hostDevIdx && NULL != renderIdx && NULL != videoIdx");
        // The device need not be set or discovered; the outputs stay as they
        // are unless the answer is 0.
        return zvcmUtilsGetDeviceIdInfoOn(devIdx, hostDevIdx, renderIdx, videoIdx);
    });
}

uint32_t zvcmCreateContext(uint32_t devIdx, zvcmContext* ctx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "%u, 0x%llx", devIdx, traceAddr(ctx));
        if (ctx == nullptr) return invalidParameter(fn, "NULL != ctx");
        *ctx = handleOf(zvcmUtilsCreateContext(devIdx));
        return *ctx != nullptr ? kZvcmSuccess : kZvcmBadDevice;
    });
}

uint32_t zvcmDestroyContext(zvcmContext ctx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(ctx));
        // Null is a bad parameter, while a non-null handle the device manager does not know
        // answers kZvcmBadContext.
        if (ctx == nullptr) return invalidParameter(fn, "NULL != ctx");
        // The device manager destroys the context and retires its cell.
        return zvcmUtilsDestroyContext(contextOf(ctx)) ? kZvcmSuccess : kZvcmBadContext;
    });
}

uint32_t zvcmSetCurrentContext(zvcmContext ctx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(ctx));
        if (ctx == nullptr) return invalidParameter(fn, "NULL != ctx");
        return zvcmUtilsSetCurrentContext(contextOf(ctx)) ? kZvcmSuccess : kZvcmBadContext;
    });
}

uint32_t zvcmGetCurrentContext(zvcmContext* ctx)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(ctx));
        if (ctx == nullptr) return invalidParameter(fn, "NULL != ctx");
        const ContextHandle h = zvcmUtilsGetCurrentContext();
        // With no current context, *ctx keeps whatever the caller put there.
        if (h == nullptr) return kZvcmBadContext;
        *ctx = handleOf(h);
        return kZvcmSuccess;
    });
}

}  // extern "C"
