// The command line: texts and outcomes of the refusals and of the complete
// runs, the parser's size limits, the record it fills, and the timers each
// mode plans.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "zvprofiler.h"

namespace {

struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::unique_ptr<T_ARGV_INFO> rec;
};

// Takes the arguments by value so the program name can be put first and each string's buffer
// passed to the parser as a writable char*. The argv vector points into `args`, so both must stay
// alive until ParseCommandLine returns, which holds because both are locals of this call.
// Everything printed to standard output while parsing is captured in `out`.
Parsed ParseArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), "zvprofiler");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    Parsed p;
    p.rec = std::make_unique<T_ARGV_INFO>();
    testing::internal::CaptureStdout();
    p.outcome = ParseCommandLine(p.rec.get(), static_cast<int>(argv.size()), argv.data());
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// The help text captured here is the expected tail of every refused parse.
std::string HelpText()
{
    testing::internal::CaptureStdout();
    help();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(CommandLine, HelpTextEndsWithAnEmptyLine)
{
    const std::string h = HelpText();
    EXPECT_EQ(h.rfind("--help                       print help information\n", 0), 0u) << h;
    EXPECT_NE(h.find("                             example: ./zvprofiler -f -d 0,1 -i 0,1\n\n"), std::string::npos);
}

// A Refused outcome prints its reason followed by the whole help text, while a Done outcome prints
// only its own text and Run prints nothing. Extra options after --version or --help leave the
// outcome and the text unchanged. "--loop 3" with no mode selected is refused with the
// missing-command message, not the loop message.
TEST(CommandLine, OutcomesAndTexts)
{
    const std::string help = HelpText();
    struct Case {
        std::vector<std::string> args;
        ParseOutcome outcome;
        std::string out;
    } cases[] = {
        {{}, ParseOutcome::Refused, "[ERROR]: missing valid command or command is unknown!\n" + help},
        {{"--version"}, ParseOutcome::Done, "version: zvprofiler 3.1.0\n"},
        {{"--version", "-v", "1"}, ParseOutcome::Done, "version: zvprofiler 3.1.0\n"},
        {{"--version-build"},
         ParseOutcome::Done,
         "version: zvprofiler 3.1.0\nbuild:   zvprofiler: sw_v3_1 94f24c7 2024-02-28 10:24:33 +0800\n"
         "common: sw_v3_1 38bed7c 2024-02-28 18:20:38 +0800\n"
         "Build: 20240304_200217 On: aarch64 CentOS Linux 7 (AltArch) Release\n"},
        {{"--help", "-v", "9"}, ParseOutcome::Done, help},
        {{"-v", "6"}, ParseOutcome::Refused, "invalid param for --video\n" + help},
        {{"-v", "5"}, ParseOutcome::Run, ""},
        {{"-f", "--loop", "5,200,300"}, ParseOutcome::Refused, "invalid parameter for --loop\n" + help},
        {{"--loop", "3"}, ParseOutcome::Refused, "[ERROR]: missing valid command or command is unknown!\n" + help},
        {{"query", "timeline"}, ParseOutcome::Run, ""},
        {{"-f", "-x", "-v", "0"}, ParseOutcome::Run, ""},
    };
    // Each case's arguments, joined with spaces, label its failures.
    for (const Case& c : cases) {
        const Parsed p = ParseArgs(c.args);
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        EXPECT_EQ(p.outcome, c.outcome) << name;
        EXPECT_EQ(p.out, c.out) << name;
    }
}

// Calls ParseCommand directly rather than ParseCommandLine: it reports an unknown option with -1
// and writes to standard error, not standard output. The count 2 matches the two entries of
// `args`.
TEST(CommandLine, UnknownOptionIsNamedWithPlainApostrophes)
{
    std::vector<std::string> args = {"zvprofiler", "--nosuch"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    T_ARGV_INFO rec;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseCommand(&rec, 2, argv.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR]: Option 'nosuch' does not exist\n");
}

// One value in --loop "5,200" goes to nLoopInterval (200), and the whole list is kept in vecLoop.
// nLogLevel comes out as 6 although no level option was given.
TEST(CommandLine, ModesFillTheRecord)
{
    Parsed p = ParseArgs({"-f", "--loop", "5,200", "-d", "0,1", "-i", "1"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run);
    const T_ARGV_INFO& r = *p.rec;
    EXPECT_EQ(r.nUtilize, 1u);
    EXPECT_EQ(r.nPrint, 1u);
    EXPECT_EQ(r.vecLoop, (std::vector<uint32_t>{5, 200}));
    EXPECT_EQ(r.nLoopInterval, 200u);
    EXPECT_EQ(r.nLoopGiven, 1u);
    EXPECT_EQ(r.nDevFlag, 1u);
    EXPECT_EQ(r.vecDevIds, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(r.nDieFlag, 1u);
    EXPECT_EQ(r.vecDieIds, (std::vector<uint32_t>{1}));
    EXPECT_EQ(r.nLogLevel, 6u);

    // Assigning a new Parsed replaces the unique_ptr, so the previous record is freed here. With a
    // single loop value the interval falls back to 1000.
    p = ParseArgs({"-f", "--loop", "5"});
    EXPECT_EQ(p.rec->nLoopInterval, 1000u);
    // Without -d the default list holds 0, but no selection is flagged.
    EXPECT_EQ(p.rec->nDevFlag, 0u);
    EXPECT_EQ(p.rec->vecDevIds, (std::vector<uint32_t>{0}));

    // Video wins over utilisation and timeline; utilisation over timeline.
    p = ParseArgs({"-x", "-f", "-v", "2"});
    EXPECT_EQ(p.rec->nVideo, 1u);
    EXPECT_EQ(p.rec->nVideoOpt, 2u);
    EXPECT_EQ(p.rec->nUtilize, 0u);
    p = ParseArgs({"-x", "-f"});
    EXPECT_EQ(p.rec->nUtilize, 1u);
    EXPECT_EQ(p.rec->nTimeline, 0u);
    // -x alone selects the timeline, with JSON flags 3.
    p = ParseArgs({"-x"});
    EXPECT_EQ(p.rec->nTimeline, 1u);
    EXPECT_EQ(p.rec->nJsonFlags, 3);
}

// The command word is accepted up to 255 characters and a parameter up to 1023; one more character
// gives Error with the offending text echoed. Up to 256 parameters are accepted and 257 are
// refused. An Error outcome prints no help text, unlike Refused.
TEST(CommandLine, CommandWordAndParameterLimits)
{
    struct Case {
        size_t wordLength, paramLength, params;
        ParseOutcome outcome;
        std::string out;  // expected output, "" when none
    } cases[] = {
        {255, 1, 1, ParseOutcome::Run, ""},
        {256, 1, 1, ParseOutcome::Error, " The parameter is too large for [" + std::string(256, 'w') + "] \n"},
        {5, 1023, 2, ParseOutcome::Run, ""},
        {5, 1024, 2, ParseOutcome::Error, " The parameter is too large for [" + std::string(1024, 'p') + "] \n"},
        {5, 3, 256, ParseOutcome::Run, ""},
        {5, 3, 257, ParseOutcome::Error, "  Too many parameters   [257]   \n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {std::string(c.wordLength, 'w')};
        for (size_t i = 0; i < c.params; ++i) args.push_back(std::string(c.paramLength, 'p'));
        const Parsed p = ParseArgs(args);
        SCOPED_TRACE(testing::Message() << c.wordLength << "/" << c.paramLength << "/" << c.params);
        EXPECT_EQ(p.outcome, c.outcome);
        EXPECT_EQ(p.out, c.out);
        // On a run, szCommand holds the word and strParams holds the count, with the last
        // parameter at index params - 1.
        if (c.outcome == ParseOutcome::Run) {
            EXPECT_EQ(std::string(p.rec->szCommand), args[0]);
            EXPECT_EQ(p.rec->strParams.nCnt, c.params);
            EXPECT_EQ(std::string(p.rec->strParams[static_cast<int>(c.params) - 1]), args.back());
        }
    }
}

// Each case builds a fresh CProfilerApp, sets its timer mode and at most one mode flag, then
// compares the planned (kind, period in ms) pairs in order. Bandwidth plans nothing in timer mode
// 0 but a 500 ms timer in mode 1. Mode 2 turns utilisation into a single Lib timer. With no flag,
// mode 0 still plans a 50 ms Hardware timer, while mode 3 plans nothing. The Freq period is 200 *
// 50 = 10000 ms.
TEST(TimerPlan, EachModeStartsItsTimers)
{
    using K = TimerKind;
    struct Case {
        const char* name;
        int timerMode;
        uint32_t CProfilerApp::*mode;  // null: none (hardware monitors)
        std::vector<std::pair<K, long>> timers;
    } cases[] = {
        {"utilisation", 0, &CProfilerApp::m_nUtilize, {{K::Util, 50}, {K::Freq, 200 * 50}}},
        {"silent utilisation", 0, &CProfilerApp::m_nSilentUtil, {{K::Util, 50}, {K::Freq, 200 * 50}}},
        {"bandwidth", 0, &CProfilerApp::m_nBandWidth, {}},
        {"bandwidth, mode 1", 1, &CProfilerApp::m_nBandWidth, {{K::BandWidth, 500}}},
        {"max AI", 0, &CProfilerApp::m_nMaxAiPerf, {{K::Hardware, 50}}},
        {"timeline", 0, &CProfilerApp::m_nTimeline, {}},
        {"monitors", 0, nullptr, {{K::Hardware, 50}}},
        {"library timer", 2, &CProfilerApp::m_nUtilize, {{K::Lib, 50}}},
        {"unknown timer mode", 3, nullptr, {}},
    };
    for (const Case& c : cases) {
        CProfilerApp app;
        app.m_nTimerMode = c.timerMode;
        // The pointer to member sets whichever mode field the case names.
        if (c.mode != nullptr) app.*(c.mode) = 1;
        std::vector<std::pair<K, long>> got;
        for (const T_TIMER_PLAN& t : app.TimerPlan()) got.emplace_back(t.kind, t.nPeriodMs);
        EXPECT_EQ(got, c.timers) << c.name;
    }
}

// The library's version text: the fixed first line, then the stamps the build
// fills in, the build stamp as date_time (UTC) and the build platform.
TEST(VersionText, FourLinesWithTheBuildStamps)
{
    const std::string text = get_version_profiler();
    const std::regex form(
        "tool_profiler 3\\.1\\.0\n"
        "tool_profiler: ([0-9a-f]{4,}|unknown)\n"
        "common: ([0-9a-f]{4,}|unknown)\n"
        "Build: [0-9]{8}_[0-9]{6} On: [^ \n]+ [^ \n]+ Release");
    // regex_match must cover the whole text. The two stamp lines accept "unknown" when the build
    // supplies no hash.
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}
