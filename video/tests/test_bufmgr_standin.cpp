// The buffer manager over a test-built runtime: what the real runtime cannot
// show (calls counted, forced failures, log levels).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "video_test_support.h"
#include "zuvuri_drm.h"

namespace {

using CallsFn = int (*)(const char*);
using ResultFn = void (*)(const char*, uint32_t);

// Each test gets its own manager, opened on a descriptor of /dev/null, plus the call counter and
// the result setter of the test-built runtime. Both controls take an entry-point name.
class Standin : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = ::open("/dev/null", O_RDWR);
        mgr_ = drm_zuvuri_bufmgr_open(fd_);
        ASSERT_NE(mgr_, nullptr);
        // RuntimeControl looks only in a libzvccrt.so that is already loaded (RTLD_NOLOAD), so
        // these are null when some other runtime was found on the library path; the assertions
        // stop the test before anything calls through null.
        calls_ = videotest::RuntimeControl<CallsFn>("video_rt_calls");
        set_ = videotest::RuntimeControl<ResultFn>("video_rt_set_result");
        ASSERT_NE(calls_, nullptr) << "the test-built runtime is not the one loaded";
        ASSERT_NE(set_, nullptr);
    }
    void TearDown() override
    {
        // The manager is destroyed before the descriptor it was opened on is closed.
        drm_zuvuri_bufmgr_destroy(mgr_);
        ::close(fd_);
    }
    int fd_ = -1;
    drm_zuvuri_bufmgr* mgr_ = nullptr;
    CallsFn calls_ = nullptr;
    ResultFn set_ = nullptr;
};

// A buffer object named as a surface without a buffer is made and released with no malloc or free
// call to the runtime. The runtime is still initialised once, and the manager's pid is the 4242
// that the test-built runtime answers.
TEST_F(Standin, TheNoBufferSurfaceAsksTheRuntimeForNothing)
{
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(mgr_, "vaapi surface no buffer", 4096, 16);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(calls_("zvccrt_malloc_video_32bit"), 0);
    EXPECT_EQ(calls_("zvccrt_free_video_32bit"), 0);
    EXPECT_EQ(calls_("zvccrt_init"), 1);
    EXPECT_EQ(mgr_->pid, 4242);
}

// The device is set before the first allocation because the runtime is brought up at the first
// allocation, not at open.
TEST_F(Standin, TheRuntimeIsInitialisedOnceOnTheDeviceOfTheTopByte)
{
    mgr_->device = 0x02000000;
    drm_zuvuri_bo* a = drm_zuvuri_bo_gem_alloc(mgr_, "a", 4096, 16);
    drm_zuvuri_bo* b = drm_zuvuri_bo_gem_alloc(mgr_, "b", 5000, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The test-built runtime hands out addresses from a counter that grows by the size rounded up
    // to the alignment: (4096 + 4095) / 4096 * 4096 = 4096, so b starts exactly 4096 past a.
    EXPECT_EQ(b->phys - a->phys, 4096u) << "the runtime is asked for 4096-byte alignment";
    EXPECT_EQ(calls_("zvccrt_init"), 1);
    EXPECT_EQ(calls_("zvccrt_get_current_pid"), 1);
    EXPECT_EQ(calls_("zvccrt_get_process_status"), 0);
    EXPECT_EQ(calls_("zvccrt_get_video_reserver_ddr"), 0);
    drm_zuvuri_bo_unreference(a);
    drm_zuvuri_bo_unreference(b);
    EXPECT_EQ(calls_("zvccrt_free_video_32bit"), 2);
}

struct FailureCase {
    const char* entry;
    const char* message;
};

TEST_F(Standin, AFailedRuntimeStepGivesNullAndIsTriedAgain)
{
    // The forced code 5 comes back in each printed line, as ZvccError or as ret.
    const FailureCase cases[] = {
        {"zvccrt_init", "drm_zuvuri_bo_gem_alloc: failed to init mem device, ZvccError=5\n"},
        {"zvccrt_get_current_pid", "drm_zuvuri_bo_gem_alloc: failed to get pid from zvcc, ZvccError=5\n"},
        {"zvccrt_malloc_video_32bit", "drm_zuvuri_bo_gem_alloc: zvcc malloc failed, ret=5\n"},
    };
    for (const FailureCase& c : cases) {
        // A fresh manager makes the forced step the first one that fails on it, since none of its
        // runtime steps have yet succeeded.
        drm_zuvuri_bufmgr* m = drm_zuvuri_bufmgr_open(fd_);  // its runtime not yet ready
        ASSERT_NE(m, nullptr);
        set_(c.entry, 5);
        {
            videotest::Stdout out;
            EXPECT_EQ(drm_zuvuri_bo_gem_alloc(m, "x", 4096, 16), nullptr) << c.entry;
            EXPECT_EQ(out.Text(), c.message);
        }
        // After the forced result is cleared, a second allocation on the same manager succeeds, so
        // a failed step leaves the manager able to try again.
        set_(c.entry, 0);
        drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(m, "x", 4096, 16);
        ASSERT_NE(bo, nullptr) << c.entry;
        EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
        drm_zuvuri_bufmgr_destroy(m);
    }
}

// When the runtime refuses the free, unreference answers -1 and keeps the reference, so the same
// call can release the object later. Both attempts reach the runtime, which makes two free calls.
TEST_F(Standin, AFailedFreeKeepsTheBoForALaterRelease)
{
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(mgr_, "x", 4096, 16);
    ASSERT_NE(bo, nullptr);
    set_("zvccrt_free_video_32bit", 500001);
    {
        videotest::Stdout out;
        EXPECT_EQ(drm_zuvuri_bo_unreference(bo), -1);
        EXPECT_EQ(out.Text(), "func:drm_zuvuri_bo_unreference line:503 zvcc free buffer failed, ret=500001\n");
    }
    EXPECT_EQ(bo->refcnt, 1);
    set_("zvccrt_free_video_32bit", 0);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(calls_("zvccrt_free_video_32bit"), 2);
}

// DRM_LOG_LEVEL is read into the global drm_log_level at each open, so the most recent open sets
// the level for every manager.
TEST_F(Standin, TheLogLevelComesFromTheEnvironmentAtEveryOpen)
{
    ::setenv("DRM_LOG_LEVEL", "3", 1);
    drm_zuvuri_bufmgr* loud = drm_zuvuri_bufmgr_open(fd_);
    ASSERT_NE(loud, nullptr);
    EXPECT_EQ(drm_log_level, 3);
    {
        videotest::Stdout out;
        drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(loud, "x", 4096, 16);
        ASSERT_NE(bo, nullptr);
        EXPECT_EQ(drm_zuvuri_bo_map(bo, 0), 0);
        EXPECT_EQ(drm_zuvuri_bo_unmap(bo), 0);
        const std::string text = out.Text();
        EXPECT_NE(text.find("drm_zuvuri_bo_gem_alloc: current pid : 4242 \n"), std::string::npos) << text;
        EXPECT_NE(text.find("drm_zuvuri_bo_gem_alloc: zvcc malloc devid=0, soc_addr="), std::string::npos) << text;
        EXPECT_NE(text.find("drm_zuvuri_bo_gem_alloc:bud_addr="), std::string::npos) << text;
        EXPECT_NE(text.find("bo_gem: (virt=0x0 size=4096) mapped!\n"), std::string::npos) << text;
        EXPECT_NE(text.find("bo_gem: (virt=0x0 size=4096) unmapped!\n"), std::string::npos) << text;
        drm_zuvuri_bo_unreference(bo);
    }
    ::setenv("DRM_LOG_LEVEL", "-1", 1);
    drm_zuvuri_bufmgr* quiet = drm_zuvuri_bufmgr_open(fd_);
    // At level -1, even the malloc failure line that the failure test expects at the default level
    // is not printed.
    set_("zvccrt_malloc_video_32bit", 5);
    {
        videotest::Stdout out;
        EXPECT_EQ(drm_zuvuri_bo_gem_alloc(quiet, "x", 4096, 16), nullptr);
        EXPECT_EQ(out.Text(), "");
    }
    ::unsetenv("DRM_LOG_LEVEL");
    drm_zuvuri_bufmgr_destroy(loud);
    drm_zuvuri_bufmgr_destroy(quiet);
    // The level prefixes are indexed by level: 0 is the error prefix and 4 the trace prefix.
    EXPECT_STREQ(zuvuridrm_level[0], "ERROR: ");
    EXPECT_STREQ(zuvuridrm_level[4], "TRACE: ");
}

// Each entry point answers null with its own failure value (-1, all-ones, or null), and the bo
// checks print a "check failed" line instead of following the pointer.
TEST_F(Standin, NullArgumentsAreRefusedNotFollowed)
{
    videotest::Stdout out;
    EXPECT_EQ(drm_zuvuri_bo_reference(nullptr), -1);
    EXPECT_EQ(drm_zuvuri_bo_fd2phys(nullptr, 3), static_cast<unsigned long>(-1));
    EXPECT_EQ(drm_zuvuri_bo_query_meta_data(nullptr), nullptr);
    EXPECT_EQ(drm_zuvuri_bo_update_meta_data(nullptr, 0, nullptr), -1);
    EXPECT_EQ(drm_zuvuri_bo_free_meta_data(nullptr, 0, 0), -1);
    EXPECT_EQ(drm_zuvuri_bo_gem_alloc(nullptr, "x", 1, 1), nullptr);
    const std::string text = out.Text();
    EXPECT_NE(text.find("check failed: bo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("check failed: bo->metadata\n"), std::string::npos) << text;
}

}  // namespace
