/*
 * Each exception keeps its message and, from the constructor, a text of the call stack built from
 * the backtrace symbol lines, one frame per line, demangled where the line names a C++ symbol; in
 * the zvml flavour the trace is a fixed placeholder instead. what and whatx both return the stored
 * message, and the two derived classes only compose that message before the base constructor
 * records the trace. The error code is the member's initial value, since no constructor here sets
 * it.
 */
#include "zvtools_exception.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>

#include "zvtools_flavour.h"

namespace zvtools {

// A null pointer becomes an empty message, because building a std::string from a null pointer is
// undefined.
CTextException::CTextException(const char* message) : m_strMessage(message != nullptr ? message : "")
{
    fillStackTrace();
}

CTextException::CTextException(const std::string& message) : m_strMessage(message) { fillStackTrace(); }

CTextException::~CTextException() = default;

const char* CTextException::what() const noexcept { return m_strMessage.c_str(); }

std::string CTextException::whatx() const { return m_strMessage; }

int CTextException::errcode() const { return m_nErrCode; }

std::string CTextException::FrameText(const char* line)
{
    if (line == nullptr) return std::string();
    // "<module>(<mangled>+<offset>) [<address>]": the mangled name sits
    // between the parenthesis (from its first underscore) and ')' or '+'.
    char mangled[128];
    // The first conversion skips up to '(' and the second skips to the first underscore. The third
    // then reads at most 127 characters up to ')' or '+'; for example "prog(_ZN3foo3barEv+0x1a)
    // [0x4005]" gives "_ZN3foo3barEv".
    if (sscanf(line, "%*[^(]%*[^_]%127[^)+]", mangled) == 1) {
        int status = -1;
        // __cxa_demangle allocates its result with malloc and sets status to 0 only on success, so
        // the text is copied before the buffer is freed.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        if (demangled != nullptr && status == 0) {
            std::string text(demangled);
            free(demangled);
            return text;
        }
        free(demangled);
    }
    char word[128];
    // Fallback when nothing could be demangled: "prog(main+0x1a) [0x4005]" has no underscore after
    // '(', so the scan fails and the first word "prog(main+0x1a)" is used.
    if (sscanf(line, "%127s", word) == 1) return std::string(word);
    return std::string(line);
}

void CTextException::fillStackTrace()
{
    // The flavour is fixed at compile time, so the zvml build never calls backtrace.
    if constexpr (kIsZvml) {
        m_strStackTrace = "\nNot Implemented\n";
        return;
    }
    void* frames[200];
    // Holds at most 200 frames, counting this function and the constructor that called it.
    int depth = backtrace(frames, 200);
    // backtrace_symbols returns one malloc'd block holding all lines; when it returns null the
    // trace stays empty.
    char** lines = backtrace_symbols(frames, depth);
    if (lines == nullptr) return;
    // The appends may throw bad_alloc; the block is freed before rethrowing, so the constructor
    // fails without leaking it.
    try {
        for (int i = 0; i < depth; ++i) {
            m_strStackTrace += FrameText(lines[i]);
            m_strStackTrace += '\n';
        }
    } catch (...) {
        free(lines);
        throw;
    }
    free(lines);
}

CCommandRootAuthority::CCommandRootAuthority(const std::string& command)
    : CTextException("zvsmi: cannot " + command + ": Permission denied")
{}

CCommandRootAuthority::~CCommandRootAuthority() = default;

// For example ("freq", "0", "100") gives "Input parameter out of range!!! \nfreq minmum is 0
// maxmum is 100".
CParameterOutofRange::CParameterOutofRange(const std::string& parameter, const std::string& minimum,
                                           const std::string& maximum)
    : CTextException("Input parameter out of range!!! \n" + parameter + " minmum is " + minimum + " maxmum is " +
                     maximum)
{}

CParameterOutofRange::~CParameterOutofRange() = default;

}  // namespace zvtools
