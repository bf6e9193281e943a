// The display path end to end: this test process is the composer service
// (composer module, frames in GraphicBuffers), the consumer program is an
// application on the display server's C API. Frames composed here reach its
// callback; release fences come back as each mode makes them.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "composer_harness.h"
#include "gpu_fd_sync.h"
#include "gralloc_buffer_handle.h"
#include "log_capture.h"
#include "zv_test_case.h"

namespace zvgfx {
namespace {

using zvgfx_test::ComposerHarness;
using zvgfx_test::ConsumerProcess;
using zvgfx_test::LogCapture;
using zvgfx_test::PropertyFile;

constexpr const char kClientTag[] = "ZvGfxDisplayClient";

bool Signalled(int fence, int timeoutMs)
{
    pollfd p{fence, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

int CountLines(const std::string& tag, const std::string& text)
{
    int n = 0;
    for (const auto& l : LogCapture::Copy()) {
        if (l.tag == tag && l.text.find(text) != std::string::npos) ++n;
    }
    return n;
}

// One "frame" line of the consumer.
struct FrameLine {
    int n = 0;
    unsigned long long id = 0;
    unsigned width = 0, height = 0, stride = 0, vstride = 0, format = 0;
    unsigned long long paddr = 0;
    std::string acquire;
};

bool ParseFrame(const std::string& line, FrameLine* f)
{
    std::istringstream in(line);
    std::string word;
    in >> word >> f->n >> f->id >> f->width >> f->height >> f->stride >> f->vstride >> f->format >> f->paddr >>
        f->acquire;
    return word == "frame" && !in.fail();
}

// The harness with its frames, and the consumer started against it.
class DisplayPath : public testing::Test {
protected:
    void SetUp() override { zvgfx_test::OwnNetworkNamespace(); }

    void OpenComposer(int targets = 3)
    {
        ASSERT_EQ(hwc.Open(), 0);
        hwc.RegisterProcs();
        ASSERT_TRUE(hwc.AllocateTargets(targets, 64, 32));
    }
    // Starts the consumer and reads its display information and start; then
    // waits until the composer has taken the server's lasting connection (the
    // server's connect returns before the composer's event thread registers
    // it, and a frame before that is dropped).
    std::unique_ptr<ConsumerProcess> StartConsumer(const std::vector<std::string>& args, std::string* info = nullptr)
    {
        auto c = std::make_unique<ConsumerProcess>(args);
        std::string first = c->ReadUntil("info ");
        if (info != nullptr) *info = first;
        EXPECT_EQ(c->ReadUntil("running"), "running") << c->Output();
        serverConnections += 2;  // display information, then the lasting one
        for (int i = 0;
             i < 5000 && CountLines("ZvGfxSocketIPC", "established simplex communication, caller") < serverConnections;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(CountLines("ZvGfxSocketIPC", "established simplex communication, caller"), serverConnections);
        return c;
    }
    FrameLine NextFrame(ConsumerProcess& c)
    {
        FrameLine f;
        std::string line = c.ReadUntil("frame ");
        EXPECT_TRUE(ParseFrame(line, &f)) << "'" << line << "' " << c.Output();
        return f;
    }
    // A fence of the harness's own timeline (signalled by Advance).
    int AcquireFence()
    {
        if (timeline < 0) timeline = GPUFDSyncOpen("harness");
        return GPUFDSWSyncFenceCreateI(timeline, "harness-acquire", "test");
    }
    void Advance() { GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"); }
    void TearDown() override
    {
        if (timeline >= 0) GPUFDSyncClose(timeline);
    }

    LogCapture log;
    ComposerHarness hwc;
    int timeline = -1;
    int serverConnections = 0;
};

TEST_F(DisplayPath, StartUpImportPresentRepeatAndReimportAfterRestart)
{
    PropertyFile props("ro.hardware.fps=60\n");
    OpenComposer();
    std::string info;
    auto consumer = StartConsumer({"sync", "0"}, &info);
    EXPECT_EQ(info, "info 1 720 1280 240 60");

    // Unknown to the server: the first present is answered -1, the buffer is
    // imported once and presented again.
    EXPECT_EQ(hwc.Present(0), -1) << "synchronous direct: no release fence";
    FrameLine f = NextFrame(*consumer);
    const auto* h = reinterpret_cast<const GrallocBufferHandle*>(hwc.targets[0]->handle);
    EXPECT_EQ(f.id, hwc.BufferId(0));
    EXPECT_EQ(f.width, static_cast<unsigned>(h->width));
    EXPECT_EQ(f.height, static_cast<unsigned>(h->height));
    EXPECT_EQ(f.stride, static_cast<unsigned>(h->stride[0]));
    EXPECT_EQ(f.vstride, static_cast<unsigned>(h->strideV[0]));
    EXPECT_EQ(f.format, static_cast<unsigned>(h->format));
    EXPECT_EQ(f.paddr, static_cast<unsigned long long>(h->paddr));
    EXPECT_EQ(CountLines(kClientTag, "DisplayClient::ImportBuffer, req"), 1);
    EXPECT_EQ(CountLines(kClientTag, "response check failed, rsp.status: -1, rsp.presentedBufferID: 0"), 1);

    // A repeated target is not sent: the next frame the consumer sees is the
    // next buffer, which needs its own import.
    hwc.Present(0);
    hwc.Present(1);
    EXPECT_EQ(NextFrame(*consumer).id, hwc.BufferId(1));
    EXPECT_EQ(CountLines(kClientTag, "DisplayClient::ImportBuffer, req"), 2);
    hwc.Present(0);
    EXPECT_EQ(NextFrame(*consumer).id, hwc.BufferId(0));
    EXPECT_EQ(CountLines(kClientTag, "DisplayClient::ImportBuffer, req"), 2) << "known buffers are not imported again";

    consumer->Send("q\n");
    EXPECT_EQ(consumer->ReadUntil("stopped"), "stopped 1");
    EXPECT_EQ(consumer->Stop(), 0);

    // A new server knows nothing: the composer reconnects and imports again.
    consumer = StartConsumer({"sync", "0"}, &info);
    EXPECT_EQ(info, "info 1 720 1280 240 60");
    hwc.Present(1);
    EXPECT_EQ(NextFrame(*consumer).id, hwc.BufferId(1));
    EXPECT_EQ(CountLines(kClientTag, "DisplayClient::ImportBuffer, req"), 3);
    consumer->Send("q\n");
    EXPECT_EQ(consumer->ReadUntil("stopped"), "stopped 1");
}

struct InfoCase : zvtest::NamedCase<InfoCase> {
    std::string properties;
    std::string info;
};

class DisplayInfo : public DisplayPath, public testing::WithParamInterface<InfoCase> {};

TEST_P(DisplayInfo, AnsweredFromTheComposersProperties)
{
    PropertyFile props(GetParam().properties);
    OpenComposer(1);
    std::string info;
    auto consumer = StartConsumer({"async"}, &info);
    EXPECT_EQ(info, GetParam().info);
}

INSTANTIATE_TEST_SUITE_P(
    Properties, DisplayInfo,
    testing::Values(InfoCase{{"defaults"}, "", "info 1 720 1280 240 15"},
                    InfoCase{
                        {"set"},
                        "ro.hardware.width=1920\nro.hardware.height=1080\nro.sf.lcd_density=320\nro.hardware.fps=30\n",
                        "info 1 1920 1080 320 30"}),
    zvtest::CaseName());

TEST_F(DisplayPath, NoComposerLeavesDisplayInformationUnset)
{
    PropertyFile props("");
    auto consumer = std::make_unique<ConsumerProcess>(std::vector<std::string>{"sync", "0"});
    EXPECT_EQ(consumer->ReadUntil("info "), "info 0 0 0 0 0");
    consumer->Kill();
}

TEST_F(DisplayPath, SynchronousWithIntervalRepeatsAndReleasesOnTheServersTimeline)
{
    PropertyFile props("ro.hardware.fps=60\n");
    OpenComposer();
    auto consumer = StartConsumer({"sync", "5"});
    EXPECT_NE(consumer->Output().find("current fps: 60, maxInterval: 5 correct to: 26"), std::string::npos)
        << consumer->Output();

    const int acquire = AcquireFence();
    int r0 = hwc.Present(0, acquire);
    ASSERT_GE(r0, 0) << "a release fence of the server's timeline";
    EXPECT_FALSE(Signalled(r0, 0));
    Advance();  // the frame's content is ready: the consumer may call back
    // The callback sees the frame, and sees it again after each interval
    // without a new one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextFrame(*consumer).id, hwc.BufferId(0));
    EXPECT_FALSE(Signalled(r0, 0)) << "still held by the consumer";

    int r1 = hwc.Present(1);
    ASSERT_GE(r1, 0);
    EXPECT_TRUE(Signalled(r0, 5000)) << "released when the next frame took its place";
    EXPECT_FALSE(Signalled(r1, 0));
    EXPECT_EQ(consumer->ReadUntil("frame 4 " + std::to_string(hwc.BufferId(1)) + " ").empty(), false);

    consumer->Send("q\n");
    EXPECT_EQ(consumer->ReadUntil("stopped"), "stopped 1");
    EXPECT_TRUE(Signalled(r1, 5000)) << "a stopping server releases what it holds";
    close(r0);
    close(r1);
}

TEST_F(DisplayPath, SynchronousDirectWaitsTheAcquireFenceAndReturnsNone)
{
    PropertyFile props("");
    OpenComposer();
    auto consumer = StartConsumer({"sync", "0"});
    // The server answers only once the fence signalled and the callback ran.
    const int acquire = AcquireFence();
    std::atomic<bool> advanced{false};
    std::thread gpu([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        advanced = true;
        Advance();
    });
    EXPECT_EQ(hwc.Present(0, acquire), -1);
    EXPECT_TRUE(advanced) << "present answered before its acquire fence signalled";
    gpu.join();
    EXPECT_EQ(NextFrame(*consumer).acquire, "-");
    consumer->Send("w 5000\n");
    EXPECT_EQ(consumer->ReadUntil("first"), "first 0") << "this mode never marks a first frame";
}

TEST_F(DisplayPath, AsynchronousHandsFencesOverThroughAcquireBuffer)
{
    PropertyFile props("");
    OpenComposer();
    auto consumer = StartConsumer({"async"});
    const int acquire = AcquireFence();
    Advance();
    const int r0 = hwc.Present(0, acquire);
    EXPECT_EQ(NextFrame(*consumer).acquire, "fence") << "the acquire fence reached the callback";
    ASSERT_GE(r0, 0) << "the callback's own release fence";
    EXPECT_FALSE(Signalled(r0, 0));
    const int r1 = hwc.Present(1);
    NextFrame(*consumer);
    EXPECT_TRUE(Signalled(r0, 5000)) << "the consumer signalled it at the next frame";
    close(r0);
    if (r1 >= 0) close(r1);
}

TEST_F(DisplayPath, AsynchronousCallbackWithoutAcquireBufferGetsNoFence)
{
    PropertyFile props("");
    OpenComposer();
    auto consumer = StartConsumer({"async-noacquire"});
    const int acquire = AcquireFence();
    Advance();
    EXPECT_EQ(hwc.Present(0, acquire), -1);
    NextFrame(*consumer);
    consumer->Send("q\n");
    consumer->ReadUntil("stopped");
    EXPECT_NE(consumer->Output().find("callback must call ScreenRelay::AcquireBuffer in async mode!"),
              std::string::npos);
}

TEST_F(DisplayPath, WaitForFirstCallbackAsksTheComposerToRecompose)
{
    PropertyFile props("");
    OpenComposer();
    auto consumer = StartConsumer({"async"});
    consumer->Send("w 10000\n");
    // The refresh reaches the framework's invalidate callback; it composes.
    ASSERT_TRUE(hwc.WaitInvalidates(1, 10000));
    const int r0 = hwc.Present(0);
    EXPECT_EQ(consumer->ReadUntil("first"), "first 1");
    if (r0 >= 0) close(r0);
}

}  // namespace
}  // namespace zvgfx
