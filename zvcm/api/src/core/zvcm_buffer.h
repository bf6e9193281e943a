// Data buffers: the description of one block of memory the caller holds (a
// host pointer or a card address), its size and the device it lives on. The
// object never allocates, copies or frees that memory.
#ifndef ZVCM_BUFFER_H
#define ZVCM_BUFFER_H

#include <cstdint>

#include "zvcm_data.h"

namespace tarnwick {
namespace zvcm {

class DataBuffer {
public:
    DataBuffer(uint64_t handle, uint64_t size, zvcmDeviceInfo devInfo) : handle_(handle), size_(size), devInfo_(devInfo)
    {}

    // Replaces all three values as given (no check of their agreement).
    bool update(uint64_t handle, uint64_t size, zvcmDeviceInfo devInfo)
    {
        handle_ = handle;
        size_ = size;
        devInfo_ = devInfo;
        return true;
    }

    uint64_t handle() const { return handle_; }
    uint64_t size() const { return size_; }
    zvcmDeviceInfo deviceInfo() const { return devInfo_; }

private:
    uint64_t handle_;
    uint64_t size_;
    zvcmDeviceInfo devInfo_;
};

}  // namespace zvcm
}  // namespace tarnwick

#endif
