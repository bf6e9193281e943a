/*
 * Routes runtime calls to a device and wraps the runtime module with the layer's own rules. Each
 * current-device form reads the device manager's current device once and passes it to its "On"
 * form; for memory, copies, zone info and device identity, that form turns kNoDevice away before
 * the runtime sees it. The one shared state is a process-wide map from each host block handed out
 * to where it came from, guarded by its own mutex. Because of it, zvcmUtilsFreeHost returns a
 * block the way it was allocated, whatever the settings are at free time. Heap blocks come from
 * zvcmUtilsAlignedAlloc, which hides the malloc start just below the aligned pointer for
 * zvcmUtilsAlignedFree.
 */
#include "zvcm_runtime.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "zvcm_config.h"
#include "zvcm_errors.h"
#include "zvcm_event.h"
#include "zvcm_module.h"

namespace tarnwick {
namespace zvcm {
namespace {

RTModule& rt() { return RTModule::instance(); }
uint32_t current() { return DeviceMgr::instance().getCurrentDevice(); }

// ------------------------------------------------------------- host memory

// Where each host block handed out came from, so that it goes back the same
// way whatever the settings are by then.
struct HostBlock {
    // True for a block from the runtime's host allocator; false for a heap block, whose device is
    // then kNoDevice.
    bool fromRuntime;
    uint32_t device;  // the device the runtime allocated it through
};

struct HostBlocks {
    std::mutex mutex;
    std::unordered_map<void*, HostBlock> blocks;
};

HostBlocks& hostBlocks()
{
    // Allocated and never deleted, so no destructor runs at exit and a free made during static
    // destruction still finds the map and its mutex.
    static HostBlocks* b = new HostBlocks;  // blocks may be freed while the process exits
    return *b;
}

// Heap blocks are aligned to 4096 bytes (size + 4104 bytes from the heap).
constexpr size_t kHostAlign = 4096;

// The largest heap block asked for: the machine's memory. A larger block
// could never be had, and asking the heap for it only fails later or ends a
// process under a checking allocator.
uint64_t hostMemoryBytes()
{
    // Computed once, under the language's thread-safe static initialisation; for example,
    // 4,194,304 pages of 4096 bytes gives 17,179,869,184. If either sysconf answer is missing, the
    // limit is UINT64_MAX and this check never refuses.
    static const uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : UINT64_MAX;
    }();
    return bytes;
}

bool runtimeHostMemory()
{
    const Config& cfg = Config::instance();
    // Both conditions must hold: with the host memory setting on, every block is a heap block
    // whatever the iommu setting says.
    return !cfg.hostMemory && cfg.iommu;
}

}  // namespace

// ----------------------------------------------------------- device memory

uint32_t zvcmUtilsMalloc(size_t size, uint64_t* addr, uint32_t kind)
{
    *addr = 0;
    return zvcmUtilsMallocOn(current(), size, addr, kind);
}

// The output is cleared before any check, so a refusal or an unknown kind leaves it 0. The device
// is checked before the kind, so kNoDevice with a bad kind answers the bad-device code.
uint32_t zvcmUtilsMallocOn(uint32_t dev, size_t size, uint64_t* addr, uint32_t kind)
{
    *addr = 0;
    if (dev == kNoDevice) return kZvcmBadDevice;
    switch (kind) {
        case kDeviceMemShared:
            return rt().malloc(dev, size, addr);
        case kDeviceMemStream:
            return rt().mallocStream(dev, size, addr);
        case kDeviceMemModelInOut:
            return rt().mallocModelInOut(dev, size, addr);
        default:
            return kZvcmBadParameter;
    }
}

uint32_t zvcmUtilsFree(uint64_t addr, uint32_t kind) { return zvcmUtilsFreeOn(current(), addr, kind); }

uint32_t zvcmUtilsFreeOn(uint32_t dev, uint64_t addr, uint32_t kind)
{
    if (dev == kNoDevice) return kZvcmBadDevice;
    switch (kind) {
        case kDeviceMemShared:
            return rt().free(dev, addr);
        case kDeviceMemStream:
            return rt().freeStream(dev, addr);
        case kDeviceMemModelInOut:
            return rt().freeModelInOut(dev, addr);
        default:
            return kZvcmBadParameter;
    }
}

// ------------------------------------------------------------------ copies

uint32_t zvcmUtilsMemcpy(uint64_t src, uint64_t dst, size_t size, uint32_t kind)
{
    return zvcmUtilsMemcpyOn(current(), src, dst, size, kind);
}

uint32_t zvcmUtilsMemcpyOn(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind)
{
    if (dev == kNoDevice) return kZvcmBadDevice;
    return rt().memcpy(dev, src, dst, size, kind);
}

uint32_t zvcmUtilsMemcpyAsync(uint64_t src, uint64_t dst, size_t size, uint32_t kind, Event* event)
{
    return zvcmUtilsMemcpyAsyncOn(current(), src, dst, size, kind, event);
}

uint32_t zvcmUtilsMemcpyAsyncOn(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind, Event* event)
{
    // The event is checked before the device, so a null event with kNoDevice answers the
    // bad-parameter code.
    if (event == nullptr) return kZvcmBadParameter;
    if (dev == kNoDevice) return kZvcmBadDevice;
    // The mark is set before the runtime call, so it stays set even when that call fails.
    event->markUsed();
    return rt().memcpyAsync(dev, src, dst, size, kind, event->nativeHandle());
}

uint32_t zvcmUtilsWaitMemcpyAsync(Event* event, uint32_t ms)
{
    if (event == nullptr) return kZvcmBadParameter;
    // No device is involved; the wait goes by the event's native handle alone.
    return rt().memcpyAsyncReturn(event->nativeHandle(), ms);
}

uint32_t zvcmUtilsMemcpyDevices(uint64_t src, uint32_t srcDev, uint64_t dst, uint32_t dstDev, size_t size)
{
    if (srcDev == kNoDevice || dstDev == kNoDevice) return kZvcmBadDevice;
    return rt().copyDevices(src, srcDev, dst, dstDev, size);
}

uint32_t zvcmUtilsMemset(uint64_t addr, uint32_t value, size_t size)
{
    return zvcmUtilsMemsetOn(current(), addr, value, size);
}

uint32_t zvcmUtilsMemsetOn(uint32_t dev, uint64_t addr, uint32_t value, size_t size)
{
    // Unlike the other "On" forms, there is no kNoDevice check here; the runtime gets the device
    // as given.
    return rt().memset(dev, addr, value, size);
}

// ------------------------------------------------------------- host memory

uint32_t zvcmUtilsMallocHost(size_t size, void** ptr)
{
    *ptr = nullptr;
    HostBlocks& hb = hostBlocks();
    // Any runtime answer other than kZvceNotImplemented, failures included, is returned as is with
    // no heap fallback. Only "not implemented" clears the output and falls through to the heap.
    if (runtimeHostMemory()) {
        const uint32_t dev = current();
        const uint32_t rc = rt().mallocHost(dev, size, ptr);
        if (rc != kZvceNotImplemented) {
            // The allocating device is recorded so the free goes to that device even if the
            // thread's current device has changed since. A success with a null pointer is returned
            // but not recorded.
            if (rc == 0 && *ptr != nullptr) {
                std::lock_guard<std::mutex> lock(hb.mutex);
                hb.blocks[*ptr] = HostBlock{true, dev};
            }
            return rc;
        }
        *ptr = nullptr;
    }
    // Checked before asking the heap, so an impossible size fails with the no-memory code at once.
    if (size > hostMemoryBytes()) return kZvcmNoHostMemory;
    // For example, 10,000 bytes asks malloc for 10,000 + 4096 + 8 = 14,104 bytes.
    void* block = zvcmUtilsAlignedAlloc(size, kHostAlign);
    if (block == nullptr) return kZvcmNoHostMemory;
    {
        std::lock_guard<std::mutex> lock(hb.mutex);
        hb.blocks[block] = HostBlock{false, kNoDevice};
    }
    *ptr = block;
    return 0;
}

uint32_t zvcmUtilsFreeHost(void* ptr)
{
    if (ptr == nullptr) return 0;
    HostBlocks& hb = hostBlocks();
    HostBlock block{};
    {
        std::lock_guard<std::mutex> lock(hb.mutex);
        auto it = hb.blocks.find(ptr);
        // A pointer not in the map is refused, including one already freed.
        if (it == hb.blocks.end()) return kZvcmBadHostMemory;
        block = it->second;
        // A heap block leaves the map under the lock before it is freed. A concurrent second free
        // of the same pointer then finds nothing and gets the refusal instead of freeing twice.
        if (!block.fromRuntime) hb.blocks.erase(it);
    }
    if (!block.fromRuntime) {
        zvcmUtilsAlignedFree(ptr);
        return 0;
    }
    // A runtime block stays recorded until the runtime reports success, so a failed free leaves it
    // known and the free can be tried again.
    const uint32_t rc = rt().freeHost(block.device, ptr);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(hb.mutex);
        hb.blocks.erase(ptr);
    }
    return rc;
}

// --------------------------------------------------------------- zone info

uint32_t zvcmUtilsGetZoneInfo(uint32_t zone, zvccrt_zone_info* out)
{
    return zvcmUtilsGetZoneInfoOn(current(), zone, out);
}

uint32_t zvcmUtilsGetZoneInfoOn(uint32_t dev, uint32_t zone, zvccrt_zone_info* out)
{
    if (dev == kNoDevice) return kZvcmBadDevice;
    return rt().getZoneInfo(dev, zone, out);
}

uint32_t zvcmUtilsFreeZoneInfo(zvccrt_zone_info* info) { return rt().freeZoneInfo(info); }

// ---------------------------------------------------------------- programs

uint32_t zvcmUtilsCreateProgram(const void* data, size_t size, const char* name, uint32_t opType,
                                zvccrt_op_version* out)
{
    return zvcmUtilsCreateProgramOn(current(), data, size, name, opType, out);
}

uint32_t zvcmUtilsCreateProgramOn(uint32_t dev, const void* data, size_t size, const char* name, uint32_t opType,
                                  zvccrt_op_version* out)
{
    return rt().createProgram(dev, data, size, name, opType, out);
}

uint32_t zvcmUtilsGetProgramFunc(const char* name, uint32_t* out)
{
    return zvcmUtilsGetProgramFuncOn(current(), name, out);
}

uint32_t zvcmUtilsGetProgramFuncOn(uint32_t dev, const char* name, uint32_t* out)
{
    return rt().getProgramFunc(dev, name, out);
}

uint32_t zvcmUtilsGetProgramFuncList(const char* name, zvccrt_function_list* out)
{
    return zvcmUtilsGetProgramFuncListOn(current(), name, out);
}

uint32_t zvcmUtilsGetProgramFuncListOn(uint32_t dev, const char* name, zvccrt_function_list* out)
{
    return rt().getProgramFuncList(dev, name, out);
}

uint32_t zvcmUtilsFreeProgramFuncList(zvccrt_function_list* list) { return rt().freeProgramFuncList(list); }

uint32_t zvcmUtilsDestroyProgram(const char* name) { return zvcmUtilsDestroyProgramOn(current(), name); }

uint32_t zvcmUtilsDestroyProgramOn(uint32_t dev, const char* name) { return rt().destroyProgram(dev, name); }

// ------------------------------------------------------------- stream runs

uint32_t zvcmUtilsRunStream(const zvccrt_run_record* run) { return zvcmUtilsRunStreamOn(current(), run); }

uint32_t zvcmUtilsRunStreamOn(uint32_t dev, const zvccrt_run_record* run) { return rt().runStream(dev, run); }

uint32_t zvcmUtilsRunStreamWithOpInfo(const zvccrt_run_record* run, const zvccrt_run_item* opInfo, uint32_t count)
{
    return zvcmUtilsRunStreamWithOpInfoOn(current(), run, opInfo, count);
}

uint32_t zvcmUtilsRunStreamWithOpInfoOn(uint32_t dev, const zvccrt_run_record* run, const zvccrt_run_item* opInfo,
                                        uint32_t count)
{
    return rt().runStreamWithOpInfo(dev, run, opInfo, count);
}

uint32_t zvcmUtilsRunStreamSync(uint32_t streamAddr, uint32_t timeout, uint32_t* out)
{
    return zvcmUtilsRunStreamSyncOn(current(), streamAddr, timeout, out);
}

uint32_t zvcmUtilsRunStreamSyncOn(uint32_t dev, uint32_t streamAddr, uint32_t timeout, uint32_t* out)
{
    return rt().runStreamSync(dev, streamAddr, timeout, out);
}

uint32_t zvcmUtilsRunStreamWithOpInfoSync(const zvccrt_run_item* opInfo, uint32_t count, uint32_t timeout,
                                          uint32_t* out)
{
    return zvcmUtilsRunStreamWithOpInfoSyncOn(current(), opInfo, count, timeout, out);
}

uint32_t zvcmUtilsRunStreamWithOpInfoSyncOn(uint32_t dev, const zvccrt_run_item* opInfo, uint32_t count,
                                            uint32_t timeout, uint32_t* out)
{
    return rt().runStreamWithOpInfoSync(dev, opInfo, count, timeout, out);
}

// --------------------------------------------------------------- operators

uint32_t zvcmUtilsCreateOperatorOn(uint32_t dev, const char* name, uint32_t size, uint32_t* out)
{
    return rt().createOperator(dev, name, size, out);
}

uint32_t zvcmUtilsLoadOperatorOn(uint32_t dev, const char* name, const void* data, uint32_t size)
{
    return rt().loadOperator(dev, name, data, size);
}

// ---------------------------------------------------------- device identity

uint32_t zvcmUtilsGetDeviceIdInfoOn(uint32_t dev, uint32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx)
{
    if (dev == kNoDevice) return kZvcmBadDevice;
    int32_t host = 0;
    // The host index goes through a signed temporary, and the output is written only when the
    // runtime succeeds.
    const uint32_t rc = rt().getDeviceIdInfo(dev, &host, renderIdx, videoIdx);
    if (rc == 0) *hostDevIdx = static_cast<uint32_t>(host);
    return rc;
}

// --------------------------------------------------------------- utilities

void zvcmUtilsCopyText(char* dst, size_t size, const char* src, size_t srcLength)
{
    // With size 0 there is no room even for the terminator. With srcLength 0, dst is left
    // untouched and is not terminated.
    if (size == 0 || srcLength == 0) return;
    // For example, size 4 with "hello" of length 5 gives n = 3 and stores "hel" plus a zero.
    const size_t n = srcLength < size - 1 ? srcLength : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

int64_t zvcmUtilsTickCountUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are truncated to whole microseconds: 2 s and 1,500,999 ns give 2,001,500.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void* zvcmUtilsAlignedAlloc(size_t size, size_t alignment)
{
    // x & (x - 1) is zero only for a power of two: 4096 & 4095 is 0, but 24 & 23 is 16.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // Rejects sizes whose padded request would overflow size_t, rather than letting malloc receive
    // a wrapped small size.
    if (size > SIZE_MAX - alignment - 8) return nullptr;
    void* start = std::malloc(size + alignment + 8);
    if (start == nullptr) return nullptr;
    // The extra 8 bytes keep room for the start pointer below the aligned address. With start
    // 0x1010 and alignment 4096: 0x1010 + 8 + 0xFFF = 0x2017, masked to 0x2000, and the start is
    // stored at 0x1FF8. The block then still ends past 0x2000 + size.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + 8 + alignment - 1) & ~(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = start;
    return reinterpret_cast<void*>(aligned);
}

void zvcmUtilsAlignedFree(void* ptr)
{
    // Reads the malloc start stored just below the pointer, so it works only on pointers from
    // zvcmUtilsAlignedAlloc.
    if (ptr != nullptr) std::free(static_cast<void**>(ptr)[-1]);
}

}  // namespace zvcm
}  // namespace tarnwick
