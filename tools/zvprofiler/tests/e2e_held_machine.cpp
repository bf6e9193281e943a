// The profiler's lock-taking tests on a machine where a profiler runs: this
// test holds the lock file /dev/shm/zvprofiler.pid (as zvprofiler takes it:
// a write lock over the whole file, the holder's pid inside) and the UDP port
// 127.0.0.1:54320, then runs cases of the simulator and whole-process test
// executables as CTest runs them (their launchers, one case a process, all at
// once). Each case runs in namespaces of its own and passes; a case that saw
// the held lock or port would fail. The test runs in namespaces of its own
// too (ZV_OWN_NAMESPACES=1 in its environment), so what it holds is not the
// machine's; without them it is skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_support.h"
#include "zv_scratch.h"

namespace {

// A sanitized case on a busy two-core machine takes some seconds.
constexpr auto kCaseLimit = std::chrono::seconds(240);

// The words of the command line CTest runs a test executable with.
std::vector<std::string> CommandOf(const std::string& executable)
{
    const char* folder = std::getenv("ZVPROFILER_TEST_COMMANDS");
    std::vector<std::string> words;
    if (folder == nullptr) return words;
    std::ifstream in(std::string(folder) + "/" + executable + ".command");
    for (std::string word; std::getline(in, word);)
        if (!word.empty()) words.push_back(word);
    return words;
}

struct Child {
    pid_t pid = -1;
    std::string output;  // standard output and error
};

Child StartCase(std::vector<std::string> words, const std::string& name, const zvtest::ScratchDir& folder)
{
    words.push_back("--gtest_filter=" + name);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    Child c;
    c.output = folder / (name + ".out");
    c.pid = ::fork();
    if (c.pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(122);
    }
    if (c.pid > 0) ::setpgid(c.pid, c.pid);
    return c;
}

// The exit status, or -1 for a case ended by a signal or killed at the limit.
int WaitCase(const Child& c, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(c.pid, &status, WNOHANG);
        if (done == c.pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-c.pid, SIGKILL);
            ::waitpid(c.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HeldMachine : public testing::Test {
protected:
    void SetUp() override
    {
        const char* own = std::getenv("ZV_OWN_NAMESPACES");
        if (own == nullptr || std::strcmp(own, "1") != 0)
            GTEST_SKIP() << "not in namespaces of its own (this machine lets no test make them): "
                            "the lock-taking tests run one at a time";
        // The lock as zvprofiler takes it.
        m_lock = ::open(proftest::kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        ASSERT_GE(m_lock, 0) << std::strerror(errno);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(m_lock, F_SETLK, &fl), 0) << std::strerror(errno);
        const std::string pid = std::to_string(::getpid());
        ASSERT_EQ(::pwrite(m_lock, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
        // The profiler's local endpoint.
        m_port = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_port, 0) << std::strerror(errno);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(54320);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_port, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    }
    void TearDown() override
    {
        if (m_port >= 0) ::close(m_port);
        if (m_lock >= 0) ::close(m_lock);
    }

private:
    int m_lock = -1;
    int m_port = -1;
};

}  // namespace

TEST_F(HeldMachine, LockTakingCasesPassBesideAHeldLockFileAndPort)
{
    ASSERT_TRUE(proftest::SimulatorBuilt()) << "the simulator's launcher is not built";
    // What is held is seen here: a timeline run beside it is refused.
    const proftest::RunResult refused =
        proftest::Run(proftest::Profiler(), {"-x", "--loop", "1,1"}, proftest::OnHost("kx5-2card.json"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, proftest::kRefusal);
    EXPECT_EQ(proftest::BindError(54320), EADDRINUSE);

    // Cases that take the lock file and bind the port, and check both.
    const struct Case {
        const char* executable;
        const char* name;
    } cases[] = {
        {"zvprofiler_sim_tests", "LibraryMode.OneCallRunEndsWithItsWorkloadAndRefusesARunBesideIt"},
        {"zvprofiler_sim_tests", "TimelineInProcess.TwoCollectorsHandOffWholeRecordsAndEndBeforeTheTeardown"},
        {"zvprofiler_sim_tests", "TimelinePcieInProcess.EmptyDieSetsEndEverySourceThreadWhileTheStartSucceeds"},
        {"zvprofiler_e2e_tests",
         "LibraryModeE2E.WithoutAWorkloadTheRunLastsUntilAStopAndALockTakingRunIsRefusedBesideIt"},
        {"zvprofiler_e2e_tests", "ProfilerE2E.SecondLockTakingRunIsRefusedWhileOthersStart"},
    };
    std::vector<std::vector<std::string>> commands;
    for (const Case& c : cases) {
        commands.push_back(CommandOf(c.executable));
        ASSERT_FALSE(commands.back().empty()) << "no command line of " << c.executable;
    }
    zvtest::ScratchDir folder("zvprofiler-held-");
    std::vector<Child> children;
    for (size_t i = 0; i < commands.size(); ++i) children.push_back(StartCase(commands[i], cases[i].name, folder));
    const auto deadline = std::chrono::steady_clock::now() + kCaseLimit;
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (children[i].pid <= 0) {
            ADD_FAILURE() << "fork failed";
            continue;
        }
        const int status = WaitCase(children[i], deadline);
        const std::string out = proftest::ReadFile(children[i].output);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("[       OK ] ") + cases[i].name), std::string::npos) << out;
        EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
    }
    // Still held, by this process.
    EXPECT_EQ(proftest::LockText(), std::to_string(::getpid()));
    EXPECT_EQ(proftest::BindError(54320), EADDRINUSE);
}
