// The scope timer's threshold and its one log line, and the log gate.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "zvcm_log.h"
#include "zvcm_log_capture.h"
#include "zvcm_timer.h"
#include "zvcm_utils.h"

using tarnwick::zvcm::Timer;

namespace {

void sleepMs(long ms)
{
    // Splits the milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still left back into ts, so the loop sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Drains the captured lines, so each call sees only lines logged since the previous take; counts
// the ones for this timer name, checks each is DEBUG, and keeps the last text in *last when given.
size_t timeCostLines(zvcm_test::LogCapture& log, const std::string& name, std::string* last = nullptr)
{
    size_t n = 0;
    for (const auto& l : log.take()) {
        if (l.text.rfind("Time cost of " + name + " is ", 0) == 0) {
            EXPECT_EQ("DEBUG", l.level);
            ++n;
            if (last != nullptr) *last = l.text;
        }
    }
    return n;
}

}  // namespace

TEST(ZvcmTimer, WithoutItsVariableTheTimerNeverLogs)
{
    zvcm_test::LogCapture log;
    unsetenv("ZVCM_TEST_TIMER_UNSET");
    {
        Timer t("unset", "ZVCM_TEST_TIMER_UNSET", ZVCM_CLOCK_NANOSECONDS);
        t.start();
        sleepMs(1);
        t.log();
        t.stop();
        t.log();
        Timer none("null", nullptr, ZVCM_CLOCK_NANOSECONDS);
        none.stop();
    }
    // Checked after the scope closes, so the destructors have also had their chance to log.
    EXPECT_EQ(0u, timeCostLines(log, "unset"));
    EXPECT_EQ(0u, timeCostLines(log, "null"));
}

TEST(ZvcmTimer, LogsOnceAboveTheThresholdInTheChosenUnit)
{
    zvcm_test::LogCapture log;
    // The threshold is read in each timer's own unit: 5 seconds for fast, 5 milliseconds for slow.
    setenv("ZVCM_TEST_TIMER", "5", 1);
    {
        Timer fast("fast", "ZVCM_TEST_TIMER", ZVCM_CLOCK_SECONDS);  // 5 s threshold: never reached
        fast.stop();
    }
    EXPECT_EQ(0u, timeCostLines(log, "fast"));

    Timer slow("slow", "ZVCM_TEST_TIMER", ZVCM_CLOCK_MILLISECONDS);
    slow.log();  // not stopped yet: end is 0
    EXPECT_EQ(0u, timeCostLines(log, "slow"));
    slow.start();
    sleepMs(7);
    slow.stop();
    // A second stop must not add a second line: exactly one is expected below.
    slow.stop();
    std::string line;
    EXPECT_EQ(1u, timeCostLines(log, "slow", &line));
    EXPECT_NE(std::string::npos, line.find(" milli seconds")) << line;
}

TEST(ZvcmTimer, DestructorLogsUnlessStoppedAndUnitTexts)
{
    zvcm_test::LogCapture log;
    setenv("ZVCM_TEST_TIMER", "  -1xyz", 1);  // blanks, sign, digits; the rest ends the number
    const struct {
        zvcmClockUnit unit;
        const char* text;
    } units[] = {
        {ZVCM_CLOCK_MICROSECONDS, " micro seconds"}, {ZVCM_CLOCK_NANOSECONDS, " nano seconds"}, {77, " nano seconds"}};
    for (const auto& u : units) {
        {
            // Destroyed without a stop: with a threshold of -1 any elapsed time exceeds it, so the
            // destructor logs.
            Timer t("scope", "ZVCM_TEST_TIMER", u.unit);
        }
        std::string line;
        EXPECT_EQ(1u, timeCostLines(log, "scope", &line)) << u.text;
        EXPECT_NE(std::string::npos, line.find(u.text)) << line;
    }
    {
        Timer t("stopped", "ZVCM_TEST_TIMER", ZVCM_CLOCK_NANOSECONDS);
        t.stop();
    }
    // The stop logs once; destruction after a stop adds nothing.
    EXPECT_EQ(1u, timeCostLines(log, "stopped"));
}

TEST(ZvcmLogGate, TrueOnlyForAnEnabledLevel)
{
    const struct {
        int module, level;
        bool enabled;
    } cases[] = {{1, 0, true}, {11, 0, true}, {12, 0, false}, {1, 9, false}, {-1, 4, false}};
    zvcm_test::LogCapture log;
    for (const auto& c : cases) EXPECT_EQ(c.enabled, tarnwick::zvcm::logEnabled(c.module, c.level)) << c.module;
}
