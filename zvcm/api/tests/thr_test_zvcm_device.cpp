// Devices and contexts across threads, on the simulator's two-die host: each
// thread's own binding, the device of threads that chose none, threads that
// end leaving their contexts, lookups following other threads' changes, and
// many threads setting, binding and resetting at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_log_capture.h"

using namespace tarnwick::zvcm;

namespace {

struct Seen {
    uint64_t thread;
    ContextHandle context;
    uint32_t device;
};

// Sets the device on a thread of its own and reports what the thread saw.
Seen setOnThread(uint32_t id)
{
    return std::async(std::launch::async,
                      [id] {
                          EXPECT_TRUE(zvcmUtilsSetDevice(id));
                          DeviceMgr& mgr = DeviceMgr::instance();
                          return Seen{currentThreadId(), mgr.getCurrentContext(), mgr.getCurrentDevice()};
                      })
        .get();
}

uint32_t deviceOnNewThread()
{
    return std::async(std::launch::async, [] { return DeviceMgr::instance().getCurrentDevice(); }).get();
}

class ZvcmThreads : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zvcmUtilsInitialize(nullptr)); }
    zvcm_test::LogCapture log_;
    DeviceMgr& mgr_ = DeviceMgr::instance();
};

TEST_F(ZvcmThreads, EachThreadHasItsOwnBindingAndEndedThreadsLeaveTheirs)
{
    EXPECT_EQ(kNoDevice, deviceOnNewThread());
    const Seen a = setOnThread(1);
    const Seen b = setOnThread(0);
    EXPECT_EQ(1u, a.device);
    EXPECT_EQ(0u, b.device);
    // Threads that chose no device work on the lowest device that is set.
    EXPECT_EQ(0u, deviceOnNewThread());
    EXPECT_EQ(0u, mgr_.getCurrentDevice());
    // The threads have ended: their ids are no longer held by any context,
    // so a thread that gets one of them again inherits nothing.
    EXPECT_FALSE(a.context->ptr_->isBound(a.thread));
    EXPECT_FALSE(b.context->ptr_->isBound(b.thread));
}

TEST_F(ZvcmThreads, LookupsFollowChangesMadeByOtherThreads)
{
    std::promise<void> changed[4];
    std::promise<uint32_t> seen[4];
    std::thread reader([&] {
        DeviceMgr& mgr = DeviceMgr::instance();
        for (int i = 0; i < 4; ++i) {
            changed[i].get_future().wait();
            seen[i].set_value(mgr.getCurrentDevice());
        }
    });
    // A change, then what the reader sees after it.
    auto step = [&](int i) {
        changed[i].set_value();
        return seen[i].get_future().get();
    };
    EXPECT_EQ(kNoDevice, step(0));
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    EXPECT_EQ(1u, step(1));
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    EXPECT_EQ(0u, step(2));
    ASSERT_TRUE(mgr_.resetDevice(0));
    EXPECT_EQ(1u, step(3));
    reader.join();
}

TEST_F(ZvcmThreads, DestroyingTheLowestDefaultContextLeavesOnlyUnboundThreadsWithoutDevice)
{
    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    const ContextHandle lowest = mgr_.getCurrentContext();
    const Seen one = setOnThread(1);
    ASSERT_EQ(1u, one.device);
    ASSERT_TRUE(mgr_.createContext(1) != nullptr);  // this thread leaves device 0's default context
    ASSERT_TRUE(mgr_.destroyContext(lowest));
    EXPECT_EQ(kNoDevice, deviceOnNewThread());
    EXPECT_EQ(1u, mgr_.getCurrentDevice());
}

TEST_F(ZvcmThreads, ManyThreadsSetBindAndResetAtOnce)
{
    constexpr int kWriters = 8, kReaders = 4, kRounds = 100;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            DeviceMgr& mgr = DeviceMgr::instance();
            while (!stop.load()) {
                const uint32_t dev = mgr.getCurrentDevice();
                if (dev != kNoDevice && dev > 1) ++failures;
                mgr.getCurrentContext();
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            DeviceMgr& mgr = DeviceMgr::instance();
            const uint32_t id = static_cast<uint32_t>(w % 2);
            for (int i = 0; i < kRounds; ++i) {
                if (!mgr.setDevice(id)) ++failures;
                const ContextHandle own = mgr.createContext(id);
                if (own == nullptr || mgr.getCurrentContext() != own || mgr.getCurrentDevice() != id) ++failures;
                if (!mgr.setCurrentContext(own) || !mgr.destroyContext(own)) ++failures;
                if (!mgr.resetDevice(id)) ++failures;
            }
        });
    }
    for (auto& t : writers) t.join();
    stop.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, mgr_.setCount(0));
    EXPECT_EQ(0u, mgr_.setCount(1));
    EXPECT_EQ(kNoDevice, mgr_.getCurrentDevice());
}

}  // namespace
