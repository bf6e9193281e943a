/*
 * Implements a fenced buffer queue between a producer and a consumer. BufferQueueCore maps each
 * buffer pointer to a slot holding its state and one fence. It also keeps two FIFO lists of slot
 * pointers: queued (filled, waiting for the consumer) and free (cancelled or released, waiting for
 * the producer). Queue calls append to the first list and wake acquirers; cancel and release
 * append to the second and wake dequeuers. Fences handed in are merged into the slot's fence, and
 * fences handed out are duplicates. BufferQueue sits on top: it allocates GraphicBuffers on demand
 * up to its buffer number, replaces free buffers whose format or size no longer match, and checks
 * handles before queueing.
 */
#include "buffer_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "gfx_log.h"
#include "sync/sync.h"

namespace zvgfx {
namespace {

constexpr const char* kTag = kTagBufferQueue;

void CloseFence(int fence)
{
    // Negative values mean no fence and are skipped, so callers can pass -1 without checking.
    if (fence >= 0) close(fence);
}

// A duplicate of a slot's fence for the caller (-1 for none).
int DupFence(int fence)
{
    if (fence < 0) return -1;
    // The duplicate is the lowest free descriptor with close-on-exec set, and the slot keeps its
    // own copy. On failure fcntl gives -1, so the caller sees no fence.
    int dup = fcntl(fence, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) ZVGFX_LOGE(kTag, "duplicating fence %d failed.\n", fence);
    return dup;
}

// Combines a new fence with the slot's: both valid are merged into one sync
// file of that name. False when the merge fails (the slot keeps its fence).
bool MergeInto(int* slotFence, int fence, const char* name)
{
    // An absent incoming fence leaves the slot's fence as it is and counts as success.
    if (fence < 0) return true;
    // An empty slot takes ownership of the incoming fence directly, with no merge.
    if (*slotFence < 0) {
        *slotFence = fence;
        return true;
    }
    // On success both inputs are closed and the slot holds only the merged fence. For example,
    // slot 7 merged with incoming 9 gives a new fd 12, 7 and 9 are closed, and the slot holds 12.
    int merged = sync_merge(name, fence, *slotFence);
    if (merged < 0) {
        // The incoming fence is closed even on failure, so a refused fence never leaks; the slot's
        // old fence stays.
        CloseFence(fence);
        return false;
    }
    CloseFence(fence);
    CloseFence(*slotFence);
    *slotFence = merged;
    return true;
}

}  // namespace

// ---- BufferQueueCore ----------------------------------------------------------

BufferQueueCore::~BufferQueueCore()
{
    // The lists hold raw pointers into the slots, so clearing the map frees every item they point
    // at; each slot's fence is closed first.
    std::lock_guard<std::mutex> lock(m_mapMutex);
    for (auto& [buffer, item] : m_slots) CloseFence(item->fence);
    m_slots.clear();
}

unsigned BufferQueueCore::getBufferNumber()
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    return m_bufferNumber;
}

int BufferQueueCore::setBufferNumber(unsigned n)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    // The limit only grows. With a limit of 3, setting 2 returns -1 and setting 5 returns 5.
    if (n < m_bufferNumber) return -1;
    m_bufferNumber = n;
    return static_cast<int>(n);
}

int BufferQueueCore::addBuffer(void* buffer)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    if (m_slots.count(buffer) != 0) {
        ZVGFX_LOGE(kTag, "buffer has already in queue.\n");
        return -1;
    }
    // The capacity counts every registered slot, whatever its state.
    if (m_slots.size() >= m_bufferNumber) {
        ZVGFX_LOGE(kTag, "Cannot add new buffer, bufferQueue is full.\n");
        return -1;
    }
    // A new slot starts INITED with no fence.
    m_slots.emplace(buffer, std::make_unique<BufferItem>(BufferItem{buffer, INITED, -1}));
    return 0;
}

int BufferQueueCore::deleteBuffer(void* buffer)
{
    // The slot leaves the lists too, so neither list keeps a freed slot.
    std::lock_guard<std::mutex> queued(m_queuedMutex);
    // The locks are taken in the header's order (queued, map, free), the same order queueBuffer
    // uses, so the two cannot block each other crosswise.
    std::lock_guard<std::mutex> map(m_mapMutex);
    auto it = m_slots.find(buffer);
    if (it == m_slots.end()) {
        ZVGFX_LOGE(kTag, "Cannot delete buffer, buffer is not found in queue.\n");
        return -1;
    }
    BufferItem* item = it->second.get();
    // list::remove drops every matching pointer and does nothing when the pointer is absent.
    m_queued.remove(item);
    {
        std::lock_guard<std::mutex> free(m_freeMutex);
        m_free.remove(item);
    }
    // The fence is closed before erase, because erasing destroys the item that holds it.
    CloseFence(item->fence);
    m_slots.erase(it);
    return 0;
}

// This is the shared first half of both queue calls. It registers an unknown buffer if there is
// room, checks the state, merges the fence and marks the slot QUEUED. Appending to the queued list
// is left to the caller, which does it after this returns and the map lock is released. Every
// refusal closes the fence.
int BufferQueueCore::queueCommon(void* buffer, int fence, const char* mergeFailure)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    auto it = m_slots.find(buffer);
    if (it == m_slots.end()) {
        if (m_slots.size() >= m_bufferNumber) {
            ZVGFX_LOGE(kTag, "Cannot queue new buffer, bufferQueue is full.\n");
            CloseFence(fence);
            return -1;
        }
        it = m_slots.emplace(buffer, std::make_unique<BufferItem>(BufferItem{buffer, INITED, -1})).first;
    }
    BufferItem* item = it->second.get();
    // Only INITED or DEQUEUED slots can be queued, so queueing the same buffer twice fails once it
    // is QUEUED.
    if (item->state != INITED && item->state != DEQUEUED) {
        ZVGFX_LOGE(kTag, "Cannot queue new buffer, buffer state is not DEQUEUED and INITED.\n");
        CloseFence(fence);
        return -1;
    }
    if (!MergeInto(&item->fence, fence, "acquireFence")) {
        ZVGFX_LOGE(kTag, "%s", mergeFailure);
        return -1;
    }
    item->state = QUEUED;
    return 0;
}

int BufferQueueCore::queueBuffer(void* buffer, int fence)
{
    // The map lock is released between queueCommon and the push, so a deleteBuffer can remove the
    // slot in that gap; this is why it is looked up again below.
    if (queueCommon(buffer, fence, "queueBuffer failed:merge fence failed.") != 0) return -1;
    std::lock_guard<std::mutex> lock(m_queuedMutex);
    {
        std::lock_guard<std::mutex> map(m_mapMutex);
        auto it = m_slots.find(buffer);
        if (it == m_slots.end()) return -1;  // deleted meanwhile
        m_queued.push_back(it->second.get());
    }
    // Wakes acquireBuffer callers waiting in takeFrom for a non-empty queued list.
    m_queuedCond.notify_all();
    return 0;
}

int BufferQueueCore::queueBufferAndKeepOneInQueue(void* buffer, int fence)
{
    if (queueCommon(buffer, fence, "queueBufferAndKeepOneInQueue failed:merge fence failed.") != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_queuedMutex);
    // Every queued slot is drained. Each is marked DEQUEUED so that cancelBuffer's state check
    // accepts it, and cancelBuffer then moves it to FREE and the free list, keeping its fence. For
    // example, with queued [A, B], queueing C leaves A and B free and queued [C].
    while (!m_queued.empty()) {
        BufferItem* old = m_queued.front();
        m_queued.pop_front();
        {
            std::lock_guard<std::mutex> map(m_mapMutex);
            old->state = DEQUEUED;
        }
        // The map lock was released just before, because cancelBuffer takes it itself. Holding the
        // queued lock while cancelBuffer takes map and then free follows the lock order.
        cancelBuffer(old->buffer);
    }
    {
        std::lock_guard<std::mutex> map(m_mapMutex);
        auto it = m_slots.find(buffer);
        if (it == m_slots.end()) return -1;
        m_queued.push_back(it->second.get());
    }
    m_queuedCond.notify_all();
    return 0;
}

void BufferQueueCore::pushFree(BufferItem* item)
{
    std::lock_guard<std::mutex> lock(m_freeMutex);
    m_free.push_back(item);
    // Notifying under the free lock wakes dequeueBuffer callers waiting in takeFrom.
    m_freeCond.notify_all();
}

int BufferQueueCore::cancelBuffer(void* buffer)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    auto it = m_slots.find(buffer);
    if (it == m_slots.end()) {
        ZVGFX_LOGE(kTag, "Cannot cancel this buffer, not in queue.\n");
        return -1;
    }
    BufferItem* item = it->second.get();
    // A cancel takes no fence, so the slot's existing fence stays and is handed out on the next
    // dequeue.
    if (item->state != INITED && item->state != DEQUEUED) {
        ZVGFX_LOGE(kTag, "Cannot Cancel this buffer, state is not DEQUEUED and INITED.\n");
        return -1;
    }
    item->state = FREE;
    pushFree(item);
    return 0;
}

int BufferQueueCore::releaseBuffer(void* buffer, int fence)
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    auto it = m_slots.find(buffer);
    if (it == m_slots.end()) {
        ZVGFX_LOGE(kTag, "Cannot release this buffer, not in queue.\n");
        CloseFence(fence);
        return -1;
    }
    BufferItem* item = it->second.get();
    if (item->state != ACQUIRED) {
        ZVGFX_LOGE(kTag, "Cannot release this buffer, state is not ACQUIRED.\n");
        CloseFence(fence);
        return -1;
    }
    // The slot's fence is not reset after acquire. It still holds the fence merged at queue time,
    // and the release fence is merged into it, so the next dequeuer receives a duplicate covering
    // both.
    if (!MergeInto(&item->fence, fence, "releaseFence")) {
        ZVGFX_LOGE(kTag, "releaseBuffer failed:merge fence failed.");
        return -1;
    }
    item->state = FREE;
    pushFree(item);
    return 0;
}

int BufferQueueCore::takeFrom(std::list<BufferItem*>& list, std::mutex& mu, std::condition_variable& cv, bool wait,
                              uint32_t state, void** buffer, int* fence)
{
    // A missing output pointer fails before any waiting or list change.
    if (buffer == nullptr) return -1;
    BufferItem* item = nullptr;
    void* key = nullptr;
    {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate form handles spurious wakeups. The try variants skip the wait and return
        // -1 on an empty list.
        if (wait) cv.wait(lock, [&] { return !list.empty(); });
        if (list.empty()) return -1;
        item = list.front();
        key = item->buffer;  // the slot is alive while it is in the list
        list.pop_front();
    }
    // The list lock is released before the map lock is taken. Holding the free lock while taking
    // the map lock would invert the map-then-free order used by cancel and release.
    std::lock_guard<std::mutex> lock(m_mapMutex);
    auto it = m_slots.find(key);
    // The pointer comparison also catches a slot that was deleted and re-added under the same
    // buffer address while unlocked.
    if (it == m_slots.end() || it->second.get() != item) return -1;  // deleted meanwhile
    item->state = state;
    *buffer = key;
    // The caller owns and closes the duplicate; the slot keeps the original.
    if (fence != nullptr) *fence = DupFence(item->fence);
    return 0;
}

int BufferQueueCore::dequeueBuffer(void** buffer, int* fence)
{
    // Blocks until cancel or release puts a slot on the free list.
    return takeFrom(m_free, m_freeMutex, m_freeCond, true, DEQUEUED, buffer, fence);
}

int BufferQueueCore::tryDequeueBuffer(void** buffer, int* fence)
{
    return takeFrom(m_free, m_freeMutex, m_freeCond, false, DEQUEUED, buffer, fence);
}

int BufferQueueCore::acquireBuffer(void** buffer, int* fence)
{
    // Blocks until a queue call puts a slot on the queued list.
    return takeFrom(m_queued, m_queuedMutex, m_queuedCond, true, ACQUIRED, buffer, fence);
}

int BufferQueueCore::tryAcquireBuffer(void** buffer, int* fence)
{
    return takeFrom(m_queued, m_queuedMutex, m_queuedCond, false, ACQUIRED, buffer, fence);
}

// ---- BufferQueue ----------------------------------------------------------------

BufferQueue::BufferQueue() : m_core(new BufferQueueCore) {}

BufferQueue::~BufferQueue()
{
    // The core goes first, closing every slot fence and freeing the slots. Clearing the list then
    // drops this queue's references to the GraphicBuffers.
    delete m_core;
    m_buffers.clear();
}

int BufferQueue::setBufferNumber(unsigned n)
{
    m_core->setBufferNumber(n);
    // This count caps how many buffers tryDequeueBuffer allocates.
    m_bufferNumber = n;
    return 0;
}

int BufferQueue::setBufferFormat(int format)
{
    m_format = format;
    return 0;
}

int BufferQueue::setBufferUsage(unsigned long usage)
{
    m_usage = usage;
    return 0;
}

int BufferQueue::setBufferDimension(int width, int height)
{
    // Non-positive sizes are refused, and the previous dimensions stay.
    if (width <= 0 || height <= 0) {
        ZVGFX_LOGE(kTag, "buffer dimension must be great than 0.\n");
        return -1;
    }
    m_width = width;
    m_height = height;
    return 0;
}

int BufferQueue::allocate(GraphicBuffer** buffer, int* fence, const char* caller)
{
    // The buffer is built from the current format, usage and size.
    android::sp<GraphicBuffer> gb = new GraphicBuffer(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height),
                                                      m_format, m_usage, "<Unknown>");
    // addBuffer refuses a duplicate or a full core. On any failure the smart pointer goes out of
    // scope and drops the only reference.
    if (gb->handle == nullptr || gb->initCheck() != android::NO_ERROR || m_core->addBuffer(gb.get()) != 0) {
        ZVGFX_LOGE(kTag, "%s failed: new BufferHandle error.", caller);
        return -1;
    }
    // The list holds a reference, so the raw pointer stored as the core's key stays valid.
    m_buffers.push_back(gb);
    *buffer = gb.get();
    // A fresh slot has no fence to hand out.
    if (fence != nullptr) *fence = -1;
    return 0;
}

int BufferQueue::tryDequeueBuffer(GraphicBuffer** buffer, int* fence)
{
    if (buffer == nullptr) {
        ZVGFX_LOGE(kTag, "%s failed. buffer is null.", __func__);
        return -1;
    }
    if (m_width == 0 || m_height == 0 || m_format == 0 || m_bufferNumber == 0) {
        ZVGFX_LOGE(kTag, "%s failed. please initialize buffer parameters with setBufferXXX functions.", __func__);
    }
    void* raw = nullptr;
    int got = -1;
    // A free slot is reused before any new allocation.
    if (m_core->tryDequeueBuffer(&raw, &got) == 0) {
        auto* gb = static_cast<GraphicBuffer*>(raw);
        // Only format and size are compared, not usage.
        if (gb->getPixelFormat() == m_format && static_cast<int>(gb->getWidth()) == m_width &&
            static_cast<int>(gb->getHeight()) == m_height) {
            *buffer = gb;
            if (fence != nullptr) {
                *fence = got;
            } else {
                // With no fence pointer the duplicate is closed here, so it does not leak.
                CloseFence(got);
            }
            return 0;
        }
        // Made for other parameters: replaced by a new buffer.
        m_core->deleteBuffer(gb);
        CloseFence(got);
        m_buffers.remove_if([gb](const android::sp<GraphicBuffer>& b) { return b.get() == gb; });
        return allocate(buffer, fence, __func__);
    }
    // The count includes buffers that are queued or held elsewhere. With a number of 3, three
    // allocated and none free, the result is -1.
    if (m_buffers.size() >= m_bufferNumber) return -1;
    return allocate(buffer, fence, __func__);
}

int BufferQueue::dequeueBuffer(GraphicBuffer** buffer, int* fence)
{
    if (buffer == nullptr) {
        ZVGFX_LOGE(kTag, "%s failed. buffer is null.", __func__);
        return -1;
    }
    // tryDequeueBuffer reuses or allocates; only when both fail does this block on the free list.
    // A buffer taken by blocking is returned without the format and size comparison.
    if (tryDequeueBuffer(buffer, fence) == 0) return 0;
    void* raw = nullptr;
    if (m_core->dequeueBuffer(&raw, fence) != 0) return -1;
    *buffer = static_cast<GraphicBuffer*>(raw);
    return 0;
}

bool BufferQueue::usable(GraphicBuffer* buffer, int fence, const char* caller)
{
    if (buffer == nullptr || buffer->handle == nullptr || buffer->initCheck() != android::NO_ERROR) {
        ZVGFX_LOGE(kTag, "%s failed:buffer handle is invalid %p.\n", caller, static_cast<void*>(buffer));
        // Closing the fence on refusal keeps the rule that a fence handed to a queue call belongs
        // to the queue.
        CloseFence(fence);
        return false;
    }
    return true;
}

int BufferQueue::queueBuffer(GraphicBuffer* buffer, int fence)
{
    if (!usable(buffer, fence, __func__)) return -1;
    return m_core->queueBuffer(buffer, fence);
}

int BufferQueue::queueBufferAndKeepOneInQueue(GraphicBuffer* buffer, int fence)
{
    if (!usable(buffer, fence, __func__)) return -1;
    return m_core->queueBufferAndKeepOneInQueue(buffer, fence);
}

int BufferQueue::acquireBuffer(GraphicBuffer** buffer, int* fence)
{
    void* raw = nullptr;
    // A null output fails before the call can block.
    if (buffer == nullptr || m_core->acquireBuffer(&raw, fence) != 0) return -1;
    *buffer = static_cast<GraphicBuffer*>(raw);
    return 0;
}

int BufferQueue::tryAcquireBuffer(GraphicBuffer** buffer, int* fence)
{
    void* raw = nullptr;
    if (buffer == nullptr || m_core->tryAcquireBuffer(&raw, fence) != 0) return -1;
    *buffer = static_cast<GraphicBuffer*>(raw);
    return 0;
}

// No check is done here; the core logs a refusal and closes the fence.
int BufferQueue::releaseBuffer(GraphicBuffer* buffer, int fence) { return m_core->releaseBuffer(buffer, fence); }

int BufferQueue::cancelBuffer(GraphicBuffer* buffer) { return m_core->cancelBuffer(buffer); }

}  // namespace zvgfx
