// The library's pure rules and fixed texts: utilisation arithmetic, the
// heartbeat rule, status texts, version and log level.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "zvml.h"
#include "zvml_internal.h"
#include "zvml_rules.h"
#include "zvtools_exception.h"
#include "zvtools_log.h"

using namespace zvml;

namespace {

// Only positions 2, 3 and 4 of the record are set and every other position stays zero; the Rates
// cases pass zeros here to get the results the library gives when those positions are unset.
zvmlPllClock_struct Clocks(uint32_t vclk, uint32_t eclk, uint32_t dclk)
{
    zvmlPllClock_struct c{};
    c.clock[2] = vclk;
    c.clock[3] = eclk;
    c.clock[4] = dclk;
    return c;
}

}  // namespace

TEST(ZvmlRules, CounterDeltasWrapOnce)
{
    zvmlCsramInfo_s first{}, second{};
    first.word[0] = 0xFFFFFFF0u;
    second.word[0] = 0x10;
    first.word[64] = 5;
    second.word[64] = 7;
    first.word[2] = 9;  // not a word the rates use: left as it is
    second.word[2] = 3;
    // The deltas are written back into the second sample in place, which is why the checks below
    // read them from it.
    ASSERT_EQ(CalcCsramDeviation(&first, &second), 0);
    // Word 0 wraps: the expected delta is (0xFFFFFFFF - 0xFFFFFFF0) + 0x10 = 0x1F, one below plain
    // 32-bit subtraction, while word 64 gives 7 - 5 = 2.
    EXPECT_EQ(second.word[0], 0x1Fu);
    EXPECT_EQ(second.word[64], 2u);
    EXPECT_EQ(second.word[2], 3u);
    EXPECT_EQ(CalcCsramDeviation(nullptr, &second), -1);
}

TEST(ZvmlRules, Rates)
{
    // Each case names two word indices of the delta, the values put in them, the elapsed count,
    // the clock record and the entry of the rates to check; results are scaled so 10000 is the
    // ceiling, as the capped cases show.
    struct Case {
        const char* what;
        int numerator, denominator;
        uint32_t a, b;
        uint64_t elapsed;
        zvmlPllClock_struct clock;
        int rate;
        uint32_t expected;
    };
    // Worked from the first case: 100 of 400 gives 100 * 10000 / 400 = 2500, and the capped case's
    // 500 of 400 would pass 10000, so it is held there. The no-denominator cases leave word b at
    // zero, so their nonzero results come from the numerator, elapsed count and clock.
    const Case cases[] = {
        {"overall", 0, 64, 100, 400, 50, Clocks(0, 0, 0), 0, 2500},
        {"overall capped", 0, 64, 500, 400, 50, Clocks(0, 0, 0), 0, 10000},
        {"group", 45, 68, 60, 100, 50, Clocks(0, 0, 0), 4, 6000},
        {"encoder", 52, 53, 10, 100, 50, Clocks(700000000, 600000000, 0), 5, 1166},
        {"encoder defaults", 52, 53, 10, 100, 50, Clocks(0, 0, 0), 5, 1176},
        {"encoder no denominator", 58, 59, 1000000, 0, 100, Clocks(1000000000, 0, 0), 8, 100},
        {"encoder capped", 52, 53, 100000, 1, 50, Clocks(0, 0, 0), 5, 10000},
        {"decoder", 46, 47, 10, 1400, 50, Clocks(700000000, 0, 500000000), 9, 100},
        {"decoder defaults", 50, 51, 65, 2000, 50, Clocks(0, 0, 0), 11, 500},
        {"decoder no denominator", 48, 49, 100, 0, 1, Clocks(500000000, 0, 0), 10, 2},
        {"decoder capped", 46, 47, 1000000, 1000, 50, Clocks(0, 0, 0), 9, 10000},
    };
    for (const Case& c : cases) {
        // A fresh zeroed delta per case, so only the two words set here can affect the result.
        zvmlCsramInfo_s delta{};
        delta.word[c.numerator] = c.a;
        delta.word[c.denominator] = c.b;
        zvmlMcuUtilizationRate_struct rates{};
        ComputeRates(delta, c.elapsed, c.clock, &rates);
        EXPECT_EQ(rates.rate[c.rate], c.expected) << c.what;
    }
}

TEST(ZvmlRules, ARateWithoutDenominatorKeepsTheRecordsValue)
{
    zvmlCsramInfo_s delta{};
    zvmlMcuUtilizationRate_struct rates{};
    // With every word zero the overall rate has no denominator, so ComputeRates leaves the 1234
    // already in the record, while entry 3 stays at the zero it started with.
    rates.rate[0] = 1234;
    ComputeRates(delta, 50, Clocks(0, 0, 0), &rates);
    EXPECT_EQ(rates.rate[0], 1234u);
    EXPECT_EQ(rates.rate[3], 0u);
}

TEST(ZvmlRules, HeartBeat)
{
    // Cores 0-2 run on clock 8, 3-18 on clock 1, 19-25 on clock 2, 26-29 on clock 5.
    struct Case {
        const char* what;
        int core;
        int clockPosition;
        uint32_t hz;
        // Seeds the per-core count that HeartBeatCompare updates on each call and carries into the
        // next.
        uint32_t startCount;
        int flaggedAt;  // first unchanged comparison that flags the core (1-based)
    };
    // Slower clocks allow more unchanged comparisons before a core is flagged: 5 at 800 MHz, 10 at
    // 200 MHz and 30 at 50 MHz, while below 1 MHz the first comparison already flags. Core 0
    // seeded at 2 still flags at the fifth.
    const Case cases[] = {
        {"800 MHz", 3, 1, 800000000, 0, 5},
        {"200 MHz", 19, 2, 200000000, 0, 10},
        {"50 MHz", 26, 5, 50000000, 0, 30},
        {"below 1 MHz", 12, 1, 999999, 0, 1},
        {"smcu_thread after a move", 0, 8, 800000000, 2, 5},
        {"cmcu on clock 8", 2, 8, 800000000, 0, 5},
    };
    for (const Case& c : cases) {
        // Passing the same zeroed sample as both previous and current makes every core look
        // unchanged, and the counts object is updated by each call, which is how repeated calls
        // add up.
        core_heartbeat_s sample{}, counts{};
        counts.core[c.core] = c.startCount;
        zvmlPllClock_struct clock{};
        clock.clock[c.clockPosition] = c.hz;
        int flagged = 0;
        // Stops at the first comparison whose returned mask has this core's bit set; a core not
        // flagged within 40 calls leaves flagged at 0.
        for (int n = 1; n <= 40 && flagged == 0; ++n)
            if (HeartBeatCompare(sample, sample, clock, counts) & (1u << c.core)) flagged = n;
        EXPECT_EQ(flagged, c.flaggedAt) << c.what;
    }
}

TEST(ZvmlRules, AMovingCounterRestartsItsCount)
{
    // Cores 0 and 5 change between the samples, so neither is flagged and their counts restart,
    // whatever the 8 and 4 they held before.
    core_heartbeat_s previous{}, current{}, counts{};
    current.core[0] = 1;
    current.core[5] = 1;
    zvmlPllClock_struct clock{};
    // Positions 1 and 8 are the clocks of cores 5 and 0 in the mapping given in the HeartBeat
    // test.
    clock.clock[1] = clock.clock[8] = 800000000;
    counts.core[5] = 4;
    counts.core[0] = 8;
    EXPECT_EQ(HeartBeatCompare(previous, current, clock, counts) & ((1u << 0) | (1u << 5)), 0u);
    EXPECT_EQ(counts.core[5], 1u);
    EXPECT_EQ(counts.core[0], 2u);  // smcu_thread_hb counts in twos
}

// The card-state query's firewall: a text exception of the common library
// is named in its message and gives 70003; the message obeys the threshold.
TEST(ZvmlCardStateGuard, TextExceptionIsNamed)
{
    struct Case {
        unsigned threshold;
        const char* printed;
    };
    // At threshold 4 the message shows the exception text in brackets followed by two newlines; at
    // 5 it is suppressed, and the returned status is the same either way.
    for (const Case& c : {Case{4, "Get Die Status failed for [die 3 went away]\n\n"}, Case{5, ""}}) {
        zvmlSetLogLevel(c.threshold);
        testing::internal::CaptureStdout();
        const int r = CardStateGuard([]() -> int { throw zvtools::CTextException("die 3 went away"); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.threshold;
        EXPECT_EQ(r, ZVML_ERROR_API_CRASH);
    }
    // Success and plain results pass through untouched, silently.
    zvmlSetLogLevel(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CardStateGuard([] { return 0; }), 0);
    EXPECT_EQ(CardStateGuard([] { return ZVML_ERROR_PARAM_EMPTY; }), ZVML_ERROR_PARAM_EMPTY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Other exceptions are left to the API's generic firewall.
    EXPECT_THROW(CardStateGuard([]() -> int { throw std::runtime_error("other"); }), std::runtime_error);
    // The threshold is held in the shared log sink, so it is put back to 6 for the tests that
    // follow.
    zvmlSetLogLevel(6);
}

TEST(ZvmlCardStateGuard, PrintHeartBeatListsTheThirtyCounters)
{
    core_heartbeat_s sample{};
    // Values 100 + k tie each printed line to its index, and the top value on core 29 checks that
    // the full unsigned range is printed.
    for (int k = 0; k < kHeartbeatCores; ++k) sample.core[k] = static_cast<uint32_t>(100 + k);
    sample.core[29] = 0xFFFFFFFFu;
    // Threshold 1 prints the list while 2 hides it, which places these lines at level 1.
    zvmlSetLogLevel(1);
    testing::internal::CaptureStdout();
    printHeartBeat(sample);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.find("smcu_thread_hb = 100\nsmcu_timer_hb = 101\ncmcu_hb = 102\nlmcu0_hb = 103\n"), 0u) << text;
    for (const char* line : {"lmcu7_hb = 110\n", "odsp0_hb = 111\n", "odsp7_hb = 118\n", "vdmcu0_hb = 119\n",
                             "vdmcu2_hb = 121\n", "vemcu0_hb = 122\n", "vemcu3_hb = 125\n", "vdsp0_hb = 126\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The last 24 characters hold the final counter's line plus the closing blank line.
    EXPECT_EQ(text.substr(text.size() - 24), "\nvdsp3_hb = 4294967295\n\n") << text;
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, 31u);  // 30 counters and the library's closing newline
    // Above the threshold nothing is printed.
    zvmlSetLogLevel(2);
    testing::internal::CaptureStdout();
    printHeartBeat(sample);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    zvmlSetLogLevel(6);
}

TEST(ZvmlTexts, StatusTexts)
{
    struct Case {
        int code;
        const char* text;
    };
    // Texts are compared byte for byte, double space and trailing blanks included; codes without
    // their own text, such as 70020 and -1, get the default string.
    const Case cases[] = {
        {0, "The operation of system is success."},
        {70001, "The operation of system is  uninitialized."},
        {70003, "The operation of system is api crash."},
        {70010, "The operation of system is the memory insufficient by the user. "},
        {70015, "The operation of system is function with profiler export file type invalid. "},
        {70016, "The operation of system is function with profiler export folder full path invalid. "},
        {70019, "The operation of system is function with VF feature no support. "},
        {79999, "The max of zvml error enum. "},
        {70020, "Default string, will be done later."},
        {-1, "Default string, will be done later."},
    };
    for (const Case& c : cases) EXPECT_STREQ(zvmlErrorString(c.code), c.text) << c.code;
}

TEST(ZvmlTexts, Version)
{
    const char* detail = nullptr;
    // build starts at -1, so the check below shows the call writes 0 into it.
    int major = 0, minor = 0, patch = 0, build = -1;
    zvmlSetLogLevel(6);
    ASSERT_EQ(zvmlGetVersion(&detail, &major, &minor, &patch, &build), 0);
    EXPECT_STREQ(detail,
                 "zvml: sw_v2_2 18f77e1 2023-12-08 10:36:10 +0800\ncommon: sw_v2_2 f82e2ed 2023-12-08 15:30:58 "
                 "+0800\nBuild: 20231208_174942 On:  ANDROID Release\nzvml 2.2.8");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(patch, 8);
    EXPECT_EQ(build, 0);
    EXPECT_EQ(zvmlGetVersion(&detail, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ZvmlTexts, LogLevelAndMessages)
{
    struct Case {
        unsigned set;
        int threshold;
    };
    // Values above 6, including -1 converted to the largest unsigned value, are stored as 6; 0 and
    // 4 are kept as given.
    for (const Case& c : {Case{7, 6}, Case{static_cast<unsigned>(-1), 6}, Case{0, 0}, Case{4, 4}}) {
        EXPECT_EQ(zvmlSetLogLevel(c.set), 0);
        EXPECT_EQ(zvtools::LogSink()->GetLogLevel(), c.threshold) << c.set;
    }
    testing::internal::CaptureStdout();
    zvmlSetLogLevel(4);
    // A message is printed when its level is at least the threshold: 4 at threshold 4 is shown,
    // while 4 at 5 and 5 at 6 are not, so exactly one line is captured.
    EXPECT_EQ(zvmlLogMsg(4, "shown %d", 1), 0);
    zvmlSetLogLevel(5);
    EXPECT_EQ(zvmlLogMsg(4, "hidden %d", 2), 0);
    zvmlSetLogLevel(6);
    EXPECT_EQ(zvmlLogMsg(5, "hidden"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 1\n");
    EXPECT_EQ(zvmlLogMsg(4, nullptr), ZVML_ERROR_UNINITIALIZED);
}

TEST(ZvmlTexts, QueriesBeforeInitialisation)
{
    unsigned count = 0;
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlGetCardCount(nullptr), ZVML_ERROR_UNINITIALIZED);  // the status comes before the arguments
    EXPECT_EQ(zvmlProfStop(), ZVML_ERROR_UNINITIALIZED);
    // Starting the profiler with a null argument succeeds before initialisation, unlike stopping
    // it.
    EXPECT_EQ(zvmlProfStart(nullptr), 0);
    EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_ERROR_UNINITIALIZED);
}
