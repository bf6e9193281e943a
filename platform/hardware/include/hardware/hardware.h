// Hardware modules: the record a HAL module library exports under the symbol
// "HMI" (hw_module_t, 248 bytes on 64-bit targets), the record an opened device
// starts with (hw_device_t), and the loader hw_get_module. The fields are the
// ones this system's modules and their callers use; the rest of the record is
// a reserved tail so that the size matches what a module loader expects.
#pragma once

#include <cstddef>
#include <cstdint>

#define HW_MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG HW_MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG HW_MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')
#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj)&0xff) << 8) | ((min)&0xff))
#define HARDWARE_HAL_API_VERSION HARDWARE_MAKE_API_VERSION(1, 0)
// The symbol under which a module library exports its hw_module_t.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

extern "C" {

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    // Opens the device `id` of the module; 0 and *device, or a negative errno.
    int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;  // HARDWARE_MODULE_TAG
    uint16_t module_api_version;
    uint16_t hal_api_version;  // HARDWARE_HAL_API_VERSION
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;  // set by the loader
    uintptr_t reserved[32 - 7];
};

struct hw_device_t {
    uint32_t tag;  // HARDWARE_DEVICE_TAG
    uint32_t version;
    hw_module_t* module;
    uintptr_t reserved[12];
    int (*close)(hw_device_t* device);
};

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(hw_module_t) == 248, "module record size");
static_assert(offsetof(hw_module_t, id) == 8);
static_assert(offsetof(hw_module_t, methods) == 32);
static_assert(offsetof(hw_module_t, dso) == 40);
static_assert(sizeof(hw_device_t) == 120, "device record size");
static_assert(offsetof(hw_device_t, close) == 112);
#endif

// Loads the module library "<id>.<variant>.so" from the HAL folder fixed at
// build time and returns its record. The variant is the property
// "ro.hardware.<id>", else "ro.hardware", else the build's default variant.
// 0, or -ENOENT / -EINVAL with *module null. A loaded module stays loaded.
int hw_get_module(const char* id, const hw_module_t** module);

}  // extern "C"
