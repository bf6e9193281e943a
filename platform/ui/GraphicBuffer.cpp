// GraphicBuffer (see ui/GraphicBuffer.h).
#include <ui/GraphicBuffer.h>

#include <hardware/gralloc1.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace android {

namespace {

// Usage bits that a producer sets; the rest of a usage word is the consumer's.
constexpr uint64_t kProducerBits = GRALLOC1_USAGE_CPU_WRITE_OFTEN | GRALLOC1_USAGE_GPU_RENDER_TARGET |
                                   GRALLOC1_USAGE_PROTECTED | GRALLOC1_USAGE_VIDEO_DECODER;
// lock() maps the buffer writable when the lock usage has any of these bits.
constexpr uint64_t kCpuWriteBits = 0xf0;

// The process's gralloc1 device with the functions the buffers use, opened
// once through the module loader.
struct Allocator {
    // The device opened by allocator(). Every pointer below is looked up from it, and allocator()
    // hands the struct out only when all of them are found.
    gralloc1_device_t* dev = nullptr;
    GRALLOC1_PFN_CREATE_DESCRIPTOR create = nullptr;
    GRALLOC1_PFN_DESTROY_DESCRIPTOR destroy = nullptr;
    GRALLOC1_PFN_SET_DIMENSIONS dimensions = nullptr;
    GRALLOC1_PFN_SET_FORMAT format = nullptr;
    GRALLOC1_PFN_SET_CONSUMER_USAGE consumer = nullptr;
    GRALLOC1_PFN_SET_PRODUCER_USAGE producer = nullptr;
    GRALLOC1_PFN_SET_LAYER_COUNT layers = nullptr;
    GRALLOC1_PFN_ALLOCATE allocate = nullptr;
    GRALLOC1_PFN_GET_STRIDE stride = nullptr;
    GRALLOC1_PFN_RELEASE release = nullptr;
};

// Asks the device for function `which` and casts the result to the pointer type of `fn`. Returns
// false when the device does not provide it.
template <typename Fn>
bool bind(gralloc1_device_t* dev, int32_t which, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dev->getFunction(dev, which));
    return fn != nullptr;
}

// The device is opened at most once per process under std::call_once. If the module is missing,
// the open fails or any function is absent, ok stays false. Every later call then returns null
// without trying again. The && chain stops binding at the first missing function.
const Allocator* allocator()
{
    static std::once_flag once;
    static Allocator a;
    static bool ok = false;
    std::call_once(once, [] {
        const hw_module_t* module = nullptr;
        hw_device_t* device = nullptr;
        if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module) != 0 || module->methods == nullptr ||
            module->methods->open(module, GRALLOC_HARDWARE_MODULE_NAME, &device) != 0 || device == nullptr)
            return;
        // A gralloc1 device starts with the common hw_device_t, so the opened device is used as a
        // gralloc1_device_t.
        a.dev = reinterpret_cast<gralloc1_device_t*>(device);
        ok = bind(a.dev, GRALLOC1_FUNCTION_CREATE_DESCRIPTOR, a.create) &&
             bind(a.dev, GRALLOC1_FUNCTION_DESTROY_DESCRIPTOR, a.destroy) &&
             bind(a.dev, GRALLOC1_FUNCTION_SET_DIMENSIONS, a.dimensions) &&
             bind(a.dev, GRALLOC1_FUNCTION_SET_FORMAT, a.format) &&
             bind(a.dev, GRALLOC1_FUNCTION_SET_CONSUMER_USAGE, a.consumer) &&
             bind(a.dev, GRALLOC1_FUNCTION_SET_PRODUCER_USAGE, a.producer) &&
             bind(a.dev, GRALLOC1_FUNCTION_SET_LAYER_COUNT, a.layers) &&
             bind(a.dev, GRALLOC1_FUNCTION_ALLOCATE, a.allocate) &&
             bind(a.dev, GRALLOC1_FUNCTION_GET_STRIDE, a.stride) && bind(a.dev, GRALLOC1_FUNCTION_RELEASE, a.release);
    });
    return ok ? &a : nullptr;
}

// Only the three listed gralloc1 codes have their own status. Any other code becomes BAD_VALUE.
status_t from_gralloc(int32_t e)
{
    switch (e) {
        case GRALLOC1_ERROR_NONE:
            return NO_ERROR;
        case GRALLOC1_ERROR_NO_RESOURCES:
            return NO_MEMORY;
        case GRALLOC1_ERROR_UNSUPPORTED:
            return INVALID_OPERATION;
        default:
            return BAD_VALUE;
    }
}

}  // namespace

// initCheck() reports the result of allocate(). On failure, handle stays null and the owner stays
// None, so the destructor frees nothing.
GraphicBuffer::GraphicBuffer(uint32_t width, uint32_t height, int32_t format, uint32_t layerCount, uint64_t usage,
                             std::string requestorName)
    : mWidth(width), mHeight(height), mFormat(format), mLayerCount(layerCount), mUsage(usage)
{
    mInitCheck = allocate(requestorName);
}

GraphicBuffer::GraphicBuffer(uint32_t width, uint32_t height, int32_t format, uint64_t usage, std::string requestorName)
    : GraphicBuffer(width, height, format, 1, usage, std::move(requestorName))
{}

// An import needs at least one descriptor because lock() maps data[0]. CLONE and TAKE set
// Owner::Handle, so the destructor closes and deletes the handle. WRAP leaves Owner::None, so the
// caller keeps the handle. An unknown method leaves handle null.
GraphicBuffer::GraphicBuffer(const native_handle_t* h, HandleWrapMethod method, uint32_t width, uint32_t height,
                             int32_t format, uint32_t layerCount, uint64_t usage, uint32_t stride)
    : mWidth(width), mHeight(height), mStride(stride), mFormat(format), mLayerCount(layerCount), mUsage(usage)
{
    if (h == nullptr || h->numFds < 1 || h->numInts < 0) {
        mInitCheck = BAD_VALUE;
        return;
    }
    switch (method) {
        case CLONE_HANDLE:
            handle = native_handle_clone(h);
            if (handle == nullptr) {
                mInitCheck = NO_MEMORY;
                return;
            }
            mOwner = Owner::Handle;
            break;
        case TAKE_HANDLE:
            handle = h;
            mOwner = Owner::Handle;
            break;
        case WRAP_HANDLE:
            handle = h;
            break;
        default:
            mInitCheck = BAD_VALUE;
            return;
    }
    mInitCheck = NO_ERROR;
}

status_t GraphicBuffer::allocate(const std::string&)
{
    // A zero width, height or layer count is refused before the device is opened.
    if (mWidth == 0 || mHeight == 0 || mLayerCount == 0) return BAD_VALUE;
    const Allocator* a = allocator();
    if (a == nullptr) return NO_INIT;
    // The descriptor is configured step by step. Each step runs only if every earlier one
    // succeeded, so e ends up holding the first failing code, or the allocate result.
    gralloc1_buffer_descriptor_t desc = 0;
    int32_t e = a->create(a->dev, &desc);
    if (e != GRALLOC1_ERROR_NONE) return from_gralloc(e);
    // The usage word is split in two. For example, GPU_RENDER_TARGET | X gives producer usage
    // GPU_RENDER_TARGET and consumer usage X.
    const uint64_t producer = mUsage & kProducerBits;
    const uint64_t consumer = mUsage & ~kProducerBits;
    buffer_handle_t out = nullptr;
    e = a->dimensions(a->dev, desc, mWidth, mHeight);
    if (e == GRALLOC1_ERROR_NONE) e = a->format(a->dev, desc, mFormat);
    if (e == GRALLOC1_ERROR_NONE) e = a->consumer(a->dev, desc, consumer);
    if (e == GRALLOC1_ERROR_NONE) e = a->producer(a->dev, desc, producer);
    if (e == GRALLOC1_ERROR_NONE) e = a->layers(a->dev, desc, mLayerCount);
    if (e == GRALLOC1_ERROR_NONE) e = a->allocate(a->dev, 1, &desc, &out);
    // The descriptor is destroyed on every path once it exists, whether allocation succeeded or
    // not.
    a->destroy(a->dev, desc);
    // A missing handle with no error code is still sent down the failure path.
    if (e != GRALLOC1_ERROR_NONE || out == nullptr) return from_gralloc(e != GRALLOC1_ERROR_NONE ? e : 6);
    uint32_t stride = 0;
    // If the device cannot report a stride, the width is used instead.
    if (a->stride(a->dev, out, &stride) != GRALLOC1_ERROR_NONE) stride = mWidth;
    handle = out;
    mStride = stride;
    mOwner = Owner::Allocator;
    return NO_ERROR;
}

GraphicBuffer::~GraphicBuffer()
{
    // Any mapping left by a lock without unlock is removed first. The handle is then freed
    // according to who owns it: the device for allocated buffers, or close and delete for cloned
    // or taken handles.
    if (mMapped != nullptr) munmap(mMapped, mMappedSize);
    if (handle == nullptr) return;
    if (mOwner == Owner::Allocator) {
        // allocator() returns the same device that allocated this buffer, because its result is
        // fixed once per process.
        if (const Allocator* a = allocator()) a->release(a->dev, handle);
    } else if (mOwner == Owner::Handle) {
        auto* h = const_cast<native_handle_t*>(handle);
        native_handle_close(h);
        native_handle_delete(h);
    }
}

// A buffer that is already locked refuses a second lock until unlock(). The whole dma-buf is
// mapped shared, from offset 0.
status_t GraphicBuffer::lock(uint32_t usage, void** vaddr)
{
    if (vaddr == nullptr || handle == nullptr || mInitCheck != NO_ERROR || mMapped != nullptr) return BAD_VALUE;
    // A dma-buf tells its size by seeking to its end.
    const int fd = handle->data[0];
    const off_t size = lseek(fd, 0, SEEK_END);
    // This catches both an lseek failure (-1) and an empty buffer.
    if (size <= 0) return BAD_VALUE;
    // For example, a usage holding any bit of kCpuWriteBits gives PROT_READ | PROT_WRITE. A usage
    // holding none gives a read-only mapping.
    const int prot = PROT_READ | ((usage & kCpuWriteBits) != 0 ? PROT_WRITE : 0);
    void* p = mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return NO_MEMORY;
    mMapped = p;
    mMappedSize = static_cast<size_t>(size);
    *vaddr = p;
    return NO_ERROR;
}

status_t GraphicBuffer::unlock()
{
    // Unlocking a buffer that is not locked returns BAD_VALUE and changes nothing.
    if (mMapped == nullptr) return BAD_VALUE;
    munmap(mMapped, mMappedSize);
    mMapped = nullptr;
    mMappedSize = 0;
    return NO_ERROR;
}

}  // namespace android
