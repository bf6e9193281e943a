// CPU access through shadows: the shadow decision, read-back skip,
// write-back, the DMA element and fences, and the blit with DMA off.
#include "gralloc_fixture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <zv_test_case.h>

namespace zvgfx::test {
namespace {

constexpr uint64_t kGpu = GRALLOC1_USAGE_GPU_TEXTURE;
constexpr uint64_t kRender = GRALLOC1_USAGE_GPU_RENDER_TARGET;
constexpr uint64_t kRead = GRALLOC1_USAGE_CPU_READ_OFTEN;
constexpr uint64_t kWrite = GRALLOC1_USAGE_CPU_WRITE_OFTEN;
constexpr int32_t kExactRgba = 0x7101;  // RGBA with the width as its stride

// Layout callback for the test format: one plane whose stride equals the width, sized width x
// height x bits / 8. For example, 64x64 at 32 bits is 16384 bytes. The cast to int64 comes before
// the multiply.
int exact_stride(const FormatRecord& f, Layout& l)
{
    l.planeCount = 1;
    l.stride[0] = l.width;
    l.virtBytes[0] = l.physBytes[0] = static_cast<int64_t>(l.width) * l.height * f.bitsPerPixel / 8;
    return 0;
}

class ShadowTest : public GrallocTest {
protected:
    void SetUp() override
    {
        GrallocTest::SetUp();
        // The format is registered in each test's SetUp before any allocation, so allocate_ok can
        // use kExactRgba.
        kit_.extra.push_back(FormatRecord{"EXACT_RGBA", kExactRgba, 32, 0, exact_stride});
    }

    // The module's record for the buffer, found by bufferID. The shadow pointer is kept here, not
    // in the handle.
    MapperMemDesc* record(const GrallocBufferHandle* h) { return module_->FindRecord(h->bufferID); }

    // Locks with an all-zero rectangle; a fence of -1 passes no acquire fence.
    int32_t lock(GrallocBufferHandle* h, uint64_t producer, uint64_t consumer, void** data, int fence = -1)
    {
        const gralloc1_rect_t whole{0, 0, 0, 0};
        return module_->Gralloc1Lock(reinterpret_cast<buffer_handle_t>(h), producer, consumer, &whole, data, fence);
    }
    int32_t unlock(GrallocBufferHandle* h, int32_t* fence)
    {
        return module_->Gralloc1Unlock(reinterpret_cast<buffer_handle_t>(h), fence);
    }
    // Counts DMA transfers in one direction; the fake stores the direction in flags.
    size_t transfers(uint64_t direction)
    {
        size_t n = 0;
        for (const auto& c : fake_.calls("dma_transfer")) n += c.flags == direction;
        return n;
    }
    // Plane 0 of a buffer as the card sees it.
    std::vector<uint32_t> card_words(const GrallocBufferHandle* h, size_t count)
    {
        std::vector<uint32_t> w(count);
        // Reads straight from the buffer's first fd at offset 0, bypassing any shadow, and fails
        // the test on a short read.
        EXPECT_EQ(pread(h->fd[0], w.data(), count * 4, 0), static_cast<ssize_t>(count * 4));
        return w;
    }
};

struct DecisionCase : zvtest::NamedCase<DecisionCase> {
    uint32_t width, height;
    uint64_t consumer, producer;
    bool shadow;
};

class ShadowDecision : public ShadowTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(ShadowDecision, ByPlaneSizeRowBitsAndHardwareUsage)
{
    const DecisionCase& c = GetParam();
    start();
    GrallocBufferHandle* h = allocate_ok(c.width, c.height, kExactRgba, c.consumer, c.producer);
    ASSERT_NE(h, nullptr);
    // Marking the buffer GPU-initialised means a shadow, when one is chosen, is filled by exactly
    // one DMA toward it on this read lock.
    SetGPUInit(record(h), 1);
    void* data = nullptr;
    ASSERT_EQ(lock(h, 0, kRead, &data), GRALLOC1_ERROR_NONE);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(record(h)->shadow != nullptr, c.shadow);
    EXPECT_EQ(transfers(kDmaToShadowDirection), c.shadow ? 1u : 0u);
    EXPECT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
}

// At 32 bits per pixel, 16x16 is 1024 bytes and gets no shadow, while 32x32 is exactly 4096 bytes
// and does. 66x64 is 16896 bytes, larger than 64x64, yet its 2112-bit rows keep it unshadowed. A
// large buffer with only CPU usage gets none; render-target or video-decoder producer usage gets
// one.
INSTANTIATE_TEST_SUITE_P(Sizes, ShadowDecision,
                         testing::Values(DecisionCase{{"stride16_rows16_small"}, 16, 16, kGpu, 0, false},
                                         DecisionCase{{"stride64_rows64"}, 64, 64, kGpu, 0, true},
                                         DecisionCase{{"stride66_rows64_odd_rows"}, 66, 64, kGpu, 0, false},
                                         DecisionCase{{"stride32_rows32_exactly_4096_bytes"}, 32, 32, kGpu, 0, true},
                                         DecisionCase{{"big_cpu_only"}, 1024, 256, kRead, kWrite, false},
                                         DecisionCase{{"render_target"}, 64, 64, 0, kRender, true},
                                         DecisionCase{
                                             {"video_decoder"}, 64, 64, 0, GRALLOC1_USAGE_VIDEO_DECODER, true}),
                         zvtest::CaseName());

// The plane's size in bits is taken in full: 32-bit RGBA rows of 4096
// pixels and 32768 rows are 2^32 bits, a plane far above the shadow's lower
// bound that a 32-bit product would read as empty. The handle's plane-0
// geometry is set by hand so that no buffer of that size is needed.
TEST_F(ShadowTest, APlaneOfFourGibibitsTakesTheShadowPath)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kExactRgba, kGpu, 0);
    ASSERT_NE(h, nullptr);
    SetGPUInit(record(h), 1);
    // The real geometry is saved and put back before unlock, so the unlock and later teardown work
    // on the buffer's true size.
    const int32_t stride = h->stride[0], rows = h->strideV[0];
    h->stride[0] = 4096;
    h->strideV[0] = 32768;
    void* data = nullptr;
    ASSERT_EQ(lock(h, 0, kRead, &data), GRALLOC1_ERROR_NONE);
    EXPECT_NE(record(h)->shadow, nullptr);
    h->stride[0] = stride;
    h->strideV[0] = rows;
    EXPECT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
}

TEST_F(ShadowTest, ShadowIsACpuBufferOfTheSameSizeAndFormat)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    fake_.clear_calls();
    void* data = nullptr;
    // A CPU-write lock of this GPU buffer creates a shadow: a separate buffer of the same size and
    // format, and that is the one actually locked.
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    const GrallocBufferHandle* s = record(h)->shadow;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 64);
    EXPECT_EQ(s->height, 64);
    EXPECT_EQ(s->format, kRgba8888);
    // 0x66 is the CPU read-often and write-often bits together, even though this lock asked only
    // for write.
    EXPECT_EQ(s->usage, 0x66u);
    ASSERT_FALSE(fake_.calls("dmabuf_alloc").empty());
    // The first dmabuf allocation after the lock is the shadow's, and it uses the CPU heap flags.
    EXPECT_EQ(fake_.calls("dmabuf_alloc")[0].flags, kCpuHeapFlags);
    EXPECT_EQ(s->lockCount, 1);
    EXPECT_EQ(h->lockCount, 0) << "the shadow is locked, not the card buffer";
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(s->lockCount, 0);
    // Later locks reuse it.
    ASSERT_EQ(lock(h, 0, kRead, &data), GRALLOC1_ERROR_NONE);
    // Same pointer: the shadow stays in the record after unlock and is not freed.
    EXPECT_EQ(record(h)->shadow, s);
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
}

TEST_F(ShadowTest, WriteLockOfAFreshBufferSkipsTheReadBack)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    // The buffer is not yet GPU-initialised, so a write lock copies nothing into the shadow.
    EXPECT_EQ(transfers(kDmaToShadowDirection), 0u);
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(transfers(kDmaToCardDirection), 1u);
    ASSERT_EQ(lock(h, 0, kRead, &data), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(transfers(kDmaToShadowDirection), 1u) << "a read lock copies even a fresh buffer";
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(transfers(kDmaToCardDirection), 1u) << "a read lock writes nothing back";
    // Once the buffer is marked initialised, write locks read it back too.
    SetGPUInit(record(h), 1);
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(transfers(kDmaToShadowDirection), 2u) << "an initialised buffer is read back for a write";
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
}

TEST_F(ShadowTest, PixelsTravelBothWays)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    SetGPUInit(record(h), 1);
    std::vector<uint32_t> card(64 * 64);
    for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint32_t>(i * 2654435761u);
    // The card buffer is filled directly through its fd, so the lock must copy real data into the
    // shadow.
    ASSERT_EQ(pwrite(h->fd[0], card.data(), card.size() * 4, 0), static_cast<ssize_t>(card.size() * 4));

    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, kRead, &data), GRALLOC1_ERROR_NONE);
    auto* px = static_cast<uint32_t*>(data);
    EXPECT_EQ(std::vector<uint32_t>(px, px + card.size()), card) << "the shadow holds the card's pixels";
    // Every shadow word is inverted, so each one differs from the card's and a written-back word
    // can be told apart.
    for (size_t i = 0; i < card.size(); ++i) px[i] = ~card[i];
    EXPECT_EQ(card_words(h, 4), (std::vector<uint32_t>{card[0], card[1], card[2], card[3]}))
        << "nothing reaches the card before the unlock";
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    const auto back = card_words(h, card.size());
    for (size_t i = 0; i < card.size(); ++i) ASSERT_EQ(back[i], ~card[i]) << i;
}

TEST_F(ShadowTest, TransferElementAndFences)
{
    start();
    // 64 x 48 x 4 = 12288 bytes, the size the single transfer must carry.
    GrallocBufferHandle* h = allocate_ok(64, 48, kRgba8888, kGpu, kRender);  // 12288 bytes
    SetGPUInit(record(h), 1);
    // A counter of 1 makes the eventfd readable at once, so the wait on it returns without
    // blocking.
    const int acquire = eventfd(1, EFD_CLOEXEC);  // already signalled
    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, 0, &data, acquire), GRALLOC1_ERROR_NONE);
    auto calls = fake_.calls("dma_transfer");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].annotation, "dma-updt-fence");
    EXPECT_EQ(calls[0].size, 12288);
    ASSERT_EQ(fake_.calls("fence_wait").size(), 1u) << "the acquire fence";
    EXPECT_EQ(fake_.calls("fence_wait")[0].size, kFenceWaitMs) << "waits are bounded";

    int32_t release = -1;
    ASSERT_EQ(unlock(h, &release), GRALLOC1_ERROR_NONE);
    // Given a fence pointer, the unlock hands back the write-back's fence instead of waiting. The
    // caller owns it, polls it ready within one second, and closes it.
    ASSERT_GE(release, 0) << "the caller gets the write-back's fence";
    pollfd p{release, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    close(release);
}

TEST_F(ShadowTest, UnlockWithoutFencePointerWaitsForTheWriteBack)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    std::memset(data, 0x5a, 64 * 64 * 4);
    // The delay is set after the lock, so only the write-back is slowed. With no fence pointer,
    // the unlock must outlast those 50 ms before returning.
    fake_.set_dma_delay_ms(50);
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(card_words(h, 1)[0], 0x5a5a5a5au) << "the copy had finished when unlock returned";
    fake_.set_dma_delay_ms(0);
}

TEST_F(ShadowTest, WithDmaOffTheBlitCopies)
{
    start();
    // The SDMA hint is read at open, so it is set before a fresh open for the change to apply.
    fake_.set_hint("GrallocSDMA", "0");
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    SetGPUInit(record(h), 1);
    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    // One blit does the read-back into the initialised buffer's shadow and a second does the
    // write-back at unlock; no DMA transfer is made at all.
    EXPECT_EQ(kit_.blits, 1);
    std::memset(data, 0x33, 64 * 64 * 4);
    ASSERT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(kit_.blits, 2);
    EXPECT_TRUE(fake_.calls("dma_transfer").empty());
    EXPECT_EQ(card_words(h, 1)[0], 0x33333333u);
}

TEST_F(ShadowTest, FailedReadBackDropsTheShadow)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    SetGPUInit(record(h), 1);
    // The failure is armed after allocation, so only the read-back transfer fails.
    fake_.fail("dma_transfer", -7);
    void* data = nullptr;
    EXPECT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_BAD_VALUE);
    EXPECT_EQ(record(h)->shadow, nullptr);
    // Only the card buffer remains registered; the shadow created for the lock was unregistered
    // again.
    EXPECT_EQ(module_->registeredBuffers(), 1u) << "the shadow was unregistered";
    EXPECT_TRUE(logged("GrallocSDMATransfer: Failed to sdma transfer."));
}

TEST_F(ShadowTest, FailedWriteBackFailsTheUnlockAndKeepsTheShadow)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    void* data = nullptr;
    ASSERT_EQ(lock(h, kWrite, 0, &data), GRALLOC1_ERROR_NONE);
    // This is armed after the lock, which made no read-back for the fresh buffer, so only the
    // write-back fails.
    fake_.fail("dma_transfer", -7);
    int32_t release = 5;
    EXPECT_EQ(unlock(h, &release), GRALLOC1_ERROR_BAD_HANDLE);
    // On failure the caller's fence is overwritten with -1, not left at 5.
    EXPECT_EQ(release, -1);
    ASSERT_NE(record(h)->shadow, nullptr);
    // The shadow stays in the record, unlocked, so a later lock can reuse it.
    EXPECT_EQ(record(h)->shadow->lockCount, 0);
}

struct LostShadowCase : zvtest::NamedCase<LostShadowCase> {
    uint64_t producer, consumer;
    const char* sdma;
};

class LostShadowRecord : public ShadowTest, public testing::WithParamInterface<LostShadowCase> {};

// A locked shadow whose own record cannot be found: the unlock logs the
// lookup, hands back no fence and fails with a bad handle, copying nothing
// and unlocking nothing else.
TEST_P(LostShadowRecord, UnlockFailsWithTheLookupMessage)
{
    const LostShadowCase& c = GetParam();
    start();
    fake_.set_hint("GrallocSDMA", c.sdma);
    hw_device_t* dev = nullptr;
    ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    SetGPUInit(record(h), 1);
    void* data = nullptr;
    ASSERT_EQ(lock(h, c.producer, c.consumer, &data), GRALLOC1_ERROR_NONE);
    GrallocBufferHandle* shadow = record(h)->shadow;
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(shadow->lockCount, 1);
    const uint64_t id = shadow->bufferID;
    shadow->bufferID = id + 1000;  // the shadow's record is no longer found
    fake_.clear_calls();
    // A snapshot of the blit count, to show the failing unlock makes no blit.
    const int blits = kit_.blits;

    int32_t release = 5;
    EXPECT_EQ(unlock(h, &release), GRALLOC1_ERROR_BAD_HANDLE);
    EXPECT_EQ(release, -1);
    EXPECT_TRUE(logged("Gralloc1Unlock: Failed to lookup buffer (ID=" + std::to_string(id + 1000) + ")"));
    EXPECT_TRUE(fake_.calls("dma_transfer").empty());
    EXPECT_EQ(kit_.blits, blits);
    // The shadow stays locked, and the card buffer's count stays at 0.
    EXPECT_EQ(shadow->lockCount, 1);
    EXPECT_EQ(h->lockCount, 0);

    shadow->bufferID = id;  // found again: the shadow unlocks as before
    // Once the record is found again, the same unlock succeeds and the shadow's count drops to 0.
    EXPECT_EQ(unlock(h, nullptr), GRALLOC1_ERROR_NONE);
    EXPECT_EQ(shadow->lockCount, 0);
}

// A read lock and a write lock with DMA, and a write lock with "0", which turns SDMA off at the
// open so the blit path is used.
INSTANTIATE_TEST_SUITE_P(Locks, LostShadowRecord,
                         testing::Values(LostShadowCase{{"read_lock"}, 0, kRead, "1"},
                                         LostShadowCase{{"write_lock_dma"}, kWrite, 0, "1"},
                                         LostShadowCase{{"write_lock_blit"}, kWrite, 0, "0"}),
                         zvtest::CaseName());

TEST_F(ShadowTest, FailedFenceWaitFailsTheCopy)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    SetGPUInit(record(h), 1);
    // Counted before the eventfd is created, so an equal count afterwards means the lock closed it
    // despite failing.
    const int before = open_fds();
    fake_.fail("fence_wait", -62);
    void* data = nullptr;
    // The fence wait fails with -62 before any copy starts, and the lock answers BAD_VALUE.
    EXPECT_EQ(lock(h, kWrite, 0, &data, eventfd(0, EFD_CLOEXEC)), GRALLOC1_ERROR_BAD_VALUE);
    EXPECT_TRUE(logged("GrallocSDMATransfer: Failed to wait fence (services error)"));
    EXPECT_TRUE(fake_.calls("dma_transfer").empty());
    EXPECT_EQ(open_fds(), before) << "the acquire fence is consumed";
}

TEST_F(ShadowTest, LockChecksHandleRectangleAndAddress)
{
    start();
    GrallocBufferHandle* h = allocate_ok(64, 64, kRgba8888, kGpu, kRender);
    void* data = nullptr;
    // gralloc1_rect_t is left, top, width, height. 32 + 64 exceeds the 64-pixel width, so the
    // region lies partly outside the buffer.
    const gralloc1_rect_t outside{32, 0, 64, 64};
    EXPECT_EQ(module_->Gralloc1Lock(reinterpret_cast<buffer_handle_t>(h), kWrite, 0, &outside, &data, -1),
              GRALLOC1_ERROR_BAD_VALUE);
    EXPECT_EQ(lock(h, kWrite, 0, nullptr), GRALLOC1_ERROR_BAD_VALUE);
    EXPECT_TRUE(logged("Gralloc1Lock: Invalid parameter (for software map)"));
    // A null handle answers BAD_HANDLE. An unknown ID, below, answers BAD_VALUE for lock but
    // BAD_HANDLE for unlock.
    EXPECT_EQ(lock(nullptr, kWrite, 0, &data), GRALLOC1_ERROR_BAD_HANDLE);
    // Same fields as a live handle, but an ID with no record.
    GrallocBufferHandle copy = *h;
    copy.bufferID += 1000;
    EXPECT_EQ(lock(&copy, kWrite, 0, &data), GRALLOC1_ERROR_BAD_VALUE);
    EXPECT_EQ(unlock(&copy, nullptr), GRALLOC1_ERROR_BAD_HANDLE);
}

struct UsageCase : zvtest::NamedCase<UsageCase> {
    uint64_t producer, consumer, lockUsage;
};

class LockUsage : public ShadowTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(LockUsage, FromProducerAndConsumerUsage)
{
    const UsageCase& c = GetParam();
    start();
    GrallocBufferHandle* h = allocate_ok(16, 16, kRgba8888, kGpu, kRender);
    void* data = nullptr;
    ASSERT_EQ(lock(h, c.producer, c.consumer, &data), GRALLOC1_ERROR_NONE);
    // The kit records the usage each lock passes down; one lock gives one entry.
    ASSERT_EQ(kit_.lockUsages.size(), 1u);
    EXPECT_EQ(kit_.lockUsages[0], c.lockUsage);
    unlock(h, nullptr);
}

// Traced mappings: producer 0x3 becomes 0x6 and 0x33 becomes 0x66, 0x60 passes as is, and consumer
// 0x3 also becomes 0x6. Producer 0x200 with consumer 0x100 gives 0x300, yet producer 0x1000 with
// consumer 0x200 gives 0, so a bit kept from one side may be dropped from the other.
INSTANTIATE_TEST_SUITE_P(
    Words, LockUsage,
    testing::Values(UsageCase{{"producer_read_bits"}, 0x3, 0, 0x6}, UsageCase{{"producer_both_pairs"}, 0x33, 0, 0x66},
                    UsageCase{{"producer_write_often"}, 0x60, 0, 0x60}, UsageCase{{"consumer_read_bits"}, 0, 0x3, 0x6},
                    UsageCase{{"gpu_bits"}, 0x200, 0x100, 0x300}, UsageCase{{"masked_out"}, 0x1000, 0x200, 0x0}),
    zvtest::CaseName());

}  // namespace
}  // namespace zvgfx::test
