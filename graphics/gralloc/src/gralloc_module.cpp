// The gralloc module: start, open, teardown, descriptors, card-local
// allocation with the buffer handle, release, and the gralloc1 device.
#include "gralloc_module.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvgfx {

namespace {

// The side-buffer step returns this when the planes leave no free slot, and allocateInternal
// passes it back unchanged.
constexpr int32_t kGrallocOutOfFds = -EMFILE;  // reported to gralloc1 callers as 7

// Rounds up to the next multiple of 4096: 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays
// 0.
uint64_t round4k(uint64_t v) { return (v + 4095) & ~uint64_t{4095}; }

// Only -ENOMEM has its own gralloc1 code. -EINVAL, -EFAULT, -EEXIST and any other failure are all
// reported as unsupported.
int32_t to_gralloc1(int r)
{
    if (r == 0) return GRALLOC1_ERROR_NONE;
    if (r == -ENOMEM) return GRALLOC1_ERROR_NO_RESOURCES;
    return GRALLOC1_ERROR_UNSUPPORTED;
}

// The fd is left at -1, so cleanup paths can run over the same slots repeatedly without closing
// any number twice.
void close_fd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// The gralloc1 device: the function table over the module. Every entry
// answers a null device with an error: descriptor entries with a bad
// descriptor, buffer entries with a bad handle.
struct GrallocModule::Device {
    // base must stay the first member: callers hold pointers to it, and of() turns them back into
    // the Device with a plain cast.
    gralloc1_device_t base{};
    GrallocModule* module = nullptr;

    static GrallocModule& of(gralloc1_device_t* dev) { return *reinterpret_cast<Device*>(dev)->module; }

    static int32_t create(gralloc1_device_t* d, gralloc1_buffer_descriptor_t* out)
    {
        return d == nullptr ? GRALLOC1_ERROR_BAD_DESCRIPTOR : of(d).CreateDescriptor(out);
    }
    static int32_t destroy(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id)
    {
        return d == nullptr ? GRALLOC1_ERROR_BAD_DESCRIPTOR : of(d).DestroyDescriptor(id);
    }
    static int32_t consumer(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id, uint64_t usage)
    {
        if (d == nullptr) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        // The setters store values as given; the lookup result comes from WithDescriptor. Limits
        // are checked only at allocation.
        return of(d).WithDescriptor(id, [&](BufferDescriptor& b) { b.consumerUsage = usage; });
    }
    static int32_t producer(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id, uint64_t usage)
    {
        if (d == nullptr) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        return of(d).WithDescriptor(id, [&](BufferDescriptor& b) { b.producerUsage = usage; });
    }
    // Zero sizes, and widths above INT32_MAX - 16, are stored here and refused later by
    // allocateInternal.
    static int32_t dimensions(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id, uint32_t w, uint32_t h)
    {
        if (d == nullptr) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        return of(d).WithDescriptor(id, [&](BufferDescriptor& b) {
            b.width = w;
            b.height = h;
        });
    }
    static int32_t format(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id, int32_t f)
    {
        if (d == nullptr) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        return of(d).WithDescriptor(id, [&](BufferDescriptor& b) { b.format = f; });
    }
    static int32_t layers(gralloc1_device_t* d, gralloc1_buffer_descriptor_t id, uint32_t n)
    {
        if (d == nullptr) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        // A zero count is refused before any lookup, so an unknown id with zero layers gets a bad
        // value, not a bad descriptor.
        if (n == 0) return GRALLOC1_ERROR_BAD_VALUE;
        return of(d).WithDescriptor(id, [&](BufferDescriptor& b) { b.layerCount = n; });
    }
    static int32_t allocate(gralloc1_device_t* d, uint32_t count, const gralloc1_buffer_descriptor_t* ids,
                            buffer_handle_t* out)
    {
        // Only one descriptor per call is accepted; any other count is reported as a bad
        // descriptor, as is a null id array.
        if (d == nullptr || ids == nullptr || count != 1) return GRALLOC1_ERROR_BAD_DESCRIPTOR;
        return of(d).Gralloc1Allocate(ids[0], out);
    }
    static int32_t stride(gralloc1_device_t* d, buffer_handle_t h, uint32_t* s)
    {
        return d == nullptr ? GRALLOC1_ERROR_BAD_HANDLE : of(d).GetStride(h, s);
    }
    static int32_t release(gralloc1_device_t* d, buffer_handle_t h)
    {
        return d == nullptr ? GRALLOC1_ERROR_BAD_HANDLE : of(d).Release(h);
    }
    static int32_t lock(gralloc1_device_t* d, buffer_handle_t h, uint64_t prod, uint64_t cons, const gralloc1_rect_t* r,
                        void** data, int32_t fence)
    {
        if (d == nullptr) {
            // The acquire fence belongs to the call, whatever its result.
            if (fence >= 0) close(fence);
            return GRALLOC1_ERROR_BAD_HANDLE;
        }
        return of(d).Gralloc1Lock(h, prod, cons, r, data, fence);
    }
    static int32_t unlock(gralloc1_device_t* d, buffer_handle_t h, int32_t* fence)
    {
        if (d == nullptr) {
            // No module to log through: the message goes to the process's services library.
            gpusvc::process_services().print(gpusvc::kLevelError, "", 0, "%s: 'device' cannot be NULL",
                                             "Gralloc1Unlock");
            return GRALLOC1_ERROR_BAD_HANDLE;
        }
        return of(d).Gralloc1Unlock(h, fence);
    }
    static void capabilities(gralloc1_device_t*, uint32_t* count, int32_t*)
    {
        // No capabilities are reported, and the array is never written.
        if (count != nullptr) *count = 0;
    }
    // Each entry is returned as a generic pointer, and the caller must cast it back to the
    // signature for the id it asked for. Unknown ids give null.
    static gralloc1_function_pointer_t function(gralloc1_device_t*, int32_t which)
    {
        switch (which) {
            case GRALLOC1_FUNCTION_CREATE_DESCRIPTOR:
                return reinterpret_cast<gralloc1_function_pointer_t>(create);
            case GRALLOC1_FUNCTION_DESTROY_DESCRIPTOR:
                return reinterpret_cast<gralloc1_function_pointer_t>(destroy);
            case GRALLOC1_FUNCTION_SET_CONSUMER_USAGE:
                return reinterpret_cast<gralloc1_function_pointer_t>(consumer);
            case GRALLOC1_FUNCTION_SET_PRODUCER_USAGE:
                return reinterpret_cast<gralloc1_function_pointer_t>(producer);
            case GRALLOC1_FUNCTION_SET_DIMENSIONS:
                return reinterpret_cast<gralloc1_function_pointer_t>(dimensions);
            case GRALLOC1_FUNCTION_SET_FORMAT:
                return reinterpret_cast<gralloc1_function_pointer_t>(format);
            case GRALLOC1_FUNCTION_SET_LAYER_COUNT:
                return reinterpret_cast<gralloc1_function_pointer_t>(layers);
            case GRALLOC1_FUNCTION_ALLOCATE:
                return reinterpret_cast<gralloc1_function_pointer_t>(allocate);
            case GRALLOC1_FUNCTION_GET_STRIDE:
                return reinterpret_cast<gralloc1_function_pointer_t>(stride);
            case GRALLOC1_FUNCTION_RELEASE:
                return reinterpret_cast<gralloc1_function_pointer_t>(release);
            case GRALLOC1_FUNCTION_LOCK:
                return reinterpret_cast<gralloc1_function_pointer_t>(lock);
            case GRALLOC1_FUNCTION_UNLOCK:
                return reinterpret_cast<gralloc1_function_pointer_t>(unlock);
            default:
                return nullptr;
        }
    }
    static int close_device(hw_device_t*) { return 0; }  // the device lives with the module
};

// base.common.module stays null until SetHalModule is called. Table entries reach this object
// through device_->module.
GrallocModule::GrallocModule(gpusvc::GpuServices& services, GrallocKit& kit)
    : services_(services), kit_(kit), device_(std::make_unique<Device>())
{
    device_->module = this;
    device_->base.common.tag = HARDWARE_DEVICE_TAG;
    device_->base.common.version = 1;
    device_->base.common.close = Device::close_device;
    device_->base.getCapabilities = Device::capabilities;
    device_->base.getFunction = Device::function;
}

GrallocModule::~GrallocModule()
{
    std::lock_guard<std::recursive_mutex> g(privateMutex_);
    // Shadows first (each goes with its buffer), then whatever is left.
    std::vector<uint64_t> owners;
    // Owner ids are collected before any release, because releasing erases from buffers_ during
    // iteration. Each id is looked up again because an earlier shadow release may already have
    // freed it. The final loop ends because freeRecord erases what it frees.
    for (const auto& [id, rec] : buffers_)
        if (rec->shadow != nullptr) owners.push_back(id);
    for (const uint64_t id : owners)
        if (MapperMemDesc* rec = FindRecord(id)) releaseShadow(*rec);
    while (!buffers_.empty()) freeRecord(buffers_.begin()->second.get());
}

void GrallocModule::SetHalModule(hw_module_t* module) { device_->base.common.module = module; }

// Every message goes out at error level, with no file and line.
void GrallocModule::log(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    services_.vprint(gpusvc::kLevelError, "", 0, fmt, args);
    va_end(args);
}

size_t GrallocModule::registeredBuffers()
{
    std::lock_guard<std::recursive_mutex> g(privateMutex_);
    return buffers_.size();
}

// ---- module start, open, teardown -------------------------------------

int GrallocModule::OpenServices()
{
    static const char* const op = "GrallocOpenServices";
    auto& s = services_;
    int err = 0;
    // Each step runs only if the one before it succeeded. A failure logs the services' error text,
    // sets a fixed error code and breaks to the shared teardown.
    do {
        if ((err = s.connect(&conn_)) != 0) {
            log("%s: Failed to open services connection (%s)", op, s.error_text(err));
            conn_ = nullptr;
            err = -14;
            break;
        }
        if ((err = s.acquire_task_context(conn_, &taskContext_)) != 0) {
            log("%s: Failed to get Services process global task context (%s)", op, s.error_text(err));
            taskContext_ = nullptr;
            err = -14;
            break;
        }
        if ((err = s.create_devmem_context(conn_, &devmemContext_)) != 0) {
            log("%s: Failed to create device memory context (%s)", op, s.error_text(err));
            devmemContext_ = nullptr;
            err = -14;
            break;
        }
        if ((err = s.find_heap(devmemContext_, "General", &generalHeap_)) != 0) {
            log("%s: Failed to find '%s' heap (%s)", op, "General", s.error_text(err));
            err = -14;
            break;
        }
        // The SVM heap is looked up only when the connection supports it. When svmHeap_ is null,
        // later imports take the non-SVM flag choice.
        if (s.svm_supported(conn_) && (err = s.find_heap(devmemContext_, "General SVM", &svmHeap_)) != 0) {
            log("%s: Failed to find '%s' heap (%s)", op, "General SVM", s.error_text(err));
            svmHeap_ = nullptr;
            err = -14;
            break;
        }
        if ((err = s.acquire_event_object(conn_, &eventObject_)) != 0) {
            log("%s: Failed to get event object (%s)", op, s.error_text(err));
            eventObject_ = nullptr;
            err = -14;
            break;
        }
        // This is the last step, so it is the only one that destroys its own context on failure;
        // the teardown below never touches dmaContext_.
        if ((err = s.create_dma_context(conn_, &dmaContext_)) != 0) {
            log("%s: Failed to create sdma context (%s)", op, s.error_text(err));
            if (dmaContext_ != nullptr) s.destroy_dma_context(conn_, dmaContext_);
            dmaContext_ = nullptr;
            err = -14;
            break;
        }
    } while (false);
    // On failure, teardown runs in reverse creation order for whichever handles are set. The heap
    // handles are then cleared without being released.
    if (err == 0) {
        started_ = true;
        return 0;
    }
    // Release what was made, the event object included.
    if (eventObject_ != nullptr) s.release_event_object(conn_, eventObject_);
    if (devmemContext_ != nullptr) s.destroy_devmem_context(devmemContext_);
    if (taskContext_ != nullptr) s.release_task_context(conn_, taskContext_);
    if (conn_ != nullptr) s.disconnect(conn_);
    eventObject_ = devmemContext_ = taskContext_ = generalHeap_ = svmHeap_ = nullptr;
    conn_ = nullptr;
    log("%s: Failed to open services (err=%d)", "hal_init", err);
    return err;
}

void GrallocModule::Exit()
{
    // PR_GET_NAME writes at most 16 bytes, so the zeroed 17-byte buffer always ends with a
    // terminator.
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    log("%s: gralloc1 exit from pid:%d, %s", "hal_exit", static_cast<int>(getpid()), name);
    if (!started_) return;
    static const char* const op = "GrallocCloseServices";
    auto& s = services_;
    int err = 0;
    // The first failing step stops the rest and leaves the later handles set. started_ is cleared
    // regardless, so a later Exit only logs.
    do {
        if ((err = s.flush_task_context(conn_, taskContext_)) != 0) {
            log("%s: Failed to flush task context (%s)", op, s.error_text(err));
            break;
        }
        s.release_task_context(conn_, taskContext_);
        taskContext_ = nullptr;
        if ((err = s.release_event_object(conn_, eventObject_)) != 0) {
            log("%s: Failed to release event object (%s)", op, s.error_text(err));
            break;
        }
        eventObject_ = nullptr;
        s.destroy_devmem_context(devmemContext_);
        devmemContext_ = nullptr;
        if ((err = s.destroy_dma_context(conn_, dmaContext_)) != 0) {
            log("%s: Failed to destroy sdma context (%s)", op, s.error_text(err));
            break;
        }
        dmaContext_ = nullptr;
        if ((err = s.disconnect(conn_)) != 0) {
            log("%s: Failed to disconnect services (%s)", op, s.error_text(err));
            break;
        }
        conn_ = nullptr;
    } while (false);
    started_ = false;
}

void GrallocModule::readHints()
{
    struct Hint {
        const char* name;
        uint32_t def;
        uint32_t GrallocModule::*value;
    };
    // Each hint is written straight into the member its pointer names, using the listed default
    // when unset. The hints are reread on every open of the gralloc device.
    static const Hint kHints[] = {
        {"HintImplementationFormat", 0, &GrallocModule::hintImplementationFormat_},
        {"HintYCbCrFormat", 0, &GrallocModule::hintYCbCrFormat_},
        {"GrallocDebugVerbose", 1, &GrallocModule::hintDebugVerbose_},
        {"GrallocSDMA", 1, &GrallocModule::hintSDMA_},
    };
    void* state = services_.create_app_hint_state(11);
    for (const auto& h : kHints)
        services_.get_app_hint(state, h.name, gpusvc::kHintUint, &h.def, &(this->*h.value), sizeof(uint32_t));
    services_.free_app_hint_state(state);
}

int GrallocModule::OpenGraphicsHAL(const char* name, hw_device_t** device)
{
    static const char* const op = "OpenGraphicsHAL";
    // Opening is refused until OpenServices has succeeded.
    if (!started_) {
        log("%s: Graphics HAL not initialized", op);
        return kNotStarted;
    }
    std::lock_guard<std::recursive_mutex> g(privateMutex_);
    if (name != nullptr && std::strcmp(name, "gralloc") == 0) {
        if (device == nullptr) return -EINVAL;  // nowhere to put the device
        readHints();
        *device = &device_->base.common;
        return 0;
    }
    // The framebuffer name succeeds but yields a null device.
    if (name != nullptr && std::strcmp(name, "fb0") == 0) {
        if (device != nullptr) *device = nullptr;
        return 0;
    }
    log("%s: Invalid open ID '%s'", op, name != nullptr ? name : "(null)");
    return -EINVAL;
}

// ---- descriptors ----------------------------------------------------------

int32_t GrallocModule::CreateDescriptor(gralloc1_buffer_descriptor_t* out)
{
    if (out == nullptr) return GRALLOC1_ERROR_BAD_VALUE;
    std::lock_guard<std::recursive_mutex> g(descriptorMutex_);
    // The counter only grows, so a destroyed id is not handed out again while the module lives.
    // Each descriptor starts from default values.
    const uint64_t id = nextDescriptor_++;
    descriptors_[id] = BufferDescriptor{};
    *out = id;
    return GRALLOC1_ERROR_NONE;
}

int32_t GrallocModule::DestroyDescriptor(gralloc1_buffer_descriptor_t id)
{
    std::lock_guard<std::recursive_mutex> g(descriptorMutex_);
    // erase returns how many entries it removed, so an unknown or already destroyed id reports a
    // bad descriptor.
    return descriptors_.erase(id) == 1 ? GRALLOC1_ERROR_NONE : GRALLOC1_ERROR_BAD_DESCRIPTOR;
}

// ---- card-local allocation ----------------------------------------------

int GrallocModule::GenericLmaHeapAlloc(int32_t size, const uint32_t* usage, int* fd)
{
    static const char* const op = "GenericLmaHeapAlloc";
    // This return comes before *fd is set, so *fd keeps whatever the caller put there.
    if (conn_ == nullptr) {
        log("%s: psDevConnection is null", op);
        return -1;
    }
    if (fd != nullptr) *fd = -1;
    const uint32_t u = usage != nullptr ? *usage : 0;
    // CPU heap flags are used only when the usage has CPU bits and no hardware bits. A null usage
    // counts as 0 and takes the device flags.
    const uint64_t flags =
        ((u & kHardwareUsageMask) == 0 && (u & kCpuUsageMask) != 0) ? kCpuHeapFlags : kDeviceHeapFlags;
    // Both the page size and the alignment are the log2 of the services' page size.
    const uint32_t log2Page = services_.log2_page_size();
    const uint32_t log2Align = services_.log2_page_size();
    int newFd = -1;
    gpusvc::MemDesc mem = nullptr;
    const int r = services_.dmabuf_alloc(conn_, static_cast<int64_t>(size), log2Page, log2Align, flags, "FrameBuffer",
                                         &newFd, &mem);
    if (r != 0) {
        log("%s@%d: Allocating memory (size:%d) via ddk heap mem_alloc_mask=0x%lx failed (%d)", op, 269, size,
            static_cast<unsigned long>(flags), r);
        return -ENOMEM;
    }
    // The buffer lives on through its descriptor alone.
    if (!services_.free_device_memory(conn_, mem)) {
        log("%s@%d: Allocating memory via ddk heap mem_alloc_mask=0x%lx failed (%d)", op, 280,
            static_cast<unsigned long>(flags), 0);
        close_fd(newFd);  // no descriptor is left behind on failure
        return -ENOMEM;
    }
    if (fd != nullptr)
        *fd = newFd;
    else
        close_fd(newFd);
    return 0;
}

int GrallocModule::GenericAllocN(const FormatRecord& format, Layout& layout, AllocRecord& record)
{
    static const char* const op = "GenericAllocN";
    // Layout steps and heap allocations are serialised. A format without a layout step is refused
    // before anything is allocated.
    std::lock_guard<std::mutex> g(allocMutex_);
    if (format.layout == nullptr) {
        log("%s: Buffer format '%s' must implement pfnCompute() before enabling SHARING.", op, format.name);
        return -EFAULT;
    }
    // The step may change width, height and strides, so the caller reads the padded values from
    // the layout afterwards.
    const int r = format.layout(format, layout);
    if (r != 0) return r;
    int32_t sizes[3] = {};
    int n = 0;
    // Each slot with a positive virtual size gets 4096-rounded extents and its physical byte count
    // packed into sizes. Every shown step sizes only slot 0, so n is 1: RGBA_8888 at 100x50 gives
    // stride 112, 22400 bytes, and extents of 24576.
    for (int i = 0; i < 3; ++i) {
        if (layout.virtBytes[i] < 1) continue;
        layout.virtExtent[i] = round4k(static_cast<uint64_t>(layout.virtBytes[i]));
        layout.physExtent[i] = round4k(static_cast<uint64_t>(std::max<int64_t>(layout.physBytes[i], 0)));
        const int64_t bytes = std::max<int64_t>(layout.physBytes[i], 0);
        // A buffer whose plane cannot be sized in 32 bits is refused, never truncated.
        if (bytes > INT32_MAX) return -ENOMEM;
        sizes[n++] = static_cast<int32_t>(bytes);
    }
    // Type 2 marks the fds as owned by this module, so cleanup and freeRecord close them.
    record.type = 2;
    for (int i = 0; i < n; ++i) {
        // If any heap allocation fails, all three fd slots are closed and the whole buffer is
        // refused.
        if (GenericLmaHeapAlloc(sizes[i], &layout.usage, &record.fd[i]) != 0) {
            for (int j = 0; j < 3; ++j) close_fd(record.fd[j]);
            return -ENOMEM;
        }
    }
    // Slots past n are marked empty, and allocateInternal counts them as free for side buffers.
    for (int i = n; i < 3; ++i) record.fd[i] = -1;
    return 0;
}

int GrallocModule::allocSideBuffer(const char* op, uint32_t size, uint32_t magic, const char* annotation, int* fd,
                                   gpusvc::MemDesc* mem, uint64_t* importSize)
{
    const uint32_t cpuUsage = kCpuUsageMask;
    // On failure the allocation's own result is returned, and *fd is -1 whenever a connection
    // exists.
    int r = GenericLmaHeapAlloc(static_cast<int32_t>(size), &cpuUsage, fd);
    if (r != 0) {
        log("%s: Failed to allocate %u size memory.", "GenericSharedMemoryAlloc", size);
        return r;
    }
    // The import failure returns -ENOMEM - 1000, which no other step returns, so the caller can
    // log it separately. The fd stays open for the caller to close.
    if (services_.dmabuf_import(conn_, *fd, kSideBufferImportFlags, mem, importSize, annotation) != 0) {
        *mem = nullptr;
        return -ENOMEM - 1000;  // marks an import failure for the caller's message
    }
    void* addr = nullptr;
    // On a mapping failure *mem stays set, and the caller frees it along with the fd.
    if (services_.acquire_cpu_mapping(*mem, &addr) != 0 || addr == nullptr) {
        log("%s: Failed to acquire virtual address", op);
        return -ENOMEM;
    }
    // The magic word fills the first four bytes, which is why the reserved buffer is allocated
    // four bytes larger than requested.
    std::memcpy(addr, &magic, sizeof magic);
    services_.release_cpu_mapping(*mem);
    return 0;
}

int GrallocModule::allocateInternal(const BufferDescriptor& desc, GrallocBufferHandle** out)
{
    static const char* const op = "GrallocAllocGeneric";
    // The usage is the low 32 bits of both usages OR-ed together. privateUsage puts the consumer's
    // top 16 bits in its low half and the producer's in its high half: bit 48 alone gives 0x1 from
    // the consumer and 0x10000 from the producer.
    const uint32_t usage = static_cast<uint32_t>(desc.consumerUsage | desc.producerUsage);
    const uint32_t privateUsage = static_cast<uint32_t>((desc.consumerUsage >> 48) & 0xffff) |
                                  (static_cast<uint32_t>((desc.producerUsage >> 48) & 0xffff) << 16);
    const FormatRecord* format = kit_.resolve_format(desc.format);
    // The width limit keeps width + 15 in the stride preset below from overflowing int32.
    if (format == nullptr || desc.width == 0 || desc.height == 0 || desc.width > INT32_MAX - 16 ||
        desc.height > INT32_MAX)
        return -EINVAL;

    Layout layout;
    layout.usage = usage;
    layout.width = static_cast<int32_t>(desc.width);
    layout.height = static_cast<int32_t>(desc.height);
    layout.format = desc.format;
    // The plane 0 stride is preset to the width rounded up to 16. The BLOB and YUV layout steps
    // replace it.
    layout.stride[0] = (layout.width + 15) / 16 * 16;
    layout.strideV[0] = layout.height;
    AllocRecord record;
    int r = GenericAllocN(*format, layout, record);
    if (r != 0) return r;
    const uint32_t finalUsage = layout.usage;

    int fds[3] = {-1, -1, -1};
    int32_t kinds[3] = {};
    int32_t virtChunks[3] = {};
    int32_t physChunks[3] = {};
    gpusvc::MemDesc mems[3] = {};
    uint64_t sizes[3] = {};
    int freeSlots = 0;
    int metaSlot = -1;
    int resvSlot = -1;
    // This is the single undo for every failure after allocation. It frees imported memory, closes
    // duplicated fds, and closes allocation fds when their type marks them as owned. It works at
    // any step because unset entries are null or -1.
    auto cleanup = [&] {
        for (auto& m : mems)
            if (m != nullptr) services_.free_device_memory(conn_, m);
        for (auto& fd : fds) close_fd(fd);
        if (record.type == 0 || record.type == 2)
            for (auto& fd : record.fd) close_fd(fd);
    };

    // Import of the planes.
    uint64_t importFlags;
    // The flags depend on whether an SVM heap exists, CPU usage bits, format flag bit 6 and usage
    // bit 0x4000. The top bit is added for some usage patterns, for usage without hardware bits,
    // and for format flag bit 2.
    if (svmHeap_ != nullptr && (finalUsage & kCpuUsageMask) != 0)
        importFlags = ((format->flags & (1u << 6)) != 0 || (finalUsage & 0x4000) != 0) ? 0x81b33 : 0xa1b33;
    else
        importFlags = (finalUsage & kCpuUsageMask) == 0 ? 0x333 : 0x81b33;
    if ((finalUsage & 0x360) == 0x120 || (finalUsage & kHardwareUsageMask) == 0) importFlags |= 0x80000000;
    if ((format->flags & (1u << 2)) != 0) importFlags |= 0x80000000;
    for (int i = 0; i < 3; ++i) {
        // The type is the same on every pass, so an unknown type stops at slot 0.
        if (record.type != 0 && record.type != 1 && record.type != 2) {
            log("%s: Unknown handle type %d", op, record.type);
            cleanup();
            return -EINVAL;
        }
        // Plane 0 is required. A missing later slot counts as free, and its fds entry stays -1.
        if (record.fd[i] < 0) {
            if (i == 0) {
                log("%s: Plane 0 handle is invalid", op);
                cleanup();
                return -EINVAL;
            }
            ++freeSlots;
            continue;
        }
        // Type 1 fds are moved into the handle as they are. Other types are duplicated with
        // close-on-exec, so the allocation record and the handle each hold their own fd.
        fds[i] = record.type == 1 ? record.fd[i] : fcntl(record.fd[i], F_DUPFD_CLOEXEC, 0);
        if (record.type == 1) record.fd[i] = -1;  // borrowed: the handle carries it
        if (fds[i] < 0) {
            cleanup();
            return -ENOMEM;
        }
        // snprintf truncates long annotations to 40 characters plus the terminator.
        char annotation[41];
        std::snprintf(annotation, sizeof annotation, "Ion %dx%d %dx%d 0x%x 0x%.4x", layout.width, layout.height,
                      layout.stride[i], layout.strideV[i], layout.format, finalUsage);
        // Equal extents import the fd whole as one chunk. Otherwise physical pages map in order
        // onto the first virtual pages: 8192 physical and 16384 virtual bytes at 4096-byte pages
        // give 2 and 4 pages and the table {0, 1}.
        if (layout.virtExtent[i] == layout.physExtent[i]) {
            r = services_.dmabuf_import(conn_, fds[i], importFlags, &mems[i], &sizes[i], annotation);
            virtChunks[i] = physChunks[i] = 1;
        } else {
            const uint64_t page = uint64_t{1} << services_.log2_page_size();
            const uint64_t physPages = (layout.physExtent[i] + page - 1) / page;
            const uint64_t virtPages = (layout.virtExtent[i] + page - 1) / page;
            // The sparse import takes page counts as uint32, so zero physical pages or larger
            // counts are refused.
            if (physPages == 0 || physPages > UINT32_MAX || virtPages > UINT32_MAX) {
                log("%s: Failed to allocate memory for mapping table", op);
                cleanup();
                return -ENOMEM;
            }
            std::unique_ptr<uint32_t[]> table(new (std::nothrow) uint32_t[physPages]);
            if (!table) {
                log("%s: Failed to allocate memory for mapping table", op);
                cleanup();
                return -ENOMEM;
            }
            for (uint64_t p = 0; p < physPages; ++p) table[p] = static_cast<uint32_t>(p);
            r = services_.dmabuf_sparse_import(conn_, fds[i], importFlags, page, static_cast<uint32_t>(physPages),
                                               static_cast<uint32_t>(virtPages), table.get(), &mems[i], &sizes[i],
                                               annotation);
            virtChunks[i] = static_cast<int32_t>(virtPages);
            physChunks[i] = static_cast<int32_t>(physPages);
        }
        if (r != 0) {
            // Clearing the entry keeps cleanup from freeing a descriptor the failed import never
            // produced.
            mems[i] = nullptr;
            log("%s: Importing ion handle (%d) into GPU services failed", op, fds[i]);
            cleanup();
            return -ENOMEM;
        }
        kinds[i] = kGrallocFdPlane;
    }

    // Metadata buffer, then the reserved buffer, in the first free slots.
    auto side = [&](bool reserved) -> int {
        // The side buffer goes in slot 3 - freeSlots, which works because free slots follow the
        // planes. A one-plane buffer puts metadata in slot 1 and reserved in slot 2; a three-plane
        // buffer has no free slot and runs out of fds.
        const char* sideOp = reserved ? "GrallocAllocReserved" : "GrallocMetaDataAlloc";
        if (freeSlots == 0) {
            log(reserved ? "%s: Out of Fds for reserved" : "%s: Out of Fds for metadata", op);
            return kGrallocOutOfFds;
        }
        const int slot = 3 - freeSlots;
        const uint32_t size = reserved ? desc.reservedSize + 4 : kGrallocMetadataSize;
        const int rr =
            allocSideBuffer(sideOp, size, reserved ? kGrallocReservedMagic : kGrallocMetadataMagic,
                            reserved ? "reserved" : "mapper metadata", &fds[slot], &mems[slot], &sizes[slot]);
        // Import failures, and allocation failures that left no fd, are logged here. Every failure
        // then undoes the slot.
        if (rr == -ENOMEM - 1000) {
            if (reserved)
                log("%s: Failed to import reserved buffer, ID=%d", sideOp, fds[slot]);
            else
                log("%s: Failed to import metadata", sideOp);
        } else if (rr != 0 && fds[slot] < 0) {
            if (reserved)
                log("%s: Failed to allocate reserved buffer size=%d", sideOp, static_cast<int>(desc.reservedSize));
            else
                log("%s: Failed to allocate meta data", sideOp);
        }
        if (rr != 0) {
            if (mems[slot] != nullptr) services_.free_device_memory(conn_, mems[slot]);
            mems[slot] = nullptr;
            if (fds[slot] >= 0 && close(fds[slot]) != 0)
                log("%s: Closing ion handlefd %d failed (%s)", sideOp, fds[slot], std::strerror(errno));
            fds[slot] = -1;
            // Import failures and any reserved-buffer failure report -ENOMEM. A metadata
            // allocation failure returns its own result.
            return (rr == -ENOMEM - 1000 || reserved) ? -ENOMEM : rr;
        }
        kinds[slot] = reserved ? kGrallocFdReserved : kGrallocFdMetadata;
        // Side buffers are not imported in chunks, so both chunk counts are 0.
        virtChunks[slot] = physChunks[slot] = 0;
        (reserved ? resvSlot : metaSlot) = slot;
        --freeSlots;
        return 0;
    };
    // Metadata is always made, and made first, so it takes the lower slot. The reserved buffer is
    // made only when a size was requested.
    if ((r = side(false)) != 0 || (desc.reservedSize != 0 && (r = side(true)) != 0)) {
        cleanup();
        return r;
    }
    (void)metaSlot;
    (void)resvSlot;

    // Buffer id and handle.
    uint64_t bufferID = 0;
    // Plane 0's import id becomes the buffer id, which is the key the record is registered under.
    if ((r = services_.get_import_id(mems[0], &bufferID)) != 0) {
        log("%s: Failed to get MEMDESC UID (%s)", op, services_.error_text(r));
        cleanup();
        return -EFAULT;
    }
    // numInts grows by one for each free slot, so numFds + numInts is always 3 +
    // kGrallocHandleMinInts.
    const int numFds = 3 - freeSlots;
    const int numInts = freeSlots + kGrallocHandleMinInts;
    // calloc zeroes every field not set below, and freeRecord releases the handle with free, so
    // the handle must come from this allocator.
    auto* h = static_cast<GrallocBufferHandle*>(std::calloc(1, sizeof(GrallocBufferHandle)));
    if (h == nullptr) {
        log("%s: Failed to allocate buffer handle", op);
        cleanup();
        return -ENOMEM;
    }
    h->version = kGrallocHandleVersion;
    h->numFds = numFds;
    h->numInts = numInts;
    h->numFdsCopy = numFds;
    h->privateUsage = privateUsage;
    h->bufferID = bufferID;
    h->usage = finalUsage;
    uint64_t paddr = 0;
    if ((r = services_.get_device_phys_addr(mems[0], &paddr)) != 0) {
        // The display path reads this address: a buffer without it is refused.
        log("%s: Failed to get device physical address (%s)", op, services_.error_text(r));
        std::free(h);
        cleanup();
        return -EFAULT;
    }
    h->paddr = paddr;
    // GenericAllocN leaves only trailing plane slots empty and side buffers fill the next ones, so
    // the first numFds entries are exactly the open fds.
    for (int i = 0; i < 3; ++i) h->fd[i] = i < numFds ? fds[i] : -1;
    h->width = layout.width;
    h->height = layout.height;
    h->format = layout.format;
    h->bitsPerPixel = format->bitsPerPixel;
    h->planeCount = layout.planeCount;
    h->layerCount = static_cast<int32_t>(desc.layerCount);
    h->lockCount = 0;
    // Plane fields past planeCount are zeroed, but fdKind covers all three slots, because slots
    // are not planes: YV12 has three planes in one fd.
    for (int i = 0; i < 3; ++i) {
        const bool used = i < layout.planeCount;
        h->stride[i] = used ? layout.stride[i] : 0;
        h->strideV[i] = used ? layout.strideV[i] : 0;
        h->planeOffset[i] = used ? layout.planeOffset[i] : 0;
        h->virtChunks[i] = used ? virtChunks[i] : 0;
        h->physChunks[i] = used ? physChunks[i] : 0;
        h->fdKind[i] = kinds[i];
    }

    // Registration.
    auto rec = std::make_unique<MapperMemDesc>();
    rec->bufferID = bufferID;
    rec->handle = h;
    for (int i = 0; i < 3; ++i) {
        rec->mem[i] = mems[i];
        rec->size[i] = sizes[i];
    }
    // Only plane 0's rounded virtual extent is kept, and blit uses it to limit its copy.
    rec->plane0Extent = layout.virtExtent[0];
    // From here the record owns the allocation fds and the imported memory, and freeRecord
    // releases them.
    rec->alloc = record;
    rec->format = format;
    rec->reservedSize = desc.reservedSize;
    {
        std::lock_guard<std::recursive_mutex> g(privateMutex_);
        // A duplicate import id is refused. The new handle and all imports are released, and the
        // existing record is left untouched.
        if (buffers_.count(bufferID) != 0) {
            std::free(h);
            cleanup();
            return -EEXIST;
        }
        buffers_[bufferID] = std::move(rec);
    }
    *out = h;
    return 0;
}

int32_t GrallocModule::Gralloc1Allocate(gralloc1_buffer_descriptor_t id, buffer_handle_t* out)
{
    BufferDescriptor desc;
    // Allocation works from a copy of the descriptor, so later setter calls do not affect it.
    if (WithDescriptor(id, [&](BufferDescriptor& d) { desc = d; }) != GRALLOC1_ERROR_NONE)
        return GRALLOC1_ERROR_BAD_DESCRIPTOR;
    // The query checks only the format and nonzero sizes, not the upper limits or whether services
    // have started.
    if (out == nullptr) {
        // Only the question whether this descriptor can be allocated.
        return kit_.resolve_format(desc.format) != nullptr && desc.width > 0 && desc.height > 0
                   ? GRALLOC1_ERROR_NONE
                   : GRALLOC1_ERROR_UNSUPPORTED;
    }
    // Real allocation needs the services opened by OpenServices.
    if (!started_) return GRALLOC1_ERROR_UNSUPPORTED;
    GrallocBufferHandle* h = nullptr;
    const int r = allocateInternal(desc, &h);
    if (r != 0) return to_gralloc1(r);
    *out = reinterpret_cast<buffer_handle_t>(h);
    return GRALLOC1_ERROR_NONE;
}

// ---- release ---------------------------------------------------------------

MapperMemDesc* GrallocModule::FindRecord(uint64_t bufferID)
{
    // Every shown caller holds privateMutex_.
    const auto it = buffers_.find(bufferID);
    return it == buffers_.end() ? nullptr : it->second.get();
}

void GrallocModule::freeRecord(MapperMemDesc* record)
{
    // The shadow goes first, through its own record. Then come the imports, the owned allocation
    // fds and the handle's fds, and finally the handle itself.
    releaseShadow(*record);
    for (auto& m : record->mem)
        if (m != nullptr) services_.free_device_memory(conn_, m);
    if (record->alloc.type == 0 || record->alloc.type == 2)
        for (auto& fd : record->alloc.fd) close_fd(fd);
    GrallocBufferHandle* h = record->handle;
    if (h != nullptr) {
        for (int i = 0; i < h->numFds && i < 3; ++i) close_fd(h->fd[i]);
        std::free(h);
    }
    // The id is copied before erase because erase destroys the object that record points to.
    const uint64_t id = record->bufferID;
    buffers_.erase(id);
}

void GrallocModule::releaseShadow(MapperMemDesc& record)
{
    GrallocBufferHandle* shadow = record.shadow;
    // The pointer is cleared first, so a re-entrant free of this record does not release the
    // shadow twice.
    record.shadow = nullptr;
    if (shadow != nullptr) releaseLocked(shadow);
}

int32_t GrallocModule::releaseLocked(const GrallocBufferHandle* h)
{
    MapperMemDesc* rec = FindRecord(h->bufferID);
    // The record must hold exactly this handle, not just a handle with the same id.
    if (rec == nullptr || rec->handle != h) return GRALLOC1_ERROR_BAD_HANDLE;
    freeRecord(rec);
    return GRALLOC1_ERROR_NONE;
}

int32_t GrallocModule::Release(buffer_handle_t handle)
{
    if (handle == nullptr) return GRALLOC1_ERROR_BAD_HANDLE;
    std::lock_guard<std::recursive_mutex> g(privateMutex_);
    // Only a handle that this module handed out and still holds is read: the
    // memory of a handle released before is gone, so a second release must
    // not look into it.
    for (const auto& [id, rec] : buffers_) {
        // Pointers are compared, never dereferenced. The return must follow freeRecord directly,
        // because the erase invalidates the iteration.
        if (rec->handle == reinterpret_cast<const GrallocBufferHandle*>(handle)) {
            freeRecord(rec.get());
            return GRALLOC1_ERROR_NONE;
        }
    }
    return GRALLOC1_ERROR_BAD_HANDLE;
}

int32_t GrallocModule::GetStride(buffer_handle_t handle, uint32_t* stride)
{
    const GrallocBufferHandle* h = gralloc_handle_cast(handle);
    if (h == nullptr) return GRALLOC1_ERROR_BAD_HANDLE;
    if (stride == nullptr) return GRALLOC1_ERROR_BAD_VALUE;
    *stride = static_cast<uint32_t>(h->stride[0]);
    return GRALLOC1_ERROR_NONE;
}

extern "C" __attribute__((visibility("default"))) int GetGPUInit(MapperMemDesc* record)
{
    return record != nullptr ? record->initialised : 0;
}

extern "C" __attribute__((visibility("default"))) void SetGPUInit(MapperMemDesc* record, int value)
{
    // Only the low bit is stored, so odd values set the flag and even values clear it. A null
    // record is ignored on write and reads as 0.
    if (record != nullptr) record->initialised = static_cast<uint8_t>(value & 1);
}

}  // namespace zvgfx
