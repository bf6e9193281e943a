// Binding of the logger library by name.
#include "rt_log.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Signature of the library's initialiser, which must return 0 before the message function is
// looked up.
typedef int (*init_logger_fn)(void);
// rt_log_fn without its format attribute, which a template argument drops.
typedef int (*log_fn)(int, int, const char*, const char*, int, const char*, ...);

// Every log call goes through this pointer. It starts at rt_log_noop, so logging before a bind
// does nothing and returns 0. The release stores pair with the acquire load in rt_log_current.
std::atomic<log_fn> g_log{rt_log_noop};
std::mutex g_bind_lock;  // binding and unbinding
// Non-null only while bound. It is the bound flag, so a second bind returns 0 without opening the
// library again.
void* g_library = nullptr;

// The failure lines are printed only when the variable is set (any value).
void Report(bool print, const char* format, const char* text)
{
    if (print) {
        std::printf(format, text != nullptr ? text : "");
        std::fflush(stdout);
    }
}

}  // namespace

int rt_log_noop(int, int, const char*, const char*, int, const char*, ...) { return 0; }

rt_log_fn rt_log_current(void) { return g_log.load(std::memory_order_acquire); }

int rt_logger_bind(void)
{
    std::lock_guard<std::mutex> guard(g_bind_lock);
    // Read on every call, so setting or clearing the variable takes effect at the next bind.
    const bool print = std::getenv("ZVCC_RT_PRINT_ZVLOG_ERROR_EN") != nullptr;
    if (g_library != nullptr) {
        return 0;
    }
    void* library = dlopen("libzvlog.so", RTLD_LAZY);
    if (library == nullptr) {
        Report(print, "load libzvlog.so failed (%s)\n", dlerror());
        return -1;
    }
    // Clears any earlier pending error, so the dlerror after a failed dlsym describes this lookup.
    dlerror();
    auto init = reinterpret_cast<init_logger_fn>(dlsym(library, "zvcmInitLogger"));
    if (init == nullptr) {
        Report(print, "get zvcmInitLogger failed (%s)\n", dlerror());
        dlclose(library);
        return -1;
    }
    // A nonzero result closes the library and the bind fails. g_log keeps whatever it held.
    int rc = init();
    if (rc != 0) {
        if (print) {
            std::printf("init zvlog failed! error code :%u\n", static_cast<unsigned>(rc));
            std::fflush(stdout);
        }
        dlclose(library);
        return -1;
    }
    auto message = reinterpret_cast<log_fn>(dlsym(library, "zvcmLogMessage"));
    if (message == nullptr) {
        Report(print, "get zvcmLogMessage failed (%s)\n", dlerror());
        g_log.store(rt_log_noop, std::memory_order_release);
        dlclose(library);
        return -1;
    }
    // Recorded before the pointer is published, both under the lock, so rt_logger_unbind finds the
    // library it must close.
    g_library = library;
    g_log.store(message, std::memory_order_release);
    return 0;
}

void rt_logger_unbind(void)
{
    std::lock_guard<std::mutex> guard(g_bind_lock);
    if (g_library != nullptr) {
        // Later log calls must not reach the closed library.
        g_log.store(rt_log_noop, std::memory_order_release);
        dlclose(g_library);
        g_library = nullptr;
    }
}
