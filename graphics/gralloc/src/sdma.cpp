// CPU access to hardware buffers through shadows: the shadow decision, the
// DMA copy between a card buffer and its shadow with its fences, and the
// gralloc1 lock and unlock around them.
#include "gralloc_module.h"

#include <unistd.h>

#include <cerrno>

namespace zvgfx {

namespace {

// Lock usage bits that let a lock skip the card-to-shadow copy, but only while the buffer's
// `initialised` flag is still 0.
constexpr uint32_t kReadBackSkipUsage = 0x00430260;

// Closes a valid descriptor and sets it to -1, so a later call on the same variable does nothing.
void close_fence(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Folds both usage words into one 32-bit lock usage. For example, producer 3 becomes 6, producer
// 0x30 becomes 0x70 and is masked to 0x60, and consumer 3 becomes 7 and is masked to 6.
uint32_t lock_usage(uint64_t producer, uint64_t consumer)
{
    if ((producer & 3) == 3) producer = (producer & ~uint64_t{7}) | 6;
    if ((producer & 0x30) == 0x30) producer |= 0x60;
    producer &= 0xf0c24266;
    if ((consumer & 3) == 3) consumer |= 6;
    consumer &= 0xf0b59906;
    return static_cast<uint32_t>(producer | consumer);
}

// A CPU shadow is used for planes of at least 4096 bytes whose rows are whole
// multiples of 32 bytes, of buffers with a hardware usage.
bool wants_shadow(const GrallocBufferHandle& h)
{
    // Taken in 64 bits: a plane of 512 MiB or more has 2^32 bits or more.
    const uint64_t rowBits =
        static_cast<uint64_t>(static_cast<uint32_t>(h.bitsPerPixel)) * static_cast<uint32_t>(h.stride[0]);
    const uint64_t planeBits = rowBits * static_cast<uint32_t>(h.strideV[0]);
    // For example, 32 bits per pixel with a stride of 64 gives 2048 row bits, which pass the row
    // test. With 16 rows that gives 32768 plane bits, which is exactly the 4096-byte threshold.
    return planeBits >= 32768 && (rowBits & 0xf8) == 0 && (h.usage & kHardwareUsageMask) != 0;
}

}  // namespace

// Copies plane 0 only, and the caller's fence is consumed on every path. `*fenceOut` is written
// only on the success and export-failure paths, so callers start it at -1. The result is 0,
// -EFAULT or the DMA service's own error.
int GrallocModule::GrallocSDMATransfer(uint32_t direction, int fenceIn, int* fenceOut, MapperMemDesc* first,
                                       MapperMemDesc* second)
{
    static const char* const op = "GrallocSDMATransfer";
    auto& s = services_;
    int result = 0;
    do {
        if (first == nullptr || second == nullptr || fenceOut == nullptr) {
            result = -EFAULT;
            break;
        }
        // Bit 0 of the direction picks the card side. Lock passes 2 with (card, shadow), and
        // unlock passes 3 with (shadow, card), so the registered buffer is the card in both cases.
        MapperMemDesc* card = (direction & 1) ? second : first;
        MapperMemDesc* shadow = (direction & 1) ? first : second;
        gpusvc::DmaElement e{};
        e.card = {card->mem[0], 0, card->plane0Extent, 0};
        e.shadow = {shadow->mem[0], 0, shadow->plane0Extent, 0};
        e.offset = 0;
        // The length comes from `first`: the card's extent when locking and the shadow's extent
        // when unlocking.
        e.bytes = first->plane0Extent;
        e.flags = 1;

        // The DMA call below is given no input fence, so the acquire fence is waited on here on
        // the CPU, for at most kFenceWaitMs.
        if (fenceIn >= 0) {
            gpusvc::Fence in = gpusvc::kNoFence;
            int r = s.fence_import(conn_, fenceIn, 1, &in);
            if (r != 0) {
                log("%s: FenceImport failed (%s)", op, s.error_text(r));
                in = gpusvc::kNoFence;
            }
            if (in == gpusvc::kNoFence) {
                log("%s: Failed to convert the fence", op);
                result = -EFAULT;
                break;
            }
            r = s.fence_wait(conn_, in, kFenceWaitMs);
            // The imported fence object is destroyed whether or not the wait succeeded.
            s.fence_destroy(conn_, in);
            if (r != 0) {
                log("%s: Failed to wait fence (%s)", op, s.error_text(r));
                result = -EFAULT;
                break;
            }
        }
        gpusvc::Fence update = gpusvc::kNoFence;
        const int r = s.dma_transfer(conn_, dmaContext_, direction, 1, &e, gpusvc::kNoFence, &update, "dma-updt-fence");
        if (r != 0) {
            log("%s: Failed to sdma transfer.", op);
            result = r;
            break;
        }
        int fd = -1;
        // With no update fence, `*fenceOut` is -1 and the result is 0.
        if (update != gpusvc::kNoFence) {
            if (const int x = s.fence_export(conn_, update, 1, &fd, nullptr); x != 0) {
                log("%s: FenceExport failed (%s)", op, s.error_text(x));
                fd = -1;
            }
            s.fence_destroy(conn_, update);
        }
        *fenceOut = fd;
        // A completion fence that could not be exported still gives -1 out, but the call reports
        // -EFAULT.
        result = (update != gpusvc::kNoFence && fd < 0) ? -EFAULT : 0;
    } while (false);
    close_fence(fenceIn);
    return result;
}

// Imports and waits on `fd` but does not close it; closing it is left to the caller.
bool GrallocModule::waitFence(int fd, const char* op)
{
    auto& s = services_;
    gpusvc::Fence f = gpusvc::kNoFence;
    if (const int r = s.fence_import(conn_, fd, 1, &f); r != 0) {
        log("%s: FenceImport failed (%s)", op, s.error_text(r));
        f = gpusvc::kNoFence;
    }
    if (f == gpusvc::kNoFence) {
        log("%s: Failed to convert the fence", op);
        return false;
    }
    const int r = s.fence_wait(conn_, f, kFenceWaitMs);
    s.fence_destroy(conn_, f);
    if (r != 0) {
        log("%s: Failed to wait fence (%s)", op, s.error_text(r));
        return false;
    }
    return true;
}

// Every return path either closes the acquire fence or hands it on to plain_lock or the copy.
int32_t GrallocModule::Gralloc1Lock(buffer_handle_t handle, uint64_t producerUsage, uint64_t consumerUsage,
                                    const gralloc1_rect_t* rect, void** data, int32_t acquireFence)
{
    static const char* const op = "Gralloc1Lock";
    int fence = acquireFence;
    const GrallocBufferHandle* h = gralloc_handle_cast(handle);
    if (h == nullptr) {
        close_fence(fence);
        return GRALLOC1_ERROR_BAD_HANDLE;
    }
    // A null rect becomes an empty rect at 0,0, which always passes the bounds test when the
    // buffer size is not negative.
    const gralloc1_rect_t whole{0, 0, 0, 0};
    const gralloc1_rect_t& r = rect != nullptr ? *rect : whole;
    // The test compares left with width minus rect width rather than adding them. For example,
    // width 100, left 90 and rect width 20 give 90 > 80, so the call returns BAD_VALUE.
    if (r.left < 0 || r.top < 0 || r.width < 0 || r.height < 0 || r.left > h->width - r.width ||
        r.top > h->height - r.height) {
        close_fence(fence);
        return GRALLOC1_ERROR_BAD_VALUE;
    }
    const uint32_t usage = lock_usage(producerUsage, consumerUsage);
    if ((usage & kCpuUsageMask) != 0 && data == nullptr) {
        log("%s: Invalid parameter (for software map)", op);
        close_fence(fence);
        return GRALLOC1_ERROR_BAD_VALUE;
    }

    // The private mutex is taken before the record mutex, the same order that unlock uses.
    std::unique_lock<std::recursive_mutex> priv(privateMutex_);
    MapperMemDesc* rec = FindRecord(h->bufferID);
    // The handle must be the very one registered for the id; another handle with the same id is
    // refused.
    if (rec == nullptr || rec->handle != h) {
        log("%s: Cannot map buffer ID=%lu before registered", op, static_cast<unsigned long>(h->bufferID));
        close_fence(fence);
        return GRALLOC1_ERROR_BAD_VALUE;
    }
    std::unique_lock<std::recursive_mutex> recLock(rec->mutex);
    // On the plain path the record mutex stays held until plain_lock returns.
    if (!wants_shadow(*h)) {
        priv.unlock();
        return kit_.plain_lock(*this, *rec, usage, r, data, fence);
    }

    // The shadow is made once, with the card buffer's size and format but CPU usage, and it is
    // kept across later locks.
    if (rec->shadow == nullptr) {
        BufferDescriptor desc;
        desc.width = static_cast<uint32_t>(h->width);
        desc.height = static_cast<uint32_t>(h->height);
        desc.format = h->format;
        desc.consumerUsage = 6;
        desc.producerUsage = 0x66;
        GrallocBufferHandle* shadow = nullptr;
        if (allocateInternal(desc, &shadow) != 0) {
            close_fence(fence);
            return GRALLOC1_ERROR_BAD_VALUE;
        }
        rec->shadow = shadow;
    }
    // Recomputed on every lock; unlock copies the shadow back only when this is set.
    rec->writeBack = (usage & 0x60) != 0;

    MapperMemDesc* shadowRec = FindRecord(rec->shadow->bufferID);
    // When the copy is skipped, the acquire fence itself goes on to plain_lock.
    if ((usage & kReadBackSkipUsage) == 0 || rec->initialised != 0) {
        int copyFence = -1;
        int cr;
        if (shadowRec == nullptr) {
            log("%s: Failed to lookup buffer (ID=%lu)", op, static_cast<unsigned long>(rec->shadow->bufferID));
            close_fence(fence);
            cr = -EFAULT;
        } else if (hintSDMA_ != 0) {
            std::lock_guard<std::recursive_mutex> sg(shadowRec->mutex);
            cr = GrallocSDMATransfer(kDmaToShadowDirection, fence, &copyFence, rec, shadowRec);
        } else {
            cr = kit_.blit(*this, *rec, *shadowRec, h->width, h->height, fence, &copyFence);
        }
        // The copy has consumed the acquire fence; its completion fence, or -1, now gates the CPU
        // mapping.
        fence = copyFence;
        if (cr != 0) {
            close_fence(fence);
            // After a failed copy the shadow is dropped, so the next lock builds a fresh one.
            releaseShadow(*rec);
            return GRALLOC1_ERROR_BAD_VALUE;
        }
    }
    priv.unlock();
    recLock.unlock();
    // Reached only when the copy was skipped and the shadow has no record.
    if (shadowRec == nullptr) {
        close_fence(fence);
        return GRALLOC1_ERROR_BAD_VALUE;
    }
    return kit_.plain_lock(*this, *shadowRec, usage, r, data, fence);
}

int32_t GrallocModule::Gralloc1Unlock(buffer_handle_t handle, int32_t* releaseFence)
{
    static const char* const op = "Gralloc1Unlock";
    const GrallocBufferHandle* h = gralloc_handle_cast(handle);
    if (h == nullptr) return GRALLOC1_ERROR_BAD_HANDLE;
    std::lock_guard<std::recursive_mutex> priv(privateMutex_);
    MapperMemDesc* rec = FindRecord(h->bufferID);
    if (rec == nullptr || rec->handle != h) {
        log("%s: Failed to lookup buffer (ID=%lu)", op, static_cast<unsigned long>(h->bufferID));
        return GRALLOC1_ERROR_BAD_HANDLE;
    }
    std::lock_guard<std::recursive_mutex> recLock(rec->mutex);
    // Without a locked shadow, the card buffer itself was locked, so it is the one unlocked.
    if (rec->shadow == nullptr || rec->shadow->lockCount == 0) return kit_.plain_unlock(*this, *rec, releaseFence);
    const uint64_t shadowID = rec->shadow->bufferID;
    MapperMemDesc* shadowRec = FindRecord(shadowID);
    if (shadowRec == nullptr) {
        // A locked shadow without its record: nothing can be unlocked or copied back.
        log("%s: Failed to lookup buffer (ID=%lu)", op, static_cast<unsigned long>(shadowID));
        if (releaseFence != nullptr) *releaseFence = -1;
        return GRALLOC1_ERROR_BAD_HANDLE;
    }
    // A lock without write usage unlocks the shadow alone, and nothing is copied back.
    if (rec->writeBack == 0) return kit_.plain_unlock(*this, *shadowRec, releaseFence);

    int shadowFence = -1;
    // The shadow's release fence gates the copy back to the card; plain_unlock's result is not
    // checked.
    kit_.plain_unlock(*this, *shadowRec, &shadowFence);
    int fence = -1;
    int cr;
    if (hintSDMA_ != 0) {
        std::lock_guard<std::recursive_mutex> sg(shadowRec->mutex);
        cr = GrallocSDMATransfer(kDmaToCardDirection, shadowFence, &fence, shadowRec, rec);
    } else {
        cr = kit_.blit(*this, *shadowRec, *rec, h->width, h->height, shadowFence, &fence);
    }
    if (cr != 0) close_fence(fence);
    // With a release-fence pointer the caller takes the copy's fence. Without one, the wait
    // happens here and the fence is closed, and a failed wait returns -EFAULT.
    if (releaseFence != nullptr) {
        *releaseFence = fence;
    } else if (fence >= 0) {
        const bool waited = waitFence(fence, op);
        close_fence(fence);
        if (!waited) return -EFAULT;
    }
    // A failed copy back reports BAD_HANDLE even though the shadow is already unlocked.
    return cr != 0 ? GRALLOC1_ERROR_BAD_HANDLE : GRALLOC1_ERROR_NONE;
}

}  // namespace zvgfx
