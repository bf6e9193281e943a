// libzvlog: the process-wide logger of the runtimes and the media API.
//
// A caller names a module (0 to 11, one logger channel each) and a level
// (0 TRACE, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 ALARM, 6 FATAL).
#ifndef ZVCM_LOG_H
#define ZVCM_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVCM_LOG_EXPORT __attribute__((visibility("default")))
#else
#define ZVCM_LOG_EXPORT
#endif

enum {
    ZVCM_LOG_SUCCESS = 0,
    ZVCM_LOG_ERROR_INIT = 101003,    // the logging configuration could not be applied
    ZVCM_LOG_ERROR_FORMAT = 101004,  // a message could not be formatted
    ZVCM_LOG_ERROR_NOT_INITIALIZED = 101005,
    ZVCM_LOG_ERROR_NULL_OUTPUT = 101011,  // a required output argument is NULL
};

enum {
    ZVCM_LOG_TRACE = 0,
    ZVCM_LOG_DEBUG = 1,
    ZVCM_LOG_INFO = 2,
    ZVCM_LOG_WARN = 3,
    ZVCM_LOG_ERROR = 4,
    ZVCM_LOG_ALARM = 5,
    ZVCM_LOG_FATAL = 6,
};

// Loads kslog.cfg (from $ZVCM_LOG_CFG, else the working folder, else the
// built-in default) and starts the channels. 0, or 101003.
ZVCM_LOG_EXPORT int zvcmInitLogger(void);

// Formats and logs one message on the module's channel. 0, 101004 or 101005.
ZVCM_LOG_EXPORT int zvcmLogMessage(int module, int level, const char* function, const char* file, int line,
                                   const char* format, ...) __attribute__((format(printf, 6, 7)));

// Stores 1 in *enabled when a message of this module and level would be
// written to the channel's first device, else 0. 0, or 101011 for NULL.
ZVCM_LOG_EXPORT int zvcmLogLevelEnabled(int module, int level, int* enabled);

#ifdef __cplusplus
}
#endif

#endif
