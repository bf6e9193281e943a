// Helpers shared by the logger tests: temporary folders, file reading, a
// recorder standing in for Android's log, and engine set-up.
#pragma once

#include <string>
#include <vector>

namespace zvlog_test {

// A fresh folder under /tmp, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// One call of the Android log function as the screen device made it.
struct ScreenCall {
    int priority;
    std::string tag;
    std::string format;
    std::string text;  // the formatted line
};
std::vector<ScreenCall> TakeScreenCalls();

}  // namespace zvlog_test
