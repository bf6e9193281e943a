// libzvml's carrier settings that need no driver: room for 128 cards, a tree
// built without an argument record, log lines with their source location in
// both forms and a threshold that starts at 0, the older GetFrequecy, the
// thread class's concurrency calls, and the error-text table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "zvtools_device.h"
#include "zvtools_error_desc.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_smi.h"
#include "zvtools_thread.h"
#include "zv_scratch.h"

using namespace zvtools;

static_assert(kIsZvml, "these tests run against libzvml's carrier");

TEST(ZvmlCarrier, InterfacesOfTheOlderCopy)
{
    EXPECT_EQ(ZVTOOLS_MAX_DEVICE_NUM, 128);
    EXPECT_TRUE((std::is_same<decltype(&CDeviceFileManage::Init), int (CDeviceFileManage::*)()>::value));
    using Freq = std::vector<unsigned long long> (CSMI::*)(unsigned, unsigned);
    EXPECT_TRUE((std::is_same<decltype(&CSMI::GetFrequecy), Freq>::value));
}

TEST(ZvmlCarrier, LogThresholdStartsAtZero)
{
    CTarnwickLog fresh;
    EXPECT_EQ(fresh.GetLogLevel(), 0);
}

namespace {

class Body : public CThread {
public:
    void Run() override {}
};

// Runs fn with standard output captured; returns what it printed.
template <typename Fn>
std::string CaptureStdout(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ZvmlCarrier, ConcurrencyCallsDoNothing)
{
    Body body;
    EXPECT_EQ(body.SetConcurrency(4), 0);
    EXPECT_EQ(body.GetConcurrency(), 0);
}

TEST(ZvmlCarrier, LogLinesCarryTheSourceLocationInBothForms)
{
    const int level = LogSink()->GetLogLevel();
    SetLogLevel(TRACE);
    const int line = __LINE__ + 1;
    std::string out = CaptureStdout([] { ZV_LOG(WARN, "[%s:] value %d\n", 42); });
    EXPECT_EQ(out, "(" + std::string(__FILE__) + ":" + std::to_string(line) + ") operator(): [WARN:] value 42\n");

    zvtest::ScratchDir dir("zvml-carrier-");
    const std::string path = dir / "log";
    LogSink()->SetLogFile(path);
    const int file_line = __LINE__ + 1;
    std::string console = CaptureStdout([] { ZV_LOG(ERROR, "[%s:] to the file\n"); });
    LogSink()->CloseFile();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              std::string(__FILE__) + " (" + std::to_string(file_line) + ") operator(): [ERROR:] to the file\n");
    EXPECT_EQ(console, "");

    const int trace_line = __LINE__ + 1;
    out = CaptureStdout([] { ZV_BEGIN(); });
    EXPECT_EQ(out, "(" + std::string(__FILE__) + ":" + std::to_string(trace_line) + " operator()) " + "  begin \n");
    SetLogLevel(level);
}

TEST(ZvmlCarrier, ErrorTexts)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, " Successful "},
        {-10001, " General error "},
        {-10006, " Data length exceeds limit "},
        {-10013, " Can not open so lib "},
        {-4096, " Command uninit "},
        {-4099, " Command success "},
        {-4225, " Command unsupport "},
        {-4227, " Command busy "},
        {-1, " Operation not permitted "},
        {-11, " Try again "},
        {-38, " Invalid system call number "},
        {-41, " Operation would block "},
        {-58, " Unknown "},
        {-110, " Connection timed out "},
        {-125, " Operation Canceled "},
        {-133, " Memory page has hardware error "},
        {-134, " (unrecognized error) "},
        {-200, " (unrecognized error) "},
        {1, " (unrecognized error) "},
    };
    for (const Case& c : cases) EXPECT_EQ(get_error_desc(c.code), c.text) << c.code;
    // Every errno number from 1 to 133 has a text of its own.
    for (int e = 1; e <= 133; ++e) EXPECT_NE(get_error_desc(-e), " (unrecognized error) ") << e;
}

TEST(ZvmlCarrier, OlderCardTypeTable)
{
    EXPECT_EQ(ZVTOOLS_CARD_PROPERTY_ROWS, 18);
    // No rows for the graphics and newer cards; an 8-die KR388 is answered
    // by the KR38 row.
    for (const char* card : {"KRN", "KP3888", "KP588", "HM3888"})
        EXPECT_EQ(zvtools_get_die_num_by_cardtype(card), 0xFFFFFFFFu) << card;
    EXPECT_EQ(zvtools_get_die_num_by_cardtype("KR388"), 4u);
    // The first HRKQ3 row answers: one mode only.
    EXPECT_STREQ(zvtools_get_bbox_mode_forsmi(2, "K883K883", "HRKQ3"), "Trans-Coding");
    EXPECT_STREQ(zvtools_get_bbox_mode_forsmi(2, "R883R883", "HRKQ3"), "Unknown");
    EXPECT_STREQ(zvtools_get_bbox_type_forsmi(4, "AI-Only", "KR38"), "R889R889R889R889");
    EXPECT_TRUE(zvtools_check_bl0orbmcu_by_cardtype("KR38", "KR3w", 1));
    EXPECT_STREQ(zvtools_get_bbox_mode_forsmi(1, "R884", "KT3N"), "Decoder-AI");
    EXPECT_EQ(zvtools_get_fan_func_support_flag("KT3N"), 1);
    EXPECT_EQ(zvtools_get_fan_func_support_flag("KT3Q"), 1);
    // Where the tools' copies answer "Unknown", this one answers null.
    EXPECT_EQ(zvtools_get_bbox_type_forsmi(2, "No-Such-Mode", "KR3J"), nullptr);
    EXPECT_EQ(zvtools_get_bbox_type_forsmi(1, "AI-Only", "KP3888"), nullptr);
}
