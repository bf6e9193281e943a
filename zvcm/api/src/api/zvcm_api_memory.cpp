// The C interface: device and host memory, copies and fills, zones, stream
// memory and stream runs, all on the calling thread's current device.
#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_event.h"
#include "zvcm_runtime.h"

using namespace tarnwick::zvcm;

namespace {

// Casting to the types that %llx and %lu expect makes the variadic logger read arguments of the
// right width.
unsigned long long u64(uint64_t v) { return static_cast<unsigned long long>(v); }
unsigned long sz(uint64_t v) { return static_cast<unsigned long>(v); }

// The after-line of the allocators: size, the handle produced and the code.
#define ZVCM_API_TRACE_AFTER(fn, size, produced, rc) \
    ZVCM_API_TRACE_LINE(fn, "ZV_API: %s Args:[%lu, 0x%llx] ret:%u", fn, sz(size), u64(produced), rc)

// Device memory of a kind into *handle; the after-line follows the work.
uint32_t mallocKind(const char* fn, uint64_t size, uint64_t* handle, uint32_t kind)
{
    // A null handle is refused, and logged, without calling the allocator, but the after-line
    // below is still written for the refused call.
    const uint32_t rc =
        handle == nullptr ? invalidParameter(fn, "NULL != handle") : zvcmUtilsMalloc(size, handle, kind);
    // The trace follows the work so that it can show the handle produced and the code; for a null
    // handle it shows 0, otherwise whatever *handle holds after zvcmUtilsMalloc.
    ZVCM_API_TRACE_AFTER(fn, size, handle != nullptr ? *handle : 0, rc);
    return rc;
}

uint32_t freeKind(const char* fn, uint64_t handle, uint32_t kind)
{
    // The trace comes before the check, so a refused zero handle is traced too.
    ZVCM_API_TRACE(fn, "0x%llx", u64(handle));
    // 0 is the only handle value refused here; any other value goes to zvcmUtilsFree together with
    // the memory kind.
    if (handle == 0) return invalidParameter(fn, "NULL != handle");
    return zvcmUtilsFree(handle, kind);
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ device memory

uint32_t zvcmMalloc(uint64_t size, uint64_t* handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        // The allocation kind kDeviceMemShared is the one zvcmFree passes, and the same pairing
        // holds for the model in/out and stream allocators below.
        const uint32_t rc = handle == nullptr ? invalidParameter(fn, "NULL != handle")
                                              : zvcmUtilsMalloc(size, handle, kDeviceMemShared);
        // Handed to the logger unasked: the logger drops it when the trace is off.
        (void)zvcmLogMessage(kLogApiTrace, ZVCM_LOG_TRACE, fn, __FILE__, __LINE__,
                             "ZV_API: %s Args:[%lu, 0x%llx] ret:%u", fn, sz(size), u64(handle != nullptr ? *handle : 0),
                             rc);
        return rc;
    });
}

uint32_t zvcmFree(uint64_t handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&] { return freeKind(fn, handle, kDeviceMemShared); });
}

uint32_t zvcmMallocModelInOut(uint64_t size, uint64_t* handle)
{
    const char* fn = __func__;
    // mallocKind writes its trace after the work, with the produced handle and the code.
    return apiCall(fn, [&] { return mallocKind(fn, size, handle, kDeviceMemModelInOut); });
}

uint32_t zvcmFreeModelInOut(uint64_t handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&] { return freeKind(fn, handle, kDeviceMemModelInOut); });
}

uint32_t zvcmMallocStream(uint64_t size, uint64_t* handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        // Unlike the other allocators, this one traces before the work: it shows the address of
        // the out-parameter, not the handle produced, and has no ret field.
        ZVCM_API_TRACE(fn, "%lu, 0x%llx", sz(size), traceAddr(handle));
        if (handle == nullptr) return invalidParameter(fn, "NULL != handle");
        return zvcmUtilsMalloc(size, handle, kDeviceMemStream);
    });
}

uint32_t zvcmFreeStream(uint64_t handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&] { return freeKind(fn, handle, kDeviceMemStream); });
}

// ---------------------------------------------------------- copies and fills

uint32_t zvcmMemcpy(uint64_t handleSrc, uint64_t handleDst, uint64_t size, uint32_t kind)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx, %lu, %u", u64(handleSrc), u64(handleDst), sz(size), kind);
        // Only the two handles are checked; size and kind go through to the runtime as given, zero
        // size included.
        if (handleSrc == 0 || handleDst == 0) return invalidParameter(fn, "NULL != handleSrc && NULL != handleDst");
        // A kind above the three copies device to host, as the runtime
        // module translates it.
        return zvcmUtilsMemcpy(handleSrc, handleDst, size, kind);
    });
}

uint32_t zvcmMemcpyAsync(uint64_t handleSrc, uint64_t handleDst, uint64_t size, uint32_t kind, zvcmEvent evt)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, 0x%llx, %lu, %u, 0x%llx", u64(handleSrc), u64(handleDst), sz(size), kind,
                       traceAddr(evt));
        if (handleSrc == 0 || handleDst == 0) return invalidParameter(fn, "NULL != handleSrc && NULL != handleDst");
        // The event the copy completes through must be one the interface made
        // and still holds.
        Event* event = objectOf<Event>(evt);
        if (event == nullptr) return invalidParameter(fn, "NULL != evt && NULL != evt->ptr_");
        return zvcmUtilsMemcpyAsync(handleSrc, handleDst, size, kind, event);
    });
}

uint32_t zvcmMemcpyDevices(uint64_t handleSrc, uint32_t srcDevIdx, uint64_t handleDst, uint32_t dstDevIdx,
                           uint64_t size)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx, %u, %lu", u64(handleSrc), srcDevIdx, u64(handleDst), dstDevIdx,
                       sz(size));
        if (handleSrc == 0 || handleDst == 0) return invalidParameter(fn, "NULL != handleSrc && NULL != handleDst");
        // The two device indexes are not checked here; they are passed straight to
        // zvcmUtilsMemcpyDevices.
        return zvcmUtilsMemcpyDevices(handleSrc, srcDevIdx, handleDst, dstDevIdx, size);
    });
}

uint32_t zvcmMemcpyDevicesAsync(uint64_t handleSrc, uint32_t srcDevIdx, uint64_t handleDst, uint32_t dstDevIdx,
                                uint64_t size, zvcmEvent evt)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %u, 0x%llx, %u, %lu, 0x%llx", u64(handleSrc), srcDevIdx, u64(handleDst), dstDevIdx,
                       sz(size), traceAddr(evt));
        if (handleSrc == 0 || handleDst == 0) return invalidParameter(fn, "NULL != handleSrc && NULL != handleDst");
        return kZvceNotImplemented;
    });
}

uint32_t zvcmMemset(uint64_t handle, int32_t value, uint64_t size)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, %lu", u64(handle), value, sz(size));
        if (handle == 0) return invalidParameter(fn, "NULL != handle");
        // The cast keeps the bit pattern, so -1 reaches the runtime as 4294967295 (0xFFFFFFFF).
        return zvcmUtilsMemset(handle, static_cast<uint32_t>(value), size);
    });
}

uint32_t zvcmMemsetAsync(uint64_t handle, int32_t value, uint64_t size, zvcmEvent evt)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx, %d, %lu, 0x%llx", u64(handle), value, sz(size), traceAddr(evt));
        if (handle == 0) return invalidParameter(fn, "NULL != handle");
        return kZvceNotImplemented;
    });
}

// -------------------------------------------------------------- host memory

uint32_t zvcmMallocHost(uint64_t size, void** handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        const uint32_t rc =
            handle == nullptr ? invalidParameter(fn, "NULL != handle") : zvcmUtilsMallocHost(size, handle);
        // This is the same after-line as mallocKind's; the host pointer goes through uintptr_t so
        // that u64 can print it with %llx.
        ZVCM_API_TRACE_AFTER(fn, size, handle != nullptr ? reinterpret_cast<uintptr_t>(*handle) : 0, rc);
        return rc;
    });
}

uint32_t zvcmFreeHost(void* handle)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        ZVCM_API_TRACE(fn, "0x%llx", traceAddr(handle));
        // A null pointer is refused here, and any other pointer goes to zvcmUtilsFreeHost.
        if (handle == nullptr) return invalidParameter(fn, "NULL != handle");
        return zvcmUtilsFreeHost(handle);
    });
}

// -------------------------------------------------------------------- zones

uint32_t zvcmGetZoneInfo(uint32_t zone, void* zInfo)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        // zInfo stays opaque to callers; here it is treated as a zvccrt_zone_info, and the export
        // writes no trace line.
        if (zInfo == nullptr) return invalidParameter(fn, "NULL != zInfo");
        return zvcmUtilsGetZoneInfo(zone, static_cast<zvccrt_zone_info*>(zInfo));
    });
}

uint32_t zvcmFreeZoneInfo(void* zInfo)
{
    const char* fn = __func__;
    return apiCall(fn, [&]() -> uint32_t {
        if (zInfo == nullptr) return invalidParameter(fn, "NULL != zInfo");
        // zvcmFreeZoneInfo takes the same zvccrt_zone_info type that zvcmGetZoneInfo receives.
        return zvcmUtilsFreeZoneInfo(static_cast<zvccrt_zone_info*>(zInfo));
    });
}

// -------------------------------------------------------------- stream runs

uint32_t zvcmRunStream(void* run)
{
    // The stream-run exports write no trace and check no arguments in this file: each casts its
    // opaque pointers and forwards them, with only the firewall around the call.
    return apiCall(__func__, [&] { return zvcmUtilsRunStream(static_cast<const zvccrt_run_record*>(run)); });
}

uint32_t zvcmRunStreamSync(uint32_t streamAddr, uint32_t timeout, void* out)
{
    // out is handed on as a uint32_t pointer.
    return apiCall(__func__, [&] { return zvcmUtilsRunStreamSync(streamAddr, timeout, static_cast<uint32_t*>(out)); });
}

uint32_t zvcmRunStreamWithOpInfo(void* run, uint64_t opInfo, uint32_t count)
{
    return apiCall(__func__, [&] {
        // opInfo carries the address of count zvccrt_run_item records as a 64-bit integer, and
        // reinterpret_cast turns it back into that pointer.
        return zvcmUtilsRunStreamWithOpInfo(static_cast<const zvccrt_run_record*>(run),
                                            reinterpret_cast<const zvccrt_run_item*>(opInfo), count);
    });
}

uint32_t zvcmRunStreamWithOpInfoSync(uint64_t opInfo, uint32_t count, uint32_t timeout, void* out)
{
    return apiCall(__func__, [&] {
        // This is the same conversion of opInfo, and out is handed on as a uint32_t pointer.
        return zvcmUtilsRunStreamWithOpInfoSync(reinterpret_cast<const zvccrt_run_item*>(opInfo), count, timeout,
                                                static_cast<uint32_t*>(out));
    });
}

}  // extern "C"
