// A test-built accelerator runtime with five of the six entry points the
// media library binds (no zvccrt_get_process_status), chosen by library path.
#include <cstdint>

#include "zvccrt.h"

extern "C" {

uint32_t zvccrt_init(uint32_t) { return 0; }
uint32_t zvccrt_malloc_video(uint32_t, uint32_t, uint32_t, uint32_t* addr)
{
    *addr = 0xc0000000u;
    return 0;
}
uint32_t zvccrt_free_video(uint32_t, uint32_t) { return 0; }
uint32_t zvccrt_get_video_reserver_ddr(uint32_t, addr_ext*) { return 0; }
uint32_t zvccrt_get_current_pid(uint32_t, uint32_t* pid)
{
    *pid = 1;
    return 0;
}

}  // extern "C"
