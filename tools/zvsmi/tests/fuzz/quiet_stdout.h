// The zvsmi targets' parsers print their messages on standard output: the
// fuzz runs send it to /dev/null (libFuzzer reports on standard error).
#pragma once

#include <cstdio>

namespace zvfuzz {
inline void QuietStdout()
{
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
}
}  // namespace zvfuzz
