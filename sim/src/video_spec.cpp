/*
 * Parses a die's "video_node" JSON member into a VideoNodeSpec, starting from the struct's
 * defaults and overriding only the keys present. Helpers read numbers (JSON unsigned values or
 * texts parsed with base detection), bounded texts and hex byte strings. Each helper reports
 * failure by throwing ConfigError with a dotted path such as
 * "<where>.video_node.buffers[2].handle". Unknown keys are rejected at every object level. Buffers
 * are checked for distinct handles and names before metadata references are resolved against the
 * whole handle set, and scripted answers are keyed by a request number parsed from each object
 * key.
 */
#include "video_spec.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "host.h"

namespace zvsim {
namespace {

[[noreturn]] void VideoFail(const std::string& where, const std::string& what)
{
    throw ConfigError(where + ": " + what);
}

// A number, or a text such as "0xc0000000".
uint64_t VideoNumber(const Json& j, const std::string& where, uint64_t max)
{
    uint64_t v = 0;
    if (j.is_number_unsigned()) {
        v = j.get<uint64_t>();
    } else if (j.is_string()) {
        const std::string t = j.get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 lets the text pick its base: "0xc0000000" gives 3221225472, "010" gives 8 (octal)
        // and "10" gives 10.
        v = std::strtoull(t.c_str(), &end, 0);
        // strtoull would wrap a leading minus to a huge value, so it is refused here. An empty
        // text would leave end at the terminator with errno 0, hence the explicit empty check.
        // Trailing junk such as "12x" fails on *end, and overflow fails on ERANGE.
        if (t.empty() || t[0] == '-' || *end != '\0' || errno != 0) VideoFail(where, "expected a number");
    } else {
        // Negative integers and floating-point values land here, because neither is an unsigned
        // JSON number.
        VideoFail(where, "expected a non-negative number");
    }
    // The bound applies to both the numeric and the text form.
    if (v > max) VideoFail(where, "value above " + std::to_string(max));
    return v;
}

uint64_t VideoField(const Json& obj, const char* key, const std::string& where, uint64_t max, uint64_t def)
{
    auto it = obj.find(key);
    // A missing key returns def without checking it against max.
    return it == obj.end() ? def : VideoNumber(*it, where + "." + key, max);
}

std::string Text(const Json& obj, const char* key, const std::string& where, const std::string& def)
{
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    // Non-strings, texts over 63 characters and texts with an embedded NUL are all rejected.
    if (!it->is_string() || it->get<std::string>().size() > 63 ||
        it->get<std::string>().find('\0') != std::string::npos) {
        VideoFail(where + "." + key, "expected a text of up to 63 characters");
    }
    return it->get<std::string>();
}

std::vector<uint8_t> Hex(const Json& j, const std::string& where)
{
    if (!j.is_string()) VideoFail(where, "expected hex bytes such as \"0a000000\"");
    const std::string t = j.get<std::string>();
    // Odd lengths and more than 512 digits fail. An empty text passes and yields no bytes.
    if (t.size() % 2 != 0 || t.size() > 2 * 256) VideoFail(where, "expected up to 256 bytes as hex digit pairs");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < t.size(); i += 2) {
        char pair[3] = {t[i], t[i + 1], 0};
        char* end = nullptr;
        const unsigned long b = std::strtoul(pair, &end, 16);
        // strtoul alone would accept a pair such as "-1" or " f", so the first character must
        // itself be a hex digit. The second is checked through end, so "0a" gives 10.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            VideoFail(where, "not a hex digit pair");
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

void Known(const Json& obj, const std::string& where, const std::set<std::string>& keys)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (keys.count(it.key()) == 0) VideoFail(where + "." + it.key(), "unknown field");
    }
}

}  // namespace

VideoNodeSpec ParseVideoNode(const Json& die, const std::string& where)
{
    VideoNodeSpec s;
    auto it = die.find("video_node");
    // An absent member yields the defaults from VideoNodeSpec unchanged.
    if (it == die.end()) return s;
    const std::string w = where + ".video_node";
    const Json& v = *it;
    if (!v.is_object()) VideoFail(w, "expected an object");
    Known(v, w, {"driver", "version", "date", "desc", "hwcfg", "slices", "buffers", "answers"});
    s.driver = Text(v, "driver", w, s.driver);
    s.date = Text(v, "date", w, s.date);
    s.desc = Text(v, "desc", w, s.desc);
    if (auto ver = v.find("version"); ver != v.end()) {
        if (!ver->is_array() || ver->size() != 3) VideoFail(w + ".version", "expected [major, minor, patch]");
        for (size_t k = 0; k < 3; ++k) {
            s.version[k] = static_cast<uint32_t>(VideoNumber((*ver)[k], w + ".version", INT32_MAX));
        }
    }
    s.hwcfg = static_cast<int32_t>(VideoField(v, "hwcfg", w, INT32_MAX, 0));
    s.slices = static_cast<int32_t>(VideoField(v, "slices", w, INT32_MAX, 1));
    if (auto b = v.find("buffers"); b != v.end()) {
        if (!b->is_array() || b->size() > 1024) VideoFail(w + ".buffers", "expected an array of up to 1024 buffers");
        std::set<uint32_t> handles, names;
        for (size_t k = 0; k < b->size(); ++k) {
            const std::string wb = w + ".buffers[" + std::to_string(k) + "]";
            const Json& bj = (*b)[k];
            if (!bj.is_object()) VideoFail(wb, "expected an object");
            Known(bj, wb, {"handle", "size", "address", "name", "busy", "meta_buffer", "meta_slot", "meta_key"});
            VideoBufferSpec buf;
            buf.handle = static_cast<uint32_t>(VideoField(bj, "handle", wb, UINT32_MAX, 0));
            // Handle 0 is refused. A handle seen before fails because the set insert reports no
            // insertion.
            if (buf.handle == 0 || !handles.insert(buf.handle).second)
                VideoFail(wb + ".handle", "expected a distinct non-zero handle");
            buf.size = VideoField(bj, "size", wb, UINT64_MAX, 4096);
            buf.address = VideoField(bj, "address", wb, UINT64_MAX, 0);
            buf.name = static_cast<uint32_t>(VideoField(bj, "name", wb, UINT32_MAX, 0));
            // Name 0 means no global name and may repeat; non-zero names must be distinct.
            if (buf.name != 0 && !names.insert(buf.name).second) VideoFail(wb + ".name", "name given twice");
            if (auto busy = bj.find("busy"); busy != bj.end()) {
                if (!busy->is_boolean()) VideoFail(wb + ".busy", "expected true or false");
                buf.busy = busy->get<bool>();
            }
            buf.meta_buffer = static_cast<uint32_t>(VideoField(bj, "meta_buffer", wb, UINT32_MAX, 0));
            buf.meta_slot = static_cast<uint32_t>(VideoField(bj, "meta_slot", wb, 63, 0));
            buf.meta_key = static_cast<uint32_t>(VideoField(bj, "meta_key", wb, UINT32_MAX, 0));
            s.buffers.push_back(buf);
        }
        // Checked in a second pass so that meta_buffer may name a buffer listed later in the
        // array.
        for (const VideoBufferSpec& buf : s.buffers) {
            if (buf.meta_buffer != 0 && handles.count(buf.meta_buffer) == 0) {
                VideoFail(w + ".buffers", "meta_buffer " + std::to_string(buf.meta_buffer) + " is no buffer's handle");
            }
        }
    }
    if (auto a = v.find("answers"); a != v.end()) {
        if (!a->is_object()) VideoFail(w + ".answers", "expected an object by request number");
        for (auto r = a->begin(); r != a->end(); ++r) {
            const std::string wa = w + ".answers." + r.key();
            // The object key is parsed as text, so "0xc0048a00" and its decimal spelling both
            // work. If two keys denote the same number, whichever is read later replaces the
            // earlier entry in the map.
            const uint64_t request = VideoNumber(Json(r.key()), wa, UINT32_MAX);
            if (!r->is_object()) VideoFail(wa, "expected an object");
            Known(*r, wa, {"result", "at", "out"});
            VideoAnswer ans;
            ans.result = static_cast<int32_t>(VideoField(*r, "result", wa, INT32_MAX, 0));
            // The offset is capped at 255, and Hex caps the bytes at 256. Scripted then bounds
            // both against the request's record.
            ans.at = static_cast<uint32_t>(VideoField(*r, "at", wa, 255, 0));
            if (auto o = r->find("out"); o != r->end()) ans.out = Hex(*o, wa + ".out");
            s.answers[static_cast<unsigned long>(request)] = ans;
        }
    }
    return s;
}

}  // namespace zvsim
