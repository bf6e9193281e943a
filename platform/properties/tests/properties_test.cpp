// The property store: presets from the named file, defaults, limits, and sets
// that another process sees.
#include <cutils/properties.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zv_scratch.h"

namespace {

std::string get(const char* key, const char* def = nullptr)
{
    char value[PROPERTY_VALUE_MAX];
    const int n = property_get(key, value, def);
    EXPECT_EQ(n, static_cast<int>(std::string(value).size()));
    return value;
}

class FileStore : public testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_ / "props";
        std::ofstream(path_) << "# preset\nro.hardware.fps=60\nempty.one=\nbad line\n"
                             << "debug.hwc.fps_latency.threshold=35000\n";
        setenv("ZV_PROPERTY_FILE", path_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZV_PROPERTY_FILE"); }
    zvtest::ScratchDir dir_{"zvprops-"};
    std::string path_;
};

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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(property_set("debug.perf.enable", "1") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(get("debug.perf.enable", "0"), "1");
    EXPECT_EQ(get("ro.hardware.fps"), "60") << "a set keeps the other properties";

    ASSERT_EQ(property_set("debug.perf.enable", "0"), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) _exit(get("debug.perf.enable") == "0" ? 0 : 1);
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LocalStore, LimitsAndRefusals)
{
    ASSERT_EQ(property_set("a.b", "v"), 0);
    EXPECT_EQ(get("a.b"), "v");
    EXPECT_EQ(property_set(nullptr, "v"), -1);
    EXPECT_EQ(property_set("", "v"), -1);
    EXPECT_EQ(property_set("with space", "v"), -1);
    EXPECT_EQ(property_set("new=line", "v"), -1);
    EXPECT_EQ(property_set("a.b", "line\nbreak"), -1);
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'x');
    EXPECT_EQ(property_set("a.long", longest.c_str()), 0);
    EXPECT_EQ(get("a.long"), longest);
    EXPECT_EQ(property_set("a.long", (longest + "y").c_str()), -1);
    EXPECT_EQ(get("a.long"), longest) << "a refused set keeps the old value";

    const std::string long_default(200, 'd');
    EXPECT_EQ(get("x.unset", long_default.c_str()), std::string(PROPERTY_VALUE_MAX - 1, 'd'))
        << "the default is cut to fit the value buffer";
    EXPECT_EQ(property_set("a.b", nullptr), 0);
    EXPECT_EQ(get("a.b", "dflt"), "dflt");

    // Names are found whole: long ones, and never by a part of another.
    const std::string long_name = "debug.a.name.longer.than.any.short.text";
    ASSERT_EQ(property_set(long_name.c_str(), "1"), 0);
    EXPECT_EQ(get(long_name.c_str()), "1");
    EXPECT_EQ(get(long_name.substr(0, long_name.size() - 1).c_str(), "none"), "none");
    EXPECT_EQ(get((long_name + "x").c_str(), "none"), "none");
}

}  // namespace
