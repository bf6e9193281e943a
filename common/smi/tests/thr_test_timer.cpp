#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_timer.h"

using namespace std::chrono_literals;
using zvtools::CTimer;
using zvtools::TimerType;
using Clock = std::chrono::steady_clock;

namespace {

// Records the time of every expiry.
class RecordingTimer : public CTimer {
public:
    explicit RecordingTimer(long ms) : CTimer(ms, SIGRTMIN) {}
    void TimerEvent() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(Clock::now());
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_times.size());
    }
    int CountBetween(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(
            std::count_if(m_times.begin(), m_times.end(), [&](Clock::time_point t) { return t >= from && t < to; }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// Stops itself from inside its first expiry.
class SelfStoppingTimer : public CTimer {
public:
    SelfStoppingTimer() : CTimer(0, SIGRTMIN) {}
    void TimerEvent() override
    {
        if (m_calls++ == 0) {
            StopTimer();
            // An expiry that had already started when the timer was stopped
            // has run to its end by now; none may start afterwards.
            m_callsAtStop = m_calls.load();
        }
        m_stopped = true;
    }
    std::atomic<int> m_calls{0};
    std::atomic<int> m_callsAtStop{0};
    std::atomic<bool> m_stopped{false};
};

class TimerTest : public testing::Test {
protected:
    void SetUp() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
};

std::string Capture(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(TimerTest, ConstructorArmsAPeriodicTimer)
{
    RecordingTimer timer(100);
    const auto armed = Clock::now();
    // Reading the setting also orders the construction before the first expiry.
    itimerspec s = timer.GetTimerSetting();
    EXPECT_EQ(s.it_value.tv_nsec, 100000000);
    EXPECT_EQ(s.it_interval.tv_nsec, 100000000);

    std::this_thread::sleep_for(1300ms);
    // Expiries fall at 100, 200, ... 1000 ms after arming. The window is one
    // second long and starts 50 ms late, so that starting each expiry's thread
    // may take up to 150 ms on a loaded machine without changing the count.
    int inWindow = timer.CountBetween(armed + 50ms, armed + 1050ms);
    EXPECT_GE(inWindow, 9);
    EXPECT_LE(inWindow, 11);

    timer.StopTimer();
    const int atStop = timer.Count();
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(timer.Count(), atStop) << "fired after StopTimer";
    // The setting saved by StopTimer is the periodic one.
    EXPECT_EQ(timer.GetTimerSetting().it_interval.tv_nsec, 100000000);
}

TEST_F(TimerTest, ZeroPeriodWaitsForStartAndOneShotFiresOnce)
{
    RecordingTimer timer(0);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(timer.Count(), 0);

    timer.StartMs(50, zvtools::TIMER_ONESHOT);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(timer.Count(), 1);

    timer.StartMs(40, zvtools::TIMER_PERIODIC);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(timer.Count(), 1 + 3);
    timer.StopTimer();
}

TEST_F(TimerTest, PeriodsBecomeSettings)
{
    struct Case {
        const char* what;
        bool ns;
        long period;
        int kind;
        long valueSec, valueNsec, intervalSec, intervalNsec;
    } cases[] = {
        {"1500 ms periodic", false, 1500, 0, 1, 500000000, 1, 500000000},
        {"2.5e9 ns one-shot", true, 2500000000L, 1, 2, 500000000, 0, 0},
        {"kind 7 keeps the last setting", false, 20, 7, 2, 500000000, 0, 0},
        {"999 ns periodic", true, 999, 0, 0, 999, 0, 999},
        {"60000 ms one-shot", false, 60000, 1, 60, 0, 0, 0},
    };
    // A 999 ns periodic timer expires at once and again until it is stopped,
    // so it runs on a timer of its own; the long settings never expire while
    // the test runs.
    RecordingTimer timer(0);
    RecordingTimer fast(0);
    for (const auto& c : cases) {
        RecordingTimer& t = c.ns && c.period < 1000 ? fast : timer;
        if (c.ns)
            t.StartNs(c.period, static_cast<TimerType>(c.kind));
        else
            t.StartMs(c.period, static_cast<TimerType>(c.kind));
        itimerspec s = t.GetTimerSetting();
        EXPECT_EQ(s.it_value.tv_sec, c.valueSec) << c.what;
        EXPECT_EQ(s.it_value.tv_nsec, c.valueNsec) << c.what;
        EXPECT_EQ(s.it_interval.tv_sec, c.intervalSec) << c.what;
        EXPECT_EQ(s.it_interval.tv_nsec, c.intervalNsec) << c.what;
    }
    fast.StopTimer();
    timer.StopTimer();
    EXPECT_EQ(timer.Count(), 0);
}

TEST_F(TimerTest, LogLinesOfArmingAndStopping)
{
    RecordingTimer timer(0);
    const std::string id = std::to_string(timer.GetTimerId());
    zvtools::SetLogLevel(zvtools::TRACE);
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string out;
    } cases[] = {
        {"StartMs", [&] { timer.StartMs(1500, zvtools::TIMER_PERIODIC); },
         "  StartMs begin lMilliSecs = 1500,eType = 0,m_nTimerId = " + id + " \n" +
             "  StartMs end lMilliSecs = 1500,eType = 0,m_nTimerId = " + id + " \n"},
        {"StartNs", [&] { timer.StartNs(2500000000L, zvtools::TIMER_ONESHOT); },
         "  StartNs begin lNanoSecs = 2500000000,eType = 1,m_nTimerId = " + id + " \n" +
             "  StartNs end lNanoSecs = 2500000000,eType = 1,m_nTimerId = " + id + " \n"},
        {"StartMs refused", [&] { timer.StartMs(-5, zvtools::TIMER_PERIODIC); },
         "  StartMs begin lMilliSecs = -5,eType = 0,m_nTimerId = " + id + " \n" +
             " timer_settime error m_nTimerId = " + id + "!\n"},
        {"StartNs refused", [&] { timer.StartNs(-5, zvtools::TIMER_PERIODIC); },
         "  StartNs begin lNanoSecs = -5,eType = 0,m_nTimerId = " + id + " \n" +
             " timer_settime error m_nTimerId = " + id + " !\n"},
        {"StopTimer", [&] { timer.StopTimer(); }, "  begin m_nTimerId = " + id + "\n  end m_nTimerId = " + id + "\n"},
        {"after StopTimer", [&] { timer.StartMs(10, zvtools::TIMER_PERIODIC); },
         "  StartMs begin lMilliSecs = 10,eType = 0,m_nTimerId = " + id + " \n" +
             " timer_settime error m_nTimerId = " + id + "!\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture(c.call), c.out) << c.what;

    // At INFO only the destructor speaks.
    zvtools::SetLogLevel(zvtools::INFO);
    EXPECT_EQ(Capture([] {
                  RecordingTimer t(0);
                  t.StopTimer();
              }),
              " ~CTimer end\n");
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    EXPECT_EQ(timer.Count(), 0);
}

TEST_F(TimerTest, StopFromInsideTimerEventAndDestructionWithoutStop)
{
    SelfStoppingTimer self;
    self.StartMs(20, zvtools::TIMER_PERIODIC);
    const auto end = Clock::now() + 3s;
    while (!self.m_stopped && Clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(self.m_stopped) << "StopTimer inside TimerEvent did not return";
    std::this_thread::sleep_for(150ms);
    EXPECT_GE(self.m_callsAtStop, 1);
    EXPECT_EQ(self.m_calls, self.m_callsAtStop) << "an expiry started after StopTimer";

    // A timer destroyed without StopTimer: the destructor deletes it, and no
    // expiry reaches the freed object (checked by the sanitizers).
    for (int i = 0; i < 5; ++i) {
        CTimer* t = new CTimer(1, SIGRTMIN);
        std::this_thread::sleep_for(10ms);
        delete t;
    }
}
