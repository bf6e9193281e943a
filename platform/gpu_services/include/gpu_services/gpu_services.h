// The graphics kit's services library, as the system's changes inside the kit
// use it: device memory as dma-bufs, imports, CPU mappings, device addresses,
// DMA transfers with fences, app hints, thread and process facts, device
// information and the debug print. The kit code takes it as an injected
// interface (GpuServices); the process's instance is process_services().
//
// This machine has no graphics kit: the library here is a stand-in
// (FakeGpuServices, fake_gpu_services.h) with memfd dma-bufs, counting import
// ids, fake device addresses and DMA transfers done by memcpy.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace gpusvc {

struct Connection;     // a connection to the services
struct MemDescRecord;  // device memory known to the services
using MemDesc = MemDescRecord*;
using Fence = int32_t;  // a services fence; kNoFence when none
inline constexpr Fence kNoFence = -1;

// Debug print levels.
inline constexpr int kLevelError = 2;

// App hint value types.
inline constexpr int kHintUint = 3;
inline constexpr int kHintString = 4;

// One side of a DMA transfer.
struct DmaEndpoint {
    MemDesc mem;
    uint64_t offset;
    uint64_t size;
    uint8_t flags;
};

// One DMA transfer element: the card buffer first, its CPU shadow second.
struct DmaElement {
    DmaEndpoint card;
    DmaEndpoint shadow;
    uint64_t offset;
    uint64_t bytes;
    uint8_t flags;
};

// Direction words of a DMA transfer; bit 0 set copies towards the card buffer.
inline constexpr uint32_t kDmaToShadow = 2;
inline constexpr uint32_t kDmaToCard = 3;

class GpuServices {
public:
    virtual ~GpuServices() = default;

    // Connection and the process's kit contexts. 0 or a services error code.
    virtual int connect(Connection** out) = 0;
    virtual int disconnect(Connection* conn) = 0;
    virtual int acquire_task_context(Connection* conn, void** out) = 0;
    virtual int release_task_context(Connection* conn, void* ctx) = 0;
    virtual int flush_task_context(Connection* conn, void* ctx) = 0;
    virtual int create_devmem_context(Connection* conn, void** out) = 0;
    virtual int destroy_devmem_context(void* ctx) = 0;
    virtual int find_heap(void* devmem_ctx, const char* name, void** heap) = 0;
    virtual bool svm_supported(Connection* conn) = 0;
    virtual int acquire_event_object(Connection* conn, void** out) = 0;
    virtual int release_event_object(Connection* conn, void* ev) = 0;

    // Device memory.
    virtual uint32_t log2_page_size() = 0;
    // Allocates `size` bytes of card-local memory as a dma-buf: its descriptor
    // and the services' memory descriptor of it.
    virtual int dmabuf_alloc(Connection* conn, int64_t size, uint32_t log2_align, uint32_t log2_page, uint64_t flags,
                             const char* annotation, int* fd, MemDesc* mem) = 0;
    // Releases a memory descriptor (allocated or imported); true when released.
    virtual bool free_device_memory(Connection* conn, MemDesc mem) = 0;
    virtual int dmabuf_import(Connection* conn, int fd, uint64_t flags, MemDesc* mem, uint64_t* size,
                              const char* annotation) = 0;
    virtual int dmabuf_sparse_import(Connection* conn, int fd, uint64_t flags, uint64_t page_size, uint32_t phys_chunks,
                                     uint32_t virt_chunks, const uint32_t* mapping, MemDesc* mem, uint64_t* size,
                                     const char* annotation) = 0;
    virtual int acquire_cpu_mapping(MemDesc mem, void** addr) = 0;
    virtual void release_cpu_mapping(MemDesc mem) = 0;
    virtual int get_import_id(MemDesc mem, uint64_t* id) = 0;
    virtual int get_device_phys_addr(MemDesc mem, uint64_t* addr) = 0;

    // DMA transfers.
    virtual int create_dma_context(Connection* conn, void** ctx) = 0;
    virtual int destroy_dma_context(Connection* conn, void* ctx) = 0;
    // Queues the copy; *update_fence (preset kNoFence) signals when it is done.
    virtual int dma_transfer(Connection* conn, void* ctx, uint32_t direction, uint32_t count,
                             const DmaElement* elements, Fence check_fence, Fence* update_fence,
                             const char* timeline) = 0;

    // Fences: import a sync-file descriptor, wait (timeout_ms < 0: no limit),
    // export as a new descriptor, destroy.
    virtual int fence_import(Connection* conn, int fd, int flags, Fence* out) = 0;
    virtual int fence_wait(Connection* conn, Fence fence, int timeout_ms) = 0;
    virtual int fence_export(Connection* conn, Fence fence, int flags, int* fd, void* reserved) = 0;
    virtual int fence_destroy(Connection* conn, Fence fence) = 0;

    // App hints of one kit module.
    virtual void* create_app_hint_state(int module) = 0;
    // Reads the hint into `value` (an uint32_t, or a char buffer of
    // `value_size` bytes for strings); the default when it is not set.
    virtual bool get_app_hint(void* state, const char* name, int type, const void* def, void* value,
                              size_t value_size) = 0;
    virtual void free_app_hint_state(void* state) = 0;

    // The calling thread's name and kernel thread id, the process's name (or null).
    virtual const char* current_thread_name() = 0;
    virtual int current_thread_id() = 0;
    virtual const char* current_process_name() = 0;
    // Writes the device information text, terminated, into `buf` of `size` bytes.
    virtual int device_info(Connection* conn, char* buf, size_t size) = 0;

    virtual const char* error_text(int code) = 0;
    virtual void vprint(int level, const char* file, int line, const char* fmt, va_list args) = 0;

    void print(int level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)))
    {
        va_list args;
        va_start(args, fmt);
        vprint(level, file, line, fmt, args);
        va_end(args);
    }
};

// The services library of this process.
GpuServices& process_services();

}  // namespace gpusvc
