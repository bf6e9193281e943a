// Configuration files and texts, environment switches, monitor and version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "zv_scratch.h"
#include "zv_test_case.h"
#include "zvcm_config.h"
#include "zvcm_log_capture.h"

using tarnwick::zvcm::Config;

namespace {

struct FileCase : zvtest::NamedCase<FileCase> {
    const char* content;  // null: no file at all
    bool ok;
    const char* message;  // prefix of the one message ("<path>": the file's path), or null for none
    bool initDevice;
    bool dumpModel;
    const char* dumpModelResult;
    int32_t behavior;
};

class ConfigFiles : public testing::TestWithParam<FileCase> {};

TEST_P(ConfigFiles, ApplyTheirKeysOrFailWithTheirMessage)
{
    const FileCase& c = GetParam();
    zvcm_test::LogCapture log;
    zvtest::ScratchDir dir("zvcm-cfg-");
    const std::string path = dir / "zvcm.json";
    // A null content writes no file, so init is handed a path that does not exist; this is how
    // missing_file gets its open error.
    if (c.content != nullptr) std::ofstream(path) << c.content;
    // Config is one instance shared by every case, yet each case expects the keys it leaves alone
    // at the empty_object values (initDevice true, dumpModel false, "" and 0), so init must begin
    // from those values and not from what the previous case left.
    Config& cfg = Config::instance();
    EXPECT_EQ(c.ok, cfg.init(path.c_str()));
    const auto lines = log.take();
    if (c.message == nullptr) {
        // The streamed lines[0] is only evaluated when the expectation fails, that is when lines
        // is not empty, so it never indexes an empty vector.
        EXPECT_TRUE(lines.empty()) << lines[0].text;
    } else {
        // ASSERT ends the test on a wrong count, so lines[0] below is never read from an empty
        // vector.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("ERROR", lines[0].level);
        std::string message = c.message;
        const size_t at = message.find("<path>");
        // The placeholder is six characters and is replaced by the scratch file's full path, so
        // missing_file expects "Failed to open config file: " followed by that path.
        if (at != std::string::npos) message.replace(at, 6, path);
        // rfind with start position 0 returns 0 only when the text begins with message, which
        // makes this a prefix check; comment_refused therefore pins only "Failed to parse config
        // data: ".
        EXPECT_EQ(0u, lines[0].text.rfind(message, 0)) << lines[0].text;
    }
    EXPECT_EQ(c.initDevice, cfg.initDevice);
    EXPECT_EQ(c.dumpModel, cfg.dumpModel);
    EXPECT_EQ(c.dumpModelResult, cfg.dumpModelResult);
    EXPECT_EQ(c.behavior, cfg.unhandledExceptionBehavior);
}

// empty_file and leading_blank fail without logging anything. 18446744073709551615 is 2^64-1,
// above the signed 64-bit maximum. fraction_cut_to_zero shows truncation toward zero: 0.5 gives
// initDevice false and -2.9 gives -2. In bad_key_after_good_ones the null for dump_model_result
// fails, but init_device false and dump_model 1, read before it, stay applied while
// dumpModelResult keeps "".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFiles,
    testing::Values(
        FileCase{{"all_keys"},
                 R"({"init_device": 0, "dump_model": true, "dump_model_result": "r.txt",
                     "unhandled_exception_behavior": -3, "other": [1]})",
                 true,
                 nullptr,
                 false,
                 true,
                 "r.txt",
                 -3},
        FileCase{{"empty_object"}, "{}", true, nullptr, true, false, "", 0},
        FileCase{{"missing_file"}, nullptr, false, "Failed to open config file: <path>", true, false, "", 0},
        FileCase{{"empty_file"}, "", false, nullptr, true, false, "", 0},
        FileCase{{"leading_blank"}, " {}", false, nullptr, true, false, "", 0},
        FileCase{{"syntax_error"},
                 "{\"init_device\": }",
                 false,
                 "Failed to parse config data: [json.exception.parse_error",
                 true,
                 false,
                 "",
                 0},
        FileCase{{"comment_refused"}, "{/* c */}", false, "Failed to parse config data: ", true, false, "", 0},
        FileCase{{"string_for_number"},
                 R"({"dump_model": 1, "init_device": "yes"})",
                 false,
                 "Failed to parse config data: [json.exception.type_error.302] type must be number, but is string",
                 true,
                 false,
                 "",
                 0},
        // Numbers past the signed 64-bit range are refused, not converted.
        FileCase{{"integer_past_range"},
                 R"({"dump_model": 1, "init_device": 18446744073709551615})",
                 false,
                 "Failed to parse config data: number out of range",
                 true,
                 false,
                 "",
                 0},
        FileCase{{"float_past_range"},
                 R"({"unhandled_exception_behavior": 1e300})",
                 false,
                 "Failed to parse config data: number out of range",
                 true,
                 false,
                 "",
                 0},
        FileCase{{"fraction_cut_to_zero"},
                 R"({"init_device": 0.5, "unhandled_exception_behavior": -2.9})",
                 true,
                 nullptr,
                 false,
                 false,
                 "",
                 -2},
        FileCase{{"bad_key_after_good_ones"},
                 R"({"init_device": false, "dump_model": 1, "dump_model_result": null})",
                 false,
                 "Failed to parse config data: [json.exception.type_error",
                 false,
                 true,
                 "",
                 0}),
    zvtest::CaseName());

// init treats a null or empty path like "{}" and succeeds, while parseCfg with null data and
// length 0 returns false; none of the three calls logs anything.
TEST(ConfigPaths, NullOrEmptyPathIsAnEmptyObject)
{
    zvcm_test::LogCapture log;
    EXPECT_TRUE(Config::instance().init(nullptr));
    EXPECT_TRUE(Config::instance().init(""));
    EXPECT_FALSE(Config::instance().parseCfg(nullptr, 0));
    EXPECT_TRUE(log.take().empty());
}

// "0" does not turn initDevice off, "Y" turns iommu on, and "yes" is not taken as on for parseElf.
// Host memory is the one switch that a value can turn off.
TEST(ConfigEnvironment, SwitchesTurnOnNeverOffExceptHostMemory)
{
    setenv("ZVCM_INIT_DEV", "0", 1);
    setenv("ZVCM_ENABLE_IOMMU", "Y", 1);
    setenv("ZVCM_ENABLE_PARSE_ELF", "yes", 1);
    setenv("ZVCM_ENABLE_HOST_MEM", "0", 1);
    Config& cfg = Config::instance();
    EXPECT_TRUE(cfg.initDevice);
    EXPECT_TRUE(cfg.iommu);
    EXPECT_FALSE(cfg.parseElf);
    EXPECT_FALSE(cfg.hostMemory);
    const struct {
        const char* value;
        bool hostMemory;
    } hostMem[] = {{"1", true}, {"no", false}, {" 1", true}, {"2", false}, {"01", true}};
    for (const auto& h : hostMem) {
        setenv("ZVCM_ENABLE_HOST_MEM", h.value, 1);
        // The switches are read again only on reset, so each new value needs a reset before
        // hostMemory changes.
        ASSERT_TRUE(cfg.reset());
        EXPECT_EQ(h.hostMemory, cfg.hostMemory) << h.value;
    }
    // A file value overrides the environment until the next reset.
    const std::string text = "{\"init_device\": false}";
    // parseCfg takes a pointer and an explicit length, not a terminated string.
    ASSERT_TRUE(cfg.parseCfg(text.data(), text.size()));
    EXPECT_FALSE(cfg.initDevice);
    // reset drops the file's value: initDevice goes back to the value the environment gives, and
    // iommu is still on.
    cfg.reset();
    EXPECT_TRUE(cfg.initDevice);
    EXPECT_TRUE(cfg.iommu);
}

TEST(ZvcmMonitor, StartThenImmediateStopEndsTheThread)
{
    zvcm_test::LogCapture log;
    tarnwick::zvcm::zvcmUtilsStartMonitor();
    // Stopping right after starting must still wait for the thread, and it must log exactly one
    // waiting message and one exited message.
    tarnwick::zvcm::zvcmUtilsStopMonitor();
    EXPECT_FALSE(tarnwick::zvcm::zvcmUtilsMonitorRunning());
    std::vector<std::string> texts;
    for (const auto& l : log.take()) texts.push_back(l.text);
    EXPECT_EQ(1u, std::count(texts.begin(), texts.end(), "Waiting ZVCM monitor to exit."));
    EXPECT_EQ(1u, std::count(texts.begin(), texts.end(), "ZVCM monitor exited."));
    tarnwick::zvcm::zvcmUtilsStopMonitor();  // nothing left to stop: no message
    EXPECT_TRUE(log.take().empty());
}

TEST(ZvcmVersion, TextAndNumbers)
{
    // Every out-pointer may be null; the text is returned whether or not numbers are requested.
    const char* text = tarnwick::zvcm::zvcmUtilsGetVersion(nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ("ZVCM API 2.3.1.206, Commit: :d7708f0, Built: Wed 17 Jan 2024 05:53:28", text);
    uint32_t n[4] = {9, 9, 9, 9};
    // The same pointer must come back on each call, so a caller can keep the text it got first.
    EXPECT_EQ(text, tarnwick::zvcm::zvcmUtilsGetVersion(&n[0], &n[1], &n[2], &n[3]));
    // The presets of 9 show that each of the four numbers is overwritten, with 2, 3, 1 and 206
    // taken in order from the dotted version in the text.
    EXPECT_EQ(2u, n[0]);
    EXPECT_EQ(3u, n[1]);
    EXPECT_EQ(1u, n[2]);
    EXPECT_EQ(206u, n[3]);
}

}  // namespace
