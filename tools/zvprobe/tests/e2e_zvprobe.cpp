// zvprobe as a whole process on simulated hosts: its complete output and exit
// status for each host description.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ProbeCase {
    const char* name;
    const char* host;  // host description, relative to the source tree
    const char* out;   // the whole standard output
};

const ProbeCase kCases[] = {
    {"two_cards", "tools/zvprobe/tests/two-cards.json",
     "devices: 2\n"
     "device 0 die index 0x00000000 temperature: 2000 2100 2200 0\n"
     "device 1 die index 0x00000100 temperature: 3000 3100 3200 3300\n"},
    {"no_device", "sim/hosts/none.json", "devices: 0\n"},
};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Runs zvprobe with the simulator (preloaded into this test and inherited)
// serving `host`; returns its standard output (unless it goes to
// `stdoutPath`) and sets *status.
std::string RunProbe(const std::string& host, int* status, const std::string& stdoutPath = "")
{
    std::vector<std::string> env_text = {"ZVSIM_CONFIG=" + host};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ZVSIM_CONFIG=", 0) != 0) env_text.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string path = Env("ZV_BUILD_DIR") + "/bin/zvprobe";
    char* argv[] = {&path[0], nullptr};

    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath.empty())
        posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; spawned == 0 && (n = read(pipe_fd[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int wstatus = 0;
    *status = spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

TEST(ZvprobeHosts, PrintsEveryDeviceAndEndsWithZero)
{
    for (const ProbeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string out = RunProbe(Env("ZV_SOURCE_DIR") + "/" + c.host, &status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(status, 0);
    }
}

// Standard output on a full disk: the run fails instead of ending with 0.
TEST(ZvprobeHosts, AnOutputThatCannotBeWrittenIsAFailure)
{
    int status = -1;
    RunProbe(Env("ZV_SOURCE_DIR") + "/" + kCases[0].host, &status, "/dev/full");
    EXPECT_EQ(status, 1);
}

}  // namespace
