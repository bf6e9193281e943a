// The gralloc module's process-wide private data and its functions: card-local
// allocation of graphics buffers with their buffer handles, CPU access to
// hardware buffers through DMA-copied shadows, and the gralloc1 entries over
// them. Services and kit steps are injected; the HAL library (hal.cpp) builds
// one module over the process's services.
#pragma once

#include "gralloc_kit.h"

#include <gpu_services/gpu_services.h>
#include <gralloc_buffer_handle.h>
#include <hardware/gralloc1.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zvgfx {

// Usage masks of the module.
inline constexpr uint32_t kCpuUsageMask = 0x66;  // CPU read/write often
inline constexpr uint32_t kHardwareUsageMask = 0x00c11300;
// Memory-allocation flag words.
inline constexpr uint64_t kCpuHeapFlags = 0x9800000000001833ull;
inline constexpr uint64_t kDeviceHeapFlags = 0x2000000000000033ull;
inline constexpr uint64_t kSideBufferImportFlags = 0x80081b30ull;
// Direction words of the DMA copy: into the shadow (lock), back to the card (unlock).
inline constexpr uint32_t kDmaToShadowDirection = 2;
inline constexpr uint32_t kDmaToCardDirection = 3;
// Fence waits of lock and unlock end after this long.
inline constexpr int kFenceWaitMs = 3000;
// Result of an open when the module failed to start.
inline constexpr int kNotStarted = -25;

// Filled by a format's allocation step; kept until the buffer is freed.
struct AllocRecord {
    int32_t type = 0;  // 2: card heap; 1: borrowed descriptors
    int32_t fd[3] = {-1, -1, -1};
};

// A gralloc1 descriptor.
struct BufferDescriptor {
    uint64_t consumerUsage = 0;
    uint64_t producerUsage = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 0;
    uint32_t layerCount = 1;
    uint32_t reservedSize = 0;
    std::string name;
};

// The module's record of one registered buffer.
struct MapperMemDesc {
    uint64_t bufferID = 0;
    GrallocBufferHandle* handle = nullptr;  // the handle handed out at allocation
    gpusvc::MemDesc mem[3] = {};
    uint64_t size[3] = {};
    uint64_t plane0Extent = 0;  // plane 0's byte count rounded up to 4096
    AllocRecord alloc;
    const FormatRecord* format = nullptr;
    uint32_t reservedSize = 0;
    GrallocBufferHandle* shadow = nullptr;  // CPU shadow, made at the first shadowed lock
    uint8_t writeBack = 0;
    uint8_t initialised = 0;  // set once the kit has cleared the buffer
    std::recursive_mutex mutex;
};

class GrallocModule {
public:
    GrallocModule(gpusvc::GpuServices& services, GrallocKit& kit);
    ~GrallocModule();
    GrallocModule(const GrallocModule&) = delete;
    GrallocModule& operator=(const GrallocModule&) = delete;

    // Module start (library load): services connection and kit contexts, the
    // DMA transfer context last. 0, or the failure's negative result.
    int OpenServices();
    // Module teardown (library unload).
    void Exit();
    bool started() const { return started_; }
    // The HAL module record that the gralloc1 device names as its module.
    void SetHalModule(hw_module_t* module);

    // The module's open method: "gralloc" reads the app hints and gives the
    // gralloc1 device; "fb0" gives 0 and no device; other names -22.
    int OpenGraphicsHAL(const char* name, hw_device_t** device);

    // gralloc1 entries (results are gralloc1_error_t values unless said).
    int32_t CreateDescriptor(gralloc1_buffer_descriptor_t* out);
    int32_t DestroyDescriptor(gralloc1_buffer_descriptor_t id);
    // Runs `f` on the descriptor under the descriptor-list mutex.
    template <typename F>
    int32_t WithDescriptor(gralloc1_buffer_descriptor_t id, F f);
    // Allocates one buffer; with a null `out` only tests the descriptor.
    int32_t Gralloc1Allocate(gralloc1_buffer_descriptor_t id, buffer_handle_t* out);
    int32_t Release(buffer_handle_t handle);
    int32_t GetStride(buffer_handle_t handle, uint32_t* stride);
    int32_t Gralloc1Lock(buffer_handle_t handle, uint64_t producerUsage, uint64_t consumerUsage,
                         const gralloc1_rect_t* rect, void** data, int32_t acquireFence);
    int32_t Gralloc1Unlock(buffer_handle_t handle, int32_t* releaseFence);

    // Card-heap allocation of `size` bytes: 0, -1 (no connection) or -12.
    int GenericLmaHeapAlloc(int32_t size, const uint32_t* usage, int* fd);
    // The generic per-plane allocation step.
    int GenericAllocN(const FormatRecord& format, Layout& layout, AllocRecord& record);
    // The DMA copy between a card buffer and its shadow.
    int GrallocSDMATransfer(uint32_t direction, int fenceIn, int* fenceOut, MapperMemDesc* first,
                            MapperMemDesc* second);

    // The registered record of a buffer id, or null (caller holds the private-data mutex).
    MapperMemDesc* FindRecord(uint64_t bufferID);
    gpusvc::GpuServices& services() { return services_; }
    gpusvc::Connection* connection() const { return conn_; }
    uint32_t sdmaHint() const { return hintSDMA_; }
    uint32_t debugVerboseHint() const { return hintDebugVerbose_; }
    uint32_t implementationFormatHint() const { return hintImplementationFormat_; }
    uint32_t ycbcrFormatHint() const { return hintYCbCrFormat_; }
    size_t registeredBuffers();

    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    int allocateInternal(const BufferDescriptor& desc, GrallocBufferHandle** out);
    int allocSideBuffer(const char* op, uint32_t size, uint32_t magic, const char* annotation, int* fd,
                        gpusvc::MemDesc* mem, uint64_t* importSize);
    void freeRecord(MapperMemDesc* record);
    int32_t releaseLocked(const GrallocBufferHandle* handle);
    void releaseShadow(MapperMemDesc& record);
    bool waitFence(int fd, const char* op);
    void readHints();

    gpusvc::GpuServices& services_;
    GrallocKit& kit_;
    bool started_ = false;
    gpusvc::Connection* conn_ = nullptr;
    void* taskContext_ = nullptr;
    void* devmemContext_ = nullptr;
    void* generalHeap_ = nullptr;
    void* svmHeap_ = nullptr;
    void* eventObject_ = nullptr;
    void* dmaContext_ = nullptr;
    uint32_t hintImplementationFormat_ = 0;
    uint32_t hintYCbCrFormat_ = 0;
    uint32_t hintDebugVerbose_ = 1;
    uint32_t hintSDMA_ = 1;

    std::recursive_mutex privateMutex_;     // private data and the buffer list
    std::recursive_mutex descriptorMutex_;  // descriptor list
    std::mutex allocMutex_;                 // per-plane allocation
    std::map<uint64_t, BufferDescriptor> descriptors_;
    uint64_t nextDescriptor_ = 1;
    std::map<uint64_t, std::unique_ptr<MapperMemDesc>> buffers_;
    struct Device;
    std::unique_ptr<Device> device_;
};

template <typename F>
int32_t GrallocModule::WithDescriptor(gralloc1_buffer_descriptor_t id, F f)
{
    std::lock_guard<std::recursive_mutex> g(descriptorMutex_);
    const auto it = descriptors_.find(id);
    if (it == descriptors_.end()) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
    f(it->second);
    return GRALLOC1_ERROR_NONE;
}

// The exported pair over a buffer's record.
extern "C" int GetGPUInit(MapperMemDesc* record);
extern "C" void SetGPUInit(MapperMemDesc* record, int value);

}  // namespace zvgfx
