#include "tool_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "zv_scratch.h"

namespace smitest {
namespace {

// Whether process `pid` has a handler for `signo` (its SigCgt mask).
bool Catches(pid_t pid, int signo)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signo - 1)) & 1u;
    }
    return false;
}

}  // namespace

namespace {

constexpr int kTimeoutMs = 30000;

std::string Env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string SimulatorLibrary() { return BuildDir() + "/lib/libzvsim.so"; }

// `value` put in front of (or after) the list in variable `name`.
std::string Listed(const char* name, const std::string& value, bool first)
{
    const char* old = std::getenv(name);
    if (old == nullptr || *old == '\0') return value;
    return first ? value + ":" + old : std::string(old) + ":" + value;
}

// The environment that the simulator's launcher (sim/run/zvsim_run.cpp) gives
// the program it starts. The tests set it themselves: the launcher, a
// sanitized process of its own in front of every run, costs a sixth of the
// run. A relative host description names a file in the tool's working folder.
std::vector<std::pair<const char*, std::string>> SimulatorEnvironment(const std::string& hostConfig,
                                                                      const std::string& workDir)
{
    std::vector<std::pair<const char*, std::string>> env = {
        {"ZVSIM_MEMORY_TRACE", "0"},
        {"LD_PRELOAD", Listed("LD_PRELOAD", SimulatorLibrary(), true)},
        {"ASAN_OPTIONS", Listed("ASAN_OPTIONS", "verify_asan_link_order=0", false)}};
    if (!hostConfig.empty())
        env.emplace_back("ZVSIM_CONFIG", hostConfig[0] == '/' ? hostConfig : workDir + "/" + hostConfig);
    return env;
}

// Working folders of the runs not removed yet; what is left goes when the
// process ends.
std::vector<std::unique_ptr<zvtest::ScratchDir>>& WorkDirs()
{
    static std::vector<std::unique_ptr<zvtest::ScratchDir>> folders;
    return folders;
}

}  // namespace

void RemoveWorkDir(const RunResult& run)
{
    std::vector<std::unique_ptr<zvtest::ScratchDir>>& folders = WorkDirs();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if ((*it)->path() != run.workDir) continue;
        std::string error;
        if (!(*it)->Remove(&error)) ADD_FAILURE() << "working folder left: " << error;
        folders.erase(it);
        return;
    }
}

std::string BuildDir() { return Env("ZV_BUILD_DIR", ZVSMI_BUILD_DIR); }
std::string SourceDir() { return Env("ZV_SOURCE_DIR", ZVSMI_SOURCE_DIR); }
bool SimulatorBuilt()
{
    return Exists(BuildDir() + "/bin/zvsim-run") && ::access(SimulatorLibrary().c_str(), R_OK) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ListFolder(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.rfind(".zvsmi-", 0) != 0) names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

RunResult RunZvsmi(const std::vector<std::string>& args, const RunOptions& options)
{
    RunResult result;
    WorkDirs().push_back(std::make_unique<zvtest::ScratchDir>("zvsmi-e2e-"));
    result.workDir = WorkDirs().back()->path();
    ::chmod(result.workDir.c_str(), 0777);  // an unprivileged run writes here too
    const std::string outPath = options.stdoutPath.empty() ? result.workDir + "/.zvsmi-stdout" : options.stdoutPath;
    const std::string errPath = result.workDir + "/.zvsmi-stderr";
    const std::string inPath = result.workDir + "/.zvsmi-stdin";
    std::ofstream(inPath) << options.stdinText;

    const bool simulated = options.useSimulator && SimulatorBuilt();
    const auto simulatorEnv =
        simulated ? SimulatorEnvironment(options.hostConfig, result.workDir) : decltype(SimulatorEnvironment("", "")){};
    std::vector<std::string> argv;
    argv.push_back(BuildDir() + "/bin/zvsmi");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = options.stdoutPath.empty() ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                                   : ::open(outPath.c_str(), O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0 || ::chdir(result.workDir.c_str()) != 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("TZ", "UTC", 1);
        for (const auto& e : simulatorEnv) ::setenv(e.first, e.second.c_str(), 1);
        for (const auto& e : options.env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
        if (options.unprivileged && ::getuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(121);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(122);
    }

    const auto start = std::chrono::steady_clock::now();
    auto signalledAt = start;
    bool signalled = false;
    int status = 0;
    for (;;) {
        struct rusage usage {};
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            result.maxRssKb = usage.ru_maxrss;
            if (signalled)
                result.stopMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - signalledAt)
                                                      .count());
            break;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The signal goes once the tool catches it: sent while the process is
        // still starting (slow under load or a sanitizer), it would end it by
        // the default action instead of testing the tool's own stop.
        if (!signalled && options.signalAfterMs >= 0 && elapsed >= options.signalAfterMs &&
            Catches(pid, options.signo)) {
            ::kill(pid, options.signo);
            signalled = true;
            signalledAt = std::chrono::steady_clock::now();
        }
        if (elapsed > kTimeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    if (options.stdoutPath.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    // The simulator names a host description (or trace file) it cannot use
    // on the first line and carries on without it: no test means to run so.
    if (simulated && result.err.rfind("zvsim: ", 0) == 0)
        ADD_FAILURE() << "the simulator refused its setup: " << result.err.substr(0, result.err.find('\n'));
    return result;
}

}  // namespace smitest
