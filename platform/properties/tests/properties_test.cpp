// The property store: presets from the named file, defaults, limits, and sets
// that another process sees.
#include <cutils/properties.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zv_scratch.h"

namespace {

// Reads a key through property_get into a PROPERTY_VALUE_MAX buffer. Every lookup in these tests
// also checks that the count property_get returns equals the length of the string it wrote. The
// value is returned as a std::string, so callers compare whole text.
std::string get(const char* key, const char* def = nullptr)
{
    char value[PROPERTY_VALUE_MAX];
    const int n = property_get(key, value, def);
    EXPECT_EQ(n, static_cast<int>(std::string(value).size()));
    return value;
}

// Each test gets a fresh scratch directory holding a preset file, and ZV_PROPERTY_FILE names that
// file. TearDown unsets the variable so tests outside this fixture run without it.
class FileStore : public testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_ / "props";
        // The preset holds one line of each kind the test checks: a comment, a plain entry, an
        // entry with an empty value, a line with no '=', and a longer dotted key.
        std::ofstream(path_) << "# preset\nro.hardware.fps=60\nempty.one=\nbad line\n"
                             << "debug.hwc.fps_latency.threshold=35000\n";
        setenv("ZV_PROPERTY_FILE", path_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZV_PROPERTY_FILE"); }
    zvtest::ScratchDir dir_{"zvprops-"};
    std::string path_;
};

// A preset value wins over the default passed in. An empty preset value falls back to the default.
// The line "bad line" has no '=', so it never becomes a key, and its text looked up as a key gives
// the default.
TEST_F(FileStore, PresetValuesAndDefaults)
{
    EXPECT_EQ(get("ro.hardware.fps", "15"), "60");
    EXPECT_EQ(get("debug.hwc.fps_latency.threshold"), "35000");
    EXPECT_EQ(get("empty.one", "dflt"), "dflt") << "an empty value reads as unset";
    EXPECT_EQ(get("not.there", "0"), "0");
    EXPECT_EQ(get("not.there"), "");
    EXPECT_EQ(get("bad line", "x"), "x");
}

TEST_F(FileStore, SetIsSeenByAnotherProcess)
{
    // The child sets the key and reports the result through its exit code. The parent reads the
    // key only after waitpid, so the value can reach the parent only through the store, not
    // through memory the child changed after the fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(property_set("debug.perf.enable", "1") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(get("debug.perf.enable", "0"), "1");
    EXPECT_EQ(get("ro.hardware.fps"), "60") << "a set keeps the other properties";

    // This is the reverse direction: the parent sets the key, and a freshly forked reader must
    // find the new value.
    ASSERT_EQ(property_set("debug.perf.enable", "0"), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) _exit(get("debug.perf.enable") == "0" ? 0 : 1);
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A store named by ZV_PROPERTY_FILE that is no store: each lookup gives the
// default and each set fails, at once, and nothing is written through it.
TEST(FileStoreOutside, OnlyARegularFileWithinItsBoundIsAStore)
{
    zvtest::ScratchDir dir("zvprops-outside-");
    const std::string fifo = dir / "fifo", folder = dir / "folder", plain = dir / "plain", big = dir / "big",
                      empty = dir / "empty", to_fifo = dir / "to-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(plain) << "a.b=1\n";
    {
        std::ofstream touch(empty);
    }
    {
        std::ofstream out(big);
        const std::string line = "x.y=" + std::string(60, 'v') + "\n";
        // Each line is 4 + 60 + 1 = 65 bytes. n runs from 0 to 1048576 / 65 = 16131, giving 16132
        // lines, or 1048580 bytes, just past 1 << 20. The trailing "a.b=1" sits beyond that bound,
        // so a default answer for a.b shows the whole file was refused.
        for (size_t n = 0; n <= (1u << 20) / line.size(); ++n) out << line;
        out << "a.b=1\n";
    }
    // A symlink must be judged by what it points at, so a link to a FIFO is expected to be refused
    // like the FIFO itself.
    ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
    struct Row {
        const char* name;
        std::string path;
        bool store;
    } rows[] = {
        {"FIFO", fifo, false},     {"link to a FIFO", to_fifo, false}, {"/dev/zero", "/dev/zero", false},
        {"folder", folder, false}, {"over the bound", big, false},     {"empty file", empty, true},
        {"a store", plain, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("ZV_PROPERTY_FILE", row.path.c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        // Only the plain file holds a.b. The empty file counts as a store but has no a.b, so it
        // gives the default even though its set succeeds.
        EXPECT_EQ(get("a.b", "dflt"), row.path == plain ? "1" : "dflt");
        EXPECT_EQ(property_set("c.d", "2"), row.store ? 0 : -1);
        // Each row must finish within a second. Opening a FIFO for reading blocks until a writer
        // appears, and /dev/zero never reaches an end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    unsetenv("ZV_PROPERTY_FILE");
}

TEST(LocalStore, LimitsAndRefusals)
{
    ASSERT_EQ(property_set("a.b", "v"), 0);
    EXPECT_EQ(get("a.b"), "v");
    // A set is refused for a null or empty name, and for any name or value containing a space, '='
    // or a newline, the characters that separate entries in the "key=value" line format.
    EXPECT_EQ(property_set(nullptr, "v"), -1);
    EXPECT_EQ(property_set("", "v"), -1);
    EXPECT_EQ(property_set("with space", "v"), -1);
    EXPECT_EQ(property_set("new=line", "v"), -1);
    EXPECT_EQ(property_set("a.b", "line\nbreak"), -1);
    // A value of PROPERTY_VALUE_MAX - 1 characters still fits with its terminator. One more
    // character is refused, and the stored value is left unchanged.
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'x');
    EXPECT_EQ(property_set("a.long", longest.c_str()), 0);
    EXPECT_EQ(get("a.long"), longest);
    EXPECT_EQ(property_set("a.long", (longest + "y").c_str()), -1);
    EXPECT_EQ(get("a.long"), longest) << "a refused set keeps the old value";

    const std::string long_default(200, 'd');
    // A default longer than the buffer is cut to PROPERTY_VALUE_MAX - 1 characters, and the
    // returned count matches the cut length.
    EXPECT_EQ(get("x.unset", long_default.c_str()), std::string(PROPERTY_VALUE_MAX - 1, 'd'))
        << "the default is cut to fit the value buffer";
    // Setting a null value succeeds and leaves the key reading as unset.
    EXPECT_EQ(property_set("a.b", nullptr), 0);
    EXPECT_EQ(get("a.b", "dflt"), "dflt");

    // Names are found whole: long ones, and never by a part of another.
    const std::string long_name = "debug.a.name.longer.than.any.short.text";
    ASSERT_EQ(property_set(long_name.c_str(), "1"), 0);
    EXPECT_EQ(get(long_name.c_str()), "1");
    // Dropping the last character of the name, or adding one, must not match the stored key.
    EXPECT_EQ(get(long_name.substr(0, long_name.size() - 1).c_str(), "none"), "none");
    EXPECT_EQ(get((long_name + "x").c_str(), "none"), "none");
}

}  // namespace
