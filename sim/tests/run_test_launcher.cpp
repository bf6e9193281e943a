// zvsim-run end to end: options, config validation, environment, trace file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "zv_scratch.h"

namespace {

std::string BuildDir()
{
    const char* b = std::getenv("ZV_BUILD_DIR");
    return b != nullptr ? b : ".";
}
std::string SourceDir()
{
    const char* s = std::getenv("ZV_SOURCE_DIR");
    return s != nullptr ? s : ".";
}
std::string Launch() { return BuildDir() + "/bin/zvsim-run"; }
std::string Probe() { return BuildDir() + "/bin/zvsim_probe"; }

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    int status;
    std::string out, err;
};

class Launcher : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch_.path(); }

    // Runs a shell command line with output captured.
    Outcome Sh(const std::string& cmd)
    {
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        int st = std::system((cmd + " >'" + out + "' 2>'" + err + "'").c_str());
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(out), Slurp(err)};
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    // A tree of its own under `root` in the scratch folder: a copy of the
    // launcher in bin/ and, unless `library` is false, of the simulator
    // library in lib/. Gives the launcher's path.
    std::string CopyTree(const std::string& root, bool library = true)
    {
        namespace fs = std::filesystem;
        const fs::path top = fs::path(dir_) / root;
        fs::create_directories(top / "bin");
        fs::copy_file(Launch(), top / "bin/zvsim-run");
        if (library) {
            fs::create_directories(top / "lib");
            fs::copy_file(BuildDir() + "/lib/libzvsim.so", top / "lib/libzvsim.so");
        }
        return (top / "bin/zvsim-run").string();
    }
    zvtest::ScratchDir scratch_{"zvsim-run-"};
    std::string dir_;
};

// The loader splits LD_PRELOAD at spaces and colons and replaces its own
// names ($ORIGIN, ${LIB}, ...) in it: a launcher whose simulator library
// lies below such a folder does not start the command without the
// simulator; it names the folder and what is wrong with it.
TEST_F(Launcher, RefusesALibraryTheLoaderCannotPreload)
{
    struct Case {
        const char* folder;
        const char* holds;
    };
    const Case cases[] = {
        {"with space", "' ', where the loader splits LD_PRELOAD"},
        {"with:colon", "':', where the loader splits LD_PRELOAD"},
        {"$ORIGIN", "$ORIGIN, a name the loader replaces"},
        {"x${LIB}x", "${LIB}, a name the loader replaces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string launcher = CopyTree(c.folder);
        Outcome o = Sh("unset ZVSIM_CONFIG; '" + launcher + "' " + Probe());
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.out, "") << "the command did not run";
        EXPECT_EQ(o.err, "zvsim: cannot preload the simulator library from the folder " + dir_ + "/" + c.folder +
                             "/lib: its path holds " + c.holds + "; use the tree from a folder without it\n");
    }
    // A launcher without its library does not run the command either.
    const std::string alone = CopyTree("alone", false);
    Outcome o = Sh("unset ZVSIM_CONFIG; '" + alone + "' " + Probe());
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "zvsim: no simulator library at " + dir_ + "/alone/bin/../lib/libzvsim.so: No such file or directory\n");
}

// A library reached through a link from a plain folder is preloaded by that
// path; names that only look like the loader's stay as they are.
TEST_F(Launcher, PreloadsByAPathTheLoaderReadsAsOne)
{
    namespace fs = std::filesystem;
    const std::string linked = CopyTree("linked", false);
    fs::create_directories(dir_ + "/holder with space");
    fs::copy_file(BuildDir() + "/lib/libzvsim.so", dir_ + "/holder with space/libzvsim.so");
    fs::create_directory_symlink(dir_ + "/holder with space", dir_ + "/linked/lib");
    for (const std::string& launcher : {linked, CopyTree("x$ORIGINx$HOME$"), CopyTree("x;y,z=w")}) {
        SCOPED_TRACE(launcher);
        Outcome o = Sh("unset ZVSIM_CONFIG; '" + launcher + "' " + Probe());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "count=1\ncard_type=KP3888\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(Launcher, RunsTheCommandOnTheNamedHostWithATraceFile)
{
    const std::string trace = dir_ + "/trace.txt";
    Outcome o = Sh("env -u ZVSIM_CONFIG " + Launch() + " --config " + SourceDir() +
                   "/sim/hosts/kx5-1card-4die.json --trace " + trace + " " + Probe());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "count=1\ncard_type=KR38\n");
    std::string t = Slurp(trace);
    EXPECT_EQ(t.rfind("0xa112 count=1\n", 0), 0u) << t;
    EXPECT_NE(t.find("0xa202 refresh=0 size=51456 count=1\n"), std::string::npos) << t;
    // A second run appends.
    Sh(Launch() + " --config=" + SourceDir() + "/sim/hosts/none.json --trace=" + trace + " " + Probe());
    EXPECT_NE(Slurp(trace).find("0xa112 count=0\n"), std::string::npos);
}

TEST_F(Launcher, RelativeFileNamesSurviveAChangeOfDirectory)
{
    Write("host.json", R"({"cards": [{"chip": "kx5"}, {"chip": "kx5"}]})");
    Outcome o = Sh("cd '" + dir_ + "' && " + Launch() + " --config host.json --trace trace.txt sh -c 'cd / && exec " +
                   Probe() + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "count=2\ncard_type=KR3B\n");
    EXPECT_EQ(Slurp(dir_ + "/trace.txt").rfind("0xa112 count=2\n", 0), 0u);
}

TEST_F(Launcher, BuiltInHostWithoutConfig)
{
    Outcome o = Sh("env -u ZVSIM_CONFIG " + Launch() + " " + Probe());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "count=1\ncard_type=KP3888\n");
}

TEST_F(Launcher, ConfigFromTheEnvironment)
{
    Outcome o = Sh("ZVSIM_CONFIG=" + SourceDir() + "/sim/hosts/kx9-64cards.json " + Launch() + " " + Probe());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "count=64\ncard_type=KP3888\n");
}

TEST_F(Launcher, MalformedConfigStopsBeforeTheCommand)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"cards\": [", "not valid JSON"},
        {"{\"cards\": [{\"chip\": 5}]}", "cards[0].chip: expected \"kx5\" or \"kx9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string cfg = Write("bad.json", c.text);
        Outcome o = Sh(Launch() + " --config " + cfg + " " + Probe());
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "") << "the command did not run";
        EXPECT_EQ(o.err.rfind("zvsim: " + cfg + ": ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    Outcome missing = Sh(Launch() + " --config " + dir_ + "/nope.json " + Probe());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("nope.json: cannot open"), std::string::npos) << missing.err;
}

// A description that is no file is refused at once: nothing waits for the
// writer of a FIFO or reads a device without end.
TEST_F(Launcher, ConfigThatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir_ + "/fifo", folder = dir_ + "/folder", link = dir_ + "/to-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& path : {fifo, link, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        // The outer bound only keeps a fault from hanging the suite.
        Outcome o = Sh("timeout 10 " + Launch() + " --config " + path + " " + Probe());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "") << "the command did not run";
        EXPECT_NE(o.err.find(path + ": not a regular file"), std::string::npos) << o.err;
    }
}

TEST_F(Launcher, BrokenConfigInsideAPreloadedProcessFailsTheNodes)
{
    std::string cfg = Write("bad.json", "{\"cards\": 3}");
    Outcome o = Sh("LD_PRELOAD=" + BuildDir() + "/lib/libzvsim.so ZVSIM_CONFIG=" + cfg + " " + Probe());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "open errno=19\n");
    EXPECT_NE(o.err.find("zvsim: " + cfg + ": cards: expected an array"), std::string::npos) << o.err;
}

// A program under zvsim-run has no in-memory trace reader unless it asks for
// the trace itself; the trace file gets every line either way.
TEST_F(Launcher, InMemoryTraceOnlyWhereSomeoneReadsIt)
{
    struct Case {
        const char* name;
        std::string prefix;  // how the probe is started
        const char* args;
        bool memory;  // lines kept in memory
    };
    const std::string preload = "LD_PRELOAD=" + BuildDir() + "/lib/libzvsim.so ";
    const Case cases[] = {
        {"launcher, no reader", Launch() + " ", "--memtrace", false},
        {"launcher, reader clears first", Launch() + " ", "--clear-trace --memtrace", true},
        {"preloaded test process", preload, "--memtrace", true},
        {"preloaded, told there is no reader", preload + "ZVSIM_MEMORY_TRACE=0 ", "--memtrace", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = dir_ + "/trace-" + std::to_string(&c - cases) + ".txt";
        Outcome o = Sh("env -u ZVSIM_CONFIG ZVSIM_TRACE=" + trace + " " + c.prefix + Probe() + " " + c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out.rfind("count=1\ncard_type=KP3888\nmemtrace=", 0), 0u) << o.out;
        if (c.memory) {
            EXPECT_EQ(o.out.find("memtrace=0\n"), std::string::npos) << o.out;
        } else {
            EXPECT_NE(o.out.find("memtrace=0\n"), std::string::npos) << o.out;
        }
        EXPECT_EQ(Slurp(trace).rfind("0xa112 count=1\n", 0), 0u);
    }
}

TEST_F(Launcher, EnvironmentAndUsage)
{
    Outcome o =
        Sh("LD_PRELOAD= ASAN_OPTIONS=detect_leaks=0 " + Launch() + " sh -c 'echo \"$LD_PRELOAD|$ASAN_OPTIONS\"'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("/lib/libzvsim.so|detect_leaks=0:verify_asan_link_order=0"), std::string::npos) << o.out;
    o = Sh("LD_PRELOAD=/nonexistent/other.so " + Launch() + " sh -c 'echo \"$LD_PRELOAD\"'");
    EXPECT_NE(o.out.find("/lib/libzvsim.so:/nonexistent/other.so"), std::string::npos) << o.out;
    o = Sh(Launch());
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("zvsim: no command given"), std::string::npos);
    o = Sh(Launch() + " --bogus x");
    EXPECT_EQ(o.status, 2);
    o = Sh(Launch() + " /nonexistent/program");
    EXPECT_EQ(o.status, 127);
    EXPECT_NE(o.err.find("zvsim: cannot run /nonexistent/program"), std::string::npos);
}

}  // namespace
