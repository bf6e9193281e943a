// Process-wide log sink: a level threshold and an optional log file.
#pragma once

#include <cstdio>
#include <string>

#include "zvtools_flavour.h"
#include "zvtools_singleton.h"

namespace zvtools {

enum LogLevel { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, FATAL = 5, LOG_OFF = 6 };

// Level names, one 16-byte slot each.
static const char g_zcLogLevelName[6][16] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

class CTarnwickLog {
public:
    CTarnwickLog() = default;
    ~CTarnwickLog();
    CTarnwickLog(const CTarnwickLog&) = delete;
    CTarnwickLog& operator=(const CTarnwickLog&) = delete;

    void SetLogLevel(int level) { m_nLevel = level; }
    int GetLogLevel() const { return m_nLevel; }
    // Opens the file for the gated lines. The same path again changes nothing.
    // The file is created without following a symbolic link at its path.
    void SetLogFile(const std::string& path);
    FILE* GetLogFileHandle() const { return m_pFile; }
    const std::string& GetLogFileName() const { return m_strFile; }
    // Writes the buffer as 32-bit words, eight per line; not gated.
    void DumpData(const void* buffer, int size);
    void CloseFile();

private:
    int m_nLevel = 0;
    std::string m_strFile;
    FILE* m_pFile = nullptr;
};

class CLogManager {
public:
    int Init();
    int DeInit();
    CTarnwickLog* GetLogHandle();

private:
    CTarnwickLog* m_pLog = nullptr;
};

inline CTarnwickLog* LogSink() { return CSingleton<CLogManager>::GetInstance()->GetLogHandle(); }
inline bool LogEnabled(int level) { return LogSink()->GetLogLevel() <= level; }
inline void SetLogLevel(int level) { LogSink()->SetLogLevel(level); }

// Formats and prints one gated line (used by the macros below).
void LogPrint(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogPrintLoc(int level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void TracePrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TracePrintLoc(const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

void log_dump_brief(const char* tag, int line, const char* title, const void* buffer, int size);
void log_dump_brief_pack(int level, const char* tag, int line, const char* title, const void* buffer, int size);
void log_dump_byte(int level, const char* tag, int line, const char* title, const void* buffer, int size);

}  // namespace zvtools

// ZV_LOG(level, "[%s:] text %d\n", value): the level name is passed as the
// first argument by the macro; the format begins with "[%s:] ".
// Arguments are evaluated only when the line prints.
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
#define ZV_LOG(level, fmt, ...)                                                                                      \
    do {                                                                                                             \
        if (::zvtools::LogEnabled(level))                                                                            \
            ::zvtools::LogPrintLoc((level), __FILE__, __LINE__, __func__, fmt, ::zvtools::g_zcLogLevelName[(level)], \
                                   ##__VA_ARGS__);                                                                   \
    } while (0)
#define ZV_TRACE(level, fmt, ...)                                                                                     \
    do {                                                                                                              \
        if (::zvtools::LogEnabled(level)) ::zvtools::TracePrintLoc(__FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__); \
    } while (0)
#else
#define ZV_LOG(level, fmt, ...)                                                                     \
    do {                                                                                            \
        if (::zvtools::LogEnabled(level))                                                           \
            ::zvtools::LogPrint((level), fmt, ::zvtools::g_zcLogLevelName[(level)], ##__VA_ARGS__); \
    } while (0)
#define ZV_TRACE(level, fmt, ...)                                                    \
    do {                                                                             \
        if (::zvtools::LogEnabled(level)) ::zvtools::TracePrint(fmt, ##__VA_ARGS__); \
    } while (0)
#endif

// Entry, exit and crash markers.
#define ZV_BEGIN() ZV_TRACE(::zvtools::TRACE, "  begin ")
#define ZV_END() ZV_TRACE(::zvtools::TRACE, "  end ")
#define ZV_CRASH() ZV_TRACE(::zvtools::ERROR, " the function crash !")
