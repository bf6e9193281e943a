// Whole-process tests of what zvsmi writes as a whole: a standard output
// that cannot be written, the terminal codes of the live monitors (only on a
// terminal, never in JSON), and the runtime library that a command needs but
// cannot load or that writes to standard output when it is loaded.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "physical_support.h"
#include "tool_runner.h"

using physical::SampleHost;
using physical::Scratch;

namespace {

const char kClear[] = "\033[1;1H\033[2J";

// The accelerator runtime of this build, logging through the recording logger.
std::string RealRuntime()
{
    const std::string lib = smitest::BuildDir() + "/lib";
    return lib + "/zvlog-fake:" + lib;
}

smitest::RunResult RunTool(const std::vector<std::string>& args, const std::string& host, smitest::RunOptions o = {})
{
    o.hostConfig = host;
    smitest::RunResult r = smitest::RunZvsmi(args, o);
    smitest::RemoveWorkDir(r);
    return r;
}

}  // namespace

// Standard output on a full disk: whatever the command, the run fails with
// a message on standard error, which says why, instead of ending with 0
// having shown nothing.
// The monitors that run until stopped end by themselves.
TEST(StandardOutput, AFailedWriteIsAFailure)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const std::vector<std::vector<std::string>> commands = {
        {"gettemp"},
        {"gettemp", "--outputformat", "json"},
        {"list"},
        {"summary"},
        {"summary", "--outputformat", "json"},
        {"getconfig"},
        {"dmon", "--loop", "1"},
        {"dmon"},
        {"pmon"},
        {"gettemp", "--loop", "0,100"},
        {"--version"},
    };
    smitest::RunOptions o;
    o.stdoutPath = "/dev/full";
    o.env = {{"LD_LIBRARY_PATH", RealRuntime()}};
    for (const auto& args : commands) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        const smitest::RunResult r = RunTool(args, SampleHost("kx5-1card-1die.json"), o);
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, 1) << r.err;
        // With the reason of the write that failed, also when it was not
        // the last one.
        EXPECT_EQ(r.err.rfind("zvsmi: writing the standard output failed: No space left on device\n", 0), 0u) << r.err;
    }
    // The same runs to a file that takes the output end as before.
    for (const auto& args : commands) {
        if (args[0] == "dmon" && args.size() == 1) continue;  // runs until stopped
        if (args[0] == "pmon" || (args.size() == 3 && args[1] == "--loop")) continue;
        const smitest::RunResult r = RunTool(args, SampleHost("kx5-1card-1die.json"));
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("standard output"), std::string::npos) << args[0];
    }
}

namespace {

// A pseudo-terminal whose slave is the tool's standard output.
class Terminal {
public:
    Terminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~Terminal()
    {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& slave() const { return slave_; }
    // What the tool wrote (it has ended, so the read does not wait).
    std::string Drain() const
    {
        std::string out;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace

// The clear-screen codes belong to a terminal: a file or a pipe gets the
// pages without them, and a JSON stream gets neither them nor the page
// markers. On a terminal the monitors still clear the screen for each page.
TEST(MonitorOutput, TerminalCodesOnlyOnATerminalAndNeverInJson)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        std::vector<std::string> args;
        const char* host;
    } cases[] = {
        {{"dmon", "--loop", "1"}, "kx5-1card-1die.json"},    {{"dmon", "--loop", "1"}, "kx9-kp3888.json"},
        {{"pmon", "--loop", "1"}, "kx5-runtime-2die.json"},  {{"amon", "--loop", "1"}, "kx5-runtime-2die.json"},
        {{"vgpu", "gfx", "--loop", "1"}, "kx9-kp3888.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.host);
        smitest::RunOptions o;
        o.env = {{"LD_LIBRARY_PATH", RealRuntime()}};
        const smitest::RunResult plain = RunTool(c.args, SampleHost(c.host), o);
        EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
        EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("<1/"), std::string::npos) << plain.out;

        std::vector<std::string> json = c.args;
        json.insert(json.end(), {"--outputformat", "json"});
        const smitest::RunResult j = RunTool(json, SampleHost(c.host), o);
        EXPECT_EQ(j.status, 0) << j.out << j.err;
        EXPECT_EQ(j.out.find('\033'), std::string::npos) << j.out;
        EXPECT_EQ(j.out.find("<1/"), std::string::npos) << j.out;

        Terminal terminal;
        ASSERT_FALSE(terminal.slave().empty()) << "no pseudo-terminal";
        o.stdoutPath = terminal.slave();
        const smitest::RunResult t = RunTool(c.args, SampleHost(c.host), o);
        const std::string screen = terminal.Drain();
        EXPECT_EQ(t.status, 0) << screen << t.err;
        EXPECT_NE(screen.find(kClear), std::string::npos) << screen;
        EXPECT_NE(screen.find("<1/"), std::string::npos) << screen;
    }
}

namespace {

// A library path whose libzvccrt.so is no shared object: the runtime cannot
// be loaded, wherever else the loader would look.
struct BrokenRuntime {
    Scratch scratch;
    std::string file = scratch.Write("libzvccrt.so", "this is no shared object\n");
    std::string path() const { return scratch.dir(); }
};

// A kx5 die whose runtime information the card refuses: the process and
// memory figures can come only from the runtime library.
const char kNoRuntimeInfo[] = R"({"cards": [{"chip": "kx5", "dies": [{"runtime": {"processes": [
  {"pid": 4000001, "vpid": 4000001, "level": 0, "ns": 1, "zones": [0, 1024, 0, 0, 0]}]}}]}],
  "faults": [{"request": "0xa119", "sub": 21, "errno": 5}]})";

}  // namespace

// A command that needs the runtime library says which library it could not
// load and why, and fails, instead of showing an empty list as the card's.
TEST(RuntimeLibrary, ACommandThatNeedsItFailsWhenItCannotBeLoaded)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    BrokenRuntime broken;
    Scratch s;
    const std::string noInfo = s.Write("host.json", kNoRuntimeInfo);
    const std::string models = SampleHost("kx5-runtime-2die.json");
    const std::string full = smitest::BuildDir() + "/lib/zvccrt-full";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string host;
        std::string libraryPath;
        int status;
        std::string err;     // a piece of standard error ("" : empty)
        std::string absent;  // a piece of standard output that must not be there
    } cases[] = {
        {"amon, runtime broken",
         {"amon", "--loop", "1"},
         models,
         broken.path(),
         1,
         "zvsmi: amon needs libzvccrt.so, which cannot be loaded: " + broken.file,
         "No AI model runing"},
        {"amon without --loop, runtime broken",
         {"amon"},
         models,
         broken.path(),
         1,
         "zvsmi: amon needs libzvccrt.so, which cannot be loaded: ",
         "No AI model runing"},
        {"amon, real runtime", {"amon", "--loop", "1"}, models, RealRuntime(), 0, "", "needs"},
        {"pmon, no runtime information, runtime broken",
         {"pmon", "--loop", "1"},
         noInfo,
         broken.path(),
         1,
         "zvsmi: pmon needs libzvccrt.so, which cannot be loaded: " + broken.file,
         "No process runing"},
        {"pmon, no runtime information, stand-in runtime", {"pmon", "--loop", "1"}, noInfo, full, 0, "", "needs"},
        {"pmon, runtime information, runtime broken", {"pmon", "--loop", "1"}, models, broken.path(), 0, "", "needs"},
        {"summary, no runtime information, runtime broken",
         {"summary"},
         noInfo,
         broken.path(),
         1,
         "zvsmi: summary needs libzvccrt.so, which cannot be loaded: " + broken.file,
         "N/A     "},
        {"summary, no runtime information, stand-in runtime", {"summary"}, noInfo, full, 0, "", "needs"},
        {"getmem, no runtime information, runtime broken",
         {"getmem"},
         noInfo,
         broken.path(),
         1,
         "zvsmi: getmem needs libzvccrt.so, which cannot be loaded: " + broken.file,
         "Total memory"},
        {"getmem, runtime information, runtime broken", {"getmem"}, models, broken.path(), 0, "", "needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        smitest::RunOptions o;
        o.env = {{"LD_LIBRARY_PATH", c.libraryPath}};
        const smitest::RunResult r = RunTool(c.args, c.host, o);
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
}

// The runtime that a command loads on a card without runtime information
// starts the logger library of this build: standard output keeps holding
// the tool's JSON document alone, without the logger's start-up banner.
TEST(RuntimeLibrary, ItsLoggerLeavesJsonOutputAlone)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    std::string host = smitest::ReadFile(SampleHost("kx5-1card-1die.json"));
    const size_t end = host.rfind('}');
    ASSERT_NE(end, std::string::npos) << host;
    host.insert(end, R"(, "faults": [{"request": "0xa119", "errno": 5}])");
    Scratch s;
    const std::string faulted = s.Write("host.json", host);
    const std::vector<std::vector<std::string>> commands = {{"summary"}, {"getmem"}, {"pmon", "--loop", "1,0"}};
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--outputformat", "json"});
        smitest::RunOptions o;
        o.env = {{"LD_LIBRARY_PATH", smitest::BuildDir() + "/lib"}};
        const smitest::RunResult r = RunTool(args, faulted, o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("ZVCM logger"), std::string::npos) << r.out;
        rapidjson::Document doc;
        doc.Parse(r.out.c_str());
        EXPECT_FALSE(doc.HasParseError()) << r.out;
        EXPECT_TRUE(doc.IsObject()) << r.out;
        EXPECT_EQ(r.out.size() - r.out.find_last_not_of('\n'), 2u) << "one newline ends the document";
    }
}
