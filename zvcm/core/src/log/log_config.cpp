// Logger configuration: the line lexer and parser of kslog.cfg, installing a
// parsed text into the idle engine, loading the file, the built-in default
// text and the hot update of a running engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "log_engine.h"
#include "zvcm_file.h"

namespace zvlog {

namespace {

// Used both for indentation and for the spacing around keys and values. Because quotes count as
// spaces, a quoted value such as "./log/" starts after its opening quote, and a quote before a key
// adds to the indentation.
inline bool IsSpace(char c)
{
    // The double quote counts as whitespace everywhere except inside a value.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '"';
}

// Keys hold only lowercase letters and underscores, so a key ends at its first other character.
inline bool IsKeyChar(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

inline bool IsValueChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
}

inline bool AtLineEnd(const LogConfig& p, const char* q)
{
    // The bound is checked first, so nothing at or past end is read.
    return q >= p.end || *q == '\0' || *q == '\n' || *q == '\r';
}

// Only the first one or two letters choose the key, and the rest of the word is never compared, so
// any key starting with 's' gives kKeySync. The caller makes sure len is at least 2, so key[1]
// lies inside the key. "category" has 8 letters and maps to kKeyCategory, while the longer
// "category_extend" maps to kKeyCategoryExtend.
int RecognizeKey(const char* key, size_t len)
{
    switch (key[0]) {
        case 'c':
            if (key[1] == 'h') return kKeyChannel;
            if (key[1] == 'a') return len <= 8 ? kKeyCategory : kKeyCategoryExtend;
            return kKeyNone;
        case 'd':
            if (key[1] == 'e') return kKeyDevice;
            if (key[1] == 'i') return kKeyDisable;
            return kKeyNone;
        case 'p':
            if (key[1] == 'r') return kKeyPriority;
            if (key[1] == 'a') return kKeyPath;
            return kKeyNone;
        case 's':
            return kKeySync;
        case 'h':
            return kKeyHotUpdate;
        case 'o':
            return kKeyOutType;
        case 'f':
            return kKeyFile;
        case 'l':
            return kKeyLimitSize;
        case 'r':
            return kKeyRollback;
        case 'u':
            return kKeyUdp;
        case 'n':
            return kKeyNoPrefix;
        case 'a':
            return kKeyAppendCr;
        default:
            return kKeyNone;
    }
}

// The leading decimal digits of a value (wrapping, never undefined).
uint64_t LeadingInteger(const char* s, const char* end)
{
    uint64_t v = 0;
    // Stops at the first non-digit: "50 m" yields 50, and an empty or non-numeric value yields 0.
    // The arithmetic is unsigned, so overflow wraps.
    for (; s < end && *s >= '0' && *s <= '9'; ++s) {
        v = v * 10u + static_cast<uint64_t>(*s - '0');
    }
    return v;
}

int32_t Int32Value(const LogConfig& p)
{
    // Keeps the low 32 bits of the parsed number, going through uint32_t so the narrowing is
    // defined.
    return static_cast<int32_t>(static_cast<uint32_t>(LeadingInteger(p.value_start, p.value_end)));
}

int64_t Int64Value(const LogConfig& p) { return static_cast<int64_t>(LeadingInteger(p.value_start, p.value_end)); }

int LevelValue(char c)
{
    // Only the first letter of a level name counts, in either case: "warn" gives 3, "info" 2,
    // "debug" 1, and an unknown letter gives 0.
    switch (c) {
        case 'a':
        case 'A':
            return 5;
        case 'd':
        case 'D':
            return 1;
        case 'e':
        case 'E':
            return 4;
        case 'f':
        case 'F':
            return 6;
        case 'i':
        case 'I':
            return 2;
        case 'w':
        case 'W':
            return 3;
        default:
            return 0;
    }
}

// Only a value starting with '0' or a lowercase 'f' is off: "false" and "0" give false, while
// "true", "1" or "yes" give true.
bool SwitchValue(char c) { return !(c == '0' || c == 'f'); }

int OutTypeValue(char c)
{
    switch (c) {
        case 'f':
        case 'F':
            return kOutFile;
        case 's':
        case 'S':
            return kOutScreen;
        case 'u':
        case 'U':
            return kOutUdp;
        default:
            return kOutNone;
    }
}

// Copies a text value when it fits; a longer value is ignored.
void SetText(char* field, size_t max, const LogConfig& p)
{
    // The value runs from value_start to value_end. It excludes a closing quote but keeps any
    // spaces before a '#' or the line end.
    size_t len = static_cast<size_t>(p.value_end - p.value_start);
    if (len > max) {
        return;
    }
    // The terminator goes after len bytes, so field must hold max + 1 bytes.
    memcpy(field, p.value_start, len);
    field[len] = '\0';
}

// How a nested body stopped: at the end of the text, on a bad line, or at a line of an outer level
// that was pushed back.
enum BodyResult { kBodyEnd, kBodyError, kBodyHandedBack };

void HandBack(LogConfig& p)
{
    // Rewinding both the cursor and the count lets the caller's NextConfigLine read this same line
    // again as one of its own.
    p.cursor = p.line_start;
    p.line_number--;
}

// Reads the next line of a body nested deeper than `indentation`: true with
// `*type` set for such a line; false with `*end` set once the body is over
// (end of text, an error, or a line of an outer level, handed back).
bool NextBodyLine(LogConfig& p, int indentation, int* type, BodyResult* end)
{
    for (;;) {
        *type = NextConfigLine(p);
        if (*type == kLineEnd) {
            *end = kBodyEnd;
            return false;
        }
        if (*type == kLineError) {
            *end = kBodyError;
            return false;
        }
        // Blank and comment-only lines carry no indentation meaning and are skipped in every body.
        if (*type == kLineEmpty) continue;
        // A line no deeper than the list item that opened this body ends the body.
        if (p.indentation <= indentation) {
            HandBack(p);
            *end = kBodyHandedBack;
            return false;
        }
        return true;
    }
}

BodyResult ParseDeviceBody(LogConfig& p, DeviceConfig& d, int indentation)
{
    int type = kLineEmpty;
    BodyResult end = kBodyEnd;
    while (NextBodyLine(p, indentation, &type, &end)) {
        char first = *p.value_start;
        switch (p.key_id) {
            case kKeyDisable:
                // The key is "disable", so "disable: false" or "disable: 0" enable the device (1),
                // and any other value disables it (0).
                d.enabled = (first == '0' || first == 'f') ? 1 : 0;
                break;
            case kKeyPriority:
                d.priority = LevelValue(first);
                break;
            case kKeyCategory:
                d.category = Int64Value(p);
                break;
            case kKeyCategoryExtend:
                d.category_extend = Int64Value(p);
                break;
            case kKeyOutType:
                d.out_type = OutTypeValue(first);
                break;
            case kKeyFile:
                SetText(d.file, kFilePatternMax, p);
                break;
            case kKeyPath:
                SetText(d.path, kPathMax, p);
                break;
            case kKeyLimitSize:
                // The limit is given in millions of bytes: "limit_size: 50 m" parses 50 and stores
                // 50000000. The product is unsigned, so it wraps instead of overflowing.
                d.limit = static_cast<int64_t>(LeadingInteger(p.value_start, p.value_end) * 1000000u);
                break;
            case kKeyRollback:
                d.rollback = Int64Value(p);
                break;
            case kKeyUdp:
                ParseUdpAddress(p.value_start, p.value_end, &d.udp_address, &d.udp_port);
                break;
            // A key that is valid elsewhere but not in a device, such as "channel" or "sync", ends
            // the whole parse as an error.
            default:
                return kBodyError;
        }
    }
    return end;
}

BodyResult ParseChannelBody(LogConfig& p, ChannelConfig& c, int indentation)
{
    int type = kLineEmpty;
    BodyResult end = kBodyEnd;
    while (NextBodyLine(p, indentation, &type, &end)) {
        char first = *p.value_start;
        switch (p.key_id) {
            case kKeyDevice: {
                // Devices must be list lines numbered 0, 1, 2 ... in order, at most kMaxDevices; a
                // "-device: 1" before "-device: 0" fails here.
                if (type != kLineList || c.device_count >= kMaxDevices || Int32Value(p) != c.device_count) {
                    p.line_type = kLineError;
                    return kBodyError;
                }
                DeviceConfig& d = c.devices[c.device_count];
                // Zeroed first, so every key the device body omits stays 0: disabled, level 0, no
                // output type.
                memset(&d, 0, sizeof(d));
                d.id = c.device_count++;
                // The device body ends at a line no deeper than the "-device" line. That line is
                // handed back and read by this loop, so a sibling device or a channel key
                // continues here, while the end of text or an error ends the channel too.
                BodyResult r = ParseDeviceBody(p, d, p.indentation);
                if (r != kBodyHandedBack) return r;
                break;
            }
            case kKeySync:
                // Only a value starting with 's', as in "sync", sets synchronous; any other value
                // clears it.
                c.sync = first == 's' ? 1 : 0;
                break;
            case kKeyPriority:
                c.priority = LevelValue(first);
                break;
            case kKeyCategory:
                c.category = Int32Value(p);
                break;
            case kKeyCategoryExtend:
                c.category_extend = Int32Value(p);
                break;
            case kKeyNoPrefix:
                c.no_prefix = SwitchValue(first);
                break;
            case kKeyAppendCr:
                c.append_cr = SwitchValue(first);
                break;
            default:
                return kBodyError;
        }
    }
    return end;
}

void CopyDevice(LogDevice& to, const DeviceConfig& from)
{
    // The runtime counters below (file size, day start, last failed open) start at zero for a
    // freshly installed device.
    to.id = from.id;
    to.out_type = from.out_type;
    memcpy(to.file, from.file, sizeof(to.file));
    memcpy(to.path, from.path, sizeof(to.path));
    to.enabled.store(from.enabled);
    to.priority.store(from.priority);
    to.category.store(from.category);
    to.category_extend.store(from.category_extend);
    to.limit.store(from.limit);
    to.rollback.store(from.rollback);
    to.udp_address.store(from.udp_address);
    to.udp_port.store(from.udp_port);
    to.file_size.store(0);
    to.day_start.store(0);
    to.failed_open_time.store(0);
}

void CopyChannel(LogChannel& to, const ChannelConfig& from)
{
    to.id = from.id;
    to.sync = from.sync;
    to.run_state.store(kRunIdle);
    to.config_mtime.store(0);
    to.last_check.store(0);
    to.no_prefix = from.no_prefix;
    to.append_cr = from.append_cr;
    // All kMaxDevices slots are copied, including unused ones, which ParseConfigText left zeroed.
    for (int d = 0; d < kMaxDevices; ++d) {
        CopyDevice(to.devices[d], from.devices[d]);
    }
    // Published with release after every device is copied, so a reader that loads the count with
    // acquire sees complete devices.
    to.device_count.store(from.device_count, std::memory_order_release);
    to.priority.store(from.priority);
    to.category.store(from.category);
    to.category_extend.store(from.category_extend);
}

// One row of the built-in configuration.
struct DefaultChannel {
    const char* file;
    const char* priority;
    const char* append_cr;  // null: no line
    const char* no_prefix;  // null: no line
    bool file_enabled;
    bool screen_enabled;
};

// Row ch becomes "- channel: ch". Each channel gets a file device 0 under ./log/ and a screen
// device 1, each enabled according to its flag.
constexpr DefaultChannel kDefaultChannels[kMaxChannels] = {
    {"$PNAME-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"zvcm-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"zvce-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"zvcl-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"zvme-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"zvml-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"rt-$YEAR_$MON_$DAY_$PID", "warn", "true", nullptr, true, false},
    {"nn-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"tm-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, true, true},
    {"md-$YEAR_$MON_$DAY_$PID", "warn", "true", "true", true, false},
    {"rs-$YEAR_$MON_$DAY_$PID", "info", "false", "true", true, true},
    {"zvapi-$YEAR_$MON_$DAY_$PID", "warn", nullptr, nullptr, false, false},
};

std::string BuildDefaultText()
{
    // Top-level lines are indented one space, channel keys four and device keys eight, so each
    // level is deeper than the list line that opens it: " - channel: 0" has indentation 1 and its
    // "    sync: sync" has 4.
    std::string t = "\n hot_update: true\n\n";
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        const DefaultChannel& row = kDefaultChannels[ch];
        std::string priority = std::string("priority: ") + row.priority + "\n";
        t += " - channel: " + std::to_string(ch) + "\n";
        t += "    sync: sync\n";
        // The same priority line is reused at the file device level. The screen device gets none,
        // so its priority stays 0.
        t += "    " + priority;
        t += "    category: 0\n";
        t += "    category_extend: 0\n";
        if (row.append_cr != nullptr) t += std::string("    append_cr: ") + row.append_cr + "\n";
        if (row.no_prefix != nullptr) t += std::string("    no_prefix: ") + row.no_prefix + "\n";
        t += "    -device: 0\n";
        // Inverted because the key is "disable": a true file_enabled writes "disable: false",
        // which the parser turns into enabled = 1.
        t += std::string("        disable: ") + (row.file_enabled ? "false" : "true") + "\n";
        t += "        out_type: file\n";
        t += "        " + priority;
        t += "        category: 0\n";
        t += "        category_extend: 0\n";
        t += "        path: \"./log/\"\n";
        t += std::string("        file: \"") + row.file + "\"\n";
        t += "        rollback: 5\n";
        // The '#' starts a comment. The parsed value is "50 m ", from which LeadingInteger takes
        // 50, giving 50000000 bytes.
        t += "        limit_size: 50 m #only support M byte\n";
        t += "    -device: 1\n";
        t += std::string("        disable: ") + (row.screen_enabled ? "false" : "true") + "\n";
        t += "        out_type: screen\n";
        t += "        category: 0\n";
        t += "        category_extend: 0\n";
    }
    return t;
}

}  // namespace

std::unique_ptr<LogConfig> NewConfig()
{
    std::unique_ptr<LogConfig> p(new LogConfig);
    // Every pointer starts null and every count zero.
    memset(p.get(), 0, sizeof(LogConfig));
    return p;
}

int NextConfigLine(LogConfig& p)
{
    // Parses one line from the cursor and leaves the cursor at the start of the next. Key and
    // value are kept as pointers into the text, so the text must outlive their use.
    const char* q = p.cursor;
    p.line_start = q;
    p.indentation = 0;
    p.key_id = kKeyNone;
    p.key_start = p.key_end = p.value_start = p.value_end = nullptr;
    auto fail = [&p](const char* at) {
        // On an error the cursor moves just past the offending character, which is where
        // InstallConfigText starts its excerpt.
        p.cursor = at < p.end ? at + 1 : p.end;
        p.line_type = kLineError;
        return kLineError;
    };
    // The end is reported without advancing, so repeated calls keep returning kLineEnd.
    if (q >= p.end || *q == '\0') {
        p.line_type = kLineEnd;
        return kLineEnd;
    }
    int type = kLineKeyValue;
    // Indentation counts each space, tab or quote before the first other character as one.
    while (q < p.end && IsSpace(*q)) {
        ++p.indentation;
        ++q;
    }
    if (AtLineEnd(p, q) || *q == '#') {
        type = kLineEmpty;
    } else {
        // A leading '-' marks a list item. Spaces after it do not add to the indentation, so " -
        // channel" and " -channel" both have indentation 1.
        if (*q == '-') {
            type = kLineList;
            ++q;
            while (!AtLineEnd(p, q) && IsSpace(*q)) ++q;
            if (!AtLineEnd(p, q) && *q == '-') return fail(q);
        }
        // The first key character must be a value character. One that is not a key character, such
        // as 'A' or '5', leaves an empty key that fails the length check below.
        if (AtLineEnd(p, q) || !IsValueChar(*q)) return fail(q);
        p.key_start = q;
        while (q < p.end && IsKeyChar(*q)) ++q;
        p.key_end = q;
        size_t key_len = static_cast<size_t>(p.key_end - p.key_start);
        // A key that is too short or unknown fails at its first letter.
        if (key_len < 2) return fail(p.key_start);
        p.key_id = RecognizeKey(p.key_start, key_len);
        if (p.key_id == kKeyNone) return fail(p.key_start);
        // A key directly followed by a digit or an uppercase letter, as in "device2:", is rejected
        // instead of being split.
        if (!AtLineEnd(p, q) && ((*q >= '0' && *q <= '9') || (*q >= 'A' && *q <= 'Z'))) return fail(q);
        while (!AtLineEnd(p, q) && IsSpace(*q)) ++q;
        if (AtLineEnd(p, q) || *q != ':') return fail(q);
        ++q;
        while (!AtLineEnd(p, q) && IsSpace(*q)) ++q;
        // A value may not be empty, a comment, or start with '-', so negative numbers cannot be
        // written.
        if (AtLineEnd(p, q) || *q == '#' || *q == '-' || !IsValueChar(*q)) return fail(q);
        p.value_start = q;
        // The value stops at the first quote or '#'. Spaces inside it are kept, and any other
        // non-value character fails the line.
        while (!AtLineEnd(p, q) && *q != '"' && *q != '#') {
            if (!IsValueChar(*q) && !IsSpace(*q)) return fail(q);
            ++q;
        }
        p.value_end = q;
    }
    // The rest of a comment, or what follows a closing quote or a "#".
    while (!AtLineEnd(p, q)) ++q;
    // The line number grows only when a line-break character is actually consumed, never at the
    // end of the text.
    if (q < p.end && *q != '\0') {
        char c = *q++;
        // A CR LF or LF CR pair counts as one line break; two identical characters count as two
        // lines.
        if (q < p.end && ((c == '\r' && *q == '\n') || (c == '\n' && *q == '\r'))) ++q;
        p.line_number++;
    }
    p.cursor = q;
    p.line_type = type;
    return type;
}

// Resets everything first, so a LogConfig can be reused. It returns 0 once the text runs out, or
// kLineError on the first bad line, leaving cursor, line_number and line_type there for the
// report.
int ParseConfigText(LogConfig& p, const char* text, size_t length)
{
    p.start = text;
    p.end = text + length;
    // A UTF-8 byte order mark at the start is skipped.
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        p.start += 3;
    }
    p.cursor = p.start;
    memset(p.channels, 0, sizeof(p.channels));
    p.channel_count = 0;
    p.hot_update = false;
    p.line_number = 1;
    for (;;) {
        int type = NextConfigLine(p);
        if (type == kLineEnd) return 0;
        if (type == kLineError) return kLineError;
        // Top-level keys are accepted at any indentation, but only hot_update and channel list
        // items are allowed here.
        if (type == kLineEmpty) continue;
        switch (p.key_id) {
            case kKeyHotUpdate:
                p.hot_update = SwitchValue(*p.value_start);
                break;
            case kKeyChannel: {
                // Channels must be list lines numbered 0, 1, 2 ... in order, at most kMaxChannels.
                if (type != kLineList || p.channel_count >= kMaxChannels || Int32Value(p) != p.channel_count) {
                    p.line_type = kLineError;
                    return kLineError;
                }
                ChannelConfig& c = p.channels[p.channel_count];
                memset(&c, 0, sizeof(c));
                c.id = p.channel_count++;
                // Defaults for keys the channel body omits: append_cr on, no_prefix off,
                // everything else zero.
                c.append_cr = true;
                c.no_prefix = false;
                BodyResult r = ParseChannelBody(p, c, p.indentation);
                // The end of text inside a channel body ends the parse successfully; a handed-back
                // line is read by this loop.
                if (r == kBodyEnd) return 0;
                if (r == kBodyError) return kLineError;
                break;
            }
            default:
                return kLineError;
        }
    }
}

void ParseUdpAddress(const char* start, const char* end, int64_t* address, int64_t* port)
{
    *address = 0;
    *port = 0;
    const char* q = start;
    while (q < end && !(*q >= '1' && *q <= '9')) ++q;
    const char* addr_start = q;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == '.')) ++q;
    const char* addr_end = q;
    while (q < end && !(*q >= '1' && *q <= '9')) ++q;
    if (q >= end) {
        return;  // no port
    }
    char addr[64];
    size_t len = static_cast<size_t>(addr_end - addr_start);
    // Truncation keeps the copy inside addr.
    if (len >= sizeof(addr)) {
        len = sizeof(addr) - 1;  // inet_addr refuses it anyway
    }
    memcpy(addr, addr_start, len);
    addr[len] = '\0';
    // The port keeps its low 16 bits. Both results are stored in network byte order, as inet_addr
    // and htons return them, and zero-extended into int64_t.
    uint64_t number = LeadingInteger(q, end);
    *address = static_cast<int64_t>(static_cast<uint32_t>(inet_addr(addr)));
    *port = static_cast<int64_t>(htons(static_cast<uint16_t>(number)));
}

int InstallConfigText(LogEngine& e, const char* text, size_t length, const char* name)
{
    // Held for the whole install, so the state check and the copy cannot interleave with a start.
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // Only an idle engine takes a new configuration; a running one is changed by CheckHotUpdate.
    if (e.state.load() != kEngineIdle) {
        Say("init from ymal:<%s> text error\n", name);
        return -1;
    }
    std::unique_ptr<LogConfig> cfg = NewConfig();
    int rc = ParseConfigText(*cfg, text, length);
    if (rc != 0) {
        size_t rest = static_cast<size_t>(cfg->end - cfg->cursor);
        // The excerpt is at most 30 bytes from the error cursor, cut at a NUL and never past the
        // end of the text.
        size_t shown = strnlen(cfg->cursor, rest < 30 ? rest : 30);
        printf("load has error:<%d> in line:[%d], line type:%d before:", rc, cfg->line_number, cfg->line_type);
        fwrite(cfg->cursor, 1, shown, stdout);
        Say("\n");
        return rc;
    }
    snprintf(e.config_path, sizeof(e.config_path), "%s", name);
    e.hot_update.store(cfg->hot_update);
    e.channel_count.store(cfg->channel_count);
    // Every channel slot is copied, unparsed ones as zeros, and each channel's level gate is
    // recomputed from its new priorities.
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        CopyChannel(e.channels[ch], cfg->channels[ch]);
        UpdateLevelGate(e, ch);
    }
    // Checked after the copy, so a text with no channels is still installed but reported as -2.
    if (cfg->channel_count < 1 || cfg->channel_count > kMaxChannels) {
        Say("start error 2");
        return -2;
    }
    return 0;
}

zvcmfile::ReadStatus ReadConfigFile(const char* path, std::string* text, struct stat* info)
{
    return zvcmfile::ReadFile(path, kMaxConfigFile, zvcmfile::Links::kFollow, text, info);
}

// Returns a stream only for a regular file; the descriptor is closed on every failure path.
FILE* OpenRegularFile(const char* path, int flags, const char* mode)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO before the regular-file check. It is
    // cleared again once the file is known to be regular.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, mode);
    // On success the stream owns fd; if fdopen fails, the descriptor is closed here.
    if (f == nullptr) close(fd);
    return f;
}

int LoadConfigFile(LogEngine& e, const char* path)
{
    struct stat st;
    std::string text;
    // Reads at most kMaxConfigFile bytes, following symbolic links, and fills st for the
    // modification time below.
    const zvcmfile::ReadStatus read = ReadConfigFile(path, &text, &st);
    if (read == zvcmfile::ReadStatus::kTooLarge) {
        Say("ymal:<%s> is larger than %zu bytes\n", path, kMaxConfigFile);
        return -1;
    }
    if (read != zvcmfile::ReadStatus::kOk) {
        Say("ymal:<%s> open file error\n", path);
        return -1;
    }
    int rc = InstallConfigText(e, text.data(), text.size(), path);
    if (rc != 0) {
        Say("ymal:<%s> has parse/init error\n", path);
        return rc;
    }
    // Each channel remembers the file's modification time, so CheckHotUpdate reloads only after
    // the file changes.
    for (auto& c : e.channels) {
        c.config_mtime.store(static_cast<int64_t>(st.st_mtime));
    }
    return 0;
}

int ParseAndStart(LogEngine& e, const char* text, size_t length)
{
    // A quick check without the lock; InstallConfigText checks the state again under it.
    int32_t state = e.state.load();
    if (state != kEngineIdle) {
        Say("parse and start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state), 0u);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // An empty name leaves config_path empty, so CheckHotUpdate returns -3 and this text is never
    // reloaded from a file.
    int rc = InstallConfigText(e, text, length, "");
    if (rc != 0) {
        Say("init and load default logger error. ret:<%d>.\n", rc);
        return rc;
    }
    // Started while the lock is still held, so no other install can slip in between.
    rc = StartEngine(e);
    if (rc != 0) {
        Say("start default logger error. ret:<%d>.\n", rc);
        return rc;
    }
    return 0;
}

int CheckHotUpdate(LogEngine& e, int channel)
{
    // Returns 0 when no check was due or the reload succeeded, negative codes for each reason to
    // skip, and 100 plus the parser's code on a parse error. Only this channel's settings are
    // changed.
    if (channel < 0 || channel >= e.channel_count.load()) return -1;
    if (!e.hot_update.load()) return -2;
    if (e.config_path[0] == '\0') return -3;
    LogChannel& c = e.channels[channel];
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t last = c.last_check.load();
    // With the last check at 100, a call at 103 returns 0 without reading the file, while one at
    // 105 goes on.
    if (now - last < 5) return 0;
    // Of the threads that loaded the same last value, only the one that wins the exchange checks
    // the file.
    if (!c.last_check.compare_exchange_strong(last, now)) return 0;  // another drainer checks

    zvcmfile::BoundedFile file;
    if (file.open(e.config_path, zvcmfile::Links::kFollow) != zvcmfile::ReadStatus::kOk) return -5;
    const struct stat& st = file.info();
    // An unchanged modification time means there is nothing to reload.
    if (static_cast<int64_t>(st.st_mtime) == c.config_mtime.load()) return -6;
    // A stop holds the engine lock while it joins the drain threads; a
    // drain thread must not wait for it here. The change is picked up at a
    // later check.
    std::unique_lock<std::recursive_mutex> guard(e.lock, std::try_to_lock);
    if (!guard.owns_lock() || e.state.load() != kEngineRunning) return -7;
    // Stored before reading and parsing, so a file that fails to read or parse is not tried again
    // until its modification time changes once more.
    c.config_mtime.store(static_cast<int64_t>(st.st_mtime));
    std::string text;
    if (file.read(kMaxConfigFile, &text) != zvcmfile::ReadStatus::kOk) return -5;
    file.close();
    std::unique_ptr<LogConfig> cfg = NewConfig();
    int rc = ParseConfigText(*cfg, text.data(), text.size());
    if (rc != 0) return 100 + rc;
    // A text without this channel (an empty file, one cut short while it is
    // rewritten) is no configuration of it: nothing changes, the hot update
    // included, and the next change of the file is read again.
    if (channel >= cfg->channel_count) return -7;
    e.hot_update.store(cfg->hot_update);
    const ChannelConfig& nc = cfg->channels[channel];
    if (nc.id != channel) return -7;
    // Only the levels, categories and device fields below change. Sync, no_prefix, append_cr, and
    // the output type, file and path of existing devices keep their installed values.
    c.priority.store(nc.priority);
    UpdateLevelGate(e, channel);
    c.category.store(nc.category);
    c.category_extend.store(nc.category_extend);
    for (int i = 0; i < nc.device_count; ++i) {
        const DeviceConfig& nd = nc.devices[i];
        if (nd.id != i) return -8;
        int count = c.device_count.load();
        // Existing devices are updated in place, field by field. A device one past the current
        // count is added, and a gap returns -10.
        if (i < count) {
            LogDevice& d = c.devices[i];
            if (d.id != i) return -9;
            d.enabled.store(nd.enabled);
            UpdateLevelGate(e, channel);
            d.priority.store(nd.priority);
            d.category.store(nd.category);
            d.category_extend.store(nd.category_extend);
            d.limit.store(nd.limit);
            d.rollback.store(nd.rollback);
            d.udp_address.store(nd.udp_address);
            d.udp_port.store(nd.udp_port);
        } else if (i == count) {
            // The device is copied in full before its count is published with release, so a reader
            // of the count never sees a half-copied device.
            CopyDevice(c.devices[i], nd);
            UpdateLevelGate(e, channel);
            c.device_count.store(count + 1, std::memory_order_release);
        } else {
            return -10;
        }
    }
    return 0;
}

const std::string& DefaultConfigText()
{
    // Built on the first call, and function-local static initialization is thread-safe since
    // C++11. Later calls return the same string.
    static const std::string text = BuildDefaultText();
    return text;
}

}  // namespace zvlog
