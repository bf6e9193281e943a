// The composer's buffer queue: slot states and refusals, the fences merged
// on queue and release, the keep-one path, buffers replaced when their
// parameters change, and a producer and a consumer on two threads.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_queue.h"
#include "gpu_fd_sync.h"
#include "log_capture.h"
#include "sync/sync.h"
#include "zvsim_client.h"

namespace zvgfx {
namespace {

using android::GraphicBuffer;
using zvgfx_test::LogCapture;

// Log tag that every LogCapture::Has check in this file matches the queue's messages against.
constexpr const char kTag[] = "TarnwickGfxBufferQueue";
constexpr int kRgba8888 = 0x1;
constexpr unsigned long kCpuUsage = 0x3 | 0x30;  // CPU read and write often

// Slots are keyed by pointer only: plain addresses stand for buffers.
int g_slots[8];
// Each distinct address counts as a distinct buffer, so Buf(7) works as a buffer the core has
// never seen; i must stay below 8.
void* Buf(int i) { return &g_slots[i]; }

TEST(BufferQueueCore, SlotLimitAndRegistration)
{
    LogCapture log;
    BufferQueueCore core;
    EXPECT_EQ(core.getBufferNumber(), 0u);
    // The limit starts at 0, so every add fails until setBufferNumber has run.
    EXPECT_EQ(core.addBuffer(Buf(0)), -1) << "no slots before a limit is set";
    EXPECT_EQ(core.setBufferNumber(3), 3);
    // Lowering the limit from 3 to 2 is refused, and getBufferNumber still reports 3.
    EXPECT_EQ(core.setBufferNumber(2), -1);
    EXPECT_EQ(core.getBufferNumber(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core.addBuffer(Buf(i)), 0);
    EXPECT_EQ(core.addBuffer(Buf(3)), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot add new buffer, bufferQueue is full.\n"));
    // With all three slots taken, re-adding a known buffer is still reported as a duplicate and
    // not as a full queue.
    EXPECT_EQ(core.addBuffer(Buf(1)), -1);
    EXPECT_TRUE(log.Has(kTag, "buffer has already in queue.\n"));
    // Queueing an unknown buffer would register it, but there is no room left.
    EXPECT_EQ(core.queueBuffer(Buf(4), -1), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot queue new buffer, bufferQueue is full.\n"));
    EXPECT_EQ(core.deleteBuffer(Buf(2)), 0);
    // The first delete freed the slot, so the second one finds nothing; the freed slot is what
    // lets Buf(5) be queued below.
    EXPECT_EQ(core.deleteBuffer(Buf(2)), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot delete buffer, buffer is not found in queue.\n"));
    // A first queue registers an unknown buffer while there is room.
    EXPECT_EQ(core.queueBuffer(Buf(5), -1), 0);
}

TEST(BufferQueueCore, StatesDecideWhatIsAllowed)
{
    LogCapture log;
    BufferQueueCore core;
    core.setBufferNumber(2);
    void* b = nullptr;
    // The limit is 2 but nothing has been added, so the free and queued lists are both empty.
    EXPECT_EQ(core.tryDequeueBuffer(&b, nullptr), -1) << "nothing free yet";
    EXPECT_EQ(core.tryAcquireBuffer(&b, nullptr), -1);
    // With a null out pointer, the blocking dequeue returns -1 here instead of waiting.
    EXPECT_EQ(core.dequeueBuffer(nullptr, nullptr), -1);
    ASSERT_EQ(core.addBuffer(Buf(0)), 0);
    // A freshly added buffer is free, not acquired, so it cannot be released.
    EXPECT_EQ(core.releaseBuffer(Buf(0), -1), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot release this buffer, state is not ACQUIRED.\n"));
    EXPECT_EQ(core.releaseBuffer(Buf(7), -1), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot release this buffer, not in queue.\n"));
    // A buffer that was added but never dequeued can still be queued once.
    ASSERT_EQ(core.queueBuffer(Buf(0), -1), 0);
    EXPECT_EQ(core.queueBuffer(Buf(0), -1), -1) << "queued twice without a dequeue";
    EXPECT_TRUE(log.Has(kTag, "Cannot queue new buffer, buffer state is not DEQUEUED and INITED.\n"));
    EXPECT_EQ(core.cancelBuffer(Buf(0)), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot Cancel this buffer, state is not DEQUEUED and INITED.\n"));
    EXPECT_EQ(core.cancelBuffer(Buf(7)), -1);
    EXPECT_TRUE(log.Has(kTag, "Cannot cancel this buffer, not in queue.\n"));
    // Preset to 5 to show that acquireBuffer overwrites it, with -1 for a buffer queued without a
    // fence.
    int fence = 5;
    ASSERT_EQ(core.acquireBuffer(&b, &fence), 0);
    EXPECT_EQ(b, Buf(0));
    EXPECT_EQ(fence, -1);
    ASSERT_EQ(core.releaseBuffer(Buf(0), -1), 0);
    ASSERT_EQ(core.dequeueBuffer(&b, nullptr), 0);
    EXPECT_EQ(b, Buf(0));
    // Cancelling returns the dequeued buffer to the free list, so the next tryDequeue finds it
    // again.
    EXPECT_EQ(core.cancelBuffer(Buf(0)), 0);
    EXPECT_EQ(core.tryDequeueBuffer(&b, nullptr), 0);
}

TEST(BufferQueueCore, KeepOneMovesEveryQueuedBufferToTheFreeList)
{
    BufferQueueCore core;
    core.setBufferNumber(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core.addBuffer(Buf(i)), 0);
    ASSERT_EQ(core.queueBuffer(Buf(0), -1), 0);
    ASSERT_EQ(core.queueBuffer(Buf(1), -1), 0);
    // Queueing Buf(2) this way moves Buf(0) and Buf(1) from the queued list back to the free list.
    ASSERT_EQ(core.queueBufferAndKeepOneInQueue(Buf(2), -1), 0);
    void* b = nullptr;
    ASSERT_EQ(core.tryAcquireBuffer(&b, nullptr), 0);
    EXPECT_EQ(b, Buf(2)) << "the newest";
    EXPECT_EQ(core.tryAcquireBuffer(&b, nullptr), -1);
    // The free list hands out buffers oldest first: Buf(0), then Buf(1).
    ASSERT_EQ(core.tryDequeueBuffer(&b, nullptr), 0);
    EXPECT_EQ(b, Buf(0));
    ASSERT_EQ(core.tryDequeueBuffer(&b, nullptr), 0);
    EXPECT_EQ(b, Buf(1));
}

TEST(BufferQueueCore, DeletedBufferLeavesTheLists)
{
    BufferQueueCore core;
    core.setBufferNumber(2);
    ASSERT_EQ(core.addBuffer(Buf(0)), 0);
    ASSERT_EQ(core.queueBuffer(Buf(0), -1), 0);
    ASSERT_EQ(core.deleteBuffer(Buf(0)), 0);
    void* b = nullptr;
    // Deleting a queued buffer also removes it from the queued list, so nothing is left to
    // acquire.
    EXPECT_EQ(core.tryAcquireBuffer(&b, nullptr), -1);
}

// Fences on the simulated sync node.
class QueueFences : public testing::Test {
protected:
    void SetUp() override
    {
        // Timelines need the simulated sync node. The producer and consumer each get their own
        // timeline, so their fences can be signalled separately.
        ASSERT_TRUE(zvsim::Available()) << "runs with the simulator preloaded";
        producer = GPUFDSyncOpen("producer");
        consumer = GPUFDSyncOpen("consumer");
        ASSERT_GE(producer, 0);
        ASSERT_GE(consumer, 0);
        core.setBufferNumber(2);
        ASSERT_EQ(core.addBuffer(Buf(0)), 0);
    }
    void TearDown() override
    {
        GPUFDSyncClose(producer);
        GPUFDSyncClose(consumer);
    }
    static bool Signalled(int fence)
    {
        // Zero timeout: a sync descriptor reports POLLIN only once it has signalled, so this is a
        // non-blocking check.
        pollfd p{fence, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    static std::string Name(int fence)
    {
        // Returns "?" when the query fails; the info struct is freed on success.
        struct sync_file_info* info = sync_file_info(fence);
        std::string name = info != nullptr ? info->name : "?";
        if (info != nullptr) sync_file_info_free(info);
        return name;
    }
    int producer = -1;
    int consumer = -1;
    BufferQueueCore core;
};

TEST_F(QueueFences, QueueAndReleaseMergeWithTheSlotsFence)
{
    // Signals at the producer timeline's next advance.
    int acquire = GPUFDSWSyncFenceCreateI(producer, "draw", "test");
    ASSERT_EQ(core.queueBuffer(Buf(0), acquire), 0);
    void* b = nullptr;
    int handed = -1;
    ASSERT_EQ(core.acquireBuffer(&b, &handed), 0);
    ASSERT_GE(handed, 0);
    // The slot held no fence before, so nothing is merged and the consumer gets a copy still named
    // "draw". The caller owns that copy and closes it.
    EXPECT_NE(handed, acquire) << "a duplicate for the consumer";
    EXPECT_EQ(Name(handed), "draw");
    close(handed);

    // Release: the release fence and the acquire fence the slot still holds.
    int release = GPUFDSWSyncFenceCreateI(consumer, "scanout", "test");
    // The slot still holds the acquire fence "draw", so the release fence is merged with it into a
    // new fence named "releaseFence".
    ASSERT_EQ(core.releaseBuffer(Buf(0), release), 0);
    int free = -1;
    ASSERT_EQ(core.dequeueBuffer(&b, &free), 0);
    EXPECT_EQ(Name(free), "releaseFence");
    EXPECT_FALSE(Signalled(free));
    GPUFDSWSyncTimelineIncI(producer, nullptr, "test");
    // 20 ms is enough to show the fence is still pending, because nothing advances the consumer
    // timeline until the next line.
    EXPECT_FALSE(GPUFDSyncWaitFenceI(free, 20, "test")) << "waits for the consumer too";
    GPUFDSWSyncTimelineIncI(consumer, nullptr, "test");
    EXPECT_TRUE(GPUFDSyncWaitFenceI(free, 5000, "test"));
    struct sync_file_info* info = sync_file_info(free);
    ASSERT_NE(info, nullptr);
    // One point from each timeline: draw and scanout.
    EXPECT_EQ(info->num_fences, 2u);
    sync_file_info_free(info);
    close(free);

    // Queue again: merged with what the slot holds, named "acquireFence".
    int next = GPUFDSWSyncFenceCreateI(producer, "draw2", "test");
    ASSERT_EQ(core.queueBuffer(Buf(0), next), 0);
    ASSERT_EQ(core.acquireBuffer(&b, &handed), 0);
    EXPECT_EQ(Name(handed), "acquireFence");
    EXPECT_FALSE(Signalled(handed));
    GPUFDSWSyncTimelineIncI(producer, nullptr, "test");
    EXPECT_TRUE(GPUFDSyncWaitFenceI(handed, 5000, "test"));
    close(handed);
}

TEST_F(QueueFences, FailedMergeIsReportedAndTheSlotKeepsItsFence)
{
    LogCapture log;
    int acquire = GPUFDSWSyncFenceCreateI(producer, "draw", "test");
    ASSERT_EQ(core.queueBuffer(Buf(0), acquire), 0);
    void* b = nullptr;
    ASSERT_EQ(core.acquireBuffer(&b, nullptr), 0);
    int notAFence[2];
    // A pipe's read end is not a sync fence, so merging it fails. The write end is closed at once
    // because it is never used.
    ASSERT_EQ(pipe(notAFence), 0);
    close(notAFence[1]);
    EXPECT_EQ(core.releaseBuffer(Buf(0), notAFence[0]), -1);
    EXPECT_TRUE(log.Has(kTag, "releaseBuffer failed:merge fence failed."));
    // F_GETFD fails on a closed descriptor, which shows releaseBuffer took the descriptor over
    // even when the merge failed.
    EXPECT_EQ(fcntl(notAFence[0], F_GETFD), -1) << "the queue owned it and closed it";
    int release = GPUFDSWSyncFenceCreateI(consumer, "scanout", "test");
    // The failed release left the buffer acquired, so a release with a real fence succeeds.
    EXPECT_EQ(core.releaseBuffer(Buf(0), release), 0);
}

TEST(BufferQueue, ParametersAreChecked)
{
    LogCapture log;
    BufferQueue q;
    EXPECT_EQ(q.setBufferDimension(0, 10), -1);
    EXPECT_EQ(q.setBufferDimension(10, -1), -1);
    EXPECT_TRUE(log.Has(kTag, "buffer dimension must be great than 0.\n"));
    GraphicBuffer* b = nullptr;
    EXPECT_EQ(q.tryDequeueBuffer(nullptr, nullptr), -1);
    EXPECT_TRUE(log.Has(kTag, "tryDequeueBuffer failed. buffer is null."));
    EXPECT_EQ(q.dequeueBuffer(nullptr, nullptr), -1);
    EXPECT_TRUE(log.Has(kTag, "dequeueBuffer failed. buffer is null."));
    // Format, usage and dimension were never set, so the queue refuses to allocate.
    EXPECT_EQ(q.tryDequeueBuffer(&b, nullptr), -1);
    EXPECT_TRUE(log.Has(kTag, "please initialize buffer parameters with setBufferXXX functions."));
    EXPECT_EQ(q.queueBuffer(nullptr, -1), -1);
    EXPECT_TRUE(log.Has(kTag, "queueBuffer failed:buffer handle is invalid"));
}

class Queue : public testing::Test {
protected:
    void SetUp() override
    {
        q.setBufferNumber(3);
        q.setBufferFormat(kRgba8888);
        q.setBufferUsage(kCpuUsage);
        // Only the dimension call reports an error (see ParametersAreChecked), so it is the only
        // one checked.
        ASSERT_EQ(q.setBufferDimension(64, 32), 0);
    }
    BufferQueue q;
};

TEST_F(Queue, AllocatesUpToTheLimitThenReusesFreedBuffers)
{
    std::vector<GraphicBuffer*> got;
    for (int i = 0; i < 3; ++i) {
        GraphicBuffer* b = nullptr;
        int fence = 7;
        // tryDequeue allocates a new 64x32 buffer for each call while fewer than three exist. A
        // new buffer has no fence, so 7 becomes -1.
        ASSERT_EQ(q.tryDequeueBuffer(&b, &fence), 0);
        EXPECT_EQ(fence, -1);
        EXPECT_EQ(b->getWidth(), 64u);
        got.push_back(b);
    }
    GraphicBuffer* more = nullptr;
    EXPECT_EQ(q.tryDequeueBuffer(&more, nullptr), -1) << "three allocated, none free";
    // Cancelling returns got[1] to the free list; the next dequeue reuses it instead of
    // allocating.
    ASSERT_EQ(q.cancelBuffer(got[1]), 0);
    ASSERT_EQ(q.tryDequeueBuffer(&more, nullptr), 0);
    EXPECT_EQ(more, got[1]);
}

TEST_F(Queue, NewDimensionReplacesAnOldBufferAtItsNextDequeue)
{
    GraphicBuffer* b = nullptr;
    ASSERT_EQ(q.dequeueBuffer(&b, nullptr), 0);
    ASSERT_EQ(q.queueBuffer(b, -1), 0);
    GraphicBuffer* a = nullptr;
    ASSERT_EQ(q.acquireBuffer(&a, nullptr), 0);
    ASSERT_EQ(a, b);
    ASSERT_EQ(q.releaseBuffer(a, -1), 0);
    // The only buffer is free again, so this change applies to it at its next dequeue.
    ASSERT_EQ(q.setBufferDimension(128, 16), 0);
    GraphicBuffer* c = nullptr;
    // The dequeue replaces the old 64x32 buffer with a newly allocated 128x16 one.
    ASSERT_EQ(q.tryDequeueBuffer(&c, nullptr), 0);
    EXPECT_EQ(c->getWidth(), 128u);
    EXPECT_EQ(c->getHeight(), 16u);
    EXPECT_EQ(q.cancelBuffer(c), 0);
    // The old buffer is gone from the queue.
    EXPECT_EQ(q.tryDequeueBuffer(&b, nullptr), 0);
    EXPECT_EQ(b, c);
}

TEST_F(Queue, ProducerAndConsumerOnTwoThreads)
{
    constexpr int kFrames = 2000;
    std::atomic<int> consumed{0};
    std::set<GraphicBuffer*> seen;
    // The consumer blocks in acquireBuffer until the producer queues. Any failure ends its loop
    // early, and the counters at the end show it. Only this thread touches seen until join.
    std::thread consumer([&] {
        for (int i = 0; i < kFrames; ++i) {
            GraphicBuffer* b = nullptr;
            int fence = -1;
            if (q.acquireBuffer(&b, &fence) != 0) return;
            if (fence >= 0) close(fence);
            seen.insert(b);
            if (q.releaseBuffer(b, -1) != 0) return;
            consumed.fetch_add(1);
        }
    });
    int produced = 0;
    for (int i = 0; i < kFrames; ++i) {
        GraphicBuffer* b = nullptr;
        int fence = -1;
        if (q.dequeueBuffer(&b, &fence) != 0) break;
        // The caller owns any fence a dequeue or acquire hands back, so both loops close it.
        if (fence >= 0) close(fence);
        if (q.queueBuffer(b, -1) != 0) break;
        ++produced;
    }
    consumer.join();
    EXPECT_EQ(produced, kFrames);
    EXPECT_EQ(consumed.load(), kFrames);
    // All 2000 frames went through at most three buffers, the limit set in SetUp, so buffers were
    // reused and never allocated beyond it.
    EXPECT_LE(seen.size(), 3u);
}

}  // namespace
}  // namespace zvgfx
