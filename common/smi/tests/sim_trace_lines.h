// Test helpers for reading the simulator's request trace.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"

// The trace lines that start with `prefix`, in order.
inline std::vector<std::string> TraceLines(const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(zvsim::Trace());
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// The value of " key=value" in a trace line; empty when the key is absent.
inline std::string Field(const std::string& line, const std::string& key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}
