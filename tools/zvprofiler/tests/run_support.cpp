/*
 * Starts a test program as a child process in a fresh scratch folder, wrapped by the simulator
 * launcher zvsim-run when that binary is executable, and then polls it until it ends or times out,
 * signalling or killing it as the options ask. Start builds the argument list, forks and redirects
 * the child's standard streams into files in the working folder. Wait must get the same Running
 * record, because it reads those files, runs the inspect callback and then removes the folder. The
 * remaining helpers locate the build and source trees, write fault-injected host files, split and
 * count text, probe the lock file and the UDP port, and pull timeline events out of profile JSON.
 */
#include "run_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "zv_scratch.h"

namespace proftest {

namespace {

// Wait sends SIGKILL once more than this many milliseconds have passed since Wait began polling,
// not since Start.
constexpr int kTimeoutMs = 30000;

// An unset variable and an empty one both give the fallback.
std::string Env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

std::string BuildDir() { return Env("ZV_BUILD_DIR", ZVPROFILER_BUILD_DIR); }
std::string SourceDir() { return Env("ZV_SOURCE_DIR", ZVPROFILER_SOURCE_DIR); }
std::string SampleHost(const std::string& name) { return SourceDir() + "/sim/hosts/" + name; }
// Start uses this to decide whether the program is launched through zvsim-run with --config and
// --trace, or run directly with no trace file.
bool SimulatorBuilt() { return ::access((BuildDir() + "/bin/zvsim-run").c_str(), X_OK) == 0; }
std::string Profiler() { return BuildDir() + "/bin/zvprofiler"; }
std::string Driver() { return BuildDir() + "/bin/zvprofiler_driver"; }

RunOptions OnHost(const std::string& name)
{
    RunOptions o;
    o.host = SampleHost(name);
    return o;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops each newline and still keeps a last line that has none, so "a\n\nb" gives
    // three lines, the middle one empty.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

RunOptions OnFaultedHost(const std::string& name, const std::string& faults, const zvtest::ScratchDir& folder)
{
    std::string host = ReadFile(SampleHost(name));
    const size_t brace = host.find('{');
    // Adds the faults member right after the first brace, so {"dies":…} becomes {"faults":
    // [...],"dies":…}; a text with no brace is written unchanged.
    if (brace != std::string::npos) host.insert(brace + 1, "\"faults\": " + faults + ",");
    RunOptions o;
    o.host = folder / "host.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any run reads it.
    std::ofstream(o.host, std::ios::binary) << host;
    return o;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Each search resumes past the previous match, so matches never overlap: "aaaa" holds "aa"
    // twice, not three times.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // A trailing newline adds no empty last line; sorting "b\na\n" gives {"a", "b"}.
    for (size_t nl = text.find('\n'); nl != std::string::npos; at = nl + 1, nl = text.find('\n', at))
        lines.push_back(text.substr(at, nl - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool InOwnNamespaces()
{
    const char* own = std::getenv("ZV_OWN_NAMESPACES");
    // Only the exact value "1" counts; "true" or "yes" do not.
    return own != nullptr && std::string(own) == "1";
}

const char kLockFile[] = "/dev/shm/zvprofiler.pid";
const char kRefusal[] =
    "Only one process can run in this condition!\nplease stop the already running zvprofiler and retry!\n";

std::string LockText() { return ReadFile(kLockFile); }

int BindError(int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is taken before close, so close cannot overwrite the bind's error.
    const int r = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    ::close(s);
    return r;
}

bool PortBound(int port)
{
    // Lines "  sl  local_address rem_address ...", the local address as the
    // hexadecimal in_addr word and port ("0100007F:D430").
    std::ifstream table("/proc/self/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local;
        if (!(words >> slot >> local)) continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        const unsigned long address = std::strtoul(local.substr(0, colon).c_str(), nullptr, 16);
        const unsigned long localPort = std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16);
        if (localPort == static_cast<unsigned long>(port) &&
            (address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY)))
            return true;
    }
    return false;
}

std::vector<std::string> TimelineRecords(const std::string& workDir)
{
    std::vector<std::string> out;
    // With no outfile folder the result is empty rather than an iterator error.
    if (!std::filesystem::is_directory(workDir + "/outfile")) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(workDir + "/outfile")) {
        if (!e.is_regular_file() || e.path().filename().string().find(".json_") == std::string::npos) continue;
        rapidjson::Document d;
        // Text that fails to parse leaves the document as a non-object, and the next check skips
        // it.
        d.Parse(ReadFile(e.path().string()).c_str());
        if (!d.IsObject() || !d.HasMember("profilerEvents") || !d["profilerEvents"].IsArray()) continue;
        for (const rapidjson::Value& v : d["profilerEvents"].GetArray()) {
            if (!v.IsObject() || !v.HasMember("cat") || v["cat"] != "__checkpointtimelinedata") continue;
            rapidjson::StringBuffer b;
            rapidjson::Writer<rapidjson::StringBuffer> w(b);
            v.Accept(w);
            // Each event is written out again as compact JSON, so the texts compare byte for byte
            // whatever the file's spacing.
            out.push_back(b.GetString());
        }
    }
    return out;
}

Running Start(const std::string& program, const std::vector<std::string>& args, const RunOptions& options)
{
    Running r;
    r.folder = std::make_shared<zvtest::ScratchDir>("zvprofiler-e2e-");
    r.workDir = r.folder->path();
    std::vector<std::string> argv;
    if (SimulatorBuilt()) {
        argv.push_back(BuildDir() + "/bin/zvsim-run");
        if (!options.host.empty()) {
            argv.push_back("--config");
            argv.push_back(options.host);
        }
        argv.push_back("--trace");
        argv.push_back(r.workDir + "/.trace");
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The pointers point into argv's strings; the child's copy of argv stays alive until execv
    // replaces the process.
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    const std::string outPath = r.workDir + "/.stdout", errPath = r.workDir + "/.stderr";

    r.pid = ::fork();
    if (r.pid < 0) throw std::runtime_error("fork failed");
    if (r.pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // A given stdoutPath is opened without O_CREAT, so it must already exist. The O_CLOEXEC
        // flag does not pass to the dup2 copy, so fd 1 stays open across exec.
        const int out = options.stdoutPath.empty() ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                   : ::open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 120 marks a failure while setting up the child; 122 below marks an execv that
        // failed.
        if (in < 0 || out < 0 || err < 0 || ::chdir(r.workDir.c_str()) != 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("TZ", "UTC", 1);
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("ZVSIM_CONFIG");
        ::execv(cargv[0], cargv.data());
        ::_exit(122);
    }
    return r;
}

RunResult Wait(const Running& r, const RunOptions& options)
{
    RunResult result;
    result.workDir = r.workDir;
    const auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    int status = 0;
    for (;;) {
        if (::waitpid(r.pid, &status, WNOHANG) == r.pid) break;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The signal is sent at most once; signalAfterMs -1 turns it off. With 500 and signo 2,
        // SIGINT goes out on the first poll at or after 500 ms.
        if (!signalled && options.signalAfterMs >= 0 && elapsed >= options.signalAfterMs) {
            ::kill(r.pid, options.signo);
            signalled = true;
        }
        if (elapsed > kTimeoutMs) {
            ::kill(r.pid, SIGKILL);
            ::waitpid(r.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // When the child ended by a signal, status keeps -1; when it exited, termSignal keeps 0.
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    // When stdoutPath was used, .stdout was never created, and out reads as empty.
    result.out = ReadFile(r.workDir + "/.stdout");
    result.err = ReadFile(r.workDir + "/.stderr");
    result.trace = ReadFile(r.workDir + "/.trace");
    // The callback sees the folder before Remove deletes it.
    if (options.inspect) options.inspect(r.workDir);
    std::string error;
    // A folder that cannot be removed fails the test but does not stop it.
    if (r.folder != nullptr && !r.folder->Remove(&error)) ADD_FAILURE() << "working folder left: " << error;
    return result;
}

}  // namespace proftest
