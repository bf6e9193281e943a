// The in-process control API (zvsim_control.h).
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime.h"

// The library is built with hidden visibility; the control API is exported.
#pragma GCC visibility push(default)
#include "zvsim_control.h"
#pragma GCC visibility pop

// C linkage plus default visibility keeps these entry points exported while the rest of the
// library stays hidden.
#define ZVSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Kept per thread, so each thread's zvsim_last_error reports the outcome of its own most recent
// call.
thread_local std::string t_last_error;

int Result(bool ok, const std::string& err)
{
    // Success clears the message, so after a successful call zvsim_last_error returns an empty
    // string.
    t_last_error = ok ? std::string() : err;
    return ok ? 0 : -1;
}

}  // namespace

ZVSIM_EXPORT int zvsim_load_config(const char* json_text)
{
    try {
        if (json_text == nullptr) return Result(false, "zvsim: config: null text");
        std::string err;
        bool ok = zvsim::Sim::Get().Load(json_text, &err);
        return Result(ok, err);
    } catch (...) {
        return Result(false, "zvsim: config: internal error");
    }
}

ZVSIM_EXPORT int zvsim_load_config_file(const char* path)
{
    try {
        if (path == nullptr) return Result(false, "zvsim: null path");
        std::string err;
        bool ok = zvsim::Sim::Get().LoadFile(path, &err);
        return Result(ok, err);
    } catch (...) {
        return Result(false, "zvsim: internal error");
    }
}

ZVSIM_EXPORT const char* zvsim_last_error(void) { return t_last_error.c_str(); }

ZVSIM_EXPORT void zvsim_trace_clear(void)
{
    try {
        zvsim::Sim::Get().trace().Clear();
    } catch (...) {
    }
}

ZVSIM_EXPORT size_t zvsim_trace_copy(char* buf, size_t cap)
{
    try {
        std::string t = zvsim::Sim::Get().trace().Copy();
        if (buf != nullptr && cap > 0) {
            size_t n = std::min(t.size(), cap - 1);
            std::memcpy(buf, t.data(), n);
            buf[n] = '\0';
        }
        // Returns the full trace length even when the copy is truncated: a 100-byte trace with cap
        // 50 copies 49 bytes plus the zero and returns 100, so a caller can retry with a larger
        // buffer.
        return t.size();
    } catch (...) {
        if (buf != nullptr && cap > 0) buf[0] = '\0';
        return 0;
    }
}

ZVSIM_EXPORT void zvsim_reset_state(void)
{
    try {
        std::shared_ptr<zvsim::HostRuntime> rt = zvsim::Sim::Get().Current();
        if (rt) rt->Reset();
    } catch (...) {
    }
}
