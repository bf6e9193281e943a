/*
 * Provides small file helpers for the logger tests and a recording replacement for Android's
 * __android_log_print. Files are read and written in binary mode, so text comes back byte for
 * byte. ListDir sorts its names, so tests can compare them in a fixed order. Each log call the
 * logger makes is formatted and appended to one shared list under a mutex. TakeScreenCalls hands
 * that list back and empties it, so a test calls it once to drop earlier calls and again to see
 * only its own.
 */
#include "log_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zvlog_test {

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps CR and LF bytes as they are, so tests can compare exact lengths and line
    // ends.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // A text ending in a line end gives no empty last element: "a\n\nb\n" splits into "a", "" and
    // "b". An empty text gives no lines.
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return names;
    }
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    // readdir returns names in no fixed order, so they are sorted before returning.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
std::mutex g_screen_mutex;
std::vector<ScreenCall> g_screen_calls;
}  // namespace

std::vector<ScreenCall> TakeScreenCalls()
{
    std::lock_guard<std::mutex> g(g_screen_mutex);
    std::vector<ScreenCall> out;
    // Swapping under the lock hands over every recorded call at once and leaves the list empty for
    // the next take.
    out.swap(g_screen_calls);
    return out;
}

}  // namespace zvlog_test

// Stand-in for Android's log: records each call.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag, const char* fmt,
                                                                          ...)
{
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    // A line longer than the 8192-byte buffer is cut to 8191 characters plus the terminator; the
    // call is still recorded.
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(zvlog_test::g_screen_mutex);
    zvlog_test::g_screen_calls.push_back({prio, tag, fmt, line});
    return 1;
}
