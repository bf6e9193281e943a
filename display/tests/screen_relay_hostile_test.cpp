// Hostile calls of the display server's C API: every export with a null,
// unknown or destroyed server, and a live server (before Init, and after
// Stop) with null pointers, negative and huge descriptors, time-outs and
// intervals, and long names. Each row names what it must answer; every call
// returns within a second. No composer runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ScreenRelay.h"
#include "composer_harness.h"
#include "gralloc_buffer_handle.h"
#include "screen_relay_api.h"
#include "zvsim_client.h"

namespace {

int OnFrame(void*) { return 0; }

struct Env {
    void* server = nullptr;
    int acquire = -1, release = -1;
    uint32_t width = 0, height = 0, density = 0, fps = 0;
    int local = 0;  // its address is a server the library never made
    std::string longName = std::string(4096, 'n');
    void* foreign() { return &local; }
};

struct Row {
    const char* name;
    std::function<long long(Env&)> call;
    long long expected;
};

// A descriptor the row made and must give back: 1 when it was made.
long long Made(int fd)
{
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// Any argument of a call with a server that is not live: every export
// answers its fallback (false, -1, null, nothing).
#define ROW(name, expected, body)                                \
    Row                                                          \
    {                                                            \
        name, [](Env& e) -> long long { return body; }, expected \
    }
#define VOID_ROW(name, body)          \
    Row                               \
    {                                 \
        name,                         \
            [](Env& e) -> long long { \
                body;                 \
                return 0;             \
            },                        \
            0                         \
    }

const Row kNotAServer[] = {
    ROW("init", false, ScreenRelayInit(e.server, OnFrame, 100)),
    VOID_ROW("run", ScreenRelayRun(e.server)),
    ROW("stop", false, ScreenRelayStop(e.server)),
    ROW("refresh", false, ScreenRelayRefreshDisplay(e.server, UINT32_MAX)),
    ROW("display_info", false, ScreenRelayGetDisplayInfo(e.server, &e.width, &e.height, &e.density, &e.fps)),
    ROW("acquire", -1, ScreenRelayAcquireBuffer(e.server, e.foreign(), &e.acquire, &e.release)),
    VOID_ROW("release", ScreenRelayReleaseBuffer(e.server, e.foreign())),
    ROW("first_callback", false, ScreenRelayWaitForFirstCallback(e.server, INT_MAX)),
    ROW("create_timeline", -1, ScreenRelayCreateTimeline(e.server, "hostile")),
    ROW("close_timeline", -1, ScreenRelayCloseTimeline(e.server, INT_MAX)),
    ROW("create_fence", -1, ScreenRelayCreateFence(e.server, INT_MAX, "hostile")),
    ROW("close_fence", -1, ScreenRelayCloseFence(e.server, INT_MAX)),
    ROW("timeline_inc", false, ScreenRelayTimelineInc(e.server, INT_MAX)),
    VOID_ROW("dump_fence", ScreenRelayDumpFenceInfo(e.server, INT_MAX, nullptr)),
    ROW("wait_fence", false, ScreenRelayWaitFence(e.server, INT_MAX, INT_MAX)),
    VOID_ROW("destroy", DestroyScreenRelay(e.server)),
};

// A live server that was never initialised, or is stopped: the arguments
// are what is hostile.
const Row kLiveServer[] = {
    ROW("init_interval_min", true, ScreenRelayInit(e.server, nullptr, INT_MIN)),
    ROW("display_info_all_null", false, ScreenRelayGetDisplayInfo(e.server, nullptr, nullptr, nullptr, nullptr)),
    ROW("acquire_buffer_null", -1, ScreenRelayAcquireBuffer(e.server, nullptr, &e.acquire, &e.release)),
    ROW("acquire_fences_null", -1, ScreenRelayAcquireBuffer(e.server, e.foreign(), nullptr, nullptr)),
    ROW("acquire_release_null", -1, ScreenRelayAcquireBuffer(e.server, e.foreign(), &e.acquire, nullptr)),
    VOID_ROW("release_buffer_null", ScreenRelayReleaseBuffer(e.server, nullptr)),
    ROW("refresh_without_composer", false, ScreenRelayRefreshDisplay(e.server, 0)),
    ROW("first_callback_no_wait", false, ScreenRelayWaitForFirstCallback(e.server, 0)),
    ROW("first_callback_short_wait", false, ScreenRelayWaitForFirstCallback(e.server, 50)),
    ROW("create_timeline_name_null", 1, Made(ScreenRelayCreateTimeline(e.server, nullptr))),
    ROW("create_timeline_name_long", 1, Made(ScreenRelayCreateTimeline(e.server, e.longName.c_str()))),
    ROW("close_timeline_none", 0, ScreenRelayCloseTimeline(e.server, -1)),
    ROW("close_timeline_min", 0, ScreenRelayCloseTimeline(e.server, INT_MIN)),
    ROW("close_timeline_not_open", -1, ScreenRelayCloseTimeline(e.server, INT_MAX)),
    ROW("create_fence_no_timeline", -1, ScreenRelayCreateFence(e.server, -1, "f")),
    ROW("create_fence_min", -1, ScreenRelayCreateFence(e.server, INT_MIN, nullptr)),
    ROW("create_fence_not_open", -1, ScreenRelayCreateFence(e.server, INT_MAX, e.longName.c_str())),
    ROW("close_fence_none", 0, ScreenRelayCloseFence(e.server, -1)),
    ROW("close_fence_not_open", -1, ScreenRelayCloseFence(e.server, INT_MAX)),
    ROW("timeline_inc_none", false, ScreenRelayTimelineInc(e.server, -1)),
    ROW("timeline_inc_not_open", false, ScreenRelayTimelineInc(e.server, INT_MAX)),
    VOID_ROW("dump_fence_none", ScreenRelayDumpFenceInfo(e.server, -1, nullptr)),
    VOID_ROW("dump_fence_not_open", ScreenRelayDumpFenceInfo(e.server, INT_MAX, e.longName.c_str())),
    ROW("wait_fence_none", false, ScreenRelayWaitFence(e.server, -1, INT_MAX)),
    ROW("wait_fence_min", false, ScreenRelayWaitFence(e.server, INT_MIN, -1)),
    ROW("wait_fence_not_open", false, ScreenRelayWaitFence(e.server, INT_MAX, INT_MAX)),
    // A fence and its timeline made through the API, with names long and
    // absent: the fence waits out a short time-out, then signals.
    ROW("fence_round_trip", 1, ([&e] {
            const int timeline = ScreenRelayCreateTimeline(e.server, nullptr);
            const int fence = ScreenRelayCreateFence(e.server, timeline, nullptr);
            const bool waited = ScreenRelayWaitFence(e.server, fence, 10);
            const bool advanced = ScreenRelayTimelineInc(e.server, timeline);
            const bool signalled = ScreenRelayWaitFence(e.server, fence, 1000);
            const int closed = ScreenRelayCloseFence(e.server, fence) + ScreenRelayCloseTimeline(e.server, timeline);
            return static_cast<long long>(timeline >= 0 && fence >= 0 && !waited && advanced && signalled &&
                                          closed == 0);
        })()),
};

// The buffer accessors with what is not a buffer handle.
const Row kAccessors[] = {
    ROW("handle_of_null", 0, getHandleWrap(nullptr) != nullptr),
    ROW("paddr_null", 0, static_cast<long long>(getPaddrWrap(nullptr))),
    ROW("width_null", 0, getWidthWrap(nullptr)),
    ROW("height_null", 0, getHeightWrap(nullptr)),
    ROW("format_null", 0, getFormatWrap(nullptr)),
    ROW("stride_null", 0, getStrideWrap(nullptr)),
    ROW("stride_v_null", 0, getStrideVWrap(nullptr)),
    ROW("buffer_id_null", 0, static_cast<long long>(getBufferIDWrap(nullptr))),
    VOID_ROW("android_buffer_null", getAndroidGraphicBufferWrap(nullptr)),
};

#undef ROW
#undef VOID_ROW

void RunRows(const Row* rows, size_t count, Env& env, const char* phase)
{
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        const auto start = std::chrono::steady_clock::now();
        const long long r = row.call(env);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r, row.expected) << phase << ": " << row.name;
        EXPECT_LT(took, std::chrono::seconds(1)) << phase << ": " << row.name;
    }
}

class CApiHostile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available());
        zvgfx_test::OwnNetworkNamespace();
    }
};

TEST_F(CApiHostile, NullUnknownAndDestroyedServersGetTheFallback)
{
    Env env;
    const uintptr_t unknown[] = {0, 0x1000, UINTPTR_MAX, reinterpret_cast<uintptr_t>(&env.local)};
    for (uintptr_t p : unknown) {
        env.server = reinterpret_cast<void*>(p);
        RunRows(kNotAServer, sizeof kNotAServer / sizeof kNotAServer[0], env, "not a server");
    }
    // A destroyed server, in both modes; destroying it again changes nothing.
    for (int mode : {static_cast<int>(SCREEN_RELAY_MODE_SYNC), static_cast<int>(SCREEN_RELAY_MODE_ASYNC)}) {
        env.server = CreateScreenRelay(mode);
        ASSERT_NE(env.server, nullptr);
        DestroyScreenRelay(env.server);
        RunRows(kNotAServer, sizeof kNotAServer / sizeof kNotAServer[0], env, "destroyed");
    }
}

TEST_F(CApiHostile, LiveServerWithHostileArguments)
{
    for (int mode : {static_cast<int>(SCREEN_RELAY_MODE_SYNC), static_cast<int>(SCREEN_RELAY_MODE_ASYNC), 0, INT_MIN}) {
        Env env;
        env.server = CreateScreenRelay(mode);
        ASSERT_NE(env.server, nullptr);
        // Before Init, Run has nothing to serve and returns at once.
        const auto start = std::chrono::steady_clock::now();
        ScreenRelayRun(env.server);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << mode;
        EXPECT_TRUE(ScreenRelayStop(env.server)) << mode;
        RunRows(kLiveServer, sizeof kLiveServer / sizeof kLiveServer[0], env, "live");
        // Initialised (by the first row) and stopped: the same rows again.
        EXPECT_TRUE(ScreenRelayStop(env.server)) << mode;
        RunRows(kLiveServer + 1, sizeof kLiveServer / sizeof kLiveServer[0] - 1, env, "stopped");
        DestroyScreenRelay(env.server);
    }
}

TEST(CApiHostileAccessors, AnswerZeroForWhatIsNoHandle)
{
    Env env;
    RunRows(kAccessors, sizeof kAccessors / sizeof kAccessors[0], env, "accessors");
    // Handles whose counts are negative or too small for a field read 0.
    for (const auto& counts :
         {std::make_pair(-1, 40), std::make_pair(2, -1), std::make_pair(INT_MIN, INT_MIN), std::make_pair(0, 0)}) {
        native_handle_t h{};
        h.version = sizeof(native_handle_t);
        h.numFds = counts.first;
        h.numInts = counts.second;
        EXPECT_EQ(getPaddrWrap(&h), 0u) << counts.first << "," << counts.second;
        EXPECT_EQ(getWidthWrap(&h), 0u);
        EXPECT_EQ(getStrideVWrap(&h), 0u);
        EXPECT_EQ(getBufferIDWrap(&h), 0u);
    }
}

}  // namespace
