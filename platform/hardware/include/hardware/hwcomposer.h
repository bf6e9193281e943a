// Hardware composer 1.x: the device record a composer module hands out, the
// display contents and layers the composer service passes to prepare and set,
// the callbacks it registers, and the constants this system's composer uses.
// Only what the card's virtual display needs; later device entries stay as
// empty slots.
#pragma once

#include <hardware/hardware.h>

#include <cstddef>
#include <cstdint>

#include <cutils/native_handle.h>

extern "C" {

#define HWC_HARDWARE_MODULE_ID "hwcomposer"
#define HWC_HARDWARE_COMPOSER "composer"

#define HWC_MODULE_API_VERSION_0_1 HARDWARE_MAKE_API_VERSION(0, 1)
// Device API 1.2 (major, minor, header version 1 in the low half).
#define HWC_DEVICE_API_VERSION_1_2 0x01020001u

enum {
    HWC_DISPLAY_PRIMARY = 0,
};

// Layer composition types.
enum {
    HWC_FRAMEBUFFER = 0,         // composed by the GPU into the framebuffer target
    HWC_FRAMEBUFFER_TARGET = 3,  // the target the GPU composed into
};

// query()
enum {
    HWC_BACKGROUND_LAYER_SUPPORTED = 0,
    HWC_VSYNC_PERIOD = 1,
};

// eventControl()
enum {
    HWC_EVENT_VSYNC = 0,
};

// getDisplayAttributes(); the list ends with HWC_DISPLAY_NO_ATTRIBUTE.
enum {
    HWC_DISPLAY_NO_ATTRIBUTE = 0,
    HWC_DISPLAY_VSYNC_PERIOD = 1,
    HWC_DISPLAY_WIDTH = 2,
    HWC_DISPLAY_HEIGHT = 3,
    HWC_DISPLAY_DPI_X = 4,
    HWC_DISPLAY_DPI_Y = 5,
};

typedef const native_handle_t* buffer_handle_t;

struct hwc_rect_t {
    int left;
    int top;
    int right;
    int bottom;
};

struct hwc_region_t {
    size_t numRects;
    const hwc_rect_t* rects;
};

struct hwc_layer_1_t {
    int32_t compositionType;  // HWC_FRAMEBUFFER, HWC_FRAMEBUFFER_TARGET, ...
    uint32_t hints;
    uint32_t flags;
    buffer_handle_t handle;
    uint32_t transform;
    int32_t blending;
    hwc_rect_t sourceCropi;  // integer crop (device API 1.2)
    hwc_rect_t displayFrame;
    hwc_region_t visibleRegionScreen;
    int acquireFenceFd;  // given to the module, which closes it
    int releaseFenceFd;  // set by the module in set(), -1 for none
    uint8_t planeAlpha;
    uint8_t pad[3];
};

struct hwc_display_contents_1_t {
    int retireFenceFd;  // set by the module in set()
    void* dpy;
    void* sur;
    uint32_t flags;
    size_t numHwLayers;
    hwc_layer_1_t hwLayers[0];
};

struct hwc_procs_t {
    void (*invalidate)(const hwc_procs_t* procs);
    void (*vsync)(const hwc_procs_t* procs, int disp, int64_t timestamp);
    void (*hotplug)(const hwc_procs_t* procs, int disp, int connected);
};

struct hwc_composer_device_1_t {
    hw_device_t common;
    int (*prepare)(hwc_composer_device_1_t* dev, size_t numDisplays, hwc_display_contents_1_t** displays);
    int (*set)(hwc_composer_device_1_t* dev, size_t numDisplays, hwc_display_contents_1_t** displays);
    int (*eventControl)(hwc_composer_device_1_t* dev, int disp, int event, int enabled);
    int (*blank)(hwc_composer_device_1_t* dev, int disp, int blank);
    int (*query)(hwc_composer_device_1_t* dev, int what, int* value);
    void (*registerProcs)(hwc_composer_device_1_t* dev, const hwc_procs_t* procs);
    void (*dump)(hwc_composer_device_1_t* dev, char* buff, int buff_len);
    int (*getDisplayConfigs)(hwc_composer_device_1_t* dev, int disp, uint32_t* configs, size_t* numConfigs);
    int (*getDisplayAttributes)(hwc_composer_device_1_t* dev, int disp, uint32_t config, const uint32_t* attributes,
                                int32_t* values);
    void* reserved_proc[8];  // entries of later device versions, empty here
};

}  // extern "C"
