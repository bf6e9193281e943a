// Runs the built zvsmi as a separate process in a fresh working folder and
// collects its output and exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace smitest {

// Whether the tests (and the tool they run) are built with a sanitizer: such
// a process pays for its shadow memory and its exit-time leak scan, so its
// resident size and the time it takes to end say little about the tool's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

struct RunOptions {
    std::string hostConfig;     // host description for the simulator; empty: its default host
    bool useSimulator = true;   // run under zvsim-run when it is built
    bool unprivileged = false;  // drop to user/group 65534 when running as root
    int signalAfterMs = -1;     // send `signo` this long after the start
    int signo = 2;
    std::string stdinText;
    std::string stdoutPath;                                // where standard output goes; empty: a file the result reads
    std::vector<std::pair<std::string, std::string>> env;  // variables set for the tool only
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int termSignal = 0;
    std::string out;
    std::string err;
    std::string workDir;  // the working folder the tool ran in (kept, see RemoveWorkDir)
    long stopMs = -1;     // from the signal to the end of the process; -1: no signal seen to work
    long maxRssKb = -1;   // the process's peak resident memory in KiB; -1: unknown
};

std::string BuildDir();
std::string SourceDir();
bool SimulatorBuilt();

// The working folder is a new scratch folder (zv_scratch.h), kept for the
// test to look at until RemoveWorkDir or the end of the process; TZ is fixed
// to UTC.
RunResult RunZvsmi(const std::vector<std::string>& args, const RunOptions& options = RunOptions());
// Removes the working folder of a run now (a test with many runs frees the
// space as it goes).
void RemoveWorkDir(const RunResult& run);

std::string ReadFile(const std::string& path);
std::vector<std::string> ListFolder(const std::string& dir);

}  // namespace smitest
