// Listener, queries and shutdown at the same time (run under ThreadSanitizer
// in the sanitizer configuration): no race, no crash, every result a status.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvml_test_util.h"

namespace {

std::atomic<int> g_delivered{0};

int Count(unsigned, unsigned, unsigned, unsigned, void*)
{
    g_delivered++;
    zvmlTemperature_struct t;
    zvmlDieHandle_t die = 0;
    // A query from inside a callback, also while a shutdown waits for the listener.
    int r = zvmlGetDieHandleByDieIndex(0, &die);
    if (r == ZVML_SUCCESS) zvmlGetTemperature(die, &t);
    return 0;
}

}  // namespace

TEST(ZvmlThreads, ListenerQueriesAndShutdownTogether)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    zvmltest::LoadSample();
    std::vector<char> buffer(0x200000);
    for (int round = 0; round < 3; ++round) {
        zvsim::Reset();
        ASSERT_EQ(zvmlInit(), ZVML_SUCCESS);
        ASSERT_EQ(zvmlRegisterErrorCallBack(Count, buffer.data()), ZVML_SUCCESS);
        const int deliveredBefore = g_delivered.load();
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([&, i] {
                while (!stop.load()) {
                    zvmlCardHandle_t card = 0;
                    zvmlDieHandle_t die = 0;
                    if (zvmlGetCardHandleByIndex(0, &card) != ZVML_SUCCESS) continue;
                    if (zvmlGetDieHandleByIndex(card, 0, &die) != ZVML_SUCCESS) continue;
                    zvmlTemperature_struct t;
                    int r = zvmlGetTemperature(die, &t);
                    EXPECT_TRUE(r == ZVML_SUCCESS || r == ZVML_ERROR_UNINITIALIZED) << r;
                    if (i == 0) {
                        zvmlMcuUtilizationRate_struct rates;
                        zvmlGetMcuUtilizationRate(die, &rates);
                    }
                    // Unregistering races the listener's deliveries, once this
                    // round has seen one (so the callback is shown to run at all).
                    if (i == 1 && g_delivered.load() > deliveredBefore) zvmlUnRegisterErrorCallBack();
                }
            });
        }
        // Bounded wait for this round's first delivery, then a little more of
        // everything at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_delivered.load() == deliveredBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
        stop = true;
        for (std::thread& t : readers) t.join();
    }
    EXPECT_GE(g_delivered.load(), 3);  // at least one per round
}
