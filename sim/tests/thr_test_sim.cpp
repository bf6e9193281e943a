// The simulator under concurrent use: exchanges on many threads while the
// host is replaced and reset, with every request traced exactly once.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "sim_support.h"

using namespace simtest;

namespace {

// The kx9 die holds three words under item 7 and the kx5's first die holds one; a mask of 0b101 on
// the kx9 yields words 0 and 2, 11 and 33.
const char kHostA[] = R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [11, 22, 33]}}]},
                                    {"chip": "kx5", "dies": [{"firmware": {"7": [44]}}, {}]}]})";
// Same values under a different record layout: answers stay predictable.
const char kHostB[] = R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [11, 22, 33]}}]},
                                    {"chip": "kx5", "card_type": "KR3K",
                                     "dies": [{"firmware": {"7": [44]}}, {}]}]})";

TEST(SimThreads, ConcurrentExchangesReloadsAndResets)
{
    ASSERT_TRUE(zvsim::Available()) << "run with libzvsim.so preloaded";
    zvsim::LoadHost(kHostA);
    zvsim::ClearTrace();
    // Six workers each do 300 rounds, making two traced requests per successful round.
    constexpr int kWorkers = 6;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The parity of t+i alternates cards, so every thread hits both the kx9 and the
                // kx5 die.
                const bool kx9 = (t + i) % 2 == 0;
                Exchange x = kx9 ? Firmware(0x000, 7, 0b101, 8) : Firmware(0x100, 7, 0b1, 4);
                requests.fetch_add(1);
                // A failed first exchange skips the setter, so requests counts exactly the
                // exchanges issued and stays comparable to the trace.
                if (x.result != 0 || x.reply_flag() != 3) {
                    failures.fetch_add(1);
                    continue;
                }
                if (kx9 && (x.word(0) != 11 || x.word(1) != 33)) failures.fetch_add(1);
                if (!kx9 && x.word(0) != 44) failures.fetch_add(1);
                // A setter on a die of its own thread's choosing, then back.
                if (Firmware(0x101, 24, 0, 4, {static_cast<uint32_t>(i)}).result != 0) {
                    failures.fetch_add(1);
                }
                requests.fetch_add(1);
            }
        });
    }
    // Hosts are swapped and reset continuously while the workers run; the trace is read and
    // discarded, and the final line count requires that none of this drops or duplicates trace
    // lines.
    std::thread control([&] {
        int n = 0;
        while (!stop.load()) {
            zvsim::LoadHost(n % 2 == 0 ? kHostB : kHostA);
            zvsim::Reset();
            (void)zvsim::Trace();
            ++n;
            std::this_thread::yield();
        }
    });
    for (std::thread& th : threads) th.join();
    // stop is raised only after every worker has joined, so reloads cover the whole span of the
    // exchanges.
    stop.store(true);
    control.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Lines(zvsim::Trace()).size(), static_cast<size_t>(requests.load()));
}

TEST(SimThreads, DescriptorsOpenedAndClosedConcurrently)
{
    ASSERT_TRUE(zvsim::Available());
    zvsim::LoadHost(kHostA);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Interleave real and simulated descriptors so numbers get reused.
                int real_fd = ::open("/dev/null", O_RDONLY);
                Ctl ctl;
                uint32_t c[4] = {};
                // A simulated descriptor must answer 0xa112 with 2 in its first word.
                if (ctl.fd() < 0 || ctl.Io(0xa112, c) != 0 || c[0] != 2) failures.fetch_add(1);
                int n = 0;
                // A real descriptor must get the kernel's ENOTTY, even when its number was once a
                // simulated one.
                if (::ioctl(real_fd, 0xa112, &n) != -1 || errno != ENOTTY) failures.fetch_add(1);
                ::close(real_fd);
                (void)t;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SimThreads, AWaitingEventPollBlocksNobodyElse)
{
    ASSERT_TRUE(zvsim::Available());
    zvsim::LoadHost(R"({"driver": {"event_wait_ms": 2000}, "cards": [{"chip": "kx9",
      "dies": [{"firmware": {"7": [11]}}]}]})");
    std::atomic<bool> poll_done{false};
    std::atomic<int> poll_result{0};
    std::thread poller([&] {
        // The poll gets a 2 MiB event buffer and waits up to the 2000 ms event_wait_ms of this
        // host.
        std::vector<uint8_t> ev(2u << 20, 0);
        poll_result.store(Ctl().Io(0xa12e, ev.data()));
        poll_done.store(true);
    });
    // While the poll waits: exchanges, a reset and a new host all go through.
    int done = 0;
    // 50 exchanges plus one after the reload make the expected 51.
    for (int i = 0; i < 50; ++i) done += Firmware(0, 7, 1, 4).word(0) == 11;
    zvsim::Reset();
    (void)zvsim::Trace();
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [11]}}]}]})");
    done += Firmware(0, 7, 1, 4).word(0) == 11;
    // The poll is still pending after the reset and reload, so none of that work waited for it.
    EXPECT_FALSE(poll_done.load()) << "the poll was still waiting";
    EXPECT_EQ(done, 51);
    poller.join();
    // The poll ends with -ETIMEDOUT.
    EXPECT_EQ(poll_result.load(), -ETIMEDOUT);
}

}  // namespace
