// Helpers of the C interface tests: log lines as values (trace lines and
// error lines with the function they name) and argument renderings as the
// trace prints them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zvcm_log_capture.h"

namespace zvcm_test {
inline bool operator==(const LogLine& a, const LogLine& b)
{
    return a.level == b.level && a.function == b.function && a.text == b.text;
}
inline void PrintTo(const LogLine& l, std::ostream* os)
{
    *os << "[" << l.level << "][" << l.function << "] " << l.text;
}
}  // namespace zvcm_test

namespace zvcm_api_test {

using zvcm_test::LogLine;

// A pointer or handle as "0x%llx" prints it.
template <typename T>
std::string hex(const T* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}
inline std::string hex(uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

inline LogLine traceLine(const std::string& function, const std::string& text)
{
    return LogLine{"TRACE", function, text};
}

// The ERROR lines among `lines`.
inline std::vector<LogLine> errorsOf(const std::vector<LogLine>& lines)
{
    std::vector<LogLine> out;
    for (const LogLine& l : lines)
        if (l.level == "ERROR") out.push_back(l);
    return out;
}

// The TRACE lines among `lines`.
inline std::vector<LogLine> tracesOf(const std::vector<LogLine>& lines)
{
    std::vector<LogLine> out;
    for (const LogLine& l : lines)
        if (l.level == "TRACE" && l.text.rfind("ZV_API: ", 0) == 0) out.push_back(l);
    return out;
}

// ERROR lines from (function, text) pairs.
inline std::vector<LogLine> errorLines(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<LogLine> out;
    for (const auto& p : pairs) out.push_back(LogLine{"ERROR", p.first, p.second});
    return out;
}

}  // namespace zvcm_api_test
