/*
 * Sets up the real logger for one test in a scratch folder and reads back what it wrote. The
 * constructor writes a kslog.cfg of twelve channels, each with one device writing to file c<n>
 * under out/, points ZVCM_LOG_CFG at it and starts the logger. read() parses each channel file
 * into LogLine records. Its optional per-file map of line counts lets take() return only lines
 * written since the last take, while lines() rereads everything and leaves that map untouched.
 */
#include "zvcm_log_capture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "zvcm_log.h"

namespace zvcm_test {
namespace {

std::string channel(int n, const std::string& dir, const std::string& priority)
{
    // One channel entry whose single device writes to file "c<n>"; read() later recovers the
    // module number from that file name.
    return "- channel: " + std::to_string(n) + "\n  sync: s\n  priority: " + priority +
           "\n  - device: 0\n    disable: false\n    out_type: file\n    path: " + dir + "/out\n    file: c" +
           std::to_string(n) + "\n";
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

LogCapture::LogCapture(const char* apiTracePriority) : dir_("zvcm-log-")
{
    std::ofstream cfg(dir_ / "kslog.cfg");
    for (int n = 0; n < 12; ++n)
        cfg << channel(n, dir_.path(), n == 11 ? apiTracePriority : "trace");  // channels are numbered without gaps
    cfg.close();
    // InitLogger appends "/kslog.cfg" to this folder, so the variable names the folder and not the
    // file.
    setenv("ZVCM_LOG_CFG", dir_.path().c_str(), 1);
    // Turns on the "[file:line:function]" context that read() needs to find each line's function.
    setenv("ZVCM_LOG_CTX", "y", 1);
    // The logger's banner goes to stdout; it is captured here and dropped.
    testing::internal::CaptureStdout();
    const int rc = zvcmInitLogger();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, rc);
    take();  // the logger's own start-up line
}

LogCapture::~LogCapture()
{
    std::string error;
    if (!dir_.Remove(&error)) ADD_FAILURE() << error;
}

std::vector<LogLine> LogCapture::read(std::map<std::string, size_t>* seen) const
{
    std::vector<LogLine> out;
    DIR* d = opendir((dir_ / "out").c_str());
    if (d == nullptr) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // Lexicographic order (c0, c1, c10, c11, c2, ...) makes the order of lines across channels
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::istringstream in(readAll(dir_ / ("out/" + name)));
        std::string line;
        size_t index = 0;
        // operator[] inserts 0 for a file not seen before, so all of a new file's lines are read.
        const size_t skip = seen != nullptr ? (*seen)[name] : 0;
        // [YYYYMMDD HH:MM:SS.mmm][LEVEL][file:line:function][tid/pid]: text
        while (std::getline(in, line)) {
            // Every line is counted, including the skipped ones, so the stored count matches the
            // file's line count. A line under 30 characters cannot hold the header.
            if (index++ < skip || line.size() < 30) continue;
            LogLine l;
            // The "[YYYYMMDD HH:MM:SS.mmm]" stamp takes characters 0 to 22, so the level sits at
            // 24 to 28 and the context starts at 31.
            l.level = line.substr(24, 5);
            const size_t ctxEnd = line.find("][", 30);
            const std::string ctx = line.substr(31, ctxEnd - 31);
            // The function follows the last colon of "file:line:function".
            l.function = ctx.substr(ctx.rfind(':') + 1);
            const size_t sep = line.find("]: ", ctxEnd);
            l.text = sep == std::string::npos ? line : line.substr(sep + 3);
            l.module = std::atoi(name.c_str() + 1);  // file "c<n>"
            out.push_back(l);
        }
        if (seen != nullptr) (*seen)[name] = index;
    }
    return out;
}

std::vector<LogLine> LogCapture::lines() const { return read(nullptr); }

std::string LogCapture::raw() const
{
    std::string all;
    DIR* d = opendir((dir_ / "out").c_str());
    if (d == nullptr) return all;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') all += readAll(dir_ / (std::string("out/") + e->d_name));
    closedir(d);
    return all;
}

std::vector<LogLine> LogCapture::take() { return read(&seen_); }

size_t LogCapture::count(const std::string& text)
{
    size_t n = 0;
    // Counting goes through take(), so a second count of the same text sees only newer lines.
    for (const LogLine& l : take())
        if (l.text == text) ++n;
    return n;
}

}  // namespace zvcm_test
