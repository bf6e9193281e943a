/*
 * Implements the process-wide log sink and the helpers that print through it or dump buffers as
 * hex. CTarnwickLog holds a level threshold and an optional FILE. CLogManager owns one
 * CTarnwickLog, which LogSink() reaches through the CSingleton instance. The gating macros call
 * LogEnabled and then LogPrint or LogPrintLoc, which write to the sink's file when one is open and
 * to standard output otherwise. The Trace functions and the log_dump_* helpers always write to
 * standard output; only the last two check the level themselves.
 */
#include "zvtools_log.h"
#include "zvtools_utils.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace zvtools {

CTarnwickLog::~CTarnwickLog() { CloseFile(); }

void CTarnwickLog::CloseFile()
{
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

void CTarnwickLog::SetLogFile(const std::string& path)
{
    // The same path keeps the open file and its contents. A new path closes the old file first, so
    // at most one FILE is held.
    if (path == m_strFile) return;
    CloseFile();
    // The name is stored before the open is tried, so GetLogFileName reports it even when the open
    // fails.
    m_strFile = path;
    // Never follow a link planted at the log path.
    int fd = OpenRegularFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    // On failure m_pFile stays null and gated lines go to standard output.
    if (fd < 0) return;
    m_pFile = fdopen(fd, "w");
    // No FILE owns the descriptor when fdopen fails, so it is closed here.
    if (m_pFile == nullptr) close(fd);
}

void CTarnwickLog::DumpData(const void* buffer, int size)
{
    FILE* out = m_pFile != nullptr ? m_pFile : stdout;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    // Only whole 32-bit words print: size 10 gives 2 words and drops the last 2 bytes. A size of
    // zero or less prints just the newline.
    int words = size > 0 ? size / 4 : 0;
    for (int i = 0; i < words; ++i) {
        // Rows hold eight words and are labelled with byte offsets. Word 8 starts row [00000020],
        // since 4*8 = 32 = 0x20.
        if (i == 0)
            fprintf(out, "[%08llx] ", 0ULL);
        else if (i % 8 == 0)
            fprintf(out, "\n[%08llx] ", static_cast<unsigned long long>(4 * i));
        uint32_t w;
        // memcpy reads the word without any alignment requirement. The value prints in host byte
        // order.
        memcpy(&w, p + 4 * i, 4);
        fprintf(out, "%08x ", w);
    }
    fputc('\n', out);
}

int CLogManager::Init()
{
    // Init replaces any existing sink, so an earlier level and file are discarded.
    if (m_pLog != nullptr) {
        delete m_pLog;
        m_pLog = nullptr;
    }
    // With nothrow the pointer may be null, and GetLogHandle then tries the allocation again.
    m_pLog = new (std::nothrow) CTarnwickLog;
    return 0;
}

int CLogManager::DeInit()
{
    // After DeInit, the next GetLogHandle creates a fresh sink with level 0 and no file.
    delete m_pLog;
    m_pLog = nullptr;
    return 0;
}

CTarnwickLog* CLogManager::GetLogHandle()
{
    if (m_pLog == nullptr) m_pLog = new (std::nothrow) CTarnwickLog;
    return m_pLog;
}

static void vlog(FILE* file, const char* fmt, va_list ap)
{
    if (file != nullptr)
        vfprintf(file, fmt, ap);
    else
        vprintf(fmt, ap);
}

void LogPrint(int level, const char* fmt, ...)
{
    (void)level;
    // The level is not checked here; the ZV_LOG macros call LogEnabled before this.
    va_list ap;
    va_start(ap, fmt);
    vlog(LogSink()->GetLogFileHandle(), fmt, ap);
    va_end(ap);
}

void LogPrintLoc(int level, const char* file, int line, const char* func, const char* fmt, ...)
{
    (void)level;
    FILE* out = LogSink()->GetLogFileHandle();
    // The level name is the first variadic argument; it is printed with the location.
    va_list ap;
    va_start(ap, fmt);
    // The prefix differs by target: "file (line) func: " in the log file, "(file:line) func: " on
    // standard output.
    if (out != nullptr)
        fprintf(out, "%s (%d) %s: ", file, line, func);
    else
        printf("(%s:%d) %s: ", file, line, func);
    vlog(out, fmt, ap);
    va_end(ap);
}

void TracePrint(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Trace lines ignore any log file and get a newline appended.
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

void TracePrintLoc(const char* file, int line, const char* func, const char* fmt, ...)
{
    printf("(%s:%d %s) ", file, line, func);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

void log_dump_brief(const char* tag, int line, const char* title, const void* buffer, int size)
{
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    printf("\n(%s # %d) %s buf_size_byte=%d\n", tag, line, title, size);
    printf("\n        ");
    // The header labels byte columns +0 to +7, with an extra space before +4 to match the gap
    // printed before every fourth byte.
    for (int i = 0; i < 8; ++i) {
        if (i == 4) putchar(' ');
        printf("   +%d", i);
    }
    for (int j = 0; j < size; ++j) {
        if (j % 4 == 0) putchar(' ');
        // The spacer for j%4==0 comes before the row break, so byte 8 starts a new line after a
        // trailing space.
        if (j % 8 == 0) printf("\n[%08x] ", j);
        printf("%02X ", p[j]);
    }
    char dash[48];
    // One newline plus 46 dashes; puts adds the final newline.
    dash[0] = '\n';
    memset(dash + 1, '-', 46);
    dash[47] = '\0';
    puts(dash);
}

void log_dump_brief_pack(int level, const char* tag, int line, const char* title, const void* buffer, int size)
{
    // Unlike log_dump_brief, this dump is gated by level.
    if (!LogEnabled(level)) return;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    printf("\n (%s # %d) %s  buf_size_byte=%d\n", tag, line, title, size);
    int words = size > 0 ? size / 4 : 0;
    for (int i = 0; i < words; ++i) {
        if (i % 8 == 0) printf("\n[%08llx] ", static_cast<unsigned long long>(4 * i));
        uint32_t w;
        memcpy(&w, p + 4 * i, 4);
        printf("%08x ", w);
    }
    puts("\n");
}

void log_dump_byte(int level, const char* tag, int line, const char* title, const void* buffer, int size)
{
    if (!LogEnabled(level)) return;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    printf("\n (%s # %d) %s  buf_size_byte=%d\n", tag, line, title, size);
    // 16 text characters plus a terminator; the memset keeps the buffer terminated.
    char column[17];
    memset(column, 0, sizeof column);
    int n = 0;
    for (int j = 0; j < size; ++j) {
        if (j % 16 == 0) {
            if (j > 0) {
                printf("        %s", column);
                memset(column, 0, sizeof column);
                n = 0;
            }
            printf("\n[%08llx] ", static_cast<unsigned long long>(j));
        }
        if (j % 4 == 0) putchar(' ');
        printf("%02x ", p[j]);
        // Non-printable bytes show as '.' in the text column.
        column[n++] = isprint(p[j]) ? static_cast<char>(p[j]) : '.';
    }
    // Prints the text column of the last, possibly partial, row.
    printf("        %s", column);
    puts("\n");
}

}  // namespace zvtools
