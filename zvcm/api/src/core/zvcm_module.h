// Run-time modules: the accelerator runtime (libzvccrt.so) and the
// management library (libzvml.so), opened by file name on first use and
// bound by entry-point name. Every wrapper adds the same checks and failure
// messages; an entry point that was not found answers 999991.
#ifndef ZVCM_MODULE_H
#define ZVCM_MODULE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "zvccrt.h"

namespace tarnwick {
namespace zvcm {

class Module {
public:
    virtual ~Module();
    // Copying is deleted because each object owns one library handle and its bound slots; objects
    // are reached through the subclasses' static instance().
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Opens the library and binds its entry points unless already done.
    bool open();

protected:
    // Protected, so only subclasses construct it; the name is copied into fileName_, so the
    // caller's string need not outlive the object.
    explicit Module(const char* fileName) : fileName_(fileName) {}
    // Pure virtual: each subclass binds its own entry points, and bindSlots does the lookup for a
    // names array and a slots array of equal count.
    virtual bool findFunc() = 0;
    // Looks each name up into the slot of the same index (null when absent).
    void bindSlots(const char* const* names, std::atomic<void*>* slots, size_t count);

private:
    const std::string fileName_;
    void* handle_ = nullptr;
    // The mutex and the atomic flag are the shared state behind open; because it is atomic,
    // loaded_ can be read without taking openMutex_.
    std::mutex openMutex_;
    std::atomic<bool> loaded_{false};
};

// Wrapper for the management library, constructible only through its static instance(), with one
// atomic slot per Slot value.
class MLModule : public Module {
public:
    static MLModule& instance();

    uint32_t init();
    uint32_t shutdown();
    uint32_t getDeviceCount(uint32_t* aiCount, uint32_t* codecCount);

    // kSlotCount is not an entry point: it is the number of slots and sizes slots_, so new entry
    // points go before it.
    enum Slot { kInit, kShutDown, kGetAiDeviceCount, kGetCodecDeviceCount, kSlotCount };

private:
    MLModule() : Module("libzvml.so") {}
    bool findFunc() override;
    // Value-initialised to null, so an entry point that is never found keeps a null slot; atomic,
    // so binding and reads from calling threads do not race on a slot.
    std::atomic<void*> slots_[kSlotCount] = {};
};

// Entry points that some runtimes provide and this system's runtime does not.
typedef uint32_t (*zvccrt_memcpy_async_t)(uint32_t dev_id, void* src, uint32_t size, void* dst, uint32_t type,
                                          void* block);
// Wrappers read slots as these pointer types, so each must match the library's function exactly;
// calling through a mismatched function-pointer type is undefined behaviour.
typedef uint32_t (*zvccrt_memcpy_async_return_t)(void* block, void* block2, uint32_t timeout_ms);
typedef uint32_t (*zvccrt_memset_async_t)(uint32_t dev_id, uint32_t addr, int value, uint32_t size, void* block);
typedef uint32_t (*zvccrt_copy_die2die_async_t)(const zvccrt_die2die_copy* copy, void* block);
typedef uint32_t (*zvccrt_get_output_unregister_t)(uint32_t dev_id);

// Wrapper for the accelerator runtime, built like MLModule as a private-constructed singleton,
// with kEntryNames naming the symbol looked up for each slot.
class RTModule : public Module {
public:
    static RTModule& instance();

    // Slots in lookup order.
    enum Slot {
        // kEntryNames[s] must be the entry-point name for slot s, so inserting or moving a value
        // here needs the same change in that table.
        kGetVersion,
        kInit,
        kMallocDdrShare,
        kFreeDdrShare,
        kMallocInout,
        kFreeInout,
        kMallocHost,
        kFreeHost,
        kMemcpy,
        kMemcpyAsync,
        kMemcpyAsyncReturn,
        kMemset,
        kMemsetAsync,
        kGetDeviceIdInfo,
        kCopyDie2Die,
        kCopyDie2DieAsync,
        kGetOutputUnregister,
        kMallocStream,
        kFreeStream,
        kCreateOperator,
        kLoadOperator,
        kGetZoneInfo,
        kFreeZoneInfo,
        kProgramCreate,
        kProgramGetFunction,
        kProgramGetFunctionList,
        kProgramFreeFunctionList,
        kProgramDestroy,
        kRunStream,
        kAsyncRunStream,
        kRunStreamSync,
        kSyncRunStream,
        kSlotCount
    };
    // Sized by kSlotCount: a table with fewer initialisers leaves its trailing names null, and one
    // with more does not compile.
    static const char* const kEntryNames[kSlotCount];

    const char* getVersion();
    uint32_t init(uint32_t dev);
    uint32_t malloc(uint32_t dev, size_t size, uint64_t* addr);
    uint32_t free(uint32_t dev, uint64_t addr);
    uint32_t mallocModelInOut(uint32_t dev, size_t size, uint64_t* addr);
    uint32_t freeModelInOut(uint32_t dev, uint64_t addr);
    uint32_t mallocHost(uint32_t dev, size_t size, void** ptr);
    uint32_t freeHost(uint32_t dev, void* ptr);
    uint32_t memcpy(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind);
    uint32_t memcpyAsync(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind, void* block);
    uint32_t memcpyAsyncReturn(void* block, uint32_t timeoutMs);
    uint32_t memset(uint32_t dev, uint64_t addr, uint32_t value, size_t size);
    uint32_t memsetAsync(uint32_t dev, uint64_t addr, uint32_t value, size_t size, void* block);
    uint32_t getDeviceIdInfo(uint32_t dev, int32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx);
    uint32_t copyDevices(uint64_t srcAddr, uint32_t srcDev, uint64_t dstAddr, uint32_t dstDev, size_t size);
    uint32_t copyDevicesAsync(uint64_t srcAddr, uint32_t srcDev, uint64_t dstAddr, uint32_t dstDev, size_t size,
                              void* block);
    uint32_t unregisterGetOutput(uint32_t dev);
    uint32_t mallocStream(uint32_t dev, size_t size, uint64_t* addr);
    uint32_t freeStream(uint32_t dev, uint64_t addr);
    uint32_t createOperator(uint32_t dev, const char* name, uint32_t size, uint32_t* out);
    uint32_t loadOperator(uint32_t dev, const char* name, const void* data, uint32_t size);
    uint32_t getZoneInfo(uint32_t dev, uint32_t zone, zvccrt_zone_info* out);
    uint32_t freeZoneInfo(zvccrt_zone_info* info);
    uint32_t createProgram(uint32_t dev, const void* data, size_t size, const char* name, uint32_t opType,
                           zvccrt_op_version* out);
    uint32_t getProgramFunc(uint32_t dev, const char* name, uint32_t* out);
    uint32_t getProgramFuncList(uint32_t dev, const char* name, zvccrt_function_list* out);
    uint32_t freeProgramFuncList(zvccrt_function_list* list);
    uint32_t destroyProgram(uint32_t dev, const char* name);
    uint32_t runStream(uint32_t dev, const zvccrt_run_record* run);
    uint32_t runStreamWithOpInfo(uint32_t dev, const zvccrt_run_record* run, const zvccrt_run_item* opInfo,
                                 uint32_t count);
    uint32_t runStreamSync(uint32_t dev, uint32_t streamAddr, uint32_t timeout, uint32_t* out);
    uint32_t runStreamWithOpInfoSync(uint32_t dev, const zvccrt_run_item* opInfo, uint32_t count, uint32_t timeout,
                                     uint32_t* out);

    // The runtime direction of a copy kind: 0 -> 1, 1 -> 0, 2 -> 3, above 2 -> 1.
    static uint32_t copyDirection(uint32_t kind);

private:
    RTModule() : Module("libzvccrt.so") {}
    bool findFunc() override;
    // Reads slot s as the function-pointer type Fn; wrapper and silent feed the shared checks and
    // failure messages every wrapper applies.
    template <typename Fn>
    Fn slot(Slot s, const char* wrapper, bool silent);
    std::atomic<void*> slots_[kSlotCount] = {};
};

}  // namespace zvcm
}  // namespace tarnwick

#endif
