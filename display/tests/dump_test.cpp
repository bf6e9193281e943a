// The dump lines for every kind of point a fence can carry. The simulator
// makes only "zv_sync" points, so this test answers the older sync-file
// information request itself: a fence with one point of each driver kind.
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fence_dump.h"
#include "gpu_fd_sync.h"
#include "log_capture.h"
#include "sync/sync.h"

namespace {

// Set by SetUp to an eventfd, so the overridden ioctl can tell the test's descriptor from every
// other; -1 between tests so no descriptor matches.
int g_fence = -1;  // the descriptor this test answers for

// The five data words follow each point in the reply; for a zv_sync point the expected dump prints
// them as id, fw_addr, curr, next and tl_taken (7, 0x1000, 3, 4, 5).
struct PointSpec {
    const char* timeline;
    const char* driver;
    int32_t status;
    uint64_t timestamp_ns;
    uint32_t words[5];
};

// One point per driver kind; statuses 1, 0 and -2 come out as signalled, active and error, and
// 2500000000 ns prints as 2.500000 in the composer's dump.
const PointSpec kPoints[] = {
    {"tl-a", "zv_sync", 1, 2500000000ull, {7, 0x1000, 3, 4, 5}},
    {"tl-b", "sw_sync", 0, 0, {42, 0, 0, 0, 0}},
    {"tl-c", "gpu_sw_sync", -2, 1000ull, {9, 0, 0, 0, 0}},
    {"tl-d", "other", 1, 3000001000ull, {0, 0, 0, 0, 0}},
};

// Fills the caller's buffer as the older reply is laid out: the header, then each point as a
// sync_pt_info with its 20 data bytes straight after it.
int AnswerInfo(void* arg)
{
    auto* head = static_cast<sync_fence_info_data*>(arg);
    auto* base = static_cast<uint8_t*>(arg);
    size_t at = sizeof *head;
    for (const PointSpec& p : kPoints) {
        struct sync_pt_info pt {};
        // The length counts the words too, so a reader stepping by len lands on the next point's
        // header.
        pt.len = sizeof pt + sizeof p.words;
        std::strcpy(pt.obj_name, p.timeline);
        std::strcpy(pt.driver_name, p.driver);
        pt.status = p.status;
        pt.timestamp_ns = p.timestamp_ns;
        std::memcpy(base + at, &pt, sizeof pt);
        std::memcpy(base + at + sizeof pt, p.words, sizeof p.words);
        at += pt.len;
    }
    std::strcpy(head->name, "mixed");
    head->status = 0;
    // The total covers the header and all four points; readers use it to know where the points
    // end.
    head->len = static_cast<uint32_t>(at);
    return 0;
}

}  // namespace

// Answers the older information request on the test's fence; everything
// else goes to the C library.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // The older information request takes one pointer argument, so exactly one is read and
    // forwarded.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd == g_fence && request == SYNC_IOC_LEGACY_FENCE_INFO) return AnswerInfo(arg);
    using Fn = int (*)(int, unsigned long, ...);
    // RTLD_NEXT finds the C library's ioctl behind this one; the static makes the lookup run once.
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

namespace zvgfx {
namespace {

using zvgfx_test::LogCapture;

class Dumps : public testing::Test {
protected:
    void SetUp() override { g_fence = eventfd(0, EFD_CLOEXEC); }
    void TearDown() override
    {
        close(g_fence);
        g_fence = -1;
    }
};

TEST_F(Dumps, SyncLayerPrintsOneLinePerPointByItsDriver)
{
    LogCapture log;
    // The format and its arguments become desc='label-3' in the expected line.
    GPUFDSyncDumpFence(g_fence, "mod", "%s-%d", "label", 3);
    const std::string text = log.Text("ZvGfxSync");
    const std::string fd = std::to_string(g_fence);
    EXPECT_EQ(text, "mod=mod desc='label-3' fd=" + fd +
                        " cnt=4 name=mixed state=active\n"
                        "  nr=0 type=zv_sync id=7 fw_addr=0x1000 curr=3 next=4 tl_taken=5 state=signalled "
                        "parent=tl-a\n"
                        "  sw_sync nr=1 type=sw_sync val=42 state=active parent=tl-b\n"
                        "  gpu_sw_sync nr=2 type=gpu_sw_sync val=9 state=error parent=tl-c\n"
                        "  nr=3 type=other state=signalled parent=tl-d\n");
}

TEST_F(Dumps, ComposerPrintsTimeStampsAndSwSyncValues)
{
    LogCapture log;
    // 0x200000001 is 8589934593, the number both banner lines print.
    dumpFenceInfo(g_fence, "present", 0x200000001ull);
    EXPECT_EQ(log.Text("ZvGfxHwcomposer"),
              "================8589934593:present===============\n"
              "  fence mixed 0\n\n"
              "    pt tl-a zv_sync 1 2.500000\n"
              "    pt tl-b sw_sync 0 0.000000 val=42\n\n"
              "    pt tl-c gpu_sw_sync -2 0.000001\n"
              "    pt tl-d other 1 3.000001\n"
              "===============8589934593:present===============\n\n");
}

TEST_F(Dumps, FailedQueriesAreLoggedByTheSyncLayerOnly)
{
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    LogCapture log;
    // A pipe end is not g_fence, so the request reaches the C library and fails; only the sync
    // layer logs the failure.
    GPUFDSyncDumpFence(pipes[0], "mod", "x");
    EXPECT_TRUE(log.Has(
        "ZvGfxSync", "GPUFDSyncDumpFence: mod=mod desc='x' sync_fence_info failed, fd: " + std::to_string(pipes[0])));
    dumpFenceInfo(pipes[0], "present", 1);
    EXPECT_EQ(log.Count("ZvGfxHwcomposer"), 0u);
    close(pipes[0]);
    close(pipes[1]);
}

}  // namespace
}  // namespace zvgfx
