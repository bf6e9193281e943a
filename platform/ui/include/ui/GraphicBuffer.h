// GraphicBuffer: a reference-counted graphics buffer of the Android platform
// layer, as the display path and the buffer queue use it. A buffer is either
// allocated through the gralloc module (hw_get_module("gralloc"), gralloc1
// device) or imported from a native handle that came from another process
// (cloned, taken or wrapped). lock() maps plane 0 of the buffer for the CPU.
#pragma once

#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <string>

namespace android {

class GraphicBuffer : public RefBase {
public:
    enum HandleWrapMethod {
        WRAP_HANDLE,   // use the handle; the caller keeps owning it
        TAKE_HANDLE,   // own the handle: closed and deleted with the buffer
        CLONE_HANDLE,  // own a clone (descriptors duplicated); the caller keeps the original
    };

    // Allocates a buffer through the gralloc module.
    GraphicBuffer(uint32_t width, uint32_t height, int32_t format, uint32_t layerCount, uint64_t usage,
                  std::string requestorName = "<Unknown>");
    GraphicBuffer(uint32_t width, uint32_t height, int32_t format, uint64_t usage,
                  std::string requestorName = "<Unknown>");
    // Imports a buffer from a native handle with the given properties.
    GraphicBuffer(const native_handle_t* handle, HandleWrapMethod method, uint32_t width, uint32_t height,
                  int32_t format, uint32_t layerCount, uint64_t usage, uint32_t stride);

    GraphicBuffer(const GraphicBuffer&) = delete;
    GraphicBuffer& operator=(const GraphicBuffer&) = delete;

    // NO_ERROR when the buffer has a usable handle, else why not.
    status_t initCheck() const { return mInitCheck; }

    uint32_t getWidth() const { return mWidth; }
    uint32_t getHeight() const { return mHeight; }
    uint32_t getStride() const { return mStride; }
    uint64_t getUsage() const { return mUsage; }
    int32_t getPixelFormat() const { return mFormat; }
    uint32_t getLayerCount() const { return mLayerCount; }
    const native_handle_t* getNativeHandle() const { return handle; }

    // Maps plane 0 (the handle's first descriptor) for the CPU: readable, and
    // writable when `usage` has a CPU write bit. BAD_VALUE without a buffer or
    // when already locked, NO_MEMORY when the mapping fails.
    status_t lock(uint32_t usage, void** vaddr);
    status_t unlock();

    // The buffer's native handle (null when initCheck() fails).
    const native_handle_t* handle = nullptr;

protected:
    ~GraphicBuffer() override;

private:
    enum class Owner { None, Handle, Allocator };

    status_t allocate(const std::string& requestorName);

    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mStride = 0;
    int32_t mFormat = 0;
    uint32_t mLayerCount = 0;
    uint64_t mUsage = 0;
    status_t mInitCheck = NO_INIT;
    Owner mOwner = Owner::None;
    void* mMapped = nullptr;
    size_t mMappedSize = 0;
};

}  // namespace android
