// The logger bound by name, built three times: with the real libzvlog.so on
// the library path (LOGGER_CASE_REAL), with none (LOGGER_CASE_MISSING) and
// with a logger whose initialisation fails (LOGGER_CASE_FAILING).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "rt_log.h"
#include "zv_scratch.h"

namespace {

// Every case runs in a scratch working folder: the logger's default
// configuration writes ./log/.
class LoggerBinding : public ::testing::Test {
protected:
    // Moves into the scratch folder so that anything the logger writes under ./log/ lands there.
    // It also clears both variables, so a value left by the shell or an earlier case does not
    // change what a case sees.
    void SetUp() override
    {
        // The starting folder is saved so TearDown can return to it. getcwd gives nullptr if the
        // path does not fit the 4096-byte buffer, which stops the case here.
        ASSERT_NE(nullptr, getcwd(cwd_, sizeof(cwd_)));
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
        unsetenv("ZVCC_RT_PRINT_ZVLOG_ERROR_EN");
        unsetenv("ZVCM_LOG_CFG");
    }
    void TearDown() override
    {
        // Unbinding comes first so that no case inherits a bound logger. The process leaves the
        // scratch folder before removing it, so it is never removed while it is still the working
        // folder.
        rt_logger_unbind();
        ASSERT_EQ(0, chdir(cwd_));
        std::string error;
        ASSERT_TRUE(dir_.Remove(&error)) << error;
    }
    // Binds and returns what the binding printed.
    static std::string Bind(int expected)
    {
        // Stdout is captured only around rt_logger_bind, so the returned text is exactly what
        // binding printed. EXPECT rather than ASSERT lets the caller still check that text when
        // the return code is wrong.
        testing::internal::CaptureStdout();
        int rc = rt_logger_bind();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(expected, rc);
        return out;
    }
    // The text of every file under ./log/.
    std::string LogFiles() const
    {
        std::string all;
        // With no ./log/ folder, for example when nothing was logged, this returns an empty
        // string. Entries starting with '.' are skipped, and the files are joined in readdir
        // order, which is unspecified, so callers only search the result.
        DIR* d = opendir((dir_ / "log").c_str());
        if (d == nullptr) {
            return all;
        }
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(dir_ / (std::string("log/") + e->d_name));
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        closedir(d);
        return all;
    }

    zvtest::ScratchDir dir_{"zvccrt-logger-"};
    char cwd_[4096];
};

#if defined(LOGGER_CASE_REAL)

TEST_F(LoggerBinding, RuntimeLinesReachTheLoggersFiles)
{
    // Turning error printing on means any binding failure would appear in out, which gives the
    // "failed" check below something to catch.
    setenv("ZVCC_RT_PRINT_ZVLOG_ERROR_EN", "1", 1);
    std::string out = Bind(0);
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    EXPECT_NE(rt_log_noop, rt_log_current());
    RT_LOG("rt_id_get", RT_LOG_ERROR, "%s: [%s] has no free id for get.", "rt_id_get", "StreamId");
    // A debug line is expected to be filtered out by the channel's level, so it must not reach the
    // files.
    RT_LOG("rt_id_get", RT_LOG_DEBUG, "below the channel's level");
    std::string files = LogFiles();
    EXPECT_NE(std::string::npos, files.find("rt_id_get: [StreamId] has no free id for get.")) << files;
    EXPECT_EQ(std::string::npos, files.find("below the channel's level")) << files;
}

TEST_F(LoggerBinding, UnbindingStopsLogging)
{
    Bind(0);
    // TearDown unbinds again afterwards, so unbinding twice in a row has to be accepted.
    rt_logger_unbind();
    EXPECT_EQ(rt_log_noop, rt_log_current());
    EXPECT_EQ(0, RT_LOG("f", RT_LOG_ERROR, "after unbinding"));
    EXPECT_EQ(std::string::npos, LogFiles().find("after unbinding"));
}

#elif defined(LOGGER_CASE_MISSING)

TEST_F(LoggerBinding, MissingLoggerPrintsOneLineWhenAsked)
{
    setenv("ZVCC_RT_PRINT_ZVLOG_ERROR_EN", "", 1);  // set, even empty, is enough
    std::string out = Bind(-1);
    // The expected output is exactly one line, with the library name repeated inside the
    // parentheses.
    EXPECT_TRUE(std::regex_match(out, std::regex("load libzvlog\\.so failed \\(.*libzvlog\\.so.*\\)\n"))) << out;
    EXPECT_EQ(rt_log_noop, rt_log_current());
    EXPECT_EQ(0, RT_LOG("f", RT_LOG_ERROR, "goes nowhere"));
    // With the no-op logger in place, no ./log/ folder may be created.
    EXPECT_FALSE(std::ifstream("log").good());
}

TEST_F(LoggerBinding, MissingLoggerIsSilentByDefault)
{
    EXPECT_EQ("", Bind(-1));
    EXPECT_EQ(rt_log_noop, rt_log_current());
}

#elif defined(LOGGER_CASE_FAILING)

TEST_F(LoggerBinding, FailedInitialisationPrintsItsCode)
{
    setenv("ZVCC_RT_PRINT_ZVLOG_ERROR_EN", "1", 1);
    // The whole output is compared, initialisation code included, and there is nothing after the
    // single newline.
    EXPECT_EQ("init zvlog failed! error code :101003\n", Bind(-1));
    EXPECT_EQ(rt_log_noop, rt_log_current());
}

TEST_F(LoggerBinding, FailedInitialisationIsSilentByDefault)
{
    EXPECT_EQ("", Bind(-1));
    EXPECT_EQ(rt_log_noop, rt_log_current());
}

#endif

}  // namespace
