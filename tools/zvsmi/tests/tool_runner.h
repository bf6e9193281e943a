// Runs the built zvsmi as a separate process in a fresh working folder and
// collects its output and exit status.
#pragma once

#include <string>
#include <vector>

namespace smitest {

struct RunOptions {
    std::string hostConfig;     // host description for the simulator; empty: its default host
    bool useSimulator = true;   // run under zvsim-run when it is built
    bool unprivileged = false;  // drop to user/group 65534 when running as root
    int signalAfterMs = -1;     // send `signo` this long after the start
    int signo = 2;
    std::string stdinText;
};

struct RunResult {
    int status = -1;           // exit status, or -1 when killed by a signal
    int termSignal = 0;
    std::string out;
    std::string err;
    std::string workDir;       // the working folder the tool ran in (kept, see RemoveWorkDir)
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
