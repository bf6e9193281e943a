// What the runtime model benchmarks count beside their times: lines of the
// simulator's request trace and the process's write system calls.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "zvsim_client.h"

namespace benchcount {

// Trace lines that begin with `prefix` (every line for "").
inline int TraceLines(const std::string& prefix)
{
    const std::string t = zvsim::Trace();
    int n = 0;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t end = t.find('\n', pos);
        if (end == std::string::npos) end = t.size();
        if (prefix.empty() || t.compare(pos, prefix.size(), prefix) == 0) ++n;
        pos = end + 1;
    }
    return n;
}

// Write system calls of the process so far.
inline long WriteCalls()
{
    long writes = 0, value = 0;
    char key[32];
    FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return 0;
    while (std::fscanf(f, "%31s %ld", key, &value) == 2) {
        if (std::strcmp(key, "syscw:") == 0) writes = value;
    }
    std::fclose(f);
    return writes;
}

}  // namespace benchcount
