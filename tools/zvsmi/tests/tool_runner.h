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
    std::string workDir;       // the working folder the tool ran in (kept)
};

std::string BuildDir();
std::string SourceDir();
bool SimulatorBuilt();

// The working folder is a new temporary folder; TZ is fixed to UTC.
RunResult RunZvsmi(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

std::string ReadFile(const std::string& path);
// Removes a folder and everything below it (symbolic links are not followed).
void RemoveTree(const std::string& dir);
std::vector<std::string> ListFolder(const std::string& dir);

}  // namespace smitest
