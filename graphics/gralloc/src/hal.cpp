// The gralloc HAL module library: its module record, the module object over
// the process's services library, started when the library is loaded and
// torn down when it is unloaded.
#include "gralloc_module.h"

#include <hardware/hardware.h>

namespace zvgfx {
namespace {

GrallocKit& process_kit()
{
    static GrallocKit kit;
    return kit;
}

GrallocModule& process_module()
{
    static GrallocModule* module = new GrallocModule(gpusvc::process_services(), process_kit());
    return *module;
}

int hal_open(const hw_module_t* module, const char* name, hw_device_t** device)
{
    try {
        GrallocModule& m = process_module();
        m.SetHalModule(const_cast<hw_module_t*>(module));
        return m.OpenGraphicsHAL(name, device);
    } catch (...) {
        return -12;
    }
}

hw_module_methods_t g_methods = {hal_open};

__attribute__((constructor)) void hal_load()
{
    try {
        process_module().OpenServices();
    } catch (...) {
    }
}

__attribute__((destructor)) void hal_unload()
{
    try {
        process_module().Exit();
    } catch (...) {
    }
}

}  // namespace
}  // namespace zvgfx

extern "C" {
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG,
    HARDWARE_MAKE_API_VERSION(1, 0),
    HARDWARE_HAL_API_VERSION,
    GRALLOC_HARDWARE_MODULE_ID,
    "Graphics memory allocator",
    "zv graphics",
    &zvgfx::g_methods,
    nullptr,
    {},
};
}  // extern "C"
