// The gralloc1 device interface: the device record that the gralloc module's
// "gralloc" open returns, its function table, result codes and usage bits.
#pragma once

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include <cstdint>

// hw_get_module builds the library name "gralloc.<variant>.so" from this id.
#define GRALLOC_HARDWARE_MODULE_ID "gralloc"
#define GRALLOC_HARDWARE_MODULE_NAME "gralloc"

extern "C" {

// Opaque handle made by CREATE_DESCRIPTOR, shaped by the SET_* calls, handed to ALLOCATE and ended
// by DESTROY_DESCRIPTOR.
typedef uint64_t gralloc1_buffer_descriptor_t;

// Results of every gralloc1 function.
enum gralloc1_error_t : int32_t {
    // Success is zero, so any nonzero result is one of the errors below.
    GRALLOC1_ERROR_NONE = 0,
    GRALLOC1_ERROR_BAD_DESCRIPTOR = 1,
    GRALLOC1_ERROR_BAD_HANDLE = 2,
    GRALLOC1_ERROR_BAD_VALUE = 3,
    GRALLOC1_ERROR_NOT_SHARED = 4,
    GRALLOC1_ERROR_NO_RESOURCES = 5,
    GRALLOC1_ERROR_UNDEFINED = 6,
    GRALLOC1_ERROR_UNSUPPORTED = 7,
};

// Usage bits (consumer and producer usage words).
enum : uint64_t {
    GRALLOC1_USAGE_CPU_READ = 0x2,
    // Each OFTEN value contains its plain bit: 0x6 includes 0x2 and 0x60 includes 0x20. A test for
    // CPU_READ therefore also matches CPU_READ_OFTEN.
    GRALLOC1_USAGE_CPU_READ_OFTEN = 0x6,
    GRALLOC1_USAGE_CPU_WRITE = 0x20,
    GRALLOC1_USAGE_CPU_WRITE_OFTEN = 0x60,
    GRALLOC1_USAGE_GPU_TEXTURE = 0x100,
    GRALLOC1_USAGE_GPU_RENDER_TARGET = 0x200,
    GRALLOC1_USAGE_CLIENT_TARGET = 0x1000,
    GRALLOC1_USAGE_PROTECTED = 0x4000,
    GRALLOC1_USAGE_VIDEO_ENCODER = 0x10000,
    GRALLOC1_USAGE_VIDEO_DECODER = 0x400000,
    GRALLOC1_USAGE_GPU_DATA_BUFFER = 0x800000,
};

// Indices of the functions a gralloc1 device hands out through getFunction.
enum gralloc1_function_descriptor_t : int32_t {
    // Values are not contiguous; getFunction is asked by these indices, and INVALID is zero.
    GRALLOC1_FUNCTION_INVALID = 0,
    GRALLOC1_FUNCTION_CREATE_DESCRIPTOR = 2,
    GRALLOC1_FUNCTION_DESTROY_DESCRIPTOR = 3,
    GRALLOC1_FUNCTION_SET_CONSUMER_USAGE = 4,
    GRALLOC1_FUNCTION_SET_DIMENSIONS = 5,
    GRALLOC1_FUNCTION_SET_FORMAT = 6,
    GRALLOC1_FUNCTION_SET_PRODUCER_USAGE = 7,
    GRALLOC1_FUNCTION_GET_STRIDE = 13,
    GRALLOC1_FUNCTION_ALLOCATE = 14,
    GRALLOC1_FUNCTION_RETAIN = 15,
    GRALLOC1_FUNCTION_RELEASE = 16,
    GRALLOC1_FUNCTION_LOCK = 18,
    GRALLOC1_FUNCTION_UNLOCK = 20,
    GRALLOC1_FUNCTION_SET_LAYER_COUNT = 21,
};

// Origin plus size, unlike hwc_rect_t, which stores right and bottom edges.
struct gralloc1_rect_t {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// getFunction returns this untyped pointer; the caller casts it to the GRALLOC1_PFN type matching
// the descriptor it asked for.
typedef void (*gralloc1_function_pointer_t)();

// common comes first, so the hw_device_t pointer written by the module's open has the same address
// as this record.
struct gralloc1_device_t {
    hw_device_t common;
    void (*getCapabilities)(gralloc1_device_t* device, uint32_t* outCount, int32_t* outCapabilities);
    gralloc1_function_pointer_t (*getFunction)(gralloc1_device_t* device, int32_t descriptor);
};

// Function types of the table.
typedef int32_t (*GRALLOC1_PFN_CREATE_DESCRIPTOR)(gralloc1_device_t*, gralloc1_buffer_descriptor_t*);
typedef int32_t (*GRALLOC1_PFN_DESTROY_DESCRIPTOR)(gralloc1_device_t*, gralloc1_buffer_descriptor_t);
typedef int32_t (*GRALLOC1_PFN_SET_CONSUMER_USAGE)(gralloc1_device_t*, gralloc1_buffer_descriptor_t, uint64_t);
typedef int32_t (*GRALLOC1_PFN_SET_PRODUCER_USAGE)(gralloc1_device_t*, gralloc1_buffer_descriptor_t, uint64_t);
typedef int32_t (*GRALLOC1_PFN_SET_DIMENSIONS)(gralloc1_device_t*, gralloc1_buffer_descriptor_t, uint32_t, uint32_t);
typedef int32_t (*GRALLOC1_PFN_SET_FORMAT)(gralloc1_device_t*, gralloc1_buffer_descriptor_t, int32_t);
typedef int32_t (*GRALLOC1_PFN_SET_LAYER_COUNT)(gralloc1_device_t*, gralloc1_buffer_descriptor_t, uint32_t);
typedef int32_t (*GRALLOC1_PFN_GET_STRIDE)(gralloc1_device_t*, buffer_handle_t, uint32_t*);
// Takes a count, then that many descriptors, and writes the same number of handles to the last
// array.
typedef int32_t (*GRALLOC1_PFN_ALLOCATE)(gralloc1_device_t*, uint32_t, const gralloc1_buffer_descriptor_t*,
                                         buffer_handle_t*);
typedef int32_t (*GRALLOC1_PFN_RETAIN)(gralloc1_device_t*, buffer_handle_t);
typedef int32_t (*GRALLOC1_PFN_RELEASE)(gralloc1_device_t*, buffer_handle_t);
// Maps the buffer for the given usages over accessRegion and writes the CPU address to outData.
typedef int32_t (*GRALLOC1_PFN_LOCK)(gralloc1_device_t*, buffer_handle_t, uint64_t producerUsage,
                                     uint64_t consumerUsage, const gralloc1_rect_t* accessRegion, void** outData,
                                     int32_t acquireFence);
// Writes the buffer's release fence to outReleaseFence when unlocking.
typedef int32_t (*GRALLOC1_PFN_UNLOCK)(gralloc1_device_t*, buffer_handle_t, int32_t* outReleaseFence);

}  // extern "C"
