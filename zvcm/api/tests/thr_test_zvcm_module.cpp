// Many threads reaching the runtime module at once: the library is opened and
// bound by one of them, and every call finds its entry point.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zvcm_module.h"

using tarnwick::zvcm::RTModule;

TEST(ModuleThreads, FirstAccessFromManyThreadsBindsOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                uint64_t addr = 0;
                RTModule& rt = RTModule::instance();
                if (rt.malloc(0, 64, &addr) != 0 || addr != 0x1000 || rt.memcpy(0, 1, 2, 8, 1) != 0) ++failures;
            }
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, RTModule::instance().copyDirection(1));
}
