/*
 * Loads shared libraries at run time and calls their entry points through function pointers kept
 * in atomic slots. Module::open runs dlopen once under a mutex behind a double-checked flag, then
 * lets the subclass's findFunc bind its named slots. MLModule requires all four of its entries;
 * RTModule requires only those in kRequiredSlots. Each RTModule wrapper fetches its slot and
 * returns 999991 when the entry is absent. Before calling, it refuses with 500002 any size or
 * address the runtime's narrower fields cannot hold. A non-zero code is logged with its text and
 * returned unchanged. instance() calls open every time, so a failed load is tried again.
 */
#include "zvcm_module.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zvcm_errors.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {
namespace {

// Logs a failed entry point with the code's text; returns the code unchanged.
template <typename... A>
uint32_t reportFailure(const char* wrapper, uint32_t rc, const char* format, A... args)
{
    // Zeroed, so a code without a text logs an empty string.
    char text[256] = {0};
    lookupErrorText(rc, text, sizeof(text));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The caller's arguments fill the format first, then rc and the text. Every format must end
    // with a %u and a %s in that order: "Failed to init device %u, rc=%u (%s)." with device 2 and
    // code 7 takes 2, 7 and the text.
    ZVCM_LOG(ZVCM_LOG_ERROR, wrapper, format, args..., rc, text);
#pragma GCC diagnostic pop
    return rc;
}

// Card addresses of this runtime are 32 bits wide; a wider one cannot name
// card memory and is refused before it reaches the runtime.
constexpr uint32_t kBadArgument = 500002;
bool fits32(uint64_t addr) { return addr <= UINT32_MAX; }

// The index when the node opens, else -1.
int32_t probeNode(const char* pattern, uint32_t index)
{
    char path[128];
    // snprintf bounds the name to the buffer; the pattern's one %u takes the index.
    std::snprintf(path, sizeof(path), pattern, index);
    return zvcmUtilsOpenDevice(path) ? static_cast<int32_t>(index) : -1;
}

void* asPointer(uint64_t addr) { return reinterpret_cast<void*>(static_cast<uintptr_t>(addr)); }

// The card-memory families (ddr share, model inout, stream) share one shape:
// allocate with a reserved 0 and a 32-bit address out, free by address.
typedef uint32_t (*card_alloc_t)(uint32_t, uint32_t, uint32_t, uint32_t*);
typedef uint32_t (*card_free_t)(uint32_t, uint32_t);

uint32_t allocateCard(card_alloc_t fn, const char* wrapper, const char* failure, uint32_t dev, size_t size,
                      uint64_t* addr)
{
    uint32_t card = 0;
    // Sizes above UINT32_MAX are refused with 500002 and never reach the runtime; the second
    // argument is always 0.
    const uint32_t rc = size > UINT32_MAX ? kBadArgument : fn(dev, 0, static_cast<uint32_t>(size), &card);
    if (rc == 0) {
        *addr = card;
        return 0;
    }
    return reportFailure(wrapper, rc, failure, size, dev);
}

uint32_t releaseCard(card_free_t fn, const char* wrapper, const char* failure, uint32_t dev, uint64_t addr)
{
    // An address above 32 bits cannot be a card address of this runtime, so it is refused rather
    // than truncated to another one.
    const uint32_t rc = fits32(addr) ? fn(dev, static_cast<uint32_t>(addr)) : kBadArgument;
    return rc == 0 ? 0 : reportFailure(wrapper, rc, failure, dev);
}

}  // namespace

// ------------------------------------------------------------------ Module

Module::~Module()
{
    std::lock_guard<std::mutex> lock(openMutex_);
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

bool Module::open()
{
    // The acquire load pairs with the release store below. A thread that sees true also sees the
    // handle and every slot that findFunc stored.
    if (loaded_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(openMutex_);
    if (loaded_.load(std::memory_order_relaxed)) return true;
    // The module lives as long as the process; closing its handle at exit
    // must not unmap a library whose threads, exit handlers and objects may
    // still be in use then.
    if (handle_ == nullptr) handle_ = dlopen(fileName_.c_str(), RTLD_LAZY | RTLD_NODELETE);
    if (handle_ == nullptr) {
        char err[256] = {0};
        // The GNU strerror_r returns a pointer to the text, which need not be `err`.
        const char* text = strerror_r(errno, err, sizeof(err));
        ZVCM_LOG(ZVCM_LOG_ERROR, "open", "Failed to load module %s. (%s).", fileName_.c_str(), text);
        return false;
    }
    // If binding fails, the handle stays open and loaded_ stays false, so the next open skips
    // dlopen and only binds again.
    if (!findFunc()) return false;
    loaded_.store(true, std::memory_order_release);
    return true;
}

void Module::bindSlots(const char* const* names, std::atomic<void*>* slots, size_t count)
{
    // dlsym gives null for a name the library lacks; that slot stays null.
    for (size_t i = 0; i < count; ++i) slots[i].store(dlsym(handle_, names[i]), std::memory_order_release);
}

// ---------------------------------------------------------------- MLModule

namespace {
// The order must match the slot indices kInit, kShutDown, kGetAiDeviceCount and
// kGetCodecDeviceCount.
constexpr const char* kMlEntryNames[MLModule::kSlotCount] = {"zvmlInit", "zvmlShutDown", "zvmlGetAiDeviceCount",
                                                             "zvmlGetCodecDeviceCount"};
typedef int (*zvml_void_t)(void);
typedef int (*zvml_count_t)(unsigned int*);
}  // namespace

MLModule& MLModule::instance()
{
    // A function-local static, built once even when threads race on the first call; open is
    // repeated on every call.
    static MLModule module;
    module.open();
    return module;
}

bool MLModule::findFunc()
{
    bindSlots(kMlEntryNames, slots_, kSlotCount);
    for (const auto& s : slots_)
        if (s.load(std::memory_order_relaxed) == nullptr) return false;
    return true;
}

uint32_t MLModule::init()
{
    // The slot is null while the module failed to load; the answer is then 101001.
    auto fn = reinterpret_cast<zvml_void_t>(slots_[kInit].load(std::memory_order_acquire));
    if (fn == nullptr) return kZvcmBadEnvironment;
    // The entry's int code is taken as an unsigned code, so a negative value becomes a large one
    // in the log and the result.
    const uint32_t rc = static_cast<uint32_t>(fn());
    return rc == 0 ? 0 : reportFailure("init", rc, "Failed to init ZVML env, rc=%u (%s).");
}

uint32_t MLModule::shutdown()
{
    auto fn = reinterpret_cast<zvml_void_t>(slots_[kShutDown].load(std::memory_order_acquire));
    if (fn == nullptr) return kZvcmBadEnvironment;
    const uint32_t rc = static_cast<uint32_t>(fn());
    return rc == 0 ? 0 : reportFailure("shutdown", rc, "Failed to shutdown ZVML env, rc=%u (%s).");
}

uint32_t MLModule::getDeviceCount(uint32_t* aiCount, uint32_t* codecCount)
{
    auto ai = reinterpret_cast<zvml_count_t>(slots_[kGetAiDeviceCount].load(std::memory_order_acquire));
    if (ai == nullptr) return kZvcmBadEnvironment;
    uint32_t rc = static_cast<uint32_t>(ai(aiCount));
    if (rc != 0) return reportFailure("getDeviceCount", rc, "Failed to get AI device count, rc=%u (%s).");
    // The codec count is asked for only after the AI count succeeded.
    auto codec = reinterpret_cast<zvml_count_t>(slots_[kGetCodecDeviceCount].load(std::memory_order_acquire));
    if (codec == nullptr) return kZvcmBadEnvironment;
    rc = static_cast<uint32_t>(codec(codecCount));
    return rc == 0 ? 0 : reportFailure("getDeviceCount", rc, "Failed to get codec device count, rc=%u (%s).");
}

// ---------------------------------------------------------------- RTModule

const char* const RTModule::kEntryNames[RTModule::kSlotCount] = {
    "get_version",
    "zvccrt_init",
    "zvccrt_malloc_ddr_share",
    "zvccrt_free_ddr_share",
    "zvccrt_malloc_inout",
    "zvccrt_free_inout",
    "zvccrt_malloc_host",
    "zvccrt_free_host",
    "zvccrt_memcpy",
    "zvccrt_memcpy_async",
    "zvccrt_memcpy_async_return",
    "zvccrt_memset",
    "zvccrt_memset_async",
    "zvccrt_get_device_id_info",
    "zvccrt_copy_die2die",
    "zvccrt_copy_die2die_async",
    "zvccrt_get_output_unregister",
    "zvccrt_malloc_stream",
    "zvccrt_free_stream",
    "zvccrt_create_operator",
    "zvccrt_load_operator",
    "zvccrt_get_zone_info",
    "zvccrt_free_zone_info",
    "zvccrt_program_create",
    "zvccrt_program_get_function",
    "zvccrt_program_get_function_list",
    "zvccrt_program_free_function_list",
    "zvccrt_program_destroy",
    "zvccrt_run_stream",
    "zvccrt_async_run_stream",
    "zvccrt_run_stream_sync",
    "zvccrt_sync_run_stream",
};

namespace {
// Only these entries decide whether the runtime loads; every other slot may stay null, and its
// wrapper then answers 999991.
constexpr RTModule::Slot kRequiredSlots[] = {
    RTModule::kInit,      RTModule::kMallocDdrShare, RTModule::kFreeDdrShare,   RTModule::kMallocInout,
    RTModule::kFreeInout, RTModule::kMemcpy,         RTModule::kGetDeviceIdInfo};
}  // namespace

RTModule& RTModule::instance()
{
    static RTModule module;
    module.open();
    return module;
}

bool RTModule::findFunc()
{
    bindSlots(kEntryNames, slots_, kSlotCount);
    for (Slot s : kRequiredSlots) {
        if (slots_[s].load(std::memory_order_relaxed) == nullptr) {
            ZVCM_LOG(ZVCM_LOG_ERROR, "findFunc",
                     "Failed to initialize RT functions. Make sure the correct version of RT module be available.");
            return false;
        }
    }
    return true;
}

template <typename Fn>
Fn RTModule::slot(Slot s, const char* wrapper, bool silent)
{
    Fn fn = reinterpret_cast<Fn>(slots_[s].load(std::memory_order_acquire));
    // A silent lookup returns null without a log line; the caller answers 999991 either way.
    if (fn == nullptr && !silent) ZVCM_LOG(ZVCM_LOG_ERROR, wrapper, "Function %s not supported in RT.", wrapper);
    return fn;
}

uint32_t RTModule::copyDirection(uint32_t kind)
{
    // The library's kinds 0, 1 and 2 become the runtime's directions 1, 0 and 3; any other kind
    // becomes 1. For example, kind 2 gives 3 and kind 7 gives 1.
    static constexpr uint32_t kDirections[] = {1, 0, 3};
    return kind < 3 ? kDirections[kind] : 1;
}

const char* RTModule::getVersion()
{
    auto fn = reinterpret_cast<get_version_t>(slots_[kGetVersion].load(std::memory_order_acquire));
    // Null when the runtime lacks the entry; the start-up log prints "(null)" for it.
    return fn != nullptr ? fn() : nullptr;
}

uint32_t RTModule::init(uint32_t dev)
{
    auto fn = slot<zvccrt_init_t>(kInit, "init", true);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev);
    return rc == 0 ? 0 : reportFailure("init", rc, "Failed to init device %u, rc=%u (%s).", dev);
}

uint32_t RTModule::malloc(uint32_t dev, size_t size, uint64_t* addr)
{
    auto fn = slot<zvccrt_malloc_ddr_share_t>(kMallocDdrShare, "malloc", true);
    if (fn == nullptr) return kZvceNotImplemented;
    // The ddr-share pair; the size check and the logging are in allocateCard.
    return allocateCard(fn, "malloc", "Failed to allocate memory (%lu bytes) in device %u, rc=%u (%s).", dev, size,
                        addr);
}

uint32_t RTModule::free(uint32_t dev, uint64_t addr)
{
    auto fn = slot<zvccrt_free_ddr_share_t>(kFreeDdrShare, "free", true);
    if (fn == nullptr) return kZvceNotImplemented;
    return releaseCard(fn, "free", "Failed to free memory in device %u, rc=%u (%s).", dev, addr);
}

uint32_t RTModule::mallocModelInOut(uint32_t dev, size_t size, uint64_t* addr)
{
    auto fn = slot<zvccrt_malloc_inout_t>(kMallocInout, "mallocModelInOut", true);
    if (fn == nullptr) return kZvceNotImplemented;
    return allocateCard(fn, "mallocModelInOut",
                        "Failed to allocate model inout memory (%lu bytes) in device %u, rc=%u (%s).", dev, size, addr);
}

uint32_t RTModule::freeModelInOut(uint32_t dev, uint64_t addr)
{
    auto fn = slot<zvccrt_free_inout_t>(kFreeInout, "freeModelInOut", true);
    if (fn == nullptr) return kZvceNotImplemented;
    return releaseCard(fn, "freeModelInOut", "Failed to free model inout memory in device %u, rc=%u (%s).", dev, addr);
}

uint32_t RTModule::mallocHost(uint32_t dev, size_t size, void** ptr)
{
    auto fn = slot<zvccrt_malloc_host_t>(kMallocHost, "mallocHost", true);
    if (fn == nullptr) return kZvceNotImplemented;
    // Host buffers use the same 32-bit size bound; the runtime writes the pointer through `ptr`.
    const uint32_t rc = size > UINT32_MAX ? kBadArgument : fn(dev, static_cast<uint32_t>(size), ptr);
    return rc == 0
               ? 0
               : reportFailure("mallocHost", rc, "Failed to allocate memory (%lu bytes) in host, rc=%u (%s).", size);
}

uint32_t RTModule::freeHost(uint32_t dev, void* ptr)
{
    auto fn = slot<zvccrt_free_host_t>(kFreeHost, "freeHost", true);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, ptr);
    return rc == 0 ? 0 : reportFailure("freeHost", rc, "Failed to free memory in host, rc=%u (%s).");
}

uint32_t RTModule::memcpy(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind)
{
    auto fn = slot<zvccrt_memcpy_t>(kMemcpy, "memcpy", true);
    if (fn == nullptr) return kZvceNotImplemented;
    // Only the size is bounded here. The 64-bit source and destination go to the runtime as
    // pointers.
    const uint32_t rc = size > UINT32_MAX
                            ? kBadArgument
                            : fn(dev, asPointer(src), static_cast<uint32_t>(size), asPointer(dst), copyDirection(kind));
    return rc == 0
               ? 0
               : reportFailure("memcpy", rc,
                               "Failed to copy memory (0x%llx -> 0x%llx with %lu bytes) via device %u, rc=%u (%s).",
                               static_cast<unsigned long long>(src), static_cast<unsigned long long>(dst), size, dev);
}

uint32_t RTModule::memcpyAsync(uint32_t dev, uint64_t src, uint64_t dst, size_t size, uint32_t kind, void* block)
{
    // `block` goes to the runtime untouched; waiting on it later is memcpyAsyncReturn's task.
    auto fn = slot<zvccrt_memcpy_async_t>(kMemcpyAsync, "memcpyAsync", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = size > UINT32_MAX ? kBadArgument
                                          : fn(dev, asPointer(src), static_cast<uint32_t>(size), asPointer(dst),
                                               copyDirection(kind), block);
    return rc == 0 ? 0
                   : reportFailure(
                         "memcpyAsync", rc,
                         "Failed to copy memory async (0x%llx -> 0x%llx with %lu bytes) via device %u, rc=%u (%s).",
                         static_cast<unsigned long long>(src), static_cast<unsigned long long>(dst), size, dev);
}

uint32_t RTModule::memcpyAsyncReturn(void* block, uint32_t timeoutMs)
{
    auto fn = slot<zvccrt_memcpy_async_return_t>(kMemcpyAsyncReturn, "memcpyAsyncReturn", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // The same block is passed as both arguments, together with the caller's limit.
    const uint32_t rc = fn(block, block, timeoutMs);
    return rc == 0 ? 0 : reportFailure("memcpyAsyncReturn", rc, "Failed to wait copy memory to complete, rc=%u (%s).");
}

uint32_t RTModule::memset(uint32_t dev, uint64_t addr, uint32_t value, size_t size)
{
    auto fn = slot<zvccrt_memset_t>(kMemset, "memset", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc =
        fits32(addr) && size <= UINT32_MAX
            ? fn(dev, static_cast<uint32_t>(addr), static_cast<int>(value & 0xFFu), static_cast<uint32_t>(size))
            : kBadArgument;
    return rc == 0 ? 0 : reportFailure("memset", rc, "Failed to set memory, rc=%u (%s).");
}

uint32_t RTModule::memsetAsync(uint32_t dev, uint64_t addr, uint32_t value, size_t size, void* block)
{
    auto fn = slot<zvccrt_memset_async_t>(kMemsetAsync, "memsetAsync", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc =
        fits32(addr) && size <= UINT32_MAX
            ? fn(dev, static_cast<uint32_t>(addr), static_cast<int>(value), static_cast<uint32_t>(size), block)
            : kBadArgument;
    return rc == 0 ? 0 : reportFailure("memsetAsync", rc, "Failed to set memory async, rc=%u (%s).");
}

uint32_t RTModule::getDeviceIdInfo(uint32_t dev, int32_t* hostDevIdx, int32_t* renderIdx, int32_t* videoIdx)
{
    auto fn = slot<zvccrt_get_device_id_info_t>(kGetDeviceIdInfo, "getDeviceIdInfo", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // Zeroed, so fields the runtime does not write read as 0.
    zvccrt_device_id_info record{};
    const uint32_t rc = fn(dev, &record);
    if (rc != 0) return reportFailure("getDeviceIdInfo", rc, "Failed to get info for device %u, rc=%u (%s).", dev);
    // When ZVCM_DEVICE_CHECK is on, each index is replaced by the result of opening its node, -1
    // if that fails. For example, render_id 128 probes /dev/dri/renderD128. The video node is
    // named by the device number itself, not by a runtime field.
    const bool check = envSwitchOn("ZVCM_DEVICE_CHECK");
    *hostDevIdx = static_cast<int32_t>(record.zvcc_id);
    *renderIdx = check ? probeNode("/dev/dri/renderD%u", record.render_id) : static_cast<int32_t>(record.render_id);
    *videoIdx = check ? probeNode("/dev/zv_video%u", dev) : static_cast<int32_t>(dev);
    return 0;
}

namespace {
// The runtime's cross-die record: the size in 32 bits, card addresses in 40.
constexpr uint64_t kMask40 = (1ULL << 40) - 1;

// Whether the copy fits the record: a size beyond 32 bits or an address
// beyond 40 would be cut to another copy (fewer bytes, other memory), so it
// is refused before the runtime is asked.
bool die2dieFits(uint64_t srcAddr, uint64_t dstAddr, size_t size)
{
    // For example, an address of 1 << 40 has a bit outside the mask and is refused, where masking
    // would have made it 0.
    return size <= UINT32_MAX && (srcAddr & ~kMask40) == 0 && (dstAddr & ~kMask40) == 0;
}

zvccrt_die2die_copy die2dieRecord(uint64_t srcAddr, uint32_t srcDev, uint64_t dstAddr, uint32_t dstDev, size_t size)
{
    // Zeroed first, so that padding and the unused word reach the runtime as 0.
    zvccrt_die2die_copy record{};
    record.dev_a = srcDev;
    record.dev_b = dstDev;
    record.size = static_cast<uint32_t>(size);
    record.unused = 0;
    // Masking does not change addresses that passed die2dieFits; the record is built before that
    // check.
    record.addr_a = srcAddr & kMask40;
    record.addr_b = dstAddr & kMask40;
    return record;
}
}  // namespace

uint32_t RTModule::copyDevices(uint64_t srcAddr, uint32_t srcDev, uint64_t dstAddr, uint32_t dstDev, size_t size)
{
    auto fn = slot<zvccrt_copy_die2die_t>(kCopyDie2Die, "copyDevices", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const zvccrt_die2die_copy record = die2dieRecord(srcAddr, srcDev, dstAddr, dstDev, size);
    // The record is built but not sent when the copy does not fit; the answer is then 500002.
    const uint32_t rc = die2dieFits(srcAddr, dstAddr, size) ? fn(&record) : kBadArgument;
    return rc == 0 ? 0
                   : reportFailure("copyDevices", rc,
                                   "Failed to copy memory (%lu bytes) across devices %u -> %u, rc=%u (%s).", size,
                                   srcDev, dstDev);
}

uint32_t RTModule::copyDevicesAsync(uint64_t srcAddr, uint32_t srcDev, uint64_t dstAddr, uint32_t dstDev, size_t size,
                                    void* block)
{
    auto fn = slot<zvccrt_copy_die2die_async_t>(kCopyDie2DieAsync, "copyDevicesAsync", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const zvccrt_die2die_copy record = die2dieRecord(srcAddr, srcDev, dstAddr, dstDev, size);
    const uint32_t rc = die2dieFits(srcAddr, dstAddr, size) ? fn(&record, block) : kBadArgument;
    return rc == 0 ? 0
                   : reportFailure("copyDevicesAsync", rc,
                                   "Failed to copy memory async (%lu bytes) across devices %u -> %u, rc=%u (%s).", size,
                                   srcDev, dstDev);
}

uint32_t RTModule::unregisterGetOutput(uint32_t dev)
{
    auto fn = slot<zvccrt_get_output_unregister_t>(kGetOutputUnregister, "unregisterGetOutput", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev);
    return rc == 0 ? 0
                   : reportFailure("unregisterGetOutput", rc,
                                   "Failed to unregister getoutput for device %u, rc=%u (%s).", dev);
}

uint32_t RTModule::mallocStream(uint32_t dev, size_t size, uint64_t* addr)
{
    auto fn = slot<zvccrt_malloc_stream_t>(kMallocStream, "mallocStream", false);
    if (fn == nullptr) return kZvceNotImplemented;
    return allocateCard(fn, "mallocStream", "Failed to allocate stream memory (%lu bytes) in device %u, rc=%u (%s).",
                        dev, size, addr);
}

uint32_t RTModule::freeStream(uint32_t dev, uint64_t addr)
{
    auto fn = slot<zvccrt_free_stream_t>(kFreeStream, "freeStream", false);
    if (fn == nullptr) return kZvceNotImplemented;
    return releaseCard(fn, "freeStream", "Failed to free stream for device %u, rc=%u (%s).", dev, addr);
}

uint32_t RTModule::createOperator(uint32_t dev, const char* name, uint32_t size, uint32_t* out)
{
    auto fn = slot<zvccrt_create_operator_t>(kCreateOperator, "createOperator", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, name, size, out);
    if (rc == 0) return 0;
    // Code 1 means the image already exists on the card; it is logged at info level and answered
    // as success.
    if (rc == 1) {
        ZVCM_LOG(ZVCM_LOG_INFO, "createOperator", "Op already loaded in device %u", dev);
        return 0;
    }
    return reportFailure("createOperator", rc, "Failed to malloc memory (%u bytes) for Op %s on device %u, rc=%u (%s).",
                         size, name, dev);
}

uint32_t RTModule::loadOperator(uint32_t dev, const char* name, const void* data, uint32_t size)
{
    auto fn = slot<zvccrt_load_operator_t>(kLoadOperator, "loadOperator", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // The host address of the image goes to the runtime as a 64-bit integer.
    const uint32_t rc = fn(dev, name, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)), size);
    return rc == 0
               ? 0
               : reportFailure("loadOperator", rc, "Failed to load operator %s on device %u, rc=%u (%s).", name, dev);
}

uint32_t RTModule::getZoneInfo(uint32_t dev, uint32_t zone, zvccrt_zone_info* out)
{
    auto fn = slot<zvccrt_get_zone_info_t>(kGetZoneInfo, "getZoneInfo", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, zone, out);
    return rc == 0 ? 0 : reportFailure("getZoneInfo", rc, "Failed to get zone info for device %u, rc=%u (%s).", dev);
}

uint32_t RTModule::freeZoneInfo(zvccrt_zone_info* info)
{
    auto fn = slot<zvccrt_free_zone_info_t>(kFreeZoneInfo, "freeZoneInfo", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(info);
    return rc == 0 ? 0 : reportFailure("freeZoneInfo", rc, "Failed to free zone info, rc=%u (%s).");
}

uint32_t RTModule::createProgram(uint32_t dev, const void* data, size_t size, const char* name, uint32_t opType,
                                 zvccrt_op_version* out)
{
    auto fn = slot<zvccrt_program_create_t>(kProgramCreate, "createProgram", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // Unlike the copy wrappers, the size goes through without a width check.
    const uint32_t rc = fn(dev, data, size, name, opType, out);
    return rc == 0 ? 0
                   : reportFailure("createProgram", rc,
                                   "Failed to create program from %s (size: %lu, opType: %u) on device %u, rc=%u (%s).",
                                   name, size, opType, dev);
}

uint32_t RTModule::getProgramFunc(uint32_t dev, const char* name, uint32_t* out)
{
    auto fn = slot<zvccrt_program_get_function_t>(kProgramGetFunction, "getProgramFunc", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, name, out);
    return rc == 0 ? 0
                   : reportFailure("getProgramFunc", rc,
                                   "Failed to get program func entry for %s on device %u, rc=%u (%s).", name, dev);
}

uint32_t RTModule::getProgramFuncList(uint32_t dev, const char* name, zvccrt_function_list* out)
{
    auto fn = slot<zvccrt_program_get_function_list_t>(kProgramGetFunctionList, "getProgramFuncList", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, name, out);
    return rc == 0 ? 0
                   : reportFailure("getProgramFuncList", rc,
                                   "Failed to get program func list from %s on device %u, rc=%u (%s).", name, dev);
}

uint32_t RTModule::freeProgramFuncList(zvccrt_function_list* list)
{
    auto fn = slot<zvccrt_program_free_function_list_t>(kProgramFreeFunctionList, "freeProgramFuncList", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(list);
    return rc == 0 ? 0 : reportFailure("freeProgramFuncList", rc, "Failed to free program func list, rc=%u (%s).");
}

uint32_t RTModule::destroyProgram(uint32_t dev, const char* name)
{
    auto fn = slot<zvccrt_program_destroy_t>(kProgramDestroy, "destroyProgram", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, name);
    return rc == 0 ? 0
                   : reportFailure("destroyProgram", rc, "Failed to destroy program %s on device %u, rc=%u (%s).", name,
                                   dev);
}

uint32_t RTModule::runStream(uint32_t dev, const zvccrt_run_record* run)
{
    auto fn = slot<zvccrt_run_stream_t>(kRunStream, "runStream", false);
    if (fn == nullptr) return kZvceNotImplemented;
    const uint32_t rc = fn(dev, run);
    return rc == 0 ? 0 : reportFailure("runStream", rc, "Failed to run stream on device %u, rc=%u (%s).", dev);
}

uint32_t RTModule::runStreamWithOpInfo(uint32_t dev, const zvccrt_run_record* run, const zvccrt_run_item* opInfo,
                                       uint32_t count)
{
    auto fn = slot<zvccrt_async_run_stream_t>(kAsyncRunStream, "runStreamWithOpInfo", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // `count` items of opInfo go with the run record; the log shows the array's address and count.
    const uint32_t rc = fn(dev, run, opInfo, count);
    return rc == 0
               ? 0
               : reportFailure("runStreamWithOpInfo", rc,
                               "Failed to run stream with opInfo (opInfo=0x%llx, size=%u) on device %u, rc=%u (%s).",
                               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opInfo)), count, dev);
}

uint32_t RTModule::runStreamSync(uint32_t dev, uint32_t streamAddr, uint32_t timeout, uint32_t* out)
{
    auto fn = slot<zvccrt_run_stream_sync_t>(kRunStreamSync, "runStreamSync", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // The 32-bit stream address is widened only for the %llx in the log.
    const uint32_t rc = fn(dev, streamAddr, timeout, out);
    return rc == 0
               ? 0
               : reportFailure("runStreamSync", rc,
                               "Failed to run stream sync (streamAddr=0x%llx, timeout=%u) on device %u, rc=%u (%s).",
                               static_cast<unsigned long long>(streamAddr), timeout, dev);
}

uint32_t RTModule::runStreamWithOpInfoSync(uint32_t dev, const zvccrt_run_item* opInfo, uint32_t count,
                                           uint32_t timeout, uint32_t* out)
{
    auto fn = slot<zvccrt_sync_run_stream_t>(kSyncRunStream, "runStreamWithOpInfoSync", false);
    if (fn == nullptr) return kZvceNotImplemented;
    // The runtime writes its result through `out`; on failure the log shows the array address,
    // count and limit.
    const uint32_t rc = fn(dev, opInfo, count, timeout, out);
    return rc == 0 ? 0
                   : reportFailure(
                         "runStreamWithOpInfoSync", rc,
                         "Failed to run stream with opInfo sync (opInfo=0x%llx, size=%u, timout=%u) on device %u, "
                         "rc=%u (%s).",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opInfo)), count, timeout, dev);
}

}  // namespace zvcm
}  // namespace tarnwick
