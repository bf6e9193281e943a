// The runtime's logging: one process-wide log function that is the logger's
// zvcmLogMessage once libzvlog.so has been bound by name, and a no-op before
// (and for good when the binding fails).
#ifndef RT_LOG_H
#define RT_LOG_H

typedef int (*rt_log_fn)(int module, int level, const char* function, const char* file, int line, const char* format,
                         ...) __attribute__((format(printf, 6, 7)));

// Ignores its arguments; returns 0.
int rt_log_noop(int module, int level, const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// The log function in force (read without a lock by every log call).
rt_log_fn rt_log_current(void);

// rt_log(module, level, function, file, line, format, ...): the logger's result,
// ignored by every caller.
#define rt_log(...) (rt_log_current()(__VA_ARGS__))

// Loads "libzvlog.so", initialises the logger and binds its message function.
// 0 when bound, -1 otherwise; failures print one line to standard output only
// when ZVCC_RT_PRINT_ZVLOG_ERROR_EN is set.
int rt_logger_bind(void);
// Closes the logger library when the runtime holds it; logging becomes a no-op.
void rt_logger_unbind(void);

// Modules and levels of the runtime's messages.
enum {
    RT_LOG_MODULE = 6,        // the runtime core
    RT_LOG_MODULE_MODEL = 9,  // model op printers
    RT_LOG_MODULE_DMA = 10,   // dma-buf path and layer printer
};
enum { RT_LOG_DEBUG = 1, RT_LOG_INFO = 2, RT_LOG_WARN = 3, RT_LOG_ERROR = 4 };

// One message of the runtime core on behalf of the named function.
#define RT_LOG(function, level, ...) rt_log(RT_LOG_MODULE, (level), (function), __FILE__, __LINE__, __VA_ARGS__)

#endif
