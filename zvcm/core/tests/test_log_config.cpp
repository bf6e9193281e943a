// Configuration text: the line lexer, the parser, the built-in default text,
// installing and loading, and the hot update.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "log_engine.h"
#include "log_engine_reset.h"
#include "log_test_support.h"
#include "zv_scratch.h"
#include "zvcm_file_kinds.h"
#include "zvcm_watchdog.h"

using namespace zvlog;
using zvtest::ScratchDir;

namespace {

// One lexer expectation: the line type, and for lines that are not errors the indentation, key id
// and value.
struct LexCase {
    const char* text;
    int type;
    int indentation;
    int key;
    const char* value;  // null: no value expected
};

// The value is the range between value_start and value_end. A line with no value gives empty text.
std::string Value(const LogConfig& p)
{
    return p.value_start == nullptr ? std::string() : std::string(p.value_start, p.value_end);
}

TEST(ConfigLexer, ReadsOneLine)
{
    // The rows show several lexer rules. Tabs and spaces before the dash count toward the
    // indentation, one each. An opening quote also counts, giving 1 for "\"sync\"". A '#' ends the
    // value, which keeps the space before it ("50 m "). A quoted value ends at its closing quote,
    // and the rest of the line is ignored. Shortened keys such as "sy", "cat" and "categoryx" are
    // accepted, while "s", "cx", "Sync" and "sync1" are refused. The key and value columns of
    // error rows are not checked.
    const LexCase cases[] = {
        {"sync: sync", kLineKeyValue, 0, kKeySync, "sync"},
        {"  - channel: 0", kLineList, 2, kKeyChannel, "0"},
        {"    -device: 1", kLineList, 4, kKeyDevice, "1"},
        {"- \t channel: 3", kLineList, 0, kKeyChannel, "3"},
        {"# only a comment", kLineEmpty, 0, kKeyNone, nullptr},
        {"   \t", kLineEmpty, 4, kKeyNone, nullptr},
        {"limit_size: 50 m #only support M byte", kLineKeyValue, 0, kKeyLimitSize, "50 m "},
        {"path: \"./log/\"", kLineKeyValue, 0, kKeyPath, "./log/"},
        {"file: \"$PNAME-$YEAR\" anything @, after", kLineKeyValue, 0, kKeyFile, "$PNAME-$YEAR"},
        {"\"sync\": \"s\"", kLineKeyValue, 1, kKeySync, "s"},
        {"udp: a:b - c~d", kLineKeyValue, 0, kKeyUdp, "a:b - c~d"},
        {"category: 3", kLineKeyValue, 0, kKeyCategory, "3"},
        {"cat: 3", kLineKeyValue, 0, kKeyCategory, "3"},
        {"category_extend: 2", kLineKeyValue, 0, kKeyCategoryExtend, "2"},
        {"categoryx: 2", kLineKeyValue, 0, kKeyCategoryExtend, "2"},
        {"disable: false", kLineKeyValue, 0, kKeyDisable, "false"},
        {"hot_update: true", kLineKeyValue, 0, kKeyHotUpdate, "true"},
        {"priority: warn", kLineKeyValue, 0, kKeyPriority, "warn"},
        {"out_type: file", kLineKeyValue, 0, kKeyOutType, "file"},
        {"rollback: 5", kLineKeyValue, 0, kKeyRollback, "5"},
        {"no_prefix: true", kLineKeyValue, 0, kKeyNoPrefix, "true"},
        {"append_cr: false", kLineKeyValue, 0, kKeyAppendCr, "false"},
        {"sy : s", kLineKeyValue, 0, kKeySync, "s"},
        // Syntax errors.
        {"- - channel: 0", kLineError, 0, kKeyNone, nullptr},
        {"x_key: 1", kLineError, 0, kKeyNone, nullptr},
        {"cx: 1", kLineError, 0, kKeyNone, nullptr},
        {"dx: 1", kLineError, 0, kKeyNone, nullptr},
        {"px: 1", kLineError, 0, kKeyNone, nullptr},
        {"s: 1", kLineError, 0, kKeyNone, nullptr},
        {"Sync: s", kLineError, 0, kKeyNone, nullptr},
        {"sync1: s", kLineError, 0, kKeySync, nullptr},
        {"syncA: s", kLineError, 0, kKeySync, nullptr},
        {"sync s", kLineError, 0, kKeySync, nullptr},
        {"sync # note: s", kLineError, 0, kKeySync, nullptr},
        {"sync:", kLineError, 0, kKeySync, nullptr},
        {"sync:   # note", kLineError, 0, kKeySync, nullptr},
        {"rollback: -1", kLineError, 0, kKeyRollback, nullptr},
        {"file: a@b", kLineError, 0, kKeyFile, nullptr},
        {"file: a,b", kLineError, 0, kKeyFile, nullptr},
        {"file: a\\b", kLineError, 0, kKeyFile, nullptr},
        {"file: caf\xc3\xa9", kLineError, 0, kKeyFile, nullptr},
        {"@sync: s", kLineError, 0, kKeyNone, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = NewConfig();
        // start, cursor and end frame the text to lex, and line_number starts at 1 as for a whole
        // file.
        p->start = p->cursor = c.text;
        p->end = c.text + strlen(c.text);
        p->line_number = 1;
        int type = NextConfigLine(*p);
        EXPECT_EQ(c.type, type);
        // After an error, the lexer's position and fields are not checked.
        if (type == kLineError) {
            continue;
        }
        EXPECT_EQ(c.indentation, p->indentation);
        EXPECT_EQ(c.key, p->key_id);
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, Value(*p));
        }
        // Each text holds one line, so the next call must report the end.
        EXPECT_EQ(kLineEnd, NextConfigLine(*p));
    }
}

TEST(ConfigLexer, CountsLineEndsAndStopsAtTheEnd)
{
    // CR LF and LF CR are one line end each; a lone CR is one too.
    const std::string text = "sync: s\r\nsync: a\n\rsync: b\rsync: c";
    // The first three lines end in CR LF, LF CR and a lone CR. Each counts as one line end, so
    // line_number has reached 4 when the fourth line is read.
    auto p = NewConfig();
    p->start = p->cursor = text.data();
    p->end = text.data() + text.size();
    p->line_number = 1;
    for (const char* v : {"s", "a", "b"}) {
        ASSERT_EQ(kLineKeyValue, NextConfigLine(*p));
        EXPECT_EQ(v, Value(*p));
    }
    EXPECT_EQ(4, p->line_number);
    ASSERT_EQ(kLineKeyValue, NextConfigLine(*p));  // last line without a line end
    EXPECT_EQ("c", Value(*p));
    // Calling again at the end keeps returning kLineEnd instead of reading past end.
    EXPECT_EQ(kLineEnd, NextConfigLine(*p));
    EXPECT_EQ(kLineEnd, NextConfigLine(*p));
}

TEST(ConfigLexer, NulEndsTheText)
{
    const char text[] = "sync: s\n\0sync: x\n";
    auto p = NewConfig();
    p->start = p->cursor = text;
    // end includes the embedded NUL but not the array's own terminator. The lexer stops at that
    // NUL, so "sync: x" is never read.
    p->end = text + sizeof(text) - 1;
    ASSERT_EQ(kLineKeyValue, NextConfigLine(*p));
    EXPECT_EQ(kLineEnd, NextConfigLine(*p));
}

// Passes the text with its length, so the text needs no terminator.
int Parse(LogConfig& p, const std::string& text) { return ParseConfigText(p, text.data(), text.size()); }

TEST(ConfigParser, DefaultTextGivesTwelveChannels)
{
    struct Row {
        const char* file;
        int priority;
        bool append_cr;
        bool no_prefix;
        int file_enabled;
        int screen_enabled;
    };
    // One row for each of the twelve default channels. Channel 6 has screen output off, channel 9
    // has no prefix, channel 10 is the only one at INFO with no carriage return, and channel 11
    // has both devices off.
    const Row rows[kMaxChannels] = {
        {"$PNAME-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1}, {"zvcm-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},
        {"zvce-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},   {"zvcl-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},
        {"zvme-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},   {"zvml-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},
        {"rt-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 0},     {"nn-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},
        {"tm-$YEAR_$MON_$DAY_$PID", 3, true, false, 1, 1},     {"md-$YEAR_$MON_$DAY_$PID", 3, true, true, 1, 0},
        {"rs-$YEAR_$MON_$DAY_$PID", 2, false, true, 1, 1},     {"zvapi-$YEAR_$MON_$DAY_$PID", 3, true, false, 0, 0},
    };
    auto p = NewConfig();
    // The built-in text must parse without error, since it is the fallback for every failed load.
    ASSERT_EQ(0, Parse(*p, DefaultConfigText()));
    EXPECT_TRUE(p->hot_update);
    ASSERT_EQ(kMaxChannels, p->channel_count);
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        SCOPED_TRACE(ch);
        const ChannelConfig& c = p->channels[ch];
        const Row& r = rows[ch];
        EXPECT_EQ(ch, c.id);
        // Every default channel is synchronous.
        EXPECT_EQ(1, c.sync);
        EXPECT_EQ(r.priority, c.priority);
        EXPECT_EQ(0, c.category);
        EXPECT_EQ(0, c.category_extend);
        EXPECT_EQ(r.append_cr, c.append_cr);
        EXPECT_EQ(r.no_prefix, c.no_prefix);
        ASSERT_EQ(2, c.device_count);
        const DeviceConfig& f = c.devices[0];
        EXPECT_EQ(r.file_enabled, f.enabled);
        EXPECT_EQ(kOutFile, f.out_type);
        EXPECT_EQ(r.priority, f.priority);
        EXPECT_STREQ("./log/", f.path);
        EXPECT_STREQ(r.file, f.file);
        EXPECT_EQ(5, f.rollback);
        // "50 m" in limit_size is counted in millions of bytes: 50 * 1000000.
        EXPECT_EQ(50000000, f.limit);
        const DeviceConfig& s = c.devices[1];
        EXPECT_EQ(1, s.id);
        EXPECT_EQ(r.screen_enabled, s.enabled);
        EXPECT_EQ(kOutScreen, s.out_type);
        // The screen device carries no priority of its own, so it keeps 0 and leaves filtering to
        // the channel.
        EXPECT_EQ(0, s.priority);
    }
}

TEST(ConfigParser, DefaultTextLayout)
{
    const std::string& t = DefaultConfigText();
    // The default text begins with a line end, then the top-level hot_update key, then channel 0.
    EXPECT_EQ(0u, t.find("\n hot_update: true\n\n - channel: 0\n    sync: sync\n    priority: warn\n"));
    EXPECT_NE(std::string::npos, t.find("    -device: 0\n        disable: false\n        out_type: file\n"
                                        "        priority: warn\n        category: 0\n        category_extend: 0\n"
                                        "        path: \"./log/\"\n        file: \"zvcm-$YEAR_$MON_$DAY_$PID\"\n"
                                        "        rollback: 5\n        limit_size: 50 m #only support M byte\n"
                                        "    -device: 1\n        disable: false\n        out_type: screen\n"
                                        "        category: 0\n        category_extend: 0\n - channel: 2\n"));
    EXPECT_NE(std::string::npos, t.find(" - channel: 10\n    sync: sync\n    priority: info\n    category: 0\n"
                                        "    category_extend: 0\n    append_cr: false\n    no_prefix: true\n"));
}

TEST(ConfigParser, RefusesMalformedStructure)
{
    std::string thirteen;
    // Channels 0 to 12 make thirteen, one more than kMaxChannels.
    for (int i = 0; i <= 12; ++i) {
        thirteen += "- channel: " + std::to_string(i) + "\n  sync: s\n";
    }
    std::string twentyone = "- channel: 0\n";
    // Devices 0 to 20 make twenty-one, one more than a channel takes.
    for (int i = 0; i <= 20; ++i) {
        twentyone += "  - device: " + std::to_string(i) + "\n    out_type: file\n";
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"channel 1 first", "- channel: 1\n  sync: s\n"},
        {"channel not a list line", "channel: 0\n  sync: s\n"},
        {"thirteenth channel", thirteen},
        {"twenty-first device", twentyone},
        {"device out of order", "- channel: 0\n  - device: 1\n    out_type: file\n"},
        {"device key at the device's indentation", "- channel: 0\n  - device: 0\n  out_type: file\n"},
        {"device key in a channel", "- channel: 0\n  out_type: file\n"},
        {"channel key in a device", "- channel: 0\n  - device: 0\n    sync: s\n"},
        {"unknown top key", "sync: s\n"},
        {"comment after a key", "- channel: 0\n  sync # c: s\n"},
        {"negative number", "- channel: 0\n  category: -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = NewConfig();
        // Every structural fault returns the same parse error 3, the code the installers report.
        EXPECT_EQ(3, Parse(*p, c.text));
    }
}

TEST(ConfigParser, IndentationDecidesTheLevel)
{
    auto p = NewConfig();
    // Indentation decides where a key belongs. "priority: error" at indentation 4 returns to
    // channel 0 after the device block at 8, and "hot_update" at 1 is a top-level key.
    ASSERT_EQ(0, Parse(*p,
                       " - channel: 0\n"
                       "    sync: sync # comment after a value\n"
                       "    -device: 0\n"
                       "        out_type: udp\n"
                       "    priority: error\n"
                       " - channel: 1\n"
                       " hot_update: true\n"));
    EXPECT_TRUE(p->hot_update);
    ASSERT_EQ(2, p->channel_count);
    EXPECT_EQ(1, p->channels[0].sync);
    // "error" gives 4, and it is set on the channel, not on device 0.
    EXPECT_EQ(4, p->channels[0].priority);
    EXPECT_EQ(kOutUdp, p->channels[0].devices[0].out_type);
    // Unset keys keep 0: asynchronous, every level, device disabled.
    EXPECT_EQ(0, p->channels[1].sync);
    EXPECT_EQ(0, p->channels[1].priority);
    // append_cr is true when the key is not given, unlike the fields that stay 0.
    EXPECT_TRUE(p->channels[1].append_cr);
    EXPECT_EQ(0, p->channels[0].devices[0].enabled);
}

TEST(ConfigParser, ValueForms)
{
    struct Case {
        const char* line;  // a channel key (indent 2) or a device key (indent 4)
        bool device;
        // Member pointers pick the field to read: a channel field when device is false, a device
        // field otherwise.
        int64_t ChannelConfig::*channel_field;
        int64_t DeviceConfig::*device_field;
        int64_t expected;
    };
    // Priorities are matched on their first letter in either case: t 0, d 1, i 2, w 3, e 4, a 5, f
    // 6. An unknown letter gives 0. Numbers take their leading digits, and none gives 0.
    // 4294967299 is 2^32 + 3, so a 32-bit channel category keeps 3 while the device category keeps
    // the whole value. Only the exact "false" or "0" for disable enables a device.
    const Case cases[] = {
        {"priority: Warning", false, &ChannelConfig::priority, nullptr, 3},
        {"priority: w", false, &ChannelConfig::priority, nullptr, 3},
        {"priority: WARN", false, &ChannelConfig::priority, nullptr, 3},
        {"priority: trace", false, &ChannelConfig::priority, nullptr, 0},
        {"priority: x", false, &ChannelConfig::priority, nullptr, 0},
        {"priority: Alarm", false, &ChannelConfig::priority, nullptr, 5},
        {"priority: debug", false, &ChannelConfig::priority, nullptr, 1},
        {"priority: E", false, &ChannelConfig::priority, nullptr, 4},
        {"priority: fatal", false, &ChannelConfig::priority, nullptr, 6},
        {"priority: info", false, &ChannelConfig::priority, nullptr, 2},
        {"category: 3abc", false, &ChannelConfig::category, nullptr, 3},
        {"category_extend: x", false, &ChannelConfig::category_extend, nullptr, 0},
        {"category: 4294967299", false, &ChannelConfig::category, nullptr, 3},  // read as 32 bits
        {"category: 4294967299", true, nullptr, &DeviceConfig::category, 4294967299LL},
        {"limit_size: 50 m", true, nullptr, &DeviceConfig::limit, 50000000},
        {"limit_size: 7", true, nullptr, &DeviceConfig::limit, 7000000},
        {"rollback: 12 files", true, nullptr, &DeviceConfig::rollback, 12},
        {"disable: false", true, nullptr, &DeviceConfig::enabled, 1},
        {"disable: 0", true, nullptr, &DeviceConfig::enabled, 1},
        {"disable: False", true, nullptr, &DeviceConfig::enabled, 0},
        {"disable: true", true, nullptr, &DeviceConfig::enabled, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = "- channel: 0\n";
        // A channel key goes at indentation 2 under channel 0. A device key goes at indentation 4
        // under an added device 0.
        text += c.device ? std::string("  - device: 0\n    ") + c.line + "\n" : std::string("  ") + c.line + "\n";
        auto p = NewConfig();
        ASSERT_EQ(0, Parse(*p, text));
        int64_t got = c.device ? p->channels[0].devices[0].*c.device_field : p->channels[0].*c.channel_field;
        EXPECT_EQ(c.expected, got);
    }
}

TEST(ConfigParser, SwitchesAndTypes)
{
    const struct {
        const char* text;
        // Only the exact "false" or "0" switches hot_update off. "False" and "yes" leave it on.
        bool hot_update;
    } switches[] = {{"hot_update: False\n", true},
                    {"hot_update: false\n", false},
                    {"hot_update: 0\n", false},
                    {"hot_update: yes\n", true}};
    for (const auto& s : switches) {
        SCOPED_TRACE(s.text);
        auto p = NewConfig();
        ASSERT_EQ(0, Parse(*p, s.text));
        EXPECT_EQ(s.hot_update, p->hot_update);
    }
    const struct {
        const char* value;
        int out_type;
    } types[] = {{"file", kOutFile}, {"F", kOutFile}, {"screen", kOutScreen}, {"Udp", kOutUdp}, {"none", kOutNone}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.value);
        auto p = NewConfig();
        ASSERT_EQ(0, Parse(*p, std::string("- channel: 0\n  - device: 0\n    out_type: ") + t.value + "\n"));
        EXPECT_EQ(t.out_type, p->channels[0].devices[0].out_type);
    }
    auto p = NewConfig();
    ASSERT_EQ(0, Parse(*p, "- channel: 0\n  sync: async\n  no_prefix: f\n  append_cr: 0\n  sync: sync\n"));
    EXPECT_EQ(1, p->channels[0].sync);  // a key given twice takes its last value
    EXPECT_FALSE(p->channels[0].no_prefix);
    // "f" and "0" both switch the two flags off.
    EXPECT_FALSE(p->channels[0].append_cr);
}

TEST(ConfigParser, TextFieldsKeepTheirLimits)
{
    const std::string f48(48, 'a'), f49(49, 'b'), p198(198, 'c'), p199(199, 'd');
    auto p = NewConfig();
    // Device 0 gets values exactly at their limits: a 48-character file and a 198-character path.
    // Device 1 gets values one character longer.
    ASSERT_EQ(0, Parse(*p, "- channel: 0\n  - device: 0\n    file: " + f48 + "\n    path: " + p198 +
                               "\n  - device: 1\n    file: " + f49 + "\n    path: " + p199 + "\n"));
    EXPECT_EQ(f48, p->channels[0].devices[0].file);
    EXPECT_EQ(p198, p->channels[0].devices[0].path);
    // A value over its limit is not cut. The field stays empty and the parse still succeeds.
    EXPECT_STREQ("", p->channels[0].devices[1].file);
    EXPECT_STREQ("", p->channels[0].devices[1].path);
}

TEST(ConfigParser, SkipsByteOrderMark)
{
    auto p = NewConfig();
    // The three leading bytes are a UTF-8 byte order mark, which is skipped before the first line.
    ASSERT_EQ(0, Parse(*p, "\xEF\xBB\xBF- channel: 0\n  sync: s\n"));
    EXPECT_EQ(1, p->channel_count);
}

TEST(ConfigParser, UdpAddress)
{
    const struct {
        const char* value;
        // Without a port, or with a host name instead of digits, neither the address nor the port
        // is set, and both read 0.
        const char* address;  // null: both stay 0
        int port;
    } cases[] = {
        {"127.0.0.1:5000", "127.0.0.1", 5000},
        {"192.168.1.20 : 514", "192.168.1.20", 514},
        {"10.1.2.3", nullptr, 0},
        {"localhost:80", nullptr, 0},
        {"0.0.0.1:9", "0.0.0.1", 9},  // the leading "0." is skipped: address "1"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int64_t address = -1, port = -1;
        ParseUdpAddress(c.value, c.value + strlen(c.value), &address, &port);
        if (c.address == nullptr) {
            EXPECT_EQ(0, address);
            EXPECT_EQ(0, port);
            continue;
        }
        // The address is kept in network byte order, as inet_addr gives it, and the port as htons
        // gives it.
        EXPECT_EQ(static_cast<int64_t>(inet_addr(c.address)), address);
        EXPECT_EQ(static_cast<int64_t>(htons(static_cast<uint16_t>(c.port))), port);
    }
}

class ConfigInstall : public ::testing::Test {
protected:
    // Engine() is process-wide, so each test leaves it stopped and with no configuration for the
    // next.
    void TearDown() override { zvlog_test::ResetEngine(); }
    static int Install(const std::string& text, const char* name = "")
    {
        return InstallConfigText(Engine(), text.data(), text.size(), name);
    }
};

TEST_F(ConfigInstall, ReportsWhyATextIsRefused)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(3, Install("- channel: 0\n  sync: s\n  bogus: 1 and more text after it\n", "cfg"));
    EXPECT_EQ("load has error:<3> in line:[3], line type:3 before:ogus: 1 and more text after it\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, Engine().channel_count.load());

    testing::internal::CaptureStdout();
    // A text with no channel parses but cannot start, giving -2. Its message has no line end.
    EXPECT_EQ(-2, Install("hot_update: true\n"));
    EXPECT_EQ("start error 2", testing::internal::GetCapturedStdout());

    ASSERT_EQ(0, Install("- channel: 0\n  sync: s\n"));
    ASSERT_EQ(0, StartEngine(Engine()));
    testing::internal::CaptureStdout();
    // Once the engine runs, installing another text is refused with -1.
    EXPECT_EQ(-1, Install("- channel: 0\n", "name"));
    EXPECT_EQ("init from ymal:<name> text error\n", testing::internal::GetCapturedStdout());
}

TEST_F(ConfigInstall, LoadsOnlyReadableRegularFiles)
{
    ScratchDir dir("zvlog-config-");
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir / "missing.cfg", "open file error"},
        {dir.path(), "open file error"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, LoadConfigFile(Engine(), c.path.c_str()));
        EXPECT_EQ("ymal:<" + c.path + "> " + c.message + "\n", testing::internal::GetCapturedStdout());
    }
    const std::string big = dir / "big.cfg";
    // One byte over kMaxConfigFile is enough to refuse the file before it is read.
    zvlog_test::WriteFile(big, std::string(kMaxConfigFile + 1, '#'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, LoadConfigFile(Engine(), big.c_str()));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("is larger than"));

    const std::string good = dir / "kslog.cfg";
    zvlog_test::WriteFile(good, "- channel: 0\n  sync: s\n");
    struct utimbuf times = {1000000, 1234567};
    // A known modification time lets the test check that the file's time is stored for the hot
    // update.
    ASSERT_EQ(0, utime(good.c_str(), &times));
    EXPECT_EQ(0, LoadConfigFile(Engine(), good.c_str()));
    EXPECT_STREQ(good.c_str(), Engine().config_path);
    // The time is stored on channel 11 as well, although the text defines only channel 0.
    EXPECT_EQ(1234567, Engine().channels[0].config_mtime.load());
    EXPECT_EQ(1234567, Engine().channels[11].config_mtime.load());
}

// LoadConfigFile given every kind of outside name: each ends at once with
// its message, and only a regular file within the bound is installed (a
// link to one is followed).
TEST_F(ConfigInstall, LoadsEveryKindOfNameAtOnce)
{
    zvcm_test::Watchdog dog;
    for (const auto& k : zvcm_test::kFileKinds) {
        SCOPED_TRACE(k.name);
        ScratchDir dir("zvlog-config-kinds-");
        const std::string path =
            zvcm_test::MakeFileOfKind(dir, "kslog.cfg", k.kind, kMaxConfigFile, "- channel: 0\n  sync: s\n");
        testing::internal::CaptureStdout();
        // The call runs inside dog.within under the kind's name, which the test's own comment
        // above ties to ending at once.
        const int rc = dog.within(k.name, [&] { return LoadConfigFile(Engine(), path.c_str()); });
        const std::string out = testing::internal::GetCapturedStdout();
        switch (k.kind) {
            case zvcm_test::FileKind::kLinkToGood:
                EXPECT_EQ(0, rc);
                EXPECT_EQ("", out);
                // The link is followed, and the one channel of the good text is installed.
                EXPECT_EQ(1, Engine().channel_count.load());
                break;
            case zvcm_test::FileKind::kEmpty:
                EXPECT_EQ(-2, rc);
                // An empty file opens and parses to no channel. The installer's "start error 2"
                // comes first, then the loader's line.
                EXPECT_EQ("start error 2ymal:<" + path + "> has parse/init error\n", out);
                break;
            case zvcm_test::FileKind::kOverBound:
                EXPECT_EQ(-1, rc);
                EXPECT_EQ("ymal:<" + path + "> is larger than 1048576 bytes\n", out);
                break;
            default:
                EXPECT_EQ(-1, rc);
                EXPECT_EQ("ymal:<" + path + "> open file error\n", out);
        }
        // A kind that installed a configuration must not leave it in place for the next kind.
        zvlog_test::ResetEngine();
    }
}

TEST_F(ConfigInstall, ParseAndStartNeedsAnIdleEngine)
{
    const std::string& text = DefaultConfigText();
    ASSERT_EQ(0, ParseAndStart(Engine(), text.data(), text.size()));
    EXPECT_EQ(kEngineRunning, Engine().state.load());
    // A text given directly, not loaded from a file, leaves config_path empty.
    EXPECT_STREQ("", Engine().config_path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, ParseAndStart(Engine(), text.data(), text.size()));
    // The second call finds the engine running (state 2) and refuses, because it needs the
    // uninitialised state 0.
    EXPECT_EQ("parse and start error. state:<2> not uninit:<0>.\n", testing::internal::GetCapturedStdout());
}

// The hot update, driven directly: each channel re-reads the file at its
// drain pass when 5 seconds have passed since its last check.
class HotUpdate : public ConfigInstall {
protected:
    void SetUp() override
    {
        cfg_ = dir_ / "kslog.cfg";
        // The fixture's text has hot_update on and channel 0 at WARN, with a device that has no
        // output. The time 1000 lets later writes be told apart by their times.
        Write(
            "hot_update: true\n- channel: 0\n  sync: s\n  priority: warn\n  - device: 0\n    disable: false\n"
            "    out_type: none\n    priority: warn\n",
            1000);
        ASSERT_EQ(0, LoadConfigFile(Engine(), cfg_.c_str()));
        ASSERT_EQ(0, StartEngine(Engine()));
    }
    void Write(const std::string& text, time_t mtime)
    {
        zvlog_test::WriteFile(cfg_, text);
        // The access and modification times are both set to mtime, and the check compares the
        // modification time with config_mtime.
        struct utimbuf times = {mtime, mtime};
        ASSERT_EQ(0, utime(cfg_.c_str(), &times));
    }
    LogChannel& Channel() { return Engine().channels[0]; }
    // Makes the next check due at once.
    void Due() { Channel().last_check.store(0); }

    ScratchDir dir_{"zvlog-config-"};
    std::string cfg_;
};

TEST_F(HotUpdate, ReplacesFiltersAndAppendsDevices)
{
    Due();
    // A check that is due, against a file whose time still matches config_mtime, reports -6 and
    // changes nothing.
    EXPECT_EQ(-6, CheckHotUpdate(Engine(), 0));  // unchanged file
    // That check reset the timer, so an immediate second check is not due and returns 0 without
    // reading.
    EXPECT_EQ(0, CheckHotUpdate(Engine(), 0));   // not due yet

    Write(
        "hot_update: true\n- channel: 0\n  sync: async\n  priority: debug\n  no_prefix: true\n"
        "  - device: 0\n    disable: true\n    out_type: file\n    file: other\n    priority: error\n"
        "    rollback: 3\n    limit_size: 2\n    udp: 127.0.0.1:9000\n"
        "  - device: 1\n    disable: false\n    out_type: screen\n    category: 4\n",
        2000);
    Due();
    ASSERT_EQ(0, CheckHotUpdate(Engine(), 0));
    LogChannel& c = Channel();
    // The channel's priority takes the new "debug", which is 1.
    EXPECT_EQ(1, c.priority.load());
    EXPECT_EQ(2000, c.config_mtime.load());
    // Never changed by the update: sync, no_prefix, out_type and file of existing devices.
    EXPECT_EQ(1, c.sync);
    EXPECT_FALSE(c.no_prefix);
    EXPECT_EQ(kOutNone, c.devices[0].out_type);
    EXPECT_STREQ("", c.devices[0].file);
    EXPECT_EQ(0, c.devices[0].enabled.load());
    // Device 0 takes the new values: priority "error" (4), rollback 3 and a limit of 2 * 1000000.
    // The udp port is stored as htons gives it.
    EXPECT_EQ(4, c.devices[0].priority.load());
    EXPECT_EQ(3, c.devices[0].rollback.load());
    EXPECT_EQ(2000000, c.devices[0].limit.load());
    EXPECT_EQ(static_cast<int64_t>(htons(9000)), c.devices[0].udp_port.load());
    // Device 1 was absent, so it is appended with its type and category.
    ASSERT_EQ(2, c.device_count.load());
    EXPECT_EQ(kOutScreen, c.devices[1].out_type);
    EXPECT_EQ(4, c.devices[1].category.load());
}

TEST_F(HotUpdate, LeavesTheConfigurationOnFailures)
{
    Write("hot_update: true\n- channel: 0\n  sync: s\n  bogus: 1\n", 3000);
    Due();
    // A parse error makes the check fail with 103. The channel keeps WARN (3).
    EXPECT_EQ(103, CheckHotUpdate(Engine(), 0));
    EXPECT_EQ(3, Channel().priority.load());
    // The failed file's time is still recorded, so the same bad file is not parsed on every pass.
    EXPECT_EQ(3000, Channel().config_mtime.load());  // not tried again until it changes
    Due();
    EXPECT_EQ(-6, CheckHotUpdate(Engine(), 0));

    Write(
        "hot_update: true\n- channel: 0\n  priority: info\n  - device: 0\n    out_type: file\n"
        "  - device: 1\n    out_type: file\n",
        4000);
    Due();
    // Device 1 does not exist yet: it is appended.
    EXPECT_EQ(0, CheckHotUpdate(Engine(), 0));
    EXPECT_EQ(2, Channel().device_count.load());

    Write("hot_update: false\n- channel: 0\n  priority: trace\n", 5000);
    Due();
    // The update is applied, so priority becomes trace (0), and the new hot_update: false takes
    // effect as well.
    EXPECT_EQ(0, CheckHotUpdate(Engine(), 0));
    EXPECT_EQ(0, Channel().priority.load());
    Due();
    // Channel 1 was never configured, so its check fails with -1.
    EXPECT_EQ(-2, CheckHotUpdate(Engine(), 0));  // switched off by the last text
    EXPECT_EQ(-1, CheckHotUpdate(Engine(), 1));

    Engine().hot_update.store(true);
    ASSERT_EQ(0, remove(cfg_.c_str()));
    Due();
    // hot_update is switched back on so that the check gets as far as the file. A removed file
    // then fails with -5.
    EXPECT_EQ(-5, CheckHotUpdate(Engine(), 0));
}

// The file a running engine re-reads, replaced by every kind of outside
// name: the check ends at once (-5 for a name that is no regular file within
// the bound, -7 for an empty one, which holds no channel) and keeps the
// configuration, the hot update included; a link to a changed good file is
// followed.
TEST_F(HotUpdate, EveryKindOfNameAtTheFilesPlaceEndsAtOnce)
{
    zvcm_test::Watchdog dog;
    const std::string good = "hot_update: true\n- channel: 0\n  sync: s\n  priority: error\n";
    for (const auto& k : zvcm_test::kFileKinds) {
        SCOPED_TRACE(k.name);
        ScratchDir dir("zvlog-hot-kinds-");
        const std::string path = zvcm_test::MakeFileOfKind(dir, "kslog.cfg", k.kind, kMaxConfigFile, good);
        // The engine is pointed at the kind's path. Setting config_mtime to 1 makes any real file
        // count as changed.
        snprintf(Engine().config_path, sizeof(Engine().config_path), "%s", path.c_str());
        Channel().config_mtime.store(1);
        Channel().priority.store(3);
        Due();
        const int rc = dog.within(k.name, [&] { return CheckHotUpdate(Engine(), 0); });
        if (k.kind == zvcm_test::FileKind::kLinkToGood) {
            EXPECT_EQ(0, rc);
            // The good text's "error" (4) replaces the 3 set above, so the link was followed and
            // read.
            EXPECT_EQ(4, Channel().priority.load());
            continue;
        }
        EXPECT_EQ(k.kind == zvcm_test::FileKind::kEmpty ? -7 : -5, rc);
        EXPECT_EQ(3, Channel().priority.load());
        // Neither the priority nor the hot update switch changes when the name fails.
        EXPECT_TRUE(Engine().hot_update.load());
    }
}

TEST_F(HotUpdate, LoweredPriorityTakesEffectAtTheNextDrain)
{
    // A message below the old priority is refused; once the file changes and
    // a drain pass runs the check, the same level passes.
    EXPECT_EQ(nullptr, ReserveLine(Engine(), 0, 2, 0, nullptr, 0, 0, nullptr, 0, 3).slot);
    Write(
        "hot_update: true\n- channel: 0\n  sync: s\n  priority: info\n  - device: 0\n    disable: false\n"
        "    out_type: none\n    priority: info\n",
        6000);
    Due();
    // Level 3 passes the old priority, so a slot is reserved and its commit can trigger the drain.
    LogLine line = ReserveLine(Engine(), 0, 3, 0, nullptr, 0, 0, nullptr, 0, 3);
    ASSERT_NE(nullptr, line.slot);
    CommitLine(line);  // drains, and the drain runs the check
    // The new text's "info" (2) is now the channel's priority.
    EXPECT_EQ(2, Channel().priority.load());
    LogLine info = ReserveLine(Engine(), 0, 2, 0, nullptr, 0, 0, nullptr, 0, 3);
    EXPECT_NE(nullptr, info.slot);
    CommitLine(info);
}

}  // namespace

namespace {

// The level check follows the channel's priority and its device 0 through
// every way they change: installing a text, a hot update, clearing.
TEST_F(HotUpdate, LevelCheckFollowsPriorityAndDeviceZero)
{
    struct Step {
        const char* what;
        const char* text;  // null: clear the engine's configuration instead
        int priority;      // the channel's priority after the step
        bool device_zero;  // its device 0 enabled after the step
    };
    // The "installed" row has no text and checks the state SetUp left. The "cleared" row resets
    // the engine, after which nothing passes.
    const Step steps[] = {
        {"installed", nullptr, 3, true},
        {"priority lowered", "  priority: debug\n  - device: 0\n    disable: false\n", 1, true},
        {"device 0 disabled", "  priority: debug\n  - device: 0\n    disable: true\n", 1, false},
        {"enabled again at the top", "  priority: fatal\n  - device: 0\n    disable: false\n", 6, true},
        {"every level", "  priority: trace\n  - device: 0\n    disable: false\n", 0, true},
        {"cleared", "", 0, false},
    };
    time_t mtime = 7000;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Each text is written with a new, larger time so that the due check sees a change.
        if (s.text != nullptr && s.text[0] != '\0') {
            Write(std::string("hot_update: true\n- channel: 0\n  sync: s\n") + s.text, ++mtime);
            Due();
            ASSERT_EQ(0, CheckHotUpdate(Engine(), 0));
        } else if (s.text != nullptr) {
            zvlog_test::ResetEngine();
        }
        ASSERT_EQ(s.priority, Channel().priority.load());
        ASSERT_EQ(s.device_zero, Channel().devices[0].enabled.load() != 0);
        // The range runs from two below level 0 to one above the last level, so both edges are
        // tested.
        for (int level = -2; level <= kLevelCount + 1; ++level) {
            // A level passes only when device 0 is enabled, the level is at least the channel's
            // priority, and the level is below kLevelCount.
            const bool expected = s.device_zero && level >= s.priority && level < kLevelCount;
            EXPECT_EQ(expected, IsLevelEnabled(0, level)) << "level " << level;
        }
        // Other channels and modules outside 0 to 11 never pass.
        for (int module : {-1, 1, 11, 12, 1 << 20}) {
            for (int level = 0; level < kLevelCount; ++level) {
                EXPECT_FALSE(IsLevelEnabled(module, level)) << "module " << module << " level " << level;
            }
        }
    }
}

}  // namespace
