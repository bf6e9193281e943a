// A recording stand-in of libzvlog.so for the runtime's tests: the runtime
// binds it by name like the real logger. zvcmInitLogger returns the value of
// ZVLOG_FAKE_INIT_RC (0 when unset); zvcmLogMessage records one line per
// message, "<level> <function>: <text>", which zvlog_fake_take hands out.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
std::string g_lines;
}  // namespace

extern "C" __attribute__((visibility("default"))) int zvcmInitLogger(void)
{
    const char* rc = std::getenv("ZVLOG_FAKE_INIT_RC");
    return rc != nullptr ? std::atoi(rc) : 0;
}

extern "C" __attribute__((visibility("default"))) int zvcmLogMessage(int module, int level, const char* function,
                                                                     const char* file, int line, const char* format,
                                                                     ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines += std::to_string(module) + "/" + std::to_string(level) + " " + (function != nullptr ? function : "") +
               ": " + text + "\n";
    return 0;
}

// The recorded lines since the last call (malloc'd; the caller frees them).
extern "C" __attribute__((visibility("default"))) char* zvlog_fake_take(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    char* out = strdup(g_lines.c_str());
    g_lines.clear();
    return out;
}
