// The display server in-process: its queue between the socket thread and the
// consumer thread, the buffer accessors, the C API on a missing server, the
// import and present handlers driven with requests of our own, and the
// held-buffer path of the synchronous mode with an interval.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hardware/gralloc1.h>

#include "ScreenRelay.h"
#include "composer_harness.h"
#include "gpu_fd_sync.h"
#include "gralloc_buffer_handle.h"
#include "ipc_test_util.h"
#include "log_capture.h"
#include "screen_relay_impl.h"
#include "sync_queue.h"
#include "zv_test_case.h"
#include "zvsim_client.h"

namespace zvgfx {
namespace {

using android::GraphicBuffer;
using android::sp;
using zvgfx_test::Clock;
using zvgfx_test::IsOpen;
using zvgfx_test::LogCapture;
using zvgfx_test::MsSince;
using zvgfx_test::Pipe;
using zvgfx_test::PropertyFile;
using zvgfx_test::WaitFor;

constexpr const char kTag[] = "ZvGfxScreenRelay";

// ---- SyncQueue -----------------------------------------------------------------

TEST(SyncQueue, BoundedFifoWithTimeouts)
{
    SyncQueue<int> q(2);
    q.setDefault(-7);
    EXPECT_EQ(q.popFront(0), -7) << "empty, no wait: the default item";
    EXPECT_EQ(q.popFront(5), -7) << "empty after the time-out: the default item";
    EXPECT_TRUE(q.push(1, 0));
    EXPECT_TRUE(q.push(2, 0));
    EXPECT_FALSE(q.push(3, 0)) << "full, no wait";
    EXPECT_FALSE(q.push(3, 5)) << "full after the time-out";
    EXPECT_FALSE(q.waitNotFull(0));
    std::vector<int> seen;
    q.traversal([&](int v) { seen.push_back(v); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.popFront(0), 1) << "traversal leaves the order as it was";
    EXPECT_TRUE(q.waitNotFull(0));
    EXPECT_EQ(q.popFront(-1), 2);
}

TEST(SyncQueue, WaitingPushAndPopMeetAcrossThreads)
{
    SyncQueue<int> q(1);
    ASSERT_TRUE(q.push(1, 0));
    std::thread consumer([&] {
        EXPECT_EQ(q.popFront(-1), 1);
        EXPECT_EQ(q.popFront(-1), 2);
    });
    EXPECT_TRUE(q.push(2, -1)) << "waits for room without limit";
    consumer.join();
    EXPECT_EQ(q.size(), 0u);
}

// ---- accessors -------------------------------------------------------------------

struct IdCase : zvtest::NamedCase<IdCase> {
    int32_t high;
    int32_t low;
    uint64_t id;
};

class BufferIds : public testing::TestWithParam<IdCase> {};

native_handle_t* HandleWithWords(int numFds, int numInts)
{
    native_handle_t* h = native_handle_create(numFds, numInts);
    for (int i = 0; i < numFds + numInts; ++i) h->data[i] = (i < numFds) ? -1 : 0;
    return h;
}

void SetWord(native_handle_t* h, size_t offset, int32_t v)
{
    std::memcpy(reinterpret_cast<uint8_t*>(h) + offset, &v, sizeof v);
}

TEST_P(BufferIds, HighWordThenSignExtendedLowWord)
{
    native_handle_t* h = HandleWithWords(3, 35);
    SetWord(h, 0x18, GetParam().high);
    SetWord(h, 0x1c, GetParam().low);
    EXPECT_EQ(getBufferID(h), GetParam().id);
    EXPECT_EQ(getBufferIDWrap(h), GetParam().id);
    native_handle_delete(h);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BufferIds,
    testing::Values(IdCase{{"plain"}, 2, 1, 0x0000000200000001ull},
                    IdCase{{"low_top_bit_set"}, 2, static_cast<int32_t>(0x80000001u), 0xffffffff80000001ull},
                    IdCase{{"high_top_bit_set"}, static_cast<int32_t>(0x80000000u), 5, 0x8000000000000005ull},
                    IdCase{{"zero"}, 0, 0, 0}),
    zvtest::CaseName());

TEST(Accessors, ReadTheHandleFieldsAtTheirOffsets)
{
    native_handle_t* h = HandleWithWords(2, 36);
    SetWord(h, 0x24, 1920);
    SetWord(h, 0x28, 1080);
    SetWord(h, 0x2c, 0x106);
    SetWord(h, 0x38, 1984);
    SetWord(h, 0x44, 1088);
    const uint64_t paddr = 0x123456789abcull;
    std::memcpy(reinterpret_cast<uint8_t*>(h) + 0x9c, &paddr, sizeof paddr);
    EXPECT_EQ(getWidthWrap(h), 1920u);
    EXPECT_EQ(getHeightWrap(h), 1080u);
    EXPECT_EQ(getFormatWrap(h), 0x106u);
    EXPECT_EQ(getStrideWrap(h), 1984u);
    EXPECT_EQ(getStrideVWrap(h), 1088u);
    EXPECT_EQ(getPaddrWrap(h), paddr);
    EXPECT_EQ(toZvHandle(h), h);
    EXPECT_EQ(toNativeHandle(h), h);
    native_handle_delete(h);

    // A handle too short for a field reads 0, never past its end.
    native_handle_t* shortHandle = HandleWithWords(1, 2);
    EXPECT_EQ(getPaddr(shortHandle), 0u);
    EXPECT_EQ(getStrideV(shortHandle), 0u);
    native_handle_delete(shortHandle);
    EXPECT_EQ(getHandleWrap(nullptr), nullptr);
}

// ---- C API on a missing server ----------------------------------------------------

TEST(CApi, MissingServerAndMissingPointersAreRefused)
{
    DestroyScreenRelay(nullptr);
    EXPECT_FALSE(ScreenRelayInit(nullptr, nullptr, 0));
    EXPECT_FALSE(ScreenRelayStop(nullptr));
    EXPECT_FALSE(ScreenRelayGetDisplayInfo(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ScreenRelayCreateTimeline(nullptr, "x"), -1);
    int fence = -1;
    EXPECT_EQ(ScreenRelayAcquireBuffer(nullptr, nullptr, &fence, &fence), -1);
}

// ---- handlers ----------------------------------------------------------------------

// What a handler answered: the record and copies of the descriptors.
struct Answer {
    BufferRsp rsp{-2, {0, 0, 0, 0}, 0};
    std::vector<int> fds;
    int replies = 0;
    ~Answer()
    {
        for (int fd : fds) close(fd);
    }
    ReplyFn Fn()
    {
        return [this](void* data, unsigned long size, const std::vector<int>& out) -> long {
            ++replies;
            if (size == sizeof rsp) std::memcpy(&rsp, data, sizeof rsp);
            for (int fd : out) fds.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            return static_cast<long>(size + out.size());
        };
    }
};

class Handlers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "runs with the simulator preloaded";
        buffer =
            new GraphicBuffer(48, 16, 1, 1, GRALLOC1_USAGE_CPU_READ_OFTEN | GRALLOC1_USAGE_CPU_WRITE_OFTEN, "test");
        ASSERT_EQ(buffer->initCheck(), android::NO_ERROR);
        id = BufferIdFromHandle(buffer->handle);
        timeline = GPUFDSyncOpen("handlers");
    }
    void TearDown() override
    {
        if (timeline >= 0) GPUFDSyncClose(timeline);
        maps.closeFences();
    }
    // The import record of the test buffer and copies of its descriptors.
    // The height and stride the record announces may differ from the
    // buffer's (stride 0: the buffer's).
    std::vector<uint8_t> ImportRecord(std::vector<int>* fds, int numIntsDelta = 0, uint32_t height = 16,
                                      uint32_t stride = 0)
    {
        const native_handle_t* h = buffer->handle;
        for (int i = 0; i < h->numFds; ++i) fds->push_back(fcntl(h->data[i], F_DUPFD_CLOEXEC, 0));
        ImportBufferReqHead head{
            id, 48, height, stride != 0 ? stride : buffer->getStride(), 1, h->numInts + numIntsDelta};
        std::vector<int32_t> ints(h->data + h->numFds, h->data + h->numFds + h->numInts);
        ints.resize(static_cast<size_t>(h->numInts + std::max(numIntsDelta, 0)), 0);
        return BuildImportBufferReq(head, ints.data());
    }
    bool Import()
    {
        std::vector<int> fds;
        std::vector<uint8_t> record = ImportRecord(&fds);
        Answer a;
        importer.handle(record.data(), record.size(), fds, a.Fn());
        return a.rsp.status == 0 && a.rsp.presentedBufferID == id;
    }
    void Present(Answer& a, int acquire = -1)
    {
        PresentBufferReq req{id, {0, 0, 48, 16}, {0, 0, 48, 16}};
        std::vector<int> fds;
        if (acquire >= 0) fds.push_back(acquire);
        presenter.handle(&req, sizeof req, fds, a.Fn());
    }

    LogCapture log;
    sp<GraphicBuffer> buffer;
    uint64_t id = 0;
    int timeline = -1;
    ImportedBuffers maps;
    ScreenRelayFences fences;
    HandleImportBuffer importer{maps};
    HandlePresentBufferSDK presenter{maps, fences};
};

struct BadImport : zvtest::NamedCase<BadImport> {
    bool body;
    bool descriptors;
    int numIntsDelta;  // against the handle's
    int cut;           // bytes taken off the record's end
};

class RefusedImports : public Handlers, public testing::WithParamInterface<BadImport> {};

TEST_P(RefusedImports, AnsweredMinusOneWithTheDescriptorsClosed)
{
    const BadImport& c = GetParam();
    std::vector<int> fds;
    std::vector<uint8_t> record = ImportRecord(&fds, c.numIntsDelta);
    record.resize(record.size() - static_cast<size_t>(c.cut));
    std::vector<int> sent = fds;
    if (!c.descriptors) {
        for (int fd : fds) close(fd);
        fds.clear();
        sent.clear();
    }
    Pipe extra;
    if (c.descriptors) {
        fds.push_back(extra.w);
        extra.w = -1;
    }
    Answer a;
    importer.handle(c.body ? record.data() : nullptr, c.body ? record.size() : 0, fds, a.Fn());
    EXPECT_EQ(a.replies, 1);
    EXPECT_EQ(a.rsp.status, -1);
    EXPECT_EQ(a.rsp.presentedBufferID, 0u);
    for (int fd : sent) EXPECT_FALSE(IsOpen(fd)) << fd;
    if (c.descriptors) {
        EXPECT_TRUE(extra.AllWritersClosed());
    }
    EXPECT_EQ(maps.find(id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Imports, RefusedImports,
                         testing::Values(BadImport{{"no_body"}, false, true, 0, 0},
                                         BadImport{{"no_descriptors"}, true, false, 0, 0},
                                         // one descriptor too many for the handle's integers
                                         BadImport{{"words_not_38"}, true, true, 0, 0},
                                         BadImport{{"fewer_integers_than_announced"}, true, true, -1, 8},
                                         BadImport{{"record_cut_short"}, true, true, -1, 12}),
                         zvtest::CaseName());

TEST_F(Handlers, ImportOnceThenPresentHandsTheBufferOn)
{
    Answer unknown;
    Pipe fence;
    Present(unknown, fence.w);
    fence.w = -1;
    EXPECT_EQ(unknown.rsp.status, -1);
    EXPECT_EQ(unknown.rsp.presentedBufferID, 0u);
    EXPECT_TRUE(fence.AllWritersClosed());

    ASSERT_TRUE(Import());
    sp<GraphicBuffer> imported = maps.find(id);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(getBufferID(imported->handle), id);
    EXPECT_EQ(imported->getWidth(), 48u);
    EXPECT_EQ(getPaddr(imported->handle), getPaddr(buffer->handle)) << "the imported handle carries the same words";
    // A second import of the same id is answered alike and adds nothing.
    std::vector<int> fds;
    std::vector<uint8_t> record = ImportRecord(&fds);
    std::vector<int> sent = fds;
    Answer again;
    importer.handle(record.data(), record.size(), fds, again.Fn());
    EXPECT_EQ(again.rsp.status, 0);
    EXPECT_EQ(again.rsp.presentedBufferID, id);
    for (int fd : sent) EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(maps.find(id), imported);

    GraphicBuffer* seen = nullptr;
    presenter.setCallback(
        [&](GraphicBuffer* b) {
            seen = b;
            return 0;
        },
        false);
    Answer ok;
    Present(ok);
    EXPECT_EQ(ok.rsp.status, 0);
    EXPECT_EQ(ok.rsp.presentedBufferID, id);
    EXPECT_EQ(seen, imported.get());
    EXPECT_TRUE(ok.fds.empty());
}

TEST_F(Handlers, AsynchronousCallbackTakesTheAcquireFenceAndGivesARelease)
{
    ASSERT_TRUE(Import());
    EXPECT_FALSE(presenter.waitFirstPresented(0));
    int taken = -2;
    int release = GPUFDSWSyncFenceCreateI(timeline, "release", "test");
    presenter.setCallback(
        [&](GraphicBuffer* b) {
            taken = presenter.retrieveAcquireFence(getBufferID(b->handle));
            presenter.storeReleaseFence(getBufferID(b->handle), release);
            return 0;
        },
        false);
    const int acquire = GPUFDSWSyncFenceCreateI(timeline, "acquire", "test");
    Answer a;
    Present(a, acquire);
    EXPECT_EQ(taken, acquire) << "the callback received the acquire fence itself";
    close(taken);
    EXPECT_EQ(a.rsp.status, 0);
    ASSERT_EQ(a.fds.size(), 1u) << "the release fence goes back";
    EXPECT_FALSE(IsOpen(release)) << "the server closed its copy";
    EXPECT_TRUE(presenter.waitFirstPresented(0));
}

TEST_F(Handlers, CallbackWithoutAcquireBufferOrWithAnErrorLeavesNothingBehind)
{
    ASSERT_TRUE(Import());
    int result = 0;
    presenter.setCallback([&](GraphicBuffer*) { return result; }, false);
    Pipe fence;
    Answer a;
    Present(a, fence.w);
    fence.w = -1;
    EXPECT_EQ(a.rsp.status, 0) << "handed on: answered 0 without a fence";
    EXPECT_TRUE(a.fds.empty());
    EXPECT_TRUE(fence.AllWritersClosed());
    EXPECT_TRUE(log.Has(kTag, "callback must call ScreenRelay::AcquireBuffer in async mode!"));

    result = -5;
    Pipe second;
    Answer b;
    Present(b, second.w);
    second.w = -1;
    EXPECT_EQ(b.rsp.status, 0);
    EXPECT_TRUE(log.Has(kTag, "HandlePresentBufferSDK callback error, ret: -5\n"));
    EXPECT_TRUE(second.AllWritersClosed()) << "the stored acquire fence is not left behind";
    result = 0;
    Answer c;
    Present(c);
    EXPECT_EQ(c.rsp.status, 0) << "the next present of the buffer is taken";

    // A callback that throws counts as a failed one; the socket thread goes on.
    presenter.setCallback([](GraphicBuffer*) -> int { throw std::runtime_error("application"); }, false);
    Answer d;
    Present(d);
    EXPECT_EQ(d.rsp.status, 0);
    EXPECT_TRUE(log.Has(kTag, "callback threw"));
}

TEST_F(Handlers, SynchronousWaitsTheAcquireFenceBeforeTheCallback)
{
    ASSERT_TRUE(Import());
    std::atomic<bool> advanced{false};
    bool sawAdvanced = false;
    presenter.setCallback(
        [&](GraphicBuffer*) {
            sawAdvanced = advanced;
            return 0;
        },
        true);
    const int acquire = GPUFDSWSyncFenceCreateI(timeline, "acquire", "test");
    std::thread gpu([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        advanced = true;
        GPUFDSWSyncTimelineIncI(timeline, nullptr, "test");
    });
    Answer a;
    Present(a, acquire);
    gpu.join();
    EXPECT_TRUE(sawAdvanced);
    EXPECT_EQ(a.rsp.status, 0);
    EXPECT_TRUE(a.fds.empty());
    EXPECT_FALSE(presenter.waitFirstPresented(0)) << "synchronous direct marks no first frame";
}

TEST_F(Handlers, DumpAppendsThePlaneOfEachPresentedFrame)
{
    PropertyFile props("screenRelay.isDump=1\n");
    ASSERT_TRUE(Import());
    const native_handle_t* h = buffer->handle;
    char path[512];
    std::snprintf(path, sizeof path, "%s/srcBuffer_w48_h16_s%u_vs%u_f1.bin", ZV_DATA_ROOT_FOR_TESTS,
                  buffer->getStride(), getStrideV(h));
    unlink(path);
    Answer a, b;
    Present(a);
    Present(b);
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0) << path;
    // RGBA: four bytes per pixel of each stride-wide row, twice.
    EXPECT_EQ(st.st_size, 2 * 16 * static_cast<off_t>(buffer->getStride()) * 4);
    unlink(path);
}

// A record whose height and stride multiply past the int range: the dump
// takes the plane as far as the buffer's memory goes.
struct DumpSizeCase : zvtest::NamedCase<DumpSizeCase> {
    uint32_t height;
    uint32_t stride;
};

class DumpSizes : public Handlers, public testing::WithParamInterface<DumpSizeCase> {};

TEST_P(DumpSizes, PlanePastTheIntRangeIsDumpedUpToTheBuffersMemory)
{
    PropertyFile props("screenRelay.isDump=1\n");
    const DumpSizeCase& c = GetParam();
    std::vector<int> fds;
    std::vector<uint8_t> record = ImportRecord(&fds, 0, c.height, c.stride);
    Answer imported;
    importer.handle(record.data(), record.size(), fds, imported.Fn());
    ASSERT_EQ(imported.rsp.status, 0);
    char path[512];
    std::snprintf(path, sizeof path, "%s/srcBuffer_w48_h%u_s%u_vs%u_f1.bin", ZV_DATA_ROOT_FOR_TESTS, c.height, c.stride,
                  getStrideV(buffer->handle));
    unlink(path);
    Answer a;
    Present(a);
    EXPECT_EQ(a.rsp.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0) << path;
    EXPECT_EQ(st.st_size, lseek(buffer->handle->data[0], 0, SEEK_END)) << "the whole buffer, and no more";
    unlink(path);
}

INSTANTIATE_TEST_SUITE_P(Dump, DumpSizes,
                         testing::Values(DumpSizeCase{{"product_wraps_to_zero"}, 65536, 65536},
                                         DumpSizeCase{{"product_wraps_negative"}, 46341, 46341}),
                         zvtest::CaseName());

// ---- the server itself -------------------------------------------------------

class Server : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available());
        zvgfx_test::OwnNetworkNamespace();
    }
    LogCapture log;
};

TEST_F(Server, WithoutComposerNoDisplayInformationAndNoFirstFrameInDirectMode)
{
    ScreenRelay relay(ScreenRelay::Sync);
    uint32_t w = 0;
    EXPECT_FALSE(relay.GetDisplayInfo(&w, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.Has(kTag, "ScreenRelayImpl::initDisplayInfo connect to hwc_client failed!"));
    EXPECT_TRUE(log.Has(kTag, "ScreenRelayImpl::GetDisplayInfo display info is not initialized"));
    ASSERT_TRUE(relay.Init(nullptr, 0));
    EXPECT_FALSE(relay.WaitForFirstCallback(-1)) << "returns at once in a mode that marks no frame";
    int fence = -1;
    EXPECT_EQ(relay.AcquireBuffer(nullptr, &fence, nullptr), -1);
    EXPECT_TRUE(log.Has(kTag, "implict sync is not supported now"));
}

// A frame callback that keeps the consumer inside it until released, and the
// buffers of the held-queue cases.
class HeldConsumer {
public:
    BufferCallback callback()
    {
        return [this](GraphicBuffer*) {
            std::unique_lock<std::mutex> lock(mu_);
            ++calls_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
            return 0;
        };
    }
    // True once the callback has been entered `calls` times (within 10 s).
    bool entered(int calls)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ == calls; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }
    static std::vector<sp<GraphicBuffer>> Buffers(int n)
    {
        std::vector<sp<GraphicBuffer>> buffers;
        for (int i = 0; i < n; ++i) {
            buffers.push_back(new GraphicBuffer(16, 16, 1, 1, GRALLOC1_USAGE_CPU_READ_OFTEN, "held"));
            EXPECT_EQ(buffers.back()->initCheck(), android::NO_ERROR);
        }
        return buffers;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    int calls_ = 0;
};

TEST_F(Server, HeldBuffersQueueFourThenDropAfterTheWaitAndAllAreReleased)
{
    auto* impl = new ScreenRelayImpl(true);
    HeldConsumer held;
    ASSERT_TRUE(impl->Init(held.callback(), 5));
    EXPECT_EQ(impl->maxCallbackInterval(), 10) << "raised to 1000/fps + 10 (no fps: 10)";
    EXPECT_TRUE(log.Has(kTag, "current fps: 0, maxInterval: 5 correct to: 10 "));

    const std::vector<sp<GraphicBuffer>> buffers = HeldConsumer::Buffers(6);
    impl->heldBufferProducer(buffers[0].get());
    // The consumer holds the first one inside the callback.
    ASSERT_TRUE(held.entered(1));
    for (int i = 1; i < 5; ++i) impl->heldBufferProducer(buffers[i].get());
    EXPECT_EQ(impl->queuedBuffers(), 5u);
    // The queue is full: the sixth waits in steps, then is dropped without a
    // release fence (the timeline only ever meets queued fences).
    impl->heldBufferProducer(buffers[5].get());
    EXPECT_EQ(impl->queuedBuffers(), 5u);
    EXPECT_TRUE(log.Has(kTag, "m_HeldBufferQueue is full, push may cost more time due to block"));
    EXPECT_TRUE(log.Has(kTag, "wait for 30 ms"));
    EXPECT_TRUE(log.Has(kTag, "drop buffer " + std::to_string(BufferIdFromHandle(buffers[5]->handle))));
    held.release();
    EXPECT_TRUE(impl->Stop());
    EXPECT_EQ(impl->timelineValue(), 5u) << "every queued buffer's release fence signalled";
    delete impl;
}

// A frame waiting for room while the consumer is held in the callback: a
// Stop (which has to wait for the thread that produces) ends that wait at
// once and the frame is dropped, instead of after the whole wait.
TEST_F(Server, StopEndsAFramesWaitForRoomInTheHeldQueue)
{
    auto* impl = new ScreenRelayImpl(true);
    HeldConsumer held;
    ASSERT_TRUE(impl->Init(held.callback(), 5));
    const std::vector<sp<GraphicBuffer>> buffers = HeldConsumer::Buffers(6);
    impl->heldBufferProducer(buffers[0].get());
    ASSERT_TRUE(held.entered(1));
    for (int i = 1; i < 5; ++i) impl->heldBufferProducer(buffers[i].get());
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        impl->heldBufferProducer(buffers[5].get());
        produced = true;
    });
    EXPECT_TRUE(WaitFor([this] { return log.Has(kTag, "wait for 30 ms"); }, 5000));
    const auto start = Clock::now();
    std::thread stopper([&] { EXPECT_TRUE(impl->Stop()); });
    EXPECT_TRUE(WaitFor([&] { return produced.load(); }, 5000));
    EXPECT_LT(MsSince(start), ScreenRelayImpl::kHeldRoomWaitMs / 3) << "the frame waited on after the Stop";
    EXPECT_TRUE(log.Has(kTag, "drop buffer " + std::to_string(BufferIdFromHandle(buffers[5]->handle))));
    held.release();
    producer.join();
    stopper.join();
    EXPECT_EQ(impl->queuedBuffers(), 5u);
    EXPECT_EQ(impl->timelineValue(), 5u) << "every queued buffer's release fence signalled";
    delete impl;
}

TEST_F(Server, DestroyedWhileItsConsumerRunsEndsCleanly)
{
    auto* impl = new ScreenRelayImpl(true);
    std::atomic<int> calls{0};
    ASSERT_TRUE(impl->Init([&](GraphicBuffer*) { return ++calls; }, 20));
    sp<GraphicBuffer> b = new GraphicBuffer(16, 16, 1, 1, GRALLOC1_USAGE_CPU_READ_OFTEN, "held");
    impl->heldBufferProducer(b.get());
    for (int i = 0; i < 1000 && calls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(calls, 2) << "called again with the last buffer after the interval";
    delete impl;  // no Stop: the consumer is still ended and joined
    EXPECT_EQ(b->getStrongCount(), 1) << "the held reference was given back";
}

// ---- the server through its C API, with the composer module in this process ----

// What the C callbacks of these tests saw.
std::atomic<int> g_firstCalls{0};
std::atomic<int> g_secondCalls{0};
std::atomic<void*> g_server{nullptr};
std::atomic<int> g_liveAfterDestroy{0};

int FirstCallback(void*) { return ++g_firstCalls, 0; }
int SecondCallback(void*) { return ++g_secondCalls, 0; }

// Tries to destroy its own server, then checks that the server still
// answers.
int DestroyingCallback(void*)
{
    void* server = g_server.load();
    DestroyScreenRelay(server);
    const int timeline = ScreenRelayCreateTimeline(server, "callback");
    if (timeline >= 0) {
        ScreenRelayCloseTimeline(server, timeline);
        ++g_liveAfterDestroy;
    }
    ++g_firstCalls;
    return 0;
}

// A live server answers the fence calls; a destroyed one gets -1.
bool Live(void* server)
{
    const int timeline = ScreenRelayCreateTimeline(server, "live");
    if (timeline < 0) return false;
    ScreenRelayCloseTimeline(server, timeline);
    return true;
}

class WithComposer : public Server {
protected:
    void SetUp() override
    {
        Server::SetUp();
        g_firstCalls = 0;
        g_secondCalls = 0;
        g_liveAfterDestroy = 0;
        g_server = nullptr;
    }
    void OpenComposer()
    {
        ASSERT_EQ(hwc.Open(), 0);
        hwc.RegisterProcs();
        ASSERT_TRUE(hwc.AllocateTargets(2, 64, 32));
    }
    // Composes a frame into the next of the two targets (a repeated target
    // is not sent); its release fence or -1.
    int PresentNext() { return hwc.Present(m_next++ % 2); }
    // Presents frames until `done` holds; false after timeoutMs.
    template <typename F>
    bool PresentUntil(F done, int timeoutMs = 10000)
    {
        const auto start = Clock::now();
        while (!done()) {
            if (MsSince(start) > timeoutMs) return false;
            const int release = PresentNext();
            if (release >= 0) close(release);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    PropertyFile props{""};
    zvgfx_test::ComposerHarness hwc;

private:
    int m_next = 0;
};

TEST_F(WithComposer, SecondInitIsRefusedAndKeepsCallbackAndMode)
{
    OpenComposer();
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_SYNC);
    ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 0));
    ScreenRelayRun(server);
    // Another callback, and an interval that would move frames to a
    // consumer thread.
    EXPECT_FALSE(ScreenRelayInit(server, SecondCallback, 30));
    EXPECT_TRUE(PresentUntil([] { return g_firstCalls + g_secondCalls > 0; }));
    EXPECT_GT(g_firstCalls.load(), 0);
    EXPECT_EQ(g_secondCalls.load(), 0);
    EXPECT_TRUE(ScreenRelayStop(server));
    DestroyScreenRelay(server);
}

TEST_F(WithComposer, StopWhileRunWaitsForTheComposerKeepsItFromServing)
{
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
    ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 0));
    std::thread run([server] { ScreenRelayRun(server); });
    EXPECT_TRUE(WaitFor([this] { return log.Has(kTag, "connect to hwc failed"); }, 10000));
    EXPECT_TRUE(ScreenRelayStop(server));
    // The composer comes up after the stop: nothing may reach it any more.
    OpenComposer();
    run.join();
    EXPECT_FALSE(log.Has(kTag, "user mode:")) << "serving began after a successful Stop";
    if (log.Has("ZvGfxSocketIPC", "SocketManager::Connect established simplex communication, callee")) {
        // The server reached the composer after all: once the composer has
        // taken the connection, a frame shows whether it is served.
        WaitFor([this] { return log.Has("ZvGfxSocketIPC", "established simplex communication, caller"); }, 5000);
    }
    EXPECT_FALSE(PresentUntil([] { return g_firstCalls > 0; }, 300)) << "a frame reached the callback after Stop";
    DestroyScreenRelay(server);
}

TEST_F(WithComposer, DestroyDuringRunInAnotherThreadIsRefused)
{
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
    ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 0));
    std::thread run([server] { ScreenRelayRun(server); });
    EXPECT_TRUE(WaitFor([this] { return log.Has(kTag, "connect to hwc failed"); }, 10000));
    DestroyScreenRelay(server);
    EXPECT_TRUE(log.Has(kTag, "refused"));
    EXPECT_TRUE(Live(server)) << "freed under the running call";
    EXPECT_TRUE(ScreenRelayStop(server));
    run.join();
    DestroyScreenRelay(server);
    EXPECT_FALSE(Live(server)) << "destroyed once the call returned";
}

struct CallbackModeCase : zvtest::NamedCase<CallbackModeCase> {
    int mode;
    int interval;
};

class DestroyInCallback : public WithComposer, public testing::WithParamInterface<CallbackModeCase> {};

TEST_P(DestroyInCallback, IsRefusedAndTheServerGoesOn)
{
    OpenComposer();
    void* server = CreateScreenRelay(GetParam().mode);
    g_server = server;
    ASSERT_TRUE(ScreenRelayInit(server, DestroyingCallback, GetParam().interval));
    ScreenRelayRun(server);
    ASSERT_TRUE(PresentUntil([] { return g_firstCalls > 0; }));
    // Still serving: the next frame reaches the callback too.
    const int before = g_firstCalls;
    EXPECT_TRUE(PresentUntil([before] { return g_firstCalls > before; }));
    EXPECT_TRUE(ScreenRelayStop(server));
    EXPECT_EQ(g_liveAfterDestroy.load(), g_firstCalls.load()) << "the server was freed inside its callback";
    EXPECT_TRUE(log.Has(kTag, "refused"));
    DestroyScreenRelay(server);
    EXPECT_FALSE(Live(server));
}

INSTANTIATE_TEST_SUITE_P(Modes, DestroyInCallback,
                         testing::Values(CallbackModeCase{{"asynchronous"}, SCREEN_RELAY_MODE_ASYNC, 0},
                                         CallbackModeCase{{"synchronous_direct"}, SCREEN_RELAY_MODE_SYNC, 0},
                                         CallbackModeCase{{"synchronous_with_interval"}, SCREEN_RELAY_MODE_SYNC, 100}),
                         zvtest::CaseName());

// What the application does while a callback of its server, on the first
// frame, stops that server and then goes on a while before it returns (as
// one that finishes the frame it holds).
enum class Alongside {
    Destroy,        // destroys the server once the callback has stopped it
    RunAgain,       // serves again, then stops and destroys it
    StopFirst,      // stops the server itself just before the callback does
    StopAfter,      // stops the server itself once the callback has, then destroys it
    RunInCallback,  // (the callback also asks to serve again, after its Stop)
    StopTwice       // (the callback stops its server twice)
};

constexpr int kLingerMs = 300;
std::atomic<Alongside> g_alongside{Alongside::Destroy};
std::atomic<bool> g_entered{false};
std::atomic<bool> g_appStopping{false};
std::atomic<bool> g_stopped{false};
std::atomic<bool> g_stopAnswer{false};
std::atomic<int64_t> g_runInCallbackMs{-1};
std::atomic<bool> g_callbackEnded{false};

int StoppingCallback(void*)
{
    ++g_firstCalls;
    if (g_entered.exchange(true)) return 0;
    void* server = g_server.load();
    if (g_alongside == Alongside::StopFirst) {
        // The application's Stop is under way: it waits for this callback.
        WaitFor([] { return g_appStopping.load(); }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_stopAnswer = ScreenRelayStop(server);
    if (g_alongside == Alongside::StopTwice) g_stopAnswer = g_stopAnswer && ScreenRelayStop(server);
    if (g_alongside == Alongside::RunInCallback) {
        const auto start = Clock::now();
        ScreenRelayRun(server);
        g_runInCallbackMs = MsSince(start);
    }
    g_stopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLingerMs));
    g_callbackEnded = true;
    return 0;
}

struct StopInCallbackCase : zvtest::NamedCase<StopInCallbackCase> {
    int mode;
    int interval;
    Alongside alongside;
};

class StopInCallback : public WithComposer, public testing::WithParamInterface<StopInCallbackCase> {
protected:
    void SetUp() override
    {
        WithComposer::SetUp();
        g_alongside = GetParam().alongside;
        g_entered = false;
        g_appStopping = false;
        g_stopped = false;
        g_stopAnswer = false;
        g_runInCallbackMs = -1;
        g_callbackEnded = false;
    }
};

// The application's natural orders around a callback that stops its server:
// no call takes the server from under the callback or the handler it runs
// in, a second event thread never serves beside the one that runs out, and
// every Stop answers true.
TEST_P(StopInCallback, NoCallTakesTheServerFromUnderTheCallback)
{
    const StopInCallbackCase& c = GetParam();
    OpenComposer();
    void* server = CreateScreenRelay(c.mode);
    g_server = server;
    ASSERT_TRUE(ScreenRelayInit(server, StoppingCallback, c.interval));
    ScreenRelayRun(server);
    // The composer presents on a thread of its own: its present waits for
    // the server's answer while the callback runs.
    std::thread composer([this] { PresentUntil([] { return g_stopped.load(); }); });
    if (c.alongside == Alongside::StopFirst) {
        if (WaitFor([] { return g_entered.load(); }, 10000)) {
            g_appStopping = true;
            EXPECT_TRUE(ScreenRelayStop(server)) << "Stop of the application";
        }
    }
    const bool stopped = WaitFor([] { return g_stopped.load(); }, 10000);
    if (stopped && c.alongside == Alongside::RunAgain) {
        ScreenRelayRun(server);
        EXPECT_TRUE(g_callbackEnded) << "Run served again while the stopped server's callback still ran";
    }
    if (stopped && c.alongside == Alongside::StopAfter) {
        EXPECT_TRUE(ScreenRelayStop(server)) << "Stop of the application";
        EXPECT_TRUE(g_callbackEnded) << "a later Stop returned while the callback still ran";
    }
    composer.join();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(g_stopAnswer) << "Stop from inside the callback";
    if (c.alongside == Alongside::RunAgain) {
        // Served again: the next frames reach the callback.
        const int before = g_firstCalls;
        EXPECT_TRUE(PresentUntil([before] { return g_firstCalls > before; }));
        EXPECT_TRUE(ScreenRelayStop(server));
    }
    if (c.alongside == Alongside::RunInCallback) {
        // Refused at once: the thread that runs the callback is the one
        // that has to end first.
        EXPECT_GE(g_runInCallbackMs.load(), 0);
        EXPECT_LT(g_runInCallbackMs.load(), 1000);
        EXPECT_TRUE(log.Has(kTag, "called from inside the frame callback after Stop, not serving"));
        const int before = g_firstCalls;
        EXPECT_FALSE(PresentUntil([before] { return g_firstCalls > before; }, 300)) << "served after Stop";
    }
    DestroyScreenRelay(server);
    const bool endedFirst = g_callbackEnded;
    EXPECT_TRUE(endedFirst) << "Destroy returned (the server freed) while its callback still ran";
    if (!endedFirst) {
        // The callback and its handler go on over what was freed (which
        // AddressSanitizer reports) before this test ends.
        WaitFor([] { return g_callbackEnded.load(); }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(Live(server));
    EXPECT_FALSE(log.Has(kTag, "ScreenRelay call failed"));
    EXPECT_FALSE(log.Has(kTag, "sendBack rsp failed")) << "the reply to the frame being served was lost";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StopInCallback,
    testing::Values(
        StopInCallbackCase{{"asynchronous_destroy"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::Destroy},
        StopInCallbackCase{{"synchronous_direct_destroy"}, SCREEN_RELAY_MODE_SYNC, 0, Alongside::Destroy},
        StopInCallbackCase{{"synchronous_with_interval_destroy"}, SCREEN_RELAY_MODE_SYNC, 100, Alongside::Destroy},
        StopInCallbackCase{{"asynchronous_run_again"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::RunAgain},
        StopInCallbackCase{{"synchronous_direct_run_again"}, SCREEN_RELAY_MODE_SYNC, 0, Alongside::RunAgain},
        StopInCallbackCase{{"synchronous_with_interval_run_again"}, SCREEN_RELAY_MODE_SYNC, 100, Alongside::RunAgain},
        StopInCallbackCase{{"asynchronous_stop_first"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::StopFirst},
        StopInCallbackCase{{"synchronous_with_interval_stop_first"}, SCREEN_RELAY_MODE_SYNC, 100, Alongside::StopFirst},
        StopInCallbackCase{{"asynchronous_stop_after"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::StopAfter},
        StopInCallbackCase{{"synchronous_direct_stop_after"}, SCREEN_RELAY_MODE_SYNC, 0, Alongside::StopAfter},
        StopInCallbackCase{{"synchronous_with_interval_stop_after"}, SCREEN_RELAY_MODE_SYNC, 100, Alongside::StopAfter},
        StopInCallbackCase{{"asynchronous_stop_twice"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::StopTwice},
        StopInCallbackCase{{"synchronous_direct_stop_twice"}, SCREEN_RELAY_MODE_SYNC, 0, Alongside::StopTwice},
        StopInCallbackCase{{"asynchronous_run_in_callback"}, SCREEN_RELAY_MODE_ASYNC, 0, Alongside::RunInCallback},
        StopInCallbackCase{
            {"synchronous_with_interval_run_in_callback"}, SCREEN_RELAY_MODE_SYNC, 100, Alongside::RunInCallback}),
    zvtest::CaseName());

// Two threads initialise one server at the same moment: one is refused and
// changes nothing, and the frames go to the callback of the other. The
// second Init asks for an interval, so a refused one that still took effect
// would also move frames to a consumer thread.
TEST_F(WithComposer, ConcurrentInitsOneWinsAndItsCallbackGetsTheFrames)
{
    OpenComposer();
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        g_firstCalls = 0;
        g_secondCalls = 0;
        void* server = CreateScreenRelay(SCREEN_RELAY_MODE_SYNC);
        ASSERT_NE(server, nullptr);
        std::atomic<int> ready{0};
        bool answers[2] = {false, false};
        auto init = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            answers[i] =
                i == 0 ? ScreenRelayInit(server, FirstCallback, 0) : ScreenRelayInit(server, SecondCallback, 30);
        };
        std::thread other(init, 1);
        init(0);
        other.join();
        ASSERT_NE(answers[0], answers[1]) << "round " << round << ": exactly one Init answers true";
        ScreenRelayRun(server);
        EXPECT_TRUE(PresentUntil([] { return g_firstCalls + g_secondCalls > 0; })) << "round " << round;
        EXPECT_TRUE(ScreenRelayStop(server));
        const int winner = answers[0] ? g_firstCalls.load() : g_secondCalls.load();
        const int loser = answers[0] ? g_secondCalls.load() : g_firstCalls.load();
        EXPECT_GT(winner, 0) << "round " << round << ": Init " << (answers[0] ? 1 : 2) << " answered true";
        EXPECT_EQ(loser, 0) << "round " << round << ": the refused Init's callback got frames";
        DestroyScreenRelay(server);
        if (HasFailure()) break;
    }
}

// A client of "screenRelay" that sends a present header promising 40 bytes
// and 10 of them, then keeps its socket open and silent.
class StalledClient {
public:
    StalledClient()
    {
        if (!m_client.Connect(kScreenRelayEndpoint.name, Simplex)) return;
        fd = m_client.getDefaultCalleeFD();
        SessionHeader h{sizeof(PresentBufferReq), 0, PresentBuffer, {0, 0, 0, 0}};
        char bytes[sizeof h + 10] = {};
        std::memcpy(bytes, &h, sizeof h);
        if (send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) fd = -1;
    }
    // True once the server has read what was sent (and waits for the rest).
    bool Read(int timeoutMs) const
    {
        return WaitFor([this] { return zvgfx_test::UnreadBySocketPeer(fd) == 0; }, timeoutMs);
    }
    // True once the server closed its end.
    bool Dropped(int timeoutMs) const
    {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLHUP) != 0;
    }

    int fd = -1;

private:
    SocketManager m_client{64, 4, 1, 16, 50};
};

TEST_F(WithComposer, StalledClientIsDroppedAndTheComposerServed)
{
    OpenComposer();
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
    ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 0));
    ScreenRelayRun(server);
    {
        StalledClient stalled;
        ASSERT_GE(stalled.fd, 0);
        const auto start = Clock::now();
        zvgfx_test::ShutdownGuard guard(stalled.fd, 8000);
        // The composer takes the stalled client's place within its own
        // connection time limit (a present tries to connect up to four
        // times), well before the guard gives the stalled client up.
        EXPECT_TRUE(PresentUntil([] { return g_firstCalls > 0; }, 6000));
        EXPECT_LT(MsSince(start), 6000);
        EXPECT_TRUE(stalled.Dropped(0));
    }
    EXPECT_TRUE(ScreenRelayStop(server));
    DestroyScreenRelay(server);
}

TEST_F(WithComposer, StopAndDestroyReturnWhileAClientStalls)
{
    OpenComposer();
    for (bool stopFirst : {true, false}) {
        void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
        ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 0));
        ScreenRelayRun(server);
        StalledClient stalled;
        ASSERT_GE(stalled.fd, 0);
        zvgfx_test::ShutdownGuard guard(stalled.fd, 8000);
        ASSERT_TRUE(stalled.Read(5000));
        const auto start = Clock::now();
        if (stopFirst) {
            EXPECT_TRUE(ScreenRelayStop(server));
        }
        DestroyScreenRelay(server);
        // The message limit, and time to spare for a loaded machine.
        EXPECT_LT(MsSince(start), SocketManager::kMessageLimitMs + 2000) << (stopFirst ? "stop" : "destroy");
    }
}

// ---- a Run beside a Stop, an Init beside a Stop ------------------------------

// Keeps the first frame for kLongCallbackMs: longer than a Run tries to
// reach the composer (which it cannot while the server being stopped still
// holds its connection to it).
constexpr int kLongCallbackMs = ScreenRelayImpl::kRunConnectMs + 1000;

int LongFirstCallback(void*)
{
    ++g_firstCalls;
    if (!g_entered.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLongCallbackMs));
        g_callbackEnded = true;
    }
    return 0;
}

// Another thread stops the server while the callback holds a frame; the
// application asks to serve again meanwhile. That Stop returns once the
// callback has (no frame is served after it was asked), and serving starts
// again only after it.
TEST_F(WithComposer, RunBesideAStopWaitingForALongCallbackStartsAfterIt)
{
    g_entered = false;
    g_callbackEnded = false;
    OpenComposer();
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
    ASSERT_TRUE(ScreenRelayInit(server, LongFirstCallback, 0));
    ScreenRelayRun(server);
    std::atomic<bool> stopReturned{false};
    std::thread composer([&] { PresentUntil([&] { return stopReturned.load(); }, 30000); });
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }, 10000));
    std::atomic<bool> stopAnswer{false};
    std::atomic<int> callsWhenStopped{-1};
    std::atomic<bool> endedWhenStopped{false};
    std::thread stopper([&] {
        stopAnswer = ScreenRelayStop(server);
        callsWhenStopped = g_firstCalls.load();
        endedWhenStopped = g_callbackEnded.load();
        stopReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ScreenRelayRun(server);
    const bool returned = stopReturned.load() || WaitFor([&] { return stopReturned.load(); }, 5000);
    EXPECT_TRUE(returned) << "Stop did not return beside the Run";
    if (!returned) {
        // Nothing ends that Stop any more: its thread and the server are
        // left to the end of the process.
        stopReturned = true;
        stopper.detach();
        composer.join();
        return;
    }
    stopper.join();
    composer.join();
    EXPECT_TRUE(stopAnswer.load());
    EXPECT_TRUE(endedWhenStopped.load()) << "Stop returned while the callback still ran";
    EXPECT_EQ(callsWhenStopped.load(), 1) << "frames were served after the Stop was asked";
    // The Run that waited for the Stop serves now.
    const int before = g_firstCalls;
    EXPECT_TRUE(PresentUntil([before] { return g_firstCalls > before; }));
    EXPECT_TRUE(ScreenRelayStop(server));
    DestroyScreenRelay(server);
}

// Init and Stop of one server at the same moment, a round at a time.
TEST_F(Server, InitBesideAStopIsOneStep)
{
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        void* server = CreateScreenRelay(SCREEN_RELAY_MODE_ASYNC);
        ASSERT_NE(server, nullptr);
        std::atomic<int> ready{0};
        bool stopped = false;
        std::thread stopper([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            stopped = ScreenRelayStop(server);
        });
        ++ready;
        while (ready.load() < 2) {
        }
        const bool initialised = ScreenRelayInit(server, FirstCallback, 0);
        stopper.join();
        EXPECT_TRUE(initialised) << "round " << round;
        EXPECT_TRUE(stopped) << "round " << round;
        DestroyScreenRelay(server);
        if (HasFailure()) break;
    }
}

// ---- other connections beside the composer -----------------------------------

struct OtherSetUpCase : zvtest::NamedCase<OtherSetUpCase> {
    zvgfx_test::OtherSetUp kind;
};

class OtherConnection : public WithComposer, public testing::WithParamInterface<OtherSetUpCase> {
protected:
    // Presents the next frame on a thread of its own: its release fence, or
    // -2 when the present had no answer within timeoutMs (the server is then
    // stopped, which ends it).
    int BoundedPresent(void* server, int timeoutMs)
    {
        std::atomic<bool> done{false};
        int release = -1;
        std::thread present([&] {
            release = PresentNext();
            done = true;
        });
        if (!WaitFor([&] { return done.load(); }, timeoutMs)) {
            ScreenRelayStop(server);
            present.join();
            if (release >= 0) close(release);
            return -2;
        }
        present.join();
        return release;
    }
};

// The composer's presents go on being answered, release fences and all,
// after another connection to the server was dropped or refused in its
// set-up.
TEST_P(OtherConnection, LeavesTheComposersPresentsAnswered)
{
    OpenComposer();
    void* server = CreateScreenRelay(SCREEN_RELAY_MODE_SYNC);
    ASSERT_TRUE(ScreenRelayInit(server, FirstCallback, 100));
    ScreenRelayRun(server);
    ASSERT_TRUE(PresentUntil([] { return g_firstCalls > 0; }));
    const int first = BoundedPresent(server, 5000);
    ASSERT_GE(first, 0) << "a present answered with a release fence";
    close(first);
    ASSERT_TRUE(zvgfx_test::SetUpAnotherConnection(GetParam().kind, kScreenRelayEndpoint.name,
                                                   SocketManager::kSetUpLimitMs + 3000));
    for (int i = 0; i < 3; ++i) {
        const int release = BoundedPresent(server, 5000);
        EXPECT_NE(release, -2) << "present " << i << " after the other connection got no answer";
        EXPECT_GE(release, 0) << "present " << i << " after the other connection";
        if (release >= 0) close(release);
        if (release == -2) break;
    }
    EXPECT_FALSE(log.Has(kTag, "sendBack rsp failed"));
    ScreenRelayStop(server);
    DestroyScreenRelay(server);
}

INSTANTIATE_TEST_SUITE_P(SetUps, OtherConnection,
                         testing::Values(OtherSetUpCase{{"silent"}, zvgfx_test::OtherSetUp::Silent},
                                         OtherSetUpCase{{"cut_short"}, zvgfx_test::OtherSetUp::CutShort},
                                         OtherSetUpCase{{"refused_without_descriptors"},
                                                        zvgfx_test::OtherSetUp::RefusedNoDescriptors}),
                         zvtest::CaseName());
}  // namespace
}  // namespace zvgfx
