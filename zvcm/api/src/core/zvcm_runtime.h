// The runtime call layer: which device a runtime call goes to, and the few
// policies of the library's own around the runtime module: device memory by
// kind, host memory from the runtime or the heap, asynchronous copies tied
// to an event.
//
// Most operations come in two forms: on the calling thread's current device,
// and on an explicit device ("...On"). "Refuses" below: device kNoDevice
// answers 101013 without calling the runtime; "passed on": kNoDevice reaches
// the runtime, which answers with its own code. Runtime failures come back
// unchanged, after the module's message.
#ifndef ZVCM_RUNTIME_H
#define ZVCM_RUNTIME_H

#include <cstddef>
#include <cstdint>

#include "zvccrt.h"
#include "zvcm_device.h"

namespace tarnwick {
namespace zvcm {

class Event;

// Device memory kinds.
enum : uint32_t {
    kDeviceMemShared = 0,      // shared device memory
    kDeviceMemStream = 1,      // stream memory
    kDeviceMemModelInOut = 2,  // model input/output memory
};

// Copy kinds (the runtime module translates them into its directions).
enum : uint32_t {
    kCopyDeviceToHost = 0,
    kCopyHostToDevice = 1,
    kCopyDeviceToDevice = 2,
};

// Device memory (refuses). The output is 0 unless memory was allocated; a
// kind other than the three is refused with 101011.
uint32_t zvcmUtilsMalloc(size_t size, uint64_t* addr, uint32_t kind);
uint32_t zvcmUtilsMallocOn(uint32_t dev, size_t size, uint64_t* addr, uint32_t kind);
uint32_t zvcmUtilsFree(uint64_t addr, uint32_t kind);
uint32_t zvcmUtilsFreeOn(uint32_t dev, uint64_t addr, uint32_t kind);

// Copies (refuse). Addresses are card addresses or host pointers as the kind says.
uint32_t zvcmUtilsMemcpy(uint64_t src, uint64_t dst, size_t size, uint32_t kind);
uint32_t zvcmUtilsMemcpyOn(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind);
// Marks the event used, then asks the runtime; from then on a wait on the
// event goes through the runtime (also when the runtime lacks the entry).
uint32_t zvcmUtilsMemcpyAsync(uint64_t src, uint64_t dst, size_t size, uint32_t kind, Event* event);
uint32_t zvcmUtilsMemcpyAsyncOn(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind, Event* event);
// Waits for the asynchronous copy that used the event.
uint32_t zvcmUtilsWaitMemcpyAsync(Event* event, uint32_t ms);
// Between two devices (either kNoDevice refuses).
uint32_t zvcmUtilsMemcpyDevices(uint64_t src, uint32_t srcDev, uint64_t dst, uint32_t dstDev, size_t size);

// Fill with value & 0xFF (passed on).
uint32_t zvcmUtilsMemset(uint64_t addr, uint32_t value, size_t size);
uint32_t zvcmUtilsMemsetOn(uint32_t dev, uint64_t addr, uint32_t value, size_t size);

// Host memory on the current device. From the runtime when the host memory
// setting is off and the iommu setting on (and the runtime has the entry),
// else a heap block aligned to 4096 bytes (101022 when the heap fails). A
// block is freed by the path that allocated it; a pointer this layer did not
// hand out is refused with 101024.
uint32_t zvcmUtilsMallocHost(size_t size, void** ptr);
uint32_t zvcmUtilsFreeHost(void* ptr);

// Zone information (refuses); freed without a device.
uint32_t zvcmUtilsGetZoneInfo(uint32_t zone, zvccrt_zone_info* out);
uint32_t zvcmUtilsGetZoneInfoOn(uint32_t dev, uint32_t zone, zvccrt_zone_info* out);
uint32_t zvcmUtilsFreeZoneInfo(zvccrt_zone_info* info);

// Programs (passed on).
uint32_t zvcmUtilsCreateProgram(const void* data, size_t size, const char* name, uint32_t opType,
                                zvccrt_op_version* out);
uint32_t zvcmUtilsCreateProgramOn(uint32_t dev, const void* data, size_t size, const char* name, uint32_t opType,
                                  zvccrt_op_version* out);
uint32_t zvcmUtilsGetProgramFunc(const char* name, uint32_t* out);
uint32_t zvcmUtilsGetProgramFuncOn(uint32_t dev, const char* name, uint32_t* out);
uint32_t zvcmUtilsGetProgramFuncList(const char* name, zvccrt_function_list* out);
uint32_t zvcmUtilsGetProgramFuncListOn(uint32_t dev, const char* name, zvccrt_function_list* out);
uint32_t zvcmUtilsFreeProgramFuncList(zvccrt_function_list* list);
uint32_t zvcmUtilsDestroyProgram(const char* name);
uint32_t zvcmUtilsDestroyProgramOn(uint32_t dev, const char* name);

// Stream runs (passed on).
uint32_t zvcmUtilsRunStream(const zvccrt_run_record* run);
uint32_t zvcmUtilsRunStreamOn(uint32_t dev, const zvccrt_run_record* run);
uint32_t zvcmUtilsRunStreamWithOpInfo(const zvccrt_run_record* run, const zvccrt_run_item* opInfo, uint32_t count);
uint32_t zvcmUtilsRunStreamWithOpInfoOn(uint32_t dev, const zvccrt_run_record* run, const zvccrt_run_item* opInfo,
                                        uint32_t count);
uint32_t zvcmUtilsRunStreamSync(uint32_t streamAddr, uint32_t timeout, uint32_t* out);
uint32_t zvcmUtilsRunStreamSyncOn(uint32_t dev, uint32_t streamAddr, uint32_t timeout, uint32_t* out);
uint32_t zvcmUtilsRunStreamWithOpInfoSync(const zvccrt_run_item* opInfo, uint32_t count, uint32_t timeout,
                                          uint32_t* out);
uint32_t zvcmUtilsRunStreamWithOpInfoSyncOn(uint32_t dev, const zvccrt_run_item* opInfo, uint32_t count,
                                            uint32_t timeout, uint32_t* out);

// Operators on an explicit device (passed on).
uint32_t zvcmUtilsCreateOperatorOn(uint32_t dev, const char* name, uint32_t size, uint32_t* out);
uint32_t zvcmUtilsLoadOperatorOn(uint32_t dev, const char* name, const void* data, uint32_t size);

// The device's host, render and video node indices (refuses).
uint32_t zvcmUtilsGetDeviceIdInfoOn(uint32_t dev, uint32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx);

// The device manager's operations.
inline bool zvcmUtilsResetDevice(uint32_t id) { return DeviceMgr::instance().resetDevice(id); }
inline bool zvcmUtilsIsValidDevice(uint32_t id) { return id != kNoDevice && DeviceMgr::instance().isValidDevice(id); }
inline uint32_t zvcmUtilsGetCurrentDevice() { return DeviceMgr::instance().getCurrentDevice(); }
inline ContextHandle zvcmUtilsCreateContext(uint32_t id) { return DeviceMgr::instance().createContext(id); }
inline ContextHandle zvcmUtilsGetCurrentContext() { return DeviceMgr::instance().getCurrentContext(); }
inline bool zvcmUtilsSetCurrentContext(ContextHandle h) { return DeviceMgr::instance().setCurrentContext(h); }
inline bool zvcmUtilsDestroyContext(ContextHandle h) { return DeviceMgr::instance().destroyContext(h); }
inline size_t zvcmUtilsDeviceCount() { return DeviceMgr::instance().discoveredCount(); }

// Small utilities.
// Copies at most size - 1 characters of src and a terminating zero; nothing
// when size or the source length is 0.
void zvcmUtilsCopyText(char* dst, size_t size, const char* src, size_t srcLength);
// The monotonic clock in microseconds.
int64_t zvcmUtilsTickCountUs();
// size bytes aligned to `alignment` (a power of two, else null); released by
// zvcmUtilsAlignedFree.
void* zvcmUtilsAlignedAlloc(size_t size, size_t alignment);
void zvcmUtilsAlignedFree(void* ptr);

}  // namespace zvcm
}  // namespace tarnwick

#endif
