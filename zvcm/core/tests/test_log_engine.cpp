// Channels and rings: the message header, composing and publishing, ring
// order, the full ring, filters, starting and stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <regex>
#include <thread>

#include "log_engine.h"
#include "log_engine_reset.h"
#include "log_test_support.h"
#include "zv_scratch.h"
#include "zvcm_log.h"

using namespace zvlog;
using zvlog_test::ReadFile;
using zvtest::ScratchDir;

namespace {

void UseUtc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(DateTime, FormatsTwentyThreeCharacters)
{
    UseUtc();
    // In this order the day cache also has to go back in time.
    const struct {
        int64_t seconds;
        int ms;
        const char* expected;  // null: nothing written
    } cases[] = {
        {1713804610, 123, "[20240422 16:50:10.123]"},   {1713804610 + 3600, 5, "[20240422 17:50:10.005]"},
        {1709251199, 999, "[20240229 23:59:59.999]"},   {1709251200, 0, "[20240301 00:00:00.000]"},
        {946598400, 0, "[19991231 00:00:00.000]"},      {1713744000 - 1, 10, "[20240421 23:59:59.010]"},
        {253402300799, 999, "[99991231 23:59:59.999]"}, {253402300800, 0, nullptr},  // year 10000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        char out[32] = {};
        int n = FormatDateTime(c.seconds, c.ms, out);
        if (c.expected == nullptr) {
            EXPECT_EQ(0, n);
        } else {
            EXPECT_EQ(23, n);
            EXPECT_STREQ(c.expected, out);
        }
    }
}

// A message's time agrees with the system clock read around it, through
// the first readings (before the counter's rate is known) and the readings
// extended from the counter after, in tight runs and with pauses between.
TEST(WallClock, AgreesWithTheSystemClock)
{
    constexpr int64_t kNs = 1000000000;
    constexpr int64_t kTolerance = 50 * 1000;  // far below the millisecond a line shows
    auto ns = [](const struct timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec;
    };
    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    int readings = 0;
    for (int round = 0; round < 400; ++round) {
        for (int k = 0; k < 50; ++k, ++readings) {
            struct timespec before, ours, after;
            clock_gettime(CLOCK_REALTIME, &before);
            ReadWallClock(ours);
            clock_gettime(CLOCK_REALTIME, &after);
            ASSERT_GE(ours.tv_nsec, 0);
            ASSERT_LT(ours.tv_nsec, kNs);
            ASSERT_GE(ns(ours), ns(before) - kTolerance) << "reading " << readings;
            ASSERT_LE(ns(ours), ns(after) + kTolerance) << "reading " << readings;
        }
        usleep(round % 3 == 0 ? 1500 : 100);  // sometimes past the span of one system reading
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (ns(now) - ns(start) > 150 * 1000 * 1000) {
            break;
        }
    }
}

// A started engine configured from text, stopped and cleared afterwards.
// The device lock of a channel also lets one thread at a time drain a
// synchronous channel: a second drainer leaves a request and returns, and
// the first goes round again for it; a holder that does not drain makes one
// drainer wait, and the others leave their requests to it.
TEST(DeviceLockTest, DrainersShareTheLock)
{
    DeviceLock lock;
    ASSERT_TRUE(lock.LockToDrain());
    bool second = true;
    std::thread([&] { second = lock.LockToDrain(); }).join();
    EXPECT_FALSE(second);  // a request was left
    std::thread([&] { second = lock.LockToDrain(); }).join();
    EXPECT_FALSE(second);                   // requests while one is pending need one round only
    EXPECT_FALSE(lock.UnlockAfterDrain());  // still held: drain again
    EXPECT_TRUE(lock.UnlockAfterDrain());   // released
    // Free again: a plain holder gets it at once.
    lock.lock();
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        EXPECT_TRUE(lock.LockToDrain());  // waits for the plain holder
        drained = true;
        EXPECT_TRUE(lock.UnlockAfterDrain());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(drained.load());
    // Meanwhile a further drainer leaves its request to the waiting one
    // instead of waiting as well.
    std::thread([&] { second = lock.LockToDrain(); }).join();
    EXPECT_FALSE(second);
    EXPECT_FALSE(drained.load());
    lock.unlock();
    drainer.join();
    EXPECT_TRUE(drained.load());
    // A plain holder waits for a drainer, and takes the lock once it is released.
    ASSERT_TRUE(lock.LockToDrain());
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(held.load());
    EXPECT_TRUE(lock.UnlockAfterDrain());
    holder.join();
    EXPECT_TRUE(held.load());
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { UseUtc(); }
    void TearDown() override { zvlog_test::ResetEngine(); }
    void Configure(const std::string& text)
    {
        ASSERT_EQ(0, InstallConfigText(Engine(), text.data(), text.size(), ""));
        ASSERT_EQ(0, StartEngine(Engine()));
    }
    std::string FileDevice(int id, const std::string& file, const std::string& extra = "") const
    {
        return "  - device: " + std::to_string(id) +
               "\n    disable: false\n    out_type: file\n    path: " + dir_.path() + "\n    file: " + file + "\n" +
               extra;
    }
    static LogLine Reserve(int channel, int level, int category = 0, int flags = 0, const char* file = nullptr,
                           int line = 0, const char* function = nullptr)
    {
        return ReserveLine(Engine(), channel, level, category, file, file ? static_cast<int>(strlen(file)) : 0, line,
                           function, function ? static_cast<int>(strlen(function)) : 0, flags);
    }
    static std::string Text(const LogLine& l) { return std::string(l.slot->text, l.slot->length); }
    void Log(int channel, const std::string& text, int level = 3, int category = 0)
    {
        LogLine l = Reserve(channel, level, category);
        AppendText(l, text.c_str());
        CommitLine(l);
    }
    std::string File(const std::string& name) const { return ReadFile(dir_ / (name + ".log")); }

    ScratchDir dir_{"zvlog-engine-"};
};

TEST_F(EngineTest, HeaderParts)
{
    Configure("- channel: 0\n  sync: s\n- channel: 1\n  sync: s\n  no_prefix: true\n");
    const std::string tid = std::to_string(CurrentThreadId());
    const struct {
        int channel, level, flags;
        const char* file;
        const char* function;
        std::string expected;
    } cases[] = {
        {0, 3, 0, "a.c", "f", ""},
        {0, 3, kHeaderLevel, nullptr, nullptr, "[WARN ]"},
        {0, 5, kHeaderLevel, nullptr, nullptr, "[ALARM]"},
        {0, 3, kHeaderThread, nullptr, nullptr, " [" + tid + "]"},
        {0, 3, kHeaderSource, "src/a/b/c/d.c", nullptr, " b/c/d.c:<7> "},
        {0, 3, kHeaderSource, "/x/y.c", nullptr, " /x/y.c:<7> "},
        {0, 3, kHeaderSource, "c:\\x\\y\\z.c", nullptr, " x\\y\\z.c:<7> "},
        {0, 3, kHeaderSource, nullptr, nullptr, " nofile:<7> "},
        {0, 3, kHeaderFunction, nullptr, "fn", "fn "},
        {0, 3, kHeaderFunction, nullptr, nullptr, "null "},
        {0, 0, kHeaderLevel | kHeaderThread | kHeaderSource, "a.c", nullptr, "[TRACE] [" + tid + "] a.c:<7> "},
        {1, 3, kHeaderDateTime | kHeaderLevel | kHeaderThread, "a.c", "fn", ""},
        {1, 3, kHeaderSource | kHeaderFunction, "a.c", "fn", " a.c:<7> fn "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        LogLine l = Reserve(c.channel, c.level, 0, c.flags, c.file, 7, c.function);
        ASSERT_NE(nullptr, l.slot);
        EXPECT_EQ(c.expected, Text(l));
        CommitLine(l);
    }
    LogLine dated = Reserve(0, 4, 0, kHeaderDateTime | kHeaderLevel);
    EXPECT_TRUE(std::regex_match(Text(dated), std::regex(R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[ERROR\])")))
        << Text(dated);
    CommitLine(dated);
}

TEST_F(EngineTest, AppendAndPublishLimits)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "cr") + "- channel: 1\n  sync: s\n  append_cr: false\n" +
              FileDevice(0, "nocr"));
    const std::string big(6000, 'x');
    LogLine l = Reserve(0, 3);
    AppendText(l, big.c_str());
    EXPECT_EQ(kTextLimit, l.slot->length);
    AppendText(l, "more");
    EXPECT_EQ(kTextLimit, l.slot->length);
    CommitLine(l);
    EXPECT_EQ(nullptr, l.slot);  // the line is empty after the commit
    EXPECT_EQ(std::string(4998, 'x') + "\n", File("cr"));

    LogLine n = Reserve(1, 3);
    AppendText(n, big.c_str());
    CommitLine(n);
    EXPECT_EQ(std::string(4998, 'x'), File("nocr"));

    LogLine v = Reserve(0, 3);
    AppendText(v, nullptr);
    AppendText(v, "");
    AppendInteger(v, -42);
    AppendText(v, "|");
    AppendInteger(v, INT64_MIN);
    AppendText(v, "|");
    AppendInteger(v, 0);
    EXPECT_EQ("null-42|-9223372036854775808|0", Text(v));
    CommitLine(v);

    const struct {
        int fill;
        bool appended;
    } numbers[] = {{4970, true}, {4971, false}};
    for (const auto& c : numbers) {
        LogLine k = Reserve(0, 3);
        AppendText(k, std::string(static_cast<size_t>(c.fill), 'n').c_str());
        AppendInteger(k, 12345);
        EXPECT_EQ(c.appended ? c.fill + 5 : c.fill, k.slot->length);
        CommitLine(k);
    }

    LogLine empty;  // appends and commits on an empty line do nothing
    AppendText(empty, "x");
    AppendInteger(empty, 1);
    CommitLine(empty);
}

TEST_F(EngineTest, PublishesInRingOrder)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "order"));
    LogLine a = Reserve(0, 3);
    LogLine b = Reserve(0, 3);
    AppendText(b, "B");
    CommitLine(b);
    EXPECT_EQ("", File("order"));  // waits for the earlier slot
    EXPECT_EQ(0, Engine().rings[0].commit.load());
    AppendText(a, "A");
    CommitLine(a);
    EXPECT_EQ("A\nB\n", File("order"));
    LogRing& r = Engine().rings[0];
    EXPECT_EQ(2, r.commit.load());
    EXPECT_EQ(2, r.read.load());
    EXPECT_EQ(2, r.free.load());
}

TEST_F(EngineTest, RingGoesRoundPastItsLastPosition)
{
    // The ring's indices count positions round many laps of the ring; after
    // the last position they start again from the first, and messages
    // published out of order across that point still come out in ring order.
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "round"));
    LogRing& r = Engine().rings[0];
    const int32_t near_end = (kRingPositionMask & ~kRingSlotMask) | (kRingSlots - 3);
    r.commit.store(near_end);
    r.reserve.store(near_end);
    r.free.store(near_end);
    r.read.store(near_end);
    LogLine lines[5];
    for (int i = 0; i < 5; ++i) {
        lines[i] = Reserve(0, 3);
        ASSERT_NE(nullptr, lines[i].slot) << i;
        AppendText(lines[i], std::string(1, static_cast<char>('a' + i)).c_str());
    }
    EXPECT_EQ(&r.slots[kRingSlots - 1], lines[2].slot);
    EXPECT_EQ(&r.slots[0], lines[3].slot);
    for (int i : {1, 3, 4, 0}) {
        CommitLine(lines[i]);
    }
    EXPECT_EQ("a\nb\n", File("round"));  // c still holds back d and e
    CommitLine(lines[2]);
    EXPECT_EQ("a\nb\nc\nd\ne\n", File("round"));
    EXPECT_EQ(2, r.commit.load());
    EXPECT_EQ(2, r.reserve.load());
    EXPECT_EQ(2, r.read.load());
    EXPECT_EQ(2, r.free.load());
    Log(0, "f");
    EXPECT_EQ("a\nb\nc\nd\ne\nf\n", File("round"));
}

TEST_F(EngineTest, FullRingMakesTheWriterWait)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "full"));
    std::vector<LogLine> held;
    for (int i = 0; i < kRingSlots - 1; ++i) {
        held.push_back(Reserve(0, 3));
        ASSERT_NE(nullptr, held.back().slot) << i;
    }
    std::atomic<bool> got{false};
    LogLine last;
    std::thread writer([&] {
        last = Reserve(0, 3);
        got = true;
    });
    usleep(60 * 1000);
    EXPECT_FALSE(got.load());  // the 1,000th message waits; at most 999 are queued
    AppendText(held[0], "first");
    CommitLine(held[0]);  // drained at once: a slot comes free
    writer.join();
    ASSERT_TRUE(got.load());
    ASSERT_NE(nullptr, last.slot);
    EXPECT_EQ(kRingSlots - 1, last.index);
    for (size_t i = 1; i < held.size(); ++i) {
        CommitLine(held[i]);
    }
    AppendText(last, "last");
    CommitLine(last);
    auto lines = zvlog_test::SplitLines(File("full"));
    ASSERT_EQ(1000u, lines.size());
    EXPECT_EQ("first", lines.front());
    EXPECT_EQ("last", lines.back());
    LogRing& r = Engine().rings[0];
    EXPECT_EQ(r.reserve.load(), r.free.load());
}

TEST_F(EngineTest, WaitingWriterGivesUpWhenTheChannelStops)
{
    Configure("- channel: 0\n  sync: s\n");
    std::vector<LogLine> held;
    for (int i = 0; i < kRingSlots - 1; ++i) {
        held.push_back(Reserve(0, 3));
    }
    LogLine last;
    last.index = 12345;
    std::thread writer([&] { last = Reserve(0, 3); });
    usleep(30 * 1000);
    ASSERT_EQ(0, StopEngine(Engine()));
    writer.join();
    EXPECT_EQ(nullptr, last.slot);
    EXPECT_EQ(-1, last.index);
}

TEST_F(EngineTest, ChannelAndDeviceFilters)
{
    Configure("- channel: 0\n  sync: s\n  priority: info\n  category: 3\n  category_extend: 2\n" +
              FileDevice(0, "ch0") + "- channel: 1\n  sync: s\n" +
              FileDevice(0, "ch1", "    priority: error\n    category: 3\n    category_extend: 2\n") +
              FileDevice(1, "ch1all") + "  - device: 2\n    out_type: file\n    path: " + dir_.path() +
              "\n    file: disabled\n");
    const struct {
        int level, category;
        bool passes;
    } window[] = {{2, 3, true}, {2, 4, true}, {2, 5, true}, {2, 2, false}, {2, 6, false}, {1, 3, false}, {6, 5, true}};
    for (const auto& c : window) {
        LogLine l = Reserve(0, c.level, c.category);
        EXPECT_EQ(c.passes, l.slot != nullptr) << c.level << "/" << c.category;
        CommitLine(l);
    }
    const struct {
        int level, category;
        const char* text;
    } device_cases[] = {{4, 3, "a"}, {4, 6, "b"}, {3, 4, "c"}, {6, 5, "d"}, {0, 0, "e"}};
    for (const auto& c : device_cases) {
        Log(1, c.text, c.level, c.category);
    }
    EXPECT_EQ("a\nd\n", File("ch1"));
    EXPECT_EQ("a\nb\nc\nd\ne\n", File("ch1all"));
    EXPECT_FALSE(zvlog_test::Exists(dir_ / "disabled.log"));
    EXPECT_EQ(nullptr, Reserve(-1, 3).slot);
    EXPECT_EQ(nullptr, Reserve(2, 3).slot);
}

TEST_F(EngineTest, StartAndStopRefusals)
{
    const struct {
        const char* what;
        int (*call)(LogEngine&);
        int expected;
        const char* output;
    } idle_cases[] = {
        {"start without channels", StartEngine, -2, "start error. channel size:<0> invalid.\n"},
        {"stop without channels", StopEngine, -1, "try stop error. channel size:<0> invalid.\n"},
    };
    for (const auto& c : idle_cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.expected, c.call(Engine())) << c.what;
        EXPECT_EQ(c.output, testing::internal::GetCapturedStdout()) << c.what;
    }
    const std::string text = "- channel: 0\n  sync: s\n";
    ASSERT_EQ(0, InstallConfigText(Engine(), text.data(), text.size(), ""));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, StopEngine(Engine()));
    EXPECT_EQ("try stop logger error. state:<0> not running:<2>.\n", testing::internal::GetCapturedStdout());

    Engine().channels[0].sync = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-5, StartEngine(Engine()));
    EXPECT_EQ("unknown channel typeunknown channel type", testing::internal::GetCapturedStdout());
    EXPECT_EQ(kEngineIdle, Engine().state.load());

    Engine().channels[0].sync = 1;
    ASSERT_EQ(0, StartEngine(Engine()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, StartEngine(Engine()));
    EXPECT_EQ("start error. state:<2> not uninit:<0>.\n", testing::internal::GetCapturedStdout());
}

TEST_F(EngineTest, StoppingAnAsynchronousChannelWritesEverything)
{
    Configure("- channel: 0\n  sync: async\n" + FileDevice(0, "async"));
    EXPECT_EQ(kRunRunning, Engine().channels[0].run_state.load());
    EXPECT_TRUE(Engine().threads[0].exists);
    for (int i = 0; i < 500; ++i) {
        Log(0, "m" + std::to_string(i));
    }
    ASSERT_EQ(0, StopEngine(Engine()));
    EXPECT_FALSE(Engine().threads[0].exists);
    EXPECT_EQ(kRunIdle, Engine().channels[0].run_state.load());
    auto lines = zvlog_test::SplitLines(File("async"));
    ASSERT_EQ(500u, lines.size());
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ("m" + std::to_string(i), lines[static_cast<size_t>(i)]);
    }
    LogRing& r = Engine().rings[0];
    EXPECT_EQ(0, r.commit.load() + r.reserve.load() + r.free.load() + r.read.load());
}

TEST_F(EngineTest, SlowWriterDoesNotLoseLaterMessagesAtStop)
{
    Configure("- channel: 0\n  sync: async\n" + FileDevice(0, "slow"));
    LogLine slow = Reserve(0, 3);
    Log(0, "ready");  // published only after the slow one
    std::thread stopper([] { StopEngine(Engine()); });
    usleep(30 * 1000);
    AppendText(slow, "slow");
    CommitLine(slow);
    stopper.join();
    EXPECT_EQ("slow\nready\n", File("slow"));
}

TEST_F(EngineTest, MessageBeforeInitialisation)
{
    // Nothing installed: every channel refuses, the call succeeds silently.
    EXPECT_EQ(0, zvcmLogMessage(1, 6, "f", "a.c", 1, "text"));
    // A running engine whose initialisation never finished.
    Configure("- channel: 0\n  sync: s\n- channel: 1\n  sync: s\n  priority: warn\n" + FileDevice(0, "x"));
    EXPECT_EQ(ZVCM_LOG_ERROR_NOT_INITIALIZED, zvcmLogMessage(1, 3, "f", "a.c", 1, "text"));
    EXPECT_EQ(0, zvcmLogMessage(1, 2, "f", "a.c", 1, "text"));
    EXPECT_EQ(0, zvcmLogMessage(12, 3, "f", "a.c", 1, "text"));
}

// The direct way of a synchronous channel: the same text and writes as a
// ring slot, taken only while nothing else is under way on the channel.
class DirectLine : public EngineTest {
protected:
    static LogLine Direct(int channel, int level, bool* open = nullptr)
    {
        LogLine line;
        struct timespec now;
        ReadWallClock(now);
        const bool taken = ReserveDirectLine(Engine(), now, channel, level, kHeaderLevel, line);
        if (open != nullptr) {
            *open = taken;
        }
        return line;
    }
    // The lock and ring of the channel are back to idle.
    static void ExpectIdle(int channel)
    {
        DeviceLock& lock = Engine().device_locks[channel];
        EXPECT_TRUE(lock.TryLockToDrain());
        EXPECT_TRUE(lock.UnlockAfterDrain());
        const LogRing& r = Engine().rings[channel];
        EXPECT_EQ(r.reserve.load(), r.read.load());
        EXPECT_EQ(r.commit.load(), r.read.load());
    }
};

TEST_F(DirectLine, WritesWhatARingSlotWouldWrite)
{
    // Each text through both ways into files of their own; channels 0 and 2
    // add the newline, 1 and 3 do not.
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "direct_cr") +
              "- channel: 1\n  sync: s\n  append_cr: false\n" + FileDevice(0, "direct_nocr") +
              "- channel: 2\n  sync: s\n" + FileDevice(0, "ring_cr") + "- channel: 3\n  sync: s\n  append_cr: false\n" +
              FileDevice(0, "ring_nocr"));
    const std::string texts[] = {
        "", "a", std::string(4997, 'x'), std::string(4998, 'y'), std::string(4999, 'z'), std::string(6000, 'w')};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        for (int channel : {0, 1}) {
            bool open = false;
            LogLine d = Direct(channel, 3, &open);
            ASSERT_TRUE(open);
            ASSERT_NE(nullptr, d.slot);
            EXPECT_EQ(kDirectIndex, d.index);
            EXPECT_EQ("[WARN ]", Text(d));
            AppendText(d, t.c_str());
            CommitLine(d);
            EXPECT_EQ(nullptr, d.slot);
            LogLine r = Reserve(channel + 2, 3, 0, kHeaderLevel);
            AppendText(r, t.c_str());
            CommitLine(r);
        }
    }
    EXPECT_EQ(File("ring_cr"), File("direct_cr"));
    EXPECT_EQ(File("ring_nocr"), File("direct_nocr"));
    EXPECT_NE(File("direct_cr"), File("direct_nocr"));
    EXPECT_EQ(0, Engine().rings[0].commit.load());  // the ring was never used
    ExpectIdle(0);
}

TEST_F(DirectLine, RefusedLikeARingSlot)
{
    Configure("- channel: 0\n  sync: s\n  priority: warn\n" + FileDevice(0, "f0") +
              "- channel: 1\n  sync: s\n  category: 2\n" + FileDevice(0, "f1") + "- channel: 2\n  sync: async\n" +
              FileDevice(0, "f2"));
    const struct {
        int channel, level;
        bool open;     // the direct way is taken
        bool refused;  // by either way
    } cases[] = {
        {0, 2, true, true},                        // below the channel's priority
        {0, 3, true, false},  {1, 3, true, true},  // category 0 outside the channel's 2 to 2
        {2, 3, false, false},                      // asynchronous
        {3, 3, false, true},                       // no such channel
        {-1, 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.level));
        bool open = !c.open;
        LogLine d = Direct(c.channel, c.level, &open);
        EXPECT_EQ(c.open, open);
        EXPECT_EQ(c.open && !c.refused, d.slot != nullptr);
        DiscardLine(d);
        LogLine r = Reserve(c.channel, c.level);
        EXPECT_EQ(c.refused, r.slot == nullptr);
        DiscardLine(r);
    }
    // A refusal releases the lock.
    ExpectIdle(0);
    ExpectIdle(1);
    StopEngine(Engine());
    bool open = true;
    EXPECT_EQ(nullptr, Direct(0, 3, &open).slot);
    EXPECT_FALSE(open);
}

TEST_F(DirectLine, ClosedWhileTheChannelIsBusy)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "busy"));
    // A reserved ring slot: the direct way waits for the ring to empty.
    LogLine ring = Reserve(0, 3);
    bool open = true;
    EXPECT_EQ(nullptr, Direct(0, 3, &open).slot);
    EXPECT_FALSE(open);
    AppendText(ring, "ring");
    CommitLine(ring);
    // The device lock held for another device write.
    Engine().device_locks[0].lock();
    EXPECT_EQ(nullptr, Direct(0, 3, &open).slot);
    EXPECT_FALSE(open);
    Engine().device_locks[0].unlock();
    // A direct line held: a second one takes the ring.
    LogLine first = Direct(0, 3, &open);
    ASSERT_TRUE(open);
    EXPECT_EQ(nullptr, Direct(0, 3, &open).slot);
    EXPECT_FALSE(open);
    DiscardLine(first);
    EXPECT_EQ(nullptr, first.slot);
    EXPECT_EQ("ring\n", File("busy"));  // a discarded line writes nothing
    ExpectIdle(0);
}

TEST_F(DirectLine, MessagesPublishedMeanwhileFollowIt)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "after"));
    LogLine d = Direct(0, 3);
    ASSERT_NE(nullptr, d.slot);
    AppendText(d, "direct");
    // Published on the ring while the direct line holds the lock: its
    // writer leaves a request and returns without writing.
    std::thread other([this] { Log(0, "from another thread"); });
    other.join();
    Log(0, "from this thread");
    EXPECT_EQ("", File("after"));
    CommitLine(d);
    EXPECT_EQ("[WARN ]direct\nfrom another thread\nfrom this thread\n", File("after"));
    ExpectIdle(0);
}

TEST_F(DirectLine, StopWaitsForAHeldLineAndKeepsIt)
{
    Configure("- channel: 0\n  sync: s\n" + FileDevice(0, "stop"));
    LogLine d = Direct(0, 3);
    ASSERT_NE(nullptr, d.slot);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopEngine(Engine());
        stopped = true;
    });
    usleep(30 * 1000);
    EXPECT_FALSE(stopped.load());
    AppendText(d, "held");
    CommitLine(d);
    stopper.join();
    EXPECT_EQ("[WARN ]held\n", File("stop"));
    EXPECT_EQ(kEngineIdle, Engine().state.load());
}

}  // namespace
