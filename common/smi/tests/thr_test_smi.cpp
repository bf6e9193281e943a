#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_smi.h"

using namespace zvtools;

// One channel used from several threads at once: every exchange has its own
// descriptor and buffers, and the last result is shared (last writer wins).
TEST(SmiThreads, ConcurrentCommandsOnOneChannel)
{
    SetLogLevel(LOG_OFF);
    CSMI smi;
    smi.SetDev(s_device{0, 0}, 0);
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            unsigned out[2];
            for (int i = 0; i < 200; ++i) {
                int r = smi.ProcessCmd(7, 0x3, 1, nullptr, sizeof(out), out, false, true);
                int last = smi.GetLastResult();
                // With or without a driver, each call ends in one result of
                // its own; the shared field only ever holds such results.
                if (r > 0 || last > 0) unexpected.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
}
