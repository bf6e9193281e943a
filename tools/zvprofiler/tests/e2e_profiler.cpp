// Whole-process runs of zvprofiler and of the library test driver under the
// card simulator: texts and statuses of the command line (none of which asks
// the driver anything), the selection refusals, the single-instance lock and
// the local endpoint beside a running profiler, and the stop by signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "run_support.h"
#include "zv_scratch.h"

using proftest::BindError;
using proftest::Driver;
using proftest::kLockFile;
using proftest::kRefusal;
using proftest::LockText;
using proftest::Profiler;
using proftest::RunOptions;
using proftest::RunResult;
using proftest::SampleHost;
using proftest::SortedLines;

namespace {

std::string HelpText()
{
    return "--help                       print help information\n"
           "--version                    print version information\n"
           "--video         -v           trace video information\n"
           "                             usage: ./zvprofiler -v <opt> [-d] <device> [-i] <die>\n"
           "                             <opt>: 0:basic param; 1:encode param; 2:decode param;\n"
           "                             3:RC param; 4:all param; 5:video utilization;\n"
           "                             example: ./zvprofiler -v 0\n"
           "--utilize       -f           show utilization & performance\n"
           "                             usage: ./zvprofiler -f [-d] <device> [-i] <die>\n"
           "                             example: ./zvprofiler -f -d 0,1 -i 0,1\n\n";
}

RunOptions On(const char* host)
{
    RunOptions o;
    o.host = SampleHost(host);
    return o;
}

// Waits (bounded) until the process has installed a handler for the signal.
bool HandlerInstalled(pid_t pid, int signo)
{
    for (int i = 0; i < 2000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1) & 1) != 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class ProfilerE2E : public testing::Test {
protected:
    void SetUp() override
    {
        if (!proftest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    }
};

}  // namespace

TEST_F(ProfilerE2E, CommandLineTextsAskTheDriverNothing)
{
    const std::string help = HelpText();
    const std::string parseError = "[ERROR]: parse command error,please query information.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "[ERROR]: missing valid command or command is unknown!\n" + help, ""},
        {{"--version"}, 0, "version: zvprofiler 3.1.0\n", ""},
        {{"--version-build"},
         0,
         "version: zvprofiler 3.1.0\nbuild:   zvprofiler: sw_v3_1 94f24c7 2024-02-28 10:24:33 +0800\n"
         "common: sw_v3_1 38bed7c 2024-02-28 18:20:38 +0800\n"
         "Build: 20240304_200217 On: aarch64 CentOS Linux 7 (AltArch) Release\n",
         ""},
        {{"-v", "6"}, 1, "invalid param for --video\n" + help, ""},
        {{"-f", "--loop", "5,200,300"}, 1, "invalid parameter for --loop\n" + help, ""},
        {{"query", "timeline"}, 1, "Invalid input parameter\n" + help, ""},
        {{"--nosuch"}, 1, parseError, "[ERROR]: Option 'nosuch' does not exist\n"},
        {{"-v", "x"}, 1, parseError, "[ERROR]: Argument 'x' failed to parse\n"},
        {{std::string(256, 'w')},
         1,
         " The parameter is too large for [" + std::string(256, 'w') + "] \n" + parseError,
         ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a.substr(0, 16) + " ";
        SCOPED_TRACE(name);
        const RunResult r = proftest::Run(Profiler(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.trace, "");
    }
}

TEST_F(ProfilerE2E, UtilisationRunsItsLoopAndEnds)
{
    const RunResult r = proftest::Run(Profiler(), {"-f", "--loop", "3,10"}, On("kx5-2card.json"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Three passes of one block per die (two on card 0, one on card 1).
    EXPECT_EQ(proftest::CountOf(r.out, "Time(D:D-"), 9u) << r.out;
    EXPECT_EQ(proftest::CountOf(r.out, std::string(64, '-') + "\n"), 9u) << r.out;
    // The device tree was built from the driver.
    EXPECT_NE(r.trace.find("0xa202"), std::string::npos) << r.trace;
}

TEST_F(ProfilerE2E, SelectionRefusals)
{
    // A refusal prints its message only; an accepted selection prints the
    // utilisation blocks of the selected dies (their title lines here).
    struct Case {
        const char* host;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"kx5-2card.json", {"-d", "7"}, 1, "invalid device id :7\n"},
        {"kx5-2card.json", {"-i", "5"}, 1, "invalid die id :5\n"},
        {"kx5-2card.json", {"-i", "1"}, 1, "invalid dieid:1 for dev1\n"},
        {"kx5-2card.json", {"-d", "0", "-i", "1"}, 0, "Time(D:D- 0:1 ) :         1s         5s\n"},
        {"kx5-2card.json", {"-d", "1"}, 0, "Time(D:D- 1:0 ) :         1s         5s\n"},
        {"kx9-vf-only.json", {"-i", "0,1"}, 1, "Find no PF and exit!\n"},
        {"kx9-vf-only.json", {"-d", "1"}, 1, "invalid device id :1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "--loop", "1,1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = proftest::Run(Profiler(), args, On(c.host));
        EXPECT_EQ(r.status, c.status) << c.host << " " << c.args[0] << " " << c.args[1];
        std::string shown;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (c.status != 0 || line.rfind("Time(", 0) == 0) shown += line + "\n";
        EXPECT_EQ(shown, c.out) << c.host << " " << c.args[0] << " " << c.args[1];
    }
}

TEST_F(ProfilerE2E, SecondLockTakingRunIsRefusedWhileOthersStart)
{
    // The first run: the driver in hardware-monitor mode holds the lock and the
    // local endpoint until a stop from its second thread (once "go" exists).
    const proftest::Running holder =
        proftest::Start(Driver(), {"nLoopInterval=10", "--", "init", "setport", "start", "stop@go", "loop", "deinit"},
                        On("kx5-2card.json"));
    const std::string pid = std::to_string(holder.pid);
    // Bounded at 30 s: a sanitized start on a busy machine can take seconds.
    // The port is only looked at until the driver has bound it (a probing
    // bind would hold it for a moment, and the driver's could fail on it).
    for (int i = 0; i < 6000 && !(LockText() == pid && proftest::PortBound(54320)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(LockText(), pid);
    ASSERT_TRUE(proftest::PortBound(54320));
    EXPECT_EQ(BindError(54320), EADDRINUSE);

    // Lock-taking runs are refused: the driver's init, and zvprofiler -x.
    RunResult second = proftest::Run(Driver(), {"--", "init"}, On("kx5-2card.json"));
    EXPECT_EQ(second.out, std::string(kRefusal) + "init_profiler=131072\n");
    second = proftest::Run(Profiler(), {"-x", "--loop", "1,1"}, On("kx5-2card.json"));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, kRefusal);
    // Utilisation and video runs do not lock.
    const RunResult util = proftest::Run(Profiler(), {"-f", "--loop", "2,1"}, On("kx5-2card.json"));
    EXPECT_EQ(util.status, 0) << util.out;
    const RunResult video = proftest::Run(Profiler(), {"-v", "0"}, On("kx5-2card.json"));
    EXPECT_EQ(video.status, 0) << video.out;
    EXPECT_EQ(LockText(), pid);

    std::ofstream(holder.workDir + "/go") << "";
    const RunResult first = proftest::Wait(holder);
    EXPECT_EQ(first.status, 0);
    // The stop on the second thread and the end of the loop print in either order.
    EXPECT_EQ(SortedLines(first.out),
              SortedLines("init_profiler=0\nprofiler_setport=0\nstart_profiler=0\nstop_profiler=0\n"
                          "loop_profiler=0\ndeinit_profiler=0\n"));
    // The file stays with its pid, open to every user but never executable;
    // the next lock-taking run takes it over.
    EXPECT_EQ(LockText(), pid);
    struct stat st {};
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(BindError(54320), 0);
    const proftest::Running next = proftest::Start(Profiler(), {"-x", "--loop", "1,1"}, On("kx5-2card.json"));
    const RunResult nextRun = proftest::Wait(next);
    EXPECT_EQ(nextRun.status, 0) << nextRun.out;
    EXPECT_EQ(LockText(), std::to_string(next.pid));
}

TEST_F(ProfilerE2E, DriverRunsTheLifeCycleAndTheQueueCases)
{
    const std::string notInited = "profiler is not inited, no need deinit and return. \n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        bool anyOrder;  // a step on the second thread prints beside the main thread's
    } cases[] = {
        {"deinit without init, init twice, a stop from a second thread",
         {"nUtilize=1", "nLoopInterval=10", "--", "deinit", "init", "init", "start", "stop@50", "loop", "deinit",
          "deinit"},
         notInited +
             "deinit_profiler=0\ninit_profiler=0\nthe class is initialized already,return. \n"
             "init_profiler=0\nstart_profiler=0\nstop_profiler=0\nloop_profiler=0\ndeinit_profiler=0\n" +
             notInited + "deinit_profiler=0\n",
         true},
        {"whole messages only; a short buffer leaves the message queued",
         {"nUtilize=1", "--",      "init",     "put:early", "start",   "put:abc", "read:11",    "put:abcd",
          "read:11",    "read:12", "put:m1",   "put:m2",    "put:m3",  "readvec", "write:skip", "put:next",
          "read",       "stop",    "put:late", "read",      "readvec", "deinit"},
         "init_profiler=0\nprofiler_put=-1\nstart_profiler=0\nprofiler_put=0\nprofiler_read=3 abc\n"
         "profiler_put=0\nprofiler_read=-1\nprofiler_read=4 abcd\nprofiler_put=0\nprofiler_put=0\nprofiler_put=0\n"
         "profiler_read_vec=3 m1 m2 m3\nprofiler_write=0\nprofiler_put=0\nprofiler_read=4 next\nstop_profiler=0\n"
         "profiler_put=-1\nprofiler_read=-1\nprofiler_read_vec=-1\ndeinit_profiler=0\n",
         false},
        {"a blocked read comes back when the run stops",
         {"nUtilize=1", "--", "init", "start", "stop@50", "read", "deinit"},
         "init_profiler=0\nstart_profiler=0\nstop_profiler=0\nprofiler_read=-1\ndeinit_profiler=0\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = proftest::Run(Driver(), c.args, On("kx5-2card.json"));
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.anyOrder) {
            EXPECT_EQ(SortedLines(r.out), SortedLines(c.out));
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

TEST_F(ProfilerE2E, LockFileIsNeverFollowedThroughALink)
{
    // The case puts links where the lock file is: only a /dev/shm of its own
    // may lose its lock file so (on the machine's, a running profiler would
    // lose its lock, and a second timeline run would no longer be refused).
    if (!proftest::InOwnNamespaces())
        GTEST_SKIP() << "not in namespaces of its own (this machine lets no test make them): "
                        "the case would replace the machine's lock file";
    // A symbolic link to a file elsewhere (in a scratch folder), and a second
    // name of a file (a hard link needs the lock file's file system, so that
    // file is a fresh one beside it): the run goes on unlocked, the file keeps
    // its content and mode.
    const zvtest::ScratchDir scratch("zvprofiler-lock-");
    struct Case {
        const char* name;
        std::string targetTemplate;
        int (*makeLink)(const char*, const char*);
    } cases[] = {
        {"symbolic link", scratch / "lock-target-XXXXXX", ::symlink},
        {"hard link", "/dev/shm/zvprofiler-lock-target-XXXXXX", ::link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = c.targetTemplate;
        const int fd = ::mkstemp(&target[0]);
        ASSERT_GE(fd, 0);
        // The target goes at the end of the case, whatever its checks found.
        struct Unlinked {
            const std::string& path;
            ~Unlinked() { ::unlink(path.c_str()); }
        } unlinked{target};
        ASSERT_EQ(::write(fd, "keep", 4), 4);
        ::fchmod(fd, 0600);
        ::close(fd);
        ::unlink(kLockFile);
        ASSERT_EQ(c.makeLink(target.c_str(), kLockFile), 0);
        const RunResult r = proftest::Run(Profiler(), {"-x", "--loop", "1,1"}, On("kx5-2card.json"));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        ::unlink(kLockFile);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Open Single process lock file fail, skip lock\n");
        EXPECT_EQ(proftest::ReadFile(target), "keep");
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(ProfilerE2E, SignalsEndAnEndlessRunWithStatusZero)
{
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) {
        const proftest::Running run = proftest::Start(Profiler(), {"-f"}, On("kx5-2card.json"));
        EXPECT_TRUE(HandlerInstalled(run.pid, signo)) << signo;
        // Into its endless loop, then the signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(run.pid, signo);
        const RunResult r = proftest::Wait(run);
        EXPECT_EQ(r.termSignal, 0) << signo;
        EXPECT_EQ(r.status, 0) << signo << r.out << r.err;
    }
}

namespace {

// The profile files a run left under its working folder (paths from the
// folder, sorted).
std::vector<std::string> ProfileFiles(const std::string& workDir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(workDir + "/outfile", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code entry;
        if (it->symlink_status(entry).type() == std::filesystem::file_type::regular)
            files.push_back(std::filesystem::relative(it->path(), workDir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Checks the one profile file of a one-die kx5 run: its path and its 195
// header records in order.
void CheckOneDieProfile(const std::string& workDir, pid_t pid)
{
    const std::vector<std::string> files = ProfileFiles(workDir);
    ASSERT_EQ(files.size(), 1u) << testing::PrintToString(files);
    const std::regex path("outfile/[0-9]{8}/profiler\\." + std::to_string(pid) + "/profiler\\.[0-9]{14}\\.json_0");
    EXPECT_TRUE(std::regex_match(files[0], path)) << files[0];
    rapidjson::Document doc;
    doc.Parse(proftest::ReadFile(workDir + "/" + files[0]).c_str());
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc.IsObject());
    ASSERT_EQ(doc.MemberCount(), 1u);
    const rapidjson::Value& e = doc["profilerEvents"];
    ASSERT_EQ(e.Size(), 195u);
    std::string kinds;
    std::string last;
    int drivers = 0, signals = 0, groups = 0, checkpoints = 0;
    for (const rapidjson::Value& r : e.GetArray()) {
        EXPECT_STREQ(r["cat"].GetString(), "__descdata");
        const std::string name = r["name"].GetString();
        if (name != last) kinds += name + ";";
        last = name;
        if (name == "core_info" && std::string(r["description"].GetString()).rfind("DRIVER_", 0) == 0) drivers += 1;
        signals += name == "signal_info";
        groups += name == "hardware_info";
        checkpoints += name == "profiler_checkpoint_info";
    }
    EXPECT_EQ(drivers, 1);
    EXPECT_EQ(signals, 131);
    EXPECT_EQ(groups, 5);
    EXPECT_EQ(checkpoints, 28);
    EXPECT_EQ(kinds.substr(0, kinds.find("hardware_info")), "die_info;core_info;");
    EXPECT_EQ(kinds.substr(kinds.rfind("signal_info")), "signal_info;profiler_checkpoint_info;");
}

}  // namespace

TEST_F(ProfilerE2E, JsonRunLeavesOneProfileFileWithItsHeaders)
{
    proftest::RunOptions options = On("kx5-1card-1die.json");
    pid_t pid = -1;
    options.inspect = [&](const std::string& dir) {
        CheckOneDieProfile(dir, pid);
    };
    const proftest::Running run = proftest::Start(Profiler(), {"-f", "--json", "1", "--loop", "1"}, options);
    pid = run.pid;
    const RunResult r = proftest::Wait(run, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(ProfilerE2E, InterruptedEndlessJsonRunLeavesTheSameFile)
{
    proftest::RunOptions options = On("kx5-1card-1die.json");
    pid_t pid = -1;
    options.inspect = [&](const std::string& dir) {
        CheckOneDieProfile(dir, pid);
    };
    const proftest::Running run = proftest::Start(Profiler(), {"-f", "--json", "1"}, options);
    pid = run.pid;
    EXPECT_TRUE(HandlerInstalled(run.pid, SIGINT));
    ::kill(run.pid, SIGINT);
    const RunResult r = proftest::Wait(run, options);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Standard output on a full disk: whatever the program printed (help, version,
// a refusal, the utilisation and video passes, the exit line of a timeline
// that a sequence gap ended), it ends non-zero with the reason on standard
// error. The run is torn down first: its profile file is written as on any
// other run.
TEST_F(ProfilerE2E, AFullStandardOutputFailsTheRunWithAMessage)
{
    const struct Case {
        std::vector<std::string> args;
        const char* host;  // nullptr: the command line alone
        bool profile;      // the run leaves its one profile file
        int status;
    } cases[] = {
        {{"--version"}, nullptr, false, 1},
        {{"--version-build"}, nullptr, false, 1},
        {{"--help"}, nullptr, false, 1},
        {{"-v", "6"}, nullptr, false, 1},
        {{"-f", "--loop", "1", "--json", "1"}, "kx5-1card-1die.json", true, 1},
        {{"-f", "--loop", "3,10"}, "kx5-2card.json", false, 1},
        {{"-v", "0"}, "kx5-1card-1die.json", false, 1},
        {{"-v", "4", "--loop", "2,10"}, "kx5-1card-1die.json", false, 1},
        // The exit line is flushed when it is printed: that write fails, and
        // the final flush finds nothing left to write.
        {{"-x", "--loop", "20", "-i", "1"}, "kx5-cmcu-ring.json", false, 253},
    };
    // The reason is that of the first write that failed, whether the final
    // flush had anything left to write or not.
    const std::string message = "zvprofiler: writing the standard output failed: No space left on device\n";
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        proftest::RunOptions options = c.host != nullptr ? On(c.host) : proftest::RunOptions{};
        options.stdoutPath = "/dev/full";
        pid_t pid = -1;
        if (c.profile)
            options.inspect = [&](const std::string& dir) {
                CheckOneDieProfile(dir, pid);
            };
        const proftest::Running run = proftest::Start(Profiler(), c.args, options);
        pid = run.pid;
        const RunResult r = proftest::Wait(run, options);
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, message);
    }
}

// Standard output on a full disk under a view that refreshes until it is
// stopped (utilisation without --loop or with --loop 0, video with --loop 0):
// the run ends by itself at its next refresh, torn down (its profile file
// written), with the reason on standard error and status 1, instead of
// sampling on until a signal comes.
TEST_F(ProfilerE2E, AFullStandardOutputEndsARunThatRefreshesUntilStopped)
{
    const struct Case {
        std::vector<std::string> args;
        const char* host;
        bool profile;  // the run writes profile files
    } cases[] = {
        {{"-f", "--json", "1"}, "kx5-1card-1die.json", true},
        {{"-f", "--loop", "0,10"}, "kx5-2card.json", false},
        {{"-v", "0", "--loop", "0,10"}, "kx5-1card-1die.json", false},
    };
    const std::string message = "zvprofiler: writing the standard output failed: No space left on device\n";
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        proftest::RunOptions options = On(c.host);
        options.stdoutPath = "/dev/full";
        std::vector<std::string> files;
        std::string last;
        options.inspect = [&](const std::string& dir) {
            files = ProfileFiles(dir);
            if (!files.empty()) last = proftest::ReadFile(dir + "/" + files.back());
        };
        // No signal is sent: a run that went on sampling is killed at the
        // limit of Wait.
        const RunResult r = proftest::Run(Profiler(), c.args, options);
        EXPECT_EQ(r.termSignal, 0) << "the run went on until it was killed";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, message);
        if (c.profile) {
            ASSERT_FALSE(files.empty()) << "no profile file: the run was not torn down";
            rapidjson::Document doc;
            doc.Parse(last.c_str());
            ASSERT_TRUE(doc.IsObject() && doc.HasMember("profilerEvents")) << last.substr(0, 200);
            EXPECT_TRUE(doc["profilerEvents"].IsArray());
        } else {
            EXPECT_TRUE(files.empty()) << testing::PrintToString(files);
        }
    }
}
