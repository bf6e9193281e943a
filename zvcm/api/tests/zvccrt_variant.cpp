// A test-built accelerator runtime for cases the real one cannot show.
//   full      every entry point the module looks up, the five asynchronous
//             ones the real runtime lacks included
//   noidinfo  only a few entries, not the device identity (never "loaded")
// Every call answers the code of ZVCM_TEST_RT_RC (default 0) unless a test
// scripted another for that entry (zvcm_test_set_rc), and is recorded as
// "<entry> <device>" (zvcm_test_calls). Host memory is real heap memory.
// Operators: the function list a program answers is scripted
// (zvcm_test_set_function_list, empty by default), an operator's card base
// too (zvcm_test_set_operator_base), and the bytes given to load_operator are
// kept (zvcm_test_loaded_operator).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zvccrt.h"

namespace {
// Atomic where threaded tests call concurrently.
struct Recorded {
    std::atomic<uint32_t> direction{0xFFFFFFFFu};
    unsigned char die2die[sizeof(zvccrt_die2die_copy)] = {};
    std::atomic<void*> block{nullptr};
    std::atomic<uint32_t> memsetValue{0};
    std::mutex mutex;  // guards the two below
    std::string calls;
    std::map<std::string, uint32_t> codes;
    std::vector<zvccrt_vdsp_function> functions;
    uint32_t operatorBase = 0x20000000u;
    std::vector<uint8_t> loaded;
} g_rec;

constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// Whether calls are recorded and scripted (a benchmark turns both off).
std::atomic<bool> g_recording{true};

// Records the call and answers its code.
uint32_t call(const char* entry, uint32_t dev)
{
    if (!g_recording.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.calls += std::string(entry) + " " + std::to_string(dev) + ";";
    auto it = g_rec.codes.find(entry);
    if (it != g_rec.codes.end()) return it->second;
    const char* v = std::getenv("ZVCM_TEST_RT_RC");
    return v != nullptr ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
}
}  // namespace

extern "C" {
#define RT_EXPORT __attribute__((visibility("default")))

// What the calls received, for the tests.
RT_EXPORT uint32_t zvcm_test_last_direction() { return g_rec.direction; }
RT_EXPORT const unsigned char* zvcm_test_last_die2die() { return g_rec.die2die; }
RT_EXPORT void* zvcm_test_last_block() { return g_rec.block; }
RT_EXPORT uint32_t zvcm_test_last_memset_value() { return g_rec.memsetValue; }
// The calls so far ("<entry> <device>;" each; device 4294967295 when the
// entry takes none), then forgets them.
RT_EXPORT void zvcm_test_take_calls(char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    std::snprintf(out, size, "%s", g_rec.calls.c_str());
    g_rec.calls.clear();
}
// The code an entry answers from now on.
RT_EXPORT void zvcm_test_set_rc(const char* entry, uint32_t rc)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.codes[entry] = rc;
}

// Off: every entry answers 0 at once, recording nothing.
RT_EXPORT void zvcm_test_set_recording(int on) { g_recording = on != 0; }
// The records every function list answers from now on.
RT_EXPORT void zvcm_test_set_function_list(const zvccrt_vdsp_function* records, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.functions.assign(records, records + count);
}
// The card base create_operator answers.
RT_EXPORT void zvcm_test_set_operator_base(uint32_t base)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.operatorBase = base;
}
// The bytes of the last load_operator; their count in *size.
RT_EXPORT const uint8_t* zvcm_test_loaded_operator(size_t* size)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    *size = g_rec.loaded.size();
    return g_rec.loaded.data();
}

RT_EXPORT const char* get_version(void) { return "libzvccrt.so variant"; }
RT_EXPORT uint32_t zvccrt_init(uint32_t dev) { return call("zvccrt_init", dev); }
RT_EXPORT uint32_t zvccrt_malloc_ddr_share(uint32_t dev, uint32_t, uint32_t, uint32_t* addr)
{
    *addr = 0x1000;
    return call("zvccrt_malloc_ddr_share", dev);
}
RT_EXPORT uint32_t zvccrt_free_ddr_share(uint32_t dev, uint32_t) { return call("zvccrt_free_ddr_share", dev); }
RT_EXPORT uint32_t zvccrt_malloc_inout(uint32_t dev, uint32_t, uint32_t, uint32_t* addr)
{
    *addr = 0x2000;
    return call("zvccrt_malloc_inout", dev);
}
RT_EXPORT uint32_t zvccrt_free_inout(uint32_t dev, uint32_t) { return call("zvccrt_free_inout", dev); }
RT_EXPORT uint32_t zvccrt_memcpy(uint32_t dev, void*, uint32_t, void*, uint32_t type)
{
    g_rec.direction = type;
    return call("zvccrt_memcpy", dev);
}
RT_EXPORT uint32_t zvccrt_memset(uint32_t dev, uint32_t, int value, uint32_t)
{
    g_rec.memsetValue = static_cast<uint32_t>(value);
    return call("zvccrt_memset", dev);
}
RT_EXPORT uint32_t zvccrt_copy_die2die(const zvccrt_die2die_copy* copy)
{
    std::memcpy(g_rec.die2die, copy, sizeof(g_rec.die2die));
    return call("zvccrt_copy_die2die", kNoDevice);
}
RT_EXPORT uint32_t zvccrt_create_operator(uint32_t dev, const char*, uint32_t, uint32_t* addr)
{
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        *addr = g_rec.operatorBase;
    }
    return call("zvccrt_create_operator", dev);
}

#ifndef ZVCM_VARIANT_MINIMAL
RT_EXPORT uint32_t zvccrt_get_device_id_info(uint32_t dev, zvccrt_device_id_info* info)
{
    *info = {dev, 7, 7, 9, 9};
    return call("zvccrt_get_device_id_info", dev);
}
RT_EXPORT uint32_t zvccrt_malloc_host(uint32_t dev, uint32_t size, void** ptr)
{
    const uint32_t rc = call("zvccrt_malloc_host", dev);
    if (rc == 0) *ptr = std::malloc(size != 0 ? size : 1);
    return rc;
}
RT_EXPORT uint32_t zvccrt_free_host(uint32_t dev, void* ptr)
{
    const uint32_t rc = call("zvccrt_free_host", dev);
    if (rc == 0) std::free(ptr);
    return rc;
}
RT_EXPORT uint32_t zvccrt_memcpy_async(uint32_t dev, void*, uint32_t, void*, uint32_t type, void* block)
{
    g_rec.direction = type;
    g_rec.block = block;
    return call("zvccrt_memcpy_async", dev);
}
RT_EXPORT uint32_t zvccrt_memcpy_async_return(void* block, void* block2, uint32_t)
{
    g_rec.block = block == block2 ? block : nullptr;
    return call("zvccrt_memcpy_async_return", kNoDevice);
}
RT_EXPORT uint32_t zvccrt_memset_async(uint32_t dev, uint32_t, int, uint32_t, void* block)
{
    g_rec.block = block;
    return call("zvccrt_memset_async", dev);
}
RT_EXPORT uint32_t zvccrt_copy_die2die_async(const zvccrt_die2die_copy* copy, void* block)
{
    std::memcpy(g_rec.die2die, copy, sizeof(g_rec.die2die));
    g_rec.block = block;
    return call("zvccrt_copy_die2die_async", kNoDevice);
}
RT_EXPORT uint32_t zvccrt_get_output_unregister(uint32_t dev) { return call("zvccrt_get_output_unregister", dev); }
RT_EXPORT uint32_t zvccrt_malloc_stream(uint32_t dev, uint32_t, uint32_t, uint32_t* addr)
{
    *addr = 0x3000;
    return call("zvccrt_malloc_stream", dev);
}
RT_EXPORT uint32_t zvccrt_free_stream(uint32_t dev, uint32_t) { return call("zvccrt_free_stream", dev); }
RT_EXPORT uint32_t zvccrt_load_operator(uint32_t dev, const char*, uint64_t src, uint32_t size)
{
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(src));
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        g_rec.loaded.assign(bytes, bytes + size);
    }
    return call("zvccrt_load_operator", dev);
}
RT_EXPORT uint32_t zvccrt_get_zone_info(uint32_t dev, uint32_t, zvccrt_zone_info*)
{
    return call("zvccrt_get_zone_info", dev);
}
RT_EXPORT uint32_t zvccrt_free_zone_info(zvccrt_zone_info*) { return call("zvccrt_free_zone_info", kNoDevice); }
RT_EXPORT uint32_t zvccrt_program_create(uint32_t dev, const void*, uint64_t, const char*, uint32_t, zvccrt_op_version*)
{
    return call("zvccrt_program_create", dev);
}
RT_EXPORT uint32_t zvccrt_program_get_function(uint32_t dev, const char*, uint32_t*)
{
    return call("zvccrt_program_get_function", dev);
}
RT_EXPORT uint32_t zvccrt_program_get_function_list(uint32_t dev, const char*, zvccrt_function_list* list)
{
    const uint32_t rc = call("zvccrt_program_get_function_list", dev);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    list->count = static_cast<uint32_t>(g_rec.functions.size());
    list->records = nullptr;
    if (!g_rec.functions.empty()) {
        auto* records = new zvccrt_vdsp_function[g_rec.functions.size()];
        std::memcpy(records, g_rec.functions.data(), g_rec.functions.size() * sizeof(zvccrt_vdsp_function));
        list->records = records;
    }
    return 0;
}
RT_EXPORT uint32_t zvccrt_program_free_function_list(zvccrt_function_list* list)
{
    delete[] static_cast<zvccrt_vdsp_function*>(list->records);
    list->records = nullptr;
    list->count = 0;
    return call("zvccrt_program_free_function_list", kNoDevice);
}
RT_EXPORT uint32_t zvccrt_program_destroy(uint32_t dev, const char*) { return call("zvccrt_program_destroy", dev); }
RT_EXPORT uint32_t zvccrt_run_stream(uint32_t dev, const zvccrt_run_record*) { return call("zvccrt_run_stream", dev); }
RT_EXPORT uint32_t zvccrt_async_run_stream(uint32_t dev, const zvccrt_run_record*, const zvccrt_run_item*, uint32_t)
{
    return call("zvccrt_async_run_stream", dev);
}
RT_EXPORT uint32_t zvccrt_run_stream_sync(uint32_t dev, uint32_t, uint32_t, uint32_t*)
{
    return call("zvccrt_run_stream_sync", dev);
}
RT_EXPORT uint32_t zvccrt_sync_run_stream(uint32_t dev, const zvccrt_run_item*, uint32_t, uint32_t, uint32_t*)
{
    return call("zvccrt_sync_run_stream", dev);
}
#endif
}
