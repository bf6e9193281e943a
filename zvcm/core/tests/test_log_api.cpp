// The exported functions of libzvlog.so: initialisation paths and their
// messages, the environment variables, message text and the level query.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <regex>
#include <thread>

#include "log_test_support.h"
#include "zv_scratch.h"
#include "zvcm_file_kinds.h"
#include "zvcm_log.h"
#include "zvcm_watchdog.h"

using zvcm_test::MakeFileOfKind;
using zvlog_test::ListDir;
using zvlog_test::ReadFile;
using zvlog_test::SplitLines;
using zvtest::ScratchDir;

namespace {

// Gives the kernel thread id, the number the logger prints in its banners and line prefixes, not
// the pthread handle.
std::string Tid() { return std::to_string(static_cast<long>(syscall(SYS_gettid))); }

// Each test runs in its own scratch working folder, so relative paths such as ./kslog.cfg and
// ./log/ land in it.
class LoggerApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the variables the logger reads, so no setting leaks from an earlier test into
        // this one.
        for (const char* v : {"ZVCM_LOG_CFG", "ZVCM_LOG_CTX", "ZVCM_LOG_LEGACY_MODE", "ZVCM_LOG_BANNER"}) {
            unsetenv(v);
        }
        setenv("ZVCM_UT_MODE", "1", 1);  // every initialisation starts over
        // Drops screen calls recorded by earlier tests, so a later TakeScreenCalls sees only this
        // test's calls.
        zvlog_test::TakeScreenCalls();
    }

    // Initialises and returns what it printed.
    static std::string Init(int expected = 0)
    {
        // The banners go to standard output, so they are captured around the call and returned for
        // comparison.
        testing::internal::CaptureStdout();
        int rc = zvcmInitLogger();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(expected, rc);
        return out;
    }
    // The one log file of a folder.
    std::string OnlyFile(const std::string& folder) const
    {
        auto names = ListDir(dir_ / folder);
        EXPECT_EQ(1u, names.size()) << folder;
        // When the count is wrong, an empty folder yields empty text instead of indexing past the
        // end.
        return names.empty() ? std::string() : ReadFile(dir_ / (folder + "/" + names[0]));
    }
    // A configuration with channels 0 and 1; channel 1 writes to one file.
    std::string Config(const std::string& channel1 = "  sync: s\n  priority: trace\n") const
    {
        // Channel 0 has no device. Channel 1's device 0 writes to the file "one" under <dir>/cfg,
        // so OnlyFile("cfg") reads what channel 1 logged. A caller's channel1 text must end in a
        // line end, because the device lines follow it directly.
        return "- channel: 0\n  sync: s\n- channel: 1\n" + channel1 +
               "  - device: 0\n    disable: false\n    out_type: file\n    path: " + dir_.path() +
               "/cfg\n    file: one\n";
    }

    // The working folder while the test runs.
    zvtest::ScratchWorkDir dir_{"zvlog-api-"};
};

TEST_F(LoggerApi, DefaultConfigurationWithoutAFile)
{
    // With no kslog.cfg in the working folder and ZVCM_LOG_CFG unset, the built-in default text is
    // used.
    EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with default config.\n", Init());
    // Under the default text, channel 11 has both devices disabled, so nothing passes. Channels 1
    // and 0 start at WARN (3) and channel 10 at INFO (2). Module 1 therefore passes at 3 but not
    // at 2, and module 10 passes at 2 but not at 1. Modules -1 and 12 and levels -1 and 7 fall
    // outside every channel and level, and are reported as disabled with return 0.
    const struct {
        int module, level, enabled;
    } cases[] = {{11, 6, 0}, {1, 3, 1},  {1, 2, 0},  {10, 2, 1}, {10, 1, 0},
                 {0, 6, 1},  {-1, 3, 0}, {12, 3, 0}, {1, 7, 0},  {1, -1, 0}};
    for (const auto& c : cases) {
        int enabled = -1;
        EXPECT_EQ(0, zvcmLogLevelEnabled(c.module, c.level, &enabled));
        EXPECT_EQ(c.enabled, enabled) << c.module << "/" << c.level;
    }
    EXPECT_EQ(0, zvcmLogMessage(1, 3, "f", "a.c", 7, "hello %d", 42));
    EXPECT_EQ(0, zvcmLogMessage(1, 2, "f", "a.c", 7, "not shown"));
    // Level 9 is outside the levels: the call still returns 0 and writes nothing.
    EXPECT_EQ(0, zvcmLogMessage(1, 9, "f", "a.c", 7, "no such level"));
    auto names = ListDir(dir_ / "log");
    ASSERT_EQ(1u, names.size());
    // Channel 1's default file name takes the zvcm- prefix and a date and time stamp. Only one
    // file appears because only the WARN message passed.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(zvcm-\d{4}_\d\d_\d\d_\d{6}\.log)"))) << names[0];
    const std::string expected_text = "[" + Tid() + "/" + std::to_string(getpid()) + "]: hello 42\n";
    const std::string file = ReadFile(dir_ / ("log/" + names[0]));
    // The first 30 characters are the time stamp and level: "[" + 8 date digits + " " +
    // "HH:MM:SS.mmm" + "]" gives 23 characters, and "[WARN ]" adds 7.
    ASSERT_GT(file.size(), 30u);
    EXPECT_TRUE(std::regex_match(file.substr(0, 30), std::regex(R"(\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[WARN \])")))
        << file;
    // Messages carry "[tid/pid]: ", while the initialisation banner carries only "[tid]".
    EXPECT_EQ(expected_text, file.substr(30));
    auto screen = zvlog_test::TakeScreenCalls();
    ASSERT_EQ(1u, screen.size());
    EXPECT_EQ(1, screen[0].priority);
    // The screen device hands the same line to Android's log at priority 1, wrapped in the escape
    // sequences shown.
    EXPECT_EQ("\x1b[33m" + file + "\x1b[0m", screen[0].text);
}

TEST_F(LoggerApi, ConfigurationFolderFromTheEnvironment)
{
    const struct {
        std::string env;
        std::string banner_path;
    } cases[] = {
        {dir_.path(), dir_.path() + "/kslog.cfg"},
        {dir_.path() + "/", dir_.path() + "/kslog.cfg"},
    };
    // The configuration writes only to <dir>/cfg. A default ./log/ folder appearing would show
    // that the default was used instead.
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    for (const auto& c : cases) {
        setenv("ZVCM_LOG_CFG", c.env.c_str(), 1);
        // With or without a trailing slash, the folder is joined to kslog.cfg with exactly one
        // slash.
        EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with config: " + c.banner_path + ".\n", Init());
    }
    EXPECT_EQ(0, zvcmLogMessage(1, 0, "f", "a.c", 7, "trace line"));
    auto lines = SplitLines(OnlyFile("cfg"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines.back().find("[TRACE][" + Tid() + "/")) << lines.back();
    EXPECT_NE(std::string::npos, lines.back().find("]: trace line"));
    // Loading the configuration replaced the default, so no ./log/ folder was created.
    EXPECT_FALSE(zvlog_test::Exists(dir_ / "log"));

    ScratchDir empty("zvlog-api-");
    setenv("ZVCM_LOG_CFG", empty.path().c_str(), 1);
    // A folder without kslog.cfg falls back to the default, still with only the banner.
    EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with default config.\n", Init());
}

TEST_F(LoggerApi, ConfigurationFromTheWorkingFolder)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    // The banner shows the relative name ./kslog.cfg, the file looked up in the working folder.
    setenv("ZVCM_LOG_CFG", "", 1);  // empty counts as unset
    EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with config: ./kslog.cfg.\n", Init());
}

// A FIFO or a folder at the configuration's name is no configuration file:
// the logger neither waits on it nor reads it, and starts with its default.
TEST_F(LoggerApi, ConfigurationNameThatIsNoRegularFileIsSkipped)
{
    ASSERT_EQ(0, mkfifo((dir_.path() + "/kslog.cfg").c_str(), 0644));
    EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with default config.\n", Init());
    // The FIFO must go before a folder can take the same name.
    ASSERT_EQ(0, unlink((dir_.path() + "/kslog.cfg").c_str()));
    ASSERT_EQ(0, mkdir((dir_.path() + "/kslog.cfg").c_str(), 0755));
    EXPECT_EQ("[" + Tid() + "]: Initializing ZVCM logger with default config.\n", Init());
}

// kslog.cfg in the working folder as every kind of outside name: nothing is
// waited on or read whole; a name that opens as no regular file is skipped,
// one that opens but cannot be loaded (empty, or longer than its bound) says
// so; either way the default starts. A link to a good file is followed.
TEST_F(LoggerApi, ConfigurationFileOfEveryKindEndsAtOnce)
{
    // 1 << 20 is 1048576, the number that appears in the over-bound message below.
    constexpr uint64_t kConfigBound = 1 << 20;  // the largest kslog.cfg the logger reads
    zvcm_test::Watchdog dog;
    const std::string tid = Tid();
    const std::string path = "./kslog.cfg";
    const std::string skipped = "[" + tid + "]: Initializing ZVCM logger with default config.\n";
    const std::string tried = "[" + tid + "]: Initializing ZVCM logger with config: " + path + ".\n";
    const std::string fallBack =
        "[" + tid + "]: Failed to initialize ZVCM logger with config: " + path + ".\n" + skipped;
    for (const auto& k : zvcm_test::kFileKinds) {
        SCOPED_TRACE(k.name);
        ScratchDir dir("zvlog-api-kinds-");
        // Every kind gets a fresh folder as the working folder, so ./kslog.cfg names exactly that
        // kind.
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        MakeFileOfKind(dir, "kslog.cfg", k.kind, kConfigBound, Config(), true);
        const std::string out = dog.within(k.name, [] { return Init(); });
        switch (k.kind) {
            case zvcm_test::FileKind::kLinkToGood:
                EXPECT_EQ(tried, out);
                break;
            case zvcm_test::FileKind::kEmpty:
                // An empty file parses to no channel, so starting fails with -2. Each layer then
                // adds its own line before the default starts.
                EXPECT_EQ(tried + "start error 2ymal:<" + path + "> has parse/init error\n" +
                              "init and load default logger error. ret:<-2>.\n" +
                              "load auto start default logger error. ret:<-2>.\n" + fallBack,
                          out);
                break;
            case zvcm_test::FileKind::kOverBound:
                // An over-long file is refused before parsing with -1, and the same chain of
                // messages follows.
                EXPECT_EQ(tried + "ymal:<" + path + "> is larger than 1048576 bytes\n" +
                              "init and load default logger error. ret:<-1>.\n" +
                              "load auto start default logger error. ret:<-1>.\n" + fallBack,
                          out);
                break;
            default:
                EXPECT_EQ(skipped, out);
        }
        // Returns to the fixture's working folder, so the next kind and the fixture's cleanup see
        // the expected folder.
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
    }
}

TEST_F(LoggerApi, MalformedFileFallsBackToTheDefault)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", "- channel: 0\n  sync: s\n  bogus: nowhere\n");
    const std::string path = "./kslog.cfg";
    const std::string tid = Tid();
    EXPECT_EQ("[" + tid + "]: Initializing ZVCM logger with config: " + path + ".\n" +
                  "load has error:<3> in line:[3], line type:3 before:ogus: nowhere\n\n" + "ymal:<" + path +
                  "> has parse/init error\n" + "init and load default logger error. ret:<3>.\n" +
                  "load auto start default logger error. ret:<3>.\n" + "[" + tid +
                  "]: Failed to initialize ZVCM logger with config: " + path + ".\n" + "[" + tid +
                  "]: Initializing ZVCM logger with default config.\n",
              Init());
    int enabled = 0;
    // Module 1 at WARN passes, as under the default text, which shows that the default really
    // started.
    zvcmLogLevelEnabled(1, 3, &enabled);
    EXPECT_EQ(1, enabled);
}

TEST_F(LoggerApi, BannersCanBeSilenced)
{
    for (const char* value : {"n", "N", "0"}) {
        setenv("ZVCM_LOG_BANNER", value, 1);
        // Each silencing value suppresses every banner of the initialisation, so nothing reaches
        // standard output.
        EXPECT_EQ("", Init()) << value;
    }
    setenv("ZVCM_LOG_BANNER", "no", 1);  // only "0" and "n" silence
    // A longer value such as "no" does not silence, so the banner is printed again.
    EXPECT_NE("", Init());
}

TEST_F(LoggerApi, LegacyModeTakesNoMessages)
{
    setenv("ZVCM_LOG_LEGACY_MODE", "Y", 1);
    EXPECT_EQ("[" + Tid() + "]: Initialize ZVCM logger success (legacy mode).\n", Init());
    int enabled = -1;
    // Level 6 is the highest, so a 0 here means that no level of module 1 passes in legacy mode.
    EXPECT_EQ(0, zvcmLogLevelEnabled(1, 6, &enabled));
    EXPECT_EQ(0, enabled);
    EXPECT_EQ(0, zvcmLogMessage(1, 6, "f", "a.c", 1, "dropped"));
    // Neither a ./log/ folder nor any other file was created in the working folder.
    EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(LoggerApi, SourceContextPrefix)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    setenv("ZVCM_LOG_CTX", "y", 1);
    Init();
    // With ZVCM_LOG_CTX set, "[a.c:7:f]" is put before the thread prefix. It holds the base name
    // of "src/a.c", the line and the function.
    EXPECT_EQ(0, zvcmLogMessage(1, 3, "f", "src/a.c", 7, "with context"));
    auto lines = SplitLines(OnlyFile("cfg"));
    ASSERT_FALSE(lines.empty());
    const std::string expected = "[a.c:7:f][" + Tid() + "/" + std::to_string(getpid()) + "]: with context";
    ASSERT_GE(lines.back().size(), 30u);
    EXPECT_EQ(expected, lines.back().substr(30));

    // A 2100-character file name overflows the context buffer. The call fails with a format error
    // and reports on standard error instead of the log.
    const std::string long_name(2100, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZVCM_LOG_ERROR_FORMAT, zvcmLogMessage(1, 3, "f", long_name.c_str(), 7, "x"));
    EXPECT_EQ("Too long log context encountered.\n", testing::internal::GetCapturedStderr());
}

TEST_F(LoggerApi, MessageLengths)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    Init();
    // This is the part of each line after the 30-character time and level field.
    const std::string prefix = "[" + Tid() + "/" + std::to_string(getpid()) + "]: ";
    const struct {
        size_t length;
        size_t kept;  // characters of prefix and message written
    } cases[] = {
        {3000, prefix.size() + 3000},  // longer than the buffer: formatted again on the heap
        {2040, 2047},                  // fits alone, not with the prefix: cut to the buffer
        {100, prefix.size() + 100},
    };
    // With a tid and pid of 5 digits each, the prefix is 15 characters. The 2040-character message
    // then needs 2055, more than the 2047 the buffer keeps, so the line is cut to 2047. The
    // 3000-character message is kept whole at 15 + 3000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string m(c.length, 'm');
        EXPECT_EQ(0, zvcmLogMessage(1, 3, "f", "a.c", 1, "%s", m.c_str()));
        auto lines = SplitLines(OnlyFile("cfg"));
        ASSERT_FALSE(lines.empty());
        // Every case appends one line to the same file, so the last line is the one just written.
        EXPECT_EQ(30 + c.kept, lines.back().size());
    }
    // A null format string is refused with a format error rather than being formatted.
    EXPECT_EQ(ZVCM_LOG_ERROR_FORMAT, zvcmLogMessage(1, 3, "f", "a.c", 1, nullptr));
}

TEST_F(LoggerApi, MessageCallTakesExactlyTheLevelsThatPass)
{
    // Channel 1 from WARN up; channel 0 has no device 0. Each message that
    // passes adds one line; the others return 0 and write nothing (the
    // initialisation's own INFO line included: no file before the first).
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config("  sync: s\n  priority: warn\n"));
    Init();
    // Channel 1 starts at WARN, so the initialisation's INFO banner line does not pass and no file
    // exists yet.
    const size_t before = 0;
    EXPECT_TRUE(ListDir(dir_ / "cfg").empty());
    const struct {
        int module, level;
        bool written;
    } cases[] = {
        {1, 3, true},   {1, 6, true},          {1, 2, false},         {1, 0, false},         {1, 7, false},
        {1, -1, false}, {1, INT32_MIN, false}, {1, INT32_MAX, false}, {0, 6, false},         {11, 6, false},
        {12, 6, false}, {-1, 6, false},        {INT32_MIN, 3, false}, {INT32_MAX, 3, false},
    };
    size_t expected = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.module) + " " + std::to_string(c.level));
        // Every call returns 0, whether or not its level passes or its module exists.
        EXPECT_EQ(0, zvcmLogMessage(c.module, c.level, "f", "a.c", 1, "m%d l%d %s", c.module, c.level, "end"));
        expected += c.written ? 1 : 0;
        // The file is created only when the first line is written, so until then the folder must
        // stay empty.
        if (expected == 0) {
            EXPECT_TRUE(ListDir(dir_ / "cfg").empty());
            continue;
        }
        auto lines = SplitLines(OnlyFile("cfg"));
        ASSERT_EQ(expected, lines.size());
        if (c.written) {
            const std::string tail = "m" + std::to_string(c.module) + " l" + std::to_string(c.level) + " end";
            // Compares the line's tail, because the time, level and thread prefix vary.
            EXPECT_EQ(tail, lines.back().substr(lines.back().size() - tail.size()));
        }
    }
}

TEST_F(LoggerApi, FormattingFailureLeavesTheChannelUsable)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    Init();
    // In the "C" locale, converting the wide character 0x20AC fails, so the formatting of the next
    // call fails.
    setlocale(LC_ALL, "C");  // a wide character above 0x7F cannot be converted
    // The failed call writes nothing: the line before "after" is still the initialisation's
    // success line.
    EXPECT_EQ(ZVCM_LOG_ERROR_FORMAT, zvcmLogMessage(1, 3, "f", "a.c", 1, "bad %lc", static_cast<wint_t>(0x20AC)));
    EXPECT_EQ(0, zvcmLogMessage(1, 3, "f", "a.c", 1, "after"));
    auto lines = SplitLines(OnlyFile("cfg"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines.back().find("]: after"));
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("Initialize ZVCM logger success."));
}

TEST_F(LoggerApi, ProcessExitWritesOutAsynchronousChannels)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config("  sync: async\n  priority: trace\n"));
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZVCM_LOG_BANNER", "n", 1);
        if (zvcmInitLogger() != 0) {
            // A distinct exit code lets the parent tell a failed initialisation from a normal
            // exit.
            _exit(2);
        }
        for (int i = 0; i < 300; ++i) {
            zvcmLogMessage(1, 3, "f", "a.c", 1, "before exit %d", i);
        }
        // exit, unlike _exit, runs the process's exit handlers. The 300 queued lines of the
        // asynchronous channel therefore reach the file only through those handlers.
        exit(0);  // the exit handler stops the engine
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    int written = 0;
    for (const auto& l : SplitLines(OnlyFile("cfg"))) {
        written += l.find("]: before exit ") != std::string::npos;
    }
    // All 300 lines must be present, none lost in the asynchronous queue at exit.
    EXPECT_EQ(300, written);
}

TEST_F(LoggerApi, NullOutputIsRefusedAndLogged)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    Init();
    // A null output pointer is refused with its own error code, and nothing is stored.
    EXPECT_EQ(ZVCM_LOG_ERROR_NULL_OUTPUT, zvcmLogLevelEnabled(1, 3, nullptr));
    auto lines = SplitLines(OnlyFile("cfg"));
    ASSERT_FALSE(lines.empty());
    // The refusal is also logged at ERROR on channel 1, which passes every level from TRACE up.
    EXPECT_NE(std::string::npos, lines.back().find("[ERROR]"));
    EXPECT_NE(std::string::npos, lines.back().find("]: Invalid parameter: NULL != enabled"));
}

TEST_F(LoggerApi, SecondInitialisationKeepsTheFirst)
{
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config());
    const std::string first_tid = Tid();
    Init();  // in test mode, so that a logger an earlier test started is replaced
    // Without test mode, a later initialisation keeps the running logger instead of starting over.
    unsetenv("ZVCM_UT_MODE");
    // This text has no channel 1. If it were reloaded, module 1 at TRACE would stop passing, which
    // makes a reload visible.
    zvlog_test::WriteFile(dir_ / "kslog.cfg", "- channel: 0\n  sync: s\n");
    int rc = -1;
    std::string other_tid;
    std::thread other([&] {
        other_tid = Tid();
        // Runs on a second thread so that the "Already initialized" line names a thread other than
        // the first.
        rc = zvcmInitLogger();
    });
    other.join();
    EXPECT_EQ(0, rc);
    // A further call from the first thread also returns 0 and keeps the logger.
    EXPECT_EQ(0, zvcmInitLogger());
    int enabled = 0;
    zvcmLogLevelEnabled(1, 0, &enabled);
    // Level 0 of module 1 still passes, so channel 1 from the first text is still in use.
    EXPECT_EQ(1, enabled);  // not reloaded
    const std::string log = OnlyFile("cfg");
    EXPECT_NE(std::string::npos, log.find("]: Initialize ZVCM logger success.\n"));
    EXPECT_NE(std::string::npos,
              log.find("[TRACE][" + other_tid + "]: Already initialized by thread " + first_tid + ".\n\n"));
    // Only the other thread's call is reported.
    EXPECT_EQ(log.find("Already initialized"), log.rfind("Already initialized"));
}

TEST_F(LoggerApi, TestModeRestartWritesOutTheOldChannels)
{
    // The channel is asynchronous, so its lines may still be queued when the restart begins.
    zvlog_test::WriteFile(dir_ / "kslog.cfg", Config("  sync: async\n  priority: trace\n"));
    Init();
    for (int i = 0; i < 200; ++i) {
        zvcmLogMessage(1, 3, "f", "a.c", 1, "async %d", i);
    }
    // In test mode, the second Init starts over with this text, which drops channel 1.
    zvlog_test::WriteFile(dir_ / "kslog.cfg", "- channel: 0\n  sync: s\n");
    Init();
    auto lines = SplitLines(OnlyFile("cfg"));
    int async_lines = 0;
    for (const auto& l : lines) {
        async_lines += l.find("]: async ") != std::string::npos;
    }
    // All 200 queued lines were written out before the old channel was replaced.
    EXPECT_EQ(200, async_lines);
    int enabled = 1;
    zvcmLogLevelEnabled(1, 6, &enabled);
    // Level 6 of module 1 no longer passes, because the new text has no channel 1.
    EXPECT_EQ(0, enabled);  // channel 1 is gone with the new configuration
}

}  // namespace
