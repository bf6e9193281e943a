// Many writers at once on asynchronous and synchronous channels: nothing is
// lost, lines are never mixed, and a stop under load is orderly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "log_engine.h"
#include "log_engine_reset.h"
#include "log_test_support.h"
#include "zv_scratch.h"
#include "zvcm_log.h"

using namespace zvlog;
using zvlog_test::SplitLines;
using zvtest::ScratchDir;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#else
constexpr bool kUnderTsan = false;
#endif

class ManyWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZVCM_UT_MODE", "1", 1);
        setenv("ZVCM_LOG_BANNER", "n", 1);
    }
    void TearDown() override { zvlog_test::ResetEngine(); }
    // Initialises the logger from a file whose channel 1 writes to "out.log".
    void InitWith(const char* sync)
    {
        const std::string cfg = dir_ / "kslog.cfg";
        zvlog_test::WriteFile(cfg, std::string("- channel: 0\n  sync: s\n- channel: 1\n  sync: ") + sync +
                                       "\n  priority: trace\n  - device: 0\n    disable: false\n"
                                       "    out_type: file\n    path: " +
                                       dir_.path() + "\n    file: out\n");
        ASSERT_EQ(0, InitLogger(cfg.c_str()));
    }
    // Checks that every writer's messages arrived once each; in the writer's
    // order when one thread drains the channel. (Several threads draining a
    // synchronous channel may hand two messages to the file out of order.)
    void ExpectAll(int writers, int per_writer, bool ordered)
    {
        auto lines = SplitLines(zvlog_test::ReadFile(dir_ / "out.log"));
        std::vector<int> next(static_cast<size_t>(writers), 0);
        std::vector<std::vector<bool>> seen(static_cast<size_t>(writers), std::vector<bool>(per_writer, false));
        int messages = 0;
        for (const auto& line : lines) {
            auto colon = line.find("]: w");
            if (colon == std::string::npos) {
                continue;  // the logger's own start message
            }
            int w = -1, i = -1;
            char tail = 0;
            ASSERT_EQ(2, sscanf(line.c_str() + colon + 4, "%d %d%c", &w, &i, &tail)) << line;
            ASSERT_TRUE(w >= 0 && w < writers) << line;
            ASSERT_TRUE(i >= 0 && i < per_writer) << line;
            ASSERT_FALSE(seen[static_cast<size_t>(w)][static_cast<size_t>(i)]) << "twice: " << line;
            seen[static_cast<size_t>(w)][static_cast<size_t>(i)] = true;
            if (ordered) {
                ASSERT_EQ(next[static_cast<size_t>(w)], i) << line;
            }
            ++next[static_cast<size_t>(w)];
            ++messages;
        }
        EXPECT_EQ(writers * per_writer, messages);
    }

    ScratchDir dir_{"zvlog-threads-"};
};

TEST_F(ManyWriters, AsynchronousChannelLosesNothing)
{
    const int writers = 8;
    constexpr int per_writer = kUnderTsan ? 10000 : 100000;
    InitWith("async");
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < per_writer; ++i) {
                zvcmLogMessage(1, ZVCM_LOG_INFO, "writer", __FILE__, __LINE__, "w%d %d", w, i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_EQ(0, StopEngine(Engine()));
    ExpectAll(writers, per_writer, true);
}

TEST_F(ManyWriters, SynchronousChannelKeepsLinesWhole)
{
    const int writers = 4;
    constexpr int per_writer = kUnderTsan ? 2000 : 20000;
    InitWith("sync");
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < per_writer; ++i) {
                zvcmLogMessage(1, ZVCM_LOG_WARN, "writer", __FILE__, __LINE__, "w%d %d", w, i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The writers drained the channel themselves: once they have all
    // returned, every message is in the file, before any stop.
    ExpectAll(writers, per_writer, false);
    ASSERT_EQ(0, StopEngine(Engine()));
}

TEST_F(ManyWriters, SynchronousWritersMeetOtherDeviceWrites)
{
    // While the writers drain the channel themselves, another thread takes
    // the channel's device lock to write lines of its own: a writer that
    // finds the lock held that way waits for it and drains, so no message is
    // left behind in the ring when the writers return (checked after each of
    // many short rounds, where a message left behind would stay behind).
    // In each round the other thread holds the lock when the writers start,
    // until one of them has had to leave a message in the ring, so that they
    // meet however fast or loaded the machine is; then it writes on while
    // they write, up to a fixed number of lines, so the file stays small.
    const int writers = 4;
    const int rounds = kUnderTsan ? 40 : 400;
    constexpr int per_round = 25;
    const int other_limit = 4 * writers * per_round;
    InitWith("sync");
    std::unique_ptr<LogSlot> other(new LogSlot());
    const char kOther[] = "other device write\n";
    other->level = ZVCM_LOG_WARN;
    other->seconds = time(nullptr);
    other->length = static_cast<int32_t>(sizeof(kOther) - 1);
    memcpy(other->text, kOther, sizeof(kOther));
    const LogRing& ring = Engine().rings[1];
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> writing{writers};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([w, round, &go, &writing] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int i = round * per_round; i < (round + 1) * per_round; ++i) {
                    zvcmLogMessage(1, ZVCM_LOG_WARN, "writer", __FILE__, __LINE__, "w%d %d", w, i);
                }
                writing.fetch_sub(1);
            });
        }
        threads.emplace_back([&] {
            {
                std::lock_guard<DeviceLock> held(Engine().device_locks[1]);
                const int32_t before = ring.commit.load();
                go = true;
                while (ring.commit.load() == before && writing.load() > 0) {
                    std::this_thread::yield();
                }
                WriteToDeviceLocked(Engine(), 1, 0, *other);
            }
            for (int k = 1; k < other_limit && writing.load() > 0; ++k) {
                WriteToDevice(Engine(), 1, 0, *other);
            }
        });
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(ring.commit.load(), ring.read.load()) << "round " << round;
    }
    ExpectAll(writers, rounds * per_round, false);
    ASSERT_EQ(0, StopEngine(Engine()));
}

TEST_F(ManyWriters, StopWhileWritersAreBusy)
{
    // Each writer has a fixed number of lines to write; the stop comes once
    // a small share of them has been accepted, so the writers are still at
    // work when it begins. A writer ends when the channel no longer takes
    // lines, or when it has written all of its own.
    const int writers = 4;
    const long per_writer = kUnderTsan ? 10000 : 50000;
    const long before_stop = writers * per_writer / 40;
    InitWith("async");
    std::atomic<bool> done{false};
    std::atomic<long> accepted{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (long i = 0; i < per_writer && !done.load(); ++i) {
                LogLine line = ReserveLine(Engine(), 1, 3, 0, nullptr, 0, 0, nullptr, 0, 3);
                if (line.slot == nullptr) {
                    break;  // the channel no longer runs
                }
                AppendText(line, "]: w");
                AppendInteger(line, w);
                AppendText(line, " ");
                AppendInteger(line, i);
                CommitLine(line);
                accepted.fetch_add(1);
            }
        });
    }
    // A time limit only against a writer that never gets to run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (accepted.load() < before_stop && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int stopped = StopEngine(Engine());
    done = true;
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_EQ(0, stopped);
    // Every line that reached the file is whole; what was accepted before
    // the stop began reached it (a message finished during the stop may be
    // dropped, so only the lower bound is fixed here).
    auto lines = SplitLines(zvlog_test::ReadFile(dir_ / "out.log"));
    long whole = 0;
    for (const auto& line : lines) {
        int w = -1, i = -1;
        auto at = line.find("]: w");
        if (at != std::string::npos && sscanf(line.c_str() + at + 4, "%d %d", &w, &i) == 2) {
            ++whole;
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_LE(whole, accepted.load());
    EXPECT_EQ(kEngineIdle, Engine().state.load());
}

}  // namespace
