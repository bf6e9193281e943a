// A test-built accelerator runtime for what the real one cannot show: the
// six entry points the buffer manager binds (one left out when
// VIDEO_RT_OMIT names it), video memory handed out by a counter, every call
// counted, and a forced result per entry point. Tests reach the controls
// through the handle of the loaded library (video_rt_*).
#include <atomic>
#include <cstdint>
#include <cstring>

#include "zvccrt.h"

namespace {

enum Entry { kInit, kMalloc, kFree, kPid, kStatus, kReserver, kEntries };
const char* const kNames[kEntries] = {"zvccrt_init",
                                      "zvccrt_malloc_video_32bit",
                                      "zvccrt_free_video_32bit",
                                      "zvccrt_get_current_pid",
                                      "zvccrt_get_process_status",
                                      "zvccrt_get_video_reserver_ddr"};
std::atomic<int> g_calls[kEntries];
std::atomic<uint32_t> g_result[kEntries];

uint32_t Call(Entry e)
{
    g_calls[e].fetch_add(1, std::memory_order_relaxed);
    return g_result[e].load(std::memory_order_relaxed);
}

int IndexOf(const char* name)
{
    for (int i = 0; i < kEntries; ++i) {
        if (name != nullptr && std::strcmp(name, kNames[i]) == 0) return i;
    }
    return -1;
}

}  // namespace

#define RT_EXPORT extern "C" __attribute__((visibility("default")))

RT_EXPORT int video_rt_calls(const char* name)
{
    const int i = IndexOf(name);
    return i < 0 ? -1 : g_calls[i].load();
}
RT_EXPORT void video_rt_set_result(const char* name, uint32_t rc)
{
    const int i = IndexOf(name);
    if (i >= 0) g_result[i] = rc;
}

#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 0
RT_EXPORT uint32_t zvccrt_init(uint32_t) { return Call(kInit); }
#endif
#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 1
RT_EXPORT uint32_t zvccrt_malloc_video_32bit(uint32_t, uint32_t alignment, uint64_t size, uint64_t* addr)
{
    static std::atomic<uint64_t> next{0xC0000000u};
    const uint32_t rc = Call(kMalloc);
    if (rc == 0) *addr = next.fetch_add((size + alignment - 1) / alignment * alignment);
    return rc;
}
#endif
#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 2
RT_EXPORT uint32_t zvccrt_free_video_32bit(uint32_t, uint64_t) { return Call(kFree); }
#endif
#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 3
RT_EXPORT uint32_t zvccrt_get_current_pid(uint32_t, uint32_t* pid)
{
    *pid = 4242;
    return Call(kPid);
}
#endif
#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 4
RT_EXPORT uint32_t zvccrt_get_process_status(uint32_t, uint32_t, uint32_t* status)
{
    *status = 1;
    return Call(kStatus);
}
#endif
#if !defined(VIDEO_RT_OMIT) || VIDEO_RT_OMIT != 5
RT_EXPORT uint32_t zvccrt_get_video_reserver_ddr(uint32_t, addr_ext*) { return Call(kReserver); }
#endif
