// Runs the built zvprofiler (or the library test driver) as a separate
// process under the card simulator's launcher, in a fresh working folder with
// TZ fixed, and collects its output, exit status and driver trace.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {
class ScratchDir;
}

namespace proftest {

struct RunOptions {
    std::string host;        // host description file; empty: the simulator's default host
    int signalAfterMs = -1;  // send `signo` this long after the start
    int signo = 2;
    // Looks at the working folder after the run, before it is removed.
    std::function<void(const std::string& workDir)> inspect;
    // Standard output goes to this existing file (such as /dev/full) instead
    // of the working folder's, and RunResult::out stays empty.
    std::string stdoutPath;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int termSignal = 0;
    std::string out, err, trace;
    std::string workDir;
};

std::string BuildDir();
std::string SourceDir();
std::string SampleHost(const std::string& name);
bool SimulatorBuilt();

// A started process; Wait collects it (killing it after 30 s) and removes
// its working folder, a scratch folder (zv_scratch.h) that otherwise goes
// with the last copy of this record.
struct Running {
    pid_t pid = -1;
    std::string workDir;
    std::shared_ptr<zvtest::ScratchDir> folder;
};
Running Start(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
RunResult Wait(const Running& r, const RunOptions& options = {});

inline RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {})
{
    return Wait(Start(program, args, options), options);
}
// The profiler program and the test driver.
std::string Profiler();
std::string Driver();

// Options of a run on a sample host (sim/hosts/<name>).
RunOptions OnHost(const std::string& name);
// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

std::string ReadFile(const std::string& path);
// Writes the sample host `name` with the driver faults `faults` (a JSON
// array) into `folder` as host.json; the options of a run on it.
RunOptions OnFaultedHost(const std::string& name, const std::string& faults, const zvtest::ScratchDir& folder);
size_t CountOf(const std::string& text, const std::string& what);
// The lines of a text, sorted (steps on a second thread print in any order).
std::vector<std::string> SortedLines(const std::string& text);

// True when the test runs in namespaces of its own (zv_own_namespaces): the
// lock file and the port it sees are its own. Otherwise they are the
// machine's, and a test that would remove or replace them is skipped.
bool InOwnNamespaces();

// The single-instance lock file, its text, and the lines a refused run prints.
extern const char kLockFile[];
extern const char kRefusal[];
std::string LockText();
// 0 when 127.0.0.1:port can be bound now, else the errno of the bind. The
// probe holds the port for a moment: while a profiler may be taking its
// endpoint, look with PortBound instead.
int BindError(int port);
// True when a UDP socket of this network namespace is bound to port on
// 127.0.0.1 (or on every address), read from the kernel's socket table
// without binding anything.
bool PortBound(int port);

// The timeline records of every profile file below workDir/outfile, as
// compact JSON texts.
std::vector<std::string> TimelineRecords(const std::string& workDir);

}  // namespace proftest
