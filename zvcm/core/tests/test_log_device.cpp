// Log devices: file names, rolling and keeping files, directories, the
// screen and UDP outputs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

#include "log_engine.h"
#include "log_engine_reset.h"
#include "log_test_support.h"
#include "zv_scratch.h"

using namespace zvlog;
using zvlog_test::Exists;
using zvlog_test::ReadFile;
using zvtest::ScratchDir;

namespace {

constexpr int64_t kApril22Noon = 1713744000 + 12 * 3600;  // 2024-04-22 12:00:00 UTC

// Sets TZ and calls tzset so that localtime_r yields UTC fields, which keeps the expected dates in
// file names the same whatever zone the host uses.
void UseUtc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

// Zero-pads the process id to at least six digits, as the $PID placeholder and the default file
// name do; for example, pid 4321 gives "004321".
std::string Pid6()
{
    char pid[16];
    snprintf(pid, sizeof(pid), "%06d", static_cast<int>(getpid()));
    return pid;
}

// An empty pattern falls back to process name, date, pid and the channel and device numbers
// written one after the other: channel 1, device 0 gives ".10" and channel 11, device 19 gives
// ".1119". Unknown placeholders and a lone "$" stay as written, and ".log" is always appended.
TEST(FileName, ExpandsPlaceholders)
{
    UseUtc();
    time_t t = 1713804610;  // 2024-04-22 16:50:10
    struct tm local;
    localtime_r(&t, &local);
    const struct {
        const char* pattern;
        int channel, device;
        std::string expected;
    } cases[] = {
        {"$PNAME-$YEAR_$MON_$DAY_$PID", 0, 0, "app-2024_04_22_" + Pid6() + ".log"},
        {"", 1, 0, "app_20240422_" + Pid6() + ".10.log"},
        {"", 11, 19, "app_20240422_" + Pid6() + ".1119.log"},
        {"t$HOUR$MIN$SEC", 0, 0, "t165010.log"},
        {"x$", 0, 0, "x$.log"},
        {"$FOO", 0, 0, "$FOO.log"},
        {"a$MON", 0, 0, "a04.log"},  // "$MON.log" is exactly 8 characters
        {"ab$MONy$DAY", 0, 0, "ab04y22.log"},
        {"$DAY$X", 0, 0, "22$X.log"},
    };
    // SCOPED_TRACE tags any failure with the pattern of the case that produced it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(c.expected, BuildFileName(c.pattern, c.channel, c.device, local, "app"));
    }
}

// The process name argument is inserted as it stands, so a "$PNAME" inside it stays literal and is
// not expanded a second time.
TEST(FileName, ProcessNameHoldingPlaceholdersIsNotExpandedAgain)
{
    UseUtc();
    time_t t = 1713804610;
    struct tm local;
    localtime_r(&t, &local);
    EXPECT_EQ("$PNAME_x-2024.log", BuildFileName("$PNAME-$YEAR", 0, 0, local, "$PNAME_x"));
    // Without an explicit name, the engine reports the name of the running test binary.
    EXPECT_EQ("zvlog_tests", GetProcessName());
}

TEST(RollBack, ShiftsOlderFilesAndDropsTheOldest)
{
    ScratchDir dir("zvlog-device-");
    const std::string base = dir / "a.log";
    zvlog_test::WriteFile(base, "current");
    for (int k = 1; k <= 5; ++k) {
        zvlog_test::WriteFile(base + "." + std::to_string(k), "gen" + std::to_string(k));
    }
    // With keep 5, base moves to .1 and each .k moves to .k+1. The old .5 is deleted rather than
    // renamed to .6.
    RollBackFiles(base, 1, 5);
    EXPECT_FALSE(Exists(base));
    EXPECT_EQ("current", ReadFile(base + ".1"));
    for (int k = 2; k <= 5; ++k) {
        EXPECT_EQ("gen" + std::to_string(k - 1), ReadFile(base + "." + std::to_string(k)));
    }
    EXPECT_FALSE(Exists(base + ".6"));
}

// Trace for keep 3 with five older files: .1 to .3 receive "0", "1" and "2", and the old .3 is
// deleted. The old .4 and .5 sit beyond the chain and keep "4" and "5". With keep 0, only x.log is
// deleted.
TEST(RollBack, KeepsAsManyAsAsked)
{
    // The chain stops at the first generation beyond the kept ones, which is
    // deleted; older leftovers further up are not looked at.
    const struct {
        int64_t keep;
        int files_before;   // x.log plus this many older files
        const char* after;  // contents of x.log.1, x.log.2, ... ("-": absent)
    } cases[] = {
        {1, 0, "0"},           {1, 3, "0 2 3"}, {3, 1, "0 1 -"},
        {3, 5, "0 1 2 4 5 -"}, {0, 2, "1 2"},  // nothing kept: the file itself is deleted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        ScratchDir dir("zvlog-device-");
        const std::string base = dir / "x.log";
        zvlog_test::WriteFile(base, "0");
        for (int k = 1; k <= c.files_before; ++k) {
            zvlog_test::WriteFile(base + "." + std::to_string(k), std::to_string(k));
        }
        RollBackFiles(base, 1, c.keep);
        EXPECT_FALSE(Exists(base));
        std::string after = c.after;
        int gen = 1;
        // Splits the expected string at spaces, one token per generation starting at .1; a "-"
        // token means the file must be absent. The break after the last token ends the loop.
        for (size_t pos = 0; pos <= after.size(); ++gen) {
            size_t sp = after.find(' ', pos);
            std::string want = after.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
            const std::string file = base + "." + std::to_string(gen);
            if (want == "-") {
                EXPECT_FALSE(Exists(file)) << file;
            } else {
                EXPECT_EQ(want, ReadFile(file)) << file;
            }
            if (sp == std::string::npos) {
                break;
            }
            pos = sp + 1;
        }
    }
}

TEST(Directories, CreatedWithMode0755)
{
    ScratchDir dir("zvlog-device-");
    // A zero umask makes the checked 0755 the mode MakeDirectories asks for, not a masked one; the
    // old mask is restored straight after.
    mode_t old = umask(0);
    // The trailing slash marks every component as a directory. A result of 1 means each missing
    // level was created.
    EXPECT_EQ(1, MakeDirectories(dir / "a/b/c/"));
    umask(old);
    for (const char* sub : {"a", "a/b", "a/b/c"}) {
        struct stat st;
        ASSERT_EQ(0, stat((dir / sub).c_str(), &st)) << sub;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0755u, st.st_mode & 07777) << sub;
    }
    zvlog_test::WriteFile(dir / "file", "x");
    // A component that already exists as a regular file makes creation fail, with result 0.
    EXPECT_EQ(0, MakeDirectories(dir / "file/sub/"));
}

// A started engine with one synchronous channel whose devices the test
// writes to directly.
class Devices : public ::testing::Test {
protected:
    void SetUp() override { UseUtc(); }
    void TearDown() override { zvlog_test::ResetEngine(); }
    // Wraps the device text under channel 0 with sync mode "s", so the device lines must already
    // carry the channel's indentation. The engine is then started.
    void Configure(const std::string& devices)
    {
        std::string text = "- channel: 0\n  sync: s\n" + devices;
        ASSERT_EQ(0, InstallConfigText(Engine(), text.data(), text.size(), ""));
        ASSERT_EQ(0, StartEngine(Engine()));
    }
    // Builds a file device at logs under the scratch directory. An empty name leaves out the file
    // key, so the default pattern is used. Extra lines are appended verbatim and must be indented
    // four spaces.
    std::string FileDevice(const std::string& file, const std::string& extra = "") const
    {
        return "  - device: 0\n    disable: false\n    out_type: file\n    path: " + dir_.path() + "/logs\n" +
               (file.empty() ? "" : "    file: " + file + "\n") + extra;
    }
    LogDevice& Device(int d = 0) { return Engine().channels[0].devices[d]; }
    // Fills a heap-allocated slot with level, seconds, length and NUL-terminated text, so the text
    // must fit the slot's buffer. It writes straight to one device, then flushes every open engine
    // file so ReadFile sees the bytes at once.
    void Write(int64_t seconds, const std::string& text, int device = 0, int level = 3)
    {
        std::unique_ptr<LogSlot> s(new LogSlot());
        s->level = level;
        s->seconds = seconds;
        s->length = static_cast<int32_t>(text.size());
        memcpy(s->text, text.data(), text.size());
        s->text[text.size()] = '\0';
        WriteToDevice(Engine(), 0, device, *s);
        for (auto& f : Engine().files) {
            if (f.file != nullptr) {
                fflush(f.file);
            }
        }
    }
    std::string Log(const std::string& name) const { return ReadFile(dir_ / ("logs/" + name)); }
    bool Has(const std::string& name) const { return Exists(dir_ / ("logs/" + name)); }

    ScratchDir dir_{"zvlog-device-"};
};

TEST_F(Devices, RollsAtTheSizeLimit)
{
    Configure(FileDevice("x", "    rollback: 2\n"));
    Device().limit.store(100);
    const std::string m(40, 'a');
    Write(kApril22Noon, m);
    Write(kApril22Noon, m);
    EXPECT_EQ(80u, Log("x.log").size());
    Write(kApril22Noon, "b" + m.substr(1));  // 120 > 100: rolls
    EXPECT_EQ("b", Log("x.log").substr(0, 1));
    EXPECT_EQ(80u, Log("x.log.1").size());
    for (int i = 0; i < 6; ++i) {
        Write(kApril22Noon, m);
    }
    EXPECT_TRUE(Has("x.log.2"));
    EXPECT_FALSE(Has("x.log.3"));
}

// Each 20-byte message exceeds a limit of 10 even on an empty file, so every write after the first
// rolls: a, b, c, d end as .3, .2, .1 and x.log.
TEST_F(Devices, MessageLongerThanTheLimitRollsEveryTime)
{
    Configure(FileDevice("x", "    rollback: 3\n"));
    Device().limit.store(10);
    for (char c : std::string("abcd")) {
        Write(kApril22Noon, std::string(20, c));
    }
    EXPECT_EQ(std::string(20, 'd'), Log("x.log"));
    EXPECT_EQ(std::string(20, 'c'), Log("x.log.1"));
    EXPECT_EQ(std::string(20, 'a'), Log("x.log.3"));
    EXPECT_FALSE(Has("x.log.4"));
}

TEST_F(Devices, ExistingFileAtTheFirstOpen)
{
    // No limit and no rollback: appended to. No limit with rollback: moved
    // aside once at the open, never rolled by size afterwards.
    MakeDirectories(dir_ / "logs/");
    zvlog_test::WriteFile(dir_ / "logs/keep.log", "old\n");
    zvlog_test::WriteFile(dir_ / "logs/move.log", "old\n");
    Configure(FileDevice("keep") + "  - device: 1\n    disable: false\n    out_type: file\n    path: " + dir_.path() +
              "/logs/\n    file: move\n    rollback: 3\n");
    for (int i = 0; i < 3; ++i) {
        Write(kApril22Noon, "new\n", 0);
        Write(kApril22Noon, "new\n", 1);
    }
    EXPECT_EQ("old\nnew\nnew\nnew\n", Log("keep.log"));
    EXPECT_EQ("old\n", Log("move.log.1"));
    EXPECT_EQ("new\nnew\nnew\n", Log("move.log"));
    EXPECT_FALSE(Has("move.log.2"));
}

TEST_F(Devices, NewDayRollsAnUndatedName)
{
    // A limit of 50 m keeps size from ever triggering, so only the change of day can roll this
    // undated name.
    Configure(FileDevice("x", "    rollback: 5\n    limit_size: 50 m\n"));
    Write(kApril22Noon, "monday\n");
    // Eleven hours after noon is still the same day, so no roll happens here.
    Write(kApril22Noon + 11 * 3600, "still monday\n");
    Write(kApril22Noon + 86400, "tuesday\n");
    EXPECT_EQ("monday\nstill monday\n", Log("x.log.1"));
    EXPECT_EQ("tuesday\n", Log("x.log"));
}

TEST_F(Devices, DefaultPatternAndRelativePath)
{
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // Moving into the scratch directory lets the relative "./log/" and the pathless device 1 land
    // there; the old directory is restored at the end.
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    mode_t old = umask(0);
    Configure(
        "  - device: 0\n    disable: false\n    out_type: file\n    path: \"./log/\"\n"
        "    file: \"$PNAME-$YEAR_$MON_$DAY_$PID\"\n    rollback: 5\n    limit_size: 50 m\n"
        "  - device: 1\n    disable: false\n    out_type: file\n");
    Write(kApril22Noon, "dated\n", 0);
    Write(kApril22Noon, "plain\n", 1);
    umask(old);
    EXPECT_EQ("dated\n", ReadFile(dir_ / ("log/zvlog_tests-2024_04_22_" + Pid6() + ".log")));
    // Device 1 has neither path nor file, so it uses the default pattern in the current directory,
    // with ".01" for channel 0, device 1.
    EXPECT_EQ("plain\n", ReadFile(dir_ / ("zvlog_tests_20240422_" + Pid6() + ".01.log")));
    struct stat st;
    ASSERT_EQ(0, stat((dir_ / "log").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, chdir(cwd));
}

TEST_F(Devices, FailedOpenWaitsFiveSeconds)
{
    // The longest path and file name the configuration takes give a full
    // path of 251 characters, which is refused.
    const std::string path = dir_.path() + "/" + std::string(kPathMax - dir_.path().size() - 1, 'p');
    ASSERT_EQ(static_cast<size_t>(kPathMax), path.size());
    Configure("  - device: 0\n    disable: false\n    out_type: file\n    path: " + path +
              "\n    file: " + std::string(kFilePatternMax, 'f') + "\n");
    Write(kApril22Noon, "lost\n");
    // The failed open records the message's seconds, not the wall clock, as the time of the
    // failure.
    EXPECT_EQ(kApril22Noon, Device().failed_open_time.load());
    // Overwrites the device's stored name with one short enough to open, so the next attempt can
    // succeed.
    snprintf(Device().file, sizeof(Device().file), "x");
    // Four seconds after the failure, no new open is tried, and the message is dropped.
    Write(kApril22Noon + 4, "also lost\n");
    EXPECT_FALSE(Exists(path + "/x.log"));
    // At five seconds, the open is retried; success clears failed_open_time to 0.
    Write(kApril22Noon + 5, "written\n");
    EXPECT_EQ("written\n", ReadFile(path + "/x.log"));
    EXPECT_EQ(0, Device().failed_open_time.load());
}

// A message drained on its own goes to the kernel straight from its slot;
// when the file takes only part of it, the file is closed, and the next
// message opens it again.
TEST_F(Devices, ShortWriteOfAMessageClosesTheFile)
{
    Configure(FileDevice("x"));
    // Publishes through reserve, append and commit, the normal producer path, which ends each
    // message with a newline.
    auto publish = [](const std::string& text) {
        LogLine l = ReserveLine(Engine(), 0, 3, 0, nullptr, 0, 0, nullptr, 0, 0);
        AppendText(l, text.c_str());
        CommitLine(l);
    };
    struct rlimit old_limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
    // Caps file size at 150 bytes. SIGXFSZ is ignored so the write returns a short count instead
    // of ending the process.
    struct rlimit small = {150, old_limit.rlim_max};
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    publish(std::string(99, 'a'));  // 100 bytes with the newline
    EXPECT_NE(nullptr, Engine().files[0].file);
    // The file already holds 100 bytes, so only 50 of these 100 fit.
    publish(std::string(99, 'b'));  // 50 of its 100 bytes fit
    EXPECT_EQ(nullptr, Engine().files[0].file);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old_limit));
    // Limit and handler are restored before the next publish, so the reopened file takes "c" right
    // after the partial b's.
    signal(SIGXFSZ, old_handler);
    publish("c");
    EXPECT_NE(nullptr, Engine().files[0].file);
    EXPECT_EQ(std::string(99, 'a') + "\n" + std::string(50, 'b') + "c\n", Log("x.log"));
}

// A message drained on its own goes to the end of the file also when
// another writer of the file (another process, say) appended to it since
// the device last wrote: nothing is overwritten.
TEST_F(Devices, MessagesGoToTheEndOfAFileOthersAppendTo)
{
    Configure(FileDevice("x"));
    auto publish = [](const std::string& text) {
        LogLine l = ReserveLine(Engine(), 0, 3, 0, nullptr, 0, 0, nullptr, 0, 0);
        AppendText(l, text.c_str());
        CommitLine(l);
    };
    publish("first");
    // A second handle in append mode writes between two device writes.
    FILE* other = fopen((dir_ / "logs/x.log").c_str(), "ab");
    ASSERT_NE(nullptr, other);
    fputs("from another writer\n", other);
    fclose(other);
    publish("second");
    publish("third");
    EXPECT_EQ("first\nfrom another writer\nsecond\nthird\n", Log("x.log"));
}

TEST_F(Devices, DoesNotFollowASymbolicLink)
{
    MakeDirectories(dir_ / "logs/");
    const std::string target = dir_ / "target";
    zvlog_test::WriteFile(target, "precious\n");
    // logs/x.log is a symbolic link to a file outside the log directory.
    ASSERT_EQ(0, symlink(target.c_str(), (dir_ / "logs/x.log").c_str()));
    Configure(FileDevice("x"));
    Write(kApril22Noon, "attack\n");
    EXPECT_EQ("precious\n", ReadFile(target));
    // The open is refused, so the target stays unchanged and the failure time is set.
    EXPECT_NE(0, Device().failed_open_time.load());
}

TEST_F(Devices, UnknownOutputAndStoppedChannelWriteNothing)
{
    Configure("  - device: 0\n    disable: false\n    out_type: nothing\n" +
              FileDevice("x").replace(4, 9, "device: 1"));
    Write(kApril22Noon, "into nothing\n", 0);
    // An unknown output type creates nothing, not even the logs directory.
    EXPECT_TRUE(zvlog_test::ListDir(dir_.path()).empty());
    ASSERT_EQ(0, StopEngine(Engine()));
    // After StopEngine, writing to the file device produces no file.
    Write(kApril22Noon, "after the stop\n", 1);
    EXPECT_FALSE(Has("x.log"));
}

TEST_F(Devices, ScreenLinesCarryPriorityAndColour)
{
    Configure("  - device: 0\n    disable: false\n    out_type: screen\n");
    // Drains screen calls recorded earlier so each case sees only its own call.
    zvlog_test::TakeScreenCalls();
    const struct {
        int level;
        int priority;
        std::string format;
        std::string text;
    } cases[] = {
        {0, 2, "%s", "m"},
        {1, 3, "%s", "m"},
        {2, 1, "%s%s\x1b[0m", "\x1b[34m\x1b[1mm\x1b[0m"},
        {3, 1, "%s%s\x1b[0m", "\x1b[33mm\x1b[0m"},
        {4, 1, "%s%s\x1b[0m", "\x1b[31mm\x1b[0m"},
        {5, 1, "%s%s\x1b[0m", "\x1b[32mm\x1b[0m"},
        {6, 1, "%s%s\x1b[0m", "\x1b[35mm\x1b[0m"},
    };
    // Levels 0 and 1 pass the text unchanged with priorities 2 and 3. Levels 2 to 6 use priority 1
    // and wrap the text in a level-specific escape prefix plus a reset sequence. Every call has
    // tag "SDK".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Write(kApril22Noon, "m", 0, c.level);
        auto calls = zvlog_test::TakeScreenCalls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.priority, calls[0].priority);
        EXPECT_EQ("SDK", calls[0].tag);
        EXPECT_EQ(c.format, calls[0].format);
        EXPECT_EQ(c.text, calls[0].text);
    }
}

TEST_F(Devices, UdpDatagramToTheLoopback)
{
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
    // back for the configuration.
    ASSERT_EQ(0, bind(rx, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(rx, reinterpret_cast<struct sockaddr*>(&addr), &len));
    struct timeval tv = {2, 0};
    // A two-second receive timeout turns a lost datagram into a failed check instead of a hang.
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    Configure("  - device: 0\n    disable: false\n    out_type: udp\n    udp: 127.0.0.1:" +
              std::to_string(ntohs(addr.sin_port)) + "\n");
    for (const char* text : {"first datagram\n", "second"}) {
        Write(kApril22Noon, text);
        char buf[256];
        ssize_t n = recv(rx, buf, sizeof(buf), 0);
        // Each write becomes one datagram holding exactly the text, with no newline added.
        ASSERT_EQ(static_cast<ssize_t>(strlen(text)), n);
        EXPECT_EQ(text, std::string(buf, static_cast<size_t>(n)));
    }
    EXPECT_GE(Engine().sockets[0].fd, 0);
    ASSERT_EQ(0, StopEngine(Engine()));
    // StopEngine closes the UDP socket and marks it closed with -1.
    EXPECT_EQ(-1, Engine().sockets[0].fd);
    close(rx);
}

}  // namespace
