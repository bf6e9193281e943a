/*
 * Tests the zvtools logger by capturing stdout: the level threshold that gates ZV_LOG lines and
 * the begin and end markers, sending gated lines to a log file, and the hex dump formats. LogTest
 * calls Init on the CLogManager singleton before each test and DeInit after it. SetLogLevel sets
 * the threshold, and LogSink gives the CTarnwickLog that writes files and dumps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "zvtools_log.h"
#include "capture_stdout.h"
#include "zv_scratch.h"

using namespace zvtools;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogTest : public testing::Test {
protected:
    void SetUp() override { CSingleton<CLogManager>::GetInstance()->Init(); }
    void TearDown() override { CSingleton<CLogManager>::GetInstance()->DeInit(); }
};

}  // namespace

TEST_F(LogTest, ThresholdGatesLinesAndMarkers)
{
    // In these rows a line prints when its level is at or above the threshold: threshold 3 passes
    // WARN but not INFO, 5 passes only FATAL, and 6 passes nothing.
    struct Case {
        int threshold;
        int level;
        bool prints;
    } cases[] = {
        {0, TRACE, true}, {0, FATAL, true},  {3, WARN, true},   {3, INFO, false},
        {5, FATAL, true}, {5, ERROR, false}, {6, FATAL, false}, {6, TRACE, false},
    };
    for (const auto& c : cases) {
        SetLogLevel(c.threshold);
        // ZV_LOG fills the %s with the level name itself, so -2 is the only argument passed and
        // lands in %lld.
        std::string out = CaptureStdout([&] { ZV_LOG(c.level, "[%s:] open node failed ret = %lld\n", -2LL); });
        std::string want = std::string("[") + g_zcLogLevelName[c.level] + ":] open node failed ret = -2\n";
        EXPECT_EQ(out, c.prints ? want : "") << "threshold " << c.threshold << " level " << c.level;
    }
    SetLogLevel(0);
    EXPECT_EQ(CaptureStdout([] {
                  // The markers print at threshold 0 and print nothing at 6.
                  ZV_BEGIN();
                  ZV_END();
              }),
              "  begin \n  end \n");
    SetLogLevel(6);
    EXPECT_EQ(CaptureStdout([] {
                  ZV_BEGIN();
                  ZV_CRASH();
              }),
              "");
}

TEST_F(LogTest, FatalPrintsAtEveryThresholdBelowSix)
{
    for (int t = 0; t <= 5; ++t) {
        SetLogLevel(t);
        EXPECT_EQ(CaptureStdout([] { ZV_LOG(FATAL, "[%s:] x\n"); }), "[FATAL:] x\n");
    }
}

TEST_F(LogTest, LogFileTakesGatedLinesOnly)
{
    zvtest::ScratchDir dir("zvlog-");
    std::string a = dir / "a.log", b = dir / "b.log";
    CTarnwickLog* sink = LogSink();
    sink->SetLogFile(a);
    ASSERT_NE(sink->GetLogFileHandle(), nullptr);
    // With a file set, the gated line goes to the file instead of stdout, while the begin marker
    // still reaches stdout.
    std::string out = CaptureStdout([] {
        ZV_LOG(INFO, "[%s:] to file\n");
        ZV_BEGIN();
    });
    EXPECT_EQ(out, "  begin \n");
    sink->SetLogFile(a);  // same path: stays open, content kept
    // Flush so that ReadFile sees the buffered line.
    fflush(sink->GetLogFileHandle());
    EXPECT_EQ(ReadFile(a), "[INFO:] to file\n");
    {
        std::ofstream(b) << "old";
    }
    sink->SetLogFile(b);  // different path: truncated
    fflush(sink->GetLogFileHandle());
    EXPECT_EQ(ReadFile(b), "");
    EXPECT_EQ(ReadFile(a), "[INFO:] to file\n");
    // A link planted at the path is not followed.
    std::string link = dir / "link.log";
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    sink->SetLogFile(link);
    // Refusing the link leaves no file handle, and the link's target keeps its content.
    EXPECT_EQ(sink->GetLogFileHandle(), nullptr);
    EXPECT_EQ(ReadFile(a), "[INFO:] to file\n");
    sink->SetLogFile("");
}

TEST_F(LogTest, DumpFormats)
{
    unsigned char buf[36];
    for (int i = 0; i < 36; ++i) buf[i] = static_cast<unsigned char>(i);
    SetLogLevel(6);
    // Bytes print as 4-byte words in little-endian order, 03020100; the 3 bytes after the first
    // whole word are not printed.
    EXPECT_EQ(CaptureStdout([&] { LogSink()->DumpData(buf, 7); }), "[00000000] 03020100 \n");
    // Fewer than 4 bytes give only a newline.
    EXPECT_EQ(CaptureStdout([&] { LogSink()->DumpData(buf, 3); }), "\n");
    std::string d36 = CaptureStdout([&] { LogSink()->DumpData(buf, 36); });
    // Byte 32 begins the line with offset 00000020.
    EXPECT_NE(d36.find("\n[00000020] 23222120 \n"), std::string::npos) << d36;
    // Gated dumps print nothing at threshold 6; the brief dump is not gated.
    EXPECT_EQ(CaptureStdout([&] { log_dump_byte(ERROR, "", 0, "t", buf, 20); }), "");
    EXPECT_EQ(CaptureStdout([&] { log_dump_brief_pack(ERROR, "", 0, "t", buf, 8); }), "");
    std::string brief = CaptureStdout([&] { log_dump_brief("", 0, "t", buf, 0); });
    // With size 0 the brief dump prints only its header, the column ruler and a line of 46 dashes.
    EXPECT_EQ(brief, "\n( # 0) t buf_size_byte=0\n\n           +0   +1   +2   +3    +4   +5   +6   +7\n" +
                         std::string(46, '-') + "\n");
    SetLogLevel(0);
    unsigned char txt[20];
    memcpy(txt, "ABCDEFGHIJKLMNOPQRST", 20);
    std::string bytes = CaptureStdout([&] { log_dump_byte(ERROR, "", 0, "t", txt, 20); });
    EXPECT_NE(bytes.find("[00000000]"), std::string::npos);
    // Each 16-byte line ends with its characters, and the next line starts at offset 00000010.
    EXPECT_NE(bytes.find("        ABCDEFGHIJKLMNOP\n[00000010] "), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("        QRST\n"), std::string::npos) << bytes;
    std::string pack = CaptureStdout([&] { log_dump_brief_pack(ERROR, "", 0, "t", buf, 8); });
    EXPECT_EQ(pack, "\n ( # 0) t  buf_size_byte=8\n\n[00000000] 03020100 07060504 \n\n");
}

TEST_F(LogTest, FreshSinkAfterDeInitPrintsEverything)
{
    // Threshold 6 is set before DeInit, yet TRACE prints afterwards, so the threshold does not
    // survive DeInit.
    SetLogLevel(6);
    CSingleton<CLogManager>::GetInstance()->DeInit();
    EXPECT_EQ(CaptureStdout([] { ZV_LOG(TRACE, "[%s:] again\n"); }), "[TRACE:] again\n");
}
