// A test-built accelerator runtime for cases the real one cannot show: it
// exports the entry points the module looks up (optionally without the
// device identity entry), answers every call with the code in
// ZVCM_TEST_RT_RC (default 0) and records what the last call received.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zvccrt.h"

namespace {
// Atomic where threaded tests call concurrently.
struct Recorded {
    std::atomic<uint32_t> direction{0xFFFFFFFFu};
    unsigned char die2die[sizeof(zvccrt_die2die_copy)] = {};
    std::atomic<void*> block{nullptr};
    std::atomic<uint32_t> memsetValue{0};
} g_rec;

uint32_t rc() {
    const char* v = std::getenv("ZVCM_TEST_RT_RC");
    return v != nullptr ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
}
}  // namespace

extern "C" {
#define RT_EXPORT __attribute__((visibility("default")))

// What the last calls received, for the tests.
RT_EXPORT uint32_t zvcm_test_last_direction() { return g_rec.direction; }
RT_EXPORT const unsigned char* zvcm_test_last_die2die() { return g_rec.die2die; }
RT_EXPORT void* zvcm_test_last_block() { return g_rec.block; }
RT_EXPORT uint32_t zvcm_test_last_memset_value() { return g_rec.memsetValue; }

RT_EXPORT const char* get_version(void) { return "libzvccrt.so variant"; }
RT_EXPORT uint32_t zvccrt_init(uint32_t) { return rc(); }
RT_EXPORT uint32_t zvccrt_malloc_ddr_share(uint32_t, uint32_t, uint32_t, uint32_t* addr) {
    *addr = 0x1000;
    return rc();
}
RT_EXPORT uint32_t zvccrt_free_ddr_share(uint32_t, uint32_t) { return rc(); }
RT_EXPORT uint32_t zvccrt_malloc_inout(uint32_t, uint32_t, uint32_t, uint32_t* addr) {
    *addr = 0x2000;
    return rc();
}
RT_EXPORT uint32_t zvccrt_free_inout(uint32_t, uint32_t) { return rc(); }
RT_EXPORT uint32_t zvccrt_memcpy(uint32_t, void*, uint32_t, void*, uint32_t type) {
    g_rec.direction = type;
    return rc();
}
RT_EXPORT uint32_t zvccrt_memcpy_async(uint32_t, void*, uint32_t, void*, uint32_t type, void* block) {
    g_rec.direction = type;
    g_rec.block = block;
    return rc();
}
RT_EXPORT uint32_t zvccrt_memset(uint32_t, uint32_t, int value, uint32_t) {
    g_rec.memsetValue = static_cast<uint32_t>(value);
    return rc();
}
RT_EXPORT uint32_t zvccrt_copy_die2die(const zvccrt_die2die_copy* copy) {
    std::memcpy(g_rec.die2die, copy, sizeof(g_rec.die2die));
    return rc();
}
RT_EXPORT uint32_t zvccrt_create_operator(uint32_t, const char*, uint32_t, uint32_t*) { return rc(); }
#ifndef ZVCM_VARIANT_WITHOUT_ID_INFO
RT_EXPORT uint32_t zvccrt_get_device_id_info(uint32_t dev, zvccrt_device_id_info* info) {
    *info = {dev, 7, 7, 9, 9};
    return rc();
}
#endif
}
