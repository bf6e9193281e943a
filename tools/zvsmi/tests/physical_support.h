// Support of the physical-information command tests: runs zvsmi on a sample
// host or on a host description written by the test, and collects the
// simulator's trace of the run.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "zv_scratch.h"

namespace physical {

struct Traced {
    smitest::RunResult run;
    std::vector<std::string> firmware;  // trace lines of firmware requests (0xa116)
    std::vector<std::string> pcie;      // trace lines of PCIe requests (0xa119)
    std::string trace;                  // the whole trace
};

inline std::string SampleHost(const std::string& name) { return smitest::SourceDir() + "/sim/hosts/" + name; }

// Lines of `text` that start with `prefix`.
inline std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// A scratch folder (removed with the object) and the files a test writes
// into it.
class Scratch {
public:
    const std::string& dir() const { return dir_.path(); }
    // Writes `text` into the file `name` of the folder; its path.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir_ / name;
        std::ofstream out(path);
        out << text;
        out.close();
        EXPECT_TRUE(out) << "cannot write " << path;
        return path;
    }

private:
    zvtest::ScratchDir dir_{"zvsmi-physical-"};
};

// Runs zvsmi with `args` on the host description at `hostPath` and returns
// its output together with the driver requests it made. `stateFile`, when
// given, is the simulator's state file shared by successive runs.
inline Traced RunTraced(const std::vector<std::string>& args, const std::string& hostPath,
                        const std::string& stdinText = "", const std::string& stateFile = "")
{
    Scratch scratch;
    const std::string tracePath = scratch.dir() + "/trace.txt";
    ::setenv("ZVSIM_TRACE", tracePath.c_str(), 1);
    if (!stateFile.empty()) ::setenv("ZVSIM_STATE", stateFile.c_str(), 1);
    smitest::RunOptions options;
    options.hostConfig = hostPath;
    options.stdinText = stdinText;
    Traced t;
    t.run = smitest::RunZvsmi(args, options);
    ::unsetenv("ZVSIM_TRACE");
    ::unsetenv("ZVSIM_STATE");
    smitest::RemoveWorkDir(t.run);
    t.trace = smitest::ReadFile(tracePath);
    t.firmware = LinesStarting(t.trace, "0xa116");
    t.pcie = LinesStarting(t.trace, "0xa119");
    return t;
}

inline int CountOf(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace physical
