// The composer's queue of graphics buffers: a producer dequeues a buffer,
// fills it and queues it with an acquire fence; the consumer acquires it,
// presents it and releases it with a release fence, after which it can be
// dequeued again. BufferQueueCore keeps the slots, their states and fences
// and the two FIFO lists; BufferQueue allocates the GraphicBuffers.
//
// A fence handed to a queue or release call belongs to the queue from then
// on (also when the call is refused: it is closed); the fences that dequeue
// and acquire hand out are duplicates that the caller closes. -1 is no fence.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <ui/GraphicBuffer.h>

namespace zvgfx {

class BufferQueueCore {
public:
    enum State : uint32_t {
        INITED = 1,    // registered, owned by the producer
        DEQUEUED = 2,  // handed to the producer by a dequeue
        QUEUED = 3,    // waiting in the queued list for the consumer
        ACQUIRED = 4,  // held by the consumer
        FREE = 5,      // in the free list after a cancel or release
    };

    struct BufferItem {
        void* buffer;
        uint32_t state;
        int fence;
    };

    BufferQueueCore() = default;
    ~BufferQueueCore();
    BufferQueueCore(const BufferQueueCore&) = delete;
    BufferQueueCore& operator=(const BufferQueueCore&) = delete;

    unsigned getBufferNumber();
    // Raises the slot limit; a smaller value is refused with -1.
    int setBufferNumber(unsigned n);
    int addBuffer(void* buffer);
    int deleteBuffer(void* buffer);
    int queueBuffer(void* buffer, int fence);
    // As queueBuffer, but every buffer still queued goes to the free list first.
    int queueBufferAndKeepOneInQueue(void* buffer, int fence);
    int cancelBuffer(void* buffer);
    int dequeueBuffer(void** buffer, int* fence);
    int tryDequeueBuffer(void** buffer, int* fence);
    int acquireBuffer(void** buffer, int* fence);
    int tryAcquireBuffer(void** buffer, int* fence);
    int releaseBuffer(void* buffer, int fence);

private:
    int queueCommon(void* buffer, int fence, const char* mergeFailure);
    int takeFrom(std::list<BufferItem*>& list, std::mutex& mu, std::condition_variable& cv, bool wait, uint32_t state,
                 void** buffer, int* fence);
    // Appends to the free list and wakes its waiters.
    void pushFree(BufferItem* item);

    // Lock order: queued list, then map, then free list.
    std::mutex m_mapMutex;
    std::unordered_map<void*, std::unique_ptr<BufferItem>> m_slots;
    uint32_t m_bufferNumber = 0;
    std::mutex m_queuedMutex;
    std::condition_variable m_queuedCond;
    std::list<BufferItem*> m_queued;
    std::mutex m_freeMutex;
    std::condition_variable m_freeCond;
    std::list<BufferItem*> m_free;
};

class BufferQueue {
public:
    using GraphicBuffer = android::GraphicBuffer;

    BufferQueue();
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    int setBufferNumber(unsigned n);
    int setBufferFormat(int format);
    int setBufferUsage(unsigned long usage);
    int setBufferDimension(int width, int height);

    int dequeueBuffer(GraphicBuffer** buffer, int* fence);
    int tryDequeueBuffer(GraphicBuffer** buffer, int* fence);
    int queueBuffer(GraphicBuffer* buffer, int fence);
    int queueBufferAndKeepOneInQueue(GraphicBuffer* buffer, int fence);
    int acquireBuffer(GraphicBuffer** buffer, int* fence);
    int tryAcquireBuffer(GraphicBuffer** buffer, int* fence);
    int releaseBuffer(GraphicBuffer* buffer, int fence);
    int cancelBuffer(GraphicBuffer* buffer);

private:
    bool usable(GraphicBuffer* buffer, int fence, const char* caller);
    int allocate(GraphicBuffer** buffer, int* fence, const char* caller);

    std::list<android::sp<GraphicBuffer>> m_buffers;
    BufferQueueCore* m_core;
    uint32_t m_bufferNumber = 0;
    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    uint64_t m_usage = 0;
};

}  // namespace zvgfx
